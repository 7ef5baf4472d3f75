// A pair of endpoints driven round by round with every frame from a to b kept in order, so a
// test can read what crossed the wire (markers and records) besides the state it left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Frames.h"
#include "Orv/Endpoint.h"

namespace Testing {

// One frame as it crossed.
inline Frame frameOf(std::span<std::uint8_t const> f) {
  Frame out;
  std::uint32_t const len = be32(f.data());
  std::uint8_t const* body = f.data() + 5;
  out.marker = f[4] == 2;
  out.entityId = (std::uint64_t{be32(body)} << 32) | be32(body + 4);
  out.aid = static_cast<int>(be32(body + 8));
  if (out.marker)
    out.type = be32(body + 12);
  else if (len >= 22) {
    out.code = be32(body + 17);
    out.payload = hexBytes(body + 21, len - 1 - 21);
  }
  return out;
}

// Moves whole frames from `from` into `to`'s ring as space allows, keeping them in `log`.
inline std::size_t deliverKept(Orv::NboAttrLog::Endpoint& from, Orv::NboAttrLog::Endpoint& to,
                               std::vector<Frame>& log) {
  std::size_t moved = 0;
  Orv::NboAttrLog::ConnectionOut& out = *from.out();
  while (to.isUp() && out.hasFrame()) {
    std::span<std::uint8_t const> const f = out.frontFrame();
    if (f.size() > to.ringSpace())
      break;
    log.push_back(frameOf(f));
    to.receive(f);
    moved += f.size();
    out.popFrame();
  }
  return moved;
}

// Runs a's flow-outs, the delivery and b's pump round by round until a begin marker of
// attribute `aid` has crossed to b, and stops after b has pumped that round; false when none
// came within `maxRounds`.
inline bool runUntilBeginCrossed(Orv::NboAttrLog::Endpoint& a, Orv::NboAttrLog::Endpoint& b,
                                 int aid, int maxRounds = 500) {
  std::vector<Frame> wire;
  for (int round = 0; round < maxRounds; ++round) {
    (void)a.runFlowOuts();
    bool crossed = false;
    for (std::size_t i = wire.size(); deliverKept(a, b, wire), i < wire.size(); ++i)
      if (wire[i].marker && wire[i].aid == aid && wire[i].type == 0) {
        crossed = true;
        break;
      }
    (void)b.pump();
    if (crossed)
      return true;
  }
  return false;
}

// settle() with the frames from a to b kept; returns the rounds in which a's flow-outs ran.
inline std::size_t settleKept(Orv::NboAttrLog::Endpoint& a, Orv::NboAttrLog::Endpoint& b,
                              std::vector<Frame>& aToB, std::size_t maxRounds = 20000) {
  std::size_t walks = 0;
  for (std::size_t rounds = 0;; ++rounds) {
    std::size_t moved = deliverKept(a, b, aToB) + Orv::NboAttrLog::deliver(b, a);
    moved += a.pump() + b.pump();
    std::size_t const ran = a.runFlowOuts();
    walks += ran != 0;
    moved += ran + b.runFlowOuts();
    if (moved == 0)
      return walks;
    if (rounds >= maxRounds) {
      ADD_FAILURE() << "still moving after " << rounds << " rounds";
      return walks;
    }
  }
}

} // namespace Testing
