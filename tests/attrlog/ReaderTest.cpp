// The reader on both paths: one table with a row per decoding kind, the refusals of bad peer
// input (nothing applied, echo suppression clear, the connection takes the next record), the
// read-only proxy, entry marks, the base operation, and random record streams against a model.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <tuple>

#include "ReaderFixture.h"
#include "VornL3Unicast/AttrLog/Reader.h"
#include "support/AllValues.h"

namespace {

using namespace Testing;
namespace AR = VL::AclRoute;
using Bridging::VlanIdOrNone;
using Hardware::Vorn::FapId;
using Orv::String8;

struct World {
  explicit World(Endpoint& ep)
      : s(ep, "s"), l(ep, "l"), rq(ep, "rq"), vx(ep, "vx"), rc(ep, "rc"), ar(ep, "ar"),
        as(ep, "as"), tf(ep, "tf"), cc(ep, "cc"), ac(ep, "ac"), ast(ep, "ast") {}
  On<VL::Status> s;
  On<VL::LemRouteStats> l;
  On<VL::Request> rq;
  On<VL::AradVxlanRoutingStatus> vx;
  On<VL::RestartCompletionStatus> rc;
  On<VL::AuditRequest> ar;
  On<VL::AuditStatus> as;
  On<VL::TableFapAuditInfo> tf;
  On<VL::CliConfig> cc;
  On<AR::Config> ac;
  On<AR::Status> ast;
};

// The adapter, recorder and change counter of one entity of the world.
struct Probe {
  AnySa* sa;
  RecorderBase* rec;
  std::function<std::uint64_t()> changes;
};
template <class X> Probe probe(On<X>& o) {
  return {o.sa.ptr(), o.rec.ptr(), [&o] { return o.changes(); }};
}
#define ON(member) [](World& w) { return probe(w.member); }

struct KindRow {
  std::string name;
  std::function<Probe(World&)> on;
  AttributeId aid;
  Bytes payload;
  std::function<bool(World&)> applied; // the entity holds what the record says
  std::string heard;                   // what another reactor hears when it is applied
  std::function<void(World&)> prepare = nullptr;
};

// A singular value-type attribute of Status set to a value whose fields all differ.
#define STATUS_VALUE(V, aid, attr, Attr)                                                           \
  KindRow {                                                                                        \
#V, ON(s), aid, bytes(distinctValue <VL::V>()),                                                \
        [](World & w) { return w.s.e->attr() == distinctValue<VL::V>(); }, "on" #Attr "()"         \
  }

Dravel::Fapmask sampleMask() {
  std::array<std::uint8_t, Dravel::Fapmask::kBytes> m{};
  for (std::size_t i = 0; i < m.size(); ++i)
    m[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
  return Dravel::Fapmask(m);
}
VL::LpmLevelBits levelBits15() {
  VL::LpmLevelBits v = distinctValue<VL::LpmLevelBits>();
  v.level0 = 15; // outside the text parser's range: the log decoder does not check it
  return v;
}

std::vector<KindRow> kindRows() {
  AR::Ipv4EgressAclLabel label;
  label.value = VlanIdOrNone(4094);
  return {
      {"u64", ON(s), 258, bytes(0x1122334455667788ull),
       [](World& w) { return w.s.e->statusResponseId() == 0x1122334455667788ull; },
       "onStatusResponseId()"},
      {"seconds", ON(s), 259, bytes(12.25),
       [](World& w) { return w.s.e->statusUpdatedTime() == 12.25; }, "onStatusUpdatedTime()"},
      {"bool", ON(s), 318, bytes(true), [](World& w) { return w.s.e->ecmpPreferLocal(); },
       "onEcmpPreferLocal()"},
      {"u32", ON(s), 263, bytes(5u), [](World& w) { return w.s.e->numVrfs() == 5; }, "onNumVrfs()"},
      STATUS_VALUE(RouteStats, 265, ipv6RouteStats, Ipv6RouteStats),
      STATUS_VALUE(FecCountStats, 268, mplsFecs, MplsFecs),
      STATUS_VALUE(JLpmStats, 273, jerichoLpmStats, JerichoLpmStats),
      STATUS_VALUE(JLpmDetailStats, 274, jerichoLpmDetailStats, JerichoLpmDetailStats),
      STATUS_VALUE(LpmStats, 281, petraLpmStats, PetraLpmStats),
      STATUS_VALUE(LpmDetailStats, 278, aradLpmDetailStats, AradLpmDetailStats),
      STATUS_VALUE(SchanStats, 295, petraSchanStats, PetraSchanStats),
      STATUS_VALUE(FecStats, 296, aradFecStats, AradFecStats),
      STATUS_VALUE(PetraFecStats, 297, petraFecStats, PetraFecStats),
      STATUS_VALUE(FecQuarantineStats, 299, petraFecQuarantineStats, PetraFecQuarantineStats),
      STATUS_VALUE(InternalState, 303, petraInternalState, PetraInternalState),
      STATUS_VALUE(LemCmdsStats, 307, lemCmdsStats, LemCmdsStats),
      STATUS_VALUE(Host6RouteStats, 312, host6RouteStats, Host6RouteStats),
      STATUS_VALUE(Host6RouteDetailStats, 313, host6RouteDetailStats, Host6RouteDetailStats),
      STATUS_VALUE(TimingMarkers, 314, timingMarkers, TimingMarkers),
      STATUS_VALUE(CmdRingStats, 315, cmdRingStats, CmdRingStats),
      STATUS_VALUE(RestartHelperStats, 316, restartHelperStats, RestartHelperStats),
      {"LpmLevelBits accepting 15", ON(cc), 260, bytes(levelBits15()),
       [](World& w) { return w.cc.e->lpmLevelBits() == levelBits15(); }, "onLpmLevelBits()"},
      {"ordered entry", ON(s), 276, bytes(3u, 40u),
       [](World& w) { return w.s.e->aradLpmBankPercentFreeUncommitted(3) == 40; },
       "onAradLpmBankPercentFreeUncommitted(3)"},
      {"ordered entry overwritten", ON(l), 261, bytes(5u, 8u),
       [](World& w) { return w.l.e->routeCount(5) == 8; }, "onRouteCount(5)",
       [](World& w) { w.l.e->routeCountIs(5, 7); }},
      {"ordered deletion", ON(s), -279, bytes(3u),
       [](World& w) { return !w.s.e->orvPetraLpmBankPercentFreeMap().isMember(3); },
       "onPetraLpmBankPercentFree(3)", [](World& w) { w.s.e->petraLpmBankPercentFreeIs(3, 9); }},
      {"hashed entry", ON(s), 288, bytes(7u, true),
       [](World& w) { return w.s.e->orvInUseArpBanksMap().isMember(7); }, "onInUseArpBanks(7)"},
      {"hashed entry of LemRouteStats", ON(l), 260, bytes(24u, true),
       [](World& w) { return w.l.e->orvPrefixLenInLemMap().isMember(24); }, "onPrefixLenInLem(24)"},
      {"hashed deletion", ON(s), -292, bytes(7u),
       [](World& w) { return !w.s.e->orvInUseMplsHeadBanksMap().isMember(7); },
       "onInUseMplsHeadBanks(7)", [](World& w) { w.s.e->inUseMplsHeadBanksIs(7, true); }},
      {"FAP key", ON(s), 283, bytes(FapId(12), 300u),
       [](World& w) { return w.s.e->inUseArpEntries(FapId(12)) == 300; }, "onInUseArpEntries(12)"},
      {"FAP key 2048", ON(s), 287, bytes(FapId(2048), 1u),
       [](World& w) { return w.s.e->inUseMplsHeadEntries(FapId(2048)) == 1; },
       "onInUseMplsHeadEntries(2048)"},
      {"FAP key deletion", ON(s), -284, bytes(FapId(12)),
       [](World& w) { return !w.s.e->orvInUseArpRemoteEntriesMap().isMember(FapId(12)); },
       "onInUseArpRemoteEntries(12)",
       [](World& w) { w.s.e->inUseArpRemoteEntriesIs(FapId(12), 1); }},
      {"VLAN key", ON(ac), 258, bytes(VlanIdOrNone(10), true),
       [](World& w) { return w.ac.e->orvIpv6EgrAclOnVlanMap().isMember(VlanIdOrNone(10)); },
       "onIpv6EgrAclOnVlan(10)"},
      {"VLAN key 4094", ON(ast), 258, bytes(VlanIdOrNone(4094), true),
       [](World& w) { return w.ast.e->orvIpv6EgrAclOnVlanMap().isMember(VlanIdOrNone(4094)); },
       "onIpv6EgrAclOnVlan(4094)"},
      {"VLAN key deletion", ON(ast), -258, bytes(VlanIdOrNone(10)),
       [](World& w) { return !w.ast.e->orvIpv6EgrAclOnVlanMap().isMember(VlanIdOrNone(10)); },
       "onIpv6EgrAclOnVlan(10)",
       [](World& w) { w.ast.e->ipv6EgrAclOnVlanIs(VlanIdOrNone(10), true); }},
      {"FAP mask", ON(ac), 259, bytes(VlanIdOrNone(3), sampleMask()),
       [](World& w) { return w.ac.e->egrRaclVlanToFapmask(VlanIdOrNone(3)) == sampleMask(); },
       "onEgrRaclVlanToFapmask(3)"},
      {"FAP mask deletion", ON(ac), -259, bytes(VlanIdOrNone(3)),
       [](World& w) { return !w.ac.e->orvEgrRaclVlanToFapmaskMap().isMember(VlanIdOrNone(3)); },
       "onEgrRaclVlanToFapmask(3)",
       [](World& w) { w.ac.e->egrRaclVlanToFapmaskIs(VlanIdOrNone(3), sampleMask()); }},
      {"label", ON(ast), 260, bytes(VlanIdOrNone(3), label),
       [label](World& w) { return w.ast.e->ipv4EgAclLabel(VlanIdOrNone(3)) == label; },
       "onIpv4EgAclLabel(3)"},
      {"string key", ON(as), 262, bytes(String8("t"), true),
       [](World& w) { return w.as.e->orvAuditDoneMap().isMember(String8("t")); },
       "onAuditDone('t')"},
      {"string key deletion", ON(as), -262, bytes(String8("t")),
       [](World& w) { return !w.as.e->orvAuditDoneMap().isMember(String8("t")); },
       "onAuditDone('t')", [](World& w) { w.as.e->auditDoneIs(String8("t"), true); }},
      {"Request", ON(rq), 258, bytes(77ull),
       [](World& w) { return w.rq.e->statusRequestId() == 77; }, "onStatusRequestId()"},
      {"AradVxlanRoutingStatus", ON(vx), 258, bytes(true),
       [](World& w) { return w.vx.e->vxlanRoutingEnabled(); }, "onVxlanRoutingEnabled()"},
      {"RestartCompletionStatus", ON(rc), 258, bytes(true),
       [](World& w) { return w.rc.e->restartComplete(); }, "onRestartComplete()"},
      {"LemRouteStats u32", ON(l), 259, bytes(4u), [](World& w) { return w.l.e->hostCount() == 4; },
       "onHostCount()"},
      {"AuditRequest u64", ON(ar), 258, bytes(9ull),
       [](World& w) { return w.ar.e->requestId() == 9; }, "onRequestId()"},
      {"AuditRequest bool", ON(ar), 260, bytes(true),
       [](World& w) { return w.ar.e->bypassReporting(); }, "onBypassReporting()"},
      {"TableFapAuditInfo seconds", ON(tf), 260, bytes(1.5),
       [](World& w) { return w.tf.e->lastFixedTime() == 1.5; }, "onLastFixedTime()"},
      {"TableFapAuditInfo u32", ON(tf), 263, bytes(3u),
       [](World& w) { return w.tf.e->totalUnreportedFixes() == 3; }, "onTotalUnreportedFixes()"},
      {"AuditStatus u64", ON(as), 259, bytes(5ull),
       [](World& w) { return w.as.e->auditDoneId() == 5; }, "onAuditDoneId()"},
      {"CliConfig bool", ON(cc), 261, bytes(false), // its default is true
       [](World& w) { return !w.cc.e->ecmpPreferLocal(); }, "onEcmpPreferLocal()"},
      {"AclRoute::Config bool", ON(ac), 261, bytes(true),
       [](World& w) { return w.ac.e->egressRaclSharingConfigured(); },
       "onEgressRaclSharingConfigured()"},
  };
}

using Reading = ReaderPair;

TEST_F(Reading, EveryDecodingKindAppliesOnOnePathAndResendsOnTheOther) {
  for (KindRow const& row : kindRows()) {
    for (bool applying : {true, false}) {
      SCOPED_TRACE(row.name + (applying ? ", applying" : ", re-send"));
      World w(a);
      if (row.prepare)
        row.prepare(w);
      drainA();
      Probe const p = row.on(w);
      p.rec->clear();
      reached.clear();
      std::uint64_t const before = p.changes();
      if (applying) {
        EXPECT_EQ(fromPeer(*p.sa, row.aid, row.payload), "");
        EXPECT_TRUE(row.applied(w));
        EXPECT_EQ(p.rec->log(), Log{row.heard}) << "another reactor hears one local change";
        EXPECT_EQ(p.changes(), before + 1);
        EXPECT_FALSE(a.out()->hasFrame()) << "nothing goes back";
      } else {
        EXPECT_EQ(resend(*p.sa, row.aid, row.payload), 0u) << "decoded to its end";
        EXPECT_FALSE(row.applied(w)) << "never applied";
        EXPECT_EQ(p.changes(), before);
        EXPECT_TRUE(p.rec->log().empty());
        EXPECT_EQ(reachedIds(p.sa), std::vector<AttributeId>{std::abs(row.aid)})
            << "the attribute's reactor re-sends";
        // The current state goes out: a present key or a singular value as it stands, an
        // absent key as its deletion.
        bool const keyed = row.heard.find("()") == std::string::npos;
        AttributeId const id = std::abs(row.aid);
        EXPECT_EQ(sentByA(), std::vector<AttributeId>{keyed && !row.prepare ? -id : id});
      }
      EXPECT_EQ(p.sa->orv_bitSet() & 0x10u, 0u);
    }
  }
}

// ---- refusals ----------------------------------------------------------------------------------

struct BadRow {
  std::string name;
  std::function<Probe(World&)> on;
  AttributeId aid;
  std::function<Bytes(World&)> payload;
  std::string error; // the exact message; "*" for any Orv::RangeException
  std::function<bool(World&)> untouched = nullptr;
  bool resendToo = false; // refused the same way on the re-send path
};

constexpr char kFapText[] = "FapId::value < FapId::min or > FapId::null not allowed";
constexpr char kVlanText[] = "VlanIdOrNone::value > 4094 not allowed";

std::vector<BadRow> badRows() {
  auto noV4 = [](World& w) { return !w.s.e->lemV4RouteStats(); };
  auto noAudit = [](World& w) { return w.as.e->orvAuditInfoMap().members() == 0; };
  return {
      {"FAP 2049", ON(s), 283, [](World&) { return bytes(u16(2049), 300u); }, kFapText,
       [](World& w) { return w.s.e->orvInUseArpEntriesMap().members() == 0; }, true},
      {"FAP 2049 deletion", ON(s), -283, [](World&) { return bytes(u16(2049)); }, kFapText, nullptr,
       true},
      {"VLAN 4095", ON(ac), 258, [](World&) { return bytes(u16(4095), true); }, kVlanText,
       [](World& w) { return w.ac.e->orvIpv6EgrAclOnVlanMap().members() == 0; }, true},
      {"VLAN 4095 deletion", ON(ac), -258, [](World&) { return bytes(u16(4095)); }, kVlanText,
       nullptr, true},
      {"VLAN 65535 of the status", ON(ast), 259,
       [](World&) { return bytes(u16(65535), sampleMask()); }, kVlanText, nullptr, true},
      {"label 4095", ON(ac), 260, [](World&) { return bytes(VlanIdOrNone(3), u16(4095)); },
       kVlanText, [](World& w) { return w.ac.e->orvIpv4EgAclLabelMap().members() == 0; }, true},
      {"truncated u32", ON(s), 263, [](World&) { return bytes(u16(5)); }, "*",
       [](World& w) { return w.s.e->numVrfs() == 0; }, true},
      {"truncated value", ON(s), 264, [](World&) { return bytes(1ull, 2ull); }, "*", nullptr, true},
      {"entry without its value", ON(s), 275, [](World&) { return bytes(3u); }, "*",
       [](World& w) { return w.s.e->orvAradLpmBankPercentFreeMap().members() == 0; }, true},
      {"malformed bool", ON(s), 260, [](World&) { return bytes(u16(0x0200)); }, "*",
       [](World& w) { return !w.s.e->displayPetraStats(); }, true},
      {"string longer than the record", ON(as), 262,
       [](World&) { return bytes(100u, u16(0x7401)); }, "*", nullptr, true},
      {"envelope record offset past the record", ON(s), 144,
       [](World&) { return bytes(u16(200), u16(0), i32(308), 0u, String8("c"), 9ull); }, "*", noV4,
       true},
      {"envelope record offset inside its own prefix", ON(s), 144,
       [](World&) { return bytes(u16(2), u16(0), i32(308), 0u, String8("c"), 9ull); }, "*", noV4,
       true},
      {"envelope entity-id offset past the record", ON(s), 144,
       [](World&) { return bytes(u16(12), u16(30), i32(7), i32(308), 0u, String8("c"), 9ull); },
       "*", noV4, true},
      {"envelope entity-id offset behind the name of an audit child", ON(as), 144,
       [](World&) { return bytes(u16(12), u16(6), i32(261), i32(0), 0u, String8("x"), 9ull); }, "*",
       noAudit},
      {"child id 0", ON(s), 308, [](World&) { return bytes(String8("c"), Orv::EntityId(0)); }, "*",
       noV4},
      {"child id 1", ON(s), 309, [](World&) { return bytes(String8("c"), Orv::EntityId(1)); }, "*",
       [](World& w) { return !w.s.e->lemV6RouteStats(); }},
      {"child id of another entity's adapter", ON(s), 308,
       [](World& w) { return bytes(String8("c"), w.l.sa->entityId()); }, "*", noV4},
      {"audit child id of another entity's adapter", ON(as), 261,
       [](World& w) { return bytes(String8("x"), w.rq.sa->entityId()); }, "*", noAudit},
      {"audit child id 0", ON(as), 261, [](World&) { return bytes(String8("x"), 0ull); }, "*",
       noAudit},
      {"unknown sync mode", ON(s), 135, [](World&) { return bytes(7u); }, "*", nullptr, true},
      {"text piece that continues no text", ON(ar), 259,
       [](World&) { return bytes(4u, 2u, 2u, u16(0x6162)); }, "*",
       [](World& w) { return w.ar.e->tableToAudit().size() == 0; }},
  };
}

TEST_F(Reading, BadPeerInputIsRefusedBeforeAnythingIsApplied) {
  for (BadRow const& row : badRows()) {
    SCOPED_TRACE(row.name);
    World w(a);
    drainA();
    Probe const p = row.on(w);
    p.rec->clear();
    std::uint64_t const before = p.changes();
    Bytes const payload = row.payload(w);
    std::string const what = raised<Orv::RangeException>([&] { apply(*p.sa, row.aid, payload); });
    if (row.error == "*")
      EXPECT_TRUE(!what.empty() && what.rfind("other: ", 0) != 0) << what;
    else
      EXPECT_EQ(what, row.error);
    EXPECT_EQ(p.changes(), before) << "nothing applied";
    EXPECT_TRUE(p.rec->log().empty());
    if (row.untouched) {
      EXPECT_TRUE(row.untouched(w));
    }
    EXPECT_EQ(p.sa->orv_bitSet() & 0x10u, 0u);
    if (row.resendToo) {
      reached.clear();
      std::string const again =
          raised<Orv::RangeException>([&] { (void)resend(*p.sa, row.aid, payload); });
      if (row.error == "*")
        EXPECT_TRUE(!again.empty() && again.rfind("other: ", 0) != 0) << again;
      else
        EXPECT_EQ(again, row.error);
      EXPECT_TRUE(reachedIds(p.sa).empty()) << "no reactor re-sends a refused record";
      EXPECT_TRUE(sentByA().empty());
    }
    // From the peer: refused and logged, and the connection takes the next record.
    EXPECT_NE(fromPeer(*p.sa, row.aid, payload), "");
    EXPECT_EQ(p.changes(), before);
    EXPECT_EQ(fromPeer(*w.s.sa, 263, bytes(9u)), "");
    EXPECT_EQ(w.s.e->numVrfs(), 9u);
    EXPECT_EQ(a.closeReason(), "");
  }
}

TEST_F(Reading, AnAdapterAlreadyApplyingRefusesAndKeepsItsFlags) {
  World w(a);
  w.s.sa->orv_bitSetIs(w.s.sa->orv_bitSet() | 0x10u);
  std::uint32_t const flags = w.s.sa->orv_bitSet();
  EXPECT_EQ(raised<Orv::InternalException>([&] { apply(*w.s.sa, 263, bytes(5u)); }),
            "entity reactor is already active");
  EXPECT_EQ(w.s.sa->orv_bitSet(), flags);
  EXPECT_EQ(w.s.e->numVrfs(), 0u);
  EXPECT_EQ(resend(*w.s.sa, 263, bytes(5u)), 0u) << "the re-send path does not mind";
}

TEST_F(Reading, AReadOnlyProxyAppliesOnlyWhatTheRuntimeAllows) {
  struct Case {
    char const* name;
    bool remoteOk, writable, applied;
  };
  for (Case c : {Case{"refused", false, false, false}, Case{"remote ok", true, false, true},
                 Case{"converted", false, true, true}}) {
    SCOPED_TRACE(c.name);
    a.options().readOnlyRemoteOk = [&](AttributeId id) { return c.remoteOk && id == 263; };
    a.options().convertedToWritable = [&](bool flag) { return !flag && c.writable; };
    On<VL::Status> s(a, "rp");
    s.sa->orv_bitSetIs(s.sa->orv_bitSet() | 0x8u);
    Bytes payload = bytes(5u);
    Orv::NboAttrLog::In& in = *a.in();
    in.windowIs(payload.data(), payload.size());
    std::string const what = raised<Orv::InternalException>(
        [&] { s.sa->handleAttrDeserialization(263, {}, 4, nullptr); });
    std::size_t const left = in.remaining();
    in.windowIs(std::span<std::uint8_t const>());
    if (c.applied) {
      EXPECT_EQ(what, "");
      EXPECT_EQ(s.e->numVrfs(), 5u);
    } else {
      EXPECT_EQ(what, "write-update from readonly proxy: /rp peerName: peer-b");
      EXPECT_EQ(left, 4u) << "nothing read";
      EXPECT_EQ(s.e->numVrfs(), 0u);
    }
    EXPECT_EQ(s.sa->orv_bitSet() & 0x10u, 0u);
    // The re-send path never asks.
    reached.clear();
    EXPECT_EQ(resend(*s.sa, 263, bytes(6u)), 0u);
    EXPECT_EQ(reachedIds(s.sa.ptr()), std::vector<AttributeId>{263});
  }
  a.options().readOnlyRemoteOk = nullptr;
  a.options().convertedToWritable = nullptr;
}

TEST_F(Reading, WithoutAReverseLogNothingIsReadAndNoFlagMoves) {
  World w(a);
  a.out()->hideReverseLogIs(true);
  std::uint32_t const flags = w.s.sa->orv_bitSet();
  w.s.sa->handleAttrDeserialization(263, {}, 4, nullptr);
  EXPECT_EQ(w.s.sa->orv_bitSet(), flags);
  EXPECT_EQ(w.s.sa->unknownRecords(), 0u);
  EXPECT_TRUE(w.s.rec->log().empty());
}

// The last outside references to the entity and its adapter go inside the notice of the change
// the record makes: the reader finishes the record (the entry's mark included) on what it holds,
// and later records for that id find no adapter.
TEST_F(Reading, AnEntityAndItsAdapterDroppedInsideTheNoticeOfTheirRecord) {
  for (AttributeId aid : {263, 288, 308}) {
    SCOPED_TRACE(aid);
    Ptr<VL::Status> s = make<VL::Status>("gone");
    Ptr<AnySa> sa = s->orvNboAttrLogSaIs(0, 0, a.output(), nullptr);
    Orv::EntityId const id = sa->entityId();
    auto rec = Orv::newObject<VL::StatusRecorder>();
    attach(*rec, s, true);
    rec->action = [&] {
      if (!s)
        return; // the entity's own teardown notifies too (it removes its child)
      (void)s->orvNboAttrLogSaDel(outA());
      sa = nullptr;
      s = nullptr;
    };
    Bytes const payload = aid == 263   ? bytes(5u)
                          : aid == 288 ? bytes(7u, true)
                                       : bytes(String8("c"), Orv::EntityId((0x99ull << 32) | 3u));
    EXPECT_EQ(fromPeer(id, aid, payload), "");
    EXPECT_GE(rec->log().size(), 1u);
    EXPECT_EQ(a.demuxer()->reactor(id), nullptr);
    std::uint64_t const unknown = a.unknownEntityFrames();
    EXPECT_EQ(fromPeer(id, 263, bytes(6u)), "");
    EXPECT_EQ(a.unknownEntityFrames(), unknown + 1) << "dropped: no adapter has that id";
    rec->action = nullptr;
    rec->isRegisteredNotifieeIs(false);
  }
}

// The connection closes inside the notice of the change a record makes: the record is finished
// on what the reader holds, nothing is left registered and the peer sees the connection down.
TEST_F(Reading, TheConnectionClosedInsideTheNoticeOfARecord) {
  On<VL::Status> s(a, "s");
  s.e->inUseArpBanksIs(7, false);
  s.e->orvInUseArpBanksMap().find(7u)->orvMarkedForDeletionIs(true);
  s.rec->action = [&] { a.close(); };
  EXPECT_EQ(fromPeer(*s.sa, 288, bytes(7u, true)), "");
  s.rec->action = nullptr;
  EXPECT_TRUE(s.e->inUseArpBanks(7));
  EXPECT_FALSE(s.e->orvInUseArpBanksMap().find(7u)->orvMarkedForDeletion());
  EXPECT_EQ(s.sa->orv_bitSet() & 0x10u, 0u);
  EXPECT_EQ(a.demuxer()->reactors(), 0u);
  EXPECT_EQ(a.demuxer()->flowIns(), 0u);
  EXPECT_TRUE(b.peerDown());
}

// ---- marks --------------------------------------------------------------------------------------

TEST_F(Reading, AnEntrySentAgainKeepsItsValueAndLosesItsMark) {
  World w(a);
  w.l.e->routeCountIs(5, 7);
  w.l.e->routeCountIs(6, 1);
  for (unsigned k : {5u, 6u})
    w.l.e->orvRouteCountMap().find(k)->orvMarkedForDeletionIs(true);
  w.l.rec->clear();
  std::uint64_t const before = w.l.changes();
  EXPECT_EQ(fromPeer(*w.l.sa, 261, bytes(5u, 7u)), "");
  EXPECT_TRUE(w.l.rec->log().empty()) << "an equal value notifies no one";
  EXPECT_EQ(w.l.changes(), before);
  EXPECT_FALSE(w.l.e->orvRouteCountMap().find(5u)->orvMarkedForDeletion());
  EXPECT_TRUE(w.l.e->orvRouteCountMap().find(6u)->orvMarkedForDeletion()) << "only its own";
  // On the re-send path the mark stays: nothing is applied.
  w.l.e->orvRouteCountMap().find(5u)->orvMarkedForDeletionIs(true);
  EXPECT_EQ(resend(*w.l.sa, 261, bytes(5u, 7u)), 0u);
  EXPECT_TRUE(w.l.e->orvRouteCountMap().find(5u)->orvMarkedForDeletion());
}

TEST_F(Reading, AKeyDeletedInsideItsSetterLeavesTheFollowingEntrysMarkAlone) {
  for (bool hashed : {true, false}) {
    SCOPED_TRACE(hashed ? "hashed" : "ordered");
    World w(a);
    VL::Status& s = *w.s.e;
    for (unsigned k = 1; k <= 8; ++k)
      hashed ? s.inUseArpBanksIs(k, false) : s.aradLpmBankPercentFreeIs(k, 0);
    std::vector<unsigned> order;
    if (hashed)
      for (VL::Status::InUseArpBanksIteratorConst it(&s.orvInUseArpBanksMap()); it.node();
           it.advance())
        order.push_back(it.key());
    else
      for (unsigned k = 1; k <= 8; ++k)
        order.push_back(k);
    auto mark = [&](unsigned k) -> Orv::PtrInterface* {
      return hashed ? static_cast<Orv::PtrInterface*>(s.orvInUseArpBanksMap().find(k))
                    : s.orvAradLpmBankPercentFreeMap().find(k);
    };
    for (unsigned k : order)
      mark(k)->orvMarkedForDeletionIs(true);
    unsigned const victim = order[2];
    w.s.rec->action = [&] {
      if (hashed)
        (void)s.inUseArpBanksDel(victim);
      else
        (void)s.aradLpmBankPercentFreeDel(victim);
    };
    EXPECT_EQ(
        fromPeer(*w.s.sa, hashed ? 288 : 275, hashed ? bytes(victim, true) : bytes(victim, 9u)),
        "");
    w.s.rec->action = nullptr;
    EXPECT_EQ(mark(victim), nullptr) << "the reactor removed it";
    for (unsigned k : order)
      if (k != victim) {
        EXPECT_TRUE(mark(k)->orvMarkedForDeletion()) << "key " << k;
      }
  }
}

// The mark clearing after an applied entry searches the key; it used to walk a hashed map from
// the key's position. Random maps (entries added, deleted and marked at random, the table
// growing) and keys present, absent and just deleted: both clear the same marks, or none.
TEST_F(Reading, ClearingAMarkBySearchMatchesTheWalkFromTheKeysPosition) {
  using R = VL::AttrLog::Reader<VL::Status>;
  char const* env = std::getenv("VORN_MODEL_SEEDS");
  unsigned const seeds = env ? static_cast<unsigned>(std::stoul(env)) : 20;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Ptr<VL::Status> s = Orv::newObject<VL::Status>(Orv::Name("marks"));
    auto const& hashed = s->orvInUseArpBanksMap();
    auto const& ordered = s->orvAradLpmBankPercentFreeMap();
    unsigned const range = 8u << (seed % 6);
    auto marks = [&] {
      std::vector<std::pair<unsigned, bool>> m;
      for (VL::Status::InUseArpBanksIteratorConst it(&hashed); it.node(); it.advance())
        m.emplace_back(it.key(), it.node()->orvMarkedForDeletion());
      for (unsigned k = 0; k < range; ++k)
        if (auto* n = ordered.find(k))
          m.emplace_back(k + range, n->orvMarkedForDeletion());
      std::sort(m.begin(), m.end());
      return m;
    };
    for (unsigned step = 0; step < 400; ++step) {
      unsigned const k = rng() % range;
      switch (rng() % 4) {
      case 0:
        s->inUseArpBanksIs(k, rng() % 2 == 0);
        s->aradLpmBankPercentFreeIs(k, rng());
        break;
      case 1:
        (void)s->inUseArpBanksDel(k);
        (void)s->aradLpmBankPercentFreeDel(k);
        break;
      case 2:
        if (auto* n = hashed.find(k))
          n->orvMarkedForDeletionIs(true);
        if (auto* n = ordered.find(k))
          n->orvMarkedForDeletionIs(true);
        break;
      default: {
        auto expected = marks();
        VL::Status::InUseArpBanksIteratorConst it(&hashed, k);
        if (it.node() && it.key() == k)
          for (auto& [key, marked] : expected)
            if (key == k)
              marked = false;
        if (ordered.find(k))
          for (auto& [key, marked] : expected)
            if (key == k + range)
              marked = false;
        R::clearMark(hashed, k);
        R::clearMark(ordered, k);
        ASSERT_EQ(marks(), expected) << "step " << step << ", key " << k;
      }
      }
    }
  }
}

// The reader clears the mark of the entry the setter leaves at the key once its notice is done,
// without searching the key again; it used to set through the entity's setter and then search.
// Random record streams, marks set by a refresh in progress, and reactors that, inside the
// notice, delete, re-add or replace the entry, set or delete other keys, mark everything or
// throw: the reader's path and the former one (kept here) leave the same contents, marks,
// change counters and notices.
TEST_F(Reading, AnAppliedEntrysMarkMatchesASearchAfterTheSetter) {
  using R = VL::AttrLog::Reader<VL::Status>;
  char const* env = std::getenv("VORN_MODEL_SEEDS");
  unsigned const seeds = env ? static_cast<unsigned>(std::stoul(env)) : 20;
  for (bool hashed : {true, false})
    for (unsigned seed = 1; seed <= seeds; ++seed) {
      SCOPED_TRACE(std::string(hashed ? "hashed" : "ordered") + ", seed " + std::to_string(seed));
      World w(a);
      Ptr<VL::Status> const old = Orv::newObject<VL::Status>(Orv::Name("old"));
      auto oldRec = Orv::newObject<EntityInfo<VL::Status>::Recorder>();
      attach(*oldRec, old, true);
      unsigned const range = 4u << (seed % 5);
      struct Side {
        VL::Status* s;
        std::mt19937 rng;
        unsigned key = 0;
        int depth = 0;
        std::uint64_t raised = 0;
      };
      Side sides[2] = {{w.s.e.ptr(), std::mt19937(seed)}, {old.ptr(), std::mt19937(seed)}};
      auto set = [&](VL::Status& s, unsigned k, unsigned v) {
        hashed ? s.inUseArpBanksIs(k, v % 2 == 0) : s.aradLpmBankPercentFreeIs(k, v);
      };
      auto del = [&](VL::Status& s, unsigned k) {
        hashed ? (void)s.inUseArpBanksDel(k) : (void)s.aradLpmBankPercentFreeDel(k);
      };
      auto markAll = [&](VL::Status& s) {
        if (hashed)
          for (VL::Status::InUseArpBanksIteratorConst it(&s.orvInUseArpBanksMap()); it.node();
               it.advance())
            it.node()->orvMarkedForDeletionIs(true);
        else
          for (VL::Status::AradLpmBankPercentFreeIteratorConst it(
                   &s.orvAradLpmBankPercentFreeMap());
               it.node(); it.advance())
            it.node()->orvMarkedForDeletionIs(true);
      };
      auto markOne = [&](VL::Status& s, unsigned k) {
        Orv::PtrInterface const* n =
            hashed ? static_cast<Orv::PtrInterface const*>(s.orvInUseArpBanksMap().find(k))
                   : s.orvAradLpmBankPercentFreeMap().find(k);
        if (n)
          n->orvMarkedForDeletionIs(true);
      };
      // What a reactor does inside the notice of the applied key, the same on both sides.
      auto act = [&](Side& side) {
        if (side.depth > 0)
          return;
        ++side.depth;
        struct Out {
          int& d;
          ~Out() { --d; }
        } out{side.depth};
        VL::Status& s = *side.s;
        unsigned const other = side.rng() % range;
        unsigned const v = side.rng();
        switch (side.rng() % 10) {
        case 0:
          del(s, side.key);
          break;
        case 1:
          del(s, side.key);
          set(s, side.key, v);
          break;
        case 2:
          del(s, side.key);
          set(s, side.key, v);
          markOne(s, side.key);
          break;
        case 3:
          set(s, other, v);
          break;
        case 4:
          del(s, other);
          break;
        case 5:
          markAll(s);
          break;
        case 6:
          set(s, side.key, v);
          break;
        case 7:
          ++side.raised;
          throw std::runtime_error("reactor failed");
        default:
          break;
        }
      };
      w.s.rec->action = [&] { act(sides[0]); };
      oldRec->action = [&] { act(sides[1]); };
      auto state = [&](VL::Status const& s) {
        std::vector<std::tuple<unsigned, unsigned, bool>> st;
        if (hashed)
          for (VL::Status::InUseArpBanksIteratorConst it(&s.orvInUseArpBanksMap()); it.node();
               it.advance())
            st.emplace_back(it.key(), it.node()->value, it.node()->orvMarkedForDeletion());
        else
          for (VL::Status::AradLpmBankPercentFreeIteratorConst it(
                   &s.orvAradLpmBankPercentFreeMap());
               it.node(); it.advance())
            st.emplace_back(it.key(), it.node()->value, it.node()->orvMarkedForDeletion());
        std::sort(st.begin(), st.end());
        return st;
      };
      std::mt19937 rng(seed * 7919u);
      AttributeId const aid = hashed ? 288 : 275;
      for (unsigned step = 0; step < 300; ++step) {
        unsigned const k = rng() % range;
        unsigned const v = rng() % 3;
        switch (rng() % 8) {
        case 0:
          markAll(*w.s.e);
          markAll(*old);
          break;
        case 1:
          apply(*w.s.sa, -aid, bytes(k));
          del(*old, k);
          break;
        default: {
          sides[0].key = sides[1].key = k;
          std::string const got = raised<std::runtime_error>(
              [&] { apply(*w.s.sa, aid, hashed ? bytes(k, v % 2 == 0) : bytes(k, v)); });
          std::string const want = raised<std::runtime_error>([&] {
            set(*old, k, v);
            hashed ? R::clearMark(old->orvInUseArpBanksMap(), k)
                   : R::clearMark(old->orvAradLpmBankPercentFreeMap(), k);
          });
          ASSERT_EQ(got, want) << "step " << step;
          ASSERT_FALSE(w.s.echo());
        }
        }
        ASSERT_EQ(state(*w.s.e), state(*old)) << "step " << step << ", key " << k;
        ASSERT_EQ(w.s.changes(), old->changeCount()) << "step " << step;
        ASSERT_EQ(w.s.rec->log(), oldRec->log()) << "step " << step;
        ASSERT_EQ(sides[0].raised, sides[1].raised);
      }
      EXPECT_GT(sides[0].raised, 0u) << "some reactors threw";
      oldRec->isRegisteredNotifieeIs(false);
      oldRec->notifierIs(nullptr);
    }
}

// ---- the base operation -------------------------------------------------------------------------

// Records what reaches the base operation, and which input it was given.
template <class X> class BaseSpy : public X::OrvNboAttrLogSa {
public:
  using X::OrvNboAttrLogSa::OrvNboAttrLogSa;
  void doBaseOrvNboAttrLogSaMsg(AttributeId id, Orv::StreamAdapter::DeserializationOptions o,
                                unsigned int n, Ptr<Orv::NboAttrLog::In> const& in) override {
    ids.push_back(id);
    inputs.push_back(in.ptr());
    X::OrvNboAttrLogSa::doBaseOrvNboAttrLogSaMsg(id, o, n, in);
  }
  std::vector<AttributeId> ids;
  std::vector<Orv::NboAttrLog::In const*> inputs;
};

template <class X> void expectBase(Endpoint& a, std::vector<AttributeId> const& ids) {
  Ptr<X> e = EntityInfo<X>::make(Orv::Name("base"));
  auto spy = Orv::newObject<BaseSpy<X>>(0, e, 0, a.output(), nullptr);
  for (AttributeId id : ids) {
    SCOPED_TRACE(std::string(EntityInfo<X>::name) + " " + std::to_string(id));
    std::uint64_t const before = e->changeCount();
    Bytes payload = bytes(1u, 2u);
    Orv::NboAttrLog::In& rev = *a.in();
    rev.windowIs(payload.data(), payload.size());
    spy->handleAttrDeserialization(id, {}, 8, nullptr);
    EXPECT_EQ(rev.remaining(), 8u) << "nothing read";
    rev.windowIs(std::span<std::uint8_t const>());
    Ptr<Orv::NboAttrLog::In> in = Orv::newObject<Orv::NboAttrLog::In>(bytes(1u, 2u));
    spy->handleAttrDeserialization(id, {}, 8, in);
    EXPECT_EQ(in->remaining(), 8u) << "nothing read";
    ASSERT_EQ(spy->ids.size(), 2u);
    EXPECT_EQ(spy->ids, (std::vector<AttributeId>{id, id}));
    EXPECT_EQ(spy->inputs, (std::vector<Orv::NboAttrLog::In const*>{nullptr, in.ptr()}))
        << "the caller's own input";
    EXPECT_EQ(e->changeCount(), before);
    spy->ids.clear();
    spy->inputs.clear();
  }
  (void)a.demuxer()->reactorDel(spy->entityId());
}

TEST_F(Reading, IdsWithoutACaseGoToTheBaseOperationUnread) {
  expectBase<VL::Request>(a, {-258, 259, 999, 144, -144});
  expectBase<VL::Status>(a, {-263, 0, 319});
  expectBase<VL::CliConfig>(a, {258, 262});
  expectBase<VL::TableFapAuditInfo>(a, {258, -259});
}

// ---- random record streams against a model
// -------------------------------------------------------

// Random records from the peer (good ones, and ones a faulty or hostile peer sends) applied to
// a LemRouteStats, with begin-style marks set now and then and a reactor that deletes some keys
// inside their own notice. After every record the entity equals the model, each applied entry
// has lost its mark, others keep theirs, nothing went back and 0x10 is clear.
TEST_F(Reading, RandomRecordStreamsMatchAModel) {
  char const* env = std::getenv("VORN_MODEL_SEEDS");
  unsigned const seeds = env ? static_cast<unsigned>(std::stoul(env)) : 20;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    On<VL::LemRouteStats> l(a, "rnd");
    std::mt19937 rng(seed);
    std::map<unsigned, unsigned> counts;
    std::map<unsigned, bool> prefixes;
    std::set<unsigned> marked; // keys of routeCount whose mark is set
    unsigned hostCount = 0;
    // A key k with k % 5 == 4 is removed by a reactor as soon as it is set.
    l.rec->action = [&] {
      for (unsigned k = 4; k < 16; k += 5)
        if (l.e->orvPrefixLenInLemMap().isMember(k))
          (void)l.e->prefixLenInLemDel(k);
    };
    for (int step = 0; step < 300; ++step) {
      unsigned const k = rng() % 16;
      unsigned const v = rng() % 4;
      std::size_t const errors = a.errors().size();
      bool bad = false;
      switch (rng() % 9) {
      case 0:
      case 1:
        (void)fromPeer(*l.sa, 261, bytes(k, v));
        counts[k] = v;
        marked.erase(k);
        break;
      case 2:
        (void)fromPeer(*l.sa, -261, bytes(k));
        counts.erase(k);
        marked.erase(k);
        break;
      case 3:
        (void)fromPeer(*l.sa, 260, bytes(k, v % 2 == 0));
        if (k % 5 != 4)
          prefixes[k] = v % 2 == 0;
        else // the reactor's deletion is a change of its own: it goes out
          EXPECT_EQ(sentByA(), std::vector<AttributeId>{-260});
        break;
      case 4:
        (void)fromPeer(*l.sa, -260, bytes(k));
        prefixes.erase(k);
        break;
      case 5:
        (void)fromPeer(*l.sa, 259, bytes(v));
        hostCount = v;
        break;
      case 6: { // a peer's faults: short, malformed, unknown
        Bytes const junk[] = {bytes(u16(k)), bytes(k, u16(1)),
                              bytes(k, static_cast<unsigned char>(2 + v))};
        AttributeId const ids[] = {261, 261, 260};
        unsigned const which = rng() % 3;
        (void)fromPeer(*l.sa, ids[which], junk[which]);
        bad = true;
        break;
      }
      case 7:
        (void)fromPeer(*l.sa, 135, bytes(5u + v));
        bad = true;
        break;
      default: // a begin marker's marks
        for (auto const& [key, value] : counts) {
          l.e->orvRouteCountMap().find(key)->orvMarkedForDeletionIs(true);
          marked.insert(key);
        }
      }
      std::string const where = "seed " + std::to_string(seed) + ", step " + std::to_string(step);
      ASSERT_EQ(a.errors().size(), errors + (bad ? 1 : 0)) << where;
      ASSERT_EQ(l.e->hostCount(), hostCount) << where;
      ASSERT_EQ(l.e->orvRouteCountMap().members(), counts.size()) << where;
      for (auto const& [key, value] : counts) {
        auto* node = l.e->orvRouteCountMap().find(key);
        ASSERT_NE(node, nullptr) << where;
        ASSERT_EQ(l.e->routeCount(key), value) << where;
        ASSERT_EQ(node->orvMarkedForDeletion(), marked.count(key) == 1) << where << " key " << key;
      }
      ASSERT_EQ(l.e->orvPrefixLenInLemMap().members(), prefixes.size()) << where;
      for (auto const& [key, value] : prefixes)
        ASSERT_EQ(l.e->prefixLenInLem(key), value) << where;
      ASSERT_FALSE(a.out()->hasFrame()) << where;
      ASSERT_EQ(l.sa->orv_bitSet() & 0x10u, 0u) << where;
    }
    l.rec->action = nullptr;
    a.errorsDelAll();
  }
}

} // namespace
