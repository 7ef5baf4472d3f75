// Two endpoints replicate a Status with its children and a Request, in immediate mode and with
// the initial sync off: every change made on one end reaches the other as one record, is
// applied through the mirror's own setters, heard there once as a local change, and never
// echoed back. The same from the other end; nothing is left behind after teardown.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EntityState.h"
#include "Orv/Endpoint.h"
#include "Orv/GenericIf.h"
#include "VornL3Unicast/Reflection/Wrapper.h"
#include "VornL3Unicast/Status.h"
#include "VornL3Unicast/StatusReflection.h"
#include "VornL3Unicast/Testing/StatusRecorders.h"
#include "support/AllocCounter.h"
#include "support/Attach.h"
#include "support/Listeners.h"

namespace {

using namespace Testing;
namespace VL = Hardware::VornL3Unicast;
using Orv::Name;
using Orv::Ptr;
using Orv::NboAttrLog::Endpoint;
using Op = Orv::GenericIf::AttributeOp;

template <class X> Ptr<Orv::Entity::OrvNboAttrLogSa> adapterOn(Ptr<X> const& e, Endpoint& ep) {
  return e ? e->orvNboAttrLogSa(Ptr<Orv::NboAttrLog::Out const>(ep.output().ptr())) : nullptr;
}

// The records queued on the endpoint's output keep the frame rules: the last-record flag never
// set, recordCode 151 only on the child records of Status (308, 309), a fixed record's payload
// exactly its valueSize. Gives how many records it saw.
std::size_t checkQueuedRecords(Endpoint& ep, std::string& broken) {
  std::span<std::uint8_t const> const q = ep.out()->unsent();
  auto be = [&](std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
      v = (v << 8) | q[at + static_cast<std::size_t>(i)];
    return v;
  };
  std::size_t records = 0;
  for (std::size_t at = 0; at + 4 <= q.size();) {
    std::size_t const len = be(at, 4);
    std::size_t const body = at + 4;
    if (q[body] == 1) {
      ++records;
      auto const aid = static_cast<std::int32_t>(be(body + 9, 4));
      std::uint8_t const flags = q[body + 13];
      auto const size = be(body + 14, 4);
      auto const code = be(body + 18, 4);
      std::size_t const payload = len - 22;
      if (flags & 2)
        broken += " last-record flag on " + std::to_string(aid) + ";";
      if ((code == 151) != (aid == 308 || aid == 309))
        broken += " code " + std::to_string(code) + " on " + std::to_string(aid) + ";";
      if (!(flags & 1) && payload != size)
        broken += " fixed " + std::to_string(aid) + " carries " + std::to_string(payload) + ";";
    }
    at = body + len;
  }
  return records;
}

// Runs the steps on `src`, checking `dst` after each settle.
void replicate(Endpoint& src, Endpoint& dst, Endpoint& a, Endpoint& b) {
  Ptr<VL::Status> s = Orv::newObject<VL::Status>(Name("s"));
  Ptr<VL::Request> r = Orv::newObject<VL::Request>(Name("r"));
  Ptr<Orv::Entity::OrvNboAttrLogSa> const ss = src.mount(s);
  Ptr<Orv::Entity::OrvNboAttrLogSa> const rs = src.mount(r);
  (void)Orv::NboAttrLog::settle(a, b);
  Ptr<VL::Status> const ms = mirrorOf<VL::Status>(dst, "s");
  Ptr<VL::Request> const mr = mirrorOf<VL::Request>(dst, "r");
  ASSERT_NE(ms, nullptr);
  ASSERT_NE(mr, nullptr);
  EXPECT_EQ(adapterOn(ms, dst)->entityId(), ss->entityId()) << "the mirror takes the same id";
  EXPECT_EQ(adapterOn(mr, dst)->entityId(), rs->entityId());
  std::uint64_t const dstFrames = dst.out()->framesQueued();

  Listeners heard;
  heard.listen(ms);
  heard.listen(mr);
  VL::RouteStats stats;
  stats.routes = 10;
  stats.unprogrammedAdjs = 3;
  struct Step {
    char const* what;
    std::function<void()> change;
    std::string heard;
  };
  Step const steps[] = {
      {"lemV4RouteStats set to a child", [&] { (void)s->lemV4RouteStatsIs(Name("c1")); },
       "onLemV4RouteStats()"},
      {"numVrfs 5", [&] { s->numVrfsIs(5); }, "onNumVrfs()"},
      {"ipv4RouteStats", [&] { s->ipv4RouteStatsIs(stats); }, "onIpv4RouteStats()"},
      {"inUseArpEntries[12] = 300", [&] { s->inUseArpEntriesIs(Hardware::Vorn::FapId(12), 300); },
       "onInUseArpEntries(12)"},
      {"inUseArpBanks[7] = true", [&] { s->inUseArpBanksIs(7, true); }, "onInUseArpBanks(7)"},
      {"the child's routeCount[3] = 9", [&] { s->lemV4RouteStats()->routeCountIs(3, 9); },
       "onRouteCount(3)"},
      {"statusRequestId", [&] { r->statusRequestIdIs(42); }, "onStatusRequestId()"},
      {"inUseArpBanks[7] deleted", [&] { (void)s->inUseArpBanksDel(7); }, "onInUseArpBanks(7)"},
      {"lemV4RouteStats replaced by a child of another name",
       [&] { (void)s->lemV4RouteStatsIs(Name("c2")); }, "onLemV4RouteStats()"},
  };
  for (Step const& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    std::string broken;
    EXPECT_EQ(checkQueuedRecords(src, broken), 1u) << "one record per change, written at once";
    EXPECT_EQ(broken, "");
    (void)Orv::NboAttrLog::settle(a, b);
    EXPECT_EQ(stateOf(ms), stateOf(s));
    EXPECT_EQ(stateOf(mr), stateOf(r));
    Ptr<VL::LemRouteStats> const c = s->lemV4RouteStats();
    Ptr<VL::LemRouteStats> const mc = ms->lemV4RouteStats();
    ASSERT_EQ(mc != nullptr, c != nullptr);
    if (c) {
      EXPECT_EQ(mc->name(), c->name());
      EXPECT_EQ(stateOf(mc), stateOf(c));
      ASSERT_NE(adapterOn(mc, dst), nullptr);
      EXPECT_EQ(adapterOn(mc, dst)->entityId(), adapterOn(c, src)->entityId())
          << "the mirror's child adapter carries the child's id";
    }
    EXPECT_EQ(heard.take(), Log{step.heard}) << "one change per applied record";
    heard.listen(mc); // the child's own changes are heard from now on
    EXPECT_EQ(dst.out()->framesQueued(), dstFrames) << "nothing echoed";
    EXPECT_TRUE(echoClear(a));
    EXPECT_TRUE(echoClear(b));
    EXPECT_TRUE(a.errors().empty()) << (a.errors().empty() ? "" : a.errors().back().what);
    EXPECT_TRUE(b.errors().empty()) << (b.errors().empty() ? "" : b.errors().back().what);
  }
  // The end state, read directly as well.
  EXPECT_EQ(stateOf(ms).size(), EntityInfo<VL::Status>::genericAttrs().size());
  EXPECT_EQ(ms->numVrfs(), 5u);
  EXPECT_EQ(ms->ipv4RouteStats(), stats);
  EXPECT_EQ(ms->inUseArpEntries(Hardware::Vorn::FapId(12)), 300u);
  EXPECT_FALSE(ms->orvInUseArpBanksMap().isMember(7));
  EXPECT_EQ(mr->statusRequestId(), 42u);
  ASSERT_NE(ms->lemV4RouteStats(), nullptr);
  EXPECT_EQ(ms->lemV4RouteStats()->name(), Name("c2"));
  EXPECT_EQ(ms->lemV4RouteStats()->orvRouteCountMap().members(), 0u) << "a new child";
}

Orv::NboAttrLog::EndpointOptions immediate() {
  Orv::NboAttrLog::EndpointOptions o;
  o.initialSync = false;
  return o;
}

TEST(Replication, FirstReplicationInImmediateModeBothWays) {
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "from b to a" : "from a to b");
    Endpoint a(1), b(2);
    Orv::NboAttrLog::connectPair(a, b, immediate());
    if (swapped)
      replicate(b, a, a, b);
    else
      replicate(a, b, a, b);
  }
}

TEST(Replication, LeavesNothingBehind) {
  auto run = [] {
    Endpoint a(1), b(2);
    Orv::NboAttrLog::connectPair(a, b, immediate());
    replicate(a, b, a, b);
  };
  run(); // builds what the process keeps (descriptors, tables)
  std::int64_t const live = liveAllocations();
  run();
  EXPECT_EQ(liveAllocations(), live);
}

// Random changes made on either end, one settle after each: the two ends hold the same state
// after every step, nothing is refused and no adapter keeps echo suppression. Children come and
// go (replaced, deleted, their own collections changed), so records reach children whose
// adapters were made from a peer's record. VORN_MODEL_SEEDS asks for more seeds.
TEST(Replication, RandomChangesOnEitherEndConverge) {
  char const* env = std::getenv("VORN_MODEL_SEEDS");
  unsigned const seeds = env ? static_cast<unsigned>(std::stoul(env)) : 5;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    Endpoint a(1), b(2);
    Orv::NboAttrLog::EndpointOptions o = immediate();
    o.peerWrites = true; // changes made on the mirror go back
    Orv::NboAttrLog::connectPair(a, b, o);
    Ptr<VL::Status> const as = Orv::newObject<VL::Status>(Name("s"));
    Ptr<VL::Request> const ar = Orv::newObject<VL::Request>(Name("r"));
    (void)a.mount(as);
    (void)a.mount(ar);
    (void)Orv::NboAttrLog::settle(a, b);
    Ptr<VL::Status> const bs = mirrorOf<VL::Status>(b, "s");
    Ptr<VL::Request> const br = mirrorOf<VL::Request>(b, "r");
    ASSERT_TRUE(bs && br);
    std::mt19937 rng(seed);
    char const* const names[] = {"c1", "c2"};
    for (int step = 0; step < 200; ++step) {
      bool const onA = rng() % 2 == 0;
      VL::Status& s = onA ? *as : *bs;
      VL::Request& r = onA ? *ar : *br;
      unsigned const k = rng() % 6;
      unsigned const v = rng() % 3;
      Ptr<VL::LemRouteStats> const child = k % 2 ? s.lemV4RouteStats() : s.lemV6RouteStats();
      switch (rng() % 10) {
      case 0:
        s.numVrfsIs(v);
        break;
      case 1:
        v ? s.inUseArpBanksIs(k, v == 1) : (void)s.inUseArpBanksDel(k);
        break;
      case 2:
        v ? s.inUseArpEntriesIs(Hardware::Vorn::FapId(k), v)
          : (void)s.inUseArpEntriesDel(Hardware::Vorn::FapId(k));
        break;
      case 3:
        v ? s.aradLpmBankPercentFreeIs(k, v) : (void)s.aradLpmBankPercentFreeDel(k);
        break;
      case 4:
        (void)(k % 2 ? s.lemV4RouteStatsIs(Name(names[v % 2]))
                     : s.lemV6RouteStatsIs(Name(names[v % 2])));
        break;
      case 5:
        (void)(k % 2 ? s.lemV4RouteStatsDel() : s.lemV6RouteStatsDel());
        break;
      case 6:
        if (child)
          v ? child->routeCountIs(k, v) : (void)child->routeCountDel(k);
        break;
      case 7:
        if (child)
          child->prefixLenInLemIs(k, v == 1);
        break;
      case 8:
        r.statusRequestIdIs(v);
        break;
      default:
        s.statusUpdatedTimeIs(v + 0.5);
      }
      std::string broken;
      (void)checkQueuedRecords(a, broken);
      (void)checkQueuedRecords(b, broken);
      ASSERT_EQ(broken, "") << "seed " << seed << ", step " << step;
      (void)Orv::NboAttrLog::settle(a, b);
      std::string const where = "seed " + std::to_string(seed) + ", step " + std::to_string(step);
      ASSERT_EQ(stateOf(bs), stateOf(as)) << where;
      ASSERT_EQ(stateOf(br), stateOf(ar)) << where;
      for (bool v4 : {true, false}) {
        Ptr<VL::LemRouteStats> const ca = v4 ? as->lemV4RouteStats() : as->lemV6RouteStats();
        Ptr<VL::LemRouteStats> const cb = v4 ? bs->lemV4RouteStats() : bs->lemV6RouteStats();
        ASSERT_EQ(ca != nullptr, cb != nullptr) << where;
        if (ca) {
          ASSERT_EQ(ca->name(), cb->name()) << where;
          ASSERT_EQ(stateOf(ca), stateOf(cb)) << where;
        }
      }
      ASSERT_TRUE(a.errors().empty()) << where << ": " << a.errors().back().what;
      ASSERT_TRUE(b.errors().empty()) << where << ": " << b.errors().back().what;
      ASSERT_TRUE(echoClear(a)) << where;
      ASSERT_TRUE(echoClear(b)) << where;
    }
  }
}

} // namespace
