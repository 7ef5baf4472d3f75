// The flow-out state of the audit, CLI and ACL adapters, in the cases the other tests do not
// reach: what freeResyncState releases for each collection and long string of the eight
// types, the bit words of the CLI start ids, keys of one hash in the two text-keyed dirty maps,
// the teardown of a flow-out holding text and name keys, and an audit-status bookmark that
// belongs to the other collection; and the gates of every singular writer of these types.
#include <functional>
#include <string>
#include <vector>

#include "Frames.h"
#include "TakenRecords.h"
#include "VornL3Unicast/Testing/AclIntfRecorders.h"
#include "VornL3Unicast/Testing/AuditStatusRecorders.h"
#include "VornL3Unicast/Testing/VornL3CliConfigRecorders.h"
#include "support/AllocCounter.h"

namespace {

using namespace Testing;
using VL::AuditStatus;
using Fo = Orv::NboAttrLog::FlowOut;
using Strings = std::vector<std::string>;
using Vlan = Bridging::VlanIdOrNone;

template <class X> Ptr<X> makeAny() {
  if constexpr (std::is_same_v<X, VL::TableFapAuditInfo>)
    return Orv::newObject<X>(Orv::Name("f"), Orv::String8("fap1"));
  else
    return Orv::newObject<X>(Orv::Name("e"));
}

template <class X> Mounted<X> mounted(Endpoint& ep, Orv::AttributeId start) {
  return mountWithFlowOut(ep, makeAny<X>(), start);
}

// One row: a type, the attribute the flow-out stands at, the saved state it is given, and
// whether freeResyncState releases it.
struct FreeRow {
  std::string what;
  Orv::AttributeId at;
  bool released;
  std::function<void(Endpoint&, Orv::AttributeId, bool)> run;
};

// Gives the flow-out of a fresh adapter of X a bookmark of key `key` and frees at `at`.
template <class X, class K> auto withBookmark(K key) {
  return [key](Endpoint& ep, Orv::AttributeId at, bool released) {
    Mounted<X> m = mounted<X>(ep, 0x7fffffff);
    Ptr<Fo> const fo(m.fo().ptr());
    fo->attrIdIs(at);
    Orv::NboAttrLog::orvFlowOutBookmarkEnq<K>(fo, key);
    ASSERT_NE(fo->bookmark(), nullptr);
    m.sa->freeResyncState(fo);
    EXPECT_EQ(fo->bookmark() == nullptr, released);
  };
}
template <class X> auto withPosition() {
  return [](Endpoint& ep, Orv::AttributeId at, bool released) {
    Mounted<X> m = mounted<X>(ep, 0x7fffffff);
    Ptr<Fo> const fo(m.fo().ptr());
    fo->attrIdIs(at);
    Orv::NboAttrLog::orvFlowOutValueEnq(fo, Orv::String8::Position());
    ASSERT_NE(fo->valueIter(), nullptr);
    m.sa->freeResyncState(fo);
    EXPECT_EQ(fo->valueIter() == nullptr, released);
  };
}

TEST_F(AttrLogPair, FreeResyncStateOfTheEightTypes) {
  Orv::String8 const text("mark");
  Orv::Name const name("mark");
  Vlan const vlan(10);
  std::vector<FreeRow> const rows = {
      {"AuditRequest 259: the saved text position", 259, true, withPosition<VL::AuditRequest>()},
      {"AuditRequest 258: a single value", 258, false, withPosition<VL::AuditRequest>()},
      {"TableAuditInfo 258: a text bookmark", 258, true, withBookmark<VL::TableAuditInfo>(text)},
      {"ShadowAuditInfo 258: a name bookmark", 258, true, withBookmark<VL::ShadowAuditInfo>(name)},
      {"AuditStatus 261: a name bookmark", 261, true, withBookmark<AuditStatus>(name)},
      {"AuditStatus 262: a text bookmark", 262, true, withBookmark<AuditStatus>(text)},
      {"AuditStatus 260: a single value", 260, false, withBookmark<AuditStatus>(text)},
      {"AclRoute::Config 258", 258, true, withBookmark<VL::AclRoute::Config>(vlan)},
      {"AclRoute::Config 259", 259, true, withBookmark<VL::AclRoute::Config>(vlan)},
      {"AclRoute::Config 260", 260, true, withBookmark<VL::AclRoute::Config>(vlan)},
      {"AclRoute::Config 261: a single value", 261, false,
       withBookmark<VL::AclRoute::Config>(vlan)},
      {"AclRoute::Status 258", 258, true, withBookmark<VL::AclRoute::Status>(vlan)},
      {"AclRoute::Status 259", 259, true, withBookmark<VL::AclRoute::Status>(vlan)},
      {"AclRoute::Status 260", 260, true, withBookmark<VL::AclRoute::Status>(vlan)},
      {"CliConfig 260: nothing to free", 260, false, withBookmark<VL::CliConfig>(vlan)},
      {"TableFapAuditInfo 259: nothing to free", 259, false,
       withBookmark<VL::TableFapAuditInfo>(text)},
  };
  for (FreeRow const& r : rows) {
    SCOPED_TRACE(r.what);
    r.run(a, r.at, r.released);
  }
}

TEST_F(AttrLogPair, TheCliStartIdsOweTheValuesFromThereOn) {
  struct Row {
    Orv::AttributeId start;
    std::uint32_t word;
  };
  // Bits 1..3 stand for 259..261; 258 is the runtime's own part.
  for (Row r : {Row{258, 0xe}, Row{259, 0xe}, Row{260, 0xc}, Row{261, 0x8}, Row{262, 0},
                Row{0x7fffffff, 0}, Row{static_cast<Orv::AttributeId>(0x80000103u), 0}}) {
    SCOPED_TRACE(r.start);
    Mounted<VL::CliConfig> m = mounted<VL::CliConfig>(a, r.start);
    EXPECT_EQ(m.fo()->orvDirtyBitSet0()->word(0), r.word);
    EXPECT_EQ(m.fo()->hasDirtyAttributes(), r.word != 0);
  }
}

// Two texts of one hash (32-bit FNV-1a).
std::pair<Orv::String8, Orv::String8> equalHashKeys() {
  return {Orv::String8("k32728"), Orv::String8("k261234")};
}

template <class Map, class Mark, class Del>
void equalHashRows(Map const& map, Mark mark, Del del, char const* what) {
  SCOPED_TRACE(what);
  auto const [k1, k2] = equalHashKeys();
  ASSERT_EQ(k1.hash(), k2.hash());
  mark(k1, true);
  mark(k2, false);
  mark(k1, true);
  ASSERT_EQ(map.size(), 2u) << "one node per key";
  ASSERT_NE(map.find(k1), nullptr);
  ASSERT_NE(map.find(k2), nullptr);
  EXPECT_TRUE(map.find(k1)->value);
  EXPECT_FALSE(map.find(k2)->value);
  EXPECT_TRUE(del(k1)) << "the first key's own flag";
  EXPECT_EQ(map.find(k1), nullptr);
  ASSERT_NE(map.find(k2), nullptr) << "the other key of the hash stays";
  EXPECT_FALSE(del(k2));
  EXPECT_FALSE(del(k2)) << "gone";
  EXPECT_EQ(map.size(), 0u);
}

TEST_F(AttrLogPair, TextKeysOfOneHashAreMarkedAndRemovedEachByEquality) {
  Mounted<AuditStatus> s = mounted<AuditStatus>(a, 0x7fffffff);
  auto* sfo = s.fo().ptr();
  equalHashRows(
      sfo->orvIsAuditDoneDirty(), [&](Orv::String8 k, bool f) { sfo->orvIsAuditDoneDirtyIs(k, f); },
      [&](Orv::String8 k) { return sfo->orvIsAuditDoneDirtyDel(k); }, "auditDone");
  Mounted<VL::TableAuditInfo> t = mounted<VL::TableAuditInfo>(a, 0x7fffffff);
  auto* tfo = t.fo().ptr();
  equalHashRows(
      tfo->orvIsPerFapInfoDirty(),
      [&](Orv::String8 k, bool f) { tfo->orvIsPerFapInfoDirtyIs(k, f); },
      [&](Orv::String8 k) { return tfo->orvIsPerFapInfoDirtyDel(k); }, "perFapInfo");
}

TEST_F(AttrLogPair, AFlowOutOfTheAuditTreeWithMarkedKeysGivesEverythingBack) {
  Mounted<VL::TableAuditInfo> t = mounted<VL::TableAuditInfo>(a, 0x7fffffff);
  Mounted<VL::ShadowAuditInfo> s = mounted<VL::ShadowAuditInfo>(a, 0x7fffffff);
  Mounted<VL::AclRoute::Status> v = mounted<VL::AclRoute::Status>(a, 0x7fffffff);
  auto const base = liveAllocations();
  {
    Ptr<Fo> const tany = t.sa->flowOutIs(a.output(), {}, false, 258);
    Ptr<Fo> const sany = s.sa->flowOutIs(a.output(), {}, false, 258);
    Ptr<Fo> const vany = v.sa->flowOutIs(a.output(), {}, false, 258);
    auto* tfo = static_cast<VL::TableAuditInfo::OrvNboAttrLogSa::FlowOut*>(tany.ptr());
    auto* sfo = static_cast<VL::ShadowAuditInfo::OrvNboAttrLogSa::FlowOut*>(sany.ptr());
    auto* vfo = static_cast<VL::AclRoute::Status::OrvNboAttrLogSa::FlowOut*>(vany.ptr());
    for (unsigned k = 0; k < 40; ++k) {
      // Texts long enough to live outside the string object.
      tfo->orvIsPerFapInfoDirtyIs(Orv::String8("fap entry number " + std::to_string(k)), true);
      sfo->orvIsTableDirtyIs(Orv::Name("table entry number " + std::to_string(k)), k % 2 == 0);
      vfo->orvIsIpv4EgAclLabelDirtyIs(Vlan(static_cast<std::uint16_t>(k + 1)), true);
    }
    Orv::NboAttrLog::orvFlowOutBookmarkEnqFor(tany, Orv::String8("a bookmark of some length"), 258);
  }
  EXPECT_EQ(liveAllocations(), base);
}

// A bookmark of auditInfo (a name) is never resumed by auditDone (text keys): the resync of
// auditDone releases it and starts afresh with its begin marker, and sends every member.
TEST_F(AttrLogPair, AnAuditInfoBookmarkIsNeverResumedByAuditDone) {
  Mounted<AuditStatus> m = mountWithFlowOut(a, makeAny<AuditStatus>(), 258);
  for (char const* k : {"d1", "d2", "d3"})
    m.e->auditDoneIs(Orv::String8(k), true);
  Ptr<Fo> const fo(m.fo().ptr());
  fo->attrIdIs(262);
  Orv::NboAttrLog::orvFlowOutBookmarkEnqFor(fo, Orv::Name("d2"), 261);
  m.fo()->orvDirtyBitSet0()->orvAuditDoneHasSyncedIs(false);
  (void)drain(a);
  budgetIs(a, *m.sa, 100);
  EXPECT_TRUE(m.sa->orvHandleAuditDoneSerializeColl());
  Strings const sent = drain(a);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "B262") << "a fresh resync";
  EXPECT_EQ(sent.back(), "E262");
  EXPECT_EQ(sent.size(), 5u) << "three members between the markers";
  EXPECT_FALSE(m.fo()->bookmark());
  // And the other way: a text bookmark of auditDone is not resumed by auditInfo.
  (void)m.e->auditInfoIs(Orv::Name("s1"));
  (void)drain(a);
  fo->attrIdIs(261);
  Orv::NboAttrLog::orvFlowOutBookmarkEnqFor(fo, Orv::String8("s1"), 262);
  m.fo()->orvDirtyBitSet0()->orvAuditInfoHasSyncedIs(false);
  budgetIs(a, *m.sa, 100);
  EXPECT_TRUE(m.sa->orvHandleAuditInfoSerializeColl());
  Strings const again = drain(a);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.front(), "B261");
  EXPECT_EQ(again.back(), "E261");
  EXPECT_FALSE(m.fo()->bookmark());
}

// ---- the gates of the singular writers of the eight types ------------------------------------

constexpr std::uint32_t kEcho = 0x10, kStale = 0x20, kMute = 0x100, kSyncProp = 0x2000;
constexpr std::uint32_t kEnabled = 0x4000000;

struct GateRow {
  char const* name;
  std::uint32_t on;  // flags set before the change
  std::uint32_t off; // flags cleared before the change
  bool flowIn;       // the adapter is applying a record of the attribute
  bool record;
  bool echoAfter;
  bool wordUntouched;
};

GateRow const kGates[] = {
    {"nothing in the way", 0, 0, false, true, false, false},
    {"sync-mode propagation keeps echo suppression", kSyncProp | kEcho, 0, false, false, true,
     true},
    {"the adapter applies a record of the attribute", 0, 0, true, false, false, true},
    {"stale child mark", kStale | kEcho, 0, false, false, false, false},
    {"muted", kMute | kEcho, 0, false, false, false, false},
    {"notifications disabled", kEcho, kEnabled, false, false, false, false},
    {"echo suppression, even while a flow-in runs", kEcho, 0, true, false, false, false},
};

// Every singular reactor of X through every gate, each on a fresh entity and adapter with no
// flow-out: a change held back writes nothing, asks for no flow-out (marks nothing) and leaves
// echo suppression as the row says.
template <class X> void gateTable(Endpoint& ep) {
  for (SingularProbe<X> const& p : EntityInfo<X>::singulars()) {
    for (GateRow const& r : kGates) {
      SCOPED_TRACE(std::string(EntityInfo<X>::name) + " " + p.handler + ": " + r.name);
      Mounted<X> m = mountOn(ep, EntityInfo<X>::make(Orv::Name("g")));
      ASSERT_TRUE(m.sa);
      ep.demuxer()->flowOutDel(m.sa.ptr());
      (void)takeRecords(ep);
      m.flagsSet(r.on);
      m.flagsClear(r.off);
      if (r.flowIn)
        ep.demuxer()->flowInIs(m.sa->entityId())->aidIs(p.id);
      std::uint32_t const word = m.sa->orv_bitSet();
      p.set(*m.e);
      ASSERT_TRUE(p.holdsSample(*m.e));
      std::size_t mine = 0;
      for (Rec const& rec : takeRecords(ep))
        if (rec.eid == m.sa->entityId().value()) {
          ++mine;
          EXPECT_EQ(rec.attr, p.id);
        }
      EXPECT_EQ(mine, r.record ? 1u : 0u);
      EXPECT_EQ((m.sa->orv_bitSet() & kEcho) != 0, r.echoAfter);
      if (r.wordUntouched) {
        EXPECT_EQ(m.sa->orv_bitSet().value(), word);
      }
      EXPECT_EQ(m.sa->flowOut(), nullptr) << "nothing marked, no flow-out asked for";
      (void)ep.demuxer()->flowInDel(m.sa->entityId());
      m.flagsClear(r.on);
      m.flagsSet(r.off);
      (void)m.e->orvNboAttrLogSaDel(Ptr<Orv::NboAttrLog::Out const>(ep.output().ptr()));
    }
  }
}

TEST_F(AttrLogPair, EverySingularWriterOfTheEightTypesThroughEveryGate) {
  a.options().initialSync = false;
  gateTable<VL::AuditRequest>(a);
  gateTable<VL::TableFapAuditInfo>(a);
  gateTable<VL::AuditStatus>(a);
  gateTable<VL::CliConfig>(a);
  gateTable<VL::AclRoute::Config>(a);
  gateTable<VL::AclRoute::Status>(a);
  // The two children in between have no singular values.
  EXPECT_TRUE(EntityInfo<VL::ShadowAuditInfo>::singulars().empty());
  EXPECT_TRUE(EntityInfo<VL::TableAuditInfo>::singulars().empty());
}

// ---- a refused write suspends the scheduled walk at its own attribute -------------------------

// The walk of X owes the value of `id` (dirty bit `bit`) and the one after it; the runtime
// refuses the first write. The step gives that attribute's own id, keeps its bit and writes
// nothing after it; the next step, agreed, writes both and ends.
template <class X>
void suspendRow(Endpoint& ep, Orv::AttributeId id, unsigned bit, Orv::AttributeId next,
                unsigned nextBit) {
  SCOPED_TRACE(std::string(EntityInfo<X>::name) + " " + std::to_string(id));
  Mounted<X> m = mountWithFlowOut(ep, makeAny<X>(), 0x7fffffff);
  m.fo()->orvDirtyBitSet0()->bitIs(bit, true);
  m.fo()->orvDirtyBitSet0()->bitIs(nextBit, true);
  bool agree = false;
  ep.options().prepareImmediateTransmission = [&](Orv::AttributeId, bool) { return agree; };
  budgetIs(ep, *m.sa, 100);
  EXPECT_EQ(m.sa->handleAttrFlowOut(0), id);
  EXPECT_TRUE(m.fo()->orvDirtyBitSet0()->bit(bit)) << "still owed";
  EXPECT_TRUE(m.fo()->orvDirtyBitSet0()->bit(nextBit)) << "not reached";
  EXPECT_TRUE(drain(ep).empty());
  agree = true;
  budgetIs(ep, *m.sa, 100);
  EXPECT_EQ(m.sa->handleAttrFlowOut(id), 0);
  EXPECT_FALSE(m.fo()->orvDirtyBitSet0()->bit(bit));
  EXPECT_FALSE(m.fo()->orvDirtyBitSet0()->bit(nextBit));
  std::size_t records = 0;
  for (std::string const& f : drain(ep))
    records += f.empty() || f[0] != 'B' ? 1 : 0;
  EXPECT_EQ(records, 2u);
  ep.options().prepareImmediateTransmission = nullptr;
}

TEST_F(AttrLogPair, ARefusedWriteSuspendsTheWalkAtItsOwnAttribute) {
  a.options().initialSync = false;
  suspendRow<VL::AuditRequest>(a, 258, 1, 261, 4);
  suspendRow<VL::TableFapAuditInfo>(a, 259, 1, 263, 5);
  suspendRow<AuditStatus>(a, 258, 1, 260, 3);
  suspendRow<VL::CliConfig>(a, 260, 2, 261, 3);
}

} // namespace
