// The attribute-log operations of every entity class X: attach (find or make the adapter on
// an output), the lookups by output and by message channel, detach from a demuxer, and detach
// from every demuxer when the entity leaves its parent.
//
// They keep no state: they walk the entity's notifiee list, where every stream adapter's
// notifiee adapter sits ahead of the plain notifiees, newest first, so the first match wins.
// They call one another through the entity's virtual slots, so a derived class that
// overrides the lookup changes them all. An adapter without an output, or an output without
// an input, counts as "input flag clear" and "no match"; nothing is dereferenced unchecked.
#pragma once

#include "Orv/Entity.h"
#include "Orv/Exception.h"
#include "Orv/ListRaw.h"
#include "Orv/NboAttrLog.h"
#include "Orv/NboAttrLogFlow.h"
#include "Orv/StreamAdapter.h"

namespace Hardware::VornL3Unicast::AttrLog {

using Orv::Entity;
using AnySa = Orv::Entity::OrvNboAttrLogSa;

// Whether the input held by the adapter's output has its flag set; false without either.
inline bool inputFlagOf(AnySa const& s) {
  Orv::NboAttrLog::Out const* out = s.nboAttrLogOut().ptr();
  if (!out)
    return false;
  Orv::Ptr<Orv::NboAttrLog::In> in = out->input();
  return in && in->inputFlag();
}

inline bool takesPartInDemuxers(AnySa const& s) { return (s.entityId().value() & 1u) != 0; }

// Calls f(adapter) for each stream adapter of the list, in list order, holding each notifiee
// for the step; stops at the first step that returns true.
template <class List, class F> void forEachStreamAdapter(List const& list, F&& f) {
  if (list.count() == 0)
    return;
  Orv::SnapshotIterator<List> it(list);
  for (; it.valid(); it.advance()) {
    Orv::PtrInterface::NotifieeConst* r = it.current()->orvRawReactor();
    if (!r || !r->isStreamAdapter())
      continue;
    auto* s = dynamic_cast<AnySa*>(r);
    if (s && f(*s))
      return;
  }
}

template <class X> struct AttachOps {
  using SA = typename X::OrvNboAttrLogSa;
  using BitSet = Orv::PtrInterface::NotifieeConst::Orv_BitSet;

  static Orv::Ptr<AnySa> lookup(X const& e, Orv::Ptr<Orv::NboAttrLog::Out const> const& o) {
    Orv::Ptr<AnySa> found;
    forEachStreamAdapter(e.orvNotifieeList(), [&](AnySa& s) {
      if (!o && s.hasUnifiedEntityId() && inputFlagOf(s)) {
        found = &s;
        return true;
      }
      if (s.nboAttrLogOut().ptr() == o.ptr()) {
        found = &s;
        return true;
      }
      if (!o)
        return false;
      Orv::Ptr<Orv::NboAttrLog::Demuxer> d = Orv::demuxFor(o->input());
      if (!d)
        return true; // no demuxer: the walk ends without a match
      if (!takesPartInDemuxers(s))
        return false;
      Orv::Ptr<Orv::StreamAdapter> r = d->reactor(s.entityId());
      if (r && r->orvNotifierRaw() == &e) {
        found = dynamic_cast<AnySa*>(r.ptr());
        return static_cast<bool>(found);
      }
      return false;
    });
    return found;
  }

  static Orv::Ptr<AnySa> forMsgChannel(X const& e, Orv::Ptr<AnySa> const& g) {
    Orv::MsgChannel::Constrainer::OrvEntry* entry = g ? g->msgChannel() : nullptr;
    Orv::Ptr<AnySa> found;
    forEachStreamAdapter(e.orvNotifieeList(), [&](AnySa& s) {
      if (!takesPartInDemuxers(s) || !inputFlagOf(s) || &s == g.ptr())
        return false;
      bool const match =
          entry ? s.msgChannel() == entry : (s.hasUnifiedEntityId() || !s.msgChannel());
      if (match)
        found = &s;
      return match;
    });
    return found;
  }

  static Orv::Ptr<AnySa> del(X& e, Orv::Ptr<Orv::NboAttrLog::Out const> const& o) {
    Orv::Ptr<Orv::NboAttrLog::Demuxer> d = o ? Orv::demuxFor(o->input()) : nullptr;
    if (!d)
      return nullptr;
    Orv::Ptr<AnySa> s = e.orvNboAttrLogSa(o);
    if (s)
      (void)d->reactorDel(s->entityId());
    return s;
  }

  // The entity left its parent: each adapter of it in a demuxer leaves it, with its flow-out
  // and its flow-in (a refresh or a text the peer had begun on it can no longer end), and is
  // remounted on no output. What it still owed goes: the peer drops its copy of the entity on
  // the parent's record. Inactive and zombie adapters go too.
  static void delAll(X& e) noexcept {
    try {
      for (;;) {
        Orv::Ptr<AnySa> s;
        auto const inDemuxer = [&s](AnySa& a) {
          if (a.streamDemuxer())
            s = &a;
          return static_cast<bool>(s);
        };
        forEachStreamAdapter(e.orvNotifieeList(), inDemuxer);
        if (!s)
          forEachStreamAdapter(e.orvUnlinkedNotifieeList(), inDemuxer);
        if (!s)
          return;
        Orv::Ptr<Orv::NboAttrLog::Demuxer> const d = s->streamDemuxer();
        if (d->reactor(s->entityId()) == s)
          (void)d->flowInDel(s->entityId());
        s->doRemountSelf(nullptr);
        if (s->streamDemuxer())
          return; // a remount that kept its demuxer would be found again for ever
      }
    } catch (...) { // NOLINT(bugprone-empty-catch): a parent's teardown comes here; go on
    }
  }

  static Orv::ValidPtr<AnySa> attach(X& e, BitSet f, unsigned int u,
                                     Orv::Ptr<Orv::NboAttrLog::Out> const& o,
                                     Orv::PtrInterface* p) {
    if (!o)
      Orv::throwNullValidPtr();
    Orv::Ptr<AnySa> a = e.orvNboAttrLogSa(Orv::Ptr<Orv::NboAttrLog::Out const>(o));
    if (a && dynamic_cast<SA*>(a.ptr())) {
      // New flags never take away the read-only bit the endpoint keeps for its peer.
      BitSet const want(f.value() | a->peerAccessBits());
      BitSet w = a->orv_bitSet();
      if (BitSet(w.value() & BitSet::notificationBitMask()) != want) {
        w.notificationFlagsIs(want);
        a->orv_bitSetIs(w);
      }
      return a;
    }
    if (a)
      (void)e.orvNboAttrLogSaDel(Orv::Ptr<Orv::NboAttrLog::Out const>(o));
    Orv::Ptr<SA> s = Orv::newObject<SA>(f, Orv::Ptr<X>(&e), u, o, p);
    s->hasNotificationActiveIs(true);
    return Orv::Ptr<AnySa>(s.ptr());
  }
};

} // namespace Hardware::VornL3Unicast::AttrLog
