// Counts global allocations, so a test can show that an operation allocates nothing.
#pragma once

#include <cstdint>

namespace Testing {

std::uint64_t globalAllocations() noexcept;

} // namespace Testing
