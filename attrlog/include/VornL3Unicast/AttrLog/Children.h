// What an adapter announces to its peer beyond its attributes: its entity as an orphan, and
// the adapters of its children on its own output, each announced with a child-instantiation
// record. Without an output both raise Orv::InternalException and write or make nothing.
#pragma once

#include "Orv/Endpoint.h"
#include "Orv/Entity.h"
#include "Orv/Exception.h"
#include "Orv/StreamAdapter.h"
#include "VornL3Unicast/AttrLog/Adapter.h"
#include "VornL3Unicast/AttrLog/Records.h"

namespace Hardware::VornL3Unicast::AttrLog {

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

// The child-adapter operations of a parent adapter, for a child of entity class C.
template <class C> struct ChildOps {
  using CSa = typename C::OrvNboAttrLogSa;
  using BitSet = Orv::PtrInterface::NotifieeConst::Orv_BitSet;

  // One-shot and transient bits never reach a child through the flags it is handed.
  static constexpr std::uint32_t kNeverHandedOn = kEchoSuppression | kStaleChild | kSyncPropagation;

  static Orv::Ptr<CSa> adapterIs(Orv::StreamAdapter& parent, Orv::AttributeId aid, BitSet flags,
                                 Orv::Ptr<C> const& child, unsigned int u,
                                 Orv::PtrInterface* context) {
    Orv::Ptr<Orv::NboAttrLog::Out> const out = parent.nboAttrLogOut();
    if (!out)
      Orv::throwInternalException("child adapter of an adapter without an output");
    if (!child)
      Orv::throwInternalException("child adapter of a null child");
    BitSet const f(flags.value() & ~kNeverHandedOn);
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
    writeChildInstantiation(out, parent.entityId(), aid, Orv::String8(child->name()),
                            s->entityId());
    return s;
  }

  static Orv::Ptr<CSa> adapterDel(Orv::StreamAdapter& parent, Orv::Ptr<C> const& child) {
    if (!child)
      return nullptr;
    Orv::Ptr<Orv::NboAttrLog::Out> const out = parent.nboAttrLogOut();
    if (!out)
      Orv::throwInternalException("child adapter of an adapter without an output");
    Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> found =
        child->orvNboAttrLogSa(Orv::Ptr<Orv::NboAttrLog::Out const>(out));
    Orv::Ptr<CSa> s(dynamic_cast<CSa*>(found.ptr()));
    if (s)
      s->doRemountSelf(nullptr);
    return s;
  }
};

} // namespace Hardware::VornL3Unicast::AttrLog
