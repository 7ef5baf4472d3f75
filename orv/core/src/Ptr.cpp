// Allocation and the zero-reference path of counted objects.
#include "Orv/Ptr.h"

#include "Orv/Exception.h"

namespace Orv {

void PtrInterface::hasNotificationActiveIs(bool active) { orvNotificationActiveBitIs(active); }

void PtrInterface::handleZeroRef() const noexcept {
  if (references_ & kBeingDestroyed)
    return;
  orvWordSet(kBeingDestroyed, true);
  delete this; // NOLINT(cppcoreguidelines-owning-memory): the runtime owns destruction
}

void throwNullValidPtr() { throw RangeException("null ValidPtr"); }

} // namespace Orv
