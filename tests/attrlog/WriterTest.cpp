// The writers of singular values: the gates in their order, the pacing decision with its dirty
// bit, the flow-out asked for where one is missing, the read-only refusal with the attribute's
// cached handle, and one record per change of every singular value of the 13 types.
#include <climits>
#include <optional>
#include <string>

#include "Orv/OrvType.h"
#include "WriterSupport.h"
#include "support/AllEntities.h"

namespace {

using namespace Testing;
using VL::Status;
using SSa = Status::OrvNboAttrLogSa;
using Out = Orv::NboAttrLog::Out;

// Bits of the adapter's flag word, which the tests switch with flagsOn and flagsOff between direct
// calls of a handler; kRo is instead handed over when an adapter is made. kForce counts only
// together with kDeferred, while kRunning also matters without it, as the suspended walk further
// down shows.
constexpr std::uint32_t kEcho = 0x10, kStale = 0x20, kMute = 0x100, kSyncProp = 0x2000;
constexpr std::uint32_t kRo = 0x4, kDeferred = 0x100000, kRunning = 0x400000;
constexpr std::uint32_t kEnabled = 0x4000000, kForce = 0x8000000;
constexpr Orv::AttributeId kNumVrfs = 263;

// Each test starts from the same state: numVrfs is 5, the output queue and the list of runtime
// questions are empty, and the adapter has a flow-out. The tests then mostly call onNumVrfs()
// directly, so the handler runs although the value stays the same.
class Singular : public StatusWriterPair {
protected:
  void SetUp() override {
    sa = adapterOn(e, a.output());
    ASSERT_NE(sa, nullptr);
    e->numVrfsIs(5); // immediate, room, agreed: the one record of the set
    (void)takeRecords(a);
    asked.clear();
    // Comes last because the set above needs none: an immediate write the runtime agrees to goes
    // out without a flow-out. Without this line dirtyBitIs would fail on its null check.
    giveFlowOut();
  }
  void dropFlowOut() { a.demuxer()->flowOutDel(sa.ptr()); }
};

// ---- the gates --------------------------------------------------------------------------------

struct GateRow {
  char const* name;
  std::uint32_t on;  // flags set before the call
  std::uint32_t off; // flags cleared before the call
  bool flowIn;       // the adapter is applying a record of numVrfs
  bool noOutput;     // an adapter of the same entity without an output
  // Stands for four results at once: a record queued, one getter read, the dirty bit cleared and
  // the runtime asked. When false, none of the four may happen.
  bool record;
  // Whether kEcho is still set after the call. Of the rows that set it, only the sync-mode one
  // keeps it; the other stopping gates consume it.
  bool echoAfter;
  // Compares the whole flag word with its state just before the call, so a gate that changed some
  // bit other than kEcho would show too. Rows that expect kEcho to be consumed leave it false.
  bool wordUntouched;
};

TEST_F(Singular, EachGateGivesItsRecordDirtyBitAndEchoBit) {
  GateRow const rows[] = {
      {"nothing in the way", 0, 0, false, false, true, false, true},
      {"sync-mode propagation keeps echo suppression", kSyncProp | kEcho, 0, false, false, false,
       true, true},
      {"the adapter applies a record of the attribute", 0, 0, true, false, false, false, true},
      {"stale child mark", kStale | kEcho, 0, false, false, false, false, false},
      {"muted", kMute | kEcho, 0, false, false, false, false, false},
      {"notifications disabled", kEcho, kEnabled, false, false, false, false, false},
      {"echo suppression, even while a flow-in runs", kEcho, 0, true, false, false, false, false},
      {"no output", kEcho, 0, false, true, false, false, false},
  };
  for (GateRow const& r : rows) {
    SCOPED_TRACE(r.name);
    Ptr<SSa> target = sa;
    if (r.noOutput) {
      // A second adapter on the same entity with a null output. It is built directly, since the
      // fixture's adapter already has an output; the dirty bit checked below still belongs to the
      // fixture's flow-out.
      target = Orv::newObject<SSa>(0, e, 0, nullptr, nullptr);
      // Switched on by hand so that the row tests the missing output and not inactive
      // notifications, which have a row of their own.
      target->hasNotificationActiveIs(true);
    }
    // The bit starts set so that both results can be told apart: a write clears it, while a call
    // stopped at a gate must leave it for a later pass.
    dirtyBitIs(*sa, kNumVrfs, true);
    flagsOn(*target, r.on);
    flagsOff(*target, r.off);
    // Makes the endpoint look as if it were applying an incoming record of numVrfs to this entity.
    // The writer must then stay quiet, or the value would be sent back to where it came from.
    if (r.flowIn)
      a.demuxer()->flowInIs(sa->entityId())->aidIs(kNumVrfs);
    // Taken after the row's flags are in place, so the comparison below shows only what the
    // handler itself changed.
    std::uint32_t const word = target->orv_bitSet();
    // The entity steps this counter once for each getter read, so the difference across the call
    // is the number of reads the writer made.
    auto const seconds = e->secondCount();
    target->onNumVrfs();
    std::vector<Rec> const recs = takeRecords(a);
    EXPECT_EQ(recs.size(), r.record ? 1u : 0u);
    EXPECT_EQ(e->secondCount() - seconds, r.record ? 1u : 0u) << "one getter read per record";
    EXPECT_EQ(dirtyBit(*sa, kNumVrfs), !r.record) << "written at once clears the bit";
    EXPECT_EQ((target->orv_bitSet() & kEcho) != 0, r.echoAfter);
    if (r.wordUntouched) {
      EXPECT_EQ(target->orv_bitSet().value(), word);
    }
    EXPECT_TRUE(asked.size() == (r.record ? 1u : 0u)) << "the runtime is asked only past the gates";
    asked.clear();
    (void)a.demuxer()->flowInDel(sa->entityId());
    // Undoes the row by swapping the two masks, so the next row finds the adapter with its usual
    // word. This relies on the bits in `on` being clear and those in `off` being set beforehand.
    flagsOff(*target, r.on);
    flagsOn(*target, r.off);
  }
}

TEST_F(Singular, EchoSuppressionIsOneShotSoTheNextChangeIsWritten) {
  // The bit swallows one notice only. The 6 is lost to the output for good, and the 7 that follows
  // goes out as 0 0 0 7, the big-endian form of the 32-bit value.
  flagsOn(*sa, kEcho);
  e->numVrfsIs(6);
  EXPECT_TRUE(takeRecords(a).empty());
  EXPECT_EQ(sa->orv_bitSet() & kEcho, 0u);
  e->numVrfsIs(7);
  std::vector<Rec> const recs = takeRecords(a);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].payload, (std::vector<std::uint8_t>{0, 0, 0, 7}));
}

// ---- the pacing decision ----------------------------------------------------------------------

struct ModeRow {
  char const* name;
  std::uint32_t flags;
  bool room;
  bool agree;
  // Applied only when flowOutBefore is true, because the bit lives in the flow-out; without one
  // there is nothing to set.
  bool dirtyBefore;
  bool flowOutBefore;
  bool record;
  bool dirtyAfter;
  bool asksRuntime;
  // Three cases share this field: a positive value is the start expected of the flow-out, 0 skips
  // the check, and a negative value demands that there is still no flow-out after the call.
  Orv::AttributeId flowOutStart; // 0: the flow-out given before, unchanged
  // Checked only where a flow-out exists. A deferral under deferred pacing leaves the attribute's
  // id here, whereas an immediate write that was refused sets the dirty bit but leaves this at 0.
  Orv::AttributeId attrIdAfter;
};

// Two pacing modes decide differently. Immediate pacing follows the runtime's answer, even without
// room. Deferred pacing does not ask: it writes inside the walk, or when there is room and no
// forced deferral, and otherwise marks the bit. Wherever a change must be marked and no flow-out
// exists, one is requested.
TEST_F(Singular, TheDecisionWritesOrMarksAndRequestsAFlowOutWhereItMust) {
  constexpr Orv::AttributeId kNone = 0x7fffffff;
  ModeRow const rows[] = {
      {"immediate, room, agreed", 0, true, true, true, true, true, false, true, 0, 0},
      {"immediate, refused", 0, true, false, false, true, false, true, true, 0, 0},
      {"immediate without room, agreed all the same", 0, false, true, true, true, true, false, true,
       0, 0},
      {"immediate, refused, no flow-out: one is asked for", 0, true, false, false, false, false,
       true, true, kNone, 0},
      {"immediate, agreed, no flow-out", 0, true, true, false, false, true, false, true, -1, 0},
      {"deferred with room leaves a set bit", kDeferred, true, true, true, true, true, true, false,
       0, 0},
      {"deferred with room leaves a clear bit", kDeferred, true, true, false, true, true, false,
       false, 0, 0},
      {"deferred without room", kDeferred, false, true, false, false, false, true, false, kNone,
       kNumVrfs},
      {"deferred without room, a flow-out kept", kDeferred, false, true, false, true, false, true,
       false, 0, kNumVrfs},
      {"deferred, forced deferral", kDeferred | kForce, true, true, false, true, false, true, false,
       0, kNumVrfs},
      {"deferred, forced, inside the walk", kDeferred | kForce | kRunning, true, true, true, true,
       true, false, false, 0, 0},
      {"deferred without room, inside the walk", kDeferred | kRunning, false, true, true, true,
       true, false, false, 0, 0},
  };
  for (ModeRow const& r : rows) {
    SCOPED_TRACE(r.name);
    // The flow-out is dropped and rebuilt for each row, since a row may have created one or left
    // an attribute id in it that would carry over into the next checks.
    dropFlowOut();
    if (r.flowOutBefore) {
      giveFlowOut();
      dirtyBitIs(*sa, kNumVrfs, r.dirtyBefore);
    }
    flagsOn(*sa, r.flags);
    // A limit of 0 means no room for a record. The limit is lifted right after the call, so it
    // affects the writer's decision and nothing else.
    a.out()->roomLimitIs(r.room ? SIZE_MAX : 0);
    agree = r.agree;
    auto const seconds = e->secondCount();
    sa->onNumVrfs();
    a.out()->roomLimitIs(SIZE_MAX);
    std::vector<Rec> const recs = takeRecords(a);
    ASSERT_EQ(recs.size(), r.record ? 1u : 0u);
    if (r.record) {
      EXPECT_EQ(recs[0].aid, kNumVrfs);
      EXPECT_EQ(recs[0].eid, sa->entityId().value());
      EXPECT_FALSE(recs[0].variable);
      EXPECT_EQ(recs[0].size, 4u);
      // The value is still the 5 from SetUp, sent as four big-endian bytes; size counts exactly
      // these bytes.
      EXPECT_EQ(recs[0].payload, (std::vector<std::uint8_t>{0, 0, 0, 5}));
    }
    EXPECT_EQ(e->secondCount() - seconds, r.record ? 1u : 0u) << "no counter moves per deferral";
    // dirtyBit also answers false when there is no flow-out, which is how the row for an agreed
    // write without a flow-out passes here.
    EXPECT_EQ(dirtyBit(*sa, kNumVrfs), r.dirtyAfter);
    ASSERT_EQ(asked.size(), r.asksRuntime ? 1u : 0u);
    if (r.asksRuntime) {
      // The second member of the question says that room is lacking, hence the negation. For the
      // row without room it is true, and the runtime's agreement still leads to a record.
      EXPECT_EQ(asked[0], std::make_pair(kNumVrfs, !r.room)) << "the lack of room is passed on";
    }
    auto const fo = sa->flowOut();
    if (r.flowOutStart > 0) {
      ASSERT_NE(fo, nullptr);
      EXPECT_EQ(fo->start(), r.flowOutStart);
    } else if (r.flowOutStart < 0) {
      EXPECT_EQ(fo, nullptr) << "nothing to mark, nothing asked for";
    }
    if (fo) {
      EXPECT_EQ(fo->attrId(), r.attrIdAfter);
    }
    EXPECT_EQ(sa->orv_bitSet() & kEcho, 0u);
    flagsOff(*sa, r.flags);
    asked.clear();
  }
}

// Five independent switches give 32 combinations. The 8 with forced deferral under immediate
// pacing are skipped, so 24 run, each against the two formulas below instead of a hand-written
// row.
TEST_F(Singular, EveryCombinationOfPacingWalkRoomForceAndAnswer) {
  for (unsigned bits = 0; bits < 32; ++bits) {
    bool const deferred = bits & 1, running = bits & 2, room = bits & 4, force = bits & 8;
    agree = bits & 16;
    if (!deferred && force)
      continue; // forced deferral is read under deferred pacing only
    SCOPED_TRACE("deferred " + std::to_string(deferred) + " walk " + std::to_string(running) +
                 " room " + std::to_string(room) + " force " + std::to_string(force) + " agree " +
                 std::to_string(agree));
    // For bits = 5, deferred with room, this is true through the second half. For bits = 13, the
    // same with force, it is false; bits = 15 adds the walk, and running makes it true again.
    bool const writes = deferred ? running || (room && !force) : agree;
    // Under deferred pacing only a write inside the walk clears the bit. For bits = 5 the record
    // goes out and the bit stays set; for bits = 7 it goes out and the bit is cleared. Under
    // immediate pacing any write clears it.
    bool const dirtyAfter = deferred ? !(writes && running) : !writes;
    dirtyBitIs(*sa, kNumVrfs, true);
    std::uint32_t const f =
        (deferred ? kDeferred : 0) | (running ? kRunning : 0) | (force ? kForce : 0);
    flagsOn(*sa, f);
    a.out()->roomLimitIs(room ? SIZE_MAX : 0);
    sa->onNumVrfs();
    a.out()->roomLimitIs(SIZE_MAX);
    EXPECT_EQ(takeRecords(a).size(), writes ? 1u : 0u);
    EXPECT_EQ(dirtyBit(*sa, kNumVrfs), dirtyAfter);
    EXPECT_EQ(asked.size(), deferred ? 0u : 1u);
    flagsOff(*sa, f);
    asked.clear();
    // A refusal inside the walk, first met at bits = 2, sets the suspend bit in the flow-out's
    // data bits. It is wiped here so that a later combination does not inherit it.
    sa->flowOut()->orvDataBitsIs(0);
  }
}

TEST_F(Singular, AnAdapterWithoutItsEntityWritesNothing) {
  // Cuts the adapter from its entity while both stay alive. Handlers called afterwards have no
  // value to read, so they must return without a record and without marking the dirty bit.
  sa->notifierIs(nullptr);
  flagsOn(*sa, kEcho);
  sa->onNumVrfs();
  EXPECT_EQ(sa->orv_bitSet() & kEcho, 0u);
  sa->onInUseArpBanks(1);
  // The first call used up the echo bit, so this one has no echo suppression to stop it and must
  // end at the missing entity.
  sa->onNumVrfs();
  EXPECT_TRUE(takeRecords(a).empty());
  EXPECT_FALSE(dirtyBit(*sa, kNumVrfs));
}

// Immediate pacing is used here, so the runtime is asked even within the walk. Its refusal marks
// the attribute and also sets kSuspend on the flow-out, which a refusal outside the walk is not
// checked for.
TEST_F(Singular, ARefusalInsideTheWalkSuspendsIt) {
  flagsOn(*sa, kRunning);
  agree = false;
  sa->onNumVrfs();
  EXPECT_TRUE(takeRecords(a).empty());
  EXPECT_TRUE(dirtyBit(*sa, kNumVrfs));
  EXPECT_NE(sa->flowOut()->orvDataBits() & Orv::NboAttrLog::FlowOut::kSuspend, 0);
}

TEST_F(Singular, ADeferralThatFindsNoFlowOutRaisesInsteadOfDroppingTheChange) {
  // A recording output belongs to no connection: no demuxer can make a flow-out.
  Ptr<Out> rec = Orv::newObject<Orv::NboAttrLog::RecordingOut>();
  Ptr<SSa> lone = Orv::newObject<SSa>(0, e, 0, rec, nullptr);
  lone->hasNotificationActiveIs(true);
  // Forced deferral rules out a write although there may be room, so the change can only be kept
  // in a flow-out, and this adapter cannot get one.
  flagsOn(*lone, kDeferred | kForce);
  // Caught by hand instead of with EXPECT_THROW because the message is checked as well: it must
  // name the entity, the attribute and the type, so that the lost change can be traced.
  try {
    lone->onNumVrfs();
    ADD_FAILURE() << "no exception";
  } catch (Orv::InternalException const& x) {
    std::string const what = x.what();
    EXPECT_NE(what.find("'s'"), std::string::npos) << what;
    EXPECT_NE(what.find("numVrfs"), std::string::npos) << what;
    EXPECT_NE(what.find("Hardware::VornL3Unicast::Status"), std::string::npos) << what;
  }
  EXPECT_TRUE(static_cast<Orv::NboAttrLog::RecordingOut&>(*rec).calls().empty());
  EXPECT_EQ(lone->orv_bitSet() & kEcho, 0u);
}

TEST_F(Singular, AnOutputThatThrowsStillLeavesEchoSuppressionClear) {
  // Makes the next record header throw. Deferred pacing with room decides to write without asking
  // the runtime, so the handler gets past its gates and is left by an exception from the output.
  a.out()->failNextHeadersIs(1);
  flagsOn(*sa, kDeferred);
  dirtyBitIs(*sa, kNumVrfs, true);
  EXPECT_THROW(sa->onNumVrfs(), Orv::AttrLogRecordException);
  EXPECT_EQ(sa->orv_bitSet() & kEcho, 0u);
  EXPECT_TRUE(takeRecords(a).empty());
}

// ---- the value is read after the begin token -----------------------------------------------

// Notes the entity's second counter at every call it receives.
class CountingOut final : public Out {
public:
  // Must be set before the output receives its first call, because note() calls it unconditionally
  // and an empty std::function throws.
  std::function<std::uint32_t()> count;
  std::vector<std::string> log;
  void note(char const* what) { log.push_back(std::string(what) + "@" + std::to_string(count())); }
  void u8(std::uint8_t) override { note("u8"); }
  void u16(std::uint16_t) override { note("u16"); }
  void u32(std::uint32_t) override { note("u32"); }
  void u64(std::uint64_t) override { note("u64"); }
  void boolean(bool) override { note("bool"); }
  void seconds(Orv::Seconds) override { note("seconds"); }
  void string(Orv::String8 const&) override { note("string"); }
  void entityId(Orv::EntityId const&) override { note("entityId"); }
  void typeId(Orv::TypeId const&) override { note("typeId"); }
  void section(PayloadSection) override { note("section"); }
  void piece(Orv::String8 const&, std::size_t, std::size_t) override { note("piece"); }
  void nextHeaderIs(Orv::NboAttrLog::MsgHeader const&) override { note("header"); }
  void token(TransactToken t) override { note(t == TransactToken::begin ? "begin" : "end"); }
};

// The log pairs each output call with the getter counter at that moment, which shows where the
// read falls. For numVrfs, the header and begin token carry c while the value and end token carry
// c + 1, so the read lies between begin and value.
TEST(SingularRecord, TheValueIsReadThroughTheGetterAfterTheBeginToken) {
  Ptr<Status> e = make<Status>("s");
  Ptr<CountingOut> out = Orv::newObject<CountingOut>();
  out->count = [&] { return e->secondCount(); };
  Ptr<SSa> sa = adapterOn(e, Ptr<Out>(out));
  std::uint32_t const c = e->secondCount();
  auto at = [&](char const* what, std::uint32_t n) {
    return std::string(what) + "@" + std::to_string(n);
  };
  e->numVrfsIs(5);
  EXPECT_EQ(out->log, (std::vector<std::string>{at("header", c), at("begin", c), at("u32", c + 1),
                                                at("end", c + 1)}));
  out->log.clear();
  VL::LemCmdsStats v;
  e->lemCmdsStatsIs(v); // the default value: no change, nothing heard
  EXPECT_TRUE(out->log.empty());
  // Called directly because the setter above stayed silent. By now numVrfs has been read once, so
  // begin carries c + 1 and everything after it c + 2.
  sa->onLemCmdsStats();
  ASSERT_GE(out->log.size(), 4u);
  EXPECT_EQ(out->log[1], at("begin", c + 1));
  // A value of several fields must be fetched by one read and then sent from that copy. A getter
  // call for each field would make the numbers climb from entry to entry.
  for (std::size_t i = 2; i < out->log.size(); ++i)
    EXPECT_EQ(out->log[i].substr(out->log[i].find('@')),
              std::string("@").append(std::to_string(c + 2)))
        << "one read, after the begin token";
}

// ---- read-only --------------------------------------------------------------------------------

// Sees the handle the writer hands to the read-only refusal.
class ProbeSa : public SSa {
public:
  using SSa::SSa;
  // Notes the handle and then passes the call on, so the base class still decides whether the
  // refusal throws or returns.
  void doThrowReadOnly(Ptr<Orv::OrvAttr const> const& attr) override {
    seen = attr.ptr();
    ++calls;
    SSa::doThrowReadOnly(attr);
  }
  Orv::OrvAttr const* seen = nullptr;
  // Needed beside `seen`, which is null both when the hook was not called and when it was called
  // without a cached handle.
  int calls = 0;
};

TEST_F(Singular, AReadOnlyAdapterIsRefusedWithTheAttributesCachedHandle) {
  Orv::OrvAttr const* const handle =
      Status::_fwkType()->type_Attr().attr(Orv::Name("numVrfs")).ptr();
  ASSERT_NE(handle, nullptr);
  struct Row {
    char const* name;
    // Empties the load-time cache for this attribute. The write must still be refused, only with a
    // null handle.
    bool nullEntry;
    // Lets the refusal hook return instead of throwing. The writer then carries on and sends its
    // record although the adapter is read-only.
    bool returns;
    // The answer given when the writer asks whether the adapter may become writable. A yes skips
    // the refusal hook altogether, so calls stays 0.
    bool convertible;
  } const rows[] = {
      {"refused", false, false, false},
      {"refused, no handle cached", true, false, false},
      {"the hook returns: the writer goes on", false, true, false},
      {"made writable", false, false, true},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    Ptr<Status> s = make<Status>("ro");
    Ptr<ProbeSa> p = Orv::newObject<ProbeSa>(kRo, s, 0, a.output(), nullptr);
    p->hasNotificationActiveIs(true);
    a.options().readOnlyErrorReturns = r.returns;
    a.options().convertedToWritable = [&](bool arg) {
      EXPECT_FALSE(arg);
      return r.convertible;
    };
    // Lives until the end of the row, so the handle is missing during the call and its destructor
    // puts it back before the next row starts.
    std::optional<NullHandle> cleared;
    if (r.nullEntry)
      cleared.emplace("Hardware::VornL3Unicast::Status", "numVrfs");
    bool const writes = r.returns || r.convertible;
    if (writes)
      EXPECT_NO_THROW(p->onNumVrfs());
    else
      EXPECT_THROW(p->onNumVrfs(), Orv::ReadOnlyException);
    EXPECT_EQ(p->calls, r.convertible ? 0 : 1);
    if (!r.convertible) {
      EXPECT_EQ(p->seen, r.nullEntry ? nullptr : handle);
    }
    EXPECT_EQ(takeRecords(a).size(), writes ? 1u : 0u) << "no record is started";
    EXPECT_EQ(p->orv_bitSet() & kEcho, 0u);
    // The refusal has to come before the record is begun; an exception after the header would
    // leave a half-written record in the output.
    EXPECT_FALSE(a.out()->recordOpen());
    // The endpoint is shared by all rows, so its options go back to their defaults. The lambda
    // refers to this row and must not remain installed after it.
    a.options().readOnlyErrorReturns = false;
    a.options().convertedToWritable = nullptr;
  }
}

// ---- every singular value of the 13 types ---------------------------------------------------

template <class X> class EveryValue : public AttrLogPair {};
TYPED_TEST_SUITE(EveryValue, AllEntityTypes, EntityTypeNames);

TYPED_TEST(EveryValue, EachChangeGivesOneRecordAndOneGetterRead) {
  using X = TypeParam;
  using Info = EntityInfo<X>;
  // Switched off so that attaching an adapter queues nothing of its own and the record counts
  // below belong to the setters alone.
  this->a.options().initialSync = false;
  for (SingularProbe<X> const& p : Info::singulars()) {
    if (std::is_same_v<X, VL::AuditRequest> && p.id == 259)
      continue; // a long string, sent in pieces by a writer of its own
    SCOPED_TRACE(p.handler);
    Ptr<X> x = Info::make(Orv::Name("x"));
    auto sa = adapterOn(x, this->a.output());
    auto const seconds = x->secondCount();
    p.set(*x);
    std::vector<Rec> const recs = takeRecords(this->a);
    ASSERT_EQ(recs.size(), 1u);
    Rec const& r = recs[0];
    EXPECT_EQ(r.eid, sa->entityId().value());
    EXPECT_EQ(r.aid, p.id);
    EXPECT_EQ(r.code, 0u);
    EXPECT_FALSE(r.last);
    // A variable-length record announces size 0, so its payload cannot be checked this way. A
    // fixed one announces its exact length, such as 4 for a 32-bit value.
    EXPECT_EQ(r.variable ? 0u : r.payload.size(), r.size) << "a fixed record's payload is its size";
    EXPECT_EQ(x->secondCount() - seconds, 1u);
  }
}

// Two sets and one deletion give three records in that order. A deletion is told from a set by the
// negated attribute id and carries only the key, which must match the first bytes of the record
// that set the same key.
TYPED_TEST(EveryValue, EachEntryGivesOneRecordAndNoCounterStep) {
  using X = TypeParam;
  using Info = EntityInfo<X>;
  this->a.options().initialSync = false;
  for (CollectionProbe<X> const& p : Info::collections()) {
    SCOPED_TRACE(p.name);
    Ptr<X> x = Info::make(Orv::Name("x"));
    auto sa = adapterOn(x, this->a.output());
    auto const seconds = x->secondCount();
    auto const changes = x->changeCount();
    p.set(*x, 3);
    p.set(*x, 5);
    EXPECT_TRUE(p.del(*x, 3));
    std::vector<Rec> const recs = takeRecords(this->a);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].aid, p.id);
    EXPECT_EQ(recs[1].aid, p.id);
    EXPECT_EQ(recs[2].aid, -p.id);
    for (Rec const& r : recs) {
      EXPECT_EQ(r.eid, sa->entityId().value());
      EXPECT_EQ(r.code, 0u);
      EXPECT_FALSE(r.last);
      EXPECT_EQ(r.variable ? 0u : r.payload.size(), r.size);
    }
    EXPECT_EQ(recs[0].payload.size(), recs[1].payload.size()) << "one layout for every key";
    EXPECT_LT(recs[2].payload.size(), recs[0].payload.size()) << "the key alone";
    EXPECT_TRUE(std::equal(recs[2].payload.begin(), recs[2].payload.end(), recs[0].payload.begin()))
        << "the deletion carries the entry's key";
    EXPECT_EQ(x->secondCount(), seconds) << "the keyed reactor reads the map itself";
    // Two sets and one deletion account for all three steps, so sending the records added none.
    EXPECT_EQ(x->changeCount() - changes, 3u) << "the writers change nothing";
  }
}

// Each value's own bit: a deferral marks it alone and names the attribute; a write inside the
// walk under deferred pacing clears it alone.
TYPED_TEST(EveryValue, EachDeferralMarksItsOwnBitAndAWriteInsideTheWalkClearsIt) {
  using X = TypeParam;
  using Info = EntityInfo<X>;
  Endpoint& ep = this->a;
  ep.options().initialSync = false;
  auto const bitsSet = [](auto const& sa) { // dirty bits of single values only
    unsigned n = 0;
    for (auto const& l : std::remove_reference_t<decltype(*sa)>::FlowOut::kBits)
      n += !l.collection && sa->flowOut()->orvDirtyBitSet0()->bit(l.bit);
    return n;
  };
  for (SingularProbe<X> const& p : Info::singulars()) {
    if (std::is_same_v<X, VL::AuditRequest> && p.id == 259)
      continue;
    SCOPED_TRACE(p.handler);
    {
      Ptr<X> x = Info::make(Orv::Name("x"));
      auto sa = adapterOn(x, ep.output());
      flagsOn(*sa, kDeferred);
      // With deferred pacing and no room, outside the walk, the change can only be marked. There
      // is no flow-out yet, so the writer has to request one first.
      ep.out()->roomLimitIs(0);
      auto const seconds = x->secondCount();
      p.set(*x);
      ep.out()->roomLimitIs(SIZE_MAX);
      EXPECT_TRUE(takeRecords(ep).empty());
      EXPECT_EQ(x->secondCount(), seconds) << "a deferral reads nothing";
      ASSERT_NE(sa->flowOut(), nullptr);
      EXPECT_EQ(sa->flowOut()->start(), 0x7fffffff);
      EXPECT_EQ(sa->flowOut()->attrId(), p.id);
      EXPECT_TRUE(dirtyBit(*sa, p.id));
      EXPECT_EQ(bitsSet(sa), 1u);
    }
    {
      Ptr<X> x = Info::make(Orv::Name("y"));
      auto sa = adapterOn(x, ep.output());
      (void)ep.demuxer()->createFlowOut(Ptr<Orv::StreamAdapter>(sa.ptr()), Orv::ConnectDesc(),
                                        false, 0);
      // This flow-out is created with 0 as its last argument and comes with the probed attribute's
      // bit already set. The number of set bits differs between types, so it is counted first and
      // one less is expected after the write.
      unsigned const all = bitsSet(sa);
      flagsOn(*sa, kDeferred | kRunning);
      p.set(*x);
      EXPECT_EQ(takeRecords(ep).size(), 1u);
      EXPECT_FALSE(dirtyBit(*sa, p.id));
      EXPECT_EQ(bitsSet(sa), all - 1) << "no other bit moves";
    }
  }
}

// On a read-only adapter every change is refused with that attribute's own handle; the entity's
// notification loop hands the refusal to the notifiee adapter, which forwards it to the stream
// adapter. Nothing is written.
TYPED_TEST(EveryValue, AReadOnlyAdapterRefusesEveryChangeNamingItsAttribute) {
  using X = TypeParam;
  using Info = EntityInfo<X>;
  Endpoint& ep = this->a;
  Ptr<X> x = Info::make(Orv::Name("x"));
  auto sa = adapterOn(x, ep.output(), kRo);
  // Filled in the order of the changes. The errors are compared with it index by index, so the
  // refusals must arrive in that same order, one for each change.
  std::vector<std::pair<Orv::AttributeId, std::string>> want;
  for (SingularProbe<X> const& p : Info::singulars()) {
    if (std::is_same_v<X, VL::AuditRequest> && p.id == 259)
      continue;
    p.set(*x);
    want.emplace_back(p.id, "");
  }
  for (CollectionProbe<X> const& p : Info::collections()) {
    p.set(*x, 2);
    want.emplace_back(p.id, p.name);
  }
  EXPECT_TRUE(takeRecords(ep).empty());
  // An ASSERT, because the loop below indexes the errors by the length of `want`.
  ASSERT_EQ(ep.errors().size(), want.size());
  auto const* type = X::_fwkType();
  for (std::size_t i = 0; i < want.size(); ++i) {
    Endpoint::Error const& err = ep.errors()[i];
    EXPECT_EQ(err.entityId, sa->entityId());
    EXPECT_EQ(err.attrId, want[i].first);
    // The handle names the attribute: find it by id in the type's own table.
    std::string name;
    for (auto const& attr : type->attributeQ())
      if (attr->id() == want[i].first)
        name = attr->name().str();
    EXPECT_EQ(err.what, "write to read-only attribute " + name);
  }
}

// A notifiee adapter whose stream adapter has gone forwards nothing, and still switches itself
// off when its entity's last reference goes.
TYPED_TEST(EveryValue, ANotifieeAdapterWithoutItsStreamAdapterForwardsNothing) {
  using X = TypeParam;
  using Info = EntityInfo<X>;
  Endpoint& ep = this->a;
  Ptr<X> x = Info::make(Orv::Name("x"));
  auto sa = adapterOn(x, ep.output());
  auto n = sa->orvNotifieeAdapter();
  // Cuts only the link from the notifiee adapter to the stream adapter. The notifiee adapter stays
  // registered with the entity and goes on hearing changes, which now have nowhere to go.
  n->orvReactorAdapterIs(nullptr);
  for (SingularProbe<X> const& p : Info::singulars())
    p.set(*x);
  for (CollectionProbe<X> const& p : Info::collections())
    p.set(*x, 1);
  EXPECT_TRUE(takeRecords(ep).empty());
  EXPECT_EQ(this->reachedOn(sa.ptr()), 0u);
  EXPECT_TRUE(n->hasNotificationActive());
  // Called directly because x still holds the entity. The notifiee adapter must switch itself off
  // without its partner, while the stream adapter stays active.
  n->onZeroReferences();
  EXPECT_FALSE(n->hasNotificationActive());
  EXPECT_TRUE(sa->hasNotificationActive()) << "nothing reached the stream adapter";
}

} // namespace
