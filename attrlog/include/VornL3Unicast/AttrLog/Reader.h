// The attribute-log reader: X::OrvNboAttrLogSa::handleAttrDeserialization, written once. The
// generated code supplies one case per logged attribute id (a call of one of the operations
// below with the entity's setter, delete and reactor) and the child ids an envelope may carry.
//
// Two paths. With no input the record came back on the adapter's own connection: it is read
// from the reverse log and applied through the entity's own operations while echo suppression
// (0x10) is set, so the adapter's own reactor, which hears first, sends nothing back and every
// other reactor hears a local change. With an input the record is decoded but not applied:
// the adapter's reactor of the attribute re-sends the entity's current state.
//
// The one thing to know: a record comes from a peer and is not trusted. Every case decodes and
// checks all it needs before the first setter runs, reads only inside the record, and a refusal
// raises Orv::RangeException with nothing applied; 0x10 is clear on every way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "Bridging/VlanIdOrNone.h"
#include "Hardware/Vorn/FapId.h"
#include "Orv/Dir.h"
#include "Orv/Endpoint.h"
#include "Orv/Entity.h"
#include "Orv/Exception.h"
#include "Orv/HashMap.h"
#include "Orv/MsgChannel.h"
#include "Orv/NboAttrLog.h"
#include "Orv/NboAttrLogFlow.h"
#include "Orv/RbTreeMap.h"
#include "Orv/StreamAdapter.h"
#include "Orv/String8.h"
#include "Orv/TextForm.h"
#include "Orv/Types.h"
#include "VornL3Unicast/AttrLog/Adapter.h"

namespace Hardware::VornL3Unicast::AttrLog {

inline constexpr Orv::AttributeId kSyncModeAttrId = 135;
inline constexpr Orv::AttributeId kEnvelopeAttrId = 144;
inline constexpr Orv::AttributeId kLongStringAttrId = 259;
// The exception scope a child-instantiation record is applied in.
inline constexpr Orv::Exception::Id kChildExpectId = 16;

// ---- decoders of one item ---------------------------------------------------------------------

template <class T> struct Decode {
  // Value types, and the FAP mask, decode themselves.
  static T next(Orv::NboAttrLog::In& in) { return T(&in, Orv::StreamBogon{}); }
};
template <> struct Decode<bool> {
  static bool next(Orv::NboAttrLog::In& in) { return in.nextbool(); }
};
template <> struct Decode<unsigned int> {
  static unsigned int next(Orv::NboAttrLog::In& in) { return in.nextU32(); }
};
template <> struct Decode<unsigned long long> {
  static unsigned long long next(Orv::NboAttrLog::In& in) { return in.nextU64(); }
};
template <> struct Decode<double> {
  static double next(Orv::NboAttrLog::In& in) { return in.nextSeconds(); }
};
template <> struct Decode<Orv::String8> {
  static Orv::String8 next(Orv::NboAttrLog::In& in) { return in.nextString(); }
};
template <> struct Decode<Orv::Name> {
  static Orv::Name next(Orv::NboAttrLog::In& in) { return Orv::Name(in.nextString()); }
};
template <> struct Decode<Hardware::Vorn::FapId> {
  // The FAP id's own constructor refuses a value above 2048 (the null id).
  static Hardware::Vorn::FapId next(Orv::NboAttrLog::In& in) {
    return Hardware::Vorn::FapId(in.nextU16());
  }
};
template <> struct Decode<Bridging::VlanIdOrNone> {
  // Checked as soon as it is read, before anything else of the record.
  static Bridging::VlanIdOrNone next(Orv::NboAttrLog::In& in) {
    std::uint16_t const v = in.nextU16();
    if (v > Bridging::VlanIdOrNone::max)
      Orv::throwRangeException("VlanIdOrNone::value > 4094 not allowed");
    return Bridging::VlanIdOrNone(v);
  }
};

template <class T> T decode(Orv::NboAttrLog::In& in) { return Decode<T>::next(in); }

// ---- the frame --------------------------------------------------------------------------------

// Sets a flag bit of an adapter for its lifetime and clears it on every way out.
class FlagScope {
public:
  FlagScope(Orv::StreamAdapter& sa, std::uint32_t bit) noexcept : sa_(sa), bit_(bit) {
    sa_.orv_bitSetIs(sa_.orv_bitSet() | bit_);
  }
  FlagScope(FlagScope const&) = delete;
  FlagScope& operator=(FlagScope const&) = delete;
  ~FlagScope() { sa_.orv_bitSetIs(sa_.orv_bitSet() & ~bit_); }

private:
  Orv::StreamAdapter& sa_;
  std::uint32_t bit_;
};

[[nodiscard]] inline bool echoSet(Orv::StreamAdapter const& sa) noexcept {
  return (sa.orv_bitSet() & kEchoSuppression) != 0;
}
inline void echoIs(Orv::StreamAdapter& sa, bool b) noexcept {
  std::uint32_t const bits = sa.orv_bitSet();
  sa.orv_bitSetIs(b ? bits | kEchoSuppression : bits & ~kEchoSuppression);
}

// What a case sees of the record being read.
template <class X> struct Record {
  using SA = typename X::OrvNboAttrLogSa;
  SA& sa;
  X& entity;
  Orv::NboAttrLog::In& in; // the record input: the caller's, or the reverse log
  bool applying;
  unsigned int n;
  Orv::AttributeId id;
  // The envelope the record came in: where it starts in the input and the offset of the
  // child's entity id (0: none, and outside an envelope).
  std::size_t envelopeStart = 0;
  std::uint16_t envelopeS = 0;
};

// The message of a refused record names the entity and the attribute.
[[noreturn]] inline void refuse(Orv::StreamAdapter const& sa, Orv::AttributeId id,
                                std::string const& why) {
  Orv::throwRangeException("record " + std::to_string(id) + " of entity id " +
                           std::to_string(sa.entityId().value()) + ": " + why);
}

// The sync-mode record: every adapter of the same entity and id, in every demuxer, hears the
// mode, with 0x2000 set around the call. Only a unified id propagates.
inline void readSyncMode(Orv::StreamAdapter& sa, Orv::NboAttrLog::In& in) {
  Orv::StreamAdapter::SyncMode const mode = Orv::StreamAdapter::SyncModeInstance(in.nextU32());
  Orv::PtrInterface const* const entity = sa.orvNotifierRaw();
  if (sa.entityId().isUnified()) {
    for (auto it = Orv::globalNboAttrLogDemuxerManager().nboDemuxerIterator(); it; ++it) {
      Orv::Ptr<Orv::StreamAdapter> b = (*it)->reactor(sa.entityId());
      if (!b || b->orvNotifierRaw() != entity)
        continue;
      FlagScope propagating(*b, kSyncPropagation);
      b->syncModeIs(mode);
    }
  }
  if (Orv::MsgChannel::Constrainer::OrvEntry* m = sa.msgChannel())
    m->modeIs(Orv::MsgChannel::modeAttached);
  Orv::Ptr<Orv::Entity> e(sa.orvEntity());
  if (mode != Orv::StreamAdapter::syncModeInitial || !e)
    return;
  Orv::Ptr<Orv::Entity> p = e->parent();
  auto* dir = dynamic_cast<Orv::Dir*>(p.ptr());
  if (!dir)
    return;
  echoIs(sa, false);
  if (Orv::Dir::Entry* entry = dir->entry(e->name()); entry && entry->entity() == e)
    entry->valueIs(3);
}

template <class X> struct Reader {
  using SA = typename X::OrvNboAttrLogSa;
  using R = Record<X>;
  // The generated cases: true when the id has one.
  using Cases = bool (*)(R&);

  static void frame(SA& sa, Orv::AttributeId id, Orv::StreamAdapter::DeserializationOptions options,
                    unsigned int n, Orv::Ptr<Orv::NboAttrLog::In> const& in,
                    std::span<Orv::AttributeId const> envelopeIds, Cases cases) {
    Orv::Ptr<Orv::NboAttrLog::In> input = in;
    if (!input && sa.nboAttrLogOut())
      input = sa.nboAttrLogOut()->reverseLog();
    if (!input)
      return;
    Orv::Ptr<SA> hold(&sa);
    bool const applying = !in;
    // Clears echo suppression on every way out once it is set.
    struct EchoScope {
      SA* sa = nullptr;
      EchoScope() noexcept = default;
      EchoScope(EchoScope const&) = delete;
      EchoScope& operator=(EchoScope const&) = delete;
      ~EchoScope() {
        if (sa)
          sa->orv_bitSetIs(sa->orv_bitSet() & ~kEchoSuppression);
      }
    } echo;
    if (applying) {
      std::uint32_t const bits = sa.orv_bitSet();
      if (bits & kEchoSuppression)
        Orv::throwInternalException("entity reactor is already active");
      sa.orv_bitSetIs(bits | kEchoSuppression);
      echo.sa = &sa;
      if ((bits & Orv::StreamAdapter::kReadOnlyProxy) && !sa.readOnlyRemoteOk(id) &&
          !sa.convertedToWritable(false))
        refuseReadOnly(sa);
    }
    Orv::Ptr<X> e = sa.notifier();
    if (!e)
      return;
    R r{sa, *e, *input, applying, n, id, 0, 0};
    if (!envelopeIds.empty() && (id == kEnvelopeAttrId || id == -kEnvelopeAttrId))
      r.id = readEnvelope(r, envelopeIds);
    if (r.id == kSyncModeAttrId)
      readSyncMode(sa, r.in);
    else if (!cases(r))
      sa.doBaseOrvNboAttrLogSaMsg(r.id, options, n, in);
  }

  [[noreturn]] static void refuseReadOnly(SA& sa) {
    Orv::Ptr<X> e = sa.notifier();
    Orv::String8 const full = e ? e->fullName() : Orv::String8();
    Orv::String8 const peer = sa.nboAttrLogOut() ? sa.nboAttrLogOut()->peerName() : Orv::String8();
    Orv::throwInternalException(
        Orv::String8("write-update from readonly proxy: " + Orv::peerText(full.view()) +
                     " peerName: " + Orv::peerText(peer.view())));
  }

  // The envelope's prefix: the record offset L, the entity-id offset S, then signed values
  // until one is a child id looked for. Both offsets count from L's first byte and must lie
  // inside the record (S leaves room for the entity id).
  static Orv::AttributeId readEnvelope(R& r, std::span<Orv::AttributeId const> ids) {
    Orv::NboAttrLog::In& in = r.in;
    std::size_t const start = in.readPosition();
    std::size_t const size = in.remaining();
    std::uint16_t const l = in.nextU16();
    std::uint16_t const s = in.nextU16();
    if (l < 4 || l > size)
      refuse(r.sa, r.id,
             "envelope record offset " + std::to_string(l) + " outside its " +
                 std::to_string(size) + " bytes");
    if (s != 0 && (s < 4 || size < 12 || s > size - 8))
      refuse(r.sa, r.id,
             "envelope entity-id offset " + std::to_string(s) + " outside its " +
                 std::to_string(size) + " bytes");
    Orv::AttributeId id = r.id;
    while (in.readPosition() - start < l) {
      std::int32_t const v = in.nextint();
      for (Orv::AttributeId want : ids)
        if (v == want) {
          in.readPositionIs(start + l);
          id = v;
        }
    }
    if (id > 0)
      (void)in.nextU32();
    r.envelopeStart = start;
    r.envelopeS = s;
    return id;
  }

  // ---- singular attributes and collection entries -------------------------------------------

  template <class T, class Set, class React> static bool singular(R& r, Set set, React react) {
    T const v = decode<T>(r.in);
    if (r.applying)
      set(r.entity, v);
    else
      react(r.sa);
    return true;
  }

  // An entry record (positive id) or a deletion (negative id). After an applied entry the
  // mark of the entry at its key is cleared, whether or not the setter changed anything, so
  // an entry sent again during a whole-collection refresh survives the refresh's end. The
  // setter hands over that entry once its notice is done: a reactor may have removed or
  // replaced the one it stored meanwhile.
  template <class K, class V, class Set, class Del, class Map, class React>
  static bool entry(R& r, Set set, Del del, Map map, React react) {
    (void)map;
    K const key = decode<K>(r.in);
    if (r.id > 0) {
      V const value = decode<V>(r.in);
      if (!r.applying) {
        react(r.sa, key);
        return true;
      }
      set(r.entity, key, value, [](auto* node) { clearMark(node); });
    } else if (r.applying) {
      (void)del(r.entity, key);
    } else {
      react(r.sa, key);
    }
    return true;
  }

  // An entry is written to only when its mark is set, as it is only during a refresh.
  template <class Node> static void clearMark(Node* node) noexcept {
    if (node && node->orvMarkedForDeletion())
      node->orvMarkedForDeletionIs(false);
  }

  // The former way, by a search of the key after the set; kept for the tests.
  template <class Map, class K> static void clearMark(Map const& map, K const& key) {
    clearMark(map.find(key));
  }

  // ---- children -------------------------------------------------------------------------------

  // The child's entity id that follows in the record, left unread. A peer may not name a
  // reserved id, nor one that an adapter of another entity holds on this connection.
  static Orv::EntityId peekChildId(R& r, Orv::AttributeId aid, Orv::Name const& name) {
    std::size_t const pos = r.in.readPosition();
    Orv::EntityId const id = r.in.nextEntityId();
    r.in.readPositionIs(pos);
    if (id.isReserved())
      refuse(r.sa, r.id, "child entity id " + std::to_string(id.value()) + " is reserved");
    if (Orv::NboAttrLog::Demuxer* d = r.sa.streamDemuxer().ptr())
      if (Orv::Ptr<Orv::StreamAdapter> other = d->reactor(id)) {
        Orv::Entity* c = other->orvEntity();
        bool const same = c && c->parent().ptr() == &r.entity && c->parentAttrId() == aid &&
                          c->orvNameRef() == name;
        if (!same)
          refuse(r.sa, r.id,
                 "child entity id " + std::to_string(id.value()) +
                     " belongs to another entity's adapter");
      }
    return id;
  }

  // The child's name; inside an envelope the read position then moves to the entity-id
  // offset (back or forth).
  static Orv::Name childName(R& r) {
    Orv::Name name(r.in.nextString());
    if (r.envelopeS)
      r.in.readPositionIs(r.envelopeStart + r.envelopeS);
    return name;
  }

  // A singular child (Status 308 and 309): a positive id instantiates, a negative one deletes.
  // The reactor, running with 0x10 set, attaches the child's adapter with the record's id.
  template <class Set, class Get, class Del, class React>
  static bool singularChild(R& r, Orv::AttributeId aid, Set set, Get get, Del del, React react) {
    if (r.id < 0) {
      if (r.applying) {
        (void)del(r.entity);
      } else {
        react(r.sa);
      }
      return true;
    }
    Orv::Name const name = childName(r);
    if (!r.applying) {
      react(r.sa);
      return true;
    }
    Orv::EntityId const id = peekChildId(r, aid, name);
    {
      Orv::MsgChannel::DeserializingEidAnchor anchor(id, &r.entity);
      (void)set(r.entity, name);
    }
    if (echoSet(r.sa)) {
      // The current child has that name: nobody heard of it, so attach it here.
      Orv::Ptr<Orv::Entity> child(get(r.entity));
      Orv::NboAttrLog::Demuxer* d = r.sa.streamDemuxer().ptr();
      if (d && d->checkEphemeralEntityDeletion(child.ptr(), id, false)) {
        (void)del(r.entity);
        echoIs(r.sa, true);
        (void)set(r.entity, name);
      } else {
        react(r.sa);
      }
    }
    if (Orv::MsgChannel::Constrainer::OrvEntry* m = r.sa.msgChannel())
      m->modeIs(Orv::MsgChannel::modeSynced);
    return true;
  }

  // A child of a child collection (the audit tree), created or found by its key. A name in
  // use is recovered from once, by deleting and setting again; on the re-send path nothing is
  // deleted or created, so the exception passes on.
  template <class K, class Find, class Set, class Del, class React>
  static bool childOfCollection(R& r, Orv::AttributeId aid, Find find, Set set, Del del,
                                React react) {
    K const key = decode<K>(r.in);
    if (r.id < 0) {
      if (r.applying) {
        (void)del(r.entity, key);
      } else {
        react(r.sa, key);
      }
      return true;
    }
    if (r.envelopeS) {
      std::size_t const consumed = r.in.readPosition() - r.envelopeStart;
      if (r.envelopeS < consumed)
        refuse(r.sa, r.id,
               "envelope entity-id offset " + std::to_string(r.envelopeS) + " before the " +
                   std::to_string(consumed) + " bytes read");
      (void)r.in.nextBytes(r.envelopeS - consumed);
    }
    Orv::Ptr<Orv::PtrInterface> child;
    {
      Orv::Expect scope(kChildExpectId);
      if (!r.applying) {
        react(r.sa, key);
        return true;
      }
      try {
        Orv::EntityId const id = peekChildId(r, aid, Orv::Name(key));
        auto found = find(r.entity, key);
        if (Orv::NboAttrLog::Demuxer* d = r.sa.streamDemuxer().ptr())
          (void)d->checkEphemeralEntityDeletion(found.ptr(), id, true);
        {
          Orv::MsgChannel::DeserializingEidAnchor anchor(id, &r.entity);
          childSetHook(r, key);
          child = set(r.entity, key);
        }
        if (echoSet(r.sa))
          react(r.sa, key);
      } catch (Orv::NameInUseException const&) {
        (void)del(r.entity, key);
        echoIs(r.sa, true);
        childSetHook(r, key);
        child = set(r.entity, key);
      }
    }
    if (child)
      child->orvMarkedForDeletionIs(false);
    if (Orv::MsgChannel::Constrainer::OrvEntry* m = r.sa.msgChannel())
      m->modeIs(Orv::MsgChannel::modeSynced);
    return true;
  }

  // The endpoint's fault injection for the name-in-use recovery.
  template <class K> static void childSetHook(R& r, K const& key) {
    if (Orv::NboAttrLog::Endpoint* ep = r.sa.endpoint())
      ep->childSetHook(Orv::Name(key));
  }

  // ---- the long string ------------------------------------------------------------------------

  // One piece of a long string per record. A text in progress is kept in the entity's flow-in;
  // the setter runs once, when the text is complete. A refused piece (not continuing the text
  // so far, past the cap, past the record) drops the partial text.
  template <class Set, class Resend> static bool longString(R& r, Set set, Resend resend) {
    Orv::NboAttrLog::Demuxer* d = r.sa.streamDemuxer().ptr();
    Orv::Ptr<Orv::NboAttrLog::FlowIn> const f = d ? d->flowIn(r.sa.entityId()) : nullptr;
    if (Orv::MsgChannel::Constrainer::OrvEntry* m = r.sa.msgChannel())
      m->modeIs(Orv::MsgChannel::modeSynced);
    if (!r.applying) {
      resend(r.sa);
      return true;
    }
    Orv::String8::Iterator local;
    Orv::String8::Iterator& text =
        f ? Orv::NboAttrLog::orvFlowInIterator<Orv::String8::Iterator>(f, kLongStringAttrId, false)
          : local;
    if (r.n != 0) {
      try {
        readPiece(r, text);
      } catch (...) {
        if (f && f->aid() == kLongStringAttrId)
          dropText(r, d, f);
        throw;
      }
    }
    if (!text.isPartial()) {
      Orv::String8 const whole(text);
      if (f)
        dropText(r, d, f);
      set(r.entity, whole);
    } else if (!f && d) {
      Orv::NboAttrLog::orvFlowInIteratorIs<Orv::String8::Iterator>(d->flowInIs(r.sa.entityId()),
                                                                   kLongStringAttrId, text);
    }
    return true;
  }

  // Reads one piece bounded to the record's n bytes; the input's end position is put back on
  // every way out.
  static void readPiece(R& r, Orv::String8::Iterator& text) {
    Orv::NboAttrLog::In& in = r.in;
    if (r.n > in.remaining())
      refuse(r.sa, r.id,
             "text piece of " + std::to_string(r.n) + " bytes past the record's " +
                 std::to_string(in.remaining()));
    std::size_t const end = in.endPosition();
    in.endPositionIs(in.readPosition() + r.n);
    struct Restore {
      Orv::NboAttrLog::In& in;
      std::size_t end;
      ~Restore() { in.endPositionIs(end); }
    } restore{in, end};
    Orv::Ptr<Orv::Connection::In> const base(&in);
    base >> text;
  }

  static void dropText(R& r, Orv::NboAttrLog::Demuxer* d,
                       Orv::Ptr<Orv::NboAttrLog::FlowIn> const& f) {
    f->iterIs(nullptr);
    f->aidIs(0);
    if (d && d->flowIn(r.sa.entityId()) == f)
      (void)d->flowInDel(r.sa.entityId());
  }
};

} // namespace Hardware::VornL3Unicast::AttrLog
