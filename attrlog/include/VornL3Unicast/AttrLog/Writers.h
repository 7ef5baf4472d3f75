// The writers of the attribute log, written once for every entity class: the gates every
// writer passes, the pacing decision (write now, or owe the change to the flow-out), the
// writer of one singular value and the writer of one collection entry. The generated
// reactors only hand in their attribute's row of the member table.
//
//     void Status::OrvNboAttrLogSa::onNumVrfs() { writeSingular(*this, kSingulars[5]); }
//
// The one thing to know: the writers remember what is owed, never the value. A singular
// writer reads the value through the entity's getter after the begin token, so a deferred
// attribute goes out later with the value of that time; an entry writer writes the value its
// caller looked up (the keyed reactor, or a resync walking the collection).
#pragma once

#include <cstdint>
#include <string>

#include "Orv/Endpoint.h"
#include "Orv/Exception.h"
#include "Orv/Ids.h"
#include "Orv/NboAttrLog.h"
#include "Orv/NboAttrLogFlow.h"
#include "Orv/OrvAttr.h"
#include "Orv/StreamAdapter.h"
#include "Orv/TextForm.h"
#include "VornL3Unicast/AttrLog/Adapter.h"
#include "VornL3Unicast/AttrLog/Records.h"
#include "VornL3Unicast/Registration/Startup.h"

namespace Hardware::VornL3Unicast::AttrLog {

inline constexpr std::uint32_t kSilenced = kMuted | kStaleChild;
// The start id of a flow-out asked for by a deferral: nothing is owed but what is marked.
inline constexpr Orv::AttributeId kNothingOwed = 0x7fffffff;

// What the first gates say: return and touch nothing, clear echo suppression and return, or
// go on to the output.
enum class Gate : std::uint8_t { returnUntouched, clearAndReturn, goOn };

// The gates in front of every writer of attribute `id`, in their order: sync-mode
// propagation; the adapter itself applying a record of this attribute; muted, stale, disabled
// or echoing. The flags word is read anew at each test.
[[nodiscard]] inline Gate writerGate(Orv::StreamAdapter const& sa, Orv::AttributeId id) {
  if (sa.orv_bitSet() & kSyncPropagation)
    return Gate::returnUntouched;
  if (!(sa.orv_bitSet() & kEchoSuppression) && sa.handlingFlowInFor(id))
    return Gate::returnUntouched;
  std::uint32_t const f = sa.orv_bitSet();
  if ((f & kSilenced) || !(f & Orv::StreamAdapter::kNotificationsEnabled) || (f & kEchoSuppression))
    return Gate::clearAndReturn;
  return Gate::goOn;
}

inline void clearEcho(Orv::StreamAdapter& sa) noexcept {
  sa.orv_bitSetIs(sa.orv_bitSet() & ~kEchoSuppression);
}

// The first gates of a value writer: true when it goes on; otherwise echo suppression is
// cleared where the gate asks for it and the writer returns.
[[nodiscard]] inline bool passWriterGates(Orv::StreamAdapter& sa, Orv::AttributeId id) {
  switch (writerGate(sa, id)) {
  case Gate::returnUntouched:
    return false;
  case Gate::clearAndReturn:
    clearEcho(sa);
    return false;
  case Gate::goOn:
    break;
  }
  return true;
}

// Clears echo suppression on every way out of a writer past its first gates, exceptions
// included: the bit is one-shot and never outlives the record that set it.
class EchoClear {
public:
  explicit EchoClear(Orv::StreamAdapter& sa) noexcept : sa_(sa) {}
  EchoClear(EchoClear const&) = delete;
  EchoClear& operator=(EchoClear const&) = delete;
  ~EchoClear() { clearEcho(sa_); }

private:
  Orv::StreamAdapter& sa_;
};

// An attribute as the writers name it: its id, and the type and attribute names that find its
// handle in the load-time cache and name it in errors.
struct WrittenAttr {
  Orv::AttributeId id;
  char const* type; // qualified
  char const* name;
};

// The attribute's handle from the load-time cache; null when the cache entry is null.
[[nodiscard]] inline Orv::Ptr<Orv::OrvAttr const> cachedHandle(WrittenAttr const& a) noexcept {
  Registration::Handle const* h = Registration::attributeHandle(a.type, a.name);
  return Orv::Ptr<Orv::OrvAttr const>(h ? h->value : nullptr);
}

// The read-only handling: a read-only adapter the runtime will not make writable is refused
// through doThrowReadOnly with the attribute's handle; should that return, the writer goes on.
inline void refuseReadOnly(Orv::StreamAdapter& sa, WrittenAttr const& a) {
  if ((sa.orv_bitSet() & Orv::StreamAdapter::kReadOnly) && !sa.convertedToWritable(false))
    sa.doThrowReadOnly(cachedHandle(a));
}

// The output gate and the read-only handling: the output, or null when there is none.
[[nodiscard]] inline Orv::Ptr<Orv::NboAttrLog::Out> writerOutput(Orv::StreamAdapter& sa,
                                                                 WrittenAttr const& a) {
  Orv::Ptr<Orv::NboAttrLog::Out> out = sa.nboAttrLogOut();
  if (!out)
    return nullptr;
  refuseReadOnly(sa, a);
  return out;
}

// A change that cannot be marked is never dropped silently.
[[noreturn]] inline void throwNoFlowOut(Orv::StreamAdapter const& sa, WrittenAttr const& a) {
  Orv::Entity const* e = sa.orvEntity();
  Orv::throwInternalException("no flow-out to mark a deferred change: entity '" +
                              (e ? Orv::peerText(e->name().view()) : std::string()) + "' (" +
                              a.type + "), attribute " + a.name + " (" + std::to_string(a.id) +
                              ")");
}

// Asks the adapter's demuxer for a flow-out (it keeps the one the adapter has) and returns the
// adapter's flow-out; raises when there is still none, since the change would be lost.
template <class SA>
[[nodiscard]] typename SA::FlowOut& flowOutToMark(SA& sa, WrittenAttr const& a) {
  Orv::NboAttrLog::Demuxer* const d = sa.streamDemuxer().ptr();
  // The demuxer keeps the one it has: a mark of a change owed already asks for no other.
  if (d && d->flowOuts())
    if (Orv::Ptr<typename SA::FlowOut> const fo = sa.flowOut())
      return *fo;
  if (Orv::Ptr<Orv::NboAttrLog::Demuxer> const hold = sa.streamDemuxer())
    (void)hold->createFlowOut(Orv::Ptr<Orv::StreamAdapter>(&sa),
                              Orv::ConnectDesc(Orv::EntityUriPath(Orv::String8("")),
                                               Orv::EntityUriPath(Orv::String8(""))),
                              false, kNothingOwed);
  Orv::Ptr<typename SA::FlowOut> const fo = sa.flowOut();
  if (!fo)
    throwNoFlowOut(sa, a);
  return *fo; // the demuxer keeps it
}

// The pacing decision shared by both writers, once the gates have passed. Returns true when
// the caller writes now. `mark(fo, on)` marks (or, on an immediate write, unmarks) what is
// owed. Singular values and entries differ in two points, given by `entry`:
//  - deferred mode, inside the scheduled walk: a singular write clears its dirty bit (the walk
//    then ends with nothing owed); an entry leaves its key for the walk to remove;
//  - immediate mode: a singular value is written whenever the runtime agrees (told of the lack
//    of room); an entry only when the runtime agrees and there is room. A change that is not
//    written inside the walk suspends it, so that the walk keeps what is still owed.
template <class SA, class Mark>
[[nodiscard]] bool decideWrite(SA& sa, WrittenAttr const& a, bool entry, bool room, Mark&& mark) {
  std::uint32_t const f = sa.orv_bitSet();
  bool const running = f & Orv::StreamAdapter::kFlowOutRunning;
  if (f & Orv::StreamAdapter::kDeferredMode) {
    if (running || (room && !(f & kForceDeferral))) {
      if (running && !entry)
        if (Orv::Ptr<typename SA::FlowOut> fo = sa.flowOut())
          mark(*fo, false);
      return true;
    }
    typename SA::FlowOut& fo = flowOutToMark(sa, a);
    fo.attrIdIs(a.id);
    mark(fo, true);
    return false;
  }
  Orv::Ptr<typename SA::FlowOut> fo = sa.flowOut();
  bool const agreed = sa.prepareImmediateTransmission(a.id, entry ? false : !room);
  if (agreed && (room || !entry)) {
    if (fo)
      mark(*fo, false);
    return true;
  }
  typename SA::FlowOut& owed = fo ? *fo : flowOutToMark(sa, a);
  mark(owed, true);
  if (running)
    owed.orvDataBitsIs(owed.orvDataBits() | Orv::NboAttrLog::FlowOut::kSuspend);
  return false;
}

// What the writers decide in the usual case from the adapter's own state, without a gate
// call: write the record now, or mark the change owed on the flow-out the adapter has; or ask
// the full gates (any flag but notifications enabled and the pacing bits, a flow-in, an output
// of another kind; immediately: no room, a flow-out, a hook on the endpoint that decides
// immediate writes; deferred: a change to mark and no flow-out yet). The answers are those
// of the full gates for the same state. No code but the record's own runs on this path before
// the end token, so nothing the writer reads can go meanwhile.
enum class Plain : std::uint8_t { general, write, marked };

template <class SA, class Mark>
[[nodiscard, gnu::always_inline]] inline Plain plainDecision(SA& sa, Orv::AttributeId id,
                                                             Mark&& mark) {
  constexpr std::uint32_t kAny =
      kSyncPropagation | kEchoSuppression | kSilenced | Orv::StreamAdapter::kReadOnly |
      Orv::StreamAdapter::kFlowOutRunning | Orv::StreamAdapter::kNotificationsEnabled;
  std::uint32_t const f = sa.orv_bitSet();
  if ((f & kAny) != Orv::StreamAdapter::kNotificationsEnabled)
    return Plain::general;
  Orv::NboAttrLog::Out const* out = sa.nboAttrLogOut().ptr();
  Orv::NboAttrLog::ConnectionOut const* c = out ? out->connection() : nullptr;
  if (!c)
    return Plain::general;
  Orv::NboAttrLog::Demuxer const* d = sa.streamDemuxer().ptr();
  if (d && d->flowIns())
    return Plain::general;
  bool const room = c->hasSufficientBuffer();
  if (!(f & Orv::StreamAdapter::kDeferredMode)) {
    if (!room || (d && d->flowOuts()))
      return Plain::general;
    if (Orv::NboAttrLog::Endpoint const* ep = c->endpoint();
        ep && ep->options().prepareImmediateTransmission)
      return Plain::general;
    return Plain::write;
  }
  if (room && !(f & kForceDeferral))
    return Plain::write;
  if (!d || !d->flowOuts())
    return Plain::general;
  Orv::Ptr<typename SA::FlowOut> const fo = sa.flowOut();
  if (!fo)
    return Plain::general;
  fo->attrIdIs(id);
  mark(*fo);
  return Plain::marked;
}

// ---- singular values ------------------------------------------------------------------------

// One row of an entity's member table: the attribute, its dirty bit, its record's header
// constants, and the payload writer, which reads the value through the getter.
template <class X> struct SingularMember {
  WrittenAttr attr;
  unsigned int bit;
  RecordKind kind;
  void (*payload)(Orv::Ptr<Orv::NboAttrLog::Out> const&, X const&);
};

// The writer reactor of a singular attribute: gates, decision, then one record whose value is
// read after the begin token.
template <class SA, class X> void writeSingular(SA& sa, SingularMember<X> const& m) {
  if (X const* e = sa.orvNotifierEntity()) {
    auto const mark = [&m](typename SA::FlowOut& fo) { fo.orvDirtyBitSet0()->bitIs(m.bit, true); };
    switch (plainDecision(sa, m.attr.id, mark)) {
    case Plain::write: {
      Orv::Ptr<Orv::NboAttrLog::Out> const& out = sa.nboAttrLogOut();
      framedRecord(out, recordHeader(sa.entityId(), m.attr.id, m.kind),
                   [&] { m.payload(out, *e); });
      return;
    }
    case Plain::marked:
      return;
    case Plain::general:
      break;
    }
  }
  if (!passWriterGates(sa, m.attr.id))
    return;
  EchoClear const clear(sa);
  Orv::Ptr<Orv::NboAttrLog::Out> const out = writerOutput(sa, m.attr);
  Orv::Ptr<X> const e = sa.notifier();
  if (!out || !e)
    return;
  bool const room = out->hasSufficientBuffer();
  auto const mark = [&m](typename SA::FlowOut& fo, bool on) {
    fo.orvDirtyBitSet0()->bitIs(m.bit, on);
  };
  if (!decideWrite(sa, m.attr, false, room, mark))
    return;
  framedRecord(out, recordHeader(sa.entityId(), m.attr.id, m.kind), [&] { m.payload(out, *e); });
}

// ---- collection entries ---------------------------------------------------------------------

// One collection as its entry writer needs it: the attribute, the header constants of an entry
// and of a deletion, and the flow-out's dirty-map operations of its key.
template <class FO, class K> struct EntryMember {
  WrittenAttr attr;
  RecordKind entry;
  RecordKind deletion;
  void (*mark)(FO&, K const&);
  void (*unmark)(FO&, K const&);
};

// The single-entry writer: gates, decision, then the entry (key and value) or, for an absent
// key, the deletion (key alone). The value is the caller's, never read again. A resync calls
// it for each member it walks.
template <class SA, class K, class V>
void writeEntry(SA& sa, EntryMember<typename SA::FlowOut, K> const& m, K const& key, V const& value,
                bool absent) {
  switch (plainDecision(sa, m.attr.id, [&m, &key](typename SA::FlowOut& fo) { m.mark(fo, key); })) {
  case Plain::write:
    if (absent)
      writeDeletion(sa.nboAttrLogOut(), sa.entityId(), m.attr.id, m.deletion, key);
    else
      writeEntry(sa.nboAttrLogOut(), sa.entityId(), m.attr.id, m.entry, key, value);
    return;
  case Plain::marked:
    return;
  case Plain::general:
    break;
  }
  if (!passWriterGates(sa, m.attr.id))
    return;
  EchoClear const clear(sa);
  Orv::Ptr<Orv::NboAttrLog::Out> const out = writerOutput(sa, m.attr);
  if (!out)
    return;
  bool const room = out->hasSufficientBuffer();
  auto const mark = [&m, &key](typename SA::FlowOut& fo, bool on) {
    if (on)
      m.mark(fo, key);
    else
      m.unmark(fo, key);
  };
  if (!decideWrite(sa, m.attr, true, room, mark))
    return;
  if (absent)
    writeDeletion(out, sa.entityId(), m.attr.id, m.deletion, key);
  else
    writeEntry(out, sa.entityId(), m.attr.id, m.entry, key, value);
}

// The keyed reactor: looks the key up in the collection's own map (by key equality), moving
// neither of the entity's counters, and hands the member's value, or the value type's default
// for an absent key (which the record does not carry), to the entry writer `sing`. The echo of
// a record the adapter is applying stops before the look-up, exactly as the entry writer's
// gates would stop it.
template <class X, class Map, class K, class Sing>
void reactToKey(Orv::StreamAdapter& sa, X const* e, Map const& (X::*map)() const noexcept,
                K const& key, Sing&& sing) {
  if (!e)
    return;
  if (std::uint32_t const f = sa.orv_bitSet(); (f & kEchoSuppression) && !(f & kSyncPropagation)) {
    clearEcho(sa);
    return;
  }
  if (auto const* n = (e->*map)().find(key))
    sing(n->value, false);
  else
    sing(typename Map::Value{}, true);
}

} // namespace Hardware::VornL3Unicast::AttrLog
