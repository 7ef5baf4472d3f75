// Allocation and the zero-reference path of counted objects.
#include "Orv/Ptr.h"

#include "Orv/Exception.h"

namespace Orv {

void* VFPtrInterface::operator new(std::size_t size) {
  ++AllocStats::allocations;
  return ::operator new(size);
}

void VFPtrInterface::operator delete(void* p, std::size_t) noexcept {
  if (!p)
    return;
  ++AllocStats::frees;
  // Variable-size objects (string texts) are freed through the same entry point with
  // their static size, so the size is not passed on.
  ::operator delete(p);
}

void PtrInterface::hasNotificationActiveIs(bool active) { orvNotificationActiveBitIs(active); }

void PtrInterface::handleZeroRef() const noexcept {
  if (references_ & kBeingDestroyed)
    return;
  orvWordSet(kBeingDestroyed, true);
  delete this; // NOLINT(cppcoreguidelines-owning-memory): the runtime owns destruction
}

void throwNullValidPtr() { throw Exception("null ValidPtr"); }

} // namespace Orv
