// Whole-collection refreshes on the receiving side: what begin, abort and end markers mark and
// delete in the ordered, hashed and child collections and the singular children; the flow-in
// they keep; the long string they drop; the sync-mode sweep of all 13 types; exceptions that
// leave a sweep; markers that must change nothing. Entry records are stood in for by the
// entities' setters with echo suppression set and the entry's mark cleared, as the reader
// applies them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "AttrLogFixture.h"
#include "Orv/Exception.h"
#include "support/AllEntities.h"

namespace {

using namespace Testing;
using Orv::AttributeId;
using Orv::StreamAdapter;
using Out = Orv::NboAttrLog::Out;
using VL::LemRouteStats;
using VL::Status;
using LSa = LemRouteStats::OrvNboAttrLogSa;
using SSa = Status::OrvNboAttrLogSa;

constexpr auto kBegin = StreamAdapter::transactionBegin;
constexpr auto kAbort = StreamAdapter::transactionAbort;
constexpr auto kEnd = StreamAdapter::transactionEnd;

// Attaches an adapter for one output to the entity and returns it as the entity's own adapter
// type; the cast yields null if the adapter is of another type. Calling it again for the same
// entity and output reattaches the adapter already there, which is how the child tests clear a
// stale bit.
template <class X>
Ptr<typename X::OrvNboAttrLogSa> adapterOf(Ptr<X> const& e, Ptr<Out> const& o,
                                           std::uint32_t flags = 0) {
  Ptr<AnySa> sa = e->orvNboAttrLogSaIs(flags, 0, o, nullptr);
  return Ptr<typename X::OrvNboAttrLogSa>(dynamic_cast<typename X::OrvNboAttrLogSa*>(sa.ptr()));
}

// Sets or clears the given bits and leaves the others of the word as they were, so 0x10 and 0x2000
// can be switched separately or together in one call.
void bitsIs(StreamAdapter& sa, std::uint32_t bits, bool on) {
  std::uint32_t const w = sa.orv_bitSet();
  sa.orv_bitSetIs(on ? w | bits : w & ~bits);
}

// A peer's entry record as the reader applies it: the setter under echo suppression, then the
// entry's mark cleared whether the value changed or not.
template <class Set, class Node> void applyRecord(StreamAdapter& sa, Set set, Node node) {
  // The bit is cleared afterwards, not put back to its earlier value: a caller that needs 0x10
  // after a record must set it again. The node is looked up only after the setter has run, because
  // the setter may be what creates the entry.
  bitsIs(sa, 0x10, true);
  set();
  bitsIs(sa, 0x10, false);
  if (auto const* n = node())
    n->orvMarkedForDeletionIs(false);
}

// The two collections of LemRouteStats: 260 hashed u32 -> bool, 261 ordered u32 -> u32.
struct LemCollection {
  char const* name;
  AttributeId id;
  // Writes a value derived from the key alone, true or k + 100, so putting a key that fill already
  // made changes no value. Key 3 of routeCount holds 103 and gets 103 again.
  std::function<void(LemRouteStats&, unsigned)> put;
  // Null for an absent key. applyRecord tests for that; marked() does not need to, since it asks
  // only for keys it has just listed.
  std::function<Orv::PtrInterface const*(LemRouteStats const&, unsigned)> node;
  std::function<void(LemRouteStats&, unsigned)> del;
  std::function<std::vector<unsigned>(LemRouteStats const&)> keys; // ascending
};

// Walks the collection with its own iterator and sorts afterwards, since a hashed collection gives
// no useful order and the tests compare whole key lists.
template <class Map> std::vector<unsigned> keysOf(Map const& m) {
  std::vector<unsigned> k;
  for (typename Map::IteratorConst it(&m); it.node(); it.advance())
    k.push_back(it.key());
  std::sort(k.begin(), k.end());
  return k;
}

std::vector<LemCollection> lemCollections() {
  return {
      {"prefixLenInLem", 260, [](LemRouteStats& e, unsigned k) { e.prefixLenInLemIs(k, true); },
       [](LemRouteStats const& e, unsigned k) -> Orv::PtrInterface const* {
         return e.orvPrefixLenInLemMap().find(k);
       },
       [](LemRouteStats& e, unsigned k) { (void)e.prefixLenInLemDel(k); },
       [](LemRouteStats const& e) { return keysOf(e.orvPrefixLenInLemMap()); }},
      {"routeCount", 261, [](LemRouteStats& e, unsigned k) { e.routeCountIs(k, k + 100); },
       [](LemRouteStats const& e, unsigned k) -> Orv::PtrInterface const* {
         return e.orvRouteCountMap().find(k);
       },
       [](LemRouteStats& e, unsigned k) { (void)e.routeCountDel(k); },
       [](LemRouteStats const& e) { return keysOf(e.orvRouteCountMap()); }},
  };
}

// Fixture with one LemRouteStats, its adapter on endpoint a and a recorder of its notices. The
// members are initialised in the order they are declared, so e must stay ahead of sa, which is
// made from it.
class Transactions : public AttrLogPair {
protected:
  Ptr<LemRouteStats> e = make<LemRouteStats>("lem");
  Ptr<LSa> sa = adapterOf(e, a.output());
  Ptr<VL::LemRouteStatsRecorder> r = Orv::newObject<VL::LemRouteStatsRecorder>();
  // The adapter's 0x10 as each notice found the adapter's own writer.
  std::vector<bool> echoAtNotice;

  void SetUp() override {
    attach(*r, e, true);
    // The hook hears of every adapter's writer that is reached; the comparison keeps only this
    // fixture's, so the samples tell whether 0x10 was set on the adapter whose marker is being
    // handled.
    onReached = [this](StreamAdapter& s, AttributeId) {
      if (&s == sa.ptr())
        echoAtNotice.push_back((s.orv_bitSet() & 0x10u) != 0);
    };
  }
  // Plays a peer sending again an entry as put() writes it: for a key already there the value
  // stays the same and just the mark is cleared, while an absent key is created unmarked.
  void refresh(LemCollection const& c, unsigned k) {
    applyRecord(
        *sa, [&] { c.put(*e, k); }, [&] { return c.node(*e, k); });
  }
  std::vector<unsigned> marked(LemCollection const& c) const {
    std::vector<unsigned> m;
    for (unsigned k : c.keys(*e))
      if (c.node(*e, k)->orvMarkedForDeletion())
        m.push_back(k);
    return m;
  }
  // Adds the entries as local changes, then throws away the frames, notices and echo samples they
  // caused, so that what a test finds later comes from its own steps.
  void fill(LemCollection const& c, std::initializer_list<unsigned> keys) {
    for (unsigned k : keys)
      c.put(*e, k);
    while (a.out()->hasFrame()) // the local changes went out
      a.out()->popFrame();
    r->clear();
    echoAtNotice.clear();
  }
};

// Begin marks 1, 2 and 3. Key 1 goes from 101 to 7, which counts as one change; key 3 gets 103
// again, which counts as none. Key 2 alone is still marked at the end marker, and its deletion is
// the second change.
TEST_F(Transactions, ARefreshOfRouteCountDeletesOnlyTheEntryNotSentAgain) {
  LemCollection const c = lemCollections()[1];
  fill(c, {1, 2, 3});
  auto const changes = e->changeCount();
  sa->handleAttrTransaction(261, kBegin, 0);
  EXPECT_EQ(marked(c), (std::vector<unsigned>{1, 2, 3}));
  applyRecord(
      *sa, [&] { e->routeCountIs(1, 7); }, [&] { return e->orvRouteCountMap().find(1); });
  refresh(c, 3); // the value it already holds: nothing changes, but the mark goes
  EXPECT_EQ(e->changeCount(), changes + 1) << "only key 1 took a new value";
  // The record for key 1 was heard by the recorder too; without this the log would hold more than
  // the deletion of key 2.
  r->clear();
  echoAtNotice.clear();
  sa->handleAttrTransaction(261, kEnd, 0);
  EXPECT_EQ(c.keys(*e), (std::vector<unsigned>{1, 3}));
  EXPECT_EQ(r->log(), (Log{"onRouteCount(2)"}));
  EXPECT_EQ(e->changeCount(), changes + 2);
  EXPECT_TRUE(marked(c).empty());
  EXPECT_EQ(echoAtNotice, std::vector<bool>{true}) << "the deletion runs under echo suppression";
  EXPECT_EQ(sa->orv_bitSet() & 0x10u, 0u);
  EXPECT_FALSE(a.out()->hasFrame()) << "no deletion record goes back to the peer";
}

// One string of markers and records run against fresh entries 1, 2 and 3, with the keys and marks
// that must remain.
struct SequenceRow {
  char const* ops; // B begin, A abort, E end, X unknown type 7, a digit: a record for that key
  std::vector<unsigned> left;
  std::vector<unsigned> marked;
  std::vector<unsigned> walks; // second-counter steps of each marker, in order
};

TEST_F(Transactions, SequencesOfMarkersOnTheOrderedAndTheHashedCollection) {
  // Each walk over a collection moves the second counter by two. In B1AE the begin and the abort
  // walk once each, and the end walks twice: once to delete 2 and 3, once more to find nothing
  // left, hence 2, 2, 4. In B123E no entry is marked at the end, so one walk is enough. An unknown
  // type walks once and changes neither entries nor marks.
  std::vector<SequenceRow> const rows{
      {"B1AE", {1}, {}, {2, 2, 4}},     {"BA", {1, 2, 3}, {1, 2, 3}, {2, 2}},
      {"E", {1, 2, 3}, {}, {2}},        {"BE", {}, {}, {2, 4}},
      {"B13E", {1, 3}, {}, {2, 4}},     {"B123E", {1, 2, 3}, {}, {2, 2}},
      {"BAB2E", {2}, {}, {2, 2, 2, 4}}, {"B2X", {1, 2, 3}, {1, 3}, {2, 2}},
      {"XE", {1, 2, 3}, {}, {2, 2}},
  };
  for (LemCollection const& c : lemCollections())
    for (SequenceRow const& row : rows) {
      SCOPED_TRACE(std::string(c.name) + " " + row.ops);
      // A row such as BA leaves its marks behind. Deleting the entries and making them anew gives
      // the next row unmarked ones, which setting the same keys again would not.
      for (unsigned k : c.keys(*e))
        c.del(*e, k);
      // Also drops the echo samples of the deletions just made, which ran without 0x10 and would
      // fail the check at the end of the row.
      fill(c, {1, 2, 3});
      std::vector<unsigned> walks;
      for (char const* op = row.ops; *op; ++op) {
        if (*op >= '0' && *op <= '9') {
          refresh(c, static_cast<unsigned>(*op - '0'));
          continue;
        }
        auto const type = *op == 'B'   ? kBegin
                          : *op == 'A' ? kAbort
                          : *op == 'E' ? kEnd
                                       : static_cast<StreamAdapter::AttrTransactionType>(7);
        // Sampled around the marker alone, so records between markers do not count towards the
        // steps.
        auto const second = e->secondCount();
        sa->handleAttrTransaction(c.id, type, 0);
        walks.push_back(e->secondCount() - second);
        EXPECT_EQ(sa->orv_bitSet() & 0x10u, 0u);
      }
      EXPECT_EQ(c.keys(*e), row.left);
      EXPECT_EQ(marked(c), row.marked);
      EXPECT_EQ(walks, row.walks);
      EXPECT_TRUE(
          std::all_of(echoAtNotice.begin(), echoAtNotice.end(), [](bool on) { return on; }));
    }
}

TEST_F(Transactions, EntriesThatReactorsAddDuringAnEndSurviveAndThePassWalksUntilSteady) {
  LemCollection const c = lemCollections()[1];
  fill(c, {1, 2, 3});
  sa->handleAttrTransaction(261, kBegin, 0);
  bool added = false;
  r->action = [&] {
    // The recorder calls this for the notices of the two additions as well. The flag is raised
    // before them, so the block runs once, at the deletion of key 1.
    if (added || r->log().back() != "onRouteCount(1)")
      return;
    added = true;
    e->routeCountIs(0, 9);  // behind the walk, marked: the next walk deletes it
    e->routeCountIs(50, 9); // ahead of the walk, unmarked: it stays
    e->orvRouteCountMap().find(0)->orvMarkedForDeletionIs(true);
  };
  // At two steps a walk, 6 means three walks. Key 0 is added and marked after the first walk has
  // passed its place, so it needs the second, and the third confirms that no marked entry is left.
  auto const second = e->secondCount();
  sa->handleAttrTransaction(261, kEnd, 0);
  EXPECT_EQ(c.keys(*e), (std::vector<unsigned>{50}));
  EXPECT_EQ(e->secondCount() - second, 6u) << "three walks: 1-3, then 0, then a steady one";
  EXPECT_EQ(r->log(), (Log{"onRouteCount(1)", "onRouteCount(0)", "onRouteCount(50)",
                           "onRouteCount(2)", "onRouteCount(3)", "onRouteCount(0)"}));
}

// The first of the four deletions makes the reactor clear e, while three marked entries still have
// to go. All four must be gone at the end, so the pass cannot depend on the caller's pointer to
// the entity.
TEST_F(Transactions, AnEntityDroppedByAReactorDuringAnEndIsHeldUntilThePassIsOver) {
  LemCollection const c = lemCollections()[0];
  fill(c, {1, 2, 3, 4});
  sa->handleAttrTransaction(260, kBegin, 0);
  // Taken before the end marker because e is null afterwards; the later check of the collection
  // goes through it.
  LemRouteStats* raw = e.ptr();
  r->action = [&] { e = nullptr; };
  sa->handleAttrTransaction(260, kEnd, 0);
  EXPECT_EQ(raw->orvPrefixLenInLemMap().members(), 0u);
  EXPECT_EQ(sa->orv_bitSet() & 0x10u, 0u);
}

TEST_F(AttrLogPair, AnAdapterDroppedByAReactorDuringAnEndIsHeldUntilThePassIsOver) {
  Ptr<LemRouteStats> e = make<LemRouteStats>("lem");
  for (unsigned k : {1u, 2u, 3u})
    e->routeCountIs(k, k);
  LSa* raw = adapterOf(e, a.output()).ptr(); // its demuxer holds the only count
  raw->handleAttrTransaction(261, kBegin, 0);
  auto rec = Orv::newObject<VL::LemRouteStatsRecorder>();
  attach(*rec, e, true);
  // Runs at each deletion, but the first call already removes the adapter whose pass is under way.
  // The later calls find it gone.
  rec->action = [&] { (void)e->orvNboAttrLogSaDel(outA()); };
  raw->handleAttrTransaction(261, kEnd, 0);
  // From here on the test asks the entity and the demuxer and leaves raw alone, since the adapter
  // need not outlive the pass. No entries left shows that the pass went on to its end after the
  // removal.
  EXPECT_EQ(e->orvRouteCountMap().members(), 0u);
  EXPECT_EQ(e->orvNboAttrLogSa(outA()), nullptr);
  EXPECT_EQ(a.demuxer()->reactors(), 0u);
}

// ---- the child pass --------------------------------------------------------------------------

// One child collection: its id, how to add a child of a key and whether one is there.
template <class P, class C> struct ChildCollection {
  AttributeId id;
  std::function<Ptr<C>(P&, char const*)> add;
  std::function<bool(P&, char const*)> has;
};

// Runs one scenario for any parent and child type: an end without a begin, then begin, abort,
// reattachment of one child and end. The parent P has four children: k1 and k2 with adapters on a,
// k3 with none and k4 with one on b only.
template <class P, class C>
void childPassScenario(Endpoint& a, Endpoint& b,
                       std::function<void(StreamAdapter&, AttributeId)>& onReached,
                       ChildCollection<P, C> const& cc) {
  Ptr<P> p = make<P>("p");
  // The children come first: the parent's writer would announce each new child with an
  // adapter here, and the pass must meet children without one.
  Ptr<C> k1 = cc.add(*p, "k1"), k2 = cc.add(*p, "k2");
  (void)cc.add(*p, "k3");
  Ptr<C> k4 = cc.add(*p, "k4");
  auto psa = adapterOf(p, a.output());
  auto s1 = adapterOf(k1, a.output());
  auto s2 = adapterOf(k2, a.output());
  (void)adapterOf(k4, b.output()); // an adapter on another connection counts as none
  // The parent adapter's 0x10 as each deletion's notice finds its own writer.
  std::vector<bool> echo;
  onReached = [&](StreamAdapter& s, AttributeId) {
    if (&s == psa.ptr())
      echo.push_back((s.orv_bitSet() & 0x10u) != 0);
  };

  // No begin came first, so no child adapter is stale: what decides here is just whether a child
  // has an adapter on a. k3 and k4 go, which gives the two echo samples.
  psa->handleAttrTransaction(cc.id, kEnd, 0);
  EXPECT_TRUE(cc.has(*p, "k1") && cc.has(*p, "k2"));
  EXPECT_FALSE(cc.has(*p, "k3")) << "an end deletes a child without an adapter here";
  EXPECT_FALSE(cc.has(*p, "k4"));
  EXPECT_EQ(echo, (std::vector<bool>{true, true}));

  // For children the mark is bit 0x20 on the child's adapter on this connection, where plain
  // entries carry it on the entry itself.
  psa->handleAttrTransaction(cc.id, kBegin, 0);
  EXPECT_EQ(s1->orv_bitSet() & 0x20u, 0x20u);
  EXPECT_EQ(s2->orv_bitSet() & 0x20u, 0x20u);
  psa->handleAttrTransaction(cc.id, kAbort, 0);
  EXPECT_TRUE(cc.has(*p, "k1") && cc.has(*p, "k2")) << "an abort deletes nothing";
  EXPECT_EQ(s2->orv_bitSet() & 0x20u, 0x20u) << "and leaves the marks";
  (void)adapterOf(k1, a.output()); // attached again: the mark goes
  EXPECT_EQ(s1->orv_bitSet() & 0x20u, 0u);
  // k1 was reattached and k2 was not, so exactly one child is deleted and the echo list grows from
  // two samples to three.
  psa->handleAttrTransaction(cc.id, kEnd, 0);
  EXPECT_TRUE(cc.has(*p, "k1"));
  EXPECT_FALSE(cc.has(*p, "k2")) << "a child whose adapter stayed stale goes";
  EXPECT_EQ(psa->orv_bitSet() & 0x10u, 0u);
  EXPECT_EQ(echo, (std::vector<bool>{true, true, true}));
  // The hook belongs to the fixture and outlives this call, while the lambda refers to the local
  // psa and echo. Left in place, it would use them after they are gone.
  onReached = nullptr;
}

// The three parents differ in attribute id and key type, String8 or Name, so each block supplies
// its own way to add and find a child. Id 258 stands for different attributes in the first two
// blocks: ids count within one type.
TEST_F(AttrLogPair, TheChildPassOfTheThreeChildCollections) {
  {
    SCOPED_TRACE("TableAuditInfo.perFapInfo");
    childPassScenario<VL::TableAuditInfo, VL::TableFapAuditInfo>(
        a, b, onReached,
        {258, [](VL::TableAuditInfo& p, char const* k) { return p.perFapInfoIs(Orv::String8(k)); },
         [](VL::TableAuditInfo& p, char const* k) { return bool(p.perFapInfo(Orv::String8(k))); }});
  }
  {
    SCOPED_TRACE("ShadowAuditInfo.table");
    childPassScenario<VL::ShadowAuditInfo, VL::TableAuditInfo>(
        a, b, onReached,
        {258, [](VL::ShadowAuditInfo& p, char const* k) { return p.tableIs(Orv::Name(k)); },
         [](VL::ShadowAuditInfo& p, char const* k) { return bool(p.table(Orv::Name(k))); }});
  }
  {
    SCOPED_TRACE("AuditStatus.auditInfo");
    childPassScenario<VL::AuditStatus, VL::ShadowAuditInfo>(
        a, b, onReached,
        {261, [](VL::AuditStatus& p, char const* k) { return p.auditInfoIs(Orv::Name(k)); },
         [](VL::AuditStatus& p, char const* k) { return bool(p.auditInfo(Orv::Name(k))); }});
  }
}

// The child v4 has an adapter on each connection, and only the one on a may be marked. Nothing
// after the first begin clears the bit, neither abort nor end, so every row expects it to be set.
TEST_F(AttrLogPair, ABeginOnASingularChildMarksItsAdapterAndAnEndDeletesNothing) {
  Ptr<Status> s = make<Status>("s");
  Ptr<SSa> ssa = adapterOf(s, a.output());
  Ptr<LemRouteStats> v4 = s->lemV4RouteStatsIs(Orv::Name("v4"));
  Ptr<LSa> here = ssa->lemV4RouteStatsNboAttrLogAdapterIs(0, v4, 1, a.output(), nullptr);
  Ptr<LSa> there = adapterOf(v4, b.output());
  // Making the adapters may have queued frames; they are removed so that the last check sees only
  // what the change to v4 would write.
  while (a.out()->hasFrame())
    a.out()->popFrame();
  struct Row {
    AttributeId id;
    StreamAdapter::AttrTransactionType type;
    unsigned second;
    bool stale;
  };
  // The rows run in this order on the same objects, and the first sets the stale bit the others
  // expect. Attribute 309 has no child here, so its markers take one step where those of 308 take
  // two, and they leave the adapter of 308 alone.
  for (Row row : {Row{308, kBegin, 2, true}, Row{308, kAbort, 2, true}, Row{308, kEnd, 2, true},
                  Row{309, kBegin, 1, true}, Row{309, kEnd, 1, true}}) {
    SCOPED_TRACE(std::to_string(row.id) + " " + std::to_string(unsigned(row.type)));
    auto const second = s->secondCount();
    ssa->handleAttrTransaction(row.id, row.type, 0);
    EXPECT_EQ(s->secondCount() - second, row.second) << "two reads with a child, one without";
    EXPECT_EQ(s->lemV4RouteStats(), v4) << "a transaction never deletes a singular child";
    EXPECT_EQ((here->orv_bitSet() & 0x20u) != 0, row.stale);
    EXPECT_EQ(there->orv_bitSet() & 0x20u, 0u) << "only the adapter on this connection";
  }
  v4->routeCountIs(1, 1);
  EXPECT_FALSE(a.out()->hasFrame()) << "a stale child adapter writes nothing";
}

// ---- the flow-in -----------------------------------------------------------------------------

struct FlowInRow {
  char const* name;
  AttributeId before; // the flow-in's attribute before the marker; 0: none
  bool propagating;   // 0x2000 set
  AttributeId id;
  StreamAdapter::AttrTransactionType type;
  AttributeId after; // 0: none afterwards
  bool flagged;      // the flow-in there before got the handling-transaction flag
};

// The flow-in is the demuxer's note of which attribute of an entity is arriving. A begin makes one
// only where there is none, and end or abort removes it only if the id matches. Of the two, only
// the end sets the handling-transaction flag first.
TEST_F(Transactions, MarkersKeepTheFlowInInStep) {
  std::vector<FlowInRow> const rows{
      {"a begin makes one", 0, false, 261, kBegin, 261, false},
      {"not while propagating a sync mode", 0, true, 261, kBegin, 0, false},
      {"a begin keeps one of another id", 260, false, 261, kBegin, 260, false},
      {"an end of its id flags it, and it ends", 261, false, 261, kEnd, 0, true},
      {"an end of another id does not", 260, false, 261, kEnd, 260, false},
      {"an abort of its id ends it", 261, false, 261, kAbort, 0, false},
      {"an abort of another id does not", 260, false, 261, kAbort, 260, false},
      {"an end makes none", 0, false, 261, kEnd, 0, false},
      {"nor does a marker for an id without a pass", 0, false, 258, kEnd, 0, false},
      {"a begin for an id without a pass makes one", 0, false, 258, kBegin, 258, false},
      {"and its end ends it", 258, false, 258, kEnd, 0, true},
  };
  auto& d = *a.demuxer();
  for (FlowInRow const& row : rows) {
    SCOPED_TRACE(row.name);
    (void)d.flowInDel(sa->entityId());
    // This pointer keeps the flow-in alive after the demuxer has let go of it, so its flag can
    // still be read once the marker has ended it.
    Ptr<Orv::NboAttrLog::FlowIn> old;
    if (row.before) {
      old = d.flowInIs(sa->entityId());
      old->aidIs(row.before);
    }
    // Set only around the marker, so that it affects neither the setting up of this row nor the
    // next one.
    bitsIs(*sa, 0x2000, row.propagating);
    auto const calls = a.transactionLog().size();
    sa->handleAttrTransaction(row.id, row.type, 0);
    bitsIs(*sa, 0x2000, false);
    Ptr<Orv::NboAttrLog::FlowIn> now = d.flowIn(sa->entityId());
    EXPECT_EQ(now ? now->aid() : 0, row.after);
    if (old) {
      EXPECT_EQ(old->handlingTransaction(), row.flagged);
    }
    // Equal ids would not be enough: the begin must leave the very same object in place, not swap
    // in a new one for the same attribute.
    if (old && now) {
      EXPECT_EQ(old, now);
    }
    EXPECT_EQ(a.transactionLog().size(), calls + 1) << "the base operation runs last";
  }
}

// One marker for attribute 259 of AuditRequest, with the flow-in before and after it. The base
// flag tells whether the call also reaches the endpoint's transaction log: an abort or end does so
// only if the flow-in is for 259, a begin in every row.
struct TextRow {
  char const* name;
  AttributeId before; // the flow-in's attribute; 0: none
  bool partial;       // it holds part of the text
  bool propagating;
  StreamAdapter::AttrTransactionType type;
  AttributeId after;
  bool base;
};

TEST_F(AttrLogPair, MarkersForTheLongStringDropThePartialTextOnlyWhileTheFlowInIsItsOwn) {
  std::vector<TextRow> const rows{
      {"abort with part of the text", 259, true, false, kAbort, 0, true},
      {"end with part of the text", 259, true, false, kEnd, 0, true},
      {"abort without a text", 259, false, false, kAbort, 0, true},
      {"begin keeps the text", 259, true, false, kBegin, 259, true},
      {"abort with the flow-in of another id", 258, false, false, kAbort, 258, false},
      {"end with the flow-in of another id", 258, false, false, kEnd, 258, false},
      {"abort without a flow-in", 0, false, false, kAbort, 0, false},
      {"begin without a flow-in makes one", 0, false, false, kBegin, 259, true},
      {"begin while propagating makes none", 0, false, true, kBegin, 0, false},
  };
  Ptr<VL::AuditRequest> q = make<VL::AuditRequest>("q");
  auto qsa = adapterOf(q, a.output());
  auto& d = *a.demuxer();
  for (TextRow const& row : rows) {
    SCOPED_TRACE(row.name);
    (void)d.flowInDel(qsa->entityId());
    Ptr<Orv::NboAttrLog::FlowIn> old;
    if (row.before) {
      old = d.flowInIs(qsa->entityId());
      old->aidIs(row.before);
      if (row.partial) {
        Orv::String8::Iterator text;
        // A start of 10 followed by just four characters leaves the iterator partial, which is the
        // state a marker finds when it arrives in the middle of the text.
        text.startIs(10);
        text.append("abcd", 4);
        Orv::NboAttrLog::orvFlowInIteratorIs(old, 259, text);
      }
    }
    bitsIs(*qsa, 0x2000, row.propagating);
    auto const calls = a.transactionLog().size();
    qsa->handleAttrTransaction(259, row.type, 0);
    bitsIs(*qsa, 0x2000, false);
    Ptr<Orv::NboAttrLog::FlowIn> now = d.flowIn(qsa->entityId());
    EXPECT_EQ(now ? now->aid() : 0, row.after);
    EXPECT_EQ(a.transactionLog().size(), calls + (row.base ? 1 : 0));
    // The row's own pointer still holds the ended flow-in, so the test can see that its iterator
    // was released and not merely that the demuxer forgot the flow-in.
    if (old && row.partial && row.after == 0) {
      EXPECT_EQ(old->iter(), nullptr) << "the partial text is dropped";
    }
    if (old && row.partial && row.after != 0) {
      EXPECT_TRUE(old->iter() && old->iter()->isPartial());
    }
  }
  EXPECT_EQ(q->tableToAudit(), Orv::String8()) << "nothing of the partial text was applied";
  // A sync-mode change runs no transaction on this type: a partial text stays.
  (void)d.flowInDel(qsa->entityId());
  // Built by hand as in the rows above, with 0x10 set below so that a missing sweep cannot be put
  // down to a missing bit. Both mode changes must then leave the same flow-in with its text still
  // partial.
  Ptr<Orv::NboAttrLog::FlowIn> fi = d.flowInIs(qsa->entityId());
  Orv::String8::Iterator text;
  text.startIs(10);
  text.append("ab", 2);
  Orv::NboAttrLog::orvFlowInIteratorIs(fi, 259, text);
  bitsIs(*qsa, 0x10, true);
  qsa->syncModeIs(StreamAdapter::syncModeFull);
  qsa->syncModeIs(StreamAdapter::syncModeInitial);
  EXPECT_EQ(d.flowIn(qsa->entityId()), fi);
  EXPECT_TRUE(fi->iter() && fi->iter()->isPartial());
}

// ---- the sync-mode sweep ---------------------------------------------------------------------

std::vector<AttributeId> const kStatusSweep{275, 276, 279, 280, 283, 284, 285, 286,
                                            287, 288, 289, 290, 291, 292, 308, 309};

// Conditions of one sync-mode change: whether 0x10 is set, what state the demuxer is in and which
// mode is asked for.
struct SyncRow {
  bool echo;
  int demuxer; // -1: none; else its state word
  unsigned mode;
};

// Two echo settings, five demuxer cases and two modes make 20 rows. The sweep is expected in four
// of them: with echo suppression set and the demuxer in state 0 or 1, for each mode. In the other
// 16 the mode still changes but no marker call is logged.
TEST_F(AttrLogPair, SyncModeSweepsTheCollectionsOfStatusOnlyWhenItMay) {
  std::vector<SyncRow> rows;
  for (bool echo : {true, false})
    for (int d : {-1, 0, 1, 2, 3})
      for (unsigned mode : {1u, 2u})
        rows.push_back({echo, d, mode});
  for (SyncRow const& row : rows) {
    SCOPED_TRACE(std::to_string(row.echo) + " " + std::to_string(row.demuxer) + " " +
                 std::to_string(row.mode));
    Ptr<Status> s = make<Status>("s");
    // The case without a demuxer uses a separate output that has none; the other cases share the
    // output of a and differ only in the state word set below.
    Ptr<Out> out = row.demuxer < 0 ? Ptr<Out>(Orv::newObject<Orv::NboAttrLog::RecordingOut>().ptr())
                                   : a.output();
    Ptr<SSa> ssa = adapterOf(s, out);
    // Without a demuxer nothing reaches the endpoint's log: count the base calls directly.
    std::vector<std::pair<AttributeId, unsigned>> calls;
    auto const logged = a.transactionLog().size();
    bitsIs(*ssa, 0x10, row.echo);
    if (row.demuxer >= 0)
      a.demuxer()->stateIs(static_cast<std::uint32_t>(row.demuxer));
    ssa->syncModeIs(static_cast<StreamAdapter::SyncMode>(row.mode));
    // State 0 is restored at once, so the next row makes its entity and adapter under the ordinary
    // state.
    a.demuxer()->stateIs(0);
    EXPECT_EQ(ssa->syncMode(), row.mode) << "the base runs first, always";
    for (std::size_t i = logged; i < a.transactionLog().size(); ++i) {
      auto const& c = a.transactionLog()[i];
      EXPECT_EQ(c.entityId, ssa->entityId());
      EXPECT_EQ(c.u, 0u);
      calls.emplace_back(c.attrId, c.type);
    }
    // Mode 2 must give one type 0 call for each of the 16 ids in kStatusSweep, mode 1 one type 2
    // call for each. The vectors are compared whole, so the order of the ids counts too.
    bool const runs = row.echo && (row.demuxer == 0 || row.demuxer == 1);
    std::vector<std::pair<AttributeId, unsigned>> want;
    if (runs)
      for (AttributeId id : kStatusSweep)
        want.emplace_back(id, row.mode == 2 ? 0u : 2u);
    EXPECT_EQ(calls, want);
    (void)a.demuxer()->flowInDel(ssa->entityId());
  }
}

// The swept ids of each type; the six others have none.
template <class X> std::vector<AttributeId> sweptIds() {
  // Keyed by the name in EntityInfo. A type that is not found gives an empty list, and its test
  // then demands that a mode change makes no marker call at all.
  std::map<std::string, std::vector<AttributeId>> const ids{
      {"Status", kStatusSweep},
      {"LemRouteStats", {260, 261}},
      {"TableAuditInfo", {258}},
      {"ShadowAuditInfo", {258}},
      {"AuditStatus", {261, 262}},
      {"AclRoute::Config", {258, 259, 260}},
      {"AclRoute::Status", {258, 259, 260}},
  };
  auto it = ids.find(EntityInfo<X>::name);
  return it == ids.end() ? std::vector<AttributeId>{} : it->second;
}

template <class X> class SyncModeOfEveryType : public AttrLogPair {};
TYPED_TEST_SUITE(SyncModeOfEveryType, AllEntityTypes, EntityTypeNames);

TYPED_TEST(SyncModeOfEveryType, BeginsThenEndsEverySweptIdAndNoOther) {
  Ptr<TypeParam> x = EntityInfo<TypeParam>::make(Orv::Name("x"));
  // The fixture is a template base here, so its members are reached through this; a bare a would
  // not be looked up in it.
  auto sa = adapterOf(x, this->a.output());
  bitsIs(*sa, 0x10, true);
  // Mode 2 comes first, so begins are followed by ends on the same adapter. 0x10 is set once for
  // both rounds, which means that the second sweep also relies on the first leaving it set.
  for (unsigned mode : {2u, 1u}) {
    // The endpoint's log is not cleared between rounds; starting at its present size takes in just
    // the calls of this mode change.
    auto const logged = this->a.transactionLog().size();
    sa->syncModeIs(static_cast<StreamAdapter::SyncMode>(mode));
    std::vector<AttributeId> ids;
    for (std::size_t i = logged; i < this->a.transactionLog().size(); ++i) {
      ids.push_back(this->a.transactionLog()[i].attrId);
      EXPECT_EQ(this->a.transactionLog()[i].type, mode == 2 ? 0u : 2u);
    }
    EXPECT_EQ(ids, sweptIds<TypeParam>());
  }
}

TEST_F(AttrLogPair, ASweepWhilePropagatingASyncModeMakesNoFlowIn) {
  for (bool propagating : {true, false}) {
    Ptr<Status> s = make<Status>("s");
    Ptr<SSa> ssa = adapterOf(s, a.output());
    // 0x10 is needed in both runs, or there would be no sweep to look at. Only 0x2000 differs, and
    // it alone decides whether the begins make a flow-in.
    bitsIs(*ssa, 0x10 | (propagating ? 0x2000 : 0), true);
    ssa->syncModeIs(StreamAdapter::syncModeFull);
    Ptr<Orv::NboAttrLog::FlowIn> fi = a.demuxer()->flowIn(ssa->entityId());
    // The sweep begins 16 ids in turn. 275 comes first and makes the flow-in; the later begins
    // find one of another id and keep it, so 275 is still there afterwards.
    EXPECT_EQ(fi ? fi->aid() : 0, propagating ? 0 : 275) << "the first begin's id";
    (void)a.demuxer()->flowInDel(ssa->entityId());
  }
}

// Three collections get keys 1 to 3, and the full mode marks all nine entries. One record arrives
// for the first collection, none for the second and one with a new value for the third, so one, no
// and one entry survive the initial mode.
TEST_F(AttrLogPair, ARefreshBySyncModeDeletesWhatWasNotSentInBetween) {
  Ptr<Status> s = make<Status>("s");
  Ptr<SSa> ssa = adapterOf(s, a.output());
  for (unsigned k : {1u, 2u, 3u}) {
    s->aradLpmBankPercentFreeIs(k, k);
    s->inUseArpBanksIs(k, true);
    s->inUseArpEntriesIs(Hardware::Vorn::FapId(k), k);
  }
  bitsIs(*ssa, 0x10, true);
  ssa->syncModeIs(StreamAdapter::syncModeFull);
  applyRecord(
      *ssa, [&] { s->aradLpmBankPercentFreeIs(2, 2); },
      [&] { return s->orvAradLpmBankPercentFreeMap().find(2); });
  applyRecord(
      *ssa, [&] { s->inUseArpEntriesIs(Hardware::Vorn::FapId(3), 7); },
      [&] { return s->orvInUseArpEntriesMap().find(Hardware::Vorn::FapId(3)); });
  // The records have cleared 0x10. Without setting it again the mode would change but no end would
  // run, and all nine entries would stay.
  bitsIs(*ssa, 0x10, true);
  ssa->syncModeIs(StreamAdapter::syncModeInitial);
  EXPECT_EQ(keysOf(s->orvAradLpmBankPercentFreeMap()), std::vector<unsigned>{2});
  EXPECT_EQ(s->orvInUseArpBanksMap().members(), 0u);
  EXPECT_EQ(s->orvInUseArpEntriesMap().members(), 1u);
  EXPECT_EQ(s->inUseArpEntries(Hardware::Vorn::FapId(3)), 7u);
}

// The handler throws at every notice, and the hook that receives the exception throws as well at
// the second one. The first exception is therefore absorbed and the pass goes on, while the second
// leaves syncModeIs.
TEST_F(AttrLogPair, AnExceptionFromTheExceptionHookLeavesTheSweep) {
  Ptr<Status> s = make<Status>("s");
  Ptr<SSa> ssa = adapterOf(s, a.output());
  for (unsigned k : {1u, 2u, 3u}) {
    s->aradLpmBankPercentFreeIs(k, k);
    s->aradLpmBankPercentFreeUncommittedIs(k, k);
  }
  bitsIs(*ssa, 0x10, true);
  ssa->syncModeIs(StreamAdapter::syncModeFull);
  auto rec = Orv::newObject<VL::StatusRecorder>();
  attach(*rec, s, true);
  rec->throwInHandler = true;
  int notices = 0;
  // Evaluates to false at the first notice and true at the second, so the hook throws just once
  // key 2 has been deleted.
  rec->action = [&] { rec->throwInHook = ++notices == 2; };
  auto const logged = a.transactionLog().size();
  bitsIs(*ssa, 0x10, true);
  EXPECT_THROW(ssa->syncModeIs(StreamAdapter::syncModeInitial), std::logic_error);
  EXPECT_EQ(ssa->orv_bitSet() & 0x10u, 0u);
  // The base call of an id comes after its pass, so an exception inside the pass skips that call
  // and the ids behind it; the log keeps its old size.
  EXPECT_EQ(a.transactionLog().size(), logged) << "no base call, no later id";
  EXPECT_EQ(keysOf(s->orvAradLpmBankPercentFreeMap()), std::vector<unsigned>{3})
      << "the entries deleted before stay deleted";
  EXPECT_TRUE(s->orvAradLpmBankPercentFreeMap().find(3)->orvMarkedForDeletion());
  // This collection comes later in the sweep. Its three entries are still there and still marked
  // from the full mode, as a pass that never started would leave them.
  EXPECT_EQ(s->orvAradLpmBankPercentFreeUncommittedMap().members(), 3u);
  EXPECT_TRUE(s->orvAradLpmBankPercentFreeUncommittedMap().find(1)->orvMarkedForDeletion());
}

// ---- the start-up sweep ---------------------------------------------------------------------

// A mirror adapter made with echo suppression for an entity that already has state: in sync
// mode 2 its collections are begun (marked, the children's adapters here stale), otherwise
// ended (nothing marked is left, and children without an adapter here go).
TEST_F(AttrLogPair, TheStartUpSweepOfAMirrorBeginsOrEndsTheCollectionsItFinds) {
  for (unsigned mode : {2u, 1u}) {
    SCOPED_TRACE("sync mode " + std::to_string(mode));
    // Must be set before the adapter is made, because the sweep under test runs while the adapter
    // is being attached.
    a.options().initialSyncMode = mode;
    Ptr<Status> s = make<Status>("s");
    s->aradLpmBankPercentFreeIs(1, 1);
    s->inUseArpBanksIs(2, true);
    Ptr<SSa> ssa = adapterOf(s, a.output(), 0x10);
    // The flag passed in at creation covers the start-up sweep only; once the adapter is there,
    // local changes are no longer suppressed.
    EXPECT_EQ(ssa->orv_bitSet() & 0x10u, 0u);
    EXPECT_EQ(s->orvAradLpmBankPercentFreeMap().find(1)->orvMarkedForDeletion(), mode == 2);
    EXPECT_EQ(s->orvInUseArpBanksMap().find(2)->orvMarkedForDeletion(), mode == 2);
    Ptr<Orv::NboAttrLog::FlowIn> fi = a.demuxer()->flowIn(ssa->entityId());
    EXPECT_EQ(fi ? fi->aid() : 0, mode == 2 ? 275 : 0) << "the first begin's flow-in";
    (void)a.demuxer()->flowInDel(ssa->entityId());

    Ptr<VL::TableAuditInfo> t = make<VL::TableAuditInfo>("t");
    Ptr<VL::TableFapAuditInfo> f1 = t->perFapInfoIs(Orv::String8("f1"));
    (void)t->perFapInfoIs(Orv::String8("f2"));
    // f1 gets its adapter before the parent's mirror adapter exists, and f2 gets none. An ending
    // sweep therefore deletes f2 and keeps f1, and a beginning sweep keeps both and makes the
    // adapter of f1 stale.
    auto s1 = adapterOf(f1, a.output());
    (void)adapterOf(t, a.output(), 0x10);
    EXPECT_TRUE(t->perFapInfo(Orv::String8("f1")));
    EXPECT_EQ(bool(t->perFapInfo(Orv::String8("f2"))), mode == 2);
    EXPECT_EQ((s1->orv_bitSet() & 0x20u) != 0, mode == 2);
  }
}

// ---- markers that must change nothing --------------------------------------------------------

TEST_F(Transactions, MarkersWithoutAPassOrOfAnUnknownTypeChangeNoEntryAndNoMark) {
  LemCollection const c = lemCollections()[1];
  fill(c, {1, 2, 3});
  // Puts one entry in the state that an end would delete. A marker wrongly taken for 261 would
  // thus show either as a missing key 2 or as marks on 1 and 3.
  c.node(*e, 2)->orvMarkedForDeletionIs(true);
  struct Row {
    AttributeId id;
    std::uint32_t type;
  };
  // Covers ids without a pass, negative and out-of-range ids, and the right id with types other
  // than begin, abort and end. The type is kept as a plain number so that such values can be
  // written down.
  for (Row row : {Row{258, 0}, Row{258, 2}, Row{259, 2}, Row{-261, 2}, Row{-261, 0}, Row{9999, 0},
                  Row{9999, 2}, Row{0, 2}, Row{261, 3}, Row{261, 0xffffffffu}}) {
    SCOPED_TRACE(std::to_string(row.id) + " " + std::to_string(row.type));
    auto const changes = e->changeCount();
    sa->handleAttrTransaction(row.id, static_cast<StreamAdapter::AttrTransactionType>(row.type), 0);
    EXPECT_EQ(e->changeCount(), changes);
    EXPECT_EQ(c.keys(*e), (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(marked(c), std::vector<unsigned>{2});
    (void)a.demuxer()->flowInDel(sa->entityId());
  }
  EXPECT_TRUE(r->log().empty());
}

TEST_F(AttrLogPair, ABeginWithoutAnEndMutesTheWriterOnlyUntilTheConnectionCloses) {
  a.options().peerWrites = b.options().peerWrites = true;
  Ptr<Status> s = make<Status>("s");
  Ptr<SSa> ssa = adapterOf(s, a.output());
  b.output()->marker(ssa->entityId(), 275, kBegin, 0);
  (void)Orv::NboAttrLog::deliver(b, a);
  (void)a.pump();
  EXPECT_TRUE(ssa->handlingFlowInFor(275)) << "the peer's refresh is open";
  // The peer never sends its end, so closing is what must end the flow-in.
  a.close();
  EXPECT_FALSE(ssa->handlingFlowInFor(275));
  Endpoint c, d;
  // The same entity is attached to a second pair of endpoints. It must carry nothing over from the
  // first connection, in which attribute 275 was still being received.
  Orv::NboAttrLog::connectPair(c, d);
  Ptr<SSa> next = adapterOf(s, c.output());
  EXPECT_FALSE(next->handlingFlowInFor(275)) << "the next connection starts unmuted";
  EXPECT_EQ(c.demuxer()->flowIns(), 0u);
}

// Markers sent by the peer over the connection: a refresh that deletes what was not sent;
// a read-only proxy takes a peer's marker only as it would take a record.
TEST(PeerMarkers, AReadOnlyProxyRefusesAPeersMarkerUnlessTheAttributeMayBeWritten) {
  // One row sends a begin and an end for attribute 279 from b to an adapter on a. Applied, they
  // delete both entries, as nothing is sent in between; refused, they leave both entries unmarked
  // and give one error for each marker.
  struct Row {
    char const* name;
    std::uint32_t flags;
    bool remoteOk;
    bool applied;
  };
  for (Row row : {Row{"plain adapter", 0, false, true}, Row{"read-only proxy", 0x8, false, false},
                  Row{"read-only proxy, attribute allowed", 0x8, true, true}}) {
    SCOPED_TRACE(row.name);
    // New endpoints for each row, so the error list starts empty and the options, set before the
    // adapter is made, apply to this row alone.
    Endpoint a, b;
    Orv::NboAttrLog::connectPair(a, b);
    a.options().peerWrites = b.options().peerWrites = true;
    a.options().adapterFlags = row.flags;
    a.options().readOnlyRemoteOk = [&](AttributeId) { return row.remoteOk; };
    Ptr<Status> s = make<Status>("s");
    for (unsigned k : {1u, 2u})
      s->petraLpmBankPercentFreeIs(k, k);
    Ptr<SSa> sa = adapterOf(s, a.output());
    b.output()->marker(sa->entityId(), 279, kBegin, 0);
    b.output()->marker(sa->entityId(), 279, kEnd, 0);
    (void)Orv::NboAttrLog::deliver(b, a);
    (void)a.pump();
    EXPECT_EQ(s->orvPetraLpmBankPercentFreeMap().members(), row.applied ? 0u : 2u);
    EXPECT_EQ(a.errors().size(), row.applied ? 0u : 2u);
    if (!row.applied) {
      EXPECT_NE(a.errors().front().what.find("write-update from readonly proxy"),
                std::string::npos);
      EXPECT_FALSE(s->orvPetraLpmBankPercentFreeMap().find(1)->orvMarkedForDeletion());
    }
    // Holds in each row for a different reason: an applied begin makes a flow-in that its end
    // removes, and a refused begin makes none.
    EXPECT_EQ(a.demuxer()->flowIns(), 0u);
    EXPECT_TRUE(a.isUp()) << "the connection stays usable";
  }
}

// ---- a randomised run against a model --------------------------------------------------------

// Random interleavings of markers, peer records, local changes and deletions by reactors on
// both collections of LemRouteStats, against a model of keys and marks. The seed is printed on
// failure; VORN_RANDOM_ROUNDS makes the run longer.
TEST_F(Transactions, RandomMarkersAndRecordsAgreeWithAModel) {
  unsigned const rounds = std::getenv("VORN_RANDOM_ROUNDS")
                              ? static_cast<unsigned>(std::atoi(std::getenv("VORN_RANDOM_ROUNDS")))
                              : 200;
  unsigned const seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  std::vector<LemCollection> const cs = lemCollections();
  // key -> marked, per collection
  std::vector<std::map<unsigned, bool>> model(cs.size());
  // A reactor may delete a further key when it hears a deletion (a stale handle for the walk).
  int reactorDeletes = -1;
  std::size_t reactorColl = 0;
  // The pending key is taken and reset before the deletion, because that deletion causes a notice
  // which calls this again. At -1 the reactor does nothing, so it stays idle outside the end case.
  r->action = [&] {
    if (reactorDeletes < 0)
      return;
    unsigned const k = static_cast<unsigned>(reactorDeletes);
    reactorDeletes = -1;
    cs[reactorColl].del(*e, k);
  };
  for (unsigned i = 0; i < rounds; ++i) {
    // Each round does one random operation on one of the two collections and then compares that
    // collection with its model. Twelve possible keys keep hits, repeats and absent keys all
    // frequent.
    std::size_t const ci = pick(2);
    LemCollection const& c = cs[ci];
    auto& m = model[ci];
    unsigned const k = pick(12);
    switch (pick(6)) {
    case 0: // begin
      sa->handleAttrTransaction(c.id, kBegin, 0);
      for (auto& [key, mark] : m)
        mark = true;
      break;
    case 1: // abort
      sa->handleAttrTransaction(c.id, kAbort, 0);
      break;
    case 2: { // end, perhaps with a reactor deleting another key meanwhile
      if (pick(2)) {
        reactorDeletes = static_cast<int>(pick(12));
        reactorColl = ci;
      }
      // Copied before the marker because the reactor resets its own variable when it fires, and
      // the model still needs the key afterwards.
      int const extra = reactorDeletes;
      std::map<unsigned, bool> before = m;
      sa->handleAttrTransaction(c.id, kEnd, 0);
      // Marked entries all go; the reactor's key goes when a deletion happened at all.
      bool deleted = false;
      for (auto it = m.begin(); it != m.end();)
        if (it->second) {
          deleted = true;
          it = m.erase(it);
        } else {
          ++it;
        }
      // The reactor acts only if some entry was deleted and so announced. Its key then goes even
      // if it was unmarked. With no marked entry there is no notice, and the chosen key stays.
      if (deleted && extra >= 0)
        m.erase(static_cast<unsigned>(extra));
      // When no deletion happened the key is still pending; left there, it would fire at a change
      // in a later round which the model knows nothing of.
      reactorDeletes = -1;
      break;
    }
    case 3: // a peer's record
      refresh(c, k);
      m[k] = false;
      break;
    case 4: // a local set: a new entry starts unmarked, an existing one keeps its mark
      c.put(*e, k);
      m.emplace(k, false);
      break;
    default: // a local delete
      c.del(*e, k);
      m.erase(k);
      break;
    }
    std::vector<unsigned> keys, marks;
    for (auto const& [key, mark] : m) {
      keys.push_back(key);
      if (mark)
        marks.push_back(key);
    }
    ASSERT_EQ(c.keys(*e), keys) << "round " << i;
    ASSERT_EQ(marked(c), marks) << "round " << i;
    ASSERT_EQ(sa->orv_bitSet() & 0x10u, 0u) << "round " << i;
  }
}

} // namespace

namespace {

// Random interleavings of markers, children added and deleted, and their adapters attached
// and detached, on TableAuditInfo.perFapInfo, against a model; a reactor may delete another
// child while an end deletes. The seed is printed on failure; VORN_RANDOM_ROUNDS makes the run
// longer.
TEST_F(AttrLogPair, RandomChildPassesAgreeWithAModel) {
  unsigned const rounds = std::getenv("VORN_RANDOM_ROUNDS")
                              ? static_cast<unsigned>(std::atoi(std::getenv("VORN_RANDOM_ROUNDS")))
                              : 200;
  unsigned const seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  using Fap = VL::TableFapAuditInfo;
  Ptr<VL::TableAuditInfo> t = make<VL::TableAuditInfo>("t");
  auto tsa = adapterOf(t, a.output());
  // What the model knows of one child: whether it has an adapter on a, and whether that adapter is
  // stale. The second counts only while the first is true.
  struct Child {
    bool adapter = false;
    bool stale = false;
  };
  std::map<std::string, Child> model;
  // Decides whether a child added now gets an adapter: while the refresh is open the parent's
  // writer is silent for this collection and does not announce the child.
  bool open = false; // between the peer's begin and its end or abort
  auto key = [](unsigned k) { return Orv::String8("f" + std::to_string(k)); };
  auto rec = Orv::newObject<VL::TableAuditInfoRecorder>();
  attach(*rec, t, true);
  std::string reactorDeletes;
  rec->action = [&] {
    if (reactorDeletes.empty())
      return;
    Orv::String8 const k(reactorDeletes);
    // Cleared before the child is deleted, since that deletion is announced too and would
    // otherwise start this again.
    reactorDeletes.clear();
    (void)t->perFapInfoDel(k);
  };
  for (unsigned i = 0; i < rounds; ++i) {
    unsigned const k = pick(8);
    std::string const name = key(k).str();
    // Looked up before the operation, and null if there is no such child; the attach and detach
    // cases then do nothing.
    Ptr<Fap> child = t->perFapInfo(key(k));
    switch (pick(7)) {
    case 0:
      tsa->handleAttrTransaction(258, kBegin, 0);
      // Only a child with an adapter here can become stale. One that was stale already stays so,
      // since a second begin does not clear it.
      for (auto& [n, c] : model)
        c.stale = c.stale || c.adapter;
      open = true;
      break;
    case 1:
      tsa->handleAttrTransaction(258, kAbort, 0);
      open = false;
      break;
    case 2: {
      if (pick(2))
        reactorDeletes = key(pick(8)).str();
      std::string const extra = reactorDeletes;
      tsa->handleAttrTransaction(258, kEnd, 0);
      open = false;
      bool deleted = false;
      // A child goes if it has no adapter here or a stale one, whether or not a begin came first.
      // This is the rule childPassScenario checks by hand.
      for (auto it = model.begin(); it != model.end();)
        if (!it->second.adapter || it->second.stale) {
          deleted = true;
          it = model.erase(it);
        } else {
          ++it;
        }
      if (deleted && !extra.empty())
        model.erase(extra);
      reactorDeletes.clear();
      break;
    }
    case 3: // a child, new or the same; the parent's writer announces a new one with an
            // adapter here, unless the peer's refresh of the collection is open
      (void)t->perFapInfoIs(key(k));
      // emplace leaves a known child as it is, so adding the same key again changes neither its
      // adapter nor its mark.
      model.emplace(name, Child{!open, false});
      break;
    case 4: // a local delete
      (void)t->perFapInfoDel(key(k));
      model.erase(name);
      break;
    case 5: // attached (again) by the parent's adapter: the mark goes
      if (child) {
        (void)adapterOf(child, a.output());
        model[name] = Child{true, false};
      }
      break;
    default: // its adapter leaves this connection
      if (child) {
        (void)child->orvNboAttrLogSaDel(outA());
        // The stale value may remain in the model: without an adapter it is not compared, an end
        // deletes the child either way, and attaching again resets it.
        model[name].adapter = false;
      }
      break;
    }
    std::vector<std::string> names, want;
    auto const& m = t->orvPerFapInfoMap();
    for (VL::TableAuditInfo::PerFapInfoMap::IteratorConst it(&m); it.node(); it.advance()) {
      names.push_back(it.key().str());
      auto found = it.node()->orvNboAttrLogSa(outA());
      Child const& c = model[it.key().str()];
      ASSERT_EQ(bool(found), c.adapter) << "round " << i << " " << it.key().str();
      if (found) {
        ASSERT_EQ((found->orv_bitSet() & 0x20u) != 0, c.stale) << "round " << i;
      }
    }
    for (auto const& [n, c] : model)
      want.push_back(n);
    // The walk over the map need not follow the order of the names, while the model's map is
    // already sorted.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, want) << "round " << i;
    ASSERT_EQ(tsa->orv_bitSet() & 0x10u, 0u) << "round " << i;
  }
}

} // namespace

namespace {

template <class X> class PlainPassOfEveryCollection : public AttrLogPair {};
TYPED_TEST_SUITE(PlainPassOfEveryCollection, AllEntityTypes, EntityTypeNames);

// Every ordered and hashed collection of every type: a refresh deletes exactly its own
// entries that are still marked, announced by their own handler, and no other collection's.
TYPED_TEST(PlainPassOfEveryCollection, AnEndDeletesTheEntriesMarkedSinceTheBegin) {
  using Info = EntityInfo<TypeParam>;
  // The probes come from EntityInfo, one for each collection, with functions to set, delete, count
  // and name the notice of entry 0, 1 or 2. A type without such collections passes with an empty
  // loop.
  auto const probes = Info::collections();
  for (auto const& p : probes) {
    SCOPED_TRACE(p.name);
    // A new entity for each probe, so every collection again starts with its three entries,
    // whatever the probe before deleted.
    Ptr<TypeParam> x = Info::make(Orv::Name("x"));
    auto sa = adapterOf(x, this->a.output());
    for (auto const& q : probes)
      for (unsigned i : {0u, 1u, 2u})
        q.set(*x, i);
    auto rec = Orv::newObject<typename Info::Recorder>();
    attach(*rec, x, true);
    // Abort and end without a begin: the entries are new and unmarked, so both must leave all
    // three. This shows that the end goes by marks and not by having seen no records.
    sa->handleAttrTransaction(p.id, kAbort, 0);
    sa->handleAttrTransaction(p.id, kEnd, 0);
    EXPECT_EQ(p.size(*x), 3u) << "nothing marked: nothing deleted";
    // Marks all three entries. Entry 1 is then deleted and made again, and only the new one is
    // unmarked, so the end must delete 0 and 2.
    sa->handleAttrTransaction(p.id, kBegin, 0);
    (void)p.del(*x, 1);
    p.set(*x, 1); // made after the begin: unmarked
    // Forgets the notices for deleting and making entry 1; the log then holds those of the end
    // marker alone.
    rec->clear();
    sa->handleAttrTransaction(p.id, kEnd, 0);
    EXPECT_EQ(p.size(*x), 1u);
    EXPECT_TRUE(p.holds(*x, 1));
    // Sorted on both sides, because a hashed collection may delete 0 and 2 in either order.
    Log heard = rec->log(), want{p.heard(0), p.heard(2)};
    std::sort(heard.begin(), heard.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(heard, want);
    // The other collections were filled in the same way and must still hold three entries each,
    // which shows that the markers acted on their own id only.
    for (auto const& q : probes)
      if (q.id != p.id) {
        EXPECT_EQ(q.size(*x), 3u) << q.name;
      }
  }
}

} // namespace
