// Demuxers (routing, removal, flow-ins, flow-outs, the manager), the flow-out base
// (bookmarks, saved positions, pending aborts) and the stream adapter base (ids, gates,
// transactions, remount), with the small runtime pieces they use.
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AttrLogSupport.h"
#include "Bridging/VlanIdOrNone.h"
#include "Hardware/Vorn/FapId.h"
#include "Orv/Exception.h"
#include "Orv/MsgChannel.h"

namespace {

using Orv::EntityId;
using Orv::Ptr;
using Orv::String8;
using Orv::NboAttrLog::Demuxer;
using Orv::NboAttrLog::Endpoint;
using Orv::NboAttrLog::FlowOut;
using Testing::RecordingAdapter;

// Two connected endpoints in one process. A test writes on one end's output and calls settle, or
// deliver and pump step by step, to bring the frames to the other end's adapters. The endpoints
// are members, so adapters held in a test's local variables are released before the endpoints go.
class AdapterFixture : public ::testing::Test {
protected:
  // Each end's adapters take what the other sends.
  AdapterFixture() {
    Orv::NboAttrLog::connectPair(a, b);
    a.options().peerWrites = b.options().peerWrites = true;
  }
  // Creating an adapter on an endpoint's output is enough to give it an id and register it in that
  // endpoint's demuxer. Tests that need a known id then move it with doEntityIdIs.
  Ptr<RecordingAdapter> adapterOn(Endpoint& e, std::uint32_t flags = 0) {
    return Orv::newObject<RecordingAdapter>(flags, e.output());
  }
  Endpoint a, b;
};

// All three ids share the low half 3 and differ in the high half alone, so a demuxer that compared
// 32 bits would deliver to the wrong adapter. In the expected text 0x0000000200000003 appears in
// decimal as 2 * 4294967296 + 3 = 8589934595.
TEST_F(AdapterFixture, RoutesByTheWhole64BitId) {
  Ptr<RecordingAdapter> lo = adapterOn(b), hi = adapterOn(b);
  lo->doEntityIdIs(EntityId(0x0000000100000003ull), b.demuxer(), true);
  hi->doEntityIdIs(EntityId(0x0000000200000003ull), b.demuxer(), true);
  Testing::writeU32(a.output(), EntityId(0x0000000200000003ull), 263, 5);
  Orv::NboAttrLog::settle(a, b);
  EXPECT_TRUE(lo->log.empty());
  ASSERT_EQ(hi->log.size(), 1u);
  EXPECT_EQ(hi->log[0], "header(8589934595, 263, false, 4, 0, false) begin u32(5) end");
  Testing::writeU32(a.output(), EntityId(0x0000000300000003ull), 263, 5);
  Orv::NboAttrLog::settle(a, b);
  EXPECT_EQ(b.unknownEntityFrames(), 1u) << "an unknown id is dropped and counted";
}

TEST_F(AdapterFixture, NewAdaptersGetFreshOddIdsAndRegister) {
  Ptr<RecordingAdapter> s1 = adapterOn(a), s2 = adapterOn(a);
  EXPECT_NE(s1->entityId(), s2->entityId());
  for (auto const& s : {s1, s2}) {
    EXPECT_TRUE(s->hasUnifiedEntityId());
    // The high half of a new id is the nonce of the endpoint that issued it.
    EXPECT_EQ(s->entityId().value() >> 32, a.nonce());
    EXPECT_EQ(a.demuxer()->reactor(s->entityId()), s);
    EXPECT_EQ(s->streamDemuxer(), a.demuxer());
    // The adapters were created with flags 0, so this bit comes from the connection and not from
    // the caller.
    EXPECT_TRUE(s->orv_bitSet() & Orv::StreamAdapter::kNotificationsEnabled);
    EXPECT_FALSE(s->orv_bitSet() & Orv::StreamAdapter::kDeferredMode);
  }
}

TEST(StreamAdapterBase, RunningBitsFollowTheConnectionAndTheMessageChannel) {
  Orv::NboAttrLog::EndpointOptions deferred;
  deferred.deferredMode = true;
  Endpoint e(deferred);
  Ptr<Orv::MsgChannel::Constrainer::OrvEntry> entry =
      Orv::newObject<Orv::MsgChannel::Constrainer::OrvEntry>();
  entry->notificationsDisabledIs(true);
  Ptr<RecordingAdapter> sa = Orv::newObject<RecordingAdapter>(0xffffffffu, e.output());
  EXPECT_EQ(sa->orv_bitSet() & 0x04100000u, 0x04100000u);
  Ptr<Orv::Entity::OrvNboAttrLogSa> quiet =
      Orv::newObject<Orv::Entity::OrvNboAttrLogSa>(0x4000000u, 0, e.output(), entry.ptr());
  EXPECT_EQ(quiet->msgChannel(), entry.ptr());
  // The connection is as open as it was for the adapter before, but the message channel entry has
  // notifications disabled, and that is enough to keep the bit clear.
  EXPECT_FALSE(quiet->orv_bitSet() & Orv::StreamAdapter::kNotificationsEnabled);
  e.close();
}

TEST_F(AdapterFixture, ReactorDelHandsBackTheAdapterAndDropsItsFlowOut) {
  Ptr<RecordingAdapter> sa = adapterOn(a);
  // Allocations minus frees gives what is live now. It is taken before orvOnInit creates the
  // flow-out, so an equal figure at the end shows that reactorDel released the flow-out with
  // everything it had allocated.
  std::uint64_t const baseline = Orv::AllocStats::allocations - Orv::AllocStats::frees;
  sa->orvOnInit();
  ASSERT_TRUE(sa->flowOut());
  EXPECT_EQ(a.demuxer()->reactorDel(sa->entityId()), sa);
  EXPECT_FALSE(sa->flowOut());
  EXPECT_EQ(a.demuxer()->flowOuts(), 0u);
  // A second removal of the same id finds nothing and returns null, so it needs no check by the
  // caller.
  EXPECT_EQ(a.demuxer()->reactorDel(sa->entityId()), nullptr);
  EXPECT_EQ(Orv::AllocStats::allocations - Orv::AllocStats::frees, baseline);
}

// The demuxer keeps the last adapter it found: random registrations, removals, moves and
// look-ups against a plain map, each look-up repeated so that the kept one is asked.
TEST_F(AdapterFixture, LookUpsFollowEveryRegistrationChange) {
  // The fixed seed makes a failing step repeatable.
  std::mt19937 rng(29);
  // A demuxer of its own, filled only through the calls below. The adapters also register
  // themselves in a's demuxer when they are made, which would upset the count compared with the
  // model.
  Ptr<Demuxer> d = Orv::newObject<Demuxer>();
  std::map<std::uint64_t, Ptr<RecordingAdapter>> model;
  // Six ids only, 3 to 13 in steps of two, so that replacing, removing and moving onto a taken id
  // all happen often in 4000 steps.
  auto const anyId = [&] { return EntityId(3 + 2 * (rng() % 6)); };
  auto const check = [&](EntityId const& id) {
    auto const it = model.find(id.value());
    // The model holds a counted pointer to each adapter, so the raw pointers compared here stay
    // valid even if the demuxer let go of one too early.
    Orv::StreamAdapter* const want = it == model.end() ? nullptr : it->second.ptr();
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(d->reactorRaw(id), want) << id.value();
      ASSERT_EQ(d->reactor(id).ptr(), want) << id.value();
    }
  };
  for (int step = 0; step < 4000; ++step) {
    EntityId const id = anyId();
    switch (rng() % 4) {
    case 0: {
      Ptr<RecordingAdapter> sa = adapterOn(a);
      // Registering under an id that is taken replaces the adapter there, just as the assignment
      // to the model does.
      d->reactorIs(id, sa);
      model[id.value()] = sa;
      break;
    }
    case 1: {
      Ptr<Orv::StreamAdapter> const gone = d->reactorDel(id);
      auto const it = model.find(id.value());
      ASSERT_EQ(gone.ptr(), it == model.end() ? nullptr : it->second.ptr());
      if (it != model.end())
        model.erase(it);
      break;
    }
    case 2: {
      // Three edge cases follow from the random ids: a move of an unregistered id changes nothing,
      // a move onto itself keeps the entry, and a move onto a taken id replaces the adapter
      // registered there.
      EntityId const to = anyId();
      d->orvReactorMove(id, to);
      if (auto const it = model.find(id.value()); it != model.end() && !(id == to)) {
        // The adapter is copied out before the erase, which invalidates the iterator. The erase
        // also comes before the insertion, so the model never holds the adapter under both ids.
        Ptr<RecordingAdapter> sa = it->second;
        model.erase(it);
        model[to.value()] = sa;
      }
      // The target is looked up straight after the move, when a kept adapter from before it would
      // be out of date. The source id is checked after the switch.
      check(to);
      break;
    }
    default:
      break;
    }
    check(id);
    check(anyId());
    ASSERT_EQ(d->reactors(), model.size());
  }
  // Closing has to empty the demuxer and forget the kept adapter as well. The loop asks for each
  // of the six ids the test could have used.
  d->close();
  for (std::uint64_t v = 3; v < 15; v += 2)
    EXPECT_EQ(d->reactorRaw(EntityId(v)), nullptr);
}

TEST_F(AdapterFixture, FlowInsAreCreatedFoundAndRemoved) {
  Ptr<Demuxer> const& d = a.demuxer();
  EXPECT_EQ(d->flowIn(EntityId(9)), nullptr);
  Ptr<Orv::NboAttrLog::FlowIn> fi = d->flowInIs(EntityId(9));
  ASSERT_TRUE(fi);
  // flowInIs creates a flow-in only when the entity has none, while flowIn only looks one up and
  // returns null for an unknown id.
  EXPECT_EQ(d->flowInIs(EntityId(9)), fi) << "one flow-in per entity";
  EXPECT_EQ(d->flowIn(EntityId(9)), fi);
  // The first call creates the typed iterator and stamps the flow-in with attribute 259. The
  // second returns the same object, so a text that arrives in several pieces continues in one
  // iterator.
  String8::Iterator& text = Orv::NboAttrLog::orvFlowInIterator<String8::Iterator>(fi, 259, false);
  EXPECT_EQ(fi->aid(), 259);
  EXPECT_EQ(&Orv::NboAttrLog::orvFlowInIterator<String8::Iterator>(fi, 259, false), &text);
  EXPECT_EQ(d->flowInDel(EntityId(9)), fi);
  EXPECT_EQ(d->flowIn(EntityId(9)), nullptr);
  EXPECT_EQ(d->flowInDel(EntityId(9)), nullptr);
}

// Counts how often the demuxer asks the adapter to build a flow-out, which the returned pointers
// alone would not show if a second one were built and dropped.
class CountingAdapter : public RecordingAdapter {
public:
  using RecordingAdapter::RecordingAdapter;
  int made = 0;
  Ptr<FlowOut> flowOutIs(Ptr<Orv::NboAttrLog::Out> const& out, Orv::ConnectDesc const& desc,
                         bool flag, Orv::AttributeId start) override {
    ++made;
    return RecordingAdapter::flowOutIs(out, desc, flag, start);
  }
};

TEST_F(AdapterFixture, CreateFlowOutMakesOneAndKeepsIt) {
  Ptr<CountingAdapter> sa = Orv::newObject<CountingAdapter>(0, a.output());
  Ptr<FlowOut> first = a.demuxer()->createFlowOut(sa, {}, false, 0x7fffffff);
  // The second call passes start 0 and gets the existing flow-out, whose start is still
  // 0x7fffffff. The arguments count only for the call that creates it.
  Ptr<FlowOut> second = a.demuxer()->createFlowOut(sa, {}, false, 0);
  EXPECT_EQ(sa->made, 1);
  EXPECT_EQ(first, second);
  EXPECT_EQ(sa->flowOut(), first);
  EXPECT_EQ(first->start(), 0x7fffffff);
  EXPECT_EQ(first->streamAdapter(), sa) << "the flow-out holds its adapter";
}

TEST(DemuxerManager, YieldsEveryLiveDemuxerAndForgetsAClosedOne) {
  // Counts matches over the whole walk instead of stopping at the first, so a demuxer listed twice
  // fails the test as well.
  auto count = [](Demuxer const* want) {
    int n = 0;
    for (auto it = Orv::globalNboAttrLogDemuxerManager().nboDemuxerIterator(); it; ++it)
      n += (*it).ptr() == want;
    return n;
  };
  Endpoint x, y;
  EXPECT_EQ(count(x.demuxer().ptr()), 1);
  EXPECT_EQ(count(y.demuxer().ptr()), 1);
  // Closing takes the demuxer out of the manager at once, although the endpoint still holds it and
  // its state can still be read.
  x.close();
  EXPECT_EQ(x.demuxer()->state(), Demuxer::closing);
  EXPECT_EQ(count(x.demuxer().ptr()), 0);
  EXPECT_EQ(count(y.demuxer().ptr()), 1);
}

// The base transaction: an abort or end of the flow-in's own attribute removes it unless a
// text is partly received.
TEST_F(AdapterFixture, BaseTransactionEndsTheFlowInOfItsAttribute) {
  // The marker types in the table are 0 for begin, 1 for abort and 2 for end. A 7 is none of them
  // and must leave the flow-in alone.
  struct Case {
    char const* name;
    Orv::AttributeId flowInAid;
    std::uint32_t type;
    Orv::AttributeId markerAid;
    bool partial;
    bool removed;
  };
  Case const cases[] = {
      {"EndOfOwnId", 288, 2, 288, false, true},         {"AbortOfOwnId", 288, 1, 288, false, true},
      {"BeginOfOwnId", 288, 0, 288, false, false},      {"EndOfOtherId", 288, 2, 289, false, false},
      {"EndWithPartialText", 259, 2, 259, true, false}, {"UnknownType", 288, 7, 288, false, false},
  };
  // transactionLog stays useful only with this switch on, and the last check of each case reads
  // it.
  b.options().logTransactions = true;
  for (Case const& c : cases) {
    Ptr<RecordingAdapter> sa = adapterOn(b);
    Ptr<Orv::NboAttrLog::FlowIn> fi = b.demuxer()->flowInIs(sa->entityId());
    fi->aidIs(c.flowInAid);
    if (c.partial) {
      auto* it = new String8::Iterator(); // NOLINT
      // Ten bytes are announced and two have arrived, so the text is partly received and the end
      // marker must not remove the flow-in: the remaining eight bytes still need its iterator.
      it->startIs(10);
      it->append("ab", 2);
      fi->iterIs(it);
    }
    // Checked before the marker is sent, so that a false answer afterwards can only be the
    // marker's doing.
    EXPECT_EQ(sa->handlingFlowInFor(c.flowInAid), true) << c.name;
    a.out()->marker(sa->entityId(), c.markerAid, c.type, 0);
    Orv::NboAttrLog::settle(a, b);
    EXPECT_EQ(b.demuxer()->flowIn(sa->entityId()) == nullptr, c.removed) << c.name;
    EXPECT_EQ(sa->handlingFlowInFor(c.flowInAid), !c.removed) << c.name;
    ASSERT_FALSE(b.transactionLog().empty());
    EXPECT_EQ(b.transactionLog().back().type, c.type) << "other types are delivered too";
    (void)b.demuxer()->reactorDel(sa->entityId());
  }
}

TEST_F(AdapterFixture, DoEntityIdIsMovesTheRegistrationAndRefusesForeignIds) {
  Ptr<Testing::AttrLogEntity> e1 = Orv::newObject<Testing::AttrLogEntity>(Orv::Name("e1"));
  Ptr<Testing::AttrLogEntity> e2 = Orv::newObject<Testing::AttrLogEntity>(Orv::Name("e2"));
  Ptr<Orv::Entity::OrvNboAttrLogSa> s1 = e1->orvNboAttrLogSaIs(0, 0, a.output(), nullptr);
  Ptr<Orv::Entity::OrvNboAttrLogSa> s2 = e2->orvNboAttrLogSaIs(0, 0, a.output(), nullptr);
  // The old id is saved because the adapter no longer knows it after the move, and the checks
  // below must show that nothing is left under it.
  EntityId const old = s1->entityId();
  s1->orvOnInit();
  Ptr<FlowOut> fo = s1->flowOut();
  (void)a.demuxer()->flowInIs(old); // the peer began a transaction under the old id
  s1->doEntityIdIs(EntityId(0x77), a.demuxer(), true);
  EXPECT_EQ(a.demuxer()->reactor(EntityId(0x77)), s1);
  EXPECT_EQ(a.demuxer()->reactor(old), nullptr);
  EXPECT_EQ(s1->flowOut(), fo) << "the move keeps the flow-out";
  EXPECT_EQ(a.demuxer()->flowIns(), 0u) << "no transaction can end under the old id";
  // Refused are 0, 1 and an id that another adapter holds. The check comes before any change, so
  // after the exception the adapter keeps both its id and its registration, and the other adapter
  // keeps its own.
  for (EntityId refused : {EntityId(0), EntityId(1), s2->entityId()}) {
    EXPECT_THROW(s1->doEntityIdIs(refused, a.demuxer(), true), Orv::RangeException)
        << refused.value();
    EXPECT_EQ(s1->entityId(), EntityId(0x77));
    EXPECT_EQ(a.demuxer()->reactor(EntityId(0x77)), s1) << "the old registration stays";
  }
  EXPECT_EQ(a.demuxer()->reactor(s2->entityId()), s2);
}

// Ids otherwise carry the nonce of the endpoint that issued them, so two separately drawn ids
// would differ. The entity's second adapter takes the id of the first and is registered under it
// in b's demuxer too.
TEST_F(AdapterFixture, AnEntitysAdaptersShareOneUnifiedId) {
  Ptr<Testing::AttrLogEntity> e = Orv::newObject<Testing::AttrLogEntity>(Orv::Name("e"));
  Ptr<Orv::Entity::OrvNboAttrLogSa> onA = e->orvNboAttrLogSaIs(0, 0, a.output(), nullptr);
  Ptr<Orv::Entity::OrvNboAttrLogSa> onB = e->orvNboAttrLogSaIs(0, 0, b.output(), nullptr);
  EXPECT_EQ(onA->entityId(), onB->entityId());
  EXPECT_EQ(b.demuxer()->reactor(onB->entityId()), onB);
}

TEST_F(AdapterFixture, TheEidAnchorGivesAChildAdapterItsId) {
  Ptr<RecordingAdapter> sa;
  {
    // The anchor works through a current pointer and only within its scope: an adapter constructed
    // inside takes 0x51 instead of a fresh id. The adapter variable is declared outside so that
    // the id can be checked after the anchor has gone.
    Orv::MsgChannel::DeserializingEidAnchor anchor(EntityId(0x51), nullptr);
    EXPECT_EQ(Orv::MsgChannel::DeserializingEidAnchor::current(), &anchor);
    sa = adapterOn(b);
  }
  EXPECT_EQ(Orv::MsgChannel::DeserializingEidAnchor::current(), nullptr);
  EXPECT_EQ(sa->entityId(), EntityId(0x51));
  EXPECT_EQ(b.demuxer()->reactor(EntityId(0x51)), sa);
}

// ---- gates ---------------------------------------------------------------------------------

TEST_F(AdapterFixture, ARefusalWhileTheFlowOutRunsSuspendsIt) {
  // The same refusal has two effects. Outside a walk it is only an answer; while the flow-out runs
  // it also sets kSuspend, so that the walk stops and can be taken up later.
  Ptr<RecordingAdapter> sa = adapterOn(a);
  sa->orvOnInit();
  Ptr<FlowOut> fo = sa->flowOut();
  EXPECT_TRUE(sa->prepareImmediateTransmission(263, false));
  EXPECT_FALSE(sa->prepareImmediateTransmission(263, true));
  EXPECT_EQ(fo->orvDataBits() & FlowOut::kSuspend, 0) << "outside a walk nothing is suspended";
  sa->flowOutStep = [&](Orv::AttributeId) {
    EXPECT_FALSE(sa->prepareImmediateTransmission(263, true));
    return 0;
  };
  (void)a.runFlowOuts();
  EXPECT_EQ(fo->orvDataBits() & FlowOut::kSuspend, FlowOut::kSuspend);
  EXPECT_FALSE(sa->orv_bitSet() & Orv::StreamAdapter::kFlowOutRunning) << "restored";
}

TEST_F(AdapterFixture, ContinueFlowOutStaysFalseForTheRestOfAWalk) {
  a.out()->roomLimitIs(40); // the test hook, below what an endpoint accepts
  Ptr<RecordingAdapter> sa = adapterOn(a);
  sa->orvOnInit();
  std::vector<bool> answers;
  sa->flowOutStep = [&](Orv::AttributeId) {
    // With a limit of 40 bytes, the first record brings the queue to 30 and the walk may go on;
    // the second brings it to 60 and it may not. The delivery then empties the queue, yet the
    // fourth answer stays false, because a stop is final for the walk in progress.
    answers.push_back(sa->continueFlowOut());
    Testing::writeU32(a.output(), sa->entityId(), 263, 1); // 30 bytes: still room
    answers.push_back(sa->continueFlowOut());
    Testing::writeU32(a.output(), sa->entityId(), 263, 2); // 60 bytes: no room
    answers.push_back(sa->continueFlowOut());
    (void)deliver(a, b); // room again, but this walk already stopped
    answers.push_back(sa->continueFlowOut());
    return 0;
  };
  (void)a.runFlowOuts();
  EXPECT_EQ(answers, (std::vector<bool>{true, true, false, false}));
  answers.clear();
  // The first walk returned 0 and is finished, so the flow-out has to be started again before
  // another walk can run.
  sa->orvOnInit();
  (void)a.runFlowOuts();
  EXPECT_EQ(answers.front(), true) << "a new walk starts afresh";
}

TEST_F(AdapterFixture, RoomLimitGivesBackPressure) {
  Orv::NboAttrLog::EndpointOptions o;
  // With room for just one largest frame, b's ring fills while a still has frames queued. The
  // limit of 60 bytes on a's side is passed by the first text alone.
  o.ringCapacity = Orv::NboAttrLog::kMaxFrameBytes; // the smallest ring: one largest frame
  a.optionsIs(o);
  b.optionsIs(o);
  a.out()->roomLimitIs(60); // the test hook, below what an endpoint accepts
  Ptr<RecordingAdapter> sa = adapterOn(b);
  // The adapter is moved to id 3 so that the headers written by hand below can address it.
  sa->doEntityIdIs(EntityId(3), b.demuxer(), true);
  std::string big(32000, 'x');
  for (int i = 0; i < 3; ++i) {
    // Attribute 300 is unknown to payloadCalls, so the adapter logs the record without reading its
    // 32000 characters. The test needs just the number of records.
    a.out()->nextHeaderIs({EntityId(3), 300, true, 0, 0, false});
    a.output() << Orv::NboAttrLog::Out::TransactToken::begin << String8(big)
               << Orv::NboAttrLog::Out::TransactToken::end;
  }
  EXPECT_FALSE(a.output()->hasSufficientBuffer()) << "writes beyond the limit still queue";
  EXPECT_EQ(a.out()->framesQueued(), 3u);
  EXPECT_GT(deliver(a, b), 0u);
  // A full ring makes deliver return 0 and leaves the frames queued at the sender. They move on
  // once b's pump has consumed what is in the ring, and in the end all three records arrive: back
  // pressure delays frames but drops none.
  EXPECT_EQ(deliver(a, b), 0u) << "the peer's ring is full";
  EXPECT_FALSE(a.output()->hasSufficientBuffer());
  (void)b.pump();
  EXPECT_GT(deliver(a, b), 0u);
  (void)b.pump();
  (void)deliver(a, b);
  (void)b.pump();
  EXPECT_TRUE(a.output()->hasSufficientBuffer());
  EXPECT_EQ(sa->log.size(), 3u);
}

TEST_F(AdapterFixture, PolicyHooksAndReadOnlyError) {
  Ptr<RecordingAdapter> sa = adapterOn(a);
  EXPECT_FALSE(sa->readOnlyRemoteOk(263));
  EXPECT_FALSE(sa->convertedToWritable(false));
  try {
    sa->doThrowReadOnly(Orv::newObject<Orv::OrvAttr>(Orv::Name("numVrfs"), nullptr, 263));
    FAIL();
  } catch (Orv::ReadOnlyException const& e) {
    EXPECT_EQ(e.attribute(), "numVrfs");
  }
  // A null attribute still raises the exception; there is just no name to report.
  EXPECT_THROW(sa->doThrowReadOnly(nullptr), Orv::ReadOnlyException);
  a.options().readOnlyRemoteOk = [](Orv::AttributeId id) { return id == 263; };
  a.options().readOnlyErrorReturns = true;
  EXPECT_TRUE(sa->readOnlyRemoteOk(263));
  // With readOnlyErrorReturns set the call comes back instead of throwing. There is nothing to
  // compare, since an exception here would fail the test.
  sa->doThrowReadOnly(nullptr);
}

TEST_F(AdapterFixture, AMarkerToAReadOnlyProxyPassesTheRecordsTest) {
  // The flag is set on the endpoint before the adapter is made. The adapter itself is created with
  // flags 0, so the bit checked below comes from the endpoint's options.
  b.options().adapterFlags = Orv::StreamAdapter::kReadOnlyProxy;
  Ptr<RecordingAdapter> sa = adapterOn(b);
  EXPECT_TRUE(sa->orv_bitSet() & Orv::StreamAdapter::kReadOnlyProxy);
  a.out()->marker(sa->entityId(), 288, 0, 0);
  Orv::NboAttrLog::settle(a, b);
  EXPECT_TRUE(sa->log.empty());
  ASSERT_EQ(b.errors().size(), 1u);
  // A search from the end limited to position 0 is a prefix test, so the rest of the message may
  // change freely.
  EXPECT_EQ(b.errors()[0].what.rfind("write-update from readonly proxy: ", 0), 0u);
  // The policy is asked for each marker, so the change works on the adapter that already exists.
  // The log then holds one entry, as the first marker was dropped and is not replayed.
  b.options().readOnlyRemoteOk = [](Orv::AttributeId) { return true; };
  a.out()->marker(sa->entityId(), 288, 0, 0);
  Orv::NboAttrLog::settle(a, b);
  EXPECT_EQ(sa->log.size(), 1u);
}

TEST_F(AdapterFixture, SyncModesAndTheScopedFlowOutBit) {
  EXPECT_EQ(Orv::StreamAdapter::SyncModeInstance(2), Orv::StreamAdapter::syncModeFull);
  EXPECT_THROW((void)Orv::StreamAdapter::SyncModeInstance(7), Orv::RangeException);
  Ptr<RecordingAdapter> sa = adapterOn(a);
  EXPECT_EQ(sa->syncMode(), Orv::StreamAdapter::syncModeInitial);
  sa->syncModeIs(Orv::StreamAdapter::syncModeFull);
  EXPECT_EQ(sa->syncMode(), Orv::StreamAdapter::syncModeFull);
  try {
    // The anchor sets the bit on entry and restores it in its destructor. Leaving by an exception
    // is tested because a bit left set would make the adapter look as if a walk were still
    // running.
    Orv::Entity::OrvNboAttrLogSa::HandlingScheduledFlowOutAnchor anchor(sa, true);
    EXPECT_TRUE(sa->orv_bitSet() & Orv::StreamAdapter::kFlowOutRunning);
    throw std::runtime_error("leave");
  } catch (std::runtime_error const&) {
  }
  EXPECT_FALSE(sa->orv_bitSet() & Orv::StreamAdapter::kFlowOutRunning);
}

TEST_F(AdapterFixture, ChildFlagsCopyTheRunningBits) {
  Orv::NboAttrLog::EndpointOptions o = a.options();
  o.deferredMode = true;
  a.optionsIs(o);
  Ptr<RecordingAdapter> parent = adapterOn(a);
  // The mask strips the running bits from the parent's flags, and without an output no connection
  // sets them again. The child therefore starts without them, and doFixChildFlags has to bring
  // them over.
  Ptr<RecordingAdapter> child = Orv::newObject<RecordingAdapter>(
      parent->orv_bitSet() & Orv::PtrInterface::NotifieeConst::Orv_BitSet::notificationBitMask(),
      nullptr);
  // Disabled on purpose first, so that the check shows the parent's state replacing the child's.
  child->notificationDisabledDueToMsgChannelIs(true);
  parent->doFixChildFlags(child);
  EXPECT_EQ(child->orv_bitSet() & 0x04100000u, 0x04100000u);
}

TEST_F(AdapterFixture, NotificationExceptionsGoToTheErrorLog) {
  Ptr<RecordingAdapter> sa = adapterOn(a);
  try {
    throw std::runtime_error("reactor failed");
  } catch (...) {
    // The exception is not passed as an argument, so the call has to be made inside a handler,
    // where the current exception can be fetched for its text or rethrown.
    sa->onNotificationException(263);
  }
  ASSERT_EQ(a.errors().size(), 1u);
  EXPECT_EQ(a.errors()[0].attrId, 263);
  EXPECT_EQ(a.errors()[0].what, "reactor failed");
  a.options().rethrowNotificationExceptions = true;
  try {
    throw std::runtime_error("again");
  } catch (...) {
    EXPECT_THROW(sa->onNotificationException(263), std::runtime_error);
  }
}

TEST_F(AdapterFixture, RemountMovesTheRegistrationAndOwesAnAbortForACutResync) {
  Ptr<RecordingAdapter> sa = adapterOn(a);
  EntityId const id = sa->entityId();
  sa->orvOnInit();
  Ptr<FlowOut> fo = sa->flowOut();
  // The attribute has to be set before the bookmark is stored, since the bookmark records it.
  // Together they stand for a resync of 288 that was interrupted at key 7.
  fo->attrIdIs(288);
  Orv::NboAttrLog::orvFlowOutBookmarkEnq<unsigned int>(fo, 7u);
  // A remount onto the same output still replaces the flow-out. The peer has seen a part of 288,
  // so the new flow-out inherits a pending abort for it, and that alone makes it dirty.
  sa->doRemountSelf(a.output());
  Ptr<FlowOut> fresh = sa->flowOut();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, fo);
  EXPECT_EQ(fo->bookmark(), nullptr) << "the cut resync's bookmark was freed";
  EXPECT_TRUE(fresh->pendingAborts().find(288));
  EXPECT_TRUE(fresh->hasDirtyAttributes());
  // The entity id survives the change of connection: the registration and the flow-out leave a's
  // demuxer, and b's demuxer takes the adapter under the same id.
  sa->doRemountSelf(b.output());
  EXPECT_EQ(a.demuxer()->reactor(id), nullptr);
  EXPECT_EQ(b.demuxer()->reactor(id), sa) << "the same entity id on the new connection";
  EXPECT_EQ(a.demuxer()->flowOuts(), 0u);
  // A null output detaches the adapter without a replacement and also removes its registration
  // from b.
  sa->doRemountSelf(nullptr);
  EXPECT_EQ(sa->streamDemuxer(), nullptr);
  EXPECT_EQ(b.demuxer()->reactor(id), nullptr);
}

// ---- flow-out base --------------------------------------------------------------------------

Ptr<FlowOut> bareFlowOut() {
  // Both leading pointers are null, so these tests use only what the flow-out stores itself:
  // bookmark, saved position and pending aborts.
  return Orv::newObject<FlowOut>(nullptr, nullptr, Orv::ConnectDesc(), false, 0);
}

template <class K> struct BookmarkCase { static std::string name(); };

template <class K> class Bookmarks : public ::testing::Test {};
// Each key type supplies a sample and the value an empty bookmark slot reads as. That value need
// not be zero: for FapId it is 2048.
struct U32Key {
  using K = unsigned int;
  static K sample() { return 17u; }
  static K empty() { return 0u; }
};
struct FapKey {
  using K = Hardware::Vorn::FapId;
  static K sample() { return K(5u); }
  static K empty() { return K(2048u); }
};
struct VlanKey {
  using K = Bridging::VlanIdOrNone;
  static K sample() { return K(100u); }
  static K empty() { return K(); }
};
struct StringKey {
  using K = String8;
  static K sample() { return K("k"); }
  static K empty() { return K(); }
};
struct NameKey {
  using K = Orv::Name;
  static K sample() { return K("n"); }
  static K empty() { return K(); }
};
using KeyTypes = ::testing::Types<U32Key, FapKey, VlanKey, StringKey, NameKey>;
struct KeyNames {
  template <class T> static std::string GetName(int) {
    if constexpr (std::is_same_v<T, U32Key>)
      return "u32";
    else if constexpr (std::is_same_v<T, FapKey>)
      return "FapId";
    else if constexpr (std::is_same_v<T, VlanKey>)
      return "VlanIdOrNone";
    else if constexpr (std::is_same_v<T, StringKey>)
      return "String8";
    else
      return "Name";
  }
};
TYPED_TEST_SUITE(Bookmarks, KeyTypes, KeyNames);

// Taking a bookmark out also clears the slot, so a second read gives the key type's empty value.
// An empty read therefore cannot be told from a stored empty key by the value alone; the bookmark
// pointer shows the difference.
TYPED_TEST(Bookmarks, RoundTripWithTheEmptySlotDefault) {
  using K = typename TypeParam::K;
  Ptr<FlowOut> fo = bareFlowOut();
  EXPECT_TRUE(Orv::NboAttrLog::orvFlowOutBookmarkDeq<K>(fo) == TypeParam::empty());
  fo->attrIdIs(283);
  Orv::NboAttrLog::orvFlowOutBookmarkEnq<K>(fo, TypeParam::sample());
  EXPECT_NE(fo->bookmark(), nullptr);
  EXPECT_EQ(fo->bookmarkAttrId(), 283) << "the bookmark remembers its collection";
  EXPECT_TRUE(Orv::NboAttrLog::orvFlowOutBookmarkDeq<K>(fo) == TypeParam::sample());
  EXPECT_EQ(fo->bookmark(), nullptr);
  EXPECT_TRUE(Orv::NboAttrLog::orvFlowOutBookmarkDeq<K>(fo) == TypeParam::empty());
  Orv::NboAttrLog::orvFlowOutBookmarkEnq<K>(fo, TypeParam::sample()); // freed by the flow-out
}

#ifndef NDEBUG
TEST(BookmarksDeathTest, ASecondStoreFailsItsAssertion) {
  // In this style the child process runs the test binary afresh instead of continuing after a
  // plain fork, which is sturdier when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Ptr<FlowOut> fo = bareFlowOut();
  Orv::NboAttrLog::orvFlowOutBookmarkEnq<unsigned int>(fo, 1u);
  // The pattern matches the text of the assertion, so renaming the variable in the library breaks
  // this test. The failing store happens in the child process, and the parent's flow-out keeps its
  // first bookmark.
  EXPECT_DEATH(Orv::NboAttrLog::orvFlowOutBookmarkEnq<unsigned int>(fo, 2u),
               "!rsc->bookmark\\(\\)");
  Orv::NboAttrLog::orvFlowOutValueEnq(fo, String8::Position(String8("abc"), 1));
  EXPECT_DEATH(Orv::NboAttrLog::orvFlowOutValueEnq(fo, String8::Position(String8("x"))),
               "!rsc->valueIter\\(\\)");
}
#endif

TEST(FlowOutBase, SavedStringPositionRoundTrip) {
  Ptr<FlowOut> fo = bareFlowOut();
  // An empty slot reads as an empty text at index 0. Taking a position out clears the slot in the
  // same way as for bookmarks.
  String8::Position none = Orv::NboAttrLog::orvFlowOutValueDeq(fo);
  EXPECT_TRUE(none.text().empty());
  EXPECT_EQ(none.index(), 0u);
  String8 text("a long text");
  Orv::NboAttrLog::orvFlowOutValueEnq(fo, String8::Position(text, 4));
  text = String8("changed"); // the saved position holds its own count on the text
  String8::Position back = Orv::NboAttrLog::orvFlowOutValueDeq(fo);
  EXPECT_EQ(back.text(), String8("a long text"));
  EXPECT_EQ(back.index(), 4u);
  EXPECT_EQ(fo->valueIter(), nullptr);
}

TEST(FlowOutBase, PendingAbortsDeletedWhileWalkedAreEachVisitedOnce) {
  Ptr<FlowOut> fo = bareFlowOut();
  for (Orv::AttributeId id = 258; id < 300; ++id)
    fo->pendingAbortIs(id);
  fo->pendingAbortIs(260); // once per attribute
  // Ids 258 to 299 make 42 entries, and the repeated 260 adds none.
  EXPECT_EQ(fo->pendingAborts().members(), 42u);
  std::vector<int> seen(400, 0);
  std::vector<bool> goneUnseen(400, false);
  for (FlowOut::PendingAborts::Iterator it(&fo->pendingAborts()); it.node();) {
    Orv::AttributeId const id = it.key();
    ++seen[id];
    // At an id divisible by three the next id is deleted as well. At 258, for example, 259 goes;
    // if the walk had not reached it, it must be visited 0 times, otherwise exactly once. The
    // iterator may therefore not keep a pointer to an entry it has yet to visit.
    if (id % 3 == 0 && fo->pendingAborts().find(id + 1)) {
      goneUnseen[id + 1] = !seen[id + 1];
      fo->pendingAbortDel(id + 1); // another entry goes too, seen or not
    }
    // The current entry is deleted before the iterator moves on, so advance has to work from a
    // position whose entry has gone.
    fo->pendingAbortDel(it);
    it.advance();
  }
  for (Orv::AttributeId id = 258; id < 300; ++id)
    EXPECT_EQ(seen[id], goneUnseen[id] ? 0 : 1) << id;
  EXPECT_FALSE(fo->hasDirtyAttributes());
}

// ---- small pieces ---------------------------------------------------------------------------

TEST(OrvBitSet, NotificationFlagsKeepTheRunningState) {
  using BitSet = Orv::PtrInterface::NotifieeConst::Orv_BitSet;
  // The mask leaves out 0x05700000, the running bits. Setting flags replaces the bits inside the
  // mask and keeps the others: 0x05700010 set to 0x20 gives 0x05700020, and all ones set on 0x20
  // gives 0xfa8fffff, with no running bit switched on.
  EXPECT_EQ(BitSet::notificationBitMask(), 0xfa8fffffu);
  BitSet w(0x05700000u | 0x10u);
  w.notificationFlagsIs(BitSet(0x20u));
  EXPECT_EQ(w, 0x05700020u);
  BitSet v(0x20u);
  v.notificationFlagsIs(BitSet(0xffffffffu));
  EXPECT_EQ(v, 0xfa8fffffu);
  EXPECT_TRUE(BitSet(1) != BitSet(2));
  EXPECT_FALSE(BitSet(3) != BitSet(3));
}

TEST(Dir, EntriesHoldAnEntityAndAValueAndClearParentsAtTeardown) {
  Ptr<Testing::AttrLogEntity> e = Orv::newObject<Testing::AttrLogEntity>(Orv::Name("e"));
  Ptr<Testing::AttrLogEntity> f = Orv::newObject<Testing::AttrLogEntity>(Orv::Name("f"));
  {
    Ptr<Orv::Dir> dir = Orv::newObject<Orv::Dir>(Orv::Name("d"));
    dir->entryIs(Orv::Name("e"), e).valueIs(3);
    EXPECT_EQ(e->parent().ptr(), dir.ptr());
    EXPECT_EQ(dir->entry(Orv::Name("e"))->value(), 3u);
    EXPECT_EQ(dir->entry(Orv::Name("x")), nullptr);
    // Replacing the entity under an existing name has to clear the old entity's parent, or e would
    // still point at the directory after it is gone.
    dir->entryIs(Orv::Name("e"), f);
    EXPECT_EQ(e->parent(), nullptr) << "a replaced entry's entity loses its parent";
    // The entry is named e, but the path ends in f, because it is built from the entity's own
    // name.
    EXPECT_EQ(f->uriPath(), String8("/d/f"));
  }
  // The directory died at the end of the block while f lives on, so its teardown has to clear the
  // parent of what it still held.
  EXPECT_EQ(f->parent(), nullptr);
  EXPECT_NE(Orv::Dir::root(), nullptr);
  EXPECT_EQ(Orv::Dir::root(), Orv::Dir::root());
}

TEST_F(AdapterFixture, FaultHooksRaiseWhereArmed) {
  // The hook counts down: one creation fails and the next succeeds. The failed one must leave no
  // allocation and no registration behind.
  a.options().failNextAdapterCreations = 1;
  std::uint64_t const baseline = Orv::AllocStats::allocations - Orv::AllocStats::frees;
  EXPECT_THROW((void)adapterOn(a), Orv::EntityIdUnavailableException);
  EXPECT_EQ(Orv::AllocStats::allocations - Orv::AllocStats::frees, baseline);
  EXPECT_EQ(a.demuxer()->reactors(), 0u);
  EXPECT_TRUE(adapterOn(a));
  a.options().nameInUseOnNextChildSets = 1;
  EXPECT_THROW(a.childSetHook(Orv::Name("c")), Orv::NameInUseException);
  a.childSetHook(Orv::Name("c"));
}

// A derived adapter whose own constructor throws after the base registered it.
class ThrowingAdapter : public RecordingAdapter {
public:
  explicit ThrowingAdapter(Ptr<Orv::NboAttrLog::Out> const& out) : RecordingAdapter(0, out) {
    // The flow-out is created before the throw, so unwinding has two things to undo: the
    // registration made by the base constructor and the flow-out.
    orvOnInit();
    throw std::runtime_error("derived part failed");
  }
};

TEST_F(AdapterFixture, AThrowingDerivedConstructorLeavesNoRegistration) {
  EXPECT_THROW((void)Orv::newObject<ThrowingAdapter>(a.output()), std::runtime_error);
  EXPECT_EQ(a.demuxer()->reactors(), 0u);
  EXPECT_EQ(a.demuxer()->flowOuts(), 0u);
  // With a flow-out left over, this run would call into an adapter whose memory has been freed.
  EXPECT_EQ(a.runFlowOuts(), 0u);
}

TEST(Exceptions, RaisersAndValidPtr) {
  EXPECT_THROW(Orv::throwInternalException("x"), Orv::InternalException);
  EXPECT_THROW(Orv::throwInternalException(String8("y")), Orv::InternalException);
  // A ValidPtr refuses null when it is constructed, so code that receives one need not test it.
  EXPECT_THROW(Orv::ValidPtr<Orv::Dir>(nullptr), Orv::RangeException);
}

} // namespace
