// The writers of collection entries: the pacing decision with its dirty-map marks, the gates,
// the keyed reactor's lookup (by key equality, moving no counter), every value collection of the
// 13 types marked when the runtime agrees but there is no room, the golden frames of the writers
// (as typed calls on a recording output and as bytes on a connection), and a randomised run
// against a model of what is owed.
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "WriterSupport.h"
#include "support/AllEntities.h"

namespace {

using namespace Testing;
using VL::Status;
using SSa = Status::OrvNboAttrLogSa;
using Out = Orv::NboAttrLog::Out;
using Hardware::Vorn::FapId;

// Bits of the adapter's flag word. kEcho is the bit that echoClear tests on every reactor as
// 0x10u.
constexpr std::uint32_t kEcho = 0x10, kSyncProp = 0x2000;
constexpr std::uint32_t kDeferred = 0x100000, kRunning = 0x400000, kForce = 0x8000000;
// The id under which an entry of inUseArpBanks is sent. A removal goes out under the negated id,
// -288, so the sign of a record's aid tells the two apart.
constexpr Orv::AttributeId kBanks = 288;

class Entries : public StatusWriterPair {
protected:
  // The tests start with an adapter on e that already has a flow-out, so they can dereference
  // sa->flowOut(). Those that need the case without one delete it first.
  void SetUp() override {
    sa = adapterOn(e, a.output());
    ASSERT_NE(sa, nullptr);
    giveFlowOut();
  }
  // Only the presence of the key counts, not the value stored with it. Without a flow-out there is
  // no dirty map, and the key reads as unmarked.
  [[nodiscard]] bool marked(unsigned int key) const {
    auto fo = sa->flowOut();
    return fo && fo->orvIsInUseArpBanksDirty().find(key) != nullptr;
  }
};

// The fields from flags to flowOutBefore set the stage for one change of key 7, and those from
// record on are what must be seen afterwards. The rows are positional, so a field added or moved
// here shifts the meaning of the bools in the table.
struct EntryRow {
  char const* name;
  std::uint32_t flags;
  bool room;
  // The runtime's answer. It matters only in the immediate rows, because a deferred change is
  // decided without asking (asksRuntime is false there).
  bool agree;
  bool markedBefore;
  bool flowOutBefore;
  bool record;
  bool markedAfter;
  bool asksRuntime;
  // Becomes kBanks only where a deferred change is left unwritten. An immediate change that is
  // refused or finds no room marks the key but leaves this at 0.
  Orv::AttributeId attrIdAfter;
  // True only when an immediate change inside the walk could not be written. The deferred change
  // inside the walk is written even without room, so that walk has nothing to suspend for.
  bool suspendAfter;
};

TEST_F(Entries, TheDecisionWritesOrMarksTheKey) {
  EntryRow const rows[] = {
      {"immediate, agreed, room: the key leaves the map", 0, true, true, true, true, true, false,
       true, 0, false},
      {"immediate, agreed, no room: marked", 0, false, true, false, true, false, true, true, 0,
       false},
      {"immediate, refused", 0, true, false, false, true, false, true, true, 0, false},
      {"immediate, refused, no flow-out: one is asked for", 0, true, false, false, false, false,
       true, true, 0, false},
      {"immediate, no room, inside the walk: the walk is suspended", kRunning, false, true, false,
       true, false, true, true, 0, true},
      {"deferred, room: written, a marked key stays", kDeferred, true, true, true, true, true, true,
       false, 0, false},
      {"deferred, no room", kDeferred, false, true, false, true, false, true, false, kBanks, false},
      {"deferred, no room, no flow-out: one is asked for", kDeferred, false, true, false, false,
       false, true, false, kBanks, false},
      {"deferred, forced", kDeferred | kForce, true, true, false, true, false, true, false, kBanks,
       false},
      {"deferred, inside the walk: written, the walk removes the key", kDeferred | kRunning, false,
       true, true, true, true, true, false, 0, false},
  };
  for (EntryRow const& r : rows) {
    SCOPED_TRACE(r.name);
    // Dropping the flow-out gives the row a new dirty map, attribute id and data bits, so no mark
    // or suspension from the row before can satisfy its expectations. It also leaves none at all
    // for the rows that want the change itself to bring one about.
    a.demuxer()->flowOutDel(sa.ptr());
    if (r.flowOutBefore) {
      giveFlowOut();
      if (r.markedBefore)
        sa->flowOut()->orvIsInUseArpBanksDirtyIs(7, true);
    }
    flagsOn(*sa, r.flags);
    // A limit of 0 stands for an output without room, and SIZE_MAX for one that is never full.
    a.out()->roomLimitIs(r.room ? SIZE_MAX : 0);
    agree = r.agree;
    auto const seconds = e->secondCount();
    // The setter notifies the adapter, so the whole decision to write, mark or suspend is taken
    // inside this call. The flags, room and answer must therefore be in place before it.
    e->inUseArpBanksIs(7, true);
    a.out()->roomLimitIs(SIZE_MAX);
    std::vector<Rec> const recs = takeRecords(a);
    ASSERT_EQ(recs.size(), r.record ? 1u : 0u);
    if (r.record) {
      EXPECT_EQ(recs.back().aid, kBanks);
      // The key takes four bytes, high byte first, and the bool one: key 7 with true is 0 0 0 7
      // followed by 1.
      EXPECT_EQ(recs.back().payload, (std::vector<std::uint8_t>{0, 0, 0, 7, 1}));
    }
    EXPECT_EQ(e->secondCount(), seconds) << "an entry writer reads nothing";
    EXPECT_EQ(marked(7), r.markedAfter);
    // The second half of the question is false in the rows with room and in those without, so the
    // runtime's answer cannot depend on the room.
    for (auto const& q : asked)
      EXPECT_EQ(q, std::make_pair(kBanks, false)) << "never told of the room";
    EXPECT_EQ(!asked.empty(), r.asksRuntime);
    auto const fo = sa->flowOut();
    ASSERT_NE(fo, nullptr);
    if (!r.flowOutBefore) {
      EXPECT_EQ(fo->start(), 0x7fffffff);
    }
    EXPECT_EQ(fo->attrId(), r.attrIdAfter);
    // Suspension is kept in the flow-out's data bits, not in the adapter's flag word, so flagsOff
    // does not clear it.
    EXPECT_EQ((fo->orvDataBits() & Orv::NboAttrLog::FlowOut::kSuspend) != 0, r.suspendAfter);
    EXPECT_EQ(fo->orvIsInUseArpBanksDirty().size(), r.markedAfter ? 1u : 0u) << "one node a key";
    EXPECT_EQ(sa->orv_bitSet() & kEcho, 0u);
    // The flags come off and agreement is restored before the entry is removed, so the clean-up is
    // an ordinary immediate change. Its record is thrown away, and the questions are emptied last
    // because that removal asks the runtime too.
    flagsOff(*sa, r.flags);
    agree = true;
    e->inUseArpBanksDelAll();
    (void)takeRecords(a);
    asked.clear();
  }
}

// The five low bits of the counter pick the combination. Bit 8 without bit 1, a force without a
// deferral, is skipped, which leaves 24 of the 32.
TEST_F(Entries, EveryCombinationOfPacingWalkRoomForceAndAnswerForAnAuditKey) {
  Ptr<VL::AuditStatus> s = make<VL::AuditStatus>("a");
  auto ssa = adapterOn(s, a.output());
  (void)a.demuxer()->createFlowOut(Ptr<Orv::StreamAdapter>(ssa.ptr()), Orv::ConnectDesc(), false,
                                   0x7fffffff);
  Orv::String8 const key("t");
  s->auditDoneIs(key, true);
  (void)takeRecords(a);
  asked.clear();
  // A reference is enough, as the same flow-out serves the whole loop. For the same reason the
  // mark is set again at the start of a pass and the data bits are cleared at its end.
  auto const& map = ssa->flowOut()->orvIsAuditDoneDirty();
  for (unsigned bits = 0; bits < 32; ++bits) {
    bool const deferred = bits & 1, running = bits & 2, room = bits & 4, force = bits & 8;
    agree = bits & 16;
    if (!deferred && force)
      continue;
    SCOPED_TRACE("deferred " + std::to_string(deferred) + " walk " + std::to_string(running) +
                 " room " + std::to_string(room) + " force " + std::to_string(force) + " agree " +
                 std::to_string(agree));
    // A deferred change is written inside the walk whatever the room and the force, and outside it
    // only with room and no force; the answer plays no part. An immediate change needs both the
    // answer and room. So bits 11 (deferred, walk, force) writes, while bits 4 (room, but refused)
    // does not.
    bool const writes = deferred ? running || (room && !force) : agree && room;
    // The key is marked beforehand, so it can be gone only if an immediate write removed it. A
    // deferred write sends the record and leaves the mark standing.
    bool const markedAfter = deferred || !writes;
    ssa->flowOut()->orvIsAuditDoneDirtyIs(key, true);
    std::uint32_t const f =
        (deferred ? kDeferred : 0) | (running ? kRunning : 0) | (force ? kForce : 0);
    flagsOn(*ssa, f);
    a.out()->roomLimitIs(room ? SIZE_MAX : 0);
    // The reactor is called directly and the entry stays as it is, so one entity can serve every
    // combination.
    ssa->onAuditDone(key);
    a.out()->roomLimitIs(SIZE_MAX);
    EXPECT_EQ(takeRecords(a).size(), writes ? 1u : 0u);
    EXPECT_EQ(map.find(key) != nullptr, markedAfter);
    EXPECT_EQ(map.size(), markedAfter ? 1u : 0u);
    for (auto const& q : asked)
      EXPECT_EQ(q, std::make_pair(262, false));
    EXPECT_EQ(asked.empty(), deferred);
    flagsOff(*ssa, f);
    asked.clear();
    // An immediate change that fails inside the walk suspends the flow-out. Left set, that bit
    // would carry over into the next combination.
    ssa->flowOut()->orvDataBitsIs(0);
  }
}

TEST_F(Entries, ChangesOfOneDeferredKeyLeaveOneNodeAndADeletionIsOwedLikeAnEntry) {
  // With deferral on and no room, the four changes below can only be marked. The map records which
  // keys changed and not how: 7 is set and removed, 9 is set twice, and two nodes remain. Key 7 is
  // no longer in the entity but is still owed, since the peer must hear of its removal.
  flagsOn(*sa, kDeferred);
  a.out()->roomLimitIs(0);
  e->inUseArpBanksIs(7, true);
  e->inUseArpBanksIs(9, true);
  (void)e->inUseArpBanksDel(7);
  e->inUseArpBanksIs(9, false);
  a.out()->roomLimitIs(SIZE_MAX);
  EXPECT_TRUE(takeRecords(a).empty());
  auto const& map = sa->flowOut()->orvIsInUseArpBanksDirty();
  EXPECT_EQ(map.size(), 2u);
  EXPECT_NE(map.find(7), nullptr);
  EXPECT_NE(map.find(9), nullptr);
}

// A gate ends the writer before it touches the dirty map. Key 5 is marked by hand to show that an
// old mark survives, and key 7 is changed to show that no new one is made. No record is sent and
// the runtime is not asked.
TEST_F(Entries, TheGatesLeaveTheMapAlone) {
  struct Row {
    char const* name;
    std::uint32_t flags;
    bool flowIn;
    // Plain echo suppression is used up by the change it swallows, so the bit is clear afterwards.
    // Together with kSyncProp the bit stays set.
    bool echoAfter;
  } const rows[] = {
      {"echo suppression", kEcho, false, false},
      {"sync-mode propagation", kSyncProp | kEcho, false, true},
      {"the adapter applies a record of the collection", 0, true, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    e->inUseArpBanksIs(5, true);
    (void)takeRecords(a);
    asked.clear();
    sa->flowOut()->orvIsInUseArpBanksDirtyIs(5, true);
    flagsOn(*sa, r.flags);
    // The gate compares the collection being applied with the one that changed, so the flow-in
    // must carry the id of inUseArpBanks.
    if (r.flowIn)
      a.demuxer()->flowInIs(sa->entityId())->aidIs(kBanks);
    e->inUseArpBanksIs(7, true);
    EXPECT_TRUE(takeRecords(a).empty());
    EXPECT_TRUE(marked(5));
    EXPECT_FALSE(marked(7));
    EXPECT_EQ((sa->orv_bitSet() & kEcho) != 0, r.echoAfter);
    EXPECT_TRUE(asked.empty());
    flagsOff(*sa, r.flags);
    (void)a.demuxer()->flowInDel(sa->entityId());
    e->inUseArpBanksDelAll();
    (void)takeRecords(a);
  }
}

TEST_F(Entries, TheKeyedReactorLooksUpWithoutACounterAndSendsTheCurrentState) {
  e->inUseArpBanksIs(7, true);
  e->inUseArpEntriesIs(FapId(12), 300);
  (void)takeRecords(a);
  auto const seconds = e->secondCount();
  auto const changes = e->changeCount();
  // Keys 7 and FAP 12 are present and give entries, while 8 and FAP 13 are absent and give
  // removals. The reactor is handed only the key, so the look-up alone decides which of the two is
  // sent.
  sa->onInUseArpBanks(7);
  sa->onInUseArpBanks(8);
  sa->onInUseArpEntries(FapId(12));
  sa->onInUseArpEntries(FapId(13));
  EXPECT_EQ(e->secondCount(), seconds);
  EXPECT_EQ(e->changeCount(), changes);
  std::vector<Rec> const recs = takeRecords(a);
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].aid, 288);
  EXPECT_EQ(recs[0].payload, (std::vector<std::uint8_t>{0, 0, 0, 7, 1}));
  EXPECT_EQ(recs[1].aid, -288);
  EXPECT_EQ(recs[1].payload, (std::vector<std::uint8_t>{0, 0, 0, 8}));
  EXPECT_EQ(recs[2].aid, 283);
  // The FAP id takes two bytes and the count four, high byte first: 12 is 0 12, and 300 is 0x012c,
  // sent as 0 0 1 2c. A removal carries the key alone.
  EXPECT_EQ(recs[2].payload, (std::vector<std::uint8_t>{0, 12, 0, 0, 1, 0x2c}));
  EXPECT_EQ(recs[3].aid, -283);
  EXPECT_EQ(recs[3].payload, (std::vector<std::uint8_t>{0, 13}));
}

// The keyed reactor stops an echo before its look-up; with random flag words, keys present or
// absent and a flow-in now and then, it leaves the flags, marks, questions and records exactly
// as the entry writer does when handed the looked-up value (what the reactor used to do).
TEST_F(Entries, TheKeyedReactorEndsAsTheEntryWriterItStandsFor) {
  // The constant seed makes the 2000 steps the same in each run, so a step number in a failure
  // message is enough to find the case again.
  std::mt19937 rng(288);
  std::uint32_t const bits[] = {kEcho, kSyncProp, 0x100, kDeferred, kRunning, kForce};
  for (int step = 0; step < 2000; ++step) {
    unsigned int const key = rng() % 8;
    std::uint32_t flags = 0;
    for (std::uint32_t bit : bits)
      if (rng() % 3 == 0)
        flags |= bit;
    bool const flowIn = rng() % 4 == 0;
    agree = rng() % 2;
    struct Seen {
      std::uint32_t bits;
      bool marked;
      std::vector<std::pair<Orv::AttributeId, bool>> asked;
      std::vector<Rec> recs;
    } seen[2];
    // Both ways start from the same entry, mark, flow-in and flags, and the results are compared
    // field by field. Whatever prepares the state must come before flagsOn, or the gates and the
    // pacing would act on the preparation itself.
    for (int way = 0; way < 2; ++way) {
      e->inUseArpBanksDelAll();
      // Odd keys are present and even ones absent. Of the odd ones 1 and 5 hold true, 3 and 7
      // false, so entries of both values and removals all occur.
      if (key % 2)
        e->inUseArpBanksIs(key, key % 4 == 1);
      (void)takeRecords(a);
      asked.clear();
      if (!sa->flowOut())
        giveFlowOut();
      (void)sa->flowOut()->orvIsInUseArpBanksDirtyDel(key);
      if (flowIn)
        a.demuxer()->flowInIs(sa->entityId())->aidIs(kBanks);
      flagsOn(*sa, flags);
      if (way == 0) {
        sa->onInUseArpBanks(key);
      } else {
        // The writer takes the key, the value and whether this is a removal. For an absent key the
        // value is a mere placeholder, since a removal does not send it.
        auto const* n = e->orvInUseArpBanksMap().find(key);
        sa->orvHandleInUseArpBanksSerializeSing(key, n ? n->value : false, n == nullptr);
      }
      // The flag word is read before flagsOff, which would otherwise hide whether the call itself
      // cleared a bit such as kEcho.
      seen[way] = {sa->orv_bitSet(), marked(key), asked, takeRecords(a)};
      flagsOff(*sa, flags);
      (void)a.demuxer()->flowInDel(sa->entityId());
    }
    SCOPED_TRACE("step " + std::to_string(step) + " flags " + std::to_string(flags));
    ASSERT_EQ(seen[0].bits, seen[1].bits);
    ASSERT_EQ(seen[0].marked, seen[1].marked);
    ASSERT_EQ(seen[0].asked, seen[1].asked);
    ASSERT_EQ(seen[0].recs.size(), seen[1].recs.size());
    for (std::size_t i = 0; i < seen[0].recs.size(); ++i) {
      ASSERT_EQ(seen[0].recs[i].aid, seen[1].recs[i].aid);
      ASSERT_EQ(seen[0].recs[i].payload, seen[1].recs[i].payload);
    }
  }
}

// Two texts of one hash (32-bit FNV-1a); the test checks that they still collide.
std::pair<Orv::String8, Orv::String8> equalHashKeys() {
  return {Orv::String8("k32728"), Orv::String8("k261234")};
}

TEST_F(Entries, KeysOfEqualHashAreEachSentWithTheirOwnValue) {
  auto const [k1, k2] = equalHashKeys();
  // If the hash function changes and these two texts no longer collide, the test would prove
  // nothing, so it stops here until another pair is found.
  ASSERT_EQ(k1.hash(), k2.hash());
  ASSERT_NE(k1, k2);
  Ptr<VL::AuditStatus> s = make<VL::AuditStatus>("a");
  auto ssa = adapterOn(s, a.output());
  // The two keys get different values, so a look-up that compared only hashes would show up as a
  // wrong value byte.
  s->auditDoneIs(k1, true);
  s->auditDoneIs(k2, false);
  (void)takeRecords(a);
  ssa->onAuditDone(k1);
  ssa->onAuditDone(k2);
  (void)s->auditDoneDel(k1);
  ssa->onAuditDone(k2);
  // Three of the four records come from the direct reactor calls. The third in order, the removal
  // of k1, comes from the deletion itself.
  std::vector<Rec> const recs = takeRecords(a);
  ASSERT_EQ(recs.size(), 4u);
  // A text key is sent as a four-byte length and its characters, and then the value byte. For
  // k32728 with true that is 0 0 0 6, the six characters and 1. An empty optional means a removal,
  // which ends after the key.
  auto entry = [](Orv::String8 const& k, std::optional<bool> v) {
    std::vector<std::uint8_t> p{0, 0, 0, static_cast<std::uint8_t>(k.size())};
    std::string const t = k.str();
    p.insert(p.end(), t.begin(), t.end());
    if (v)
      p.push_back(*v ? 1 : 0);
    return p;
  };
  EXPECT_EQ(recs[0].aid, 262);
  EXPECT_EQ(recs[0].payload, entry(k1, true));
  EXPECT_EQ(recs[1].aid, 262);
  EXPECT_EQ(recs[1].payload, entry(k2, false));
  EXPECT_EQ(recs[2].aid, -262);
  EXPECT_EQ(recs[2].payload, entry(k1, std::nullopt));
  EXPECT_EQ(recs[3].aid, 262) << "the other key of the bucket is still there";
  EXPECT_EQ(recs[3].payload, entry(k2, false));
}

TEST_F(Entries, ReadOnlyRefusalHandsTheCollectionsCachedHandle) {
  Orv::OrvAttr const* const handle =
      Status::_fwkType()->type_Attr().attr(Orv::Name("inUseArpBanks")).ptr();
  ASSERT_NE(handle, nullptr);
  Orv::OrvAttr const* const other =
      Status::_fwkType()->type_Attr().attr(Orv::Name("numVrfs")).ptr();
  Orv::OrvAttr const* seen = nullptr;
  // Overrides the refusal hook to note the handle it is given and then runs the base version, so
  // the adapter still throws or returns as the endpoint's option says.
  struct Probe : SSa {
    using SSa::SSa;
    std::function<void(Orv::OrvAttr const*)> heard;
    void doThrowReadOnly(Ptr<Orv::OrvAttr const> const& attr) override {
      heard(attr.ptr());
      SSa::doThrowReadOnly(attr);
    }
  };
  for (bool nullEntry : {false, true}) {
    for (bool returns : {false, true}) {
      SCOPED_TRACE(std::string(nullEntry ? "no handle cached" : "a cached handle") +
                   (returns ? ", the hook returns" : ""));
      Ptr<Status> s = make<Status>("ro");
      Ptr<Probe> p = Orv::newObject<Probe>(0x4, s, 0, a.output(), nullptr);
      p->heard = [&](Orv::OrvAttr const* h) { seen = h; };
      p->hasNotificationActiveIs(true);
      a.options().readOnlyErrorReturns = returns;
      std::optional<NullHandle> cleared;
      if (nullEntry)
        cleared.emplace("Hardware::VornL3Unicast::Status", "inUseArpBanks");
      // Null is one of the expected results, so null cannot serve as the starting value. The
      // handle of another attribute matches neither outcome, and finding it afterwards would mean
      // that the hook never ran.
      seen = other; // overwritten by the refusal
      if (returns)
        EXPECT_NO_THROW(p->orvHandleInUseArpBanksSerializeSing(7, true, false));
      else
        EXPECT_THROW(p->orvHandleInUseArpBanksSerializeSing(7, true, false),
                     Orv::ReadOnlyException);
      EXPECT_EQ(seen, nullEntry ? nullptr : handle);
      // If the hook returns, the writer goes on and sends the entry. If it throws, nothing may
      // have been sent, and the next line checks that no half-built record is left open on the
      // output either.
      EXPECT_EQ(takeRecords(a).size(), returns ? 1u : 0u);
      EXPECT_FALSE(a.out()->recordOpen());
      EXPECT_EQ(p->orv_bitSet() & kEcho, 0u);
    }
  }
  a.options().readOnlyErrorReturns = false;
}

TEST_F(Entries, ADeferralThatFindsNoFlowOutRaises) {
  Ptr<Out> rec = Orv::newObject<Orv::NboAttrLog::RecordingOut>();
  // This adapter writes to a bare recording output and is given no flow-out. The forced deferral
  // must mark the key but has nowhere to keep the mark, so it raises instead of losing the change,
  // and does so before any call on the output.
  Ptr<SSa> lone = Orv::newObject<SSa>(kDeferred | kForce, e, 0, rec, nullptr);
  lone->hasNotificationActiveIs(true);
  flagsOn(*lone, kDeferred | kForce);
  EXPECT_THROW(lone->orvHandleInUseArpBanksSerializeSing(7, true, false), Orv::InternalException);
  EXPECT_TRUE(static_cast<Orv::NboAttrLog::RecordingOut&>(*rec).calls().empty());
  EXPECT_EQ(lone->orv_bitSet() & kEcho, 0u);
}

// ---- every value collection of the 13 types ---------------------------------------------------

template <class X> class EveryCollection : public AttrLogPair {};
TYPED_TEST_SUITE(EveryCollection, AllEntityTypes, EntityTypeNames);

TYPED_TEST(EveryCollection, AgreedWithoutRoomMarksTheKeyAndAWriteUnmarksIt) {
  using X = TypeParam;
  using Info = EntityInfo<X>;
  Endpoint& ep = this->a;
  ep.options().initialSync = false;
  for (CollectionProbe<X> const& p : Info::collections()) {
    SCOPED_TRACE(p.name);
    // hasDirtyAttributes answers for the whole flow-out, so each collection gets its own entity
    // and adapter. With a shared one, a mark left by one collection could pass for that of the
    // next.
    Ptr<X> x = Info::make(Orv::Name("x"));
    auto sa = adapterOn(x, ep.output());
    (void)ep.demuxer()->createFlowOut(Ptr<Orv::StreamAdapter>(sa.ptr()), Orv::ConnectDesc(), false,
                                      0x7fffffff);
    auto fo = sa->flowOut();
    ASSERT_FALSE(fo->hasDirtyAttributes());
    // The room is taken away only for the set. The deletion after it finds room, sends the removal
    // under the negated id and clears the mark that the set left behind.
    ep.out()->roomLimitIs(0);
    p.set(*x, 4);
    ep.out()->roomLimitIs(SIZE_MAX);
    EXPECT_TRUE(takeRecords(ep).empty());
    EXPECT_TRUE(fo->hasDirtyAttributes()) << "the key is owed";
    EXPECT_TRUE(p.del(*x, 4));
    std::vector<Rec> const recs = takeRecords(ep);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].aid, -p.id);
    EXPECT_FALSE(fo->hasDirtyAttributes()) << "written: no longer owed";
  }
}

// ---- golden frames ----------------------------------------------------------------------------

// A row of the writers' golden table: makes an entity with an adapter on `out` (entity id 3),
// calls `cut()` to drop what came before, then makes the change the row shows.
struct Golden {
  char const* name;
  // Called twice, once with a recording output and once with the connection's, so a row has to
  // build its own entity and must not keep anything between calls.
  std::function<void(Ptr<Out> const&, std::function<void()> const&)> run;
};

template <class X> Ptr<typename X::OrvNboAttrLogSa> on3(Ptr<X> const& x, Ptr<Out> const& out) {
  auto sa = adapterOn(x, out);
  // The entity id is part of the frame. Setting it to 3 keeps the golden bytes independent of the
  // ids handed out before.
  sa->entityIdIs(Orv::EntityId(3));
  return sa;
}

// The rows are matched with the page by position and then by name, so a new row belongs at the
// same place in both.
std::vector<Golden> goldenRows() {
  using namespace VL;
  using Bridging::VlanIdOrNone;
  return {
      {"`Status.numVrfs` = 5",
       [](Ptr<Out> const& o, auto const& cut) {
         auto x = make<Status>();
         auto sa = on3(x, o);
         cut();
         x->numVrfsIs(5);
       }},
      {"`Status.statusUpdatedTime` = 1.5",
       [](Ptr<Out> const& o, auto const& cut) {
         auto x = make<Status>();
         auto sa = on3(x, o);
         cut();
         x->statusUpdatedTimeIs(1.5);
       }},
      {"`inUseArpBanks` 7 -> true",
       [](Ptr<Out> const& o, auto const& cut) {
         auto x = make<Status>();
         auto sa = on3(x, o);
         cut();
         x->inUseArpBanksIs(7, true);
       }},
      {"`inUseArpBanks` 7 removed",
       [](Ptr<Out> const& o, auto const& cut) {
         auto x = make<Status>();
         auto sa = on3(x, o);
         // A removal needs an entry to remove. It is put in before cut(), so that its own frame is
         // dropped and only the removal is compared.
         x->inUseArpBanksIs(7, true);
         cut();
         (void)x->inUseArpBanksDel(7);
       }},
      {"`inUseArpEntries` FAP 12 -> 300",
       [](Ptr<Out> const& o, auto const& cut) {
         auto x = make<Status>();
         auto sa = on3(x, o);
         cut();
         // 300 does not fit in one byte, so the frame also shows the byte order of the value.
         x->inUseArpEntriesIs(FapId(12), 300);
       }},
      {"`inUseArpEntries` FAP 12 removed",
       [](Ptr<Out> const& o, auto const& cut) {
         auto x = make<Status>();
         auto sa = on3(x, o);
         x->inUseArpEntriesIs(FapId(12), 300);
         cut();
         (void)x->inUseArpEntriesDel(FapId(12));
       }},
      {"`LemRouteStats.routeCount` 3 removed",
       [](Ptr<Out> const& o, auto const& cut) {
         auto x = make<LemRouteStats>();
         auto sa = on3(x, o);
         x->routeCountIs(3, 9);
         cut();
         (void)x->routeCountDel(3);
       }},
      {"`AuditRequest.requestId` = 5",
       [](Ptr<Out> const& o, auto const& cut) {
         auto x = make<AuditRequest>();
         auto sa = on3(x, o);
         cut();
         x->requestIdIs(5);
       }},
      {"`TableFapAuditInfo.lastAuditTime` = 2.5",
       [](Ptr<Out> const& o, auto const& cut) {
         auto x = EntityInfo<TableFapAuditInfo>::make(Orv::Name("t"));
         auto sa = on3(x, o);
         cut();
         x->lastAuditTimeIs(2.5);
       }},
      {"`CliConfig.lpmLevelBits` = {1, 2, 3, 4, 5, 6}",
       [](Ptr<Out> const& o, auto const& cut) {
         auto x = make<CliConfig>();
         auto sa = on3(x, o);
         cut();
         LpmLevelBits v;
         // Six different values, so that two levels swapped in the writer would change the frame.
         v.level0 = 1;
         v.level1 = 2;
         v.level2 = 3;
         v.level3 = 4;
         v.level4 = 5;
         v.level5 = 6;
         x->lpmLevelBitsIs(v);
       }},
      {"`AuditStatus.auditDone` \"t1\" -> true",
       [](Ptr<Out> const& o, auto const& cut) {
         auto x = make<AuditStatus>();
         auto sa = on3(x, o);
         cut();
         x->auditDoneIs(Orv::String8("t1"), true);
       }},
      {"`AuditStatus.auditDone` \"t1\" removed",
       [](Ptr<Out> const& o, auto const& cut) {
         auto x = make<AuditStatus>();
         auto sa = on3(x, o);
         x->auditDoneIs(Orv::String8("t1"), true);
         cut();
         (void)x->auditDoneDel(Orv::String8("t1"));
       }},
      {"`AclRoute::Config.egrRaclVlanToFapmask` VLAN 10 -> mask 01 02 (then 14 zero bytes)",
       [](Ptr<Out> const& o, auto const& cut) {
         auto x = make<AclRoute::Config>();
         auto sa = on3(x, o);
         cut();
         x->egrRaclVlanToFapmaskIs(VlanIdOrNone(10), Dravel::Fapmask({1, 2}));
       }},
      {"`AclRoute::Config.egrRaclVlanToFapmask` VLAN 10 removed",
       [](Ptr<Out> const& o, auto const& cut) {
         auto x = make<AclRoute::Config>();
         auto sa = on3(x, o);
         x->egrRaclVlanToFapmaskIs(VlanIdOrNone(10), Dravel::Fapmask({1, 2}));
         cut();
         (void)x->egrRaclVlanToFapmaskDel(VlanIdOrNone(10));
       }},
      {"`AclRoute::Status.ipv4EgAclLabel` VLAN 10 -> label 4094",
       [](Ptr<Out> const& o, auto const& cut) {
         auto x = make<AclRoute::Status>();
         auto sa = on3(x, o);
         cut();
         AclRoute::Ipv4EgressAclLabel l;
         l.value = VlanIdOrNone(4094);
         x->ipv4EgAclLabelIs(VlanIdOrNone(10), l);
       }},
  };
}

struct DocRow {
  std::string name, calls, bytes;
};

// Strips blanks and backticks at both ends only, and gives an empty string for a cell of nothing
// else. A backtick inside stays, so the name of the first row becomes "Status.numVrfs` = 5". That
// is why the test trims the row's own name before comparing.
std::string trimCell(std::string s) {
  auto const b = s.find_first_not_of(" `");
  auto const e = s.find_last_not_of(" `");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Collects the table rows between the two marker comments of the page. If the page cannot be
// opened the loop never runs, and the empty result fails the size check in the test.
std::vector<DocRow> docRows() {
  std::ifstream doc(std::string(VORN_SOURCE_DIR) + "/docs/wire-format.md");
  std::vector<DocRow> rows;
  bool in = false;
  for (std::string line; std::getline(doc, line);) {
    if (line.find("<!-- golden writer frames -->") != std::string::npos) {
      in = true;
      continue;
    }
    if (line.find("<!-- end golden writer frames -->") != std::string::npos)
      break;
    // rfind with position 0 tests whether the line begins with the text. The table's heading and
    // its rule are skipped this way.
    if (!in || line.rfind("| change", 0) == 0 || line.rfind("|---", 0) == 0)
      continue;
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '|');)
      cells.push_back(cell);
    // A line starting with a bar yields an empty first cell, so a row of three columns splits into
    // four and the texts sit at 1 to 3. A bar inside a cell would split it, so no name may contain
    // one.
    if (cells.size() >= 4)
      rows.push_back({trimCell(cells[1]), trimCell(cells[2]), trimCell(cells[3])});
  }
  return rows;
}

TEST_F(AttrLogPair, TheWritersGiveTheGoldenFramesOfTheWireFormatPage) {
  a.options().initialSync = false;
  std::vector<Golden> const rows = goldenRows();
  std::vector<DocRow> const doc = docRows();
  // When the variable is set, the table is printed in the layout that docRows reads and nothing is
  // compared. This gives new page rows after an intended change of the format.
  bool const print = std::getenv("VORN_PRINT_GOLDEN") != nullptr;
  if (!print) {
    // Guards the indexing of doc below as well, since an assertion failure ends the test here.
    ASSERT_EQ(doc.size(), rows.size()) << "one page row per case";
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    auto rec = Orv::newObject<Orv::NboAttrLog::RecordingOut>();
    // The recording output shows the typed calls and the connection the bytes they become. The cut
    // clears whichever output the row is writing to.
    rows[i].run(Ptr<Out>(rec), [&] { rec->clear(); });
    rows[i].run(a.output(), [&] { a.out()->clearQueue(); });
    std::string const bytes = takeFrames(a);
    if (print) {
      std::cout << "| " << rows[i].name << " | `" << rec->text() << "` | `" << bytes << "` |\n";
      continue;
    }
    EXPECT_EQ(doc[i].name, trimCell(rows[i].name));
    EXPECT_EQ(doc[i].calls, rec->text());
    EXPECT_EQ(doc[i].bytes, bytes);
  }
}

// ---- a randomised run against a model of what is owed ---------------------------------------

// Random changes of a few keys under random pacing, walk, room, forced deferral and answers;
// the model says which keys are owed. After every step the dirty map holds exactly the owed keys;
// at the end a walk over the owed keys (with room) sends each one's current state, and the records
// applied in order to a copy give the entity's collection.
TEST_F(Entries, RandomChangesOweExactlyWhatWasNotWritten) {
  char const* env = std::getenv("VORN_RANDOM_STEPS");
  unsigned const steps = env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 400;
  // A new seed for each run. The trace prints it with a failure, and putting it here as a constant
  // repeats the run.
  unsigned const seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::map<unsigned int, bool> peer; // what the records sent so far say
  std::set<unsigned int> owed;
  // Plays the part of the peer: a negative id erases the key, a positive one stores the fifth
  // payload byte as its value. The key is the first four bytes in both cases.
  auto apply = [&](std::vector<Rec> const& recs) {
    for (Rec const& r : recs) {
      ASSERT_EQ(std::abs(r.aid), kBanks);
      unsigned int const k = be32(r.payload.data());
      if (r.aid < 0)
        peer.erase(k);
      else
        peer[k] = r.payload.at(4) != 0;
    }
  };
  for (unsigned i = 0; i < steps; ++i) {
    unsigned int const key = rng() % 5;
    bool const deferred = rng() % 2;
    bool const room = rng() % 3 != 0;
    agree = rng() % 4 != 0;
    bool const force = deferred && rng() % 4 == 0;
    bool const running = rng() % 4 == 0;
    flagsOff(*sa, kDeferred | kForce | kRunning);
    flagsOn(*sa, (deferred ? kDeferred : 0) | (force ? kForce : 0) | (running ? kRunning : 0));
    // Clears a suspension left by an earlier step, so that the check below sees only what this
    // step did.
    sa->flowOut()->orvDataBitsIs(0);
    a.out()->roomLimitIs(room ? SIZE_MAX : 0);
    std::size_t const heardBefore = reached.size();
    if (rng() % 3 == 0)
      (void)e->inUseArpBanksDel(key);
    else
      e->inUseArpBanksIs(key, rng() % 2 == 0);
    // A change that did not reach the adapter must send nothing and leave the debts as they are,
    // so the expectations below depend on this.
    bool const heard = reached.size() > heardBefore;
    bool const written = deferred ? running || (room && !force) : agree && room;
    std::vector<Rec> const recs = takeRecords(a);
    ASSERT_EQ(recs.size(), heard && written ? 1u : 0u) << "step " << i;
    bool const suspended = sa->flowOut()->orvDataBits() & Orv::NboAttrLog::FlowOut::kSuspend;
    ASSERT_EQ(suspended, heard && running && !written) << "a walk keeps what it could not send";
    apply(recs);
    // An unwritten change makes the key owed, and only an immediate write settles it. If key 2 is
    // owed and then written while deferred, its record goes out but the key stays owed, just as
    // its mark stays in the map.
    if (heard && !written)
      owed.insert(key);
    else if (heard && !deferred)
      owed.erase(key);
    for (unsigned int k = 0; k < 5; ++k)
      ASSERT_EQ(marked(k), owed.count(k) != 0) << "step " << i << " key " << k;
  }
  // What a dirty-keys walk would do: send the state of every owed key.
  flagsOff(*sa, kDeferred | kForce | kRunning);
  a.out()->roomLimitIs(SIZE_MAX);
  agree = true;
  for (unsigned int k : std::set<unsigned int>(owed)) {
    // The current state is looked up only now, so several missed changes of a key are settled by
    // one record, and a key that has since gone is sent as a removal.
    auto const* n = e->orvInUseArpBanksMap().find(k);
    sa->orvHandleInUseArpBanksSerializeSing(k, n && n->value, !n);
  }
  apply(takeRecords(a));
  std::map<unsigned int, bool> want;
  for (unsigned int k = 0; k < 5; ++k)
    if (auto const* n = e->orvInUseArpBanksMap().find(k))
      want[k] = n->value;
  // For a key not owed, the last record already told its present state, and the owed ones have
  // just been sent. The copy must therefore equal the collection, and these immediate writes must
  // have emptied the dirty map.
  EXPECT_EQ(peer, want);
  EXPECT_EQ(sa->flowOut()->orvIsInUseArpBanksDirty().size(), 0u);
}

} // namespace
