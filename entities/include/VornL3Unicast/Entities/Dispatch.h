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
#include <tuple>

#include "Orv/Exception.h"
#include "Orv/ListRaw.h"
#include "Orv/Types.h"

namespace Hardware::VornL3Unicast {

// The notice to one notifiee: a handler's exception goes to that notifiee's hook. Always in
// line, also where a setter is inlined into a large caller: a call here would cost as much
// as the rest of a dispatch to one notifiee.
template <class N, class Handler, class... Args> struct OrvNotice {
  Orv::AttributeId id;
  Handler handler;
  std::tuple<Args const&...> args;

  [[gnu::always_inline]] void operator()(N& n) const {
    try {
      Orv::Expect scope(0);
      std::apply([&](Args const&... a) { std::invoke(handler, n, a...); }, args);
    } catch (...) {
      n.onNotificationException(id);
    }
  }
};

template <class N, class Handler, class... Args>
[[gnu::always_inline]] inline OrvNotice<N, Handler, Args...>
orvNotice(Orv::AttributeId id, Handler handler, Args const&... args) {
  return {id, handler, std::tuple<Args const&...>(args...)};
}

// The dispatch that makes the list's block, or counts atomically. Kept out of line, as is the
// walk of a longer list, so that every setter's fast path stays short.
template <class N, class Handler, class... Args>
[[gnu::noinline]] void orvDispatchSnapshot(Orv::ListRaw<N> const& list, Orv::AttributeId id,
                                           Handler handler, Args const&... args) {
  Orv::snapshotWalk(list, orvNotice<N>(id, handler, args...));
}

template <class N, class Handler, class... Args>
[[gnu::noinline]] void orvDispatchBlock(Orv::ListRawBlock<N>* block, Orv::AttributeId id,
                                        Handler handler, Args const&... args) {
  Orv::snapshotWalkBlock(block, orvNotice<N>(id, handler, args...));
}

// The dispatch to a list that is not empty. A list of one notifiee, the common case, is
// walked in line.
template <class N, class Handler, class... Args>
[[gnu::always_inline]] inline void orvDispatchListed(Orv::ListRaw<N> const& list,
                                                     Orv::AttributeId id, Handler handler,
                                                     Args const&... args) {
  Orv::ListRawBlock<N>* const block = list.orvMadeBlock();
  if (block && !Orv::VFPtrInterface::enableThreadSafePointers) [[likely]] {
    if (list.count() == 1)
      Orv::snapshotWalkSole(*list.head(), orvNotice<N>(id, handler, args...));
    else
      orvDispatchBlock(block, id, handler, args...);
  } else {
    orvDispatchSnapshot(list, id, handler, args...);
  }
}

template <class N, class Handler, class... Args>
inline void orvDispatch(Orv::ListRaw<N> const& list, Orv::AttributeId id, Handler handler,
                        Args const&... args) {
  // The call is laid out of the straight path: a setter nobody hears then runs with no
  // taken branch of its own, which at about one cycle per change halves its cost.
  if (list.count() != 0) [[unlikely]]
    orvDispatchListed(list, id, handler, args...);
}

} // namespace Hardware::VornL3Unicast
