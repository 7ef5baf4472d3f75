// The writer of a text sent in pieces, one piece per record, as long as the connection has
// room. A text that must stop part-way keeps its position (the text, counted, and an index)
// in the adapter's flow-out as the saved position; the scheduled walk goes on from there.
//
// The rules that keep a text whole: a flow-out holds at most one saved position; inside the
// walk the writer resumes from a held position whatever the pacing; outside the walk a held
// position only marks the text owed, and a change heard meanwhile is sent as a fresh text
// once the old one is complete; an abort of the attribute drops the position, so the text
// starts again. The text being sent is the one taken when sending began: the position holds
// it counted, so a change of the attribute never leaves it dangling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Orv/Exception.h"
#include "Orv/NboAttrLog.h"
#include "Orv/NboAttrLogFlow.h"
#include "Orv/StreamAdapter.h"
#include "VornL3Unicast/AttrLog/Children.h"
#include "VornL3Unicast/AttrLog/Records.h"

namespace Hardware::VornL3Unicast::AttrLog {

// Without a flow-out, the first piece needs more free bytes than this.
inline constexpr std::size_t kFirstPieceRoom = 49151;
// A flow-out data bit: the text changed while an older one was being sent.
inline constexpr unsigned char kFreshTextOwed = 0x40;

// `text()` reads the attribute (through its getter, when sending starts afresh); `owe(fo, b)`
// sets or clears the attribute's dirty bit. True: nothing is owed for the text on this
// connection after the call; false: it, or its rest, is owed (or a first gate returned).
template <class SA, class Text, class Owe>
bool writeLongString(SA& sa, WriterSlot const& slot, Text const& text, Owe const& owe) {
  using Position = Orv::String8::Position;
  if (sa.orv_bitSet() & kSyncPropagation)
    return false;
  if (!(sa.orv_bitSet() & kEchoSuppression) && sa.handlingFlowInFor(slot.id))
    return false;
  // Held for the call (a write may drop the adapter's last other reference), and released
  // only after echo suppression is cleared.
  Orv::Ptr<SA> const hold(&sa);
  EchoClear const clear(sa);
  std::uint32_t f = sa.orv_bitSet().value();
  if ((f & (kMuted | kStaleChild | kEchoSuppression)) ||
      !(f & Orv::StreamAdapter::kNotificationsEnabled))
    return true;
  Orv::Ptr<Orv::NboAttrLog::Out> const out = sa.nboAttrLogOut();
  if (!out)
    return true;
  refuseReadOnly(sa, slot.written());

  f = sa.orv_bitSet().value();
  bool const walking = (f & Orv::StreamAdapter::kFlowOutRunning) != 0;
  bool const localPacing = (f & Orv::StreamAdapter::kDeferredMode) != 0;
  auto fo = sa.flowOut();
  Position pos;
  bool withFlowOut = false;
  bool resumed = false;
  if (fo && fo->valueIter()) {
    if (!walking) {
      // Part-way through a text: this change waits for it, then goes out afresh.
      if (!localPacing)
        (void)sa.prepareImmediateTransmission(slot.id, true);
      owe(*fo, true);
      fo->orvDataBitsIs(static_cast<unsigned char>(fo->orvDataBits() | kFreshTextOwed));
      return false;
    }
    pos = Orv::NboAttrLog::orvFlowOutValueDeq(fo);
    withFlowOut = resumed = true;
  } else if (fo && !localPacing) {
    if (!walking) {
      (void)sa.prepareImmediateTransmission(slot.id, true);
      owe(*fo, true);
      return false;
    }
    withFlowOut = true;
  }
  if (!resumed) {
    pos = Position(text(), 0);
    if (fo)
      fo->orvDataBitsIs(static_cast<unsigned char>(fo->orvDataBits() & ~kFreshTextOwed));
  }

  // A resumed text that is complete: owed still when a change came meanwhile.
  auto const complete = [&] {
    if (resumed && fo && (fo->orvDataBits() & kFreshTextOwed)) {
      fo->orvDataBitsIs(static_cast<unsigned char>(fo->orvDataBits() & ~kFreshTextOwed));
      owe(*fo, true);
      return false;
    }
    return true;
  };
  for (;;) {
    if (pos.atEnd() && pos.index() > 0)
      return complete();
    if (withFlowOut) {
      std::size_t const room = out->bufferFlag() ? out->freeSpace() : 0;
      if ((walking && !sa.continueFlowOut()) || room < out->maxMessageSize()) {
        Orv::NboAttrLog::orvFlowOutValueEnq(fo, pos);
        return false;
      }
    } else if (pos.index() > 0 || !out->bufferFlag() || out->freeSpace() <= kFirstPieceRoom) {
      // Without a flow-out at most one piece goes out now; the rest waits for the walk.
      if (Orv::Ptr<Orv::NboAttrLog::Demuxer> d = sa.streamDemuxer())
        (void)d->createFlowOut(Orv::Ptr<Orv::StreamAdapter>(&sa), Orv::ConnectDesc(), false,
                               kNothingOwed);
      fo = sa.flowOut();
      if (!fo)
        throwNoFlowOut(sa, slot.written());
      fo->attrIdIs(slot.id);
      owe(*fo, true);
      fo->outstandingKeysIs(1);
      if (!fo->valueIter())
        Orv::NboAttrLog::orvFlowOutValueEnq(fo, pos);
      return false;
    }
    writePiece(out, sa.entityId(), slot.id, pos);
    if (pos.atEnd())
      return complete();
  }
}

// An abort of the attribute `id` queued on the flow-out: a text of that attribute being sent
// starts again from its beginning, sent afresh.
template <class FO, class Owe>
void longStringAborted(FO& fo, Orv::AttributeId aborted, Orv::AttributeId id, Owe const& owe) {
  if (aborted != id || !fo.valueIter())
    return;
  (void)Orv::NboAttrLog::orvFlowOutValueDeq(Orv::Ptr<Orv::NboAttrLog::FlowOut>(&fo));
  fo.orvDataBitsIs(static_cast<unsigned char>(fo.orvDataBits() & ~kFreshTextOwed));
  owe(fo, true);
}

} // namespace Hardware::VornL3Unicast::AttrLog
