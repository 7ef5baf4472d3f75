// The stream adapter X::OrvNboAttrLogSa and its notifiee adapter, written once for every
// entity class X and called from the generated classes.
//
// Ownership: the stream adapter holds its notifiee adapter counted and its entity counted
// (without a count when made with 0x40, a weak adapter); the notifiee adapter holds the
// entity without a count and points back without one. The back pointer is cleared by the
// stream adapter's destructor, so a notifiee adapter that a dispatch keeps alive past its
// owner forwards nothing. Activation is asked of either object and reaches both: each side
// returns at once when its bit 29 already has the asked value.
#pragma once

#include <cstdint>
#include <exception>
#include <span>

#include "Orv/Entity.h"
#include "Orv/NboAttrLogFlow.h"
#include "Orv/StreamAdapter.h"

namespace Hardware::VornL3Unicast::AttrLog {

inline constexpr std::uint32_t kEchoSuppression = Orv::StreamAdapter::kEchoSuppression;
inline constexpr std::uint32_t kStaleChild = 0x20;
inline constexpr std::uint32_t kWeakAdapter = 0x40;
inline constexpr std::uint32_t kSyncPropagation = 0x2000;
inline constexpr std::uint32_t kChildReuse = 0x2000000;
// The writer's gates: muted (tested with the stale mark) and force deferral.
inline constexpr std::uint32_t kMuted = 0x100;
inline constexpr std::uint32_t kForceDeferral = 0x8000000;
// The flags word of every notifiee adapter after construction.
inline constexpr std::uint32_t kNotifieeAdapterFlags = Orv::StreamAdapter::kNotificationsEnabled;

template <class X> struct AdapterOps {
  using SA = typename X::OrvNboAttrLogSa;
  using NA = typename SA::OrvNboAttrLogSaAdapter_;
  using BitSet = Orv::PtrInterface::NotifieeConst::Orv_BitSet;

  // ---- the stream adapter ------------------------------------------------------------------

  // Construction after the runtime base: the notifiee adapter, the weak flag, the notifier,
  // the start-up sweep, and echo suppression cleared (it never outlives the sweep). On an
  // exception the notifiee adapter is detached before the half-built adapter goes.
  static void construct(SA& sa, Orv::Ptr<X> const& e, std::span<Orv::AttributeId const> sweep) {
    try {
      sa.orvNotifieeAdapter_ = NA::OrvNboAttrLogSaAdapter_Is(e, Orv::Ptr<SA>(&sa));
      if (sa.orv_bitSet() & kWeakAdapter)
        sa.isWeakReferenceIs(true);
      sa.orvRegisteredFlagIs(false);
      sa.SA::notifierIs(Orv::Ptr<Orv::PtrInterface const>(e));
      if (!sweep.empty()) {
        Orv::NboAttrLog::Demuxer const* d = sa.streamDemuxer().ptr();
        if (d && d->state() <= 1 && (sa.orv_bitSet() & kEchoSuppression)) {
          auto const type = sa.syncMode() == Orv::StreamAdapter::syncModeFull
                                ? Orv::StreamAdapter::transactionBegin
                                : Orv::StreamAdapter::transactionEnd;
          for (Orv::AttributeId id : sweep)
            sa.SA::handleAttrTransaction(id, type, 0);
        }
      }
      sa.orv_bitSetIs(sa.orv_bitSet() & ~kEchoSuppression);
    } catch (...) {
      destroy(sa);
      throw;
    }
  }

  // Unregisters, detaches and releases the notifiee adapter. Never raises.
  static void destroy(SA& sa) noexcept {
    try {
      sa.isWeakReferenceIs(false);
    } catch (...) { // NOLINT(bugprone-empty-catch): count changes raise nothing
    }
    Orv::Ptr<NA> n = std::move(sa.orvNotifieeAdapter_);
    if (!n)
      return;
    try {
      n->isRegisteredNotifieeIs(false);
      n->notifierIs(nullptr);
    } catch (...) { // NOLINT(bugprone-empty-catch): unlinking raises nothing; go on
    }
    n->orvReactorAdapterIs(nullptr);
  }

  // Moves the notifiee adapter's registration to `p` (an X, else null) and makes it the
  // adapter's notifier, counted unless the adapter is weak.
  static void notifierIs(SA& sa, Orv::Ptr<Orv::PtrInterface const> const& p) {
    Orv::Ptr<X const> next(dynamic_cast<X const*>(p.ptr()));
    sa.orvNotifieeAdapter_->notifierIs(Orv::Ptr<Orv::PtrInterface const>(next));
    Orv::PtrInterface const* old = sa.orvNotifierRaw();
    if (old != next.ptr()) {
      Orv::Ptr<Orv::PtrInterface const> holdOld(old);
      sa.Orv::StreamAdapter::notifierIs(Orv::Ptr<Orv::PtrInterface const>(next));
      if (sa.isWeakReference()) {
        // The base's store moved one count from the old notifier to the new one.
        if (old)
          old->referencesInc();
        if (next)
          next->referencesDec();
      }
    }
    sa.isRegisteredNotifieeIs(false);
  }

  static void activeIs(SA& sa, bool b) {
    if (sa.hasNotificationActive() == b)
      return;
    sa.Orv::StreamAdapter::hasNotificationActiveIs(b);
    if (Orv::Ptr<NA> n = sa.orvNotifieeAdapter_)
      n->hasNotificationActiveIs(b);
  }

  static void zombieIs(SA& sa, bool z) {
    if (sa.orvMarkedForDeletion() == z)
      return;
    if (Orv::Ptr<NA> n = sa.orvNotifieeAdapter_)
      n->orvDoZombieReactors(z);
    sa.orvMarkedForDeletionIs(z);
  }

  // ---- the notifiee adapter ----------------------------------------------------------------

  static void constructAdapter(NA& n, Orv::Ptr<X> const& e, SA* sa) {
    n.orv_bitSetIs(kNotifieeAdapterFlags);
    n.orvReactorAdapter_ = sa;
    n.isRegisteredNotifieeIs(true);
    n.notifierIs(Orv::Ptr<Orv::PtrInterface const>(e));
    n.isWeakReferenceIs(true);
  }

  static void adapterActiveIs(NA& n, bool b) {
    if (n.hasNotificationActive() == b)
      return;
    n.orvNotificationActiveBitIs(b);
    if (b) {
      if (n.orv_bitSet() & Orv::PtrInterface::NotifieeConst::kWasRegisteredBit)
        n.isRegisteredNotifieeIs(true);
    } else {
      std::uint32_t bits = n.orv_bitSet();
      bits = n.isRegisteredNotifiee() ? bits | Orv::PtrInterface::NotifieeConst::kWasRegisteredBit
                                      : bits & ~Orv::PtrInterface::NotifieeConst::kWasRegisteredBit;
      n.orv_bitSetIs(bits);
      n.isRegisteredNotifieeIs(false);
    }
    if (SA* sa = n.orvReactorAdapter_; sa && !n.orvMarkedForDeletion()) {
      Orv::Ptr<SA> hold(sa);
      sa->hasNotificationActiveIs(b);
    }
  }

  static void adapterZombieIs(NA& n, bool z) {
    if (n.orvMarkedForDeletion() == z)
      return;
    if (n.orvNotifierRaw())
      n.hasNotificationActiveIs(!z);
    n.orvMarkedForDeletionIs(z);
  }

  static void onZeroReferences(NA& n) {
    if (SA* sa = n.orvReactorAdapter_) {
      Orv::Ptr<SA> hold(sa);
      sa->Orv::Entity::OrvNboAttrLogSa::onZeroReferences();
    }
    n.hasNotificationActiveIs(false);
  }

  static void onNotificationException(NA& n, Orv::AttributeId id) {
    if (SA* sa = n.orvReactorAdapter_) {
      Orv::Ptr<SA> hold(sa);
      sa->Orv::Entity::OrvNboAttrLogSa::onNotificationException(id);
    }
  }

  // The entity is being torn down, so its last counted reference is gone: a weak adapter
  // that names it hears onZeroReferences() whether it is active, inactive or a zombie, and
  // leaves its demuxer and forgets the entity; none keeps a pointer to freed memory.
  static void notifierGone(NA& n) noexcept {
    Orv::PtrInterface const* e = n.orvNotifierRaw();
    n.orvNotifierForget();
    SA* sa = n.orvReactorAdapter_;
    if (!sa || !e || sa->orvNotifierRaw() != e)
      return;
    try {
      if (sa->isWeakReference())
        n.onZeroReferences();
      else
        sa->orvNotifierForget(); // unreachable: a counted adapter keeps its entity alive
    } catch (...) {              // NOLINT(bugprone-empty-catch): a teardown raises nothing
    }
  }
};

} // namespace Hardware::VornL3Unicast::AttrLog
