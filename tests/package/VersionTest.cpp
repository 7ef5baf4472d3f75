// The version macros a user compiles against agree with the version the build was made as
// (the one the SONAME, the CMake package and the pkg-config file carry).
#include <string>

#include <gtest/gtest.h>

#include "VornL3Unicast/Version.h"

namespace {

TEST(Version, MacrosMatchTheProjectVersion) {
  EXPECT_STREQ(VORNL3UNICAST_VERSION_STRING, VORN_PROJECT_VERSION);
  std::string const parts = std::to_string(VORNL3UNICAST_VERSION_MAJOR) + "." +
                            std::to_string(VORNL3UNICAST_VERSION_MINOR) + "." +
                            std::to_string(VORNL3UNICAST_VERSION_PATCH);
  EXPECT_EQ(parts, VORN_PROJECT_VERSION);
  EXPECT_EQ(VORNL3UNICAST_VERSION, VORNL3UNICAST_VERSION_MAJOR * 10000 +
                                       VORNL3UNICAST_VERSION_MINOR * 100 +
                                       VORNL3UNICAST_VERSION_PATCH);
}

} // namespace
