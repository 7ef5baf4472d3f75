// Shared pieces of the writer tests: the records an endpoint queued, read back from its frames;
// the flow-out's dirty bit of an attribute; an adapter made directly on any output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "AttrLogFixture.h"
#include "Orv/Exception.h"
#include "VornL3Unicast/AttrLog/Writers.h"
#include "VornL3Unicast/Status.h"

namespace Testing {
// Its own namespace: another test header has a record type and a reader of the same names,
// and the two must not meet at link time.
inline namespace writer {

inline std::string hexBytes(std::span<std::uint8_t const> bytes) {
  std::string s;
  char b[4];
  for (std::uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x ", v);
    s += b;
  }
  if (!s.empty())
    s.pop_back();
  return s;
}

inline std::uint32_t be32(std::uint8_t const* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// The writer tests' own record type: other test headers of this binary take records in
// another shape under the same names, so these live in a namespace of their own.
inline namespace writerRecords {

// One queued attribute record, as its frame carries it.
struct Rec {
  std::uint64_t eid = 0;
  std::int32_t aid = 0;
  bool variable = false;
  bool last = false;
  std::uint32_t size = 0;
  std::uint32_t code = 0;
  std::vector<std::uint8_t> payload;
};

// Takes every queued frame of the endpoint's output; markers are skipped.
inline std::vector<Rec> takeRecords(Endpoint& ep) {
  std::vector<Rec> out;
  while (ep.out()->hasFrame()) {
    auto f = ep.out()->frontFrame();
    if (f.size() >= 26 && f[4] == 1) {
      std::uint8_t const* p = f.data() + 5;
      Rec r;
      r.eid = (std::uint64_t{be32(p)} << 32) | be32(p + 4);
      r.aid = static_cast<std::int32_t>(be32(p + 8));
      r.variable = p[12] & 1;
      r.last = p[12] & 2;
      r.size = be32(p + 13);
      r.code = be32(p + 17);
      r.payload.assign(p + 21, f.data() + f.size());
      out.push_back(std::move(r));
    }
    ep.out()->popFrame();
  }
  return out;
}

} // namespace writerRecords

// Takes the queued frames as hex, frames joined by " | ".
inline std::string takeFrames(Endpoint& ep) {
  std::string s;
  while (ep.out()->hasFrame()) {
    if (!s.empty())
      s += " | ";
    s += hexBytes(ep.out()->frontFrame());
    ep.out()->popFrame();
  }
  return s;
}

// The flow-out's bit of attribute `id` (false without a flow-out).
template <class SA> bool dirtyBit(SA const& sa, Orv::AttributeId id) {
  auto fo = sa.flowOut();
  if (!fo)
    return false;
  for (auto const& l : SA::FlowOut::kBits)
    if (l.id == id)
      return fo->orvDirtyBitSet0()->bit(l.bit);
  ADD_FAILURE() << "no bit for " << id;
  return false;
}
template <class SA> void dirtyBitIs(SA const& sa, Orv::AttributeId id, bool on) {
  auto fo = sa.flowOut();
  ASSERT_NE(fo, nullptr);
  for (auto const& l : SA::FlowOut::kBits)
    if (l.id == id)
      fo->orvDirtyBitSet0()->bitIs(l.bit, on);
}

// The adapter of `e` on `out`, made through the entity's own attach.
template <class X>
Ptr<typename X::OrvNboAttrLogSa> adapterOn(Ptr<X> const& e, Ptr<Orv::NboAttrLog::Out> const& out,
                                           std::uint32_t flags = 0) {
  Ptr<AnySa> sa = e->orvNboAttrLogSaIs(flags, 0, out, nullptr);
  return Ptr<typename X::OrvNboAttrLogSa>(dynamic_cast<typename X::OrvNboAttrLogSa*>(sa.ptr()));
}

inline void flagsOn(Orv::StreamAdapter& sa, std::uint32_t bits) {
  sa.orv_bitSetIs(sa.orv_bitSet() | bits);
}
inline void flagsOff(Orv::StreamAdapter& sa, std::uint32_t bits) {
  sa.orv_bitSetIs(sa.orv_bitSet() & ~bits);
}

// Clears an attribute's handle in the load-time cache for its lifetime, as for a type that was
// not registered at load.
class NullHandle {
public:
  NullHandle(char const* type, char const* attr)
      : h_(Hardware::VornL3Unicast::Registration::attributeHandle(type, attr)) {
    if (h_) {
      saved_ = h_->value;
      h_->value = nullptr;
    }
  }
  NullHandle(NullHandle const&) = delete;
  NullHandle& operator=(NullHandle const&) = delete;
  ~NullHandle() {
    if (h_)
      h_->value = saved_;
  }

private:
  Hardware::VornL3Unicast::Registration::Handle* h_;
  Orv::OrvAttr const* saved_ = nullptr;
};

// A Status with an adapter on a's output, the runtime's answer to "write now?" scripted by
// `agree`, and every such question kept in `asked`.
class StatusWriterPair : public AttrLogPair {
protected:
  using SSa = VL::Status::OrvNboAttrLogSa;
  StatusWriterPair() {
    a.options().initialSync = false;
    a.options().prepareImmediateTransmission = [this](Orv::AttributeId id, bool noRoom) {
      asked.emplace_back(id, noRoom);
      return agree;
    };
  }
  void giveFlowOut() {
    (void)a.demuxer()->createFlowOut(Orv::Ptr<Orv::StreamAdapter>(sa.ptr()), Orv::ConnectDesc(),
                                     false, 0x7fffffff);
  }

  Orv::Ptr<VL::Status> e = make<VL::Status>("s");
  Orv::Ptr<SSa> sa;
  bool agree = true;
  std::vector<std::pair<Orv::AttributeId, bool>> asked;
};

} // namespace writer
} // namespace Testing
