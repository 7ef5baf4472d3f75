// Registration of an entity's notifiees: the link rule, notifier changes and teardown,
// written once for every entity class X and called from X::NotifieeConst.
//
// A notifiee that has a notifier is in exactly one of that entity's two lists: the notifiee
// list when its registered flag is set, else the unlinked list, which is never notified.
// So the entity's teardown reaches every notifiee that names it, registered or not, and
// clears its notifier: no notifiee ever points at freed memory. A stream adapter's
// notifiee is linked at the head, every other at the tail. Each operation that changes a
// list holds a count on that list's entity while it does.
#pragma once

#include "Orv/Entity.h"

namespace Hardware::VornL3Unicast {

template <class X> struct NotifieeOps {
  using N = typename X::NotifieeConst;

  static void link(X const& e, N const& n) {
    bool streamAdapter;
    {
      Orv::Ptr<Orv::PtrInterface::NotifieeConst> reactor = n.orvReactor();
      streamAdapter = reactor && reactor->isStreamAdapter();
    }
    N* self = const_cast<N*>(&n);
    if (streamAdapter)
      e.orvNotifieeList().linkHead(self);
    else
      e.orvNotifieeList().linkTail(self);
  }

  static void unlink(X const& e, N const& n) noexcept { e.orvNotifieeList().unlink(&n); }

  // Puts n in the list of e its registered flag selects, or takes it out of that list.
  static void enter(X const& e, N const& n) {
    if (n.isRegisteredNotifiee())
      link(e, n);
    else
      e.orvUnlinkedNotifieeList().linkTail(const_cast<N*>(&n));
  }
  static void leave(X const& e, N const& n) noexcept {
    if (n.isRegisteredNotifiee())
      unlink(e, n);
    else
      e.orvUnlinkedNotifieeList().unlink(&n);
  }

  static X const* notifier(N const& n) noexcept {
    return static_cast<X const*>(n.orvNotifierRaw());
  }

  static void registeredIs(N const& n, bool b) {
    if (n.isRegisteredNotifiee() == b)
      return;
    X const* e = notifier(n);
    if (!e) {
      n.orvRegisteredFlagIs(b);
      return;
    }
    Orv::Ptr<X const> hold(e);
    leave(*e, n);
    n.orvRegisteredFlagIs(b);
    enter(*e, n);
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
    if (old)
      leave(*old, n);
    if (next)
      enter(*next, n);
  }

  // Leaves whichever list it is in, marked for deletion (a zombie) or not: a destroyed
  // notifiee left in a list would be walked by the next notice.
  static void teardown(N& n) noexcept {
    if (X const* e = notifier(n))
      leave(*e, n);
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
