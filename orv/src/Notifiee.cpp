// Runtime notifiee bases.
#include "Orv/Notifiee.h"

namespace Orv {

// A weak notifier field holds no count, so it is forgotten rather than released.
PtrInterface::NotifieeConst::~NotifieeConst() {
  if (weak_)
    orvNotifierForget();
}

bool PtrInterface::NotifieeConst::orvOnAttribute(AttributeId, unsigned char*) { return false; }

void PtrInterface::NotifieeConst::isWeakReferenceIs(bool weak) {
  if (weak == weak_)
    return;
  weak_ = weak;
  if (PtrInterface const* n = notifier_.ptr()) {
    if (weak)
      n->referencesDec();
    else
      n->referencesInc();
  }
}

} // namespace Orv
