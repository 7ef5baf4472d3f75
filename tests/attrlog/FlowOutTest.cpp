// The flow-out state of the 13 adapters: bit words from the start id, the bit setters, the
// dirty maps, hasDirtyAttributes, teardown, the dirty maps' function tables, freeResyncState.
#include <functional>
#include <set>
#include <string>

#include "AttrLogFixture.h"
#include "Orv/HashMap.h"

namespace {

using namespace Testing;
using VL::AuditStatus;
using VL::CliConfig;
using VL::Status;

// TableFapAuditInfo is the one type here built from a second argument, a string, besides its name,
// so it gets its own branch; if constexpr keeps each constructor call from being compiled for
// types that lack it.
template <class X> Ptr<X> makeAny() {
  if constexpr (std::is_same_v<X, VL::TableFapAuditInfo>)
    return Orv::newObject<X>(Orv::Name("f"), Orv::String8("fap1"));
  else
    return Orv::newObject<X>(Orv::Name("e"));
}

// An adapter of X on the output and a flow-out built from `start`.
template <class X> struct Built {
  // Members are destroyed in reverse order, so the flow-out's reference goes first, then the
  // adapter's, then the entity's.
  Ptr<X> e;
  Ptr<typename X::OrvNboAttrLogSa> sa;
  Ptr<typename X::OrvNboAttrLogSa::FlowOut> fo;
};
// Both factory calls return base-class pointers, which are cast down to X's own types so that
// tests can reach the typed bit set and dirty maps. The local base pointers drop their references
// on return, leaving b.fo as the flow-out's sole holder. The flow-out does not go through the
// demuxer, so the adapter's flowOut() stays null.
template <class X> Built<X> build(Endpoint& ep, Orv::AttributeId start) {
  Built<X> b;
  b.e = makeAny<X>();
  Ptr<AnySa> any = b.e->orvNboAttrLogSaIs(0, 0, ep.output(), nullptr);
  b.sa = Ptr<typename X::OrvNboAttrLogSa>(dynamic_cast<typename X::OrvNboAttrLogSa*>(any.ptr()));
  Ptr<Orv::NboAttrLog::FlowOut> fo = b.sa->flowOutIs(ep.output(), Orv::ConnectDesc(), false, start);
  b.fo = Ptr<typename X::OrvNboAttrLogSa::FlowOut>(
      dynamic_cast<typename X::OrvNboAttrLogSa::FlowOut*>(fo.ptr()));
  return b;
}

// A flow-out's start id decides what it owes. Dirty bits are set for what is still to be sent,
// while the HasSynced bits work the other way round and are set when a collection owes nothing. A
// clean flow-out therefore does not have all-zero words.
TEST_F(AttrLogPair, TheStartIdSetsTheBitWords) {
  struct Row {
    Orv::AttributeId start;
    std::uint32_t w0, w1;
  };
  // 0x7fffffff is past every attribute and gives the clean pattern; 258 and 0 both give the full
  // one. 283 falls between: word 0 keeps only 0x00cc0000 of the clean 0xfccc0000, and word 1 is
  // still fully owed. At 289 word 0 is already clean while word 1 is not. The last row has 258 in
  // its low bits but the top bit set, and must count as past the end, not as a small or negative
  // start.
  for (Row r : {Row{0x7fffffff, 0xfccc0000, 0x0000000f}, Row{258, 0x0333fffe, 0x3ffffff0},
                Row{0, 0x0333fffe, 0x3ffffff0}, Row{283, 0x00cc0000, 0x3ffffff0},
                Row{289, 0xfccc0000, 0x3ffffff0},
                Row{static_cast<Orv::AttributeId>(0x80000102u), 0xfccc0000, 0x0000000f}}) {
    SCOPED_TRACE(r.start);
    auto s = build<Status>(a, r.start);
    EXPECT_EQ(s.fo->orvDirtyBitSet0()->word(0), r.w0);
    EXPECT_EQ(s.fo->orvDirtyBitSet0()->word(1), r.w1);
  }
  // Starting at 258 or 259 gives the same three bits, 1 to 3, so nothing in this word depends on
  // the step between the two ids.
  for (Orv::AttributeId start : {258, 259})
    EXPECT_EQ(build<CliConfig>(a, start).fo->orvDirtyBitSet0()->word(0), 0xeu);
  // A start part of the way through leaves a single bit, bit 3.
  EXPECT_EQ(build<AuditStatus>(a, 260).fo->orvDirtyBitSet0()->word(0), 0x8u);
  EXPECT_EQ(build<VL::TableFapAuditInfo>(a, 0x7fffffff).fo->orvDirtyBitSet0()->word(0), 0u);
}

TEST_F(AttrLogPair, EachSetterTouchesOnlyItsOwnBit) {
  auto s = build<Status>(a, 0x7fffffff);
  auto* bits = s.fo->orvDirtyBitSet0();
  // Clears bit 31 of word 0, the last one before the word boundary: 0xfccc0000 becomes 0x7ccc0000.
  bits->orvInUseArpBanksHasSyncedIs(false);
  EXPECT_EQ(bits->word(0), 0x7ccc0000u);
  EXPECT_EQ(bits->word(1), 0x0000000fu);
  // The neighbouring flag is bit 0 of word 1, so 0xf becomes 0xe and word 0 must not move. A wrong
  // word index would show here.
  bits->orvInUseArpRemoteBanksHasSyncedIs(false);
  EXPECT_EQ(bits->word(0), 0x7ccc0000u);
  EXPECT_EQ(bits->word(1), 0x0000000eu);
  // Sets bit 6 of word 0 (0x40); the next call sets bit 29 of word 1 (0x20000000).
  bits->orvIsNumVrfsDirtyIs(true);
  bits->orvIsEcmpPreferLocalDirtyIs(true);
  EXPECT_EQ(bits->word(0), 0x7ccc0040u);
  EXPECT_EQ(bits->word(1), 0x2000000eu);
  bits->orvIsEcmpPreferLocalDirtyIs(false);
  EXPECT_EQ(bits->word(1), 0x0000000eu);
}

// One dirty map driven through its three operations, with keys made from numbers.
template <class Map, class K> struct MapDriver {
  // The maps' accessors differ in name and key type, so each is wrapped in a function and drive()
  // can run one sequence over all of them. The map function returns a reference, which lets
  // drive() watch the live map.
  std::string name;
  std::function<Map&()> map;
  std::function<void(K, bool)> mark;
  std::function<bool(K)> del;
  std::function<K(unsigned)> key;
};

// Expects an empty map and leaves it empty. Removal returns the flag that the node held, not
// whether a node was found, so the size checks are what tell an absent key from a node holding
// false.
template <class Map, class K> void drive(MapDriver<Map, K> const& d) {
  SCOPED_TRACE(d.name);
  Map& m = d.map();
  d.mark(d.key(1), true);
  // Marking a key again overwrites its flag in place.
  d.mark(d.key(1), false);
  ASSERT_EQ(m.size(), 1u) << "marked twice: one node";
  EXPECT_FALSE(m.find(d.key(1))->value) << "holding the second flag";
  EXPECT_FALSE(d.del(d.key(2))) << "an absent key";
  EXPECT_FALSE(d.del(d.key(1))) << "a node holding false";
  EXPECT_EQ(m.size(), 0u) << "and it is gone";
  // Two keys of one bucket (hash maps), or simply two keys.
  unsigned other = 2;
  // Looks for the smallest number from 2 upwards that shares key 1's bucket, so that finding and
  // removing must compare keys and not just buckets. Maps without bucketOf skip the search and use
  // key 2.
  if constexpr (requires { m.bucketOf(d.key(1)); })
    while (m.bucketOf(d.key(other)) != m.bucketOf(d.key(1)))
      ++other;
  d.mark(d.key(1), true);
  d.mark(d.key(other), true);
  EXPECT_EQ(m.size(), 2u);
  // Changing one key's flag must leave its bucket neighbour's alone, which the two lookups below
  // confirm.
  d.mark(d.key(other), false);
  EXPECT_TRUE(m.find(d.key(1))->value);
  EXPECT_FALSE(m.find(d.key(other))->value);
  // Takes one node out of the shared bucket; the other must stay reachable.
  EXPECT_TRUE(d.del(d.key(1)));
  EXPECT_EQ(m.find(d.key(1)), nullptr);
  EXPECT_NE(m.find(d.key(other)), nullptr);
  // False because that is the flag it was last given; the size check shows that the node went all
  // the same.
  EXPECT_FALSE(d.del(d.key(other)));
  EXPECT_EQ(m.size(), 0u);
}

// Runs the same sequence over two ordered and three hashed maps with different key types. The
// start id 0x7fffffff matters, since drive() counts nodes from zero.
TEST_F(AttrLogPair, DirtyMapsFindMarkAndRemoveByKeyEquality) {
  auto s = build<Status>(a, 0x7fffffff);
  auto* fo = s.fo.ptr();
  using SFo = Status::OrvNboAttrLogSa::FlowOut;
  // The explicit auto& return type is needed: plain deduction would return a copy of the map, and
  // drive() would not see the marks.
  drive<SFo::AradLpmBankPercentFreeDirtyMap, unsigned>(
      {"ordered u32", [&]() -> auto& { return fo->orvIsAradLpmBankPercentFreeDirty();
}
, [&](unsigned k, bool f) { fo->orvIsAradLpmBankPercentFreeDirtyIs(k, f); },
    [&](unsigned k) { return fo->orvIsAradLpmBankPercentFreeDirtyDel(k); },
    [](unsigned i) { return i; }
} // namespace
);
  drive<SFo::InUseArpEntriesDirtyMap, Hardware::Vorn::FapId>(
      {"ordered FAP id", [&]() -> auto& { return fo->orvIsInUseArpEntriesDirty();
  }
  , [&](Hardware::Vorn::FapId k, bool f) { fo->orvIsInUseArpEntriesDirtyIs(k, f); },
      [&](Hardware::Vorn::FapId k) { return fo->orvIsInUseArpEntriesDirtyDel(k); },
      [](unsigned i) { return Hardware::Vorn::FapId(static_cast<std::uint16_t>(i)); }
  });
  drive<SFo::InUseArpBanksDirtyMap, unsigned>(
      {"hashed u32", [&]() -> auto& { return fo->orvIsInUseArpBanksDirty();
  }
  , [&](unsigned k, bool f) { fo->orvIsInUseArpBanksDirtyIs(k, f); },
      [&](unsigned k) { return fo->orvIsInUseArpBanksDirtyDel(k); }, [](unsigned i) { return i; }
  });
  auto as = build<AuditStatus>(a, 0x7fffffff);
  auto* afo = as.fo.ptr();
  // Each call to the key function builds a new string, so a lookup succeeds only if keys are
  // compared by content.
  drive<AuditStatus::OrvNboAttrLogSa::FlowOut::AuditDoneDirtyMap, Orv::String8>(
      {"hashed string", [&]() -> auto& { return afo->orvIsAuditDoneDirty();
  }
  , [&](Orv::String8 k, bool f) { afo->orvIsAuditDoneDirtyIs(k, f); },
      [&](Orv::String8 k) { return afo->orvIsAuditDoneDirtyDel(k); },
      [](unsigned i) { return Orv::String8("key" + std::to_string(i)); }
  });
  auto ac = build<VL::AclRoute::Config>(a, 0x7fffffff);
  auto* cfo = ac.fo.ptr();
  drive<VL::AclRoute::Config::OrvNboAttrLogSa::FlowOut::Ipv4EgAclLabelDirtyMap,
        Bridging::VlanIdOrNone>(
      {"hashed VLAN", [&]() -> auto& { return cfo->orvIsIpv4EgAclLabelDirty();
  }
  , [&](Bridging::VlanIdOrNone k, bool f) { cfo->orvIsIpv4EgAclLabelDirtyIs(k, f); },
      [&](Bridging::VlanIdOrNone k) { return cfo->orvIsIpv4EgAclLabelDirtyDel(k); },
      [](unsigned i) { return Bridging::VlanIdOrNone(static_cast<std::uint16_t>(i)); }
  });
  }

  TEST_F(AttrLogPair, RemovalAtAnIteratorTakesItsNode) {
    auto s = build<Status>(a, 0x7fffffff);
    auto* fo = s.fo.ptr();
    fo->orvIsInUseArpBanksDirtyIs(5, true);
    using M = Status::OrvNboAttrLogSa::FlowOut::InUseArpBanksDirtyMap;
    // An iterator made from the map stands on its first node, here the only one, key 5. Removal
    // through it returns that node's flag, as removal by key does.
    M::Iterator it(&fo->orvIsInUseArpBanksDirty());
    EXPECT_TRUE(fo->orvIsInUseArpBanksDirtyDel(it));
    EXPECT_FALSE(fo->orvIsInUseArpBanksDirtyDel(it)) << "no longer the map's node";
    // A default-made iterator stands on no node, and removal through it must be a harmless false.
    M::Iterator none;
    EXPECT_FALSE(fo->orvIsInUseArpBanksDirtyDel(none));
  }

  // Checks three sources of the answer: nothing owed, a pending abort kept by the base class while
  // the type's own state is clean, and the type's own state after a start at 258.
  template <class X> void hasDirtyTable(Endpoint& ep) {
    SCOPED_TRACE(typeid(X).name());
    auto clean = build<X>(ep, 0x7fffffff);
    EXPECT_FALSE(clean.fo->hasDirtyAttributes()) << "all clean: the base's answer";
    clean.fo->pendingAbortIs(300);
    EXPECT_TRUE(clean.fo->hasDirtyAttributes()) << "the base says so";
    EXPECT_TRUE(build<X>(ep, 258).fo->hasDirtyAttributes()) << "a fresh start owes everything";
  }

  TEST_F(AttrLogPair, HasDirtyAttributesPerType) {
    hasDirtyTable<VL::Request>(a);
    hasDirtyTable<VL::LemRouteStats>(a);
    hasDirtyTable<Status>(a);
    hasDirtyTable<VL::AradVxlanRoutingStatus>(a);
    hasDirtyTable<VL::RestartCompletionStatus>(a);
    hasDirtyTable<VL::AuditRequest>(a);
    hasDirtyTable<VL::TableFapAuditInfo>(a);
    hasDirtyTable<VL::TableAuditInfo>(a);
    hasDirtyTable<VL::ShadowAuditInfo>(a);
    hasDirtyTable<AuditStatus>(a);
    hasDirtyTable<CliConfig>(a);
    hasDirtyTable<VL::AclRoute::Config>(a);
    hasDirtyTable<VL::AclRoute::Status>(a);
    // For a dirty map it is the presence of a node that counts, not its flag. Removing the node
    // returns false, its flag, and yet makes the flow-out clean again.
    auto t = build<VL::TableAuditInfo>(a, 0x7fffffff);
    t.fo->orvIsPerFapInfoDirtyIs(Orv::String8("f"), false);
    EXPECT_TRUE(t.fo->hasDirtyAttributes()) << "a node holding false still counts";
    EXPECT_TRUE(t.fo->orvIsPerFapInfoDirtyDel(Orv::String8("f")) == false);
    EXPECT_FALSE(t.fo->hasDirtyAttributes());
    auto acl = build<VL::AclRoute::Status>(a, 0x7fffffff);
    // A single bit is enough to turn the answer, and clearing it turns it back.
    acl.fo->orvDirtyBitSet0()->orvIsEgressRaclSharingConfiguredDirtyIs(true);
    EXPECT_TRUE(acl.fo->hasDirtyAttributes());
    acl.fo->orvDirtyBitSet0()->orvIsEgressRaclSharingConfiguredDirtyIs(false);
    EXPECT_FALSE(acl.fo->hasDirtyAttributes());
  }

  TEST_F(AttrLogPair, AFlowOutWithKeysGivesEverythingBack) {
    auto s = build<Status>(a, 0x7fffffff);
    auto as = build<AuditStatus>(a, 0x7fffffff);
    // Read after both adapters and their first flow-outs exist, so what those hold is in both
    // counts and only the flow-outs made in the inner block can make a difference.
    auto const base = liveAllocations();
    {
      // This pointer holds the only reference, so leaving the block destroys the flow-out along
      // with any nodes still in its maps. Nothing is removed by hand.
      Ptr<Orv::NboAttrLog::FlowOut> any = s.sa->flowOutIs(a.output(), {}, false, 258);
      auto* fo = static_cast<Status::OrvNboAttrLogSa::FlowOut*>(any.ptr());
      // Fills one map of each kind that Status has: ordered by number, ordered by FAP id, and
      // hashed.
      for (unsigned k = 0; k < 40; ++k) {
        fo->orvIsAradLpmBankPercentFreeDirtyIs(k, true);
        fo->orvIsInUseArpEntriesDirtyIs(Hardware::Vorn::FapId(static_cast<std::uint16_t>(k)), true);
        fo->orvIsInUseMplsHeadBanksDirtyIs(k, true);
      }
      Ptr<Orv::NboAttrLog::FlowOut> any2 = as.sa->flowOutIs(a.output(), {}, false, 258);
      auto* afo = static_cast<AuditStatus::OrvNboAttrLogSa::FlowOut*>(any2.ptr());
      for (unsigned k = 0; k < 40; ++k) {
        afo->orvIsAuditDoneDirtyIs(Orv::String8("done" + std::to_string(k)), true);
        afo->orvIsAuditInfoDirtyIs(Orv::Name("info" + std::to_string(k)), true);
      }
    }
    EXPECT_EQ(liveAllocations(), base);
  }

  // The 16 hashed dirty maps, each with a function table of its own, built once.
  std::vector<Orv::HashMapVTableGeneric const*> dirtyTables(Endpoint& ep) {
    // Pointers are collected in a fixed order, five from Status and eleven from six other types,
    // so that two calls can be compared element by element.
    std::vector<Orv::HashMapVTableGeneric const*> t;
    auto s = build<Status>(ep, 0);
    t.push_back(s.fo->orvIsInUseArpBanksDirty().vtable());
    t.push_back(s.fo->orvIsInUseArpRemoteBanksDirty().vtable());
    t.push_back(s.fo->orvIsInUseIpTunnelBanksDirty().vtable());
    t.push_back(s.fo->orvIsInUseMplsTailBanksDirty().vtable());
    t.push_back(s.fo->orvIsInUseMplsHeadBanksDirty().vtable());
    // The flow-out is a temporary that dies at the end of this statement. The table pointer is
    // kept beyond it, which is fine here because callers only compare the pointers.
    t.push_back(build<VL::LemRouteStats>(ep, 0).fo->orvIsPrefixLenInLemDirty().vtable());
    t.push_back(build<VL::TableAuditInfo>(ep, 0).fo->orvIsPerFapInfoDirty().vtable());
    t.push_back(build<VL::ShadowAuditInfo>(ep, 0).fo->orvIsTableDirty().vtable());
    auto as = build<AuditStatus>(ep, 0);
    t.push_back(as.fo->orvIsAuditInfoDirty().vtable());
    t.push_back(as.fo->orvIsAuditDoneDirty().vtable());
    auto c = build<VL::AclRoute::Config>(ep, 0);
    t.push_back(c.fo->orvIsIpv6EgrAclOnVlanDirty().vtable());
    t.push_back(c.fo->orvIsEgrRaclVlanToFapmaskDirty().vtable());
    t.push_back(c.fo->orvIsIpv4EgAclLabelDirty().vtable());
    auto st = build<VL::AclRoute::Status>(ep, 0);
    t.push_back(st.fo->orvIsIpv6EgrAclOnVlanDirty().vtable());
    t.push_back(st.fo->orvIsEgrRaclVlanToFapmaskDirty().vtable());
    t.push_back(st.fo->orvIsIpv4EgAclLabelDirty().vtable());
    (void)build<VL::Request>(ep, 0);
    (void)build<VL::AradVxlanRoutingStatus>(ep, 0);
    (void)build<VL::RestartCompletionStatus>(ep, 0);
    (void)build<VL::AuditRequest>(ep, 0);
    (void)build<VL::TableFapAuditInfo>(ep, 0);
    (void)build<CliConfig>(ep, 0);
    // The six types built just above add no pointers, but building them means that any table they
    // created would show up in the caller's count.
    return t;
  }

  // Makes and drops one entity of each type in turn, purely for the tables this leaves built.
  template <class... X> void makeEach() { (void(makeAny<X>()), ...); }

  TEST_F(AttrLogPair, TheDirtyMapsBuildSixteenFunctionTablesOnce) {
    // The entities' own collections and the runtime's flow-out have tables of their own.
    makeEach<VL::Request, VL::LemRouteStats, Status, VL::AradVxlanRoutingStatus,
             VL::RestartCompletionStatus, VL::AuditRequest, VL::TableFapAuditInfo,
             VL::TableAuditInfo, VL::ShadowAuditInfo, AuditStatus, CliConfig, VL::AclRoute::Config,
             VL::AclRoute::Status>();
    (void)Orv::newObject<Orv::NboAttrLog::FlowOut>(a.output(), nullptr, Orv::ConnectDesc(), false,
                                                   0x7fffffff);
    // Has to be read after the warm-up above; otherwise tables of the entities' collections and of
    // the base flow-out would be counted as dirty-map tables.
    unsigned const before = Orv::HashMapVTableGeneric::orvTablesBuilt();
    auto first = dirtyTables(a);
    unsigned const added = Orv::HashMapVTableGeneric::orvTablesBuilt() - before;
    // Run alone (as ctest runs each test) nothing has built them yet.
    EXPECT_TRUE(added == 16 || added == 0) << added;
    // A set drops equal pointers, so a size of 16 means that no two maps share a table.
    EXPECT_EQ(std::set(first.begin(), first.end()).size(), 16u);
    auto second = dirtyTables(a);
    EXPECT_EQ(second, first);
    EXPECT_EQ(Orv::HashMapVTableGeneric::orvTablesBuilt() - before, added) << "none added";
  }

  // What freeResyncState releases depends on the attribute id the flow-out has at the time of the
  // call, not on the id it had when the state was saved. Each case therefore moves attrIdIs and
  // calls again on the same saved state.
  TEST_F(AttrLogPair, FreeResyncStateReleasesOnlyACollectionsBookmark) {
    auto s = build<Status>(a, 0x7fffffff);
    Ptr<Orv::NboAttrLog::FlowOut> fo(s.fo.ptr());
    fo->attrIdIs(277);
    Orv::NboAttrLog::orvFlowOutBookmarkEnq<unsigned>(fo, 5u);
    s.sa->freeResyncState(fo);
    EXPECT_NE(fo->bookmark(), nullptr) << "277 is a single value";
    // Only the id changes; the bookmark saved under 277 is still there and is now released,
    // because 283 is a collection.
    fo->attrIdIs(283);
    s.sa->freeResyncState(fo);
    EXPECT_EQ(fo->bookmark(), nullptr);
    auto as = build<AuditStatus>(a, 0x7fffffff);
    Ptr<Orv::NboAttrLog::FlowOut> afo(as.fo.ptr());
    // The same rule with a string bookmark: it survives a call at 260 and goes at 262.
    afo->attrIdIs(262);
    Orv::NboAttrLog::orvFlowOutBookmarkEnq<Orv::String8>(afo, Orv::String8("mark"));
    afo->attrIdIs(260);
    as.sa->freeResyncState(afo);
    EXPECT_NE(afo->bookmark(), nullptr);
    afo->attrIdIs(262);
    as.sa->freeResyncState(afo);
    EXPECT_EQ(afo->bookmark(), nullptr);
    auto ar = build<VL::AuditRequest>(a, 0x7fffffff);
    Ptr<Orv::NboAttrLog::FlowOut> rfo(ar.fo.ptr());
    rfo->attrIdIs(259);
    // A partly sent long string keeps its place in valueIter and not in a bookmark, and freeing at
    // 259 must clear that too.
    Orv::NboAttrLog::orvFlowOutValueEnq(rfo, Orv::String8::Position());
    ar.sa->freeResyncState(rfo);
    EXPECT_EQ(rfo->valueIter(), nullptr) << "the long string's saved position";
  }

  // flowOutIs on the adapter only makes a flow-out and hands it over. Going through the demuxer's
  // createFlowOut is what makes the adapter's flowOut() return it.
  TEST_F(AttrLogPair, FlowOutIsKeepsNothingAndFlowOutIsTheRuntimes) {
    auto s = build<Status>(a, 0x7fffffff);
    EXPECT_EQ(s.fo->references(), 1u) << "the caller holds the only reference";
    EXPECT_EQ(s.fo->streamAdapter().ptr(), s.sa.ptr());
    EXPECT_EQ(s.sa->flowOut(), nullptr);
    Ptr<Orv::NboAttrLog::FlowOut> made = a.demuxer()->createFlowOut(
        Ptr<Orv::StreamAdapter>(s.sa.ptr()), Orv::ConnectDesc(), false, 0x7fffffff);
    EXPECT_EQ(s.sa->flowOut().ptr(), made.ptr());
  }

  } // namespace
