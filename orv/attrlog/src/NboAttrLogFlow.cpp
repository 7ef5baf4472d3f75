// Demuxers, their manager, flow-ins and the flow-out base.
#include "Orv/NboAttrLogFlow.h"

#include <algorithm>
#include <utility>

#include "Orv/StreamAdapter.h"

namespace Orv {

namespace NboAttrLog {

FlowIn::~FlowIn() = default;

// ---- flow-out ---------------------------------------------------------------------------------

FlowOut::FlowOut(Ptr<Out> const& out, Ptr<StreamAdapter> const& adapter, ConnectDesc const& desc,
                 bool flag, AttributeId start)
    : out_(out), adapter_(adapter), desc_(desc), flag_(flag), start_(start) {}

// Setting null runs the deleters of whatever is still held.
FlowOut::~FlowOut() {
  orvBookmarkIs(nullptr, nullptr, 0);
  orvValueIterIs(nullptr, nullptr);
}

// Takes ownership of b when a deleter comes with it, and first deletes the value held before. Do
// not pass the pointer already held with a deleter: it would be deleted and then stored again.
void FlowOut::orvBookmarkIs(void* b, Deleter d, AttributeId owner) noexcept {
  if (bookmark_ && bookmarkDeleter_)
    bookmarkDeleter_(bookmark_);
  bookmark_ = b;
  bookmarkDeleter_ = d;
  bookmarkAttr_ = b ? owner : 0;
}

void FlowOut::orvValueIterIs(void* v, Deleter d) noexcept {
  if (valueIter_ && valueIterDeleter_)
    valueIterDeleter_(valueIter_);
  valueIter_ = v;
  valueIterDeleter_ = d;
}

// Without a deleter the bookmark stays the caller's to free. It is tagged with the attribute
// current at this moment.
void FlowOut::bookmarkIs(void* b) { orvBookmarkIs(b, nullptr, b ? attrId_ : 0); }

void FlowOut::valueIterIs(void* v) { orvValueIterIs(v, nullptr); }

void FlowOut::pendingAbortIs(AttributeId id) {
  // An id that is already pending is left alone, so a repeated abort adds no second member.
  if (!pendingAborts_.find(id))
    (void)pendingAborts_.newMember(newObject<OrvPendingAbort>(id));
}

void FlowOut::pendingAbortDel(AttributeId id) { (void)pendingAborts_.del(id); }

void FlowOut::pendingAbortDel(PendingAborts::Iterator& it) {
  if (OrvPendingAbort* n = it.node())
    pendingAborts_.memberDel(n);
}

void FlowOut::streamAdapterIs(Ptr<StreamAdapter> const& adapter) { adapter_ = adapter; }

// ---- demuxer ----------------------------------------------------------------------------------

Demuxer::Demuxer(Endpoint* endpoint) : endpoint_(endpoint) {
  // The manager keeps a plain pointer, not a reference, so the destructor has to take it out
  // again.
  globalNboAttrLogDemuxerManager().demuxerIs(this);
}

Ptr<StreamAdapter> Demuxer::reactor(EntityId const& id) const { return reactorRaw(id); }

Demuxer::~Demuxer() {
  globalNboAttrLogDemuxerManager().demuxerDel(this);
  forgetLastFlowOut();
  // Flow-outs hold adapters; release them first, then the adapters.
  std::unordered_map<StreamAdapter const*, Ptr<FlowOut>> fos;
  // Swapping into a local empties the member before any flow-out is released, so a release that
  // calls back into the demuxer finds no half-destroyed map.
  fos.swap(flowOuts_);
  fos.clear();
  forgetLast();
  std::map<std::uint64_t, Ptr<StreamAdapter>> sas;
  sas.swap(adapters_);
}

// A hit is remembered as a plain pointer with its id. Code that changes adapters_ must therefore
// call forgetLast(), or a later lookup could return an adapter that is gone.
StreamAdapter* Demuxer::reactorFind(std::uint64_t id) const {
  auto it = adapters_.find(id);
  if (it == adapters_.end())
    return nullptr;
  last_ = it->second.ptr();
  lastId_ = id;
  return last_;
}

void Demuxer::reactorIs(EntityId const& id, Ptr<StreamAdapter> const& adapter) {
  forgetLast();
  Ptr<StreamAdapter>& slot = adapters_[id.value()];
  // The old adapter is held here until its flow-out has been removed. Setting the same adapter
  // again keeps its flow-out.
  Ptr<StreamAdapter> old = std::exchange(slot, adapter);
  if (old && old != adapter)
    flowOutDel(old.ptr());
}

Ptr<StreamAdapter> Demuxer::reactorDel(EntityId const& id) {
  forgetLast();
  auto it = adapters_.find(id.value());
  if (it == adapters_.end())
    return nullptr;
  // The reference is moved out before the erase, so the adapter stays alive for flowOutDel() and
  // for the caller.
  Ptr<StreamAdapter> sa = std::move(it->second);
  adapters_.erase(it);
  flowOutDel(sa.ptr());
  return sa;
}

std::vector<EntityId> Demuxer::reactorIds() const {
  std::vector<EntityId> ids;
  ids.reserve(adapters_.size());
  for (auto const& [id, sa] : adapters_)
    ids.emplace_back(id);
  return ids;
}

void Demuxer::orvReactorForget(EntityId const& id, StreamAdapter const* adapter) noexcept {
  forgetLast();
  auto it = adapters_.find(id.value());
  // An id that has since been given to another adapter keeps that adapter.
  if (it != adapters_.end() && it->second.ptr() == adapter) {
    (void)it->second.release();
    adapters_.erase(it);
  }
  scheduled_.erase(std::remove(scheduled_.begin(), scheduled_.end(), adapter), scheduled_.end());
}

// Flow-outs and the schedule are keyed by adapter, not by id, so they carry on unchanged under the
// new id.
void Demuxer::orvReactorMove(EntityId const& from, EntityId const& to) {
  if (from == to)
    return;
  forgetLast();
  auto it = adapters_.find(from.value());
  if (it == adapters_.end())
    return;
  Ptr<StreamAdapter> sa = std::move(it->second);
  adapters_.erase(it);
  adapters_[to.value()] = std::move(sa);
  // A transaction the peer began under the old id can no longer end there.
  flowIns_.erase(from.value());
}

Ptr<FlowIn> Demuxer::flowIn(EntityId const& id) const {
  auto it = flowIns_.find(id.value());
  return it == flowIns_.end() ? nullptr : it->second;
}

Ptr<FlowIn> Demuxer::flowInIs(EntityId const& id) {
  Ptr<FlowIn>& slot = flowIns_[id.value()];
  if (!slot)
    slot = newObject<FlowIn>();
  return slot;
}

Ptr<FlowIn> Demuxer::flowInDel(EntityId const& id) {
  auto it = flowIns_.find(id.value());
  if (it == flowIns_.end())
    return nullptr;
  Ptr<FlowIn> fi = std::move(it->second);
  flowIns_.erase(it);
  return fi;
}

// Remembers the last hit only; a miss is looked up again each time.
Ptr<FlowOut> Demuxer::flowOut(StreamAdapter const* adapter) const {
  if (adapter && adapter == lastAdapter_)
    return Ptr<FlowOut>(lastFlowOut_);
  if (flowOuts_.empty())
    return nullptr;
  auto it = flowOuts_.find(adapter);
  if (it == flowOuts_.end())
    return nullptr;
  lastAdapter_ = adapter;
  lastFlowOut_ = it->second.ptr();
  return it->second;
}

void Demuxer::forgetLastFlowOut() const noexcept {
  lastAdapter_ = nullptr;
  lastFlowOut_ = nullptr;
}

Ptr<FlowOut> Demuxer::createFlowOut(Ptr<StreamAdapter> const& adapter, ConnectDesc const& desc,
                                    bool flag, AttributeId start) {
  if (!adapter)
    return nullptr;
  // An adapter has at most one flow-out here. An existing one is returned as it is, even while
  // closing, and the arguments of this call are then ignored.
  if (Ptr<FlowOut> have = flowOut(adapter.ptr()))
    return have;
  if (state_ >= closing)
    return nullptr;
  Ptr<FlowOut> fo = adapter->flowOutIs(adapter->nboAttrLogOut(), desc, flag, start);
  if (!fo)
    return nullptr;
  fo->orvResumeIs(0);
  // Must be stored before schedule(), which looks the flow-out up in this map and does nothing if
  // it is missing.
  flowOuts_[adapter.ptr()] = fo;
  schedule(adapter.ptr());
  return fo;
}

void Demuxer::flowOutDel(StreamAdapter const* adapter) {
  auto it = flowOuts_.find(adapter);
  if (it == flowOuts_.end())
    return;
  forgetLastFlowOut();
  Ptr<FlowOut> fo = std::move(it->second);
  flowOuts_.erase(it);
  scheduled_.erase(std::remove(scheduled_.begin(), scheduled_.end(), adapter), scheduled_.end());
  fo->orvScheduledIs(false);
}

// The flag on the flow-out keeps an adapter from being listed twice, so it has to be cleared
// wherever an entry leaves the list.
void Demuxer::schedule(StreamAdapter const* adapter) {
  Ptr<FlowOut> fo = flowOut(adapter);
  if (!fo || fo->orvScheduled())
    return;
  fo->orvScheduledIs(true);
  scheduled_.push_back(adapter);
}

// Hands over the due flow-outs in the order they were scheduled. Their flags are cleared first, so
// one that is scheduled again while the batch runs lands in the next batch.
std::vector<Ptr<FlowOut>> Demuxer::takeScheduled() {
  std::vector<Ptr<FlowOut>> due;
  due.reserve(scheduled_.size());
  for (StreamAdapter const* sa : scheduled_)
    if (Ptr<FlowOut> fo = flowOut(sa)) {
      fo->orvScheduledIs(false);
      due.push_back(std::move(fo));
    }
  scheduled_.clear();
  return due;
}

bool Demuxer::checkEphemeralEntityDeletion(Entity* entity, EntityId const& id, bool flag) {
  return ephemeralHook ? ephemeralHook(entity, id, flag) : false;
}

void Demuxer::close() {
  if (state_ >= closing)
    return;
  // Dropping the adapters may release the last outside reference to this demuxer, so it holds
  // itself until the end. The state changes before anything is removed, which makes a nested
  // close() return at once and stops createFlowOut() from adding new flow-outs.
  Ptr<Demuxer> hold(this);
  state_ = closing;
  globalNboAttrLogDemuxerManager().demuxerDel(this);
  flowIns_.clear();
  std::vector<EntityId> ids = reactorIds();
  for (EntityId const& id : ids) {
    Ptr<StreamAdapter> sa = reactorDel(id);
    // An adapter that has meanwhile been attached to another demuxer keeps that link.
    if (sa && sa->streamDemuxer().ptr() == this)
      sa->streamDemuxerIs(nullptr);
  }
  forgetLastFlowOut();
  flowOuts_.clear();
  scheduled_.clear();
}

// ---- manager ----------------------------------------------------------------------------------

DemuxerManager::DemuxerIterator DemuxerManager::nboDemuxerIterator() const {
  // The iterator works on a snapshot of references, so demuxers may come and go while it runs. One
  // already being destroyed is skipped, because a new reference could not keep it alive.
  std::vector<Ptr<Demuxer>> ds;
  ds.reserve(live_.size());
  for (Demuxer* d : live_)
    if (!d->orvBeingDestroyed())
      ds.emplace_back(d);
  return DemuxerIterator(std::move(ds));
}

void DemuxerManager::demuxerIs(Demuxer* d) {
  if (std::find(live_.begin(), live_.end(), d) == live_.end())
    live_.push_back(d);
}

void DemuxerManager::demuxerDel(Demuxer* d) noexcept {
  live_.erase(std::remove(live_.begin(), live_.end(), d), live_.end());
}

} // namespace NboAttrLog

// Never destroyed: a demuxer may outlive static destruction.
NboAttrLog::DemuxerManager& globalNboAttrLogDemuxerManager() {
  static auto* const manager = new NboAttrLog::DemuxerManager(); // NOLINT
  return *manager;
}

} // namespace Orv
