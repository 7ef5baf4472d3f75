// The stream adapter base: construction and registration, the writer's gates, the runtime's
// actions and the base forms the library calls first or last.
#include "Orv/StreamAdapter.h"

#include <climits>
#include <string>
#include <unordered_map>

#include "Orv/Endpoint.h"
#include "Orv/Exception.h"
#include "Orv/NboAttrLogFlow.h"
#include "Orv/OrvAttr.h"
#include "Orv/TextForm.h"

namespace Orv {

namespace {

// The unified id of each entity that has had an adapter: every later adapter of the entity
// takes the same id. Entities leave the table at their teardown.
// Never destroyed: entities may outlive static destruction.
std::unordered_map<PtrInterface const*, std::uint64_t>& unifiedIds() {
  static auto* const ids = new std::unordered_map<PtrInterface const*, std::uint64_t>(); // NOLINT
  return *ids;
}

// Ids of adapters on no endpoint (no output, or a recording one): nonce 0.
EntityId detachedEntityId() noexcept {
  static std::uint32_t counter = 0;
  ++counter;
  // The counter goes up before use, so the first detached id is (1 << 1) | 1 = 3 and the next is
  // 5.
  return EntityId((std::uint64_t{counter} << 1) | 1u);
}

// The start that requestInitialFlowOut passes when the endpoint's initialSync option is off, in
// place of 0.
constexpr AttributeId kNoStart = 0x7fffffff;

} // namespace

// The table is keyed by raw address, so the entry must go with its entity: a later entity
// allocated at the same address would otherwise inherit the old id. Erasing an absent entity does
// nothing.
void orvEntityGone(PtrInterface const* entity) noexcept { unifiedIds().erase(entity); }

StreamAdapter::StreamAdapter(Orv_BitSet const& flags, unsigned int u,
                             Ptr<NboAttrLog::Out> const& out, PtrInterface* context)
    : out_(out), msg_(dynamic_cast<MsgChannel::Constrainer::OrvEntry*>(context)), u_(u) {
  // The caller's own values of these two bits are dropped: the message channel decides about
  // notifications and the endpoint about deferred mode. The masking of adapterFlags further down
  // keeps that option from setting them as well.
  std::uint32_t bits = flags.value() & ~(kNotificationsEnabled | kDeferredMode);
  if (!(msg_ && msg_->notificationsDisabled()))
    bits |= kNotificationsEnabled;
  NboAttrLog::Endpoint* ep = endpoint();
  // Counts down once per construction: a value of 2 makes the next two adapters throw. The throw
  // comes before the demuxer learns of this adapter, so there is no registration to undo.
  if (ep && ep->options().failNextAdapterCreations) {
    --ep->options().failNextAdapterCreations;
    throw EntityIdUnavailableException("no entity id for a new adapter (test hook)");
  }
  if (ep && ep->options().deferredMode)
    bits |= kDeferredMode;
  if (ep)
    bits |= ep->options().adapterFlags & ~(kNotificationsEnabled | kDeferredMode);
  // Must be set before the next statement, because peerAccessBits() reads it to choose between the
  // two read-only bits.
  mirrorsPeer_ = (flags.value() & kEchoSuppression) != 0;
  orv_bitSetIs(bits | peerAccessBits());
  if (ep)
    syncMode_ = SyncModeInstance(ep->options().initialSyncMode);
  demuxer_ = out_ ? demuxFor(out_->input()) : nullptr;
  // A child being made from a peer's record takes the id the record announced.
  MsgChannel::DeserializingEidAnchor const* anchor = MsgChannel::DeserializingEidAnchor::current();
  // The announced id is taken only when it is not reserved and no reactor holds it in this
  // demuxer; otherwise the adapter draws a fresh id like any other.
  if (anchor && !anchor->entityId().isReserved() &&
      !(demuxer_ && demuxer_->reactor(anchor->entityId())))
    entityId_ = anchor->entityId();
  else
    entityId_ = ep ? ep->nextEntityId() : detachedEntityId();
  // Registration comes last, once the id is final and the checks above that can throw have passed.
  if (demuxer_)
    demuxer_->reactorIs(entityId_, Ptr<StreamAdapter>(this));
}

StreamAdapter::~StreamAdapter() {
  // Reached with a registration only when a derived constructor threw: the demuxer's count is
  // then forgotten, and nothing may start a second destruction meanwhile.
  orvWordSet(kBeingDestroyed, true);
  // The ordinary path through onZeroReferences has already emptied demuxer_ in leaveDemuxer, so
  // this block is then skipped.
  if (demuxer_) {
    demuxer_->flowOutDel(this);
    demuxer_->orvReactorForget(entityId_, this);
  }
}

void StreamAdapter::notifierIs(Ptr<PtrInterface const> const& notifier) {
  NotifieeConst::notifierIs(notifier);
  // Only entities leave the table at their teardown, so only entities enter it.
  PtrInterface const* e = dynamic_cast<Entity const*>(notifier.ptr());
  if (!e)
    return;
  // The first adapter of an entity records its own id here; a later one finds that entry and tries
  // to adopt its id. If the entity is recorded with 6, an adapter made with 10 changes to 6.
  auto [it, fresh] = unifiedIds().try_emplace(e, entityId_.value());
  if (fresh || it->second == entityId_.value())
    return;
  EntityId const shared(it->second);
  // The shared id is adopted only where this demuxer has no reactor under it. A second adapter of
  // the same entity on the same demuxer therefore keeps its own id.
  if (!demuxer_ || !demuxer_->reactor(shared)) {
    // The registration moves only if it is really this adapter's, and before entityId_ changes,
    // since the old id is the key it is found under.
    if (demuxer_ && demuxer_->reactor(entityId_).ptr() == this)
      demuxer_->orvReactorMove(entityId_, shared);
    entityId_ = shared;
  }
}

Ptr<NboAttrLog::FlowOut> StreamAdapter::flowOut() const {
  return demuxer_ ? demuxer_->flowOut(this) : nullptr;
}

void StreamAdapter::streamDemuxerIs(Ptr<NboAttrLog::Demuxer> const& d) { demuxer_ = d; }

void StreamAdapter::notificationDisabledDueToMsgChannelIs(bool disabled) {
  std::uint32_t bits = orv_bitSet();
  orv_bitSetIs(disabled ? bits & ~kNotificationsEnabled : bits | kNotificationsEnabled);
}

Entity* StreamAdapter::orvEntity() const noexcept {
  // Null when there is no notifier or when the notifier is not an Entity, so callers have to test
  // the result.
  return const_cast<Entity*>(dynamic_cast<Entity const*>(orvNotifierRaw()));
}

std::uint32_t StreamAdapter::peerAccessBits() const noexcept {
  NboAttrLog::Endpoint const* ep = endpoint();
  // No read-only bit applies without an endpoint or when the peer may write. Otherwise exactly one
  // does, chosen by mirrorsPeer_.
  if (!ep || ep->options().peerWrites)
    return 0;
  return mirrorsPeer_ ? kReadOnly : kReadOnlyProxy;
}

void StreamAdapter::mirrorsPeerIs(bool mirrors) noexcept {
  if (mirrors == mirrorsPeer_)
    return;
  // The old bits are worked out before mirrorsPeer_ flips. Computed afterwards they would name the
  // new bit, and the previous one would stay set beside it.
  std::uint32_t const was = peerAccessBits();
  mirrorsPeer_ = mirrors;
  orv_bitSetIs((orv_bitSet() & ~was) | peerAccessBits());
}

// ---- gates ------------------------------------------------------------------------------------

bool StreamAdapter::handlingFlowInFor(AttributeId id) const {
  if (!demuxer_ || demuxer_->flowIns() == 0)
    return false;
  Ptr<NboAttrLog::FlowIn> fi = demuxer_->flowIn(entityId_);
  return fi && fi->aid() == id;
}

bool StreamAdapter::convertedToWritable(bool b) {
  NboAttrLog::Endpoint* ep = endpoint();
  return ep && ep->options().convertedToWritable ? ep->options().convertedToWritable(b) : false;
}

bool StreamAdapter::readOnlyRemoteOk(AttributeId id) const {
  NboAttrLog::Endpoint* ep = endpoint();
  return ep && ep->options().readOnlyRemoteOk ? ep->options().readOnlyRemoteOk(id) : false;
}

void StreamAdapter::doThrowReadOnly(Ptr<OrvAttr const> const& attr) {
  NboAttrLog::Endpoint* ep = endpoint();
  // With this option the call returns normally, so a caller must not take a return as permission
  // to write.
  if (ep && ep->options().readOnlyErrorReturns)
    return;
  std::string name = attr ? attr->name().str() : std::string("(unknown attribute)");
  if (Entity const* e = orvEntity(); e && mirrorsPeer_)
    throw ReadOnlyException("write to read-only attribute " + name + " of " +
                                peerText(e->fullName().view()) +
                                ", a mirror: not sent, its peer takes no writes",
                            name);
  throw ReadOnlyException("write to read-only attribute " + name, name);
}

bool StreamAdapter::prepareImmediateTransmission(AttributeId id, bool noRoom) {
  NboAttrLog::Endpoint* ep = endpoint();
  // An installed hook decides alone and merely receives noRoom; without one, the answer is yes
  // exactly when there is room.
  bool const ok = ep && ep->options().prepareImmediateTransmission
                      ? ep->options().prepareImmediateTransmission(id, noRoom)
                      : !noRoom;
  // A refusal while the flow-out runs suspends the walk, so the member stays owed.
  if (!ok && (orv_bitSet() & kFlowOutRunning))
    if (Ptr<NboAttrLog::FlowOut> fo = flowOut())
      fo->orvDataBitsIs(fo->orvDataBits() | NboAttrLog::FlowOut::kSuspend);
  return ok;
}

unsigned int StreamAdapter::flowOutBudget() const noexcept {
  NboAttrLog::Endpoint const* ep = endpoint();
  return ep ? ep->options().flowOutBudget : UINT_MAX;
}

bool StreamAdapter::continueFlowOut() const {
  if (walkStopped_)
    return false;
  NboAttrLog::Endpoint* ep = endpoint();
  unsigned int const budget = ep ? ep->options().flowOutBudget : UINT_MAX;
  // With a budget of 2 the first two calls of a walk can succeed and the third fails, as
  // walkSteps_ is compared before it is raised. The first refusal is latched in walkStopped_, so
  // buffer space freed later does not resume the walk until orvWalkStarted resets both fields.
  bool const ok = out_ && out_->hasSufficientBuffer() && walkSteps_ < budget;
  ++walkSteps_;
  walkStopped_ = !ok;
  return ok;
}

void StreamAdapter::orvWalkStarted() const noexcept {
  walkStopped_ = false;
  walkSteps_ = 0;
}

// ---- actions ----------------------------------------------------------------------------------

void StreamAdapter::sendTransactionMarker(AttributeId id, AttrTransactionType type,
                                          unsigned int u) {
  if (!out_)
    throwInternalException("transaction marker without an output: entity id " +
                           std::to_string(entityId_.value()));
  out_->marker(entityId_, id, type, u);
}

void StreamAdapter::doEntityIdIs(EntityId const& id, Ptr<NboAttrLog::Demuxer> const& demuxer,
                                 bool replace) {
  // A null demuxer argument means the adapter stays with its current one. The checks that follow
  // all throw before any registration is changed.
  Ptr<NboAttrLog::Demuxer> const d = demuxer ? demuxer : demuxer_;
  if (id.isReserved())
    throwRangeException("entity id " + std::to_string(id.value()) + " is reserved");
  // Holds a count of its own, because leaving the old demuxer below may drop the last other one.
  Ptr<StreamAdapter> self(this);
  if (d) {
    Ptr<StreamAdapter> other = d->reactor(id);
    if (other && other != self) {
      // An id can be taken over only from an adapter of the same entity. The second test is needed
      // because two adapters without an entity would compare equal as null.
      if (other->orvEntity() != orvEntity() || !orvEntity())
        throwRangeException("entity id " + std::to_string(id.value()) +
                            " belongs to another entity's adapter");
      if (!replace)
        throwRangeException("entity id " + std::to_string(id.value()) + " is taken");
    }
  }
  // Within the same demuxer the existing registration is moved to the new id, after any other
  // holder is removed. In every other case the adapter leaves its old demuxer and registers anew.
  if (d && d == demuxer_ && demuxer_->reactor(entityId_) == self) {
    if (Ptr<StreamAdapter> other = d->reactor(id); other && other != self)
      (void)d->reactorDel(id);
    d->orvReactorMove(entityId_, id);
  } else {
    leaveDemuxer();
    demuxer_ = d;
    if (d)
      d->reactorIs(id, self);
  }
  // Changed only now, since both branches above look up the old registration through entityId_.
  // The table entry is then overwritten, so later adapters of the entity start from the new id.
  entityId_ = id;
  if (Entity* e = orvEntity())
    unifiedIds()[e] = id.value();
}

void StreamAdapter::doFixChildFlags(Ptr<StreamAdapter> const& child) {
  if (!child)
    return;
  constexpr std::uint32_t copied = kNotificationsEnabled | kDeferredMode;
  // Replaces just the two copied bits, set or cleared as in the parent; the child's other bits
  // stay.
  child->orv_bitSetIs((child->orv_bitSet() & ~copied) | (orv_bitSet() & copied));
}

void StreamAdapter::requestInitialFlowOut() {
  if (!demuxer_)
    return;
  NboAttrLog::Endpoint* ep = endpoint();
  AttributeId const start = !ep || ep->options().initialSync ? 0 : kNoStart;
  (void)demuxer_->createFlowOut(Ptr<StreamAdapter>(this), ConnectDesc(), false, start);
}

void StreamAdapter::orvOnInit() { requestInitialFlowOut(); }

void StreamAdapter::doThis() {
  if (demuxer_ && demuxer_->flowOut(this))
    demuxer_->schedule(this);
}

void StreamAdapter::leaveDemuxer() noexcept {
  if (!demuxer_)
    return;
  // Moving the pointer out first makes a nested call return at the null test, while the local
  // keeps the demuxer alive until the end. If another adapter is registered under this id, its
  // registration is left alone and only this adapter's flow-out is deleted.
  Ptr<NboAttrLog::Demuxer> d = std::move(demuxer_);
  if (d->reactor(entityId_).ptr() == this)
    (void)d->reactorDel(entityId_);
  else
    d->flowOutDel(this);
}

void StreamAdapter::onZeroReferences() {
  // Keeps a count during the teardown, so that counts dropped by the demuxer on the way do not
  // reach zero again in the middle of it.
  Ptr<StreamAdapter> hold(this);
  leaveDemuxer();
  if (isWeakReference())
    orvNotifierForget();
  else
    NotifieeConst::notifierIs(nullptr);
}

void StreamAdapter::onNotificationException(AttributeId id) {
  // Yields an exception only while one is being handled, so this belongs inside a catch block.
  // Elsewhere e is null, and the test before the rethrow matters because rethrowing a null pointer
  // is undefined.
  std::exception_ptr e = std::current_exception();
  if (NboAttrLog::Endpoint* ep = endpoint()) {
    ep->errorIs(entityId_, id, e);
    if (e && ep->options().rethrowNotificationExceptions)
      std::rethrow_exception(e);
  }
}

void StreamAdapter::doBaseOrvNboAttrLogSaMsg(AttributeId, DeserializationOptions, unsigned int,
                                             Ptr<NboAttrLog::In> const&) {
  ++unknownRecords_;
}

StreamAdapter::SyncMode StreamAdapter::SyncModeInstance(unsigned int v) {
  // The check precedes the cast, so no value outside the two known modes becomes a SyncMode.
  if (v != syncModeInitial && v != syncModeFull)
    throwRangeException("unknown sync mode " + std::to_string(v));
  return static_cast<SyncMode>(v);
}

// ---- base forms -------------------------------------------------------------------------------

void StreamAdapter::handleAttrDeserialization(AttributeId id, DeserializationOptions options,
                                              unsigned int n, Ptr<NboAttrLog::In> const& in) {
  doBaseOrvNboAttrLogSaMsg(id, options, n, in);
}

void StreamAdapter::handleAttrTransaction(AttributeId id, AttrTransactionType type,
                                          unsigned int u) {
  if (NboAttrLog::Endpoint* ep = endpoint()) {
    // The transaction is reported to the endpoint before the test hook may refuse it, so refused
    // ones are reported too.
    ep->transactionIs({entityId_, id, static_cast<std::uint32_t>(type), u});
    if (ep->options().failNextTransactions) {
      --ep->options().failNextTransactions;
      throwInternalException("transaction refused (test hook)");
    }
  }
  if (!demuxer_ || (type != transactionAbort && type != transactionEnd))
    return;
  // The transaction of the flow-in's own attribute is over: unless a text is still arriving,
  // the flow-in goes, so it never mutes the writer longer than the transaction.
  Ptr<NboAttrLog::FlowIn> fi = demuxer_->flowIn(entityId_);
  if (fi && fi->aid() == id && !fi->holdsPartialText())
    (void)demuxer_->flowInDel(entityId_);
}

void StreamAdapter::syncModeIs(SyncMode mode) { syncMode_ = mode; }

AttributeId StreamAdapter::handleAttrFlowOut(AttributeId start) {
  NboAttrLog::Endpoint* ep = endpoint();
  return ep && ep->options().baseFlowOut ? ep->options().baseFlowOut(*this, start) : 0;
}

void StreamAdapter::doRemountSelf(Ptr<NboAttrLog::Out> const& out) {
  // The old demuxer may hold the last count on this adapter.
  Ptr<StreamAdapter> const hold(this);
  AttributeId cut = 0;
  if (Ptr<NboAttrLog::FlowOut> fo = flowOut(); fo && fo->bookmark()) {
    // Notes the attribute at which the old flow-out was interrupted, falling back to attrId() when
    // the bookmark names none. It must be read before leaveDemuxer gives up that flow-out; 0 means
    // nothing was cut.
    cut = fo->bookmarkAttrId() ? fo->bookmarkAttrId() : fo->attrId();
    freeResyncState(fo);
  }
  // Compared before out_ is overwritten. The abort for the cut attribute is requested only when
  // the adapter returns to the same output.
  bool const sameConnection = out && out == out_;
  leaveDemuxer();
  out_ = out;
  demuxer_ = out_ ? demuxFor(out_->input()) : nullptr;
  if (!demuxer_)
    return;
  // Another adapter may already hold this id in the new demuxer; this one then takes a fresh id
  // and leaves the other registered.
  if (Ptr<StreamAdapter> other = demuxer_->reactor(entityId_); other && other != hold)
    entityId_ = endpoint() ? endpoint()->nextEntityId() : detachedEntityId();
  demuxer_->reactorIs(entityId_, hold);
  requestInitialFlowOut();
  // Has to follow requestInitialFlowOut, which creates the flow-out that carries the pending
  // abort.
  if (sameConnection && cut)
    if (Ptr<NboAttrLog::FlowOut> fo = flowOut())
      fo->pendingAbortIs(cut);
}

void StreamAdapter::doNotification(AttributeId, void*) {}

void StreamAdapter::orvInstantiateSerialize() { requestInitialFlowOut(); }

Ptr<NboAttrLog::FlowOut> StreamAdapter::flowOutIs(Ptr<NboAttrLog::Out> const& out,
                                                  ConnectDesc const& desc, bool flag,
                                                  AttributeId start) {
  return newObject<NboAttrLog::FlowOut>(out, Ptr<StreamAdapter>(this), desc, flag, start);
}

void StreamAdapter::freeResyncState(Ptr<NboAttrLog::FlowOut> const& fo) {
  // Does nothing for a null flow-out or one without a bookmark, so callers need not check first.
  if (fo && fo->bookmark())
    fo->bookmarkIs(nullptr);
}

void StreamAdapter::hasNotificationActiveIs(bool active) {
  PtrInterface::hasNotificationActiveIs(active);
}

// ---- anchor -----------------------------------------------------------------------------------

Entity::OrvNboAttrLogSa::HandlingScheduledFlowOutAnchor::HandlingScheduledFlowOutAnchor(
    Ptr<OrvNboAttrLogSa> const& sa, bool running)
    : sa_(sa), was_(sa && (sa->orv_bitSet() & kFlowOutRunning)) {
  if (sa_) {
    std::uint32_t bits = sa_->orv_bitSet();
    sa_->orv_bitSetIs(running ? bits | kFlowOutRunning : bits & ~kFlowOutRunning);
  }
}

Entity::OrvNboAttrLogSa::HandlingScheduledFlowOutAnchor::~HandlingScheduledFlowOutAnchor() {
  if (sa_) {
    // Reads the bits afresh and restores only kFlowOutRunning, so other bits changed during the
    // anchor's life survive. Nested anchors unwind correctly: an inner one made with false inside
    // an outer one made with true sets the bit again.
    std::uint32_t bits = sa_->orv_bitSet();
    sa_->orv_bitSetIs(was_ ? bits | kFlowOutRunning : bits & ~kFlowOutRunning);
  }
}

} // namespace Orv
