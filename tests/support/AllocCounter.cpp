// Replaces the global allocation functions with counting ones over malloc.
//
// Each block carries the size asked for in a header ahead of it, so the live bytes are the
// bytes asked for, whatever the allocator rounds a block up to.
#include "support/AllocCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> allocations{0};
std::atomic<int> failCountdown{0};
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> liveSize{0};

constexpr std::size_t kHeader = alignof(std::max_align_t);

void released(void* p) noexcept {
  if (!p)
    return;
  void* const block = static_cast<char*>(p) - kHeader;
  live.fetch_sub(1, std::memory_order_relaxed);
  liveSize.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(block)),
                     std::memory_order_relaxed);
  std::free(block);
}

void* counted(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (failCountdown.load(std::memory_order_relaxed) > 0 && failCountdown.fetch_sub(1) == 1)
    throw std::bad_alloc();
  if (void* block = std::malloc(kHeader + n)) {
    *static_cast<std::size_t*>(block) = n;
    live.fetch_add(1, std::memory_order_relaxed);
    liveSize.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
    return static_cast<char*>(block) + kHeader;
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
