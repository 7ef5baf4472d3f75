// The one dispatch: delivers a change to every notifiee registered with an entity.
//
// It walks a snapshot of the list, so notifiees linked during the walk are heard next time
// and notifiees unlinked during it are still called this time. A handler's exception goes
// to that notifiee's onNotificationException with the attribute id and the walk goes on; an
// exception from onNotificationException itself ends the walk and leaves the operation,
// whose change stays made. With no notifiee nothing is allocated, nor when the list has not
// changed since the last dispatch (the snapshot's array is the list's shared one).
#pragma once

#include <functional>

#include "Orv/Exception.h"
#include "Orv/ListRaw.h"
#include "Orv/Types.h"

namespace Hardware::VornL3Unicast {

// Kept out of line so that every setter's fast path stays one test of the count.
template <class N, class Handler, class... Args>
[[gnu::noinline]] void orvDispatchSnapshot(Orv::ListRaw<N> const& list, Orv::AttributeId id,
                                           Handler handler, Args const&... args) {
  Orv::snapshotWalk(list, [&](N& n) {
    try {
      Orv::Expect scope(0);
      std::invoke(handler, n, args...);
    } catch (...) {
      n.onNotificationException(id);
    }
  });
}

template <class N, class Handler, class... Args>
inline void orvDispatch(Orv::ListRaw<N> const& list, Orv::AttributeId id, Handler handler,
                        Args const&... args) {
  // The call is laid out of the straight path: a setter nobody hears then runs with no
  // taken branch of its own, which at about one cycle per change halves its cost.
  if (list.count() != 0) [[unlikely]]
    orvDispatchSnapshot(list, id, handler, args...);
}

} // namespace Hardware::VornL3Unicast
