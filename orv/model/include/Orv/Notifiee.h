// The runtime bases of every reactor (notifiee).
//
// A notifiee hears one notifier. It holds the notifier with a count unless it is weak; the
// weak flag changes only what the notifier field counts, never list membership. The
// registered flag records the wish to be in the notifier's list: the entity notifiee
// classes link exactly the notifiees that have a notifier and the flag set.
//
// Deferred notification: orvOnAttribute asks the runtime whether a change is delivered now.
// When the activity state machine defers it, it records the attribute in the notifiee's
// pending attribute id, counts a keyed change in the collection's pending count and queues
// the notifiee; ActivitySm::pump() later calls its handleNotification.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "Orv/Ptr.h"
#include "Orv/String8.h"
#include "Orv/Types.h"

namespace Orv {

class ActivitySm;

class PtrInterface::NotifieeConst : public PtrInterface {
public:
  // A notifiee's flags word. It reads and writes as its u32, and knows which bits are the
  // adapter's running state that a parent's flags must never carry into a child.
  class Orv_BitSet {
  public:
    // The adapter's running state: notifications enabled 0x4000000, flow-out running
    // 0x400000, deferred mode 0x100000, and 0x1000000, 0x200000.
    static constexpr std::uint32_t kRunningBits = 0x05700000u;

    constexpr Orv_BitSet(std::uint32_t v = 0) noexcept : value_(v) {}    // NOLINT: a u32
    constexpr operator std::uint32_t() const noexcept { return value_; } // NOLINT: a u32
    [[nodiscard]] constexpr std::uint32_t value() const noexcept { return value_; }
    // The bits a parent may hand to a child: all but the running state.
    [[nodiscard]] static constexpr std::uint32_t notificationBitMask() noexcept {
      return 0xfa8fffffu;
    }
    // Takes every bit from `flags` except the running state, which stays as it is.
    constexpr void notificationFlagsIs(Orv_BitSet flags) noexcept {
      value_ = (value_ & kRunningBits) | (flags.value_ & ~kRunningBits);
    }
    friend constexpr bool operator!=(Orv_BitSet a, Orv_BitSet b) noexcept {
      return a.value_ != b.value_;
    }
    friend constexpr bool operator!=(Orv_BitSet a, std::uint32_t b) noexcept {
      return a.value_ != b;
    }
    friend constexpr bool operator==(Orv_BitSet a, Orv_BitSet b) noexcept {
      return a.value_ == b.value_;
    }
    friend constexpr bool operator==(Orv_BitSet a, std::uint32_t b) noexcept {
      return a.value_ == b;
    }

  private:
    std::uint32_t value_;
  };
  // Set in every new entity notifiee; owned by the runtime.
  static constexpr std::uint32_t kEntityNotifieeBit = 1u << 26;
  // Kept by reactors while deactivated: whether they were registered.
  static constexpr std::uint32_t kWasRegisteredBit = 1u << 19;

  NotifieeConst() noexcept = default;
  NotifieeConst(NotifieeConst const&) = delete;
  NotifieeConst& operator=(NotifieeConst const&) = delete;
  ~NotifieeConst() override;

  [[nodiscard]] virtual Ptr<NotifieeConst> orvReactor() const { return nullptr; }
  [[nodiscard]] virtual NotifieeConst* orvRawReactor() const { return nullptr; }
  [[nodiscard]] virtual bool isStreamAdapter() const { return false; }
  virtual void isRegisteredNotifieeIs(bool b) const { registered_ = b; }
  virtual void orv_bitSetIs(Orv_BitSet bits) { bitSet_ = bits; }
  [[nodiscard]] virtual String8 name() const { return String8(); }
  // A counted store: keeps the new notifier and releases the old one.
  virtual void notifierIs(Ptr<PtrInterface const> const& notifier) { notifier_ = notifier; }
  // The runtime's own handling of a deferred notification: it takes the pending id over
  // (clearing it) and records the call on the global activity state machine.
  virtual void handleNotification(ActivityConfig*);
  virtual void handleDefault(ActivityConfig*, AttributeId, bool) {}
  virtual void onAttribute(AttributeId) {}
  virtual void onNotification() {}
  virtual void onCollectionNotification(String8) {}
  virtual void onNotificationException() {}
  // Called with the attribute id when a handler of this notifiee throws; the exception being
  // handled can be inspected or rethrown here. The default records the call on the global
  // activity state machine and swallows it.
  virtual void onNotificationException(AttributeId id);
  virtual void handleNotificationException(AttributeId) {}
  virtual void handleNotificationException() {}
  virtual void onZeroReferences() {}
  [[nodiscard]] virtual void* activityPtr() const { return nullptr; }
  virtual void* orvFwkActivity() { return nullptr; }
  [[nodiscard]] virtual void const* orvFwkActivity() const { return nullptr; }
  // The activity state machine this notifiee's deferred work runs on; none for a plain one.
  virtual ActivitySm* actsm() { return nullptr; }

  // Whether the runtime takes the change of attribute `id` over (true: it is deferred and
  // handleNotification comes later) or it is to be delivered now (false). `pending` points
  // at a keyed collection's pending count (0 none, 1 the pending key, 2 several), or is null
  // for a singular change. The policy is ActivitySm::global()'s.
  bool orvOnAttribute(AttributeId id, unsigned char* pending);
  // Lets the activity state machine run other work between two steps of one delivery; the
  // runtime only counts the calls (ActivitySm::redispatchCalls()).
  void redispatch(ActivitySm* sm);

  // The attribute a deferred notification is pending for: 0 none, an attribute id, -1 several
  // (walk them all), -2 every collection as a whole.
  [[nodiscard]] AttributeId orvPendingAttrId() const noexcept { return pendingAttrId_; }
  void orvPendingAttrIdIs(AttributeId id) noexcept { pendingAttrId_ = id; }

  // Makes the notifier field hold no count (true) or one count (false).
  void isWeakReferenceIs(bool weak);

  [[nodiscard]] Orv_BitSet orv_bitSet() const noexcept { return bitSet_; }
  [[nodiscard]] bool isWeakReference() const noexcept { return weak_; }
  [[nodiscard]] bool isRegisteredNotifiee() const noexcept { return registered_; }
  [[nodiscard]] PtrInterface const* orvNotifierRaw() const noexcept { return notifier_.ptr(); }
  [[nodiscard]] Ptr<PtrInterface const> const& orvNotifier() const noexcept { return notifier_; }
  void orvRegisteredFlagIs(bool b) const noexcept { registered_ = b; }
  // Whether the notifiee waits in the activity queue, and whether the activity state machine
  // is inside its handleNotification.
  [[nodiscard]] bool orvQueued() const noexcept { return queued_ != 0; }
  [[nodiscard]] bool orvDelivering() const noexcept { return delivering_ != 0; }
  // Used by a notifier being torn down: forgets it without touching its count.
  void orvNotifierForget() noexcept { (void)notifier_.release(); }
  // The notifier is being torn down. A notifiee that forwards to an owner holding the same
  // notifier weakly makes the owner forget it as well; it must destroy nothing here.
  virtual void orvNotifierGone() noexcept { orvNotifierForget(); }

  // The reactor's notification switch: nothing when `active` is the current state (false is
  // returned); switching off keeps the registered flag in bit 19 and unregisters, switching
  // on registers again when bit 19 is set (and leaves the bit).
  bool orvNotificationSwitch(bool active);

private:
  friend class ActivitySm;

  Orv_BitSet bitSet_ = kEntityNotifieeBit;
  AttributeId pendingAttrId_ = 0;
  Ptr<PtrInterface const> notifier_;
  bool weak_ = false;
  mutable bool registered_ = false;
  std::uint8_t queued_ = 0;
  std::uint8_t delivering_ = 0;
};

// The activity state machine: the runtime's scheduler of deferred notifications. There is one
// per process (global()); it runs on the thread that calls pump(). With deferral off (the
// default) a change is delivered at once unless a change of the same collection is already
// pending; with it on, every change is deferred except those asked for from inside the
// notifiee's own handleNotification. A pending count never goes past 2, so however many
// changes pile up it never wraps back to "nothing pending".
//     Orv::ActivitySm& sm = Orv::ActivitySm::global();
//     sm.deferralIs(true);
//     status->numVrfsIs(3);   // queued
//     sm.pump();              // the wrapper's handleNotification runs now
class ActivitySm {
public:
  ActivitySm() = default;
  ActivitySm(ActivitySm const&) = delete;
  ActivitySm& operator=(ActivitySm const&) = delete;
  ~ActivitySm();

  // The process's one machine, made by the first call and never destroyed. In line: every
  // generic notice asks it, and once made it is one load of a pointer.
  [[nodiscard]] static ActivitySm& global() {
    if (ActivitySm* sm = global_.load(std::memory_order_acquire)) [[likely]]
      return *sm;
    return makeGlobal();
  }

  [[nodiscard]] bool deferral() const noexcept { return deferral_; }
  void deferralIs(bool b) noexcept { deferral_ = b; }

  // The decision of PtrInterface::NotifieeConst::orvOnAttribute; delivering at once is the
  // common case and stays in line.
  bool onAttribute(PtrInterface::NotifieeConst& n, AttributeId id, unsigned char* pending) {
    ++asks_;
    lastAskedId_ = id;
    lastAskedCount_ = pending ? *pending : -1;
    // A collection with a change still pending defers every further change of it:
    // delivering the new one now would leave the older pending key to be announced in its
    // place later.
    if (!(pending && *pending != 0) && (!deferral_ || n.delivering_))
      return false;
    defer(n, id, pending);
    return true;
  }
  // Delivers every queued notifiee, in the order queued, through its handleNotification; a
  // notifiee queued again meanwhile is delivered in the same pump. Returns how many were
  // delivered. An exception from a delivery passes on; the notifiees after it stay queued.
  std::size_t pump();
  [[nodiscard]] std::size_t queued() const noexcept { return queue_.size(); }

  // Observation points for tests and tools.
  [[nodiscard]] std::uint64_t redispatchCalls() const noexcept { return redispatchCalls_; }
  [[nodiscard]] std::uint64_t actsmCalls() const noexcept { return actsmCalls_; }
  [[nodiscard]] std::uint64_t asks() const noexcept { return asks_; }
  // The last orvOnAttribute question: the id, and the pending count found (-1 for none).
  [[nodiscard]] AttributeId lastAskedId() const noexcept { return lastAskedId_; }
  [[nodiscard]] int lastAskedCount() const noexcept { return lastAskedCount_; }
  // Calls of the base onNotificationException(id), and the id of the last.
  [[nodiscard]] std::uint64_t baseExceptions() const noexcept { return baseExceptions_; }
  [[nodiscard]] AttributeId lastExceptionId() const noexcept { return lastExceptionId_; }
  void orvBaseException(AttributeId id) noexcept {
    ++baseExceptions_;
    lastExceptionId_ = id;
  }
  // Calls of the base handleNotification, and the pending id each of them found.
  [[nodiscard]] std::uint64_t baseDeliveries() const noexcept { return baseDeliveries_; }
  [[nodiscard]] AttributeId lastBaseId() const noexcept { return lastBaseId_; }
  void orvRedispatched() noexcept { ++redispatchCalls_; }
  void orvActsmAsked() noexcept { ++actsmCalls_; }
  void orvBaseDelivered(AttributeId id) noexcept {
    ++baseDeliveries_;
    lastBaseId_ = id;
  }

private:
  void defer(PtrInterface::NotifieeConst& n, AttributeId id, unsigned char* pending);
  [[nodiscard]] static ActivitySm& makeGlobal();

  static std::atomic<ActivitySm*> global_;

  std::deque<Ptr<PtrInterface::NotifieeConst>> queue_;
  bool deferral_ = false;
  std::uint64_t redispatchCalls_ = 0;
  std::uint64_t actsmCalls_ = 0;
  std::uint64_t asks_ = 0;
  AttributeId lastAskedId_ = 0;
  int lastAskedCount_ = -1;
  std::uint64_t baseExceptions_ = 0;
  AttributeId lastExceptionId_ = 0;
  std::uint64_t baseDeliveries_ = 0;
  AttributeId lastBaseId_ = 0;
};

inline bool PtrInterface::NotifieeConst::orvOnAttribute(AttributeId id, unsigned char* pending) {
  return ActivitySm::global().onAttribute(*this, id, pending);
}

// The notifiee base that generic interfaces derive from.
class PtrInterface::Notifiee : public PtrInterface::NotifieeConst {
public:
  Notifiee() noexcept = default;
  ~Notifiee() override = default;
};

} // namespace Orv
