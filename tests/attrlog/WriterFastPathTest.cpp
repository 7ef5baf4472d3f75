// The immediate writers' usual case takes a short path: no gate is asked, no count is taken,
// and the record is framed inline on the connection's output. A hook that gives the runtime's
// own answer sends the same changes through every gate, as before; a random run of changes,
// pacing switches, flow-ins, room changes, records too large, flags and closes must leave the
// two worlds alike after every step.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AttrLogFixture.h"
#include "ConvergenceSteps.h"
#include "EntityState.h"
#include "Orv/Endpoint.h"
#include "VornL3Unicast/AttrLog/Adapter.h"
#include "VornL3Unicast/Status.h"

namespace Testing {
namespace {

using Orv::NboAttrLog::settle;

// A source end with a mounted Status and its mirror end. The full world's hook answers as the
// runtime does without one, so only the path differs.
struct World {
  explicit World(bool full) : src(0x5100), dst(0x5200) {
    Orv::NboAttrLog::connectPair(src, dst);
    if (full)
      src.options().prepareImmediateTransmission = [](Orv::AttributeId, bool noRoom) {
        return !noRoom;
      };
    src.options().reactorHook = [this](Orv::StreamAdapter&, Orv::AttributeId) {
      if (closeInNotice && src.isUp())
        src.close();
    };
    status = make<VL::Status>("s");
    sa = src.mount(status);
    (void)settle(src, dst);
  }
  Endpoint src, dst;
  Ptr<VL::Status> status;
  Ptr<AnySa> sa;
  bool closeInNotice = false;
};

std::string errorsOf(Endpoint const& ep) {
  std::string s = std::to_string(ep.errorCount());
  for (auto const& e : ep.errors())
    s += "; " + std::to_string(e.entityId.value()) + "/" + std::to_string(e.attrId) + " " + e.what;
  return s;
}

::testing::AssertionResult alike(World& fast, World& full, std::string const& trace, bool mirrors) {
  auto differ = [&](char const* what) {
    return ::testing::AssertionFailure() << what << " differ after: " << trace;
  };
  auto const f = fast.src.out()->unsent(), g = full.src.out()->unsent();
  if (std::vector<std::uint8_t>(f.begin(), f.end()) !=
      std::vector<std::uint8_t>(g.begin(), g.end()))
    return differ("the queued bytes");
  if (fast.src.out()->framesQueued() != full.src.out()->framesQueued() ||
      fast.src.out()->discardedRecords() != full.src.out()->discardedRecords() ||
      fast.src.out()->recordOpen() != full.src.out()->recordOpen())
    return differ("the output's counters");
  if (errorsOf(fast.src) != errorsOf(full.src) || errorsOf(fast.dst) != errorsOf(full.dst))
    return differ("the errors");
  if (fast.src.isUp() != full.src.isUp() || fast.src.closeReason() != full.src.closeReason())
    return differ("the connections");
  if (fast.sa->orv_bitSet() != full.sa->orv_bitSet())
    return differ("the adapter's flags");
  if (fast.src.demuxer()->flowOuts() != full.src.demuxer()->flowOuts())
    return differ("the flow-outs");
  if (fast.status->changeCount() != full.status->changeCount())
    return differ("the change counts");
  if (mirrors &&
      stateOf(mirrorOf<VL::Status>(fast.dst, "s")) != stateOf(mirrorOf<VL::Status>(full.dst, "s")))
    return differ("the mirrors");
  return ::testing::AssertionSuccess();
}

// One random step, the same in both worlds.
void step(World& w, unsigned op, unsigned k, unsigned v, std::size_t textSize) {
  VL::Status& s = *w.status;
  switch (op) {
  case 0:
    s.numVrfsIs(v);
    break;
  case 1: {
    VL::RouteStats r;
    r.routes = v;
    s.ipv4RouteStatsIs(r);
    break;
  }
  case 2:
    s.inUseArpBanksIs(k, v % 2 == 0);
    break;
  case 3:
    (void)s.inUseArpBanksDel(k);
    break;
  case 4:
    s.inUseArpEntriesIs(Hardware::Vorn::FapId(static_cast<std::uint16_t>(k)), v);
    break;
  case 5:
    (void)s.inUseArpEntriesDel(Hardware::Vorn::FapId(static_cast<std::uint16_t>(k)));
    break;
  case 6: {
    // Now and then more than a frame carries: the connection fails inside the record.
    VL::LpmStats l;
    l.routes = v;
    l.tbaStats = Orv::String8(std::string(textSize, static_cast<char>('a' + v % 26)));
    s.aradLpmStatsIs(l);
    break;
  }
  case 7: {
    std::ostringstream ignored;
    switchPacing(w.src, v % 2 == 0, ignored);
    break;
  }
  case 8:
    // A flow-in of one of the attributes above mutes its writer; or it ends.
    if (w.src.demuxer()->flowIns())
      (void)w.src.demuxer()->flowInDel(w.sa->entityId());
    else
      w.src.demuxer()->flowInIs(w.sa->entityId())->aidIs(v % 2 ? 263 : 288);
    break;
  case 9:
    w.src.out()->roomLimitIs(v % 3 == 0 ? 0 : SIZE_MAX);
    break;
  case 10: {
    // Muted, echo suppression (one-shot), read-only with its error returned.
    static constexpr std::uint32_t kBits[] = {Hardware::VornL3Unicast::AttrLog::kMuted, 0x10,
                                              Orv::StreamAdapter::kReadOnly};
    w.src.options().readOnlyErrorReturns = true;
    w.sa->orv_bitSetIs(w.sa->orv_bitSet() ^ kBits[v % 3]);
    break;
  }
  case 11: {
    std::ostringstream ignored;
    partialDelivery(w.src, w.dst, v % 4, ignored);
    break;
  }
  case 12:
    w.closeInNotice = v % 8 == 0;
    break;
  default:
    if (v % 16 == 0 && w.src.isUp())
      w.src.close();
  }
}

// Both worlds take the same seeded run of `steps` steps; the mirrors are compared every 32
// steps and once both ends have settled.
::testing::AssertionResult runBoth(unsigned seed, int steps) {
  World fast(false), full(true);
  std::mt19937 rng(seed);
  std::string trace;
  for (int i = 0; i < steps; ++i) {
    unsigned const op = rng() % 14, k = rng() % 24, v = rng() % 1000;
    std::size_t const text = rng() % 8 == 0 ? 32768 + rng() % 64 : rng() % 64;
    trace += std::to_string(op) + ":" + std::to_string(k) + ":" + std::to_string(v) + " ";
    step(fast, op, k, v, text);
    step(full, op, k, v, text);
    if (auto r = alike(fast, full, trace, i % 32 == 31); !r)
      return r;
  }
  for (World* w : {&fast, &full}) {
    // What only the test sets goes before the ends settle: a flow-in that never ends and the
    // muting flags would keep a deferred change owed for ever.
    w->closeInNotice = false;
    w->src.out()->roomLimitIs(SIZE_MAX);
    (void)w->src.demuxer()->flowInDel(w->sa->entityId());
    w->sa->orv_bitSetIs(w->sa->orv_bitSet() & ~(Hardware::VornL3Unicast::AttrLog::kMuted | 0x10u |
                                                Orv::StreamAdapter::kReadOnly));
    (void)settle(w->src, w->dst);
  }
  return alike(fast, full, trace + "settled", true);
}

// Seeds 1 to VORN_CONVERGENCE_SEEDS (24 without it), or the one VORN_CONVERGENCE_SEED names.
TEST(WriterFastPathTest, RandomRunsMatchTheFullGates) {
  char const* many = std::getenv("VORN_CONVERGENCE_SEEDS");
  char const* one = std::getenv("VORN_CONVERGENCE_SEED");
  unsigned const first = one ? static_cast<unsigned>(std::stoul(one)) : 1;
  unsigned const last = one ? first : many ? static_cast<unsigned>(std::stoul(many)) : 24;
  for (unsigned seed = first; seed <= last; ++seed)
    ASSERT_TRUE(runBoth(seed, 256)) << "seed " << seed;
}

} // namespace
} // namespace Testing
