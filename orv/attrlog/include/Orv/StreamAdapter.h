// The stream adapter base: binds one entity to one attribute-log connection. Every generated
// X::OrvNboAttrLogSa derives from Orv::Entity::OrvNboAttrLogSa, an Orv::StreamAdapter.
//
// The base keeps the flags word, the notifier, the sync mode, the entity id, the demuxer, the
// output and the message-channel entry, and answers the writer's gates. The one thing to
// know: the adapter never holds its flow-out; the demuxer does (the flow-out holds the
// adapter), and flowOut() asks the demuxer. Leaving the demuxer drops the flow-out.
#pragma once

#include <cstdint>
#include <exception>

#include "Orv/Entity.h"
#include "Orv/Ids.h"
#include "Orv/MsgChannel.h"
#include "Orv/NboAttrLog.h"
#include "Orv/Notifiee.h"

namespace Orv {

class OrvAttr;
namespace NboAttrLog {
class Demuxer;
class FlowOut;
class Endpoint;
} // namespace NboAttrLog

class StreamAdapter : public PtrInterface::NotifieeConst {
public:
  enum SyncMode : std::uint32_t { syncModeNone = 0, syncModeInitial = 1, syncModeFull = 2 };
  // Marker types: 0 begin, 1 abort, 2 end; other values are delivered as they are.
  enum AttrTransactionType : std::uint32_t {
    transactionBegin = 0,
    transactionAbort = 1,
    transactionEnd = 2
  };
  // Handed through to the reader unchanged.
  enum DeserializationOptions : std::uint32_t { deserializationDefault = 0 };

  // The bits of the flags word that the runtime owns.
  static constexpr std::uint32_t kEchoSuppression = 0x10;
  static constexpr std::uint32_t kReadOnly = 0x4;
  static constexpr std::uint32_t kReadOnlyProxy = 0x8;
  static constexpr std::uint32_t kDeferredMode = 0x100000;
  static constexpr std::uint32_t kFlowOutRunning = 0x400000;
  static constexpr std::uint32_t kNotificationsEnabled = 0x4000000;

  ~StreamAdapter() override;

  [[nodiscard]] bool isStreamAdapter() const override { return true; }
  // Keeps the notifier and shares the entity's unified id when it already has one.
  void notifierIs(Ptr<PtrInterface const> const& notifier) override;

  // ---- state ------------------------------------------------------------------------------
  [[nodiscard]] Ptr<NboAttrLog::Out> const& nboAttrLogOut() const noexcept { return out_; }
  [[nodiscard]] Ptr<NboAttrLog::Demuxer> const& streamDemuxer() const noexcept { return demuxer_; }
  // The flow-out the demuxer keeps for this adapter, or null.
  [[nodiscard]] Ptr<NboAttrLog::FlowOut> flowOut() const;
  [[nodiscard]] EntityId const& entityId() const noexcept { return entityId_; }
  [[nodiscard]] bool hasUnifiedEntityId() const noexcept { return entityId_.isUnified(); }
  [[nodiscard]] SyncMode syncMode() const noexcept { return syncMode_; }
  [[nodiscard]] unsigned int orvUnsigned() const noexcept { return u_; }
  [[nodiscard]] MsgChannel::Constrainer::OrvEntry* msgChannel() const noexcept { return msg_; }
  void msgChannelIs(MsgChannel::Constrainer::OrvEntry* e) noexcept { msg_ = e; }
  // Stores the id without touching any registration.
  void entityIdIs(EntityId const& id) noexcept { entityId_ = id; }
  void streamDemuxerIs(Ptr<NboAttrLog::Demuxer> const& d);
  void notificationDisabledDueToMsgChannelIs(bool disabled);
  // The endpoint of the adapter's output, or null.
  [[nodiscard]] NboAttrLog::Endpoint* endpoint() const noexcept {
    if (!out_)
      return nullptr;
    if (NboAttrLog::ConnectionOut const* c = out_->connection())
      return c->endpoint();
    return out_->endpoint();
  }
  // The entity this adapter is attached to, or null.
  [[nodiscard]] Entity* orvEntity() const noexcept;
  // Whether the adapter mirrors the peer's entity: made for the peer's instantiation (0x10 at
  // creation), or the adapter of a child whose parent's adapter does (set by the parent).
  [[nodiscard]] bool mirrorsPeer() const noexcept { return mirrorsPeer_; }
  // Also trades the read-only bit the endpoint added for the one that now applies.
  void mirrorsPeerIs(bool mirrors) noexcept;
  // The read-only bit the endpoint adds to the flags this adapter is made or attached with:
  // none when the endpoint grants its peer writes (or without an endpoint); otherwise 0x4 on a
  // mirror (its local changes are not sent) and 0x8 on any other (the peer's are refused).
  [[nodiscard]] std::uint32_t peerAccessBits() const noexcept;

  // ---- the writer's gates -----------------------------------------------------------------
  [[nodiscard]] virtual bool handlingFlowInFor(AttributeId id) const;
  virtual bool convertedToWritable(bool);
  [[nodiscard]] virtual bool readOnlyRemoteOk(AttributeId id) const;
  // Raises the read-only error naming the attribute, and the entity on a mirror (the
  // endpoint's test hook makes it return instead).
  virtual void doThrowReadOnly(Ptr<OrvAttr const> const& attr);
  virtual bool prepareImmediateTransmission(AttributeId id, bool noRoom);
  // Room on the connection and budget left for this walk; once false it stays false until
  // the walk returns.
  [[nodiscard]] virtual bool continueFlowOut() const;
  // continueFlowOut's answer and count for a walk that knows its output (`room`: whether it
  // has room) and has read the endpoint's budget once (flowOutBudget()).
  [[nodiscard]] bool orvContinueFlowOut(bool room, unsigned int budget) const noexcept {
    if (walkStopped_)
      return false;
    bool const ok = room && walkSteps_ < budget;
    ++walkSteps_;
    walkStopped_ = !ok;
    return ok;
  }
  // The flow-out steps the endpoint allows a walk (no endpoint: no limit).
  [[nodiscard]] unsigned int flowOutBudget() const noexcept;

  // ---- actions ----------------------------------------------------------------------------
  virtual void sendTransactionMarker(AttributeId id, AttrTransactionType type, unsigned int u);
  // Moves the registration to `id` in `demuxer` (this adapter's own when null). Refuses 0, 1
  // and an id mapped to an adapter of another entity; the old registration then stays.
  virtual void doEntityIdIs(EntityId const& id, Ptr<NboAttrLog::Demuxer> const& demuxer,
                            bool replace);
  virtual void doFixChildFlags(Ptr<StreamAdapter> const& child);
  virtual void orvOnInit();
  virtual void doThis();
  void onZeroReferences() override;
  void onNotificationException(AttributeId id) override;
  virtual void doBaseOrvNboAttrLogSaMsg(AttributeId id, DeserializationOptions options,
                                        unsigned int n, Ptr<NboAttrLog::In> const& in);
  [[nodiscard]] static SyncMode SyncModeInstance(unsigned int v);

  // ---- the library's overrides; the base forms --------------------------------------------
  virtual void handleAttrDeserialization(AttributeId id, DeserializationOptions options,
                                         unsigned int n, Ptr<NboAttrLog::In> const& in);
  virtual void handleAttrTransaction(AttributeId id, AttrTransactionType type, unsigned int u);
  virtual void syncModeIs(SyncMode mode);
  virtual AttributeId handleAttrFlowOut(AttributeId start);
  virtual void doRemountSelf(Ptr<NboAttrLog::Out> const& out);
  // Replays a change notification of attribute `id` (behind `key`, the key of a collection's
  // entry); the base knows no attribute and does nothing.
  virtual void doNotification(AttributeId id, void* key);
  virtual void orvInstantiateSerialize();
  virtual void doSerializeOrphan() {}
  virtual Ptr<NboAttrLog::FlowOut> flowOutIs(Ptr<NboAttrLog::Out> const& out,
                                             ConnectDesc const& desc, bool flag, AttributeId start);
  virtual void freeResyncState(Ptr<NboAttrLog::FlowOut> const& fo);
  void hasNotificationActiveIs(bool active) override;

  // The remaining slots: trivial in this runtime.
  virtual void handleSyncMode() {}
  virtual void doAssignEntityId() {}
  [[nodiscard]] virtual EntityId realEntityId() const { return entityId_; }
  virtual void audit() const {}
  virtual void entityIdInitializedIs(bool) {}
  virtual void filterDel() {}
  virtual void filterIs() {}

  // ---- runtime bookkeeping ----------------------------------------------------------------
  // The ids that reached doBaseOrvNboAttrLogSaMsg.
  [[nodiscard]] std::uint64_t unknownRecords() const noexcept { return unknownRecords_; }
  // Called by the runtime around a walk: resets the monotonic continueFlowOut answer.
  void orvWalkStarted() const noexcept;

protected:
  // Stores F and U, takes P as the message-channel entry when it is one, joins O's demuxer
  // under a fresh unified id and sets the running bits from the connection.
  StreamAdapter(Orv_BitSet const& flags, unsigned int u, Ptr<NboAttrLog::Out> const& out,
                PtrInterface* context);

  // A flow-out request with start 0 (everything owed), or 0x7fffffff when the endpoint's
  // initial sync is off.
  void requestInitialFlowOut();

private:
  void leaveDemuxer() noexcept;
  void joinDemuxer(Ptr<NboAttrLog::Out> const& out);

  SyncMode syncMode_ = syncModeInitial;
  EntityId entityId_;
  Ptr<NboAttrLog::Demuxer> demuxer_;
  Ptr<NboAttrLog::Out> out_;
  MsgChannel::Constrainer::OrvEntry* msg_ = nullptr;
  unsigned int u_ = 0;
  std::uint64_t unknownRecords_ = 0;
  mutable bool walkStopped_ = false;
  mutable unsigned int walkSteps_ = 0;
  bool mirrorsPeer_ = false;
};

class Entity::OrvNboAttrLogSa : public StreamAdapter {
public:
  // Sets or clears the flow-out running bit 0x400000 on the adapter it holds and restores the
  // earlier value on every exit.
  class HandlingScheduledFlowOutAnchor {
  public:
    HandlingScheduledFlowOutAnchor(Ptr<OrvNboAttrLogSa> const& sa, bool running);
    HandlingScheduledFlowOutAnchor(HandlingScheduledFlowOutAnchor const&) = delete;
    HandlingScheduledFlowOutAnchor& operator=(HandlingScheduledFlowOutAnchor const&) = delete;
    ~HandlingScheduledFlowOutAnchor();

  private:
    Ptr<OrvNboAttrLogSa> sa_;
    bool was_;
  };

  OrvNboAttrLogSa(Orv_BitSet const& flags, unsigned int u, Ptr<NboAttrLog::Out> const& out,
                  PtrInterface* context)
      : StreamAdapter(flags, u, out, context) {}

  // Makes the adapter a zombie (marked for deletion) or revives it; the library's adapters
  // take their notifiee adapter along.
  virtual void orvDoZombieReactors(bool zombie) { orvMarkedForDeletionIs(zombie); }
};

} // namespace Orv
