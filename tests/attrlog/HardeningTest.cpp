// Hostile or malformed frames reaching a live replica over the wire: each leaves the process
// running, the replica as it was (or changed only as the frame defines), the connection up,
// and the next change from the source replicated as usual. Refusals at the adapter (bad keys,
// envelopes, long strings, child ids) are shown in the reader's own tables; here they travel
// through the endpoint.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EntityState.h"
#include "RawFrames.h"
#include "VornL3Unicast/Status.h"

namespace {

using namespace Testing;
namespace VL = Hardware::VornL3Unicast;
using Hardware::Vorn::FapId;
using Orv::Name;
using Orv::Ptr;
using Orv::NboAttrLog::Endpoint;

struct Ids {
  std::uint64_t status;
  std::uint64_t child;     // the v6 child, present on both ends
  std::uint64_t goneChild; // the v4 child's id: deleted on both ends, its adapters with it
  std::uint64_t weak;      // a weak adapter on b whose entity has gone
};

struct Row {
  char const* what;
  std::function<Bytes(Ids const&)> frame;
  bool refused; // an error is logged for it; otherwise it is dropped or ignored silently
};

TEST(Hardening, HostileFramesLeaveTheReplicaAndTheConnectionUsable) {
  Row const rows[] = {
      {"truncated payload",
       [](Ids const& i) {
         return record(i.status, 263, {0, 5});
       },
       true},
      {"fixed size mismatch",
       [](Ids const& i) {
         return record(i.status, 263, u32s({5, 6}), false, 4);
       },
       true},
      {"FAP 2049",
       [](Ids const& i) {
         Bytes p;
         put16(p, 2049);
         put32(p, 300);
         return record(i.status, 283, p);
       },
       true},
      {"FAP 2049 deletion",
       [](Ids const& i) {
         Bytes p;
         put16(p, 2049);
         return record(i.status, -283, p);
       },
       true},
      {"unknown entity id",
       [](Ids const&) { return record(0x7777000000000003ull, 263, u32s({5})); }, false},
      {"unknown attribute id", [](Ids const& i) { return record(i.status, 400, u32s({5})); },
       false},
      {"unknown attribute id, negative",
       [](Ids const& i) { return record(i.status, -400, u32s({5})); }, false},
      {"a child id colliding with another entity's",
       [](Ids const& i) {
         Bytes p = u32s({1});
         p.push_back('x');
         put64(p, i.child);
         return record(i.status, 308, p, true);
       },
       true},
      {"a record for a child that has gone",
       [](Ids const& i) {
         return record(i.goneChild, 261, u32s({1, 5}));
       },
       false},
      {"a begin for an unknown entity",
       [](Ids const&) { return marker(0x7777000000000003ull, 275, 0); }, false},
      {"a begin and an end of an unknown attribute",
       [](Ids const& i) {
         Bytes f = marker(i.status, 400, 0);
         Bytes const e = marker(i.status, 400, 2);
         f.insert(f.end(), e.begin(), e.end());
         return f;
       },
       false},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    Endpoint a(1), b(2);
    Orv::NboAttrLog::connectPair(a, b);
    Ptr<VL::Status> const s = Orv::newObject<VL::Status>(Name("s"));
    for (unsigned k = 0; k < 5; ++k)
      s->inUseArpEntriesIs(FapId(k), k + 1);
    s->lemV4RouteStatsIs(Name("v4"))->routeCountIs(1, 1);
    s->lemV6RouteStatsIs(Name("v6"))->routeCountIs(2, 2);
    Ptr<Orv::Entity::OrvNboAttrLogSa> const sa = a.mount(s);
    (void)Orv::NboAttrLog::settle(a, b);
    Ptr<VL::Status> const m = mirrorOf<VL::Status>(b, "s");
    ASSERT_NE(m, nullptr);
    Ids ids{sa->entityId().value(),
            s->lemV6RouteStats()
                ->orvNboAttrLogSa(Ptr<Orv::NboAttrLog::Out const>(a.output().ptr()))
                ->entityId()
                .value(),
            s->lemV4RouteStats()
                ->orvNboAttrLogSa(Ptr<Orv::NboAttrLog::Out const>(a.output().ptr()))
                ->entityId()
                .value(),
            0};
    Ptr<Orv::Entity::OrvNboAttrLogSa> weak;
    {
      Ptr<VL::Status> w = Orv::newObject<VL::Status>(Name("w"));
      weak = w->orvNboAttrLogSaIs(0x40, 0, b.output(), nullptr);
      weak->orvDoZombieReactors(true);
      ids.weak = weak->entityId().value();
    }
    ASSERT_EQ(weak->orvEntity(), nullptr);
    (void)s->lemV4RouteStatsDel();
    (void)Orv::NboAttrLog::settle(a, b);
    ASSERT_EQ(stateOf(m), stateOf(s));
    ASSERT_EQ(b.demuxer()->reactor(Orv::EntityId(ids.goneChild)), nullptr)
        << "the gone child's adapter left b";
    std::vector<std::string> const before = stateOf(m);
    std::vector<std::string> const childBefore = stateOf(m->lemV6RouteStats());
    std::size_t const errors = b.errors().size();

    Bytes const frame = row.frame(ids);
    b.receive(frame);
    (void)b.pump();
    (void)Orv::NboAttrLog::settle(a, b);
    EXPECT_TRUE(b.isUp());
    EXPECT_EQ(b.errors().size(), errors + (row.refused ? 1 : 0))
        << (b.errors().empty() ? "" : b.errors().back().what);
    EXPECT_EQ(stateOf(m), before);
    EXPECT_EQ(stateOf(m->lemV6RouteStats()), childBefore);
    EXPECT_EQ(b.demuxer()->flowIns(), 0u);
    EXPECT_TRUE(echoClear(b));
    EXPECT_TRUE(a.errors().empty()) << "nothing bad goes back";

    // Still usable both ways.
    s->inUseArpEntriesIs(FapId(9), 9);
    s->lemV6RouteStats()->routeCountIs(3, 3);
    (void)Orv::NboAttrLog::settle(a, b);
    EXPECT_EQ(stateOf(m), stateOf(s));
    EXPECT_EQ(stateOf(m->lemV6RouteStats()), stateOf(s->lemV6RouteStats()));
  }
}

} // namespace
