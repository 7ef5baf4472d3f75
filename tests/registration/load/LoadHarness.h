// Load scenarios: each runs in a fresh child process, the test binary run again with only
// that test. The child configures the runtime (registry, activity, the entity base), then
// loads the probe library, so the types library starts up under that configuration.
//     TEST(Load, Something) {
//       VORN_LOAD_CHILD_ONLY();
//       ... configure, then: Testing::Load::ProbeReport const& r = Testing::Load::load();
//     }
#pragma once

#include <cstddef>

#include "Probe.h"

namespace Testing::Load {

// True in the child process that runs one scenario.
[[nodiscard]] bool inChild();
// Runs the current test in a child and expects it to pass.
void runInChild();
// Loads the probe library (once) and returns its report; `fetch` is the report's setting.
[[nodiscard]] ProbeReport const& load(bool fetch = true);
// Closes the probe library after load(); the types library then has no other user.
void closeProbe();
// Whether the types library is mapped in this process.
[[nodiscard]] bool typesLibraryLoaded();

// Allocation failure for the start-up scenarios. Once armed, the runtime's allocation of
// exactly `size` bytes that comes after `skip` others of that size raises std::bad_alloc, once.
void failAllocation(std::size_t size, unsigned skip = 0);
[[nodiscard]] bool allocationFailurePending();
// The size of the last allocation made, to learn what an object of the runtime allocates.
[[nodiscard]] std::size_t lastAllocationSize();

} // namespace Testing::Load

#define VORN_LOAD_CHILD_ONLY()                                                                     \
  do {                                                                                             \
    if (!::Testing::Load::inChild()) {                                                             \
      ::Testing::Load::runInChild();                                                               \
      return;                                                                                      \
    }                                                                                              \
  } while (0)
