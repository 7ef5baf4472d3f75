// Runtime notifiee bases and the activity state machine that delivers deferred notifications.
#include "Orv/Notifiee.h"

#include <algorithm>

namespace Orv {

// A weak notifier field holds no count, so it is forgotten rather than released.
PtrInterface::NotifieeConst::~NotifieeConst() {
  if (weak_)
    orvNotifierForget();
}

void PtrInterface::NotifieeConst::handleNotification(ActivityConfig*) {
  ActivitySm::global().orvBaseDelivered(pendingAttrId_);
  pendingAttrId_ = 0;
}

void PtrInterface::NotifieeConst::onNotificationException(AttributeId id) {
  ActivitySm::global().orvBaseException(id);
  onNotificationException();
}

bool PtrInterface::NotifieeConst::orvNotificationSwitch(bool active) {
  if (active == hasNotificationActive())
    return false;
  orvNotificationActiveBitIs(active);
  if (active) {
    if (bitSet_ & kWasRegisteredBit)
      isRegisteredNotifieeIs(true);
    return true;
  }
  bitSet_ = registered_ ? bitSet_ | kWasRegisteredBit : bitSet_ & ~kWasRegisteredBit;
  isRegisteredNotifieeIs(false);
  return true;
}

void PtrInterface::NotifieeConst::redispatch(ActivitySm* sm) {
  if (sm)
    sm->orvRedispatched();
}

void PtrInterface::NotifieeConst::isWeakReferenceIs(bool weak) {
  if (weak == weak_)
    return;
  weak_ = weak;
  if (PtrInterface const* n = notifier_.ptr()) {
    if (weak)
      n->referencesDec();
    else
      n->referencesInc();
  }
}

ActivitySm::~ActivitySm() {
  for (Ptr<PtrInterface::NotifieeConst> const& n : queue_)
    n->queued_ = 0;
}

std::atomic<ActivitySm*> ActivitySm::global_{nullptr};

// Never destroyed: a notifiee still queued at exit is simply not delivered.
ActivitySm& ActivitySm::makeGlobal() {
  static ActivitySm& sm = []() -> ActivitySm& {
    auto* made = new ActivitySm; // NOLINT(cppcoreguidelines-owning-memory)
    global_.store(made, std::memory_order_release);
    return *made;
  }();
  return sm;
}

void ActivitySm::defer(PtrInterface::NotifieeConst& n, AttributeId id, unsigned char* pending) {
  if (pending)
    *pending = static_cast<unsigned char>(std::min(*pending + 1, 2));
  AttributeId const was = n.pendingAttrId_;
  if (was == 0 || was == id)
    n.pendingAttrId_ = id;
  else if (was != -2)
    n.pendingAttrId_ = -1;
  if (!n.queued_) {
    queue_.emplace_back(&n);
    n.queued_ = 1;
  }
}

std::size_t ActivitySm::pump() {
  std::size_t delivered = 0;
  while (!queue_.empty()) {
    // The queue's reference keeps the notifiee alive for the whole delivery.
    Ptr<PtrInterface::NotifieeConst> const n = std::move(queue_.front());
    queue_.pop_front();
    n->queued_ = 0;
    struct Inside {
      PtrInterface::NotifieeConst& n;
      std::uint8_t was;
      ~Inside() { n.delivering_ = was; }
    } const inside{*n, n->delivering_};
    n->delivering_ = 1;
    ++delivered;
    n->handleNotification(nullptr);
  }
  return delivered;
}

} // namespace Orv
