// Shared pieces of the reader tests: payloads built with the log's own item writers, records
// sent from the peer end and pumped, records applied or re-sent directly, and one entity of
// each type attached on end a with a recording reactor behind its adapter.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "AttrLogFixture.h"
#include "Orv/Exception.h"
#include "VornL3Unicast/AttrLog/Records.h"
#include "VornL3Unicast/Testing/AclIntfRecorders.h"
#include "VornL3Unicast/Testing/AuditStatusRecorders.h"
#include "VornL3Unicast/Testing/StatusRecorders.h"
#include "VornL3Unicast/Testing/VornL3CliConfigRecorders.h"

namespace Testing {

using Bytes = std::vector<std::uint8_t>;
using Orv::AttributeId;

// A payload of the given items, each coded by the log's own writer of its type.
template <class... Items> Bytes bytes(Items const&... items) {
  Ptr<Orv::NboAttrLog::BufferOut> buf = Orv::newObject<Orv::NboAttrLog::BufferOut>();
  Ptr<Orv::NboAttrLog::Out> const out = buf;
  (VL::AttrLog::writeItem(out, items), ...);
  return buf->takeBytes();
}
inline Bytes operator+(Bytes x, Bytes const& y) {
  x.insert(x.end(), y.begin(), y.end());
  return x;
}
// A signed 32-bit item, as an envelope's scanned values are.
inline unsigned int i32(int v) { return static_cast<unsigned int>(v); }
inline unsigned short u16(unsigned v) { return static_cast<unsigned short>(v); }

// What a call raised: "" for nothing, the message for an E, "other: ..." for anything else.
template <class E, class F> std::string raised(F&& f) {
  try {
    f();
  } catch (E const& e) {
    return e.what();
  } catch (std::exception const& e) {
    return std::string("other: ") + e.what();
  }
  return "";
}

// One entity of type X on end a: its adapter and a recorder linked after the adapter.
template <class X> struct On {
  using Sa = typename X::OrvNboAttrLogSa;
  On(Endpoint& ep, char const* name, Orv::PtrInterface* context = nullptr)
      : e(EntityInfo<X>::make(Orv::Name(name))), out(ep.output()) {
    Ptr<AnySa> any = e->orvNboAttrLogSaIs(0, 0, out, context);
    sa = Ptr<Sa>(dynamic_cast<Sa*>(any.ptr()));
    rec = Orv::newObject<typename EntityInfo<X>::Recorder>();
    attach(*rec, e, true);
  }
  On(On const&) = delete;
  On& operator=(On const&) = delete;
  ~On() {
    rec->isRegisteredNotifieeIs(false);
    rec->notifierIs(nullptr);
    if (sa)
      (void)e->orvNboAttrLogSaDel(Ptr<Orv::NboAttrLog::Out const>(out.ptr()));
  }
  [[nodiscard]] std::uint64_t changes() const { return e->changeCount(); }
  [[nodiscard]] bool echo() const { return (sa->orv_bitSet() & 0x10u) != 0; }

  Ptr<X> e;
  Ptr<Orv::NboAttrLog::Out> out;
  Ptr<Sa> sa;
  Ptr<typename EntityInfo<X>::Recorder> rec;
};

class ReaderPair : public AttrLogPair {
protected:
  // The peer writes to a's entities: every record it sends is to be applied.
  ReaderPair() {
    a.out()->peerNameIs(Orv::String8("peer-b"));
    a.options().peerWrites = b.options().peerWrites = true;
  }

  // A record from the peer: framed on b's output (variable, so any payload passes the
  // framing), delivered to a and pumped. Gives the error a logged for it, or "".
  std::string fromPeer(Orv::EntityId const& id, AttributeId aid, Bytes const& payload) {
    Ptr<Orv::NboAttrLog::Out> const out = b.output();
    out->nextHeaderIs({id, aid, true, 0, 0, false});
    out << Orv::NboAttrLog::Out::TransactToken::begin;
    for (std::uint8_t v : payload)
      out << static_cast<unsigned char>(v);
    out << Orv::NboAttrLog::Out::TransactToken::end;
    std::size_t const before = a.errors().size();
    (void)Orv::NboAttrLog::deliver(b, a);
    (void)a.pump();
    return a.errors().size() > before ? a.errors().back().what : "";
  }
  std::string fromPeer(AnySa const& sa, AttributeId aid, Bytes const& payload) {
    return fromPeer(sa.entityId(), aid, payload);
  }

  // The applying path called directly, with a's reverse log over the payload; what it
  // raises passes on. The window is emptied afterwards.
  void apply(AnySa& sa, AttributeId aid, Bytes payload) {
    Orv::NboAttrLog::In& in = *a.in();
    in.windowIs(payload.data(), payload.size());
    struct Reset {
      Orv::NboAttrLog::In& in;
      ~Reset() { in.windowIs(std::span<std::uint8_t const>()); }
    } reset{in};
    sa.handleAttrDeserialization(aid, Orv::StreamAdapter::deserializationDefault,
                                 static_cast<unsigned int>(payload.size()), nullptr);
  }

  // The re-send path: the record handed in with an input of its own. Gives the bytes the
  // reader left unread.
  std::size_t resend(AnySa& sa, AttributeId aid, Bytes payload) {
    auto const n = static_cast<unsigned int>(payload.size());
    Ptr<Orv::NboAttrLog::In> in = Orv::newObject<Orv::NboAttrLog::In>(std::move(payload));
    sa.handleAttrDeserialization(aid, Orv::StreamAdapter::deserializationDefault, n, in);
    return in->remaining();
  }

  // Forgets what a has queued (records written while a test prepares its entities).
  void drainA() {
    while (a.out()->hasFrame())
      a.out()->popFrame();
  }
  // The attribute ids of the records a has queued (markers skipped), oldest first; the queue
  // is emptied.
  std::vector<AttributeId> sentByA() {
    std::vector<AttributeId> ids;
    for (; a.out()->hasFrame(); a.out()->popFrame()) {
      std::span<std::uint8_t const> const f = a.out()->frontFrame();
      if (f.size() >= 17 && f[4] == 1)
        ids.push_back(static_cast<AttributeId>(std::uint32_t{f[13]} << 24 |
                                               std::uint32_t{f[14]} << 16 |
                                               std::uint32_t{f[15]} << 8 | f[16]));
    }
    return ids;
  }
  [[nodiscard]] std::vector<AttributeId> reachedIds(Orv::StreamAdapter const* sa) const {
    std::vector<AttributeId> ids;
    for (Reached const& r : reached)
      if (r.sa == sa)
        ids.push_back(r.id);
    return ids;
  }
};

} // namespace Testing
