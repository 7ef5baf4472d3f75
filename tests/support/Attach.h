// Helpers that attach reactors to entities the way the library's own reactors do.
#pragma once

#include "Orv/Ptr.h"

namespace Testing {

// Registers, then attaches: the notifiee is linked by the link rule when it gets its
// notifier. A weak notifiee holds no count on the entity.
template <class R, class X> void attach(R& reactor, Orv::Ptr<X> const& entity, bool weak = false) {
  reactor.isRegisteredNotifieeIs(true);
  reactor.notifierIs(entity);
  if (weak)
    reactor.isWeakReferenceIs(true);
}

} // namespace Testing
