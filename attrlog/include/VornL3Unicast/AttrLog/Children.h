// What an adapter announces to its peer beyond its attributes: its entity as an orphan, and
// the adapters of its children on its own output, each announced with a child-instantiation
// record. Without an output both raise Orv::InternalException and write or make nothing.
//
// The writers of the instantiating attributes (a singular child, or one key of a child
// collection) share one path, writeChild(): the gates, the choice between writing now and
// marking the attribute owed, the announcement of the child (or the deletion record), and the
// echo path, where the reader is applying the peer's announcement and the child's adapter
// takes the entity id that follows in the record instead.
#pragma once

#include <cstdint>
#include <string>

#include "Orv/Endpoint.h"
#include "Orv/Entity.h"
#include "Orv/Exception.h"
#include "Orv/NboAttrLogFlow.h"
#include "Orv/StreamAdapter.h"
#include "VornL3Unicast/AttrLog/Adapter.h"
#include "VornL3Unicast/AttrLog/Records.h"
#include "VornL3Unicast/AttrLog/Writers.h"

namespace Hardware::VornL3Unicast::AttrLog {

using BitSet = Orv::PtrInterface::NotifieeConst::Orv_BitSet;

// The flags a child adapter is handed: notification flags only, and none of the one-shot and
// transient bits (echo suppression, stale mark, sync propagation), nor 0x400, 0x800, 0x1000.
inline constexpr std::uint32_t kChildFlagMask = 0xfa8fc3cfu;
inline constexpr Orv::Exception::Id kChildAnnouncementScope = 48;
// Attempts at announcing a child when the output refuses the record.
inline constexpr int kAnnouncementAttempts = 3;

// The orphan record of the adapter's entity (with an extra key when the type has one), then
// the runtime's doThis().
inline void writeOrphan(Orv::StreamAdapter& sa, Orv::String8 const& type,
                        Orv::String8 const* extra = nullptr) {
  Orv::Ptr<Orv::NboAttrLog::Out> const out = sa.nboAttrLogOut();
  if (!out)
    Orv::throwInternalException("orphan record of an adapter without an output");
  Orv::Ptr<Orv::Entity> e(sa.orvEntity());
  Orv::String8 const name = e ? Orv::String8(e->name()) : Orv::String8();
  writeOrphanRecord(out, type, name, extra, sa.entityId());
  sa.doThis();
}

// Lets a test see that a writer reactor was reached (and on which adapter), before it decides
// anything; the reactors that write nothing yet do only this.
inline void reactorReached(Orv::StreamAdapter& sa, Orv::AttributeId id) {
  if (Orv::NboAttrLog::Endpoint* ep = sa.endpoint(); ep && ep->options().reactorHook)
    ep->options().reactorHook(sa, id);
}

// The child-adapter operations of a parent adapter, for a child of entity class C. Key, a
// getter of C, reads the text the child is announced by (its name, or the key the collection
// holds it by). DetachOnNone: whether the removal also serves a parent without an output (it
// then detaches the adapter the child's lookup finds for none, as a remount on no output
// needs all the way down a tree of children); otherwise it refuses.
template <class C, auto Key, bool DetachOnNone = false> struct ChildOps {
  using CSa = typename C::OrvNboAttrLogSa;

  static Orv::Ptr<CSa> adapterIs(Orv::StreamAdapter& parent, Orv::AttributeId aid, BitSet flags,
                                 Orv::Ptr<C> const& child, unsigned int u,
                                 Orv::PtrInterface* context) {
    Orv::Ptr<Orv::NboAttrLog::Out> const out = parent.nboAttrLogOut();
    if (!out)
      Orv::throwInternalException("child adapter of an adapter without an output");
    if (!child)
      Orv::throwInternalException("child adapter of a null child");
    BitSet const f(flags.value() & kChildFlagMask);
    Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> found =
        child->orvNboAttrLogSa(Orv::Ptr<Orv::NboAttrLog::Out const>(out));
    Orv::Ptr<CSa> s(dynamic_cast<CSa*>(found.ptr()));
    if (s) {
      BitSet w = s->orv_bitSet();
      w.notificationFlagsIs(f);
      s->orv_bitSetIs(w);
      if (w.value() & kChildReuse)
        return s;
    } else {
      s = Orv::newObject<CSa>(f, child, u, out, context);
      s->hasNotificationActiveIs(true);
      s->orvOnInit();
    }
    s->mirrorsPeerIs(parent.mirrorsPeer());
    writeChildInstantiation(out, parent.entityId(), aid, Orv::String8(((*child).*Key)()),
                            s->entityId());
    return s;
  }

  static Orv::Ptr<CSa> adapterDel(Orv::StreamAdapter& parent, Orv::Ptr<C> const& child) {
    if (!child)
      return nullptr;
    Orv::Ptr<Orv::NboAttrLog::Out> const out = parent.nboAttrLogOut();
    if (!out && !DetachOnNone)
      Orv::throwInternalException("child adapter of an adapter without an output");
    Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> found =
        child->orvNboAttrLogSa(Orv::Ptr<Orv::NboAttrLog::Out const>(out));
    Orv::Ptr<CSa> s(dynamic_cast<CSa*>(found.ptr()));
    if (s)
      s->doRemountSelf(nullptr);
    return s;
  }
};

// ---- the writer of an instantiating attribute ----------------------------------------------

// What differs between the attributes of one generic writer, besides the operations handed to
// it: the id, whether a key of a collection is written (a singular child is owed
// through a dirty bit, a key through its dirty map), and the names of the read-only handle.
struct WriterSlot {
  Orv::AttributeId id;
  bool keyed;
  char const* type;
  char const* attr;

  [[nodiscard]] WrittenAttr written() const noexcept { return {id, type, attr}; }
};

namespace detail {

// A child's entity id from the peer: never a reserved one, nor one that names an adapter of
// another entity on this connection.
inline void checkPeerChildId(Orv::EntityId const& id, Orv::Ptr<Orv::NboAttrLog::Demuxer> const& d,
                             Orv::Entity const& child) {
  if (id.isReserved())
    Orv::throwRangeException("child entity id " + std::to_string(id.value()) + " is reserved");
  if (d)
    if (Orv::Ptr<Orv::StreamAdapter> const other = d->reactor(id);
        other && other->orvEntity() != &child)
      Orv::throwRangeException("child entity id " + std::to_string(id.value()) +
                               " belongs to another entity's adapter");
}

// The adapter's flow-out, asked of the runtime when there is none.
template <class SA> auto flowOutRequested(SA& sa, WriterSlot const& slot) {
  auto fo = sa.flowOut();
  if (fo)
    return fo;
  if (Orv::Ptr<Orv::NboAttrLog::Demuxer> d = sa.streamDemuxer())
    (void)d->createFlowOut(Orv::Ptr<Orv::StreamAdapter>(&sa), Orv::ConnectDesc(), false,
                           kNothingOwed);
  fo = sa.flowOut();
  if (fo)
    fo->attrIdIs(slot.id);
  return fo;
}

// Marks the attribute owed; a change is never dropped for want of a flow-out.
template <class SA, class Mark> auto& markOwed(SA& sa, WriterSlot const& slot, Mark const& mark) {
  auto fo = flowOutRequested(sa, slot);
  if (!fo)
    throwNoFlowOut(sa, slot.written());
  mark(*fo, true);
  return *fo; // the demuxer keeps it
}

} // namespace detail

// The writer of an instantiating attribute on the parent adapter `sa`. `child()` gives the
// child (null when there is none: a deletion), `mark(flowOut, owed)` marks or clears what the
// attribute owes, `announce(flags, child, out, entry)` finds or makes the child's adapter and
// writes the instantiation record, `deletion(out)` writes the record of no child.
template <class SA, class GetChild, class Mark, class Announce, class Deletion>
void writeChild(SA& sa, WriterSlot const& slot, GetChild const& child, Mark const& mark,
                Announce const& announce, Deletion const& deletion) {
  if (sa.orv_bitSet() & kSyncPropagation)
    return;
  bool echo = (sa.orv_bitSet() & kEchoSuppression) != 0;
  if (!echo) {
    if (sa.handlingFlowInFor(slot.id))
      return;
    echo = (sa.orv_bitSet() & kEchoSuppression) != 0;
  }
  // Held for the call (a write may drop the adapter's last other reference), and released
  // only after echo suppression is cleared.
  Orv::Ptr<SA> const hold(&sa);
  EchoClear const clear(sa);
  if (!echo && ((sa.orv_bitSet() & (kMuted | kStaleChild)) ||
                !(sa.orv_bitSet() & Orv::StreamAdapter::kNotificationsEnabled)))
    return;
  Orv::Ptr<Orv::NboAttrLog::Out> const out = sa.nboAttrLogOut();
  if (!out)
    return;
  BitSet const childFlags(sa.orv_bitSet().value() & kChildFlagMask);

  if (echo) {
    // The reader applies the peer's announcement: the child's adapter takes the entity id
    // that follows in the record, and nothing goes back.
    auto const c = child();
    if (!c)
      return;
    Orv::Ptr<Orv::NboAttrLog::In> const in = out->reverseLog();
    if (!in)
      return;
    // The peer's id is checked, and the write-back done, before anything is made.
    Orv::Ptr<Orv::NboAttrLog::Demuxer> const d =
        Orv::demuxFor(Orv::Ptr<Orv::NboAttrLog::In const>(in.ptr()));
    Orv::EntityId const id = in->nextEntityId();
    detail::checkPeerChildId(id, d, *c);
    if (!(sa.entityId().value() & 1u))
      in->lastU64Is(sa.entityId().value());
    Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> const s =
        c->orvNboAttrLogSaIs(childFlags, 1, out, sa.msgChannel());
    s->mirrorsPeerIs(sa.mirrorsPeer());
    s->doEntityIdIs(id, d, true);
    s->orv_bitSetIs(s->orv_bitSet() & ~kStaleChild);
    return;
  }

  refuseReadOnly(sa, slot.written());
  bool const room = out->hasSufficientBuffer();
  std::uint32_t const f = sa.orv_bitSet().value();
  bool const walking = (f & Orv::StreamAdapter::kFlowOutRunning) != 0;
  if (f & Orv::StreamAdapter::kDeferredMode) {
    if (!walking && (!room || (f & kForceDeferral))) {
      typename SA::FlowOut& fo = flowOutToMark(sa, slot.written());
      fo.attrIdIs(slot.id);
      mark(fo, true);
      return;
    }
    // A write of the walk settles what the attribute owed; a key leaves its map in the walk.
    if (walking && !slot.keyed)
      if (auto fo = sa.flowOut())
        mark(*fo, false);
  } else {
    auto fo = sa.flowOut();
    bool const go = slot.keyed ? sa.prepareImmediateTransmission(slot.id, false) && room
                               : sa.prepareImmediateTransmission(slot.id, !room);
    if (!go) {
      // Inside the walk (or a resync, which runs as the walk does) the suspension keeps the
      // key: without it a key that found no room would leave the dirty map unsent.
      auto& owed = detail::markOwed(sa, slot, mark);
      if (walking)
        owed.orvDataBitsIs(
            static_cast<unsigned char>(owed.orvDataBits() | Orv::NboAttrLog::FlowOut::kSuspend));
      return;
    }
    if (!fo)
      fo = sa.flowOut();
    if (fo)
      mark(*fo, false);
  }

  auto const c = child();
  if (!c) {
    deletion(out);
    return;
  }
  Orv::Ptr<Orv::NboAttrLog::Demuxer> const demuxer = sa.streamDemuxer();
  for (int attempt = 1;; ++attempt) {
    try {
      Orv::Expect const scope(kChildAnnouncementScope);
      Orv::Ptr<Orv::NboAttrLog::Out> const o = sa.nboAttrLogOut();
      if (!o)
        Orv::throwInternalException("child announcement of an adapter without an output");
      auto const s = announce(childFlags, c, o, sa.msgChannel());
      sa.doFixChildFlags(Orv::Ptr<Orv::StreamAdapter>(s.ptr()));
      if (sa.syncMode() == Orv::StreamAdapter::syncModeFull ||
          (sa.orv_bitSet() & Orv::StreamAdapter::kFlowOutRunning))
        s->doThis();
      return;
    } catch (Orv::EntityIdUnavailableException const&) {
      // No entity id now: the child is announced by a later pass, which the suspend bit
      // makes the walk wait for.
      auto fo = detail::flowOutRequested(sa, slot);
      if (!fo)
        throwNoFlowOut(sa, slot.written());
      mark(*fo, true);
      fo->orvDataBitsIs(
          static_cast<unsigned char>(fo->orvDataBits() | Orv::NboAttrLog::FlowOut::kSuspend));
      return;
    } catch (Orv::AttrLogRecordException const&) {
      if (attempt >= kAnnouncementAttempts)
        throw;
    }
  }
}

} // namespace Hardware::VornL3Unicast::AttrLog
