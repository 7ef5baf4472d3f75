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
//     entryKind, entryWriter  a value collection's entry header and its single-entry writer,
//                             for the members a resync frames directly
#pragma once

#include <cstdint>
#include <type_traits>

#include "Orv/Endpoint.h"
#include "Orv/NboAttrLogFlow.h"
#include "Orv/StreamAdapter.h"
#include "VornL3Unicast/AttrLog/Adapter.h"
#include "VornL3Unicast/AttrLog/Records.h"
#include "VornL3Unicast/AttrLog/Writers.h"

namespace Hardware::VornL3Unicast::AttrLog {

// One item into an open direct record, whose items go to the output's buffer: the numbers
// and flags coded in line, exactly as their item writers code them, anything else through
// its writer.
template <class T> void directItem(Orv::Ptr<Orv::NboAttrLog::Out> const& out, T const& v) {
  if constexpr (std::is_same_v<T, unsigned int>)
    out->bufferOut()->appendU32(v);
  else if constexpr (std::is_same_v<T, bool>)
    out->bufferOut()->appendBool(v);
  else
    writeItem(out, v);
}

// The items of an entry record as the entry writer `w` takes them: converted to its
// parameter types, then written as those types.
template <class Sa, class KP, class VP, class K, class V>
void entryItems(void (Sa::*w)(KP, VP, bool), Orv::Ptr<Orv::NboAttrLog::Out> const& out,
                K const& key, V const& value) {
  (void)w;
  [&out](KP k, VP v) {
    directItem<std::remove_cvref_t<KP>>(out, k);
    directItem<std::remove_cvref_t<VP>>(out, v);
  }(key, value);
}

// A resync's members framed straight into the connection's queue, with the budget and room
// asked inline. The entry writer's gates are asked once, for the whole call: nothing the walk
// runs between two members can change them. Where the entry writer would do more than queue
// the record (no connection output, a read-only adapter, the endpoint's transmission hook, a
// write the pacing would defer, a record the output would not simply queue), that member and
// the rest of the call go through the entry writer. A child collection has no direct form.
template <class C, bool = requires { C::entryKind; }
> class DirectResync {
public:
  explicit DirectResync(typename C::Sa&) noexcept {}
  explicit operator bool() const noexcept { return false; }
  template <class It> bool write(It const&) { return false; }
  bool next() const noexcept { return false; }
  void off() noexcept {}
};

template <class C> class DirectResync<C, true> {
public:
  explicit DirectResync(typename C::Sa& sa)
      : sa_(sa), out_(sa.nboAttrLogOut()), head_(recordHeader(sa.entityId(), C::id, C::entryKind)) {
    std::uint32_t const f = sa.orv_bitSet();
    Orv::NboAttrLog::ConnectionOut* const co = out_ ? out_->connection() : nullptr;
    if (!co || !co->directRecords() || (f & Orv::StreamAdapter::kReadOnly))
      return;
    if (f & Orv::StreamAdapter::kDeferredMode) {
      // Inside the walk a deferring writer always writes; outside it, only with room and
      // without forced deferral.
      alwaysWrites_ = (f & Orv::StreamAdapter::kFlowOutRunning) != 0;
      if (!alwaysWrites_ && (f & kForceDeferral))
        return;
    } else if (Orv::NboAttrLog::Endpoint const* ep = sa.endpoint();
               ep && ep->options().prepareImmediateTransmission) {
      return;
    }
    budget_ = sa.flowOutBudget();
    co_ = co;
  }
  explicit operator bool() const noexcept { return co_ != nullptr; }

  // Queues the member's record; false when it did not, leaving the output as it was.
  template <class It> bool write(It const& it) {
    if (!alwaysWrites_ && !co_->hasSufficientBuffer())
      return false;
    if (!co_->directRecordIs(head_))
      return false;
    typename C::Key const& key = it.key();
    auto const& value = it.value();
    entryItems(C::entryWriter, out_, key, value);
    return co_->directRecordEnd();
  }
  // continueFlowOut, asked without its calls.
  bool next() const noexcept { return sa_.orvContinueFlowOut(co_->hasSufficientBuffer(), budget_); }
  void off() noexcept { co_ = nullptr; }

private:
  typename C::Sa& sa_;
  Orv::Ptr<Orv::NboAttrLog::Out> const& out_;
  Orv::NboAttrLog::ConnectionOut::DirectHead const head_;
  Orv::NboAttrLog::ConnectionOut* co_ = nullptr;
  unsigned int budget_ = 0;
  bool alwaysWrites_ = false;
};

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
    DirectResync<C> direct(sa);
    for (It it(&map); it; it.advance())
      if (!direct || !direct.write(it)) {
        direct.off();
        C::writeMember(sa, it);
      }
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
    DirectResync<C> direct(sa);
    while (it) {
      if (!direct || !direct.write(it)) {
        direct.off();
        C::writeMember(sa, it);
      }
      bool const s = suspended();
      if (!s)
        (void)C::dirtyDel(*fo, K(it.key()));
      if (s || !(direct ? direct.next() : sa.continueFlowOut())) {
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
