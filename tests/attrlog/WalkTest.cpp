// The scheduled flow-out: the result of one step in each situation, the order of the writers
// it reaches, the pending aborts it sends first, the flow-out running bit around it, and what
// an instantiation sends.
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Frames.h"
#include "Orv/Exception.h"
#include "VornL3Unicast/AttrLog/Writers.h"

namespace {

using namespace Testing;
using Fo = Orv::NboAttrLog::FlowOut;
using Ids = std::vector<Orv::AttributeId>;
using Strings = std::vector<std::string>;
// Greater than every id the walks use. A flow-out mounted with it owes nothing until a test marks
// something, as the rows without preparation show; mounting at 258 instead leaves all attributes
// owed.
constexpr Orv::AttributeId kNoStart = 0x7fffffff;
constexpr std::uint32_t kRunning = Orv::StreamAdapter::kFlowOutRunning;

// The using declarations make these two members public, because runRows() and the prepare
// functions work on a Walk from outside the class.
struct Walk : AttrLogPair {
  using AttrLogPair::a;
  using AttrLogPair::onReached;
  // The reactors reached on `sa`, in order.
  Ids reachedIds(Orv::StreamAdapter const* sa) const {
    Ids ids;
    // The fixture keeps one list for all adapters, so the ids of any other mounted entity must be
    // filtered out here.
    for (Reached const& r : reached)
      if (r.sa == sa)
        ids.push_back(r.id);
    return ids;
  }
  template <class X>
  Orv::AttributeId step(Mounted<X> const& m, Orv::AttributeId start, unsigned budget) {
    // Emptying the list first makes reachedIds() speak of this step alone. The hook in onReached
    // is left as it is, so a suspension set by suspendOn() also acts on later steps.
    reached.clear();
    budgetIs(a, *m.sa, budget);
    return m.sa->handleAttrFlowOut(start);
  }
  void suspendOn(Orv::AttributeId id) {
    // The id is captured by value because the hook outlives this call. The suspend bit is or-ed
    // in, so the flow-out's other data bits survive, and an adapter without a flow-out is left
    // alone.
    onReached = [id](Orv::StreamAdapter& sa, Orv::AttributeId at) {
      if (at == id)
        if (Ptr<Fo> fo = sa.flowOut())
          fo->orvDataBitsIs(fo->orvDataBits() | Fo::kSuspend);
    };
  }
};

// One situation of a walk: how the flow-out is prepared, where the step starts, how many
// times continueFlowOut() answers true, and what the step gives.
template <class X> struct Row {
  char const* name;
  // May be null, in which case the step runs on the entity as mounted.
  std::function<void(Mounted<X> const&, Walk&)> prepare;
  Orv::AttributeId start;
  unsigned int budget;
  // 0 when the walk has ended, otherwise the id from which the next step has to start.
  Orv::AttributeId result;
  Ids reached;
};

// The condition depends on X, so only the chosen branch is instantiated and each type needs just
// the constructor that its own branch calls.
template <class X> Ptr<X> makeAny() {
  if constexpr (std::is_same_v<X, VL::TableFapAuditInfo>)
    return Orv::newObject<X>(Orv::Name("f"), Orv::String8("fap1"));
  else
    return make<X>("w");
}

template <class X> void runRows(Walk& w, std::vector<Row<X>> const& rows) {
  for (Row<X> const& r : rows) {
    SCOPED_TRACE(r.name);
    // Every row gets a fresh entity and flow-out, so dirty bits, aborts and flow-ins set by one
    // row cannot change the result of the next.
    Mounted<X> m = mountWithFlowOut(w.a, makeAny<X>(), kNoStart);
    // Must come before prepare, which may install a hook of its own; a suspension left from an
    // earlier row would otherwise stop this one.
    w.onReached = nullptr;
    if (r.prepare)
      r.prepare(m, w);
    EXPECT_EQ(w.step(m, r.start, r.budget), r.result);
    EXPECT_EQ(w.reachedIds(m.sa.ptr()), r.reached);
    EXPECT_EQ(m.sa->orv_bitSet() & kRunning, 0u);
    // This option belongs to the shared endpoint rather than to the row's adapter, so a replaced
    // runtime's part would go on answering for the following rows.
    w.a.options().baseFlowOut = nullptr;
    (void)drain(w.a);
  }
}

TEST_F(Walk, TheStatusFileTypesGiveTheResultOfEachSituation) {
  using VL::LemRouteStats;
  using VL::Request;
  // Here a bit is the id less 257, so bit 1 stands for 258. The inner function takes any mounted
  // type and copies the bit, since it runs after this call has returned.
  auto dirty = [](unsigned bit) {
    return [bit](auto const& m, Walk&) { m.fo()->orvDirtyBitSet0()->bitIs(bit, true); };
  };
  // The only attribute is 258. Start 0 goes through the runtime's part and then on to 258, and so
  // does a start with its top bit set, which is negative as an id; 259 is already past the end and
  // gives 0 although 258 is dirty.
  runRows<Request>(*this,
                   {
                       {"start 0, nothing owed: the walk from 258 ends", nullptr, 0, 100, 0, {}},
                       {"start 0, no going on after the runtime's part", dirty(1), 0, 0, 258, {}},
                       {"a dirty value is sent", dirty(1), 258, 100, 0, {258}},
                       {"its write suspends the flow-out",
                        [&](auto const& m, Walk& w) {
                          m.fo()->orvDirtyBitSet0()->orvIsStatusRequestIdDirtyIs(true);
                          w.suspendOn(258);
                        },
                        258,
                        100,
                        258,
                        {258}},
                       {"the runtime's part owes more",
                        [](auto const& m, Walk& w) {
                          // The value is made dirty so that the empty list of reached ids means
                          // something: the walk did not get to 258 even though it was owed.
                          m.fo()->orvDirtyBitSet0()->orvIsStatusRequestIdDirtyIs(true);
                          // With start 5 this answers 5 + 7 = 12. An answer other than 0 ends the
                          // step and becomes its result.
                          w.a.options().baseFlowOut = [](Orv::StreamAdapter&, Orv::AttributeId s) {
                            return s + 7;
                          };
                        },
                        5,
                        100,
                        12,
                        {}},
                       {"beyond the last id", dirty(1), 259, 100, 0, {}},
                       {"far beyond, top bit set: the runtime's part",
                        dirty(1),
                        static_cast<Orv::AttributeId>(0x80000000u),
                        100,
                        0,
                        {258}},
                   });
  // For a collection the bit has the opposite sense: true means synced, so clearing it is what
  // makes the collection owed. Bit 4 is collection 261.
  auto unsynced = [](unsigned bit) {
    return [bit](auto const& m, Walk&) { m.fo()->orvDirtyBitSet0()->bitIs(bit, false); };
  };
  // Gives both collections two entries, so that an unsynced one has something to send. The flag
  // concerns routeCount, which is 261; prefixLenInLem is 260.
  auto routes = [](bool synced) {
    return [synced](Mounted<LemRouteStats> const& m, Walk&) {
      m.e->routeCountIs(1, 1);
      m.e->routeCountIs(2, 2);
      m.e->prefixLenInLemIs(1, true);
      m.e->prefixLenInLemIs(2, false);
      m.fo()->orvDirtyBitSet0()->orvRouteCountHasSyncedIs(synced);
    };
  };
  // Puts a flow-in of the same entity at the given attribute, which holds that collection back in
  // the walk.
  auto flowInOf = [](Orv::AttributeId id) {
    return [id](Mounted<LemRouteStats> const& m, Walk& w) {
      w.a.demuxer()->flowInIs(m.sa->entityId())->aidIs(id);
    };
  };
  // Values are 258 and 259, collections 260 and 261. When the budget runs out after a complete
  // collection, the result depends on what is left: 261 if that is still unsynced, 0 if nothing is
  // owed. A collection held back in the middle is passed, so 260 gives 0, while the last one held
  // back gives its own id, 261.
  runRows<LemRouteStats>(
      *this,
      {
          {"a value, then no going on: the next id",
           [](auto const& m, Walk&) {
             m.fo()->orvDirtyBitSet0()->orvIsHostsInLemDirtyIs(true);
             m.fo()->orvDirtyBitSet0()->orvIsHostCountDirtyIs(true);
           },
           258,
           0,
           259,
           {258}},
          {"both values",
           [](auto const& m, Walk&) {
             m.fo()->orvDirtyBitSet0()->orvIsHostsInLemDirtyIs(true);
             m.fo()->orvDirtyBitSet0()->orvIsHostCountDirtyIs(true);
           },
           258,
           100,
           0,
           {258, 259}},
          {"a complete collection, no going on, another still owed", unsynced(4), 260, 0, 261, {}},
          {"a complete collection, no going on, nothing owed", nullptr, 260, 0, 0, {}},
          {"an incomplete collection, no going on",
           [&](auto const& m, Walk& w) {
             // Marks 261 as synced, so that 260, unsynced on the next line, is the only collection
             // owed. With entries to send and a budget of 0 it cannot complete, and the step
             // answers 260 again.
             routes(true)(m, w);
             m.fo()->orvDirtyBitSet0()->orvPrefixLenInLemHasSyncedIs(false);
           },
           260,
           0,
           260,
           {}},
          {"the last collection incomplete", routes(false), 261, 0, 261, {}},
          {"the last collection complete", routes(false), 261, 100, 0, {}},
          {"a collection held back while the walk goes on: the next id",
           flowInOf(260),
           260,
           100,
           0,
           {}},
          {"the last collection held back", flowInOf(261), 260, 100, 261, {}},
      });
}

TEST_F(Walk, AStatusWalkReachesEveryDirtyValueInIdOrder) {
  Mounted<VL::Status> m = mountWithFlowOut(a, make<VL::Status>(), 258);
  Ids want;
  // The loop sets only the collections' bits. The values need no marking, because mounting at 258
  // has already left them owed.
  for (auto const& l : VL::Status::OrvNboAttrLogSa::FlowOut::kBits) {
    if (l.collection)
      m.fo()->orvDirtyBitSet0()->bitIs(l.bit, true); // synced: only dirty keys, none
    else
      want.push_back(l.id);
  }
  EXPECT_EQ(step(m, 0, 1000), 0);
  EXPECT_EQ(reachedIds(m.sa.ptr()), want);
  EXPECT_EQ(want.front(), 258);
  EXPECT_EQ(want.back(), 318);
  // These two are the children that instantiation announces; the walk has to reach them along with
  // the plain values.
  EXPECT_TRUE(std::count(want.begin(), want.end(), 308) &&
              std::count(want.begin(), want.end(), 309));
  // Immediate writes clear their bits: owe everything again.
  for (Orv::AttributeId id : want)
    m.fo()->orvDirtyBitSet0()->bitIs(static_cast<unsigned>(id - 257), true);
  // The writer of 300 does run before the step stops, so 300 is both the last id reached and the
  // result.
  suspendOn(300);
  EXPECT_EQ(step(m, 0, 1000), 300);
  EXPECT_EQ(reachedIds(m.sa.ptr()).back(), 300);
  // Without this the hook could suspend the flow-out again at 300, and the next check could not
  // show that a step clears an old suspension.
  onReached = nullptr;
  EXPECT_EQ(step(m, 300, 1000), 0) << "the suspension is cleared by the next step";
  // 318 is the last id, so 319 ends the walk without reaching a writer.
  EXPECT_EQ(step(m, 319, 1000), 0);
  EXPECT_TRUE(reachedIds(m.sa.ptr()).empty());
}

TEST_F(Walk, TheOtherTypesGiveTheResultOfEachSituation) {
  auto bits = [](std::initializer_list<unsigned> bs) {
    // The list is copied into a vector because the array behind an initializer_list does not live
    // until the returned function runs.
    return [bs = std::vector<unsigned>(bs)](auto const& m, Walk&) {
      for (unsigned bit : bs)
        m.fo()->orvDirtyBitSet0()->bitIs(bit, true);
    };
  };
  // Bits 1 and 4 are 258 and 261, and 261 is the last id. With a budget of 0 the step from 0 stops
  // after the runtime's part and names 258 as the place to resume.
  runRows<VL::AuditRequest>(
      *this, {
                 {"start 0, two dirty values, in order", bits({1, 4}), 0, 100, 0, {258, 261}},
                 {"start 0, no going on: nothing runs", bits({1, 4}), 0, 0, 258, {}},
                 {"beyond the last id", bits({1, 4}), 262, 100, 0, {}},
                 {"the long string not owed: its writer is not reached", nullptr, 259, 100, 0, {}},
                 {"the long string owed", bits({2}), 259, 100, 0, {259}},
             });
  // The answer 99 is no id of this entity's own attributes, so a result of 99 can only have come
  // from the runtime's part. The dirty bit shows whether the walk went on regardless.
  auto owesMore = [](auto const& m, Walk& w) {
    m.fo()->orvDirtyBitSet0()->bitIs(1, true);
    w.a.options().baseFlowOut = [](Orv::StreamAdapter&, Orv::AttributeId) { return 99; };
  };
  // Here 258 belongs to the runtime's part and the entity's own ids begin at 259, so a bit is the
  // id less 258: bits 1 to 5 are 259 to 263. From 258 with a budget of 0 nothing is written and
  // 259 comes back; from 259 the value is written first and 260 comes back.
  runRows<VL::TableFapAuditInfo>(
      *this, {
                 {"258 asks the runtime's part first", bits({1}), 258, 0, 259, {}},
                 {"259 walks at once", bits({1}), 259, 0, 260, {259}},
                 {"258 is the runtime's while it owes more", owesMore, 258, 100, 99, {}},
                 {"259 is never the runtime's", owesMore, 259, 100, 0, {259}},
                 {"every value", bits({1, 2, 3, 4, 5}), 0, 100, 0, {259, 260, 261, 262, 263}},
             });
  // The bits are shifted in the same way as for TableFapAuditInfo: 1 and 3 are 259 and 261.
  runRows<VL::CliConfig>(*this, {
                                    {"258 is the runtime's", bits({1, 3}), 258, 100, 0, {259, 261}},
                                });
  auto flowIn = [](Orv::AttributeId id) {
    return [id](auto const& m, Walk& w) { w.a.demuxer()->flowInIs(m.sa->entityId())->aidIs(id); };
  };
  runRows<VL::TableAuditInfo>(*this,
                              {
                                  {"its one collection held back", flowIn(258), 258, 100, 258, {}},
                                  {"complete", nullptr, 0, 100, 0, {}},
                              });
  // Values are 258 to 260, collections 261 and 262. Clearing the synced flag of auditDone leaves
  // 262 owed, which is why the step from 261 answers 262 rather than 0.
  runRows<VL::AuditStatus>(
      *this,
      {
          {"261 complete, no going on, 262 owed",
           [](auto const& m, Walk&) { m.fo()->orvDirtyBitSet0()->orvAuditDoneHasSyncedIs(false); },
           261,
           0,
           262,
           {}},
          {"261 complete, no going on, nothing owed", nullptr, 261, 0, 0, {}},
          {"the three values", bits({1, 2, 3}), 258, 100, 0, {258, 259, 260}},
      });
}

TEST_F(Walk, TheAclCollectionsGoInIdOrderAndTheValueLast) {
  Mounted<VL::AclRoute::Config> m = mountWithFlowOut(a, make<VL::AclRoute::Config>(), 258);
  // Bit 4 is 261, the one value; the three collections before it are owed through mounting at 258.
  m.fo()->orvDirtyBitSet0()->bitIs(4, true);
  m.fo()->pendingAbortIs(258);
  m.fo()->pendingAbortIs(260);
  EXPECT_EQ(step(m, 258, 100), 0);
  Strings got = drain(a);
  // Two aborts, a begin and an end marker for each of three empty collections, and one value make
  // 2 + 6 + 1 = 9. It must be an ASSERT, since the iterator ranges below rely on the count.
  ASSERT_EQ(got.size(), 9u);
  Strings aborts(got.begin(), got.begin() + 2);
  // Only the place of the aborts before everything else is a rule; their order among themselves is
  // left open, hence the sorting.
  std::sort(aborts.begin(), aborts.end());
  EXPECT_EQ(aborts, (Strings{"A258", "A260"})) << "before anything else";
  EXPECT_EQ(Strings(got.begin() + 2, got.end() - 1),
            (Strings{"B258", "E258", "B259", "E259", "B260", "E260"}));
  EXPECT_TRUE(got.back().starts_with("261:")) << got.back();
  // Collections send their markers without a notice to the reactor, so only the value shows up
  // here.
  EXPECT_EQ(reachedIds(m.sa.ptr()), Ids{261});
  EXPECT_EQ(m.fo()->pendingAborts().members(), 0u);
}

TEST_F(Walk, PendingAbortsGoFirstWhateverTheStart) {
  // The starts lie before, behind and past the aborted ids: from 300 all three are already behind,
  // and 319 is beyond the last attribute.
  for (Orv::AttributeId start : {0, 258, 300, 318, 319}) {
    SCOPED_TRACE(start);
    Mounted<VL::Status> m = mountWithFlowOut(a, make<VL::Status>(), kNoStart);
    for (Orv::AttributeId id : {275, 283, 290})
      m.fo()->pendingAbortIs(id);
    // Leaves collection 283 owed as well, so a walk starting ahead of it has more to send after
    // the aborts. That is why the count is checked as a minimum.
    m.fo()->orvDirtyBitSet0()->orvInUseArpEntriesHasSyncedIs(false);
    (void)step(m, start, 100);
    Strings got = drain(a);
    ASSERT_GE(got.size(), 3u);
    Strings aborts(got.begin(), got.begin() + 3);
    std::sort(aborts.begin(), aborts.end());
    EXPECT_EQ(aborts, (Strings{"A275", "A283", "A290"}));
    EXPECT_EQ(m.fo()->pendingAborts().members(), 0u);
  }
}

TEST_F(Walk, TheRunningBitHoldsForTheStepAndIsPutBackAfterIt) {
  // With the bit set beforehand the step must leave it set, so it has to restore the old state and
  // not simply clear the bit. The throwing case asks the same when the step is left by an
  // exception.
  for (bool preset : {false, true})
    for (bool throws : {false, true}) {
      SCOPED_TRACE(std::string(preset ? "preset" : "clear") + (throws ? ", a reactor throws" : ""));
      Mounted<VL::Request> m = mountWithFlowOut(a, make<VL::Request>(), kNoStart);
      m.fo()->orvDirtyBitSet0()->orvIsStatusRequestIdDirtyIs(true);
      if (preset)
        m.flagsSet(kRunning);
      bool sawRunning = false;
      onReached = [&](Orv::StreamAdapter& sa, Orv::AttributeId) {
        sawRunning = (sa.orv_bitSet() & kRunning) != 0;
        if (throws)
          throw std::runtime_error("reactor");
      };
      if (throws)
        EXPECT_THROW((void)step(m, 258, 100), std::runtime_error);
      else
        EXPECT_EQ(step(m, 258, 100), 0);
      // Also proves that the reactor ran at all; otherwise the check of the bit afterwards would
      // say little.
      EXPECT_TRUE(sawRunning);
      EXPECT_EQ((m.sa->orv_bitSet() & kRunning) != 0, preset);
      // The hook refers to locals of this iteration and must not outlive them.
      onReached = nullptr;
    }
}

TEST_F(Walk, WithoutAFlowOutTheWalkSendsNothingAndEnds) {
  for (bool preset : {false, true}) {
    Mounted<VL::LemRouteStats> m = mountOn(a, make<VL::LemRouteStats>());
    a.demuxer()->flowOutDel(m.sa.ptr());
    // Gives the entity content that a walk could send; what this change itself sends is drained
    // before the steps begin.
    m.e->routeCountIs(1, 1);
    (void)drain(a);
    if (preset)
      m.flagsSet(kRunning);
    for (Orv::AttributeId start : {0, 258, 261, 262}) {
      SCOPED_TRACE(start);
      EXPECT_EQ(step(m, start, 100), 0);
      EXPECT_EQ(drain(a), Strings{});
      EXPECT_EQ((m.sa->orv_bitSet() & kRunning) != 0, preset);
    }
  }
}

TEST_F(Walk, InstantiationAnnouncesTheStatusChildrenInOrder) {
  Mounted<VL::Status> m = mountOn(a, make<VL::Status>());
  a.demuxer()->flowOutDel(m.sa.ptr());
  // The serialization is called directly and not through step(), so the notices from mounting have
  // to be cleared by hand.
  reached.clear();
  m.sa->orvInstantiateSerialize();
  EXPECT_EQ(reachedIds(m.sa.ptr()), (Ids{308, 309}));
  EXPECT_TRUE(m.fo()) << "the runtime's part asked for the initial flow-out first";
}

TEST_F(Walk, InstantiationWithoutAFlowOutAnnouncesEveryChildWithoutMarkers) {
  auto rec = Orv::newObject<Orv::NboAttrLog::RecordingOut>();
  Ptr<VL::AuditStatus> e = make<VL::AuditStatus>("as");
  (void)e->auditInfoIs(Orv::Name("s1"));
  (void)e->auditInfoIs(Orv::Name("s2"));
  e->auditDoneIs(Orv::String8("t"), true);
  Ptr<AnySa> sa = e->orvNboAttrLogSaIs(0, 0, rec, nullptr);
  // Drops whatever creating the adapter wrote, so the text below comes from the instantiation
  // alone.
  rec->clear();
  sa->orvInstantiateSerialize();
  std::string const text = rec->text();
  std::vector<std::string> names;
  // The expected order is read from the map itself, since it need not be the order of insertion.
  for (auto it = e->auditInfoIteratorConst(); it; it.advance())
    names.push_back(it.key().str());
  std::size_t const first = text.find("string('" + names[0] + "')");
  std::size_t const second = text.find("string('" + names[1] + "')");
  // Both names must be found before they are compared: npos is the largest size_t, so a missing
  // second name would still pass as coming after the first.
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second) << "in the map's order";
  EXPECT_EQ(text.find("marker"), std::string::npos) << text;
  EXPECT_EQ(text.find("'t'"), std::string::npos) << "auditDone is not sent: " << text;
  EXPECT_NE(text.find(", 261, true, 0, 151, false)"), std::string::npos) << text;
}

} // namespace

namespace {

// Under deferred pacing the walk writes what was deferred and owes nothing afterwards; a
// second walk writes nothing.
TEST_F(Walk, ADeferredWalkWritesWhatIsOwedOnceAndLeavesNothingDirty) {
  constexpr std::uint32_t kForceDeferral = Hardware::VornL3Unicast::AttrLog::kForceDeferral;
  Mounted<VL::Status> m = mountWithFlowOut(a, make<VL::Status>(), kNoStart);
  m.flagsSet(Orv::StreamAdapter::kDeferredMode | kForceDeferral);
  m.e->numVrfsIs(7);
  m.e->inUseArpEntriesIs(Hardware::Vorn::FapId(3), 30);
  // Added and deleted again before any walk, so a single deletion is owed for key 9. It appears
  // below as a record with the negative id -288 and only the key.
  m.e->inUseArpBanksIs(9, true);
  (void)m.e->inUseArpBanksDel(9);
  EXPECT_EQ(drain(a), Strings{}) << "everything deferred";
  EXPECT_TRUE(m.fo()->hasDirtyAttributes());
  EXPECT_EQ(step(m, 0, 1000), 0);
  Strings got = drain(a);
  // One record each for the value 263, the entry of 283 and the deletion in 288. The checks that
  // follow count records and leave their order open.
  EXPECT_EQ(got.size(), 3u);
  EXPECT_TRUE(std::count(got.begin(), got.end(), rec(283, u16h(3) + u32h(30))));
  EXPECT_TRUE(std::count(got.begin(), got.end(), rec(-288, u32h(9))));
  EXPECT_TRUE(std::count(got.begin(), got.end(), rec(263, u32h(7)))) << got.front();
  EXPECT_FALSE(m.fo()->hasDirtyAttributes()) << "nothing owed after a complete walk";
  EXPECT_EQ(step(m, 0, 1000), 0);
  EXPECT_EQ(drain(a), Strings{});
}

// Through the runtime: an initial flow-out in deferred mode walks the whole entity in steps
// and is released once nothing is owed.
TEST_F(Walk, TheRuntimeReleasesADeferredFlowOutOnceItsWalkIsComplete) {
  // Both options are set, and the entity is filled, before the mount, so the whole content has to
  // travel in the initial flow-out.
  a.options().deferredMode = true;
  a.options().flowOutBudget = 3;
  Ptr<VL::LemRouteStats> e = make<VL::LemRouteStats>("full");
  e->hostCountIs(4);
  for (unsigned k = 1; k <= 20; ++k) {
    e->routeCountIs(k, k);
    e->prefixLenInLemIs(k, true);
  }
  Ptr<AnySa> sa = a.mount(Ptr<Orv::Entity>(e.ptr()));
  std::size_t steps = 0;
  Strings got;
  // The limit on steps turns a flow-out that is never released into a failed check below instead
  // of an endless loop.
  while (a.demuxer()->flowOut(sa.ptr()) && steps < 1000) {
    ++steps;
    (void)a.runFlowOuts();
    for (std::string const& t : drain(a))
      got.push_back(t);
  }
  EXPECT_FALSE(a.demuxer()->flowOut(sa.ptr())) << "released";
  EXPECT_GT(steps, 5u) << "in slices";
  EXPECT_EQ(std::count(got.begin(), got.end(), rec(259, u32h(4))), 1);
  for (std::string id : {"260", "261"}) {
    // Exactly one begin and one end marker although the entries are spread over many steps: a
    // resumed collection carries on and does not start again.
    EXPECT_EQ(std::count(got.begin(), got.end(), "B" + id), 1) << id;
    EXPECT_EQ(std::count(got.begin(), got.end(), "E" + id), 1) << id;
    std::size_t entries = 0;
    for (std::string const& t : got)
      entries += t.starts_with(id + ":");
    // Each of the 20 keys is sent once; a slice that repeated or skipped an entry would change the
    // count.
    EXPECT_EQ(entries, 20u) << id;
  }
}

} // namespace
