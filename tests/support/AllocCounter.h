// Counts global allocations, so a test can show that an operation allocates nothing.
#pragma once

#include <cstdint>

namespace Testing {

std::uint64_t globalAllocations() noexcept;
// Allocations made through the replaced global operators and not yet freed.
std::int64_t liveAllocations() noexcept;
// The bytes they asked for (a vector's capacity counts, not its size).
std::int64_t liveBytes() noexcept;

// Makes the nth global allocation from now (1 = the next one) throw std::bad_alloc.
void failAllocation(int nth) noexcept;

} // namespace Testing
