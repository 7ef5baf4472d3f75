// The message channel's pieces that stream adapters meet: the constrainer entry an adapter may
// be given, and the anchor that announces the entity id of a child being created from a
// peer's record.
#pragma once

#include <cstdint>

#include "Orv/Ids.h"
#include "Orv/Ptr.h"

namespace Orv {

class Entity;

namespace MsgChannel {

enum Mode : std::uint32_t { modeNone = 0, modeSynced = 1, modeAttached = 3 };

class Constrainer {
public:
  // A message-channel entry handed to an adapter's constructor. It records the last mode
  // and can keep the adapter's notifications disabled.
  class OrvEntry : public PtrInterface {
  public:
    virtual void modeIs(Mode m) {
      mode_ = m;
      ++modeChanges_;
    }
    [[nodiscard]] Mode mode() const noexcept { return mode_; }
    [[nodiscard]] unsigned int modeChanges() const noexcept { return modeChanges_; }
    [[nodiscard]] bool notificationsDisabled() const noexcept { return disabled_; }
    void notificationsDisabledIs(bool b) noexcept { disabled_ = b; }

  private:
    Mode mode_ = modeNone;
    unsigned int modeChanges_ = 0;
    bool disabled_ = false;
  };
};

// While it lives, the adapter created for a child of `parent` takes `entityId` as its own.
// Anchors nest; the innermost one counts.
class DeserializingEidAnchor {
public:
  DeserializingEidAnchor(EntityId const& entityId, Entity const* parent) noexcept;
  DeserializingEidAnchor(DeserializingEidAnchor const&) = delete;
  DeserializingEidAnchor& operator=(DeserializingEidAnchor const&) = delete;
  ~DeserializingEidAnchor();

  [[nodiscard]] EntityId const& entityId() const noexcept { return entityId_; }
  [[nodiscard]] Entity const* parent() const noexcept { return parent_; }
  // The innermost open anchor, or null.
  [[nodiscard]] static DeserializingEidAnchor const* current() noexcept;

private:
  EntityId entityId_;
  Entity const* parent_;
  DeserializingEidAnchor const* outer_;
};

} // namespace MsgChannel
} // namespace Orv
