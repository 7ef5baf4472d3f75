// The runtime bases of every reactor (notifiee).
//
// A notifiee hears one notifier. It holds the notifier with a count unless it is weak; the
// weak flag changes only what the notifier field counts, never list membership. The
// registered flag records the wish to be in the notifier's list: the entity notifiee
// classes link exactly the notifiees that have a notifier and the flag set.
#pragma once

#include <cstdint>

#include "Orv/Ptr.h"
#include "Orv/String8.h"
#include "Orv/Types.h"

namespace Orv {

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
  virtual void handleNotification(ActivityConfig*) {}
  virtual void handleDefault(ActivityConfig*, AttributeId, bool) {}
  virtual void onAttribute(AttributeId) {}
  virtual void onNotification() {}
  virtual void onCollectionNotification(String8) {}
  virtual void onNotificationException() {}
  // Called with the attribute id when a handler of this notifiee throws; the exception being
  // handled can be inspected or rethrown here. The default swallows it.
  virtual void onNotificationException(AttributeId) { onNotificationException(); }
  virtual void handleNotificationException(AttributeId) {}
  virtual void handleNotificationException() {}
  virtual void onZeroReferences() {}
  [[nodiscard]] virtual void* activityPtr() const { return nullptr; }
  virtual void* orvFwkActivity() { return nullptr; }
  [[nodiscard]] virtual void const* orvFwkActivity() const { return nullptr; }
  virtual void* actsm() { return nullptr; }

  // Reports whether a keyed change is held back, counting it in *pending if so. This runtime
  // has no deferred activities, so every change is delivered at once.
  virtual bool orvOnAttribute(AttributeId, unsigned char* pending);

  // Makes the notifier field hold no count (true) or one count (false).
  void isWeakReferenceIs(bool weak);

  [[nodiscard]] Orv_BitSet orv_bitSet() const noexcept { return bitSet_; }
  [[nodiscard]] bool isWeakReference() const noexcept { return weak_; }
  [[nodiscard]] bool isRegisteredNotifiee() const noexcept { return registered_; }
  [[nodiscard]] PtrInterface const* orvNotifierRaw() const noexcept { return notifier_.ptr(); }
  [[nodiscard]] Ptr<PtrInterface const> const& orvNotifier() const noexcept { return notifier_; }
  void orvRegisteredFlagIs(bool b) const noexcept { registered_ = b; }
  // Runtime-owned words that a notifiee carries but the library never interprets.
  [[nodiscard]] std::uint32_t orvRuntimeWord() const noexcept { return runtimeWord_; }
  [[nodiscard]] std::uint8_t orvRuntimeFlag(int i) const noexcept {
    return i == 0 ? runtimeFlag0_ : runtimeFlag1_;
  }
  // Used by a notifier being torn down: forgets it without touching its count.
  void orvNotifierForget() noexcept { (void)notifier_.release(); }
  // The notifier is being torn down. A notifiee that forwards to an owner holding the same
  // notifier weakly makes the owner forget it as well; it must destroy nothing here.
  virtual void orvNotifierGone() noexcept { orvNotifierForget(); }

private:
  Orv_BitSet bitSet_ = kEntityNotifieeBit;
  std::uint32_t runtimeWord_ = 0;
  Ptr<PtrInterface const> notifier_;
  bool weak_ = false;
  mutable bool registered_ = false;
  std::uint8_t runtimeFlag0_ = 0;
  std::uint8_t runtimeFlag1_ = 0;
};

// The notifiee base that generic interfaces derive from.
class PtrInterface::Notifiee : public PtrInterface::NotifieeConst {
public:
  Notifiee() noexcept = default;
  ~Notifiee() override = default;
};

} // namespace Orv
