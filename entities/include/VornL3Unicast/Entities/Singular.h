// Setter and counter-add semantics of singular attributes, written once for all entities.
//
// A setter compares first and does nothing at all when the new value equals the stored one
// (by the type's own equality, so a NaN never equals and always notifies). Otherwise it
// stores, raises the change counter and dispatches, so handlers see the new value. A counter
// add reads through the getter (one step of the second counter), wraps modulo its width, and
// dispatches only when the value changed; it never moves the change counter.
#pragma once

#include "Orv/Types.h"
#include "VornL3Unicast/Entities/Dispatch.h"

namespace Hardware::VornL3Unicast {

template <class X, class T, class V, class Handler>
inline void orvSingularIs(X& e, T& stored, V const& v, Orv::AttributeId id, Handler handler) {
  if (v == stored)
    return;
  stored = v;
  e.orvChangeCountInc();
  orvDispatch(e.orvNotifieeList(), id, handler);
}

template <class X, class T, class Handler>
inline T orvCounterInc(X& e, T& stored, T d, Orv::AttributeId id, Handler handler) {
  e.orvSecondCountInc();
  T const old = stored;
  T const sum = static_cast<T>(old + d);
  stored = sum;
  if (sum != old)
    orvDispatch(e.orvNotifieeList(), id, handler);
  return sum;
}

} // namespace Hardware::VornL3Unicast
