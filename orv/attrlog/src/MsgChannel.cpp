// The entity-id anchor's stack of open scopes.
#include "Orv/MsgChannel.h"

namespace Orv::MsgChannel {

namespace {
DeserializingEidAnchor const*& innermost() noexcept {
  static DeserializingEidAnchor const* top = nullptr;
  return top;
}
} // namespace

// Anchors must end in the reverse order of their making, as nested scopes do. The destructor puts
// back the anchor that was innermost at construction, so current() returns null again once the
// outermost one ends.
DeserializingEidAnchor::DeserializingEidAnchor(EntityId const& entityId,
                                               Entity const* parent) noexcept
    : entityId_(entityId), parent_(parent), outer_(innermost()) {
  innermost() = this;
}

DeserializingEidAnchor::~DeserializingEidAnchor() { innermost() = outer_; }

DeserializingEidAnchor const* DeserializingEidAnchor::current() noexcept { return innermost(); }

} // namespace Orv::MsgChannel
