// The receiving side of whole-collection refreshes, written once for every stream adapter
// class and called from the generated handleAttrTransaction and syncModeIs.
//
// A peer refreshes a collection between a begin (0) and an end (2) marker for its attribute
// id, and may abort (1). Begin marks every entry (bit 31 of the entry's count word; for a
// child collection or a singular child, 0x20 on the child's adapter on this connection); the
// reader clears an entry's mark when it applies a record for it; end deletes what is still
// marked, and in a child collection the children without an adapter here. Abort changes
// nothing. Every deletion runs with echo suppression (0x10) set, so the adapter's own writer
// does not send it back, and 0x10 is clear again after it whatever the reactors did or
// raised.
//
// The deletions run the entity's reactors, which may change the collection being walked: the
// walk holds its current entry counted, re-seeks from it when the generation moved, and the
// whole walk repeats until one leaves the generation as it found it.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "Orv/Entity.h"
#include "Orv/NboAttrLogFlow.h"
#include "Orv/StreamAdapter.h"

namespace Hardware::VornL3Unicast::AttrLog {

using TransactionType = Orv::StreamAdapter::AttrTransactionType;

inline constexpr std::uint32_t kEchoSuppressionBit = Orv::StreamAdapter::kEchoSuppression;
inline constexpr std::uint32_t kStaleChildBit = 0x20;
inline constexpr std::uint32_t kSyncPropagationBit = 0x2000;

// Sets 0x10 on the adapter for one deletion and clears it on every exit.
class EchoSuppressedScope {
public:
  explicit EchoSuppressedScope(Orv::StreamAdapter& sa) noexcept : sa_(sa) {
    sa_.orv_bitSetIs(sa_.orv_bitSet() | kEchoSuppressionBit);
  }
  EchoSuppressedScope(EchoSuppressedScope const&) = delete;
  EchoSuppressedScope& operator=(EchoSuppressedScope const&) = delete;
  ~EchoSuppressedScope() { sa_.orv_bitSetIs(sa_.orv_bitSet() & ~kEchoSuppressionBit); }

private:
  Orv::StreamAdapter& sa_;
};

// Keeps the entity's flow-in in step with a marker: an end of the flow-in's own attribute
// flags it as handling its transaction; a begin, when the entity has none and the adapter is
// not propagating a sync mode, makes one for the begin's attribute. Returns the flow-in the
// entity has afterwards, or null (also without a demuxer).
inline Orv::Ptr<Orv::NboAttrLog::FlowIn> trackFlowIn(Orv::StreamAdapter& sa, Orv::AttributeId id,
                                                     TransactionType type) {
  Orv::Ptr<Orv::NboAttrLog::Demuxer> const d = sa.streamDemuxer();
  if (!d)
    return nullptr;
  Orv::Ptr<Orv::NboAttrLog::FlowIn> fi = d->flowIn(sa.entityId());
  if (fi) {
    if (type == Orv::StreamAdapter::transactionEnd && fi->aid() == id)
      fi->handlingTransactionIs(true);
    return fi;
  }
  if (type == Orv::StreamAdapter::transactionBegin && !(sa.orv_bitSet() & kSyncPropagationBit)) {
    fi = d->flowInIs(sa.entityId());
    if (fi)
      fi->aidIs(id);
  }
  return fi;
}

// Walks a collection from its first entry, `visit(iterator)` on each, until a whole walk
// leaves the generation as it found it. `get()` is the entity's counted accessor of the
// collection: each walk reads it twice.
template <class Get, class Visit> void walkUntilSteady(Get get, Visit visit) {
  for (;;) {
    auto const& map = get();
    std::uint32_t const generation = map.generation();
    using Map = std::remove_cvref_t<decltype(map)>;
    for (typename Map::IteratorConst it(&map); it.node(); it.advance())
      visit(it);
    if (get().generation() == generation)
      return;
  }
}

// The pass over an ordered or hashed collection: begin marks every entry, end deletes the
// marked ones through `del(key)`.
template <class Get, class Del>
void plainPass(Orv::StreamAdapter& sa, TransactionType type, Get get, Del del) {
  walkUntilSteady(get, [&](auto const& it) {
    auto const* node = it.node();
    if (type == Orv::StreamAdapter::transactionBegin) {
      node->orvMarkedForDeletionIs(true);
    } else if (type == Orv::StreamAdapter::transactionEnd && node->orvMarkedForDeletion()) {
      auto const key = it.key();
      EchoSuppressedScope const scope(sa);
      del(key);
    }
  });
}

// The adapter of `child` on this adapter's output, when it is of the child type's class.
template <class C>
Orv::Ptr<typename C::OrvNboAttrLogSa> childAdapterHere(Orv::StreamAdapter const& sa,
                                                       C const& child) {
  Orv::Ptr<Orv::Entity::OrvNboAttrLogSa const> found =
      child.orvNboAttrLogSa(Orv::Ptr<Orv::NboAttrLog::Out const>(sa.nboAttrLogOut().ptr()));
  using CSa = typename C::OrvNboAttrLogSa;
  return Orv::Ptr<CSa>(const_cast<CSa*>(dynamic_cast<CSa const*>(found.ptr())));
}

// The pass over a child collection: begin marks the adapter of every child on this
// connection stale; end deletes the children without an adapter here or with a stale one.
template <class C, class Get, class Del>
void childPass(Orv::StreamAdapter& sa, TransactionType type, Get get, Del del) {
  walkUntilSteady(get, [&](auto const& it) {
    C const& child = *it.node();
    if (type == Orv::StreamAdapter::transactionBegin) {
      if (Orv::Ptr<typename C::OrvNboAttrLogSa> c = childAdapterHere(sa, child))
        c->orv_bitSetIs(c->orv_bitSet() | kStaleChildBit);
    } else if (type == Orv::StreamAdapter::transactionEnd) {
      Orv::Ptr<typename C::OrvNboAttrLogSa> c = childAdapterHere(sa, child);
      if (!c || (c->orv_bitSet() & kStaleChildBit)) {
        auto const key = it.key();
        EchoSuppressedScope const scope(sa);
        del(key);
      }
    }
  });
}

// A singular child attribute: a begin marks the child's adapter on this connection stale; a
// transaction never deletes the child. `get()` is the attribute's counted getter.
template <class Get> void singularChildStep(Orv::StreamAdapter& sa, TransactionType type, Get get) {
  if (!get())
    return;
  auto const child = get();
  if (!child)
    return;
  auto c = childAdapterHere(sa, *child);
  if (c && type == Orv::StreamAdapter::transactionBegin)
    c->orv_bitSetIs(c->orv_bitSet() | kStaleChildBit);
}

// A long string received in pieces: an abort or end of its attribute drops the partly
// received text and the flow-in. Answers whether the runtime's base operation is to follow:
// not when the entity's flow-in is missing or belongs to another attribute.
inline bool longStringStep(Orv::StreamAdapter& sa, Orv::AttributeId id, TransactionType type,
                           Orv::Ptr<Orv::NboAttrLog::FlowIn> const& fi) {
  if (!fi || fi->aid() != id)
    return false;
  if (type == Orv::StreamAdapter::transactionAbort || type == Orv::StreamAdapter::transactionEnd) {
    if (fi->iter()) {
      fi->iterIs(nullptr);
      fi->aidIs(0);
    }
    if (Orv::Ptr<Orv::NboAttrLog::Demuxer> const d = sa.streamDemuxer())
      (void)d->flowInDel(sa.entityId());
  }
  return true;
}

// The sweep that a sync-mode change runs: with an idle or dispatching demuxer and echo
// suppression set, a begin of every swept id when the adapter's sync mode is 2, an end of
// every one otherwise, each through `run(id, type)`. An exception leaves the later ids.
template <class Run>
void syncModeSweep(Orv::StreamAdapter const& sa, std::span<Orv::AttributeId const> ids, Run run) {
  Orv::Ptr<Orv::NboAttrLog::Demuxer> const d = sa.streamDemuxer();
  if (!d || d->state() > 1 || !(sa.orv_bitSet() & kEchoSuppressionBit))
    return;
  TransactionType const type = sa.syncMode() == Orv::StreamAdapter::syncModeFull
                                   ? Orv::StreamAdapter::transactionBegin
                                   : Orv::StreamAdapter::transactionEnd;
  for (Orv::AttributeId id : ids)
    run(id, type);
}

} // namespace Hardware::VornL3Unicast::AttrLog
