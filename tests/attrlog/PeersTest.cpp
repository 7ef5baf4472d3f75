// Peers that need not trust each other. By default what an end publishes takes no write from
// its peer (records of the entity or its children, transaction markers), and a mirror keeps a
// local change to itself and logs it; granting writes on both ends restores the flow both ways.
// Entity ids of two ends never meet: an orphan naming one of this end's own ids closes the
// connection. Two processes with default options publish one entity each and mirror the
// other's over TCP.
#include <chrono>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "EntityState.h"
#include "Orv/Endpoint.h"
#include "Orv/SocketTransport.h"
#include "VornL3Unicast/Status.h"

namespace {

using namespace Testing;
namespace VL = Hardware::VornL3Unicast;
using Hardware::Vorn::FapId;
using Orv::Name;
using Orv::Ptr;
using Orv::NboAttrLog::Endpoint;
using Orv::NboAttrLog::EndpointOptions;

template <class X> Orv::AttributeId attrId(std::string const& name) {
  for (GenericAttr<X> const& a : EntityInfo<X>::genericAttrs())
    if (a.name == name)
      return a.id;
  ADD_FAILURE() << "no attribute " << name;
  return 0;
}

template <class X> Ptr<Orv::Entity::OrvNboAttrLogSa> adapterOn(Ptr<X> const& e, Endpoint& ep) {
  return e->orvNboAttrLogSa(Ptr<Orv::NboAttrLog::Out const>(ep.output().ptr()));
}

// A Status with values of every kind the tests change, and two children.
Ptr<VL::Status> populated(char const* name, unsigned seed) {
  Ptr<VL::Status> s = Orv::newObject<VL::Status>(Name(name));
  s->numVrfsIs(seed);
  s->statusResponseIdIs(seed + 100);
  s->statusUpdatedTimeIs(seed + 0.5);
  for (unsigned k = 0; k < 20; ++k) {
    s->inUseArpEntriesIs(FapId(k), seed * 100 + k);
    s->petraLpmBankPercentFreeIs(k, (seed + k) % 100);
  }
  s->lemV4RouteStatsIs(Name("v4"))->routeCountIs(1, seed);
  s->lemV6RouteStatsIs(Name("v6"))->hostCountIs(seed + 7);
  return s;
}

// The whole state of a Status and of its children.
std::vector<std::string> treeOf(Ptr<VL::Status> const& s) {
  std::vector<std::string> out = stateOf(s);
  if (!s)
    return out;
  for (Ptr<VL::LemRouteStats> const& c : {s->lemV4RouteStats(), s->lemV6RouteStats()}) {
    out.push_back(c ? "child " + c->name().str() : "no child");
    std::vector<std::string> const cs = stateOf(c);
    out.insert(out.end(), cs.begin(), cs.end());
  }
  return out;
}

// a publishes a populated Status, b mirrors it; each end's grant is given.
struct Published {
  Published(bool aGrants, bool bGrants) {
    a.options().peerWrites = aGrants;
    b.options().peerWrites = bGrants;
    a.out()->peerNameIs(Orv::String8("b"));
    Orv::NboAttrLog::connectPair(a, b);
    (void)a.mount(s);
    (void)Orv::NboAttrLog::settle(a, b);
    m = mirrorOf<VL::Status>(b, "s");
  }
  Endpoint a, b;
  Ptr<VL::Status> s = populated("s", 3);
  Ptr<VL::Status> m;
};

// What a peer sends to the publisher, and the entity of the publisher's it addresses.
struct PeerWrite {
  char const* what;
  std::function<void(Published&)> send;
  std::function<Orv::Entity*(Published&)> target;
};

std::vector<PeerWrite> peerWrites() {
  return {
      {"a write-update to the published entity", [](Published& p) { p.m->numVrfsIs(31337); },
       [](Published& p) -> Orv::Entity* { return p.s.ptr(); }},
      {"a write-update to a child of it",
       [](Published& p) { p.m->lemV4RouteStats()->routeCountIs(1, 31337); },
       [](Published& p) -> Orv::Entity* { return p.s->lemV4RouteStats().ptr(); }},
      // A refresh with nothing in it: were it taken, it would empty the collection.
      {"a transaction marker",
       [](Published& p) {
         Orv::EntityId const id = adapterOn(p.m, p.b)->entityId();
         Orv::AttributeId const aid = attrId<VL::Status>("petraLpmBankPercentFree");
         p.b.out()->marker(id, aid, Orv::StreamAdapter::transactionBegin, 0);
         p.b.out()->marker(id, aid, Orv::StreamAdapter::transactionEnd, 0);
       },
       [](Published& p) -> Orv::Entity* { return p.s.ptr(); }},
  };
}

TEST(Peers, WhatAnEndPublishesRefusesThePeersWritesAlikeByDefault) {
  for (PeerWrite const& row : peerWrites()) {
    SCOPED_TRACE(row.what);
    Published p(false, true); // the peer would write; the publisher does not take it
    ASSERT_NE(p.m, nullptr);
    std::vector<std::string> const before = treeOf(p.s);
    row.send(p);
    (void)Orv::NboAttrLog::settle(p.a, p.b);
    EXPECT_EQ(treeOf(p.s), before);
    ASSERT_FALSE(p.a.errors().empty());
    std::string const want =
        "write-update from readonly proxy: " + row.target(p)->fullName().str() + " peerName: b";
    for (Endpoint::Error const& e : p.a.errors())
      EXPECT_EQ(e.what, want);
    EXPECT_TRUE(p.a.isUp() && p.b.isUp()) << "a refusal leaves the connection up";

    // The publisher's own changes still reach the mirror.
    p.s->numVrfsIs(8);
    p.s->lemV4RouteStats()->routeCountIs(2, 8);
    (void)Orv::NboAttrLog::settle(p.a, p.b);
    EXPECT_EQ(p.m->numVrfs(), 8u);
    EXPECT_EQ(p.m->lemV4RouteStats()->routeCount(2), 8u);
  }
}

TEST(Peers, GrantedOnBothEndsAMirrorsChangeReachesThePublisherAndApplies) {
  for (PeerWrite const& row : peerWrites()) {
    SCOPED_TRACE(row.what);
    Published p(true, true);
    ASSERT_NE(p.m, nullptr);
    std::vector<std::string> const before = treeOf(p.s);
    row.send(p);
    (void)Orv::NboAttrLog::settle(p.a, p.b);
    EXPECT_NE(treeOf(p.s), before);
    EXPECT_TRUE(p.a.errors().empty()) << p.a.errors().front().what;
    EXPECT_TRUE(p.b.errors().empty()) << p.b.errors().front().what;
  }
  Published p(true, true);
  p.m->numVrfsIs(31337);
  p.m->lemV4RouteStats()->routeCountIs(1, 31337);
  (void)Orv::NboAttrLog::settle(p.a, p.b);
  EXPECT_EQ(p.s->numVrfs(), 31337u);
  EXPECT_EQ(p.s->lemV4RouteStats()->routeCount(1), 31337u);
  EXPECT_EQ(treeOf(p.m), treeOf(p.s));
}

TEST(Peers, GrantedOnOneEndOnlyNothingOfTheMirrorsIsApplied) {
  for (bool publisherGrants : {false, true}) {
    SCOPED_TRACE(publisherGrants ? "the publisher grants" : "the mirror grants");
    Published p(publisherGrants, !publisherGrants);
    std::vector<std::string> const before = treeOf(p.s);
    p.m->numVrfsIs(31337);
    (void)Orv::NboAttrLog::settle(p.a, p.b);
    EXPECT_EQ(treeOf(p.s), before);
    // The refusal is logged where it happens: at the mirror that keeps its change, or at the
    // publisher that refuses it.
    EXPECT_EQ(p.b.errors().size(), publisherGrants ? 1u : 0u);
    EXPECT_EQ(p.a.errors().size(), publisherGrants ? 0u : 1u);
  }
}

// A local change made on a mirror by default: applied there, nothing sent, one error naming the
// mirror and the attribute.
TEST(Peers, AMirrorKeepsItsLocalChangeAndLogsItByDefault) {
  struct Row {
    char const* attr;
    std::function<void(VL::Status&)> change;
    bool child; // made on the mirror's child
  };
  Row const rows[] = {
      {"numVrfs", [](VL::Status& m) { m.numVrfsIs(31337); }, false},
      {"inUseArpEntries", [](VL::Status& m) { m.inUseArpEntriesIs(FapId(7), 31337); }, false},
      {"petraLpmBankPercentFree", [](VL::Status& m) { (void)m.petraLpmBankPercentFreeDel(3); },
       false},
      {"lemV4RouteStats", [](VL::Status& m) { (void)m.lemV4RouteStatsIs(Name("other")); }, false},
      {"routeCount", [](VL::Status& m) { m.lemV4RouteStats()->routeCountIs(1, 31337); }, true},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.attr);
    Published p(false, false);
    ASSERT_NE(p.m, nullptr);
    Ptr<VL::LemRouteStats> const child = p.m->lemV4RouteStats();
    Ptr<Orv::Entity> const changed = row.child ? Ptr<Orv::Entity>(child) : Ptr<Orv::Entity>(p.m);
    Ptr<Orv::Entity::OrvNboAttrLogSa> const sa = adapterOn(changed, p.b);
    ASSERT_NE(sa, nullptr);
    std::vector<std::string> const source = treeOf(p.s);
    row.change(*p.m);
    EXPECT_EQ(p.b.out()->unsentBytes(), 0u) << "nothing is sent";
    EXPECT_NE(treeOf(p.m), source) << "the mirror holds its own change";
    (void)Orv::NboAttrLog::settle(p.a, p.b);
    EXPECT_EQ(treeOf(p.s), source);
    EXPECT_TRUE(p.a.errors().empty());
    ASSERT_EQ(p.b.errors().size(), 1u);
    Endpoint::Error const& e = p.b.errors().front();
    EXPECT_EQ(e.what, "write to read-only attribute " + std::string(row.attr) + " of " +
                          changed->fullName().str() +
                          ", a mirror: not sent, its peer takes no writes");
    EXPECT_EQ(e.entityId, sa->entityId());
    EXPECT_EQ(e.attrId,
              row.child ? attrId<VL::LemRouteStats>(row.attr) : attrId<VL::Status>(row.attr));
    // The source's next change still replicates.
    p.s->numVrfsIs(9);
    (void)Orv::NboAttrLog::settle(p.a, p.b);
    EXPECT_EQ(p.m->numVrfs(), 9u);
  }
}

// ---- entity ids -------------------------------------------------------------------------------

// The peer announces an entity under an id this end gave one of its own adapters and then
// writes to it. Both ends grant writes, so only the id check stands between the peer's records
// and this end's entity.
// The publisher announcing its entity again on the same connection finds the mirror's adapter
// in place: the echo suppression the announcement arms lasts for that record only, so later
// changes still apply, under both grants.
TEST(Peers, AMirrorTakesChangesAfterItsPublisherAnnouncesAgain) {
  for (bool grant : {false, true}) {
    Published p(grant, grant);
    ASSERT_TRUE(p.m);
    (void)p.a.mount(p.s);
    (void)Orv::NboAttrLog::settle(p.a, p.b);
    p.s->numVrfsIs(4242);
    p.s->lemV4RouteStats()->routeCountIs(1, 77);
    (void)Orv::NboAttrLog::settle(p.a, p.b);
    EXPECT_EQ(treeOf(p.m), treeOf(p.s)) << "grant " << grant;
    EXPECT_EQ(p.b.errorCount(), 0u) << (p.b.errors().empty() ? "" : p.b.errors().front().what);
    EXPECT_FALSE(adapterOn(p.m, p.b)->orv_bitSet() & Orv::StreamAdapter::kEchoSuppression);
  }
}

TEST(Peers, AnOrphanNamingAnIdOfThisEndsOwnClosesTheConnection) {
  struct Row {
    char const* what;
    std::uint32_t bNonce; // 0: a nonce of its own
    bool shared;          // a's adapter took the id of another connection's adapter
    char const* reason;
  };
  Row const rows[] = {
      {"equal nonces", 7, false, ", one of this end's own: both ends draw ids with nonce 7"},
      {"an id shared from another connection", 0, true, ", which this end's adapter of /s holds"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    EndpointOptions o;
    o.peerWrites = true;
    Endpoint other(99, o), a(7, o), b(row.bNonce ? row.bNonce : 8, o);
    Orv::NboAttrLog::connectPair(a, b);
    Ptr<VL::Status> const s = populated("s", 3);
    if (row.shared)
      (void)s->orvNboAttrLogSaIs(0, 0, other.output(), nullptr);
    Orv::EntityId const id = a.mount(s)->entityId();
    std::vector<std::string> const before = treeOf(s);

    // The peer's Request, whose first attribute has the id of the Status's first.
    Ptr<VL::Request> const r = Orv::newObject<VL::Request>(Name("r"));
    r->statusRequestIdIs(424242);
    std::vector<std::string> const peerBefore = stateOf(r);
    Ptr<Orv::Entity::OrvNboAttrLogSa> const rsa = r->orvNboAttrLogSaIs(0, 0, b.output(), nullptr);
    if (row.shared)
      rsa->doEntityIdIs(id, b.demuxer(), true); // a peer that knows the id
    ASSERT_EQ(rsa->entityId(), id);
    rsa->doSerializeOrphan();
    rsa->orvInstantiateSerialize();
    (void)b.runFlowOuts();
    (void)Orv::NboAttrLog::deliver(b, a);
    (void)a.pump();
    (void)Orv::NboAttrLog::settle(a, b);

    EXPECT_FALSE(a.isUp());
    EXPECT_EQ(a.closeReason(),
              "orphan record names entity id " + std::to_string(id.value()) + row.reason);
    EXPECT_TRUE(b.peerDown());
    EXPECT_EQ(treeOf(s), before) << "no record of the peer's entity reached ours";
    EXPECT_EQ(stateOf(r), peerBefore);
    EXPECT_EQ(a.root()->entries(), 0u) << "no mirror was made";
  }
}

// ---- two processes ----------------------------------------------------------------------------

// Steps the link until `done`, the link closes, or 10 s pass (a bound against a hang, not a
// measure).
bool stepUntil(Orv::NboAttrLog::SocketLink& link, std::function<bool()> const& done) {
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (!link.isOpen() || std::chrono::steady_clock::now() > deadline)
      return done();
    (void)link.step(1);
  }
  return true;
}

// One process's half: publishes its Status, mirrors the peer's, and gives what went wrong
// ("" when it holds the peer's values exactly and its own as it made them).
std::string half(int fd, char const* mine, unsigned mySeed, char const* theirs,
                 unsigned theirSeed) {
  Endpoint ep;
  Orv::NboAttrLog::SocketLink link(ep, fd);
  Ptr<VL::Status> const own = populated(mine, mySeed);
  (void)ep.mount(own);
  own->numVrfsIs(mySeed + 1); // a change after the mount goes out too
  Ptr<VL::Status> const want = populated(theirs, theirSeed);
  want->numVrfsIs(theirSeed + 1);
  std::vector<std::string> const wanted = treeOf(want);
  bool const held = stepUntil(link, [&] {
    return treeOf(mirrorOf<VL::Status>(ep, theirs)) == wanted && ep.out()->unsentBytes() == 0;
  });
  std::string wrong;
  if (!held)
    wrong += std::string(" the mirror of ") + theirs + " differs (" + ep.closeReason() + ")";
  std::vector<std::string> ownWant = treeOf(populated(mine, mySeed));
  own->numVrfsIs(mySeed); // compared with a fresh copy
  if (treeOf(own) != ownWant)
    wrong += std::string(" ") + mine + " changed";
  for (Endpoint::Error const& e : ep.errors())
    wrong += " error: " + e.what;
  return wrong;
}

TEST(Peers, TwoProcessesWithDefaultOptionsHoldEachOthersValuesOverTcp) {
  std::uint16_t port = 0;
  int const listener = Orv::NboAttrLog::listenTcp(AF_INET, &port);
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(listener);
    int rc = 1;
    try {
      rc = half(Orv::NboAttrLog::connectTcp(AF_INET, port), "b-status", 5, "a-status", 2).empty()
               ? 0
               : 1;
    } catch (...) { // NOLINT(bugprone-empty-catch): the exit code reports it
    }
    ::_exit(rc);
  }
  int const fd = Orv::NboAttrLog::acceptOne(listener, 10000);
  ::close(listener);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(half(fd, "a-status", 2, "b-status", 5), "");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's half";
}

} // namespace
