// The per-connection bookkeeping of the attribute log: the demuxer that routes records by
// entity id, the flow-in of an entity receiving a long text or a transaction, and the
// flow-out base that records what an adapter still owes its peer.
//
// Ownership, the one thing to know: a demuxer holds its adapters and their flow-outs
// counted; a flow-out holds its adapter counted; an adapter holds neither its flow-out nor a
// count on anything the demuxer keeps for it. Removing an adapter from the demuxer drops its
// flow-out, so no cycle survives a removal, a remount or a close.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Orv/HashMap.h"
#include "Orv/Ids.h"
#include "Orv/NboAttrLog.h"
#include "Orv/String8.h"

namespace Orv {

class Entity;
class StreamAdapter;

namespace NboAttrLog {

class Endpoint;

// The state of one entity's incoming long text or transaction.
class FlowIn : public PtrInterface {
public:
  FlowIn() noexcept = default;
  ~FlowIn() override;

  [[nodiscard]] AttributeId aid() const noexcept { return aid_; }
  // The attribute the flow-in belongs to; 0 clears it.
  void aidIs(AttributeId id) noexcept { aid_ = id; }
  [[nodiscard]] bool handlingTransaction() const noexcept { return handlingTransaction_; }
  void handlingTransactionIs(bool b) noexcept { handlingTransaction_ = b; }
  // The saved read position of a text received in pieces (owned), or null.
  [[nodiscard]] String8::Iterator* iter() const noexcept { return iter_.get(); }
  void iterIs(String8::Iterator* it) noexcept { iter_.reset(it); }
  // Holds text received but not yet complete.
  [[nodiscard]] bool holdsPartialText() const noexcept { return iter_ && iter_->isPartial(); }

private:
  AttributeId aid_ = 0;
  bool handlingTransaction_ = false;
  std::unique_ptr<String8::Iterator> iter_;
};

// The saved position of `flowIn` for attribute `aid`; made over an empty text (and the
// attribute id set) when there is none.
template <class T> T& orvFlowInIterator(Ptr<FlowIn> const& flowIn, AttributeId aid, bool);
template <>
inline String8::Iterator& orvFlowInIterator<String8::Iterator>(Ptr<FlowIn> const& flowIn,
                                                               AttributeId aid, bool) {
  if (!flowIn->iter()) {
    flowIn->iterIs(new String8::Iterator()); // NOLINT(cppcoreguidelines-owning-memory)
    flowIn->aidIs(aid);
  }
  return *flowIn->iter();
}
// Stores a copy of `it` in `flowIn` for attribute `aid`.
template <class T> void orvFlowInIteratorIs(Ptr<FlowIn> const& flowIn, AttributeId aid, T const&);
template <>
inline void orvFlowInIteratorIs<String8::Iterator>(Ptr<FlowIn> const& flowIn, AttributeId aid,
                                                   String8::Iterator const& it) {
  flowIn->iterIs(new String8::Iterator(it)); // NOLINT(cppcoreguidelines-owning-memory)
  flowIn->aidIs(aid);
}

// The base of every generated flow-out: what an adapter still owes its peer.
class FlowOut : public PtrInterface {
public:
  // An attribute whose abort marker is owed.
  class OrvPendingAbort : public PtrInterface {
  public:
    explicit OrvPendingAbort(AttributeId k) noexcept : key(k) {}
    AttributeId key;
    bool value = true;
    Ptr<PtrInterface> orvHashNext;
  };
  using PendingAborts = HashMap<OrvPendingAbort, AttributeId, bool>;

  static constexpr unsigned char kSuspend = 0x10;
  static constexpr unsigned char kSkipResync = 0x04;

  FlowOut(Ptr<Out> const& out, Ptr<StreamAdapter> const& adapter, ConnectDesc const& desc,
          bool flag, AttributeId start);
  FlowOut(FlowOut const&) = delete;
  FlowOut& operator=(FlowOut const&) = delete;
  ~FlowOut() override;

  // The runtime's part: abort markers still owed. Every override asks it first.
  [[nodiscard]] virtual bool hasDirtyAttributes() const { return pendingAborts_.members() != 0; }

  [[nodiscard]] AttributeId attrId() const noexcept { return attrId_; }
  virtual void attrIdIs(AttributeId id) { attrId_ = id; }
  // The resync bookmark (a heap copy of a key), or null. Use the templates below to fill it.
  [[nodiscard]] void* bookmark() const noexcept { return bookmark_; }
  virtual void bookmarkIs(void* b);
  // The attribute the held bookmark was stored for (0 when none is held).
  [[nodiscard]] AttributeId bookmarkAttrId() const noexcept { return bookmarkAttr_; }
  // The saved string position, or null.
  [[nodiscard]] void* valueIter() const noexcept { return valueIter_; }
  virtual void valueIterIs(void* v);
  [[nodiscard]] unsigned char orvDataBits() const noexcept { return dataBits_; }
  virtual void orvDataBitsIs(unsigned char bits) { dataBits_ = bits; }

  [[nodiscard]] PendingAborts const& pendingAborts() const noexcept { return pendingAborts_; }
  [[nodiscard]] PendingAborts& pendingAborts() noexcept { return pendingAborts_; }
  virtual void pendingAbortIs(AttributeId id);
  virtual void pendingAbortDel(AttributeId id);
  virtual void pendingAbortDel(PendingAborts::Iterator& it);
  virtual void pendingAbortNotify(AttributeId) {}

  // The remaining slots: trivial in this runtime.
  virtual void forwardRefDel(AttributeId) {}
  virtual void forwardRefNotify() {}
  virtual void forwardRefEnq() {}
  virtual void forwardRefDeq() {}
  virtual void forwardRefIs() {}
  virtual void entityIdStatusIs(std::uint32_t) {}
  virtual void entityIdSeqnoIs(std::uint32_t) {}
  virtual void valueIterKeyIs(void*) {}
  virtual void outstandingKeysInc() {}
  virtual void outstandingKeysIs(std::uint32_t n) { outstandingKeys_ = n; }
  [[nodiscard]] std::uint32_t outstandingKeys() const noexcept { return outstandingKeys_; }
  virtual void indIs(std::uint32_t) {}
  virtual void entityVersionIs(std::uint32_t) {}
  virtual void streamAdapterIs(Ptr<StreamAdapter> const& adapter);

  [[nodiscard]] Ptr<StreamAdapter> const& streamAdapter() const noexcept { return adapter_; }
  [[nodiscard]] Ptr<Out> const& output() const noexcept { return out_; }
  [[nodiscard]] ConnectDesc const& connectDesc() const noexcept { return desc_; }
  [[nodiscard]] bool flag() const noexcept { return flag_; }
  [[nodiscard]] AttributeId start() const noexcept { return start_; }

  // The runtime's scheduling: where the next walk resumes, and whether it is queued.
  [[nodiscard]] AttributeId orvResume() const noexcept { return resume_; }
  void orvResumeIs(AttributeId id) noexcept { resume_ = id; }
  [[nodiscard]] bool orvScheduled() const noexcept { return scheduled_; }
  void orvScheduledIs(bool b) noexcept { scheduled_ = b; }
  // The output's free space when a walk last wrote nothing for want of room (kNotWaiting
  // otherwise): the flow-out stays queued but runs only once the output has more.
  static constexpr std::size_t kNotWaiting = SIZE_MAX;
  [[nodiscard]] std::size_t orvRoomAwaited() const noexcept { return roomAwaited_; }
  void orvRoomAwaitedIs(std::size_t n) noexcept { roomAwaited_ = n; }

  // Used by the bookmark and position templates: a slot with the deleter of its key type.
  using Deleter = void (*)(void*) noexcept;
  void orvBookmarkIs(void* b, Deleter d, AttributeId owner) noexcept;
  void orvValueIterIs(void* v, Deleter d) noexcept;

private:
  Ptr<Out> out_;
  Ptr<StreamAdapter> adapter_;
  ConnectDesc desc_;
  bool flag_;
  AttributeId start_;
  AttributeId attrId_ = 0;
  void* bookmark_ = nullptr;
  Deleter bookmarkDeleter_ = nullptr;
  AttributeId bookmarkAttr_ = 0;
  void* valueIter_ = nullptr;
  Deleter valueIterDeleter_ = nullptr;
  unsigned char dataBits_ = 0;
  std::uint32_t outstandingKeys_ = 0;
  PendingAborts pendingAborts_;
  AttributeId resume_ = 0;
  bool scheduled_ = false;
  std::size_t roomAwaited_ = kNotWaiting;
};

template <class K> void orvDeleteSlot(void* p) noexcept {
  delete static_cast<K*>(p); // NOLINT(cppcoreguidelines-owning-memory)
}

// Stores a copy of `key` as the resync bookmark of the flow-out's current attribute; a
// flow-out holds at most one.
template <class K> void orvFlowOutBookmarkEnq(Ptr<FlowOut> const& rsc, K const& key) {
  assert(!rsc->bookmark() && "!rsc->bookmark()");
  rsc->orvBookmarkIs(new K(key), &orvDeleteSlot<K>, rsc->attrId()); // NOLINT
}

// The same for collection `owner`, whatever attribute the flow-out stands at: a writer that
// may run outside the walk names the collection the bookmark belongs to.
template <class K>
void orvFlowOutBookmarkEnqFor(Ptr<FlowOut> const& rsc, K const& key, AttributeId owner) {
  assert(!rsc->bookmark() && "!rsc->bookmark()");
  rsc->orvBookmarkIs(new K(key), &orvDeleteSlot<K>, owner); // NOLINT
}

// Takes the bookmark back and frees it. With none held it gives the key type's default: 0
// for u32 and VLAN keys, the null FAP id 2048, the empty text.
template <class K> K orvFlowOutBookmarkDeq(Ptr<FlowOut> const& rsc) {
  void* b = rsc->bookmark();
  if (!b)
    return K();
  K key = *static_cast<K const*>(b);
  rsc->bookmarkIs(nullptr);
  return key;
}

// Stores a copy of the saved string position; a flow-out holds at most one.
inline void orvFlowOutValueEnq(Ptr<FlowOut> const& rsc, String8::Position const& pos) {
  assert(!rsc->valueIter() && "!rsc->valueIter()");
  rsc->orvValueIterIs(new String8::Position(pos), &orvDeleteSlot<String8::Position>); // NOLINT
}

// Takes the saved position back (the empty text at 0 when none is held) and frees it.
inline String8::Position orvFlowOutValueDeq(Ptr<FlowOut> const& rsc) {
  void* v = rsc->valueIter();
  if (!v)
    return String8::Position();
  String8::Position pos = *static_cast<String8::Position const*>(v);
  rsc->valueIterIs(nullptr);
  return pos;
}

// Routes the records of one connection input to the adapters registered under their entity
// ids, and keeps the connection's flow-ins and flow-outs.
class Demuxer : public PtrInterface {
public:
  // The state word: 0 idle, 1 dispatching a record, 2 and up closing or closed.
  enum State : std::uint32_t { idle = 0, dispatching = 1, closing = 2 };

  explicit Demuxer(Endpoint* endpoint = nullptr);
  Demuxer(Demuxer const&) = delete;
  Demuxer& operator=(Demuxer const&) = delete;
  ~Demuxer() override;

  [[nodiscard]] Ptr<StreamAdapter> reactor(EntityId const& id) const;
  // The same without a count: valid until the next registration change. Records come in runs
  // for one entity, so the last id found is kept.
  [[nodiscard]] StreamAdapter* reactorRaw(EntityId const& id) const {
    if (last_ && lastId_ == id.value())
      return last_;
    return reactorFind(id.value());
  }
  // Registers `adapter` under `id` (replacing what was there: that adapter's flow-out goes).
  void reactorIs(EntityId const& id, Ptr<StreamAdapter> const& adapter);
  // Removes the adapter of `id`, drops its flow-out and hands it back (null when none).
  Ptr<StreamAdapter> reactorDel(EntityId const& id);
  [[nodiscard]] std::size_t reactors() const noexcept { return adapters_.size(); }
  [[nodiscard]] std::vector<EntityId> reactorIds() const;
  // Forgets a registration of `adapter` without a count change: its destructor runs.
  void orvReactorForget(EntityId const& id, StreamAdapter const* adapter) noexcept;
  // Moves the registration of `from` to `to` (free), keeping the adapter's flow-out.
  void orvReactorMove(EntityId const& from, EntityId const& to);

  [[nodiscard]] Ptr<FlowIn> flowIn(EntityId const& id) const;
  Ptr<FlowIn> flowInIs(EntityId const& id);
  Ptr<FlowIn> flowInDel(EntityId const& id);
  [[nodiscard]] std::size_t flowIns() const noexcept { return flowIns_.size(); }

  [[nodiscard]] Ptr<FlowOut> flowOut(StreamAdapter const* adapter) const;
  // Makes the adapter's flow-out through its flowOutIs when it has none, keeps and schedules
  // it; otherwise keeps the one it has.
  Ptr<FlowOut> createFlowOut(Ptr<StreamAdapter> const& adapter, ConnectDesc const& desc, bool flag,
                             AttributeId start);
  // Drops the adapter's flow-out (the flow-out's count on the adapter goes with it).
  void flowOutDel(StreamAdapter const* adapter);
  // Clears the memo of the last flow-out found.
  void forgetLastFlowOut() const noexcept;
  [[nodiscard]] std::size_t flowOuts() const noexcept { return flowOuts_.size(); }
  // Queues the adapter's flow-out for the next runFlowOuts (once).
  void schedule(StreamAdapter const* adapter);
  // Takes the queue of scheduled flow-outs, oldest first.
  [[nodiscard]] std::vector<Ptr<FlowOut>> takeScheduled();

  // Whether an existing child entity may be dropped and made again; false unless scripted.
  virtual bool checkEphemeralEntityDeletion(Entity* entity, EntityId const& id, bool flag);
  std::function<bool(Entity*, EntityId const&, bool)> ephemeralHook;

  [[nodiscard]] std::uint32_t state() const noexcept { return state_; }
  void stateIs(std::uint32_t s) noexcept { state_ = s; }
  [[nodiscard]] Endpoint* endpoint() const noexcept { return endpoint_; }
  void endpointIs(Endpoint* e) noexcept { endpoint_ = e; }

  // Closing: every flow-in goes, every adapter leaves (its flow-out with it); the state
  // becomes 2 and the manager forgets the demuxer.
  void close();

private:
  StreamAdapter* reactorFind(std::uint64_t id) const;
  void forgetLast() noexcept { last_ = nullptr; }

  Endpoint* endpoint_;
  std::uint32_t state_ = idle;
  std::map<std::uint64_t, Ptr<StreamAdapter>> adapters_;
  // The last adapter found and its id; cleared by every change of adapters_.
  mutable StreamAdapter* last_ = nullptr;
  mutable std::uint64_t lastId_ = 0;
  std::map<std::uint64_t, Ptr<FlowIn>> flowIns_;
  std::unordered_map<StreamAdapter const*, Ptr<FlowOut>> flowOuts_;
  // The last flow-out found, for the writers that ask for the same adapter's record after
  // record; cleared whenever a flow-out leaves.
  mutable StreamAdapter const* lastAdapter_ = nullptr;
  mutable FlowOut* lastFlowOut_ = nullptr;
  std::deque<StreamAdapter const*> scheduled_;
};

// Knows every live demuxer of the process.
class DemuxerManager {
public:
  // A snapshot of the live demuxers, walked with operator bool, * and ++.
  class DemuxerIterator {
  public:
    explicit DemuxerIterator(std::vector<Ptr<Demuxer>> ds) : ds_(std::move(ds)) {}
    explicit operator bool() const noexcept { return i_ < ds_.size(); }
    Ptr<Demuxer> const& operator*() const noexcept { return ds_[i_]; }
    Demuxer* operator->() const noexcept { return ds_[i_].ptr(); }
    DemuxerIterator& operator++() noexcept {
      ++i_;
      return *this;
    }

  private:
    std::vector<Ptr<Demuxer>> ds_;
    std::size_t i_ = 0;
  };

  [[nodiscard]] DemuxerIterator nboDemuxerIterator() const;
  [[nodiscard]] std::size_t demuxers() const noexcept { return live_.size(); }
  void demuxerIs(Demuxer* d);
  void demuxerDel(Demuxer* d) noexcept;

private:
  std::vector<Demuxer*> live_;
};

} // namespace NboAttrLog

[[nodiscard]] NboAttrLog::DemuxerManager& globalNboAttrLogDemuxerManager();

} // namespace Orv
