// Replaces the global allocation functions with counting ones over malloc.
#include "support/AllocCounter.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {
std::atomic<std::uint64_t> allocations{0};
std::atomic<int> failCountdown{0};
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> liveSize{0};

void released(void* p) noexcept {
  if (p) {
    live.fetch_sub(1, std::memory_order_relaxed);
    liveSize.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
  std::free(p);
}

void* counted(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (failCountdown.load(std::memory_order_relaxed) > 0 && failCountdown.fetch_sub(1) == 1)
    throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) {
    live.fetch_add(1, std::memory_order_relaxed);
    liveSize.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
  }
  throw std::bad_alloc();
}
} // namespace

std::uint64_t Testing::globalAllocations() noexcept { return allocations.load(); }
std::int64_t Testing::liveAllocations() noexcept { return live.load(); }
std::int64_t Testing::liveBytes() noexcept { return liveSize.load(); }
void Testing::failAllocation(int nth) noexcept { failCountdown.store(nth); }

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { released(p); }
void operator delete[](void* p) noexcept { released(p); }
void operator delete(void* p, std::size_t) noexcept { released(p); }
void operator delete[](void* p, std::size_t) noexcept { released(p); }
