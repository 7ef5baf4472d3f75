// What fits a frame and what does not. The largest value replicates; one byte more fails the
// connection with a reason naming the entity and the attribute, in the error log too, and the
// mirror's link is down at its next step, on the in-memory pair and over a socket, whether the
// record is written at once or by the scheduled walk. A text sent in pieces replicates under
// the smallest room limit an endpoint accepts.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ConvergenceSteps.h"
#include "EntityState.h"
#include "Orv/Endpoint.h"
#include "Orv/SocketTransport.h"
#include "VornL3Unicast/AuditStatus.h"
#include "VornL3Unicast/Status.h"
#include "VornL3Unicast/Testing/AuditStatusRecorders.h"

namespace {

using namespace Testing;
namespace VL = Hardware::VornL3Unicast;
using Orv::Name;
using Orv::Ptr;
using Orv::String8;
using Orv::NboAttrLog::Endpoint;
using Orv::NboAttrLog::EndpointOptions;
using Orv::NboAttrLog::SocketLink;

// Two endpoints joined in memory or over a socketpair; step() is one round of either.
class Link {
public:
  Link(bool socket, EndpointOptions const& o) : a(1, o), b(2, o) {
    if (!socket) {
      Orv::NboAttrLog::connectPair(a, b, o);
      return;
    }
    auto [fa, fb] = Orv::NboAttrLog::socketPair();
    la = std::make_unique<SocketLink>(a, fa);
    lb = std::make_unique<SocketLink>(b, fb);
  }
  void settle() {
    if (!la) {
      (void)Orv::NboAttrLog::settle(a, b);
      return;
    }
    for (int quiet = 0; quiet < 3;)
      quiet = la->step(1) | lb->step(1) ? 0 : quiet + 1;
  }
  // The mirror's side takes its next step (nothing to take in memory: the peer is told at once).
  void mirrorSteps() {
    if (lb)
      (void)lb->step(1000);
  }

  Endpoint a, b;
  std::unique_ptr<SocketLink> la, lb;
};

TEST(FrameLimit, TheLargestValueReplicatesAndOneByteMoreFailsTheConnection) {
  for (bool socket : {false, true})
    for (bool deferred : {false, true})
      for (std::size_t const size : {kLargestTbaStats, kLargestTbaStats + 1}) {
        bool const fits = size == kLargestTbaStats;
        SCOPED_TRACE(std::string(socket ? "socket" : "in memory") +
                     (deferred ? ", deferred" : ", immediate") +
                     (fits ? ", largest" : ", one byte more"));
        EndpointOptions o;
        o.deferredMode = deferred;
        Link link(socket, o);
        Ptr<VL::Status> const s = Orv::newObject<VL::Status>(Name("bigStatus"));
        s->numVrfsIs(3);
        (void)link.a.mount(s);
        link.settle();
        Ptr<VL::Status> const m = mirrorOf<VL::Status>(link.b, "bigStatus");
        ASSERT_TRUE(m);
        VL::LpmStats v;
        v.routes = 7;
        v.tbaStats = String8(std::string(size, 't'));
        s->aradLpmStatsIs(v);
        s->numVrfsIs(4);
        (void)link.a.runFlowOuts();
        if (fits) {
          link.settle();
          EXPECT_EQ(m->aradLpmStats().tbaStats.size(), size);
          EXPECT_EQ(stateOf(m), stateOf(s));
          EXPECT_TRUE(link.a.isUp() && link.b.isUp());
          EXPECT_TRUE(link.a.errors().empty()) << link.a.errors().front().what;
          continue;
        }
        EXPECT_FALSE(link.a.isUp()) << "the source's end failed at once";
        std::string const& reason = link.a.closeReason();
        EXPECT_NE(reason.find("'/bigStatus'"), std::string::npos) << reason;
        EXPECT_NE(reason.find("aradLpmStats"), std::string::npos) << reason;
        EXPECT_NE(reason.find(std::to_string(size + 20) + " payload bytes"), std::string::npos)
            << reason;
        ASSERT_EQ(link.a.errors().size(), 1u);
        EXPECT_EQ(link.a.errors().front().what, reason);
        EXPECT_EQ(link.a.out()->discardedRecords(), 1u);
        link.mirrorSteps();
        EXPECT_FALSE(link.b.isUp()) << "the mirror's link is down at its next step";
        EXPECT_EQ(m->numVrfs(), 3u) << "nothing after the failure was applied";
        EXPECT_TRUE(m->aradLpmStats().tbaStats.empty());
      }
}

// The smallest room an endpoint accepts still carries a text in pieces, short or long, in
// either pacing, and the room stays that small throughout.
TEST(FrameLimit, TheSmallestAcceptedRoomCarriesATextInPieces) {
  for (bool deferred : {false, true})
    for (std::size_t const size : {std::size_t{3}, std::size_t{100000}}) {
      SCOPED_TRACE(std::to_string(size) + (deferred ? " bytes, deferred" : " bytes, immediate"));
      EndpointOptions o;
      o.roomLimit = Orv::NboAttrLog::kMaxFrameBytes;
      o.ringCapacity = Orv::NboAttrLog::kMaxFrameBytes;
      o.deferredMode = deferred;
      Endpoint a(1, o), b(2, o);
      Orv::NboAttrLog::connectPair(a, b, o);
      Ptr<VL::AuditRequest> const r = EntityInfo<VL::AuditRequest>::make(Name("req"));
      (void)a.mount(r);
      (void)Orv::NboAttrLog::settle(a, b);
      r->tableToAuditIs(String8(std::string(size, 'x')));
      (void)Orv::NboAttrLog::settle(a, b);
      Ptr<VL::AuditRequest> const m = mirrorOf<VL::AuditRequest>(b, "req");
      ASSERT_TRUE(m);
      EXPECT_EQ(m->tableToAudit(), r->tableToAudit());
      EXPECT_EQ(a.out()->roomLimit(), Orv::NboAttrLog::kMaxFrameBytes);
      EXPECT_EQ(a.demuxer()->flowOuts(), 0u) << "nothing left owed";
    }
}

} // namespace
