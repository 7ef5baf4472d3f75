// Drives one collection by a sequence of operations: the first input byte picks the ordered,
// u32-hashed, string-hashed or child collection, every following three bytes are one
// operation (sets, deletes, delete-all, creates, iterator moves, deletes at live and stale
// iterators, and reactors that unregister, detach, throw or drop references in their
// notices). After each the collection must match a std::map model and the notices must
// match the changes (tests/support/OperationSequence.h, shared with the model test).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzValues.h"
#include "support/CollectionDriver.h"
#include "support/OperationSequence.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0)
    return 0;
  auto d = Testing::makeCollectionDriver(data[0] % Testing::kCollectionDrivers,
                                         Testing::OperationSequence::kReactors);
  Testing::OperationSequence run(*d);
  for (std::size_t i = 1; i + 3 <= size; i += 3) {
    std::string const broke = run.step(data[i], data[i + 1], data[i + 2]);
    if (!broke.empty()) {
      std::fprintf(stderr, "%s: step %zu: %s\n", d->name(), (i - 1) / 3, broke.c_str());
      Fuzz::finding();
    }
  }
  return 0;
}
