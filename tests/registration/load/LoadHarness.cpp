// The child process of a load scenario and the probe's loading.
#include "LoadHarness.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "Orv/Ptr.h"

namespace Testing::Load {

namespace {
constexpr char const* kChildVariable = "VORN_LOAD_CHILD";
void* probeHandle = nullptr;

struct AllocationFault {
  bool armed = false;
  std::size_t size = 0;
  unsigned skip = 0;
  std::size_t last = 0;
  std::uint64_t runtimeSeen = 0;
};
AllocationFault fault;
} // namespace

void failAllocation(std::size_t size, unsigned skip) {
  fault.size = size;
  fault.skip = skip;
  fault.armed = true;
}
bool allocationFailurePending() { return fault.armed; }
std::size_t lastAllocationSize() { return fault.last; }

// Looks through the loaded objects themselves, for any file of the library (its soname or its
// full file name, "libVornL3Unicast.so.0.1" or ".so.0.1.0"): a lookup by name through dlopen
// misses an object that came in under another of its names.
bool typesLibraryLoaded() {
  bool found = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        std::string_view const path = info->dlpi_name ? info->dlpi_name : "";
        std::string_view const name = path.substr(path.rfind('/') + 1);
        if (name.starts_with(VORN_TYPES_LIBRARY))
          *static_cast<bool*>(out) = true;
        return 0;
      },
      &found);
  return found;
}

void closeProbe() {
  if (probeHandle && dlclose(probeHandle) != 0)
    throw std::runtime_error(std::string("cannot close the probe: ") + dlerror());
  probeHandle = nullptr;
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

ProbeReport const& load(bool fetch) {
  static ProbeReport const report = [fetch] {
    ProbeReport r;
    r.fetch = fetch;
    // The scenario configured the runtime before the types library came in.
    if (typesLibraryLoaded())
      throw std::runtime_error("the types library was loaded before the probe");
    void* probe = dlopen(VORN_LOAD_PROBE, RTLD_NOW | RTLD_GLOBAL);
    probeHandle = probe;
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

// Every allocation of the scenario's process comes here, the runtime's and the types library's
// included, so a scenario can make one of them fail.
void* operator new(std::size_t size) {
  Testing::Load::AllocationFault& f = Testing::Load::fault;
  f.last = size;
  // Only the runtime's allocator counts an allocation before it comes here: that tells its
  // objects and texts from the standard library's buffers of the same size.
  bool const viaRuntime = Orv::AllocStats::allocations != f.runtimeSeen;
  f.runtimeSeen = Orv::AllocStats::allocations;
  if (f.armed && viaRuntime && size == f.size && f.skip-- == 0) {
    f.armed = false;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
