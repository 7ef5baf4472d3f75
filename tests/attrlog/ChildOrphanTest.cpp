// Child adapters of Status and the orphan records of all 13 types: typed calls on a recording
// output, golden bytes on the endpoint pair, and the refusals without an output.
#include <cstdio>
#include <string>

#include "AttrLogFixture.h"
#include "Orv/Exception.h"

namespace {

using namespace Testing;
using VL::LemRouteStats;
using VL::Status;
using SSa = Status::OrvNboAttrLogSa;
using LSa = LemRouteStats::OrvNboAttrLogSa;
using Out = Orv::NboAttrLog::Out;

// The factory returns the base adapter type, so the result is narrowed to X's own adapter class.
// The cast gives null if the adapter is of another class.
template <class X> Ptr<typename X::OrvNboAttrLogSa> adapterOf(Ptr<X> const& e, Ptr<Out> const& o) {
  Ptr<AnySa> sa = e->orvNboAttrLogSaIs(0, 0, o, nullptr);
  return Ptr<typename X::OrvNboAttrLogSa>(dynamic_cast<typename X::OrvNboAttrLogSa*>(sa.ptr()));
}

// Two digits and a blank per byte, so b needs four chars with the terminating NUL. The last blank
// is dropped, and the check for empty keeps pop_back off an empty string.
std::string hex(std::span<std::uint8_t const> bytes) {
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
// Most significant byte first, as on the wire: the shift runs from 56 down to 0, so 308 ends in
// "01 34".
std::string hex64(std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i)
    b[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
  return hex(b);
}
// Consumes one frame per call and gives "" when none is queued, so a test proves "exactly one
// record" by calling it twice.
std::string frame(Endpoint& ep) {
  if (!ep.out()->hasFrame())
    return "";
  std::string s = hex(ep.out()->frontFrame());
  ep.out()->popFrame();
  return s;
}

// The child is made on its own and never set as the parent's attribute; the tests hand it straight
// to the parent's adapter. SetUp drains whatever mounting the parent queued, so the first frame a
// test reads is one it caused itself.
class Children : public AttrLogPair {
protected:
  Ptr<Status> parent = make<Status>("p");
  Ptr<LemRouteStats> child = make<LemRouteStats>("v4");
  Ptr<SSa> psa = adapterOf(parent, a.output());
  void SetUp() override {
    while (a.out()->hasFrame())
      a.out()->popFrame();
  }
};

TEST_F(Children, TheFirstAnnouncementMakesAnInitialisedAdapterAndOneRecord) {
  Ptr<LSa> s = psa->lemV4RouteStatsNboAttrLogAdapterIs(0x4 | 0x10 | 0x20 | 0x2000, child, 1,
                                                       a.output(), nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->nboAttrLogOut(), a.output());
  EXPECT_TRUE(s->hasNotificationActive());
  EXPECT_NE(s->flowOut(), nullptr) << "initialised: the runtime asked for its flow-out";
  EXPECT_EQ(child->orvNboAttrLogSa(outA()), s);
  // Of the four bits passed in, 0x10, 0x20 and 0x2000 must be stripped on the way to the child,
  // while 0x4 must get through.
  EXPECT_EQ(s->orv_bitSet() & (0x10u | 0x20u | 0x2000u), 0u) << "never handed to a child";
  EXPECT_NE(s->orv_bitSet() & 0x4u, 0u);
  // {parent's id, 308, true, 0, 151, false}, the child's name, the child adapter's id.
  std::string const want = "00 00 00 24 01 " + hex64(psa->entityId().value()) +
                           " 00 00 01 34 01 00 00 00 00 00 00 00 97 00 00 00 02 76 34 " +
                           hex64(s->entityId().value());
  // The length 0x24 = 36 counts everything after itself: kind 1, owner id 8, attribute id 4, flag
  // 1, two words of 4, string length 4, "v4" 2, child id 8. 0x134 is 308 and 0x97 is 151.
  EXPECT_EQ(frame(a), want);
  EXPECT_EQ(frame(a), "") << "one record";
  Ptr<LSa> v6 =
      psa->lemV6RouteStatsNboAttrLogAdapterIs(0, make<LemRouteStats>("v6"), 1, a.output(), nullptr);
  // Both children are LemRouteStats, so the attribute id comes from the method called, not from
  // the child's type: 0x135 is 309.
  EXPECT_NE(frame(a).find(" 00 00 01 35 01 "), std::string::npos) << "309 for the other child";
}

TEST_F(Children, AnnouncingAgainReplacesTheFlagsAndWritesAgainUnlessReused) {
  Ptr<LSa> s = psa->lemV4RouteStatsNboAttrLogAdapterIs(0x4, child, 1, a.output(), nullptr);
  (void)frame(a);
  s->orv_bitSetIs(s->orv_bitSet() | 0x20 | 0x100000); // a stale mark and a running bit
  // Read back rather than assumed to be 0x100000, since making the adapter may have set other bits
  // under this mask.
  std::uint32_t const running = s->orv_bitSet() & 0x05700000u;
  Ptr<LSa> again = psa->lemV4RouteStatsNboAttrLogAdapterIs(0x8, child, 1, a.output(), nullptr);
  EXPECT_EQ(again, s);
  // The flags are replaced, not merged: the earlier 0x4 goes along with the stale 0x20, and only
  // the running bits survive beside the new 0x8.
  EXPECT_EQ(s->orv_bitSet().value(), running | 0x8u) << "replaced, the stale mark cleared";
  EXPECT_NE(frame(a), "") << "the record again";
  // 0x2000000 asks for the existing adapter without a new announcement; the same call without it,
  // just above, wrote a record.
  Ptr<LSa> reused =
      psa->lemV4RouteStatsNboAttrLogAdapterIs(0x8 | 0x2000000, child, 1, a.output(), nullptr);
  EXPECT_EQ(reused, s);
  EXPECT_EQ(frame(a), "") << "reused: no record";
}

TEST_F(Children, DetachRemountsTheChildAdapterOnNoOutput) {
  EXPECT_EQ(psa->lemV4RouteStatsNboAttrLogAdapterDel(nullptr), nullptr);
  EXPECT_EQ(psa->lemV4RouteStatsNboAttrLogAdapterDel(child), nullptr) << "no adapter yet";
  Ptr<LSa> s = psa->lemV4RouteStatsNboAttrLogAdapterIs(0, child, 1, a.output(), nullptr);
  // The getter gives null although the adapter exists, as the Del below shows by returning it. The
  // const handle repeats the check through a const adapter.
  EXPECT_EQ(psa->lemV4RouteStatsNboAttrLogAdapter(Ptr<LemRouteStats const>(child.ptr())), nullptr);
  Ptr<SSa const> cpsa(psa.ptr());
  EXPECT_EQ(cpsa->lemV4RouteStatsNboAttrLogAdapter(Ptr<LemRouteStats const>(child.ptr())), nullptr);
  EXPECT_EQ(psa->lemV4RouteStatsNboAttrLogAdapterDel(child), s);
  // The handle s keeps the detached adapter alive, so its cleared output can still be read and its
  // id looked up in the demuxer, which must no longer know it.
  EXPECT_EQ(s->nboAttrLogOut(), nullptr);
  EXPECT_EQ(a.demuxer()->reactor(s->entityId()), nullptr);
}

// What counts is the parent adapter's own output: once that is null the calls raise, even though a
// valid output is passed as an argument. The child's notifiee count, taken beforehand, shows that
// no adapter was attached before the throw.
TEST_F(Children, WithoutAnOutputNothingIsMadeOrWritten) {
  psa->doRemountSelf(nullptr);
  auto const count = child->orvNotifieeList().count();
  EXPECT_THROW((void)psa->lemV4RouteStatsNboAttrLogAdapterIs(0, child, 1, a.output(), nullptr),
               Orv::InternalException);
  EXPECT_THROW((void)psa->lemV4RouteStatsNboAttrLogAdapterDel(child), Orv::InternalException);
  EXPECT_THROW(psa->doSerializeOrphan(), Orv::InternalException);
  EXPECT_EQ(child->orvNotifieeList().count(), count);
  EXPECT_EQ(frame(a), "");
}

// The orphan record's typed calls on a recording output.
template <class X> void orphanOf(Ptr<X> const& e, char const* type, char const* extra = nullptr) {
  // Each call uses a fresh recording output, so the whole text can be compared and any additional
  // record would fail the test. The optional extra is a second string in section 3, straight after
  // the name.
  SCOPED_TRACE(type);
  auto rec = Orv::newObject<Orv::NboAttrLog::RecordingOut>();
  auto sa = adapterOf(e, Ptr<Out>(rec.ptr()));
  sa->doSerializeOrphan();
  std::string want = "header(1, 136, true, 0, 0, false) begin section(1) typeId('" +
                     std::string(type) + "') section(3) string('" + e->name().str() + "') ";
  if (extra)
    want += "string('" + std::string(extra) + "') ";
  want += "section(4) entityId(" + std::to_string(sa->entityId().value()) + ") end";
  EXPECT_EQ(rec->text(), want);
}

TEST_F(AttrLogPair, TheOrphanRecordsOfAllThirteenTypes) {
  orphanOf(make<VL::Request>("r"), "Hardware::VornL3Unicast::Request");
  orphanOf(make<LemRouteStats>("l"), "Hardware::VornL3Unicast::LemRouteStats");
  orphanOf(make<Status>("s"), "Hardware::VornL3Unicast::Status");
  orphanOf(make<VL::AradVxlanRoutingStatus>("a"),
           "Hardware::VornL3Unicast::AradVxlanRoutingStatus");
  orphanOf(make<VL::RestartCompletionStatus>("x"),
           "Hardware::VornL3Unicast::RestartCompletionStatus");
  orphanOf(make<VL::AuditRequest>("q"), "Hardware::VornL3Unicast::AuditRequest");
  // Built directly because its constructor takes a key besides the name; that key is the extra
  // string expected in the record.
  orphanOf(Orv::newObject<VL::TableFapAuditInfo>(Orv::Name("t"), Orv::String8("fap7")),
           "Hardware::VornL3Unicast::TableFapAuditInfo", "fap7");
  orphanOf(make<VL::TableAuditInfo>("ti"), "Hardware::VornL3Unicast::TableAuditInfo");
  orphanOf(make<VL::ShadowAuditInfo>("sh"), "Hardware::VornL3Unicast::ShadowAuditInfo");
  orphanOf(make<VL::AuditStatus>("as"), "Hardware::VornL3Unicast::AuditStatus");
  orphanOf(make<VL::CliConfig>("c"), "Hardware::VornL3Unicast::CliConfig");
  orphanOf(make<VL::AclRoute::Config>("ac"), "Hardware::VornL3Unicast::AclRoute::Config");
  orphanOf(make<VL::AclRoute::Status>("at"), "Hardware::VornL3Unicast::AclRoute::Status");
}

TEST_F(AttrLogPair, TheOrphanRecordOfARequestInGoldenBytesThenDoThis) {
  Ptr<VL::Request> e = make<VL::Request>("req");
  auto sa = adapterOf(e, a.output());
  while (a.out()->hasFrame())
    a.out()->popFrame();
  // The flow-out has to exist before the orphan is written, and its scheduled flag is cleared
  // first, so that finding it set at the end can only come from doSerializeOrphan().
  Ptr<Orv::NboAttrLog::FlowOut> fo = a.demuxer()->createFlowOut(
      Ptr<Orv::StreamAdapter>(sa.ptr()), Orv::ConnectDesc(), false, 0x7fffffff);
  ASSERT_NE(fo, nullptr);
  fo->orvScheduledIs(false);
  // A fixed id makes the last eight bytes of the record predictable.
  sa->entityIdIs(Orv::EntityId(3));
  sa->doSerializeOrphan();
  // The length 0x4c = 76 is 22 bytes of kind and header, 1 + 4 + 32 for the type name, 1 + 4 + 3
  // for "req" and 1 + 8 for the id. Sections 1, 3 and 4 appear as the bytes f1, f3 and f4, and
  // 0x88 is attribute 136.
  EXPECT_EQ(frame(a),
            "00 00 00 4c 01 00 00 00 00 00 00 00 01 00 00 00 88 01 00 00 00 00 00 00 00 00 f1 00 "
            "00 00 20 48 61 72 64 77 61 72 65 3a 3a 56 6f 72 6e 4c 33 55 6e 69 63 61 73 74 3a 3a "
            "52 65 71 75 65 73 74 f3 00 00 00 03 72 65 71 f4 00 00 00 00 00 00 00 03");
  EXPECT_TRUE(fo->orvScheduled()) << "doThis() handed the adapter to the runtime";
}

} // namespace
