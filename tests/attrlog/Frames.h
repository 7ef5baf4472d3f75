// Reading back what an endpoint queued: each frame as a short text, and the pieces the
// flow-out tests share (an adapter with a flow-out the demuxer keeps, scripted answers).
//     "B275"  begin marker of 275     "E275" end     "A275" abort
//     "275:00000001 0000000a"  record 275, its payload in hex, one group per item the test
//                              names (the groups are only for reading: bytes are compared)
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "AttrLogFixture.h"

namespace Testing {

inline std::string hexBytes(std::uint8_t const* p, std::size_t n) {
  std::string s;
  char b[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

inline std::uint32_t be32(std::uint8_t const* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// One record's payload items, for the expected texts.
inline std::string u32h(std::uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}
inline std::string u16h(std::uint32_t v) {
  char b[5];
  std::snprintf(b, sizeof b, "%04x", v & 0xffffu);
  return b;
}
inline std::string boolh(bool v) { return v ? "01" : "00"; }
inline std::string strh(std::string const& s) {
  return u32h(static_cast<std::uint32_t>(s.size())) +
         hexBytes(reinterpret_cast<std::uint8_t const*>(s.data()), s.size());
}
inline std::string rec(int aid, std::string const& payload) {
  return std::to_string(aid) + ":" + payload;
}

struct Frame {
  bool marker = false;
  std::uint64_t entityId = 0;
  int aid = 0;
  std::uint32_t type = 0; // a marker's type
  std::uint32_t code = 0; // a record's code
  std::string payload;    // hex
  [[nodiscard]] std::string text() const {
    if (marker)
      return std::string(type == 0   ? "B"
                         : type == 1 ? "A"
                         : type == 2 ? "E"
                                     : "?") +
             std::to_string(aid);
    return rec(aid, payload);
  }
};

// Takes the frames queued on the endpoint's output, at most `max` (they count as sent), or
// only reads them.
inline std::vector<Frame> drainFrames(Orv::NboAttrLog::Endpoint& ep, std::size_t max = SIZE_MAX,
                                      bool take = true) {
  std::vector<Frame> out;
  auto bytes = ep.out()->unsent();
  std::size_t i = 0;
  while (i + 5 <= bytes.size() && out.size() < max) {
    std::uint32_t const len = be32(&bytes[i]);
    std::uint8_t const* body = &bytes[i + 5];
    Frame f;
    f.marker = bytes[i + 4] == 2;
    f.entityId = (std::uint64_t{be32(body)} << 32) | be32(body + 4);
    f.aid = static_cast<int>(be32(body + 8));
    if (f.marker) {
      f.type = be32(body + 12);
    } else {
      f.code = be32(body + 17);
      f.payload = hexBytes(body + 21, len - 1 - 21);
    }
    out.push_back(f);
    i += 4 + len;
  }
  if (take)
    ep.out()->consumed(i);
  return out;
}

inline std::vector<std::string> texts(std::vector<Frame> const& fs) {
  std::vector<std::string> t;
  for (Frame const& f : fs)
    t.push_back(f.text());
  return t;
}
inline std::vector<std::string> drain(Orv::NboAttrLog::Endpoint& ep) {
  return texts(drainFrames(ep));
}

// An entity of X with an adapter on `ep`'s output and, unless `start` is 0x7fffffff and
// `flowOut` false, a flow-out that the demuxer keeps.
template <class X> struct Mounted {
  Ptr<X> e;
  Ptr<typename X::OrvNboAttrLogSa> sa;
  [[nodiscard]] Ptr<typename X::OrvNboAttrLogSa::FlowOut> fo() const { return sa->flowOut(); }
  void flagsSet(std::uint32_t bits) const { sa->orv_bitSetIs(sa->orv_bitSet() | bits); }
  void flagsClear(std::uint32_t bits) const { sa->orv_bitSetIs(sa->orv_bitSet() & ~bits); }
};

template <class X> Mounted<X> mountOn(Orv::NboAttrLog::Endpoint& ep, Ptr<X> e) {
  Mounted<X> m;
  m.e = std::move(e);
  Ptr<AnySa> any = m.e->orvNboAttrLogSaIs(0, 0, ep.output(), nullptr);
  m.sa = Ptr<typename X::OrvNboAttrLogSa>(dynamic_cast<typename X::OrvNboAttrLogSa*>(any.ptr()));
  return m;
}

template <class X>
Mounted<X> mountWithFlowOut(Orv::NboAttrLog::Endpoint& ep, Ptr<X> e, Orv::AttributeId start) {
  Mounted<X> m = mountOn(ep, std::move(e));
  ep.demuxer()->flowOutDel(m.sa.ptr());
  (void)ep.demuxer()->createFlowOut(Ptr<Orv::StreamAdapter>(m.sa.ptr()), Orv::ConnectDesc(), false,
                                    start);
  (void)drain(ep);
  return m;
}

// continueFlowOut() answers true `n` times, then false until the next walk starts.
inline void budgetIs(Orv::NboAttrLog::Endpoint& ep, Orv::StreamAdapter const& sa, unsigned int n) {
  ep.options().flowOutBudget = n;
  sa.orvWalkStarted();
}

} // namespace Testing
