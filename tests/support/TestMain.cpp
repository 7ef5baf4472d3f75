// Test entry point: picks plain or atomic reference counting from ORV_THREAD_SAFE_POINTERS,
// so every suite runs in both modes.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "Orv/Ptr.h"

int main(int argc, char** argv) {
  char const* mode = std::getenv("ORV_THREAD_SAFE_POINTERS");
  Orv::VFPtrInterface::enableThreadSafePointers = mode && std::strcmp(mode, "1") == 0;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
