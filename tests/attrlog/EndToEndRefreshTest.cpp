// A populated Status reaching a fresh peer through a narrow output and a small step budget,
// in both write modes; and a peer that already holds an older copy of it being refreshed, by
// the initial sync and by sync-mode records: what the source no longer has goes, nothing else.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EntityState.h"
#include "VornL3Unicast/AuditStatus.h"
#include "VornL3Unicast/Status.h"
#include "Wire.h"

namespace {

using namespace Testing;
namespace VL = Hardware::VornL3Unicast;
using Hardware::Vorn::FapId;
using Orv::Name;
using Orv::Ptr;
using Orv::NboAttrLog::Endpoint;
using Orv::NboAttrLog::EndpointOptions;
using AnySa = Orv::Entity::OrvNboAttrLogSa;

// 100 keys in each of inUseArpEntries, inUseArpBanks and aradLpmBankPercentFree, every
// singular attribute set, two children with entries of their own.
void populate(VL::Status& s) {
  for (unsigned k = 0; k < 100; ++k) {
    s.inUseArpEntriesIs(FapId(k * 3), k + 1);
    s.inUseArpBanksIs(k * 2654435761u, k % 3 == 0);
    s.aradLpmBankPercentFreeIs(k, 100 - k);
  }
  for (SingularProbe<VL::Status> const& p : EntityInfo<VL::Status>::singulars())
    p.set(s);
  s.numBackupViaUpdatesInc(4);
  int n = 0;
  for (char const* c : {"v4", "v6"}) {
    Ptr<VL::LemRouteStats> child =
        n++ ? s.lemV6RouteStatsIs(Name(c)) : s.lemV4RouteStatsIs(Name(c));
    for (unsigned k = 0; k < 10; ++k) {
      child->routeCountIs(k, k * n);
      child->prefixLenInLemIs(k * 5, k % 2 == 0);
    }
    child->hostCountIs(7);
    child->hostsInLemIs(true);
  }
}

::testing::AssertionResult sameStatus(Ptr<VL::Status> const& replica, Ptr<VL::Status> const& src) {
  if (!replica)
    return ::testing::AssertionFailure() << "no replica";
  if (stateOf(replica) != stateOf(src))
    return ::testing::AssertionFailure() << "the Status differs";
  for (bool v4 : {true, false}) {
    Ptr<VL::LemRouteStats> const c = v4 ? src->lemV4RouteStats() : src->lemV6RouteStats();
    Ptr<VL::LemRouteStats> const m = v4 ? replica->lemV4RouteStats() : replica->lemV6RouteStats();
    if ((c == nullptr) != (m == nullptr))
      return ::testing::AssertionFailure() << (v4 ? "v4" : "v6") << " child present on one end";
    if (c && (c->name() != m->name() || stateOf(c) != stateOf(m)))
      return ::testing::AssertionFailure() << (v4 ? "v4" : "v6") << " child differs";
  }
  return ::testing::AssertionSuccess();
}

// Per (entity, attribute): the marker types in wire order, and where each entry record fell
// relative to them.
struct MarkerCheck {
  std::map<std::pair<std::uint64_t, int>, std::string> markers;
  std::map<std::pair<std::uint64_t, int>, unsigned> outside; // records not between B and E
  explicit MarkerCheck(std::vector<Frame> const& wire) {
    std::map<std::pair<std::uint64_t, int>, int> open; // 0 none yet, 1 inside, 2 after
    for (Frame const& f : wire) {
      auto const k = std::make_pair(f.entityId, f.aid);
      if (f.marker) {
        markers[k] += f.type == 0 ? "B" : f.type == 2 ? "E" : "A";
        open[k] = f.type == 0 ? 1 : 2;
      } else if (open[k] != 1) {
        ++outside[k];
      }
    }
  }
};

TEST(EndToEnd, APopulatedStatusReachesAFreshPeerThroughANarrowOutputInBothModes) {
  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred" : "immediate");
    EndpointOptions o;
    o.flowOutBudget = 3;
    o.deferredMode = deferred;
    Endpoint a(1, o), b(2, o);
    Orv::NboAttrLog::connectPair(a, b, o);
    a.out()->roomLimitIs(120); // a few records (the test hook, below what an endpoint accepts)
    Ptr<VL::Status> const s = Orv::newObject<VL::Status>(Name("s"));
    populate(*s);
    Ptr<Orv::Entity::OrvNboAttrLogSa> const sa = a.mount(s);
    std::vector<Frame> wire;
    std::size_t const walks = settleKept(a, b, wire);
    EXPECT_GT(walks, 30u) << "the resyncs were sliced";
    Ptr<VL::Status> const m = mirrorOf<VL::Status>(b, "s");
    ASSERT_TRUE(sameStatus(m, s));
    EXPECT_TRUE(a.errors().empty()) << a.errors().front().what;
    EXPECT_TRUE(b.errors().empty()) << b.errors().front().what;
    EXPECT_TRUE(echoClear(a));
    EXPECT_TRUE(echoClear(b));
    EXPECT_EQ(a.demuxer()->flowOuts(), 0u) << "every flow-out released once clean";
    EXPECT_EQ(b.demuxer()->flowIns(), 0u);

    MarkerCheck const check(wire);
    std::uint64_t const id = sa->entityId().value();
    for (int aid : {283, 288, 275}) {
      SCOPED_TRACE(aid);
      EXPECT_EQ(check.markers.count({id, aid}) ? check.markers.at({id, aid}) : "", "BE")
          << "one marker 0 and one marker 2 for the whole sliced resync";
      EXPECT_EQ(check.outside.count({id, aid}), 0u) << "every entry between them";
    }
    for (auto const& [key, seq] : check.markers)
      EXPECT_TRUE(seq == "BE") << key.first << "/" << key.second << ": " << seq;
    for (auto const& [key, n] : check.outside)
      EXPECT_EQ(check.markers.count(key), 0u)
          << n << " records of " << key.second << " outside its markers";

    // Clean now: a change goes out alone, with no marker.
    wire.clear();
    s->inUseArpEntriesIs(FapId(1), 5);
    (void)settleKept(a, b, wire);
    EXPECT_TRUE(sameStatus(m, s));
    EXPECT_EQ(texts(wire).size(), 1u);
    EXPECT_EQ(a.demuxer()->flowOuts(), 0u);
  }
}

// A record of 135 (the peer's sync mode) for the entity, from a.
void sendSyncMode(Endpoint& a, Orv::EntityId const& id, std::uint32_t mode) {
  using Token = Orv::NboAttrLog::Out::TransactToken;
  Ptr<Orv::NboAttrLog::Out> out = a.output();
  out->nextHeaderIs({id, 135, false, 4, 0, false});
  out << Token::begin << mode << Token::end;
}

TEST(EndToEnd, AMountRefreshesAnOlderCopyAndSyncModeRecordsDeleteWhatWasNotSentInBetween) {
  Ptr<VL::Status> older;
  {
    // The earlier connection leaves b with a copy holding one more entry and a v4 child.
    Endpoint a(1), b(2);
    Orv::NboAttrLog::connectPair(a, b);
    Ptr<VL::Status> const s = Orv::newObject<VL::Status>(Name("s"));
    populate(*s);
    s->inUseArpEntriesIs(FapId(2000), 9);
    (void)a.mount(s);
    (void)Orv::NboAttrLog::settle(a, b);
    older = mirrorOf<VL::Status>(b, "s");
    ASSERT_TRUE(sameStatus(older, s));
    ASSERT_NE(older->lemV4RouteStats(), nullptr);
    a.close();
    b.close();
  }
  Endpoint a(3), b(4);
  Orv::NboAttrLog::connectPair(a, b);
  (void)b.root()->entryIs(Name("s"), older);
  Ptr<VL::Status> const s = Orv::newObject<VL::Status>(Name("s"));
  populate(*s);
  (void)s->lemV4RouteStatsDel();
  Ptr<Orv::Entity::OrvNboAttrLogSa> const sa = a.mount(s);
  std::vector<Frame> wire;
  std::size_t const fromB = b.out()->framesQueued();
  (void)settleKept(a, b, wire);
  ASSERT_EQ(mirrorOf<VL::Status>(b, "s"), older) << "b reuses its entity";
  EXPECT_TRUE(sameStatus(older, s));
  EXPECT_FALSE(older->orvInUseArpEntriesMap().isMember(FapId(2000))) << "deleted by marker 2";
  EXPECT_EQ(older->lemV4RouteStats(), nullptr) << "deleted by the source's -308";
  EXPECT_EQ(b.out()->framesQueued(), fromB) << "nothing echoed to a";
  EXPECT_TRUE(a.errors().empty()) << a.errors().front().what;
  EXPECT_TRUE(b.errors().empty()) << b.errors().front().what;
  bool minus308 = false;
  for (Frame const& f : wire)
    minus308 |= !f.marker && f.aid == -308;
  EXPECT_TRUE(minus308);

  // Mode 2 begins every swept collection; what a sends before another mode stays, the rest of
  // those collections goes; singular attributes and the children are not swept.
  sendSyncMode(a, sa->entityId(), 2);
  s->aradLpmBankPercentFreeIs(5, 55);
  s->inUseArpEntriesIs(FapId(3), 8);
  s->inUseArpBanksIs(2654435761u, true);
  sendSyncMode(a, sa->entityId(), 1);
  (void)Orv::NboAttrLog::settle(a, b);
  EXPECT_TRUE(b.errors().empty()) << b.errors().front().what;
  EXPECT_EQ(older->aradLpmBankPercentFree().members(), 1u);
  EXPECT_EQ(older->aradLpmBankPercentFree(5), 55u);
  EXPECT_EQ(older->inUseArpEntries().members(), 1u);
  EXPECT_EQ(older->inUseArpEntries(FapId(3)), 8u);
  EXPECT_EQ(older->inUseArpBanks().members(), 1u);
  EXPECT_EQ(older->numVrfs(), s->numVrfs());
  ASSERT_NE(older->lemV6RouteStats(), nullptr);
  EXPECT_EQ(stateOf(older->lemV6RouteStats()), stateOf(s->lemV6RouteStats()));
  EXPECT_EQ(b.out()->framesQueued(), fromB) << "the deletions are not echoed";
  EXPECT_EQ(b.demuxer()->flowIns(), 0u);
  EXPECT_TRUE(echoClear(b));
}

// A child that goes while its own resync is open on the peer: the peer's flow-in goes with the
// child, also when a remount of the parent has cut the child's resync so that its end never
// comes.
TEST(EndToEnd, AChildThatGoesInTheMiddleOfItsResyncLeavesNoFlowInAtThePeer) {
  struct Row {
    char const* what;
    std::function<void(VL::Status&, AnySa&)> change;
  };
  Row const rows[] = {
      {"deleted", [](VL::Status& s, AnySa&) { (void)s.lemV4RouteStatsDel(); }},
      {"replaced", [](VL::Status& s, AnySa&) { (void)s.lemV4RouteStatsIs(Name("other")); }},
      {"deleted, the parent remounted",
       [](VL::Status& s, AnySa& sa) {
         (void)s.lemV4RouteStatsDel();
         sa.doRemountSelf(sa.nboAttrLogOut());
       }},
      {"the parent remounted, then the child deleted",
       [](VL::Status& s, AnySa& sa) {
         sa.doRemountSelf(sa.nboAttrLogOut());
         (void)s.lemV4RouteStatsDel();
       }},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    EndpointOptions o;
    o.flowOutBudget = 1;
    Endpoint a(1, o), b(2, o);
    Orv::NboAttrLog::connectPair(a, b, o);
    Ptr<VL::Status> const s = Orv::newObject<VL::Status>(Name("s"));
    for (unsigned k = 0; k < 20; ++k) // the child is held by its parent only
      s->lemV4RouteStatsIs(Name("c"))->routeCountIs(k, k + 1);
    Ptr<AnySa> const sa = a.mount(s);
    // Run until the child's begin of routeCount has reached b, and not its end.
    ASSERT_TRUE(runUntilBeginCrossed(a, b, 261));
    ASSERT_EQ(b.demuxer()->flowIns(), 1u) << "the peer's refresh of the child is open";
    row.change(*s, *sa);
    (void)Orv::NboAttrLog::settle(a, b);
    EXPECT_TRUE(sameStatus(mirrorOf<VL::Status>(b, "s"), s));
    EXPECT_EQ(b.demuxer()->flowIns(), 0u);
    EXPECT_TRUE(b.errors().empty()) << b.errors().front().what;
  }
}

// The same for a child of a child collection (the audit tree), deleted by a record also after a
// remount of its parent has cut its resync.
TEST(EndToEnd, AChildOfACollectionThatGoesInTheMiddleOfItsResyncLeavesNoFlowInAtThePeer) {
  struct Row {
    char const* what;
    std::function<void(VL::AuditStatus&, AnySa&)> change;
  };
  Row const rows[] = {
      {"deleted", [](VL::AuditStatus& s, AnySa&) { (void)s.auditInfoDel(Name("c")); }},
      {"deleted and set again",
       [](VL::AuditStatus& s, AnySa&) {
         (void)s.auditInfoDel(Name("c"));
         (void)s.auditInfoIs(Name("c"))->tableIs(Name("t"));
       }},
      {"deleted, the parent remounted",
       [](VL::AuditStatus& s, AnySa& sa) {
         (void)s.auditInfoDel(Name("c"));
         sa.doRemountSelf(sa.nboAttrLogOut());
       }},
      {"the parent remounted, then the child deleted",
       [](VL::AuditStatus& s, AnySa& sa) {
         sa.doRemountSelf(sa.nboAttrLogOut());
         (void)s.auditInfoDel(Name("c"));
       }},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    EndpointOptions o;
    o.flowOutBudget = 1;
    Endpoint a(1, o), b(2, o);
    Orv::NboAttrLog::connectPair(a, b, o);
    Ptr<VL::AuditStatus> const s = Orv::newObject<VL::AuditStatus>(Name("st"));
    (void)s->auditInfoIs(Name("other"));
    for (unsigned k = 0; k < 20; ++k) // the child is held by its parent only
      (void)s->auditInfoIs(Name("c"))->tableIs(Name(std::string("t").append(std::to_string(k))));
    Ptr<AnySa> const sa = a.mount(s);
    // Run until the child's begin of its table has reached b, and not its end.
    ASSERT_TRUE(runUntilBeginCrossed(a, b, 258));
    ASSERT_EQ(b.demuxer()->flowIns(), 1u) << "the peer's refresh of the child is open";
    row.change(*s, *sa);
    (void)Orv::NboAttrLog::settle(a, b);
    Ptr<VL::AuditStatus> const m = mirrorOf<VL::AuditStatus>(b, "st");
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->auditInfo(Name("other")));
    Ptr<VL::ShadowAuditInfo> const c = s->auditInfo(Name("c")), mc = m->auditInfo(Name("c"));
    ASSERT_EQ(bool(c), bool(mc));
    if (c) {
      EXPECT_TRUE(mc->table(Name("t")));
      EXPECT_FALSE(mc->table(Name("t0")));
    }
    EXPECT_EQ(b.demuxer()->flowIns(), 0u);
    EXPECT_TRUE(b.errors().empty()) << b.errors().front().what;
    // The writer of the parent is heard: a new child reaches the peer.
    (void)s->auditInfoIs(Name("late"));
    (void)Orv::NboAttrLog::settle(a, b);
    EXPECT_TRUE(m->auditInfo(Name("late")));
  }
}

} // namespace
