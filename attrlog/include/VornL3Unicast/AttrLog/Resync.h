// The whole-collection writer of every logged collection, written once over the kind of the
// container (ordered, hashed, children) and its key type.
//
// One call either walks the collection without markers (no flow-out), or resyncs it between
// a begin and an end marker, stopping after any entry and resuming at a bookmark, or sends
// the keys of its dirty map. The one thing to know: a key leaves the dirty map only after a
// write that did not suspend the flow-out, so the peer's end marker never deletes an entry
// it was not sent; a refused write suspends the flow-out and the entry is sent again.
//
// The generated code describes each collection with a small traits class C:
//     using Sa, Entity, Key;  static constexpr Orv::AttributeId id;
//     map(Entity const&)      the entity's container, read without a counter
//     dirty / dirtyDel        the flow-out's dirty map of the collection, and its removal
//     synced / syncedIs       the collection's synced bit
//     writeMember(Sa&, It&)   hands one member to the entry writer
//     writeKey(Sa&, Entity&, Key)  looks a dirty key up and hands it on (absent: a deletion)
//     handle()                the attribute's handle from the load-time cache, for the
//                             read-only error
#pragma once

#include <cstdint>

#include "Orv/NboAttrLogFlow.h"
#include "Orv/StreamAdapter.h"
#include "VornL3Unicast/AttrLog/Adapter.h"
#include "VornL3Unicast/AttrLog/Records.h"
#include "VornL3Unicast/AttrLog/Writers.h"

namespace Hardware::VornL3Unicast::AttrLog {

template <class C> bool serializeColl(typename C::Sa& sa) {
  using Sa = typename C::Sa;
  using Fo = typename Sa::FlowOut;
  using K = typename C::Key;
  using Map = std::remove_cvref_t<decltype(C::map(std::declval<typename C::Entity const&>()))>;
  using It = typename Map::IteratorConst;
  using Dirty = std::remove_cvref_t<decltype(C::dirty(std::declval<Fo&>()))>;

  // Gates: a sweep or a peer's transaction of this collection holds the writer back; a
  // silenced adapter has nothing to send (its echo-suppression bit stays as it is).
  std::uint32_t const f = sa.orv_bitSet();
  if (f & kSyncPropagation)
    return false;
  if (!(f & kEchoSuppression) && sa.handlingFlowInFor(C::id))
    return false;
  if ((f & kSilenced) || !(f & Orv::StreamAdapter::kNotificationsEnabled) || (f & kEchoSuppression))
    return true;
  if (!sa.nboAttrLogOut())
    return true;
  if ((f & Orv::StreamAdapter::kReadOnly) && !sa.convertedToWritable(false))
    sa.doThrowReadOnly(C::handle());
  typename C::Entity* const raw = sa.orvNotifierEntity();
  if (!raw)
    return true;
  Orv::Ptr<typename C::Entity> const e(raw);
  Map const& map = C::map(*e);

  Orv::Ptr<Fo> const fo = sa.flowOut();
  if (!fo) {
    for (It it(&map); it; it.advance())
      C::writeMember(sa, it);
    return true;
  }
  // Whoever calls it (the walk, or an instantiation), the writer sends as the flow-out: an
  // entry that cannot go now suspends it, so its key is never dropped unsent.
  Orv::Entity::OrvNboAttrLogSa::HandlingScheduledFlowOutAnchor const running(
      Orv::Ptr<Orv::Entity::OrvNboAttrLogSa>(&sa), true);
  Orv::Ptr<Orv::NboAttrLog::FlowOut> const base(fo.ptr());
  auto suspended = [&] { return (fo->orvDataBits() & Orv::NboAttrLog::FlowOut::kSuspend) != 0; };
  Dirty& dirty = C::dirty(*fo);

  if (!(fo->orvDataBits() & Orv::NboAttrLog::FlowOut::kSkipResync) && !C::synced(*fo)) {
    It it;
    if (fo->bookmark() && fo->bookmarkAttrId() == C::id) {
      K const mark = Orv::NboAttrLog::orvFlowOutBookmarkDeq<K>(base);
      it = It(&map, mark);
    } else {
      // Another collection's bookmark is never resumed here: it goes, and this resync
      // starts afresh.
      if (fo->bookmark())
        fo->bookmarkIs(nullptr);
      sa.sendTransactionMarker(C::id, Orv::StreamAdapter::transactionBegin, 0);
      it = It(&map);
    }
    while (it) {
      C::writeMember(sa, it);
      bool const s = suspended();
      if (!s)
        (void)C::dirtyDel(*fo, K(it.key()));
      if (s || !sa.continueFlowOut()) {
        // A suspended entry stays current, so it is sent again.
        if (!s)
          it.advance();
        if (!it) {
          sa.sendTransactionMarker(C::id, Orv::StreamAdapter::transactionEnd, 0);
          C::syncedIs(*fo);
          return dirty.size() == 0;
        }
        Orv::NboAttrLog::orvFlowOutBookmarkEnqFor<K>(base, K(it.key()), C::id);
        return false;
      }
      it.advance();
    }
  }

  // The dirty keys, once the collection is synced; only while the flow-out stands here.
  if (fo->attrId() != C::id)
    return true;
  if (!C::synced(*fo)) {
    C::syncedIs(*fo);
    sa.sendTransactionMarker(C::id, Orv::StreamAdapter::transactionEnd, 0);
  }
  typename Dirty::IteratorConst d(&dirty);
  while (d) {
    if (!sa.continueFlowOut())
      return false;
    K const key(d.key());
    C::writeKey(sa, *e, key);
    if (suspended())
      return false;
    // The removal moves the map's generation: the next key is found from the removed one.
    (void)C::dirtyDel(*fo, key);
    d.advance();
  }
  return true;
}

} // namespace Hardware::VornL3Unicast::AttrLog
