// Registration of an entity's notifiees: the link rule, notifier changes and teardown,
// written once for every entity class X and called from X::NotifieeConst.
//
// A notifiee is in its notifier's list exactly when it has a notifier and its registered
// flag is set. A stream adapter's notifiee is linked at the head, every other at the tail.
// Each operation that changes a list holds a count on that list's entity while it does.
#pragma once

#include "Orv/Entity.h"

namespace Hardware::VornL3Unicast {

template <class X> struct NotifieeOps {
  using N = typename X::NotifieeConst;

  static void link(X const& e, N const& n) {
    bool streamAdapter;
    {
      Orv::Ptr<Orv::PtrInterface::NotifieeConst> reactor = n.orvReactor();
      streamAdapter = reactor && dynamic_cast<Orv::Entity::OrvNboAttrLogSa const*>(reactor.ptr());
    }
    N* self = const_cast<N*>(&n);
    if (streamAdapter)
      e.orvNotifieeList().linkHead(self);
    else
      e.orvNotifieeList().linkTail(self);
  }

  static void unlink(X const& e, N const& n) noexcept { e.orvNotifieeList().unlink(&n); }

  static X const* notifier(N const& n) noexcept {
    return static_cast<X const*>(n.orvNotifierRaw());
  }

  static void registeredIs(N const& n, bool b) {
    if (n.isRegisteredNotifiee() == b)
      return;
    n.orvRegisteredFlagIs(b);
    X const* e = notifier(n);
    if (!e)
      return;
    Orv::Ptr<X const> hold(e);
    if (b)
      link(*e, n);
    else
      unlink(*e, n);
  }

  static void notifierIs(N& n, Orv::Ptr<Orv::PtrInterface const> const& p) {
    X const* next = dynamic_cast<X const*>(p.ptr());
    X const* old = notifier(n);
    if (next == old)
      return;
    Orv::Ptr<X const> holdOld(old);
    n.Orv::Entity::NotifieeConst::notifierIs(Orv::Ptr<Orv::PtrInterface const>(next));
    if (n.isWeakReference()) {
      // The field's counted store moved one count from the old notifier to the new one; a
      // weak notifiee holds none, so move it back.
      if (old)
        old->referencesInc();
      if (next)
        next->referencesDec();
    }
    if (n.isRegisteredNotifiee()) {
      if (old)
        unlink(*old, n);
      if (next)
        link(*next, n);
    }
  }

  // A destroyed notifiee always leaves the list, marked for deletion or not: a marked one can
  // be linked again (switched on, or given a notifier) and must not stay behind.
  static void teardown(N& n) noexcept {
    X const* e = notifier(n);
    if (e && n.isRegisteredNotifiee())
      unlink(*e, n);
  }

  static Orv::String8 name(N const& n) {
    X const* e = notifier(n);
    if (!e)
      return Orv::String8();
    Orv::Ptr<X const> hold(e);
    return e->name();
  }
};

} // namespace Hardware::VornL3Unicast
