// The child process of a load scenario and the probe's loading.
#include "LoadHarness.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace Testing::Load {

namespace {
constexpr char const* kChildVariable = "VORN_LOAD_CHILD";
}

bool inChild() { return std::getenv(kChildVariable) != nullptr; }

void runInChild() {
  ::testing::TestInfo const* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string const filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  pid_t const pid = fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    setenv(kChildVariable, "1", 1);
    execl("/proc/self/exe", "registration_load_tests", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the scenario's process died with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the scenario failed in its own process (output above)";
}

ProbeReport const& load() {
  static ProbeReport const report = [] {
    ProbeReport r;
    // The scenario configured the runtime before the types library came in.
    if (dlopen(VORN_TYPES_LIBRARY, RTLD_NOW | RTLD_NOLOAD))
      throw std::runtime_error("the types library was loaded before the probe");
    void* probe = dlopen(VORN_LOAD_PROBE, RTLD_NOW | RTLD_GLOBAL);
    if (!probe)
      throw std::runtime_error(std::string("cannot load the probe: ") + dlerror());
    auto const run = reinterpret_cast<ProbeFunction>(dlsym(probe, kProbeSymbol));
    if (!run)
      throw std::runtime_error("the probe has no check function");
    run(&r);
    return r;
  }();
  return report;
}

} // namespace Testing::Load
