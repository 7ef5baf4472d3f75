// Load scenarios: each runs in a fresh child process, the test binary run again with only
// that test. The child configures the runtime (registry, activity, the entity base), then
// loads the probe library, so the types library starts up under that configuration.
//     TEST(Load, Something) {
//       VORN_LOAD_CHILD_ONLY();
//       ... configure, then: Testing::Load::ProbeReport const& r = Testing::Load::load();
//     }
#pragma once

#include "Probe.h"

namespace Testing::Load {

// True in the child process that runs one scenario.
[[nodiscard]] bool inChild();
// Runs the current test in a child and expects it to pass.
void runInChild();
// Loads the probe library (once) and returns its report.
[[nodiscard]] ProbeReport const& load();

} // namespace Testing::Load

#define VORN_LOAD_CHILD_ONLY()                                                                     \
  do {                                                                                             \
    if (!::Testing::Load::inChild()) {                                                             \
      ::Testing::Load::runInChild();                                                               \
      return;                                                                                      \
    }                                                                                              \
  } while (0)
