// The scheduled flow-out of every adapter: one step of the walk over the entity's logged
// attributes in id order, sending what the flow-out still owes, and returning where the next
// step resumes (0: nothing left from the start on).
//
// The generated code gives each type a table of steps, one per logged id without gaps:
//     {259, WalkStep::singular, 1, &Sa::onHostCount, nullptr}
//     {261, WalkStep::collection, 4, nullptr, [](Sa& s) { return
//     s.orvHandleRouteCountSerializeColl(); }}
// The one thing to know: the flow-out running bit (0x400000) is set for the whole step on an
// adapter with a flow-out and put back as it was on every exit, exceptions included, so the
// writers know they run inside the walk.
#pragma once

#include <cstdint>
#include <span>

#include "Orv/Entity.h"
#include "Orv/NboAttrLogFlow.h"
#include "Orv/StreamAdapter.h"

namespace Hardware::VornL3Unicast::AttrLog {

template <class Sa> struct WalkStep {
  enum Kind : std::uint8_t { singular, collection, longString };
  Orv::AttributeId id;
  Kind kind;
  unsigned int bit;       // the dirty bit of a singular attribute or the long string
  void (Sa::*reactor)();  // a singular or child attribute
  bool (*writer)(Sa& sa); // a collection or the long string: true when nothing is left
};

// Sends the abort markers the runtime queued, each once, and empties the set.
inline void flushPendingAborts(Orv::StreamAdapter& sa, Orv::NboAttrLog::FlowOut& fo) {
  using Set = Orv::NboAttrLog::FlowOut::PendingAborts;
  Set::IteratorConst it(&fo.pendingAborts());
  while (it) {
    Orv::AttributeId const id = it.key();
    sa.sendTransactionMarker(id, Orv::StreamAdapter::transactionAbort, 0);
    // The removal moves the set's generation: the next id is found from the removed one.
    fo.pendingAbortDel(id);
    it.advance();
  }
}

// One step of the scheduled flow-out of `sa` from `start`. Starts up to `baseEnd` (compared
// signed) go to the runtime's own part first.
template <class Sa>
Orv::AttributeId handleAttrFlowOut(Sa& sa, Orv::AttributeId start, Orv::AttributeId baseEnd,
                                   std::span<WalkStep<Sa> const> steps) {
  Orv::Ptr<typename Sa::FlowOut> const fo = sa.flowOut();
  Orv::Entity::OrvNboAttrLogSa::HandlingScheduledFlowOutAnchor const anchor(
      Orv::Ptr<Orv::Entity::OrvNboAttrLogSa>(&sa), static_cast<bool>(fo));
  if (fo) {
    fo->orvDataBitsIs(fo->orvDataBits() & ~Orv::NboAttrLog::FlowOut::kSuspend);
    flushPendingAborts(sa, *fo);
  }
  Orv::AttributeId const first = steps.front().id;
  Orv::AttributeId const last = steps.back().id;
  Orv::AttributeId from = start;
  if (start <= baseEnd) {
    if (Orv::AttributeId const r = sa.Orv::StreamAdapter::handleAttrFlowOut(start))
      return r;
    if (!fo)
      return 0;
    if (!sa.continueFlowOut())
      return first;
    from = first;
  } else if (start > last || !fo) {
    return 0;
  }

  auto suspended = [&] { return (fo->orvDataBits() & Orv::NboAttrLog::FlowOut::kSuspend) != 0; };
  for (std::size_t i = static_cast<std::size_t>(from - first); i < steps.size(); ++i) {
    WalkStep<Sa> const& s = steps[i];
    fo->attrIdIs(s.id);
    bool const isLast = s.id == last;
    if (s.kind == WalkStep<Sa>::singular) {
      if (fo->orvDirtyBitSet0()->bit(s.bit))
        (sa.*s.reactor)();
      if (suspended())
        return s.id;
      if (isLast)
        return 0;
      if (!sa.continueFlowOut())
        return s.id + 1;
      continue;
    }
    bool done = true;
    if (s.kind == WalkStep<Sa>::collection) {
      done = s.writer(sa);
    } else {
      // The long string is sent only while a piece is owed; its bit then says whether the
      // text is complete on the connection.
      if (fo->valueIter() || fo->orvDirtyBitSet0()->bit(s.bit))
        done = s.writer(sa);
      fo->orvDirtyBitSet0()->bitIs(s.bit, !done);
    }
    if (suspended() || !done) {
      if (suspended() || isLast || !sa.continueFlowOut())
        return s.id;
      continue;
    }
    if (isLast)
      return 0;
    if (!sa.continueFlowOut())
      return fo->hasDirtyAttributes() ? s.id + 1 : 0;
  }
  return 0;
}

} // namespace Hardware::VornL3Unicast::AttrLog
