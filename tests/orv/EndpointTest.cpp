// The in-memory connection pair: orphan instantiation, mount, flow-out scheduling, settling,
// closing, framing errors, and a randomised run of handlers that misbehave.
#include <algorithm>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AttrLogSupport.h"
#include "Orv/Exception.h"

namespace {

using Orv::EntityId;
using Orv::Ptr;
using Orv::String8;
using Orv::NboAttrLog::Endpoint;
using Testing::AttrLogEntity;
using Testing::RecordingAdapter;

// Joins two fresh endpoints for each test. Writing to one end's output only queues a record; the
// tests then call settle, or deliver and pump, before they look at the other end.
class Pair : public ::testing::Test {
protected:
  // The type object is fetched with its result unused, so the type exists before an orphan record
  // names it by string.
  Pair() {
    (void)Testing::AttrLogEntityType::instance();
    Orv::NboAttrLog::connectPair(a, b);
  }
  Endpoint a, b;
};

// The name is looked up in both roots because the announcement must create the entity on the
// receiving side only. The record that follows shows the announced id is live: a value sent to it
// lands in the mirror's adapter.
TEST_F(Pair, AnOrphanRecordInstantiatesAMirrorInTheReceiversOwnRoot) {
  Testing::writeOrphan(a.output(), String8("Testing::AttrLogEntity"), String8("mirror"),
                       EntityId(0x1234567));
  Orv::NboAttrLog::settle(a, b);
  ASSERT_TRUE(b.errors().empty()) << b.errors()[0].what;
  EXPECT_EQ(b.orphansInstantiated(), 1u);
  Orv::Dir::Entry* entry = b.root()->entry(Orv::Name("mirror"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(a.root()->entry(Orv::Name("mirror")), nullptr) << "each endpoint has its own root";
  auto* e = dynamic_cast<AttrLogEntity*>(entry->entity().ptr());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->lastCreationFlags, Orv::StreamAdapter::kEchoSuppression);
  // The entity keeps its adapters by output stream, so b's output is the key to the adapter made
  // for this connection. The demuxer must hold that same object under the announced id.
  Ptr<RecordingAdapter> sa = e->adapters.at(b.output().ptr());
  EXPECT_EQ(b.demuxer()->reactor(EntityId(0x1234567)), sa);
  Testing::writeU32(a.output(), EntityId(0x1234567), 263, 9);
  Orv::NboAttrLog::settle(a, b);
  ASSERT_EQ(sa->log.size(), 1u);
  // A second announcement of the same name finds the entity again.
  Testing::writeOrphan(a.output(), String8("Testing::AttrLogEntity"), String8("mirror"),
                       EntityId(0x1234567));
  // Repeating the announcement must neither add a second entry nor swap the adapter, or whatever
  // already refers to the first one would be left with a stale registration.
  Orv::NboAttrLog::settle(a, b);
  EXPECT_EQ(b.root()->entries(), 1u);
  EXPECT_EQ(b.demuxer()->reactor(EntityId(0x1234567)), sa);
}

// Each bad record must cost one logged error and leave the root empty. Id 1 is refused as
// reserved; it is also the id to which the hand-built orphan record below is addressed.
TEST_F(Pair, BadOrphanRecordsAreRefusedAndChangeNothing) {
  struct Case {
    char const* name;
    String8 type;
    EntityId id;
  };
  for (Case const& c : {Case{"UnknownType", String8("Testing::Nothing"), EntityId(0x99)},
                        Case{"ReservedId", String8("Testing::AttrLogEntity"), EntityId(1)},
                        Case{"NoId", String8("Testing::AttrLogEntity"), EntityId(0)}}) {
    // Clearing first makes the later size of 1 count this case alone.
    b.errorsDelAll();
    Testing::writeOrphan(a.output(), c.type, String8("x"), c.id);
    Orv::NboAttrLog::settle(a, b);
    EXPECT_EQ(b.errors().size(), 1u) << c.name;
    EXPECT_EQ(b.root()->entries(), 0u) << c.name;
  }
  // A truncated orphan: the section marks are missing.
  a.out()->nextHeaderIs({EntityId(1), 136, true, 0, 0, false});
  // The transaction holds a single u32 and none of the sections an orphan record needs, so reading
  // it runs out of data before an entity could be made.
  a.output() << Orv::NboAttrLog::Out::TransactToken::begin << 5u
             << Orv::NboAttrLog::Out::TransactToken::end;
  Orv::NboAttrLog::settle(a, b);
  EXPECT_EQ(b.root()->entries(), 0u);
  EXPECT_TRUE(b.isUp()) << "bad records never close the connection";
}

// The cap counts entities made, not records accepted. With a cap of 3, n0, n1 and n2 use it up;
// the second n1 carries a new id but finds its entity, so the connection stays up with 4 orphans
// instantiated and 3 entries. Only n3 would need a fourth entity, and that closes b.
TEST_F(Pair, OrphanRecordsPastTheCapOfNewEntitiesCloseTheConnection) {
  Orv::NboAttrLog::EndpointOptions o;
  o.maxOrphans = 3;
  b.optionsIs(o);
  auto announce = [&](char const* name, std::uint64_t id) {
    Testing::writeOrphan(a.output(), String8("Testing::AttrLogEntity"), String8(name),
                         EntityId(id));
    Orv::NboAttrLog::settle(a, b);
  };
  announce("n0", 0x101);
  announce("n1", 0x103);
  announce("n2", 0x105);
  announce("n1", 0x107); // finds its entity again: nothing new is made
  EXPECT_TRUE(b.isUp());
  EXPECT_EQ(b.root()->entries(), 3u);
  EXPECT_EQ(b.orphansInstantiated(), 4u);
  announce("n3", 0x109);
  EXPECT_FALSE(b.isUp());
  EXPECT_TRUE(a.peerDown());
  // Passing the cap is a connection failure, so it shows up as the close reason and a peer-down at
  // a, while the error log stays empty.
  EXPECT_EQ(b.closeReason(), "orphan records past the cap of 3 entities");
  EXPECT_EQ(b.root()->entries(), 3u);
  EXPECT_EQ(b.root()->entry(Orv::Name("n3")), nullptr);
  EXPECT_TRUE(b.errors().empty());
}

// Errors recorded and cleared in any order: the log holds the latest ones in order, the count
// every one.
TEST_F(Pair, TheErrorLogKeepsTheMostRecentAndCountsThemAll) {
  std::mt19937 rng(43);
  std::vector<std::string> model;
  std::uint64_t recorded = 0;
  for (int step = 0; step < 3000; ++step) {
    // A clear comes about once in 500 steps, so runs between clears are often long enough to
    // overflow the 256 kept entries, and some clears hit a log that is not yet full.
    if (rng() % 500 == 0) {
      b.errorsDelAll();
      // Only the model list is emptied. The running count carries on, because errorCount covers
      // errors that have since been cleared or pushed out.
      model.clear();
    } else {
      std::string const what = "fault " + std::to_string(step);
      b.errorIs(EntityId(3), static_cast<Orv::AttributeId>(step),
                std::make_exception_ptr(Orv::RangeException(what)));
      model.push_back(what);
      ++recorded;
      // The oldest entry goes first: the 257th error since a clear pushes out the first.
      if (model.size() > Endpoint::kErrorsKept)
        model.erase(model.begin());
    }
    ASSERT_EQ(b.errors().size(), model.size());
    ASSERT_EQ(b.errorCount(), recorded);
    if (!model.empty()) {
      ASSERT_EQ(b.errors().front().what, model.front());
      ASSERT_EQ(b.errors().back().what, model.back());
      // Comparing with the current step holds because a clearing step leaves the model empty and
      // skips this block, so a non-empty model means this step recorded the last error.
      ASSERT_EQ(b.errors().back().attrId, step);
    }
  }
  // Inside the loop only the two ends of the log are compared; this checks the order of the whole
  // content once at the end.
  std::vector<std::string> kept;
  for (Endpoint::Error const& e : b.errors())
    kept.push_back(e.what);
  EXPECT_EQ(kept, model);
  EXPECT_EQ(Endpoint::kErrorsKept, 256u);
}

// Mounting leaves a flow-out scheduled from attribute 0 but does not run it; settle does, once,
// and the flow-out is then released.
TEST_F(Pair, MountAnnouncesTheEntityAndSchedulesItsFlowOut) {
  Ptr<AttrLogEntity> e = Orv::newObject<AttrLogEntity>(Orv::Name("pub"));
  Ptr<Orv::Entity::OrvNboAttrLogSa> sa = a.mount(e);
  ASSERT_TRUE(sa->flowOut());
  EXPECT_EQ(sa->flowOut()->start(), 0) << "initial sync owes the whole entity";
  Orv::NboAttrLog::settle(a, b);
  auto* rec = static_cast<RecordingAdapter*>(sa.ptr());
  EXPECT_EQ(rec->flowOutCalls, 1);
  EXPECT_FALSE(sa->flowOut()) << "a complete walk with nothing dirty releases the flow-out";
  // With the initial sync turned off, serialising the instantiation again schedules a flow-out
  // that starts at the largest signed 32-bit value instead of 0, so no attribute is owed from the
  // start.
  a.options().initialSync = false;
  sa->orvInstantiateSerialize();
  EXPECT_EQ(sa->flowOut()->start(), 0x7fffffff);
}

TEST_F(Pair, RunFlowOutsResumesWhereTheWalkStopped) {
  Ptr<RecordingAdapter> sa = Orv::newObject<RecordingAdapter>(0, a.output());
  std::vector<Orv::AttributeId> starts;
  // The step's return value is the attribute to resume from, and 0 means the walk is complete.
  // Here the calls go 0 to 270, 270 to 290, and 290 to 0, which gives the three recorded starts.
  sa->flowOutStep = [&](Orv::AttributeId start) {
    starts.push_back(start);
    return start == 0 ? 270 : start == 270 ? 290 : 0;
  };
  sa->orvOnInit();
  Orv::NboAttrLog::settle(a, b);
  EXPECT_EQ(starts, (std::vector<Orv::AttributeId>{0, 270, 290}));
  // Pending aborts left after a 0 keep the flow-out and restart it from 0.
  starts.clear();
  sa->orvOnInit();
  // The abort is still pending when the first walk returns 0, so the flow-out is kept and walked
  // again from 0. The second walk removes the abort before returning 0, and only then is the
  // flow-out released.
  sa->flowOut()->pendingAbortIs(288);
  sa->flowOutStep = [&](Orv::AttributeId start) {
    starts.push_back(start);
    if (starts.size() == 2)
      sa->flowOut()->pendingAbortDel(288);
    return 0;
  };
  Orv::NboAttrLog::settle(a, b);
  EXPECT_EQ(starts, (std::vector<Orv::AttributeId>{0, 0}));
  EXPECT_FALSE(sa->flowOut());
}

// A walk that needs room for the largest message, as the writer of a text in pieces does: it
// writes nothing while the output lacks it. Such a flow-out waits for room: it is no movement
// for settle, and runs again only once the output's room has grown.
TEST_F(Pair, AFlowOutWithoutRoomWaitsForRoomInsteadOfSpinning) {
  struct Case {
    char const* name;
    std::size_t room; // the test hook's limit
    bool queueFirst;  // a record already queued, so the room is short of a largest message
    // Runs expected while the limit stands. With no room the step runs once and then waits. With
    // one record queued it waits once, then runs again after settle has drained the queue, making
    // 2. With ample room it writes on its first run and is finished.
    int runsBeforeReopening;
  };
  Case const cases[] = {
      {"no room at all", 0, false, 1},
      {"room short of a largest message until the queue drains", Orv::NboAttrLog::kMaxFrameBytes,
       true, 2},
      {"room enough", SIZE_MAX, false, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Ptr<RecordingAdapter> sa = Orv::newObject<RecordingAdapter>(0, a.output());
    Ptr<RecordingAdapter> mirror = Orv::newObject<RecordingAdapter>(0, b.output());
    // The mirror is registered at b under the sender's own id, so what the step writes at a can be
    // read back from the mirror's log.
    mirror->doEntityIdIs(sa->entityId(), b.demuxer(), true);
    sa->flowOutStep = [&](Orv::AttributeId start) {
      // Without room the step must return something other than 0, since 0 would report the walk as
      // complete and the value would never be sent. From a start of 0 it therefore asks to resume
      // at 263.
      if (a.out()->freeSpace() < a.out()->maxMessageSize())
        return start ? start : 263;
      Testing::writeU32(a.output(), sa->entityId(), 263, 7);
      return 0;
    };
    a.out()->roomLimitIs(c.room);
    if (c.queueFirst)
      Testing::writeU32(a.output(), sa->entityId(), 263, 1);
    sa->orvOnInit();
    // The one run in the two short cases wrote nothing, so it must not be counted; if it were,
    // settle would see progress in each round and never come to rest.
    EXPECT_EQ(a.runFlowOuts(), c.room == SIZE_MAX ? 1u : 0u) << "waiting is no movement";
    EXPECT_NO_THROW((void)Orv::NboAttrLog::settle(a, b, 20)) << "never a livelock";
    EXPECT_NO_THROW((void)Orv::NboAttrLog::settle(a, b, 20));
    EXPECT_EQ(sa->flowOutCalls, c.runsBeforeReopening) << "not run again while room stays";
    EXPECT_EQ(a.runFlowOuts(), 0u);
    // Lifting the limit is the growth in room that wakes the waiting flow-out of the first case.
    // The other two have already written and must not write again.
    a.out()->roomLimitIs(SIZE_MAX);
    (void)Orv::NboAttrLog::settle(a, b, 20);
    // Only the last log entry is compared, because in the queued case the earlier value 1 has
    // arrived before the 7.
    EXPECT_EQ(mirror->log.back(), "header(" + std::to_string(sa->entityId().value()) +
                                      ", 263, false, 4, 0, false) begin u32(7) end");
    EXPECT_EQ(sa->flowOut(), nullptr) << "released once it wrote";
    (void)b.demuxer()->reactorDel(mirror->entityId());
  }
}

// Each run writes a record and asks to resume at 263, so there is real movement in every round and
// the pair never settles. The bound of 50 turns that endless loop into an exception.
TEST_F(Pair, SettleFailsAReactorThatWritesForEver) {
  Ptr<RecordingAdapter> sa = Orv::newObject<RecordingAdapter>(0, a.output());
  sa->flowOutStep = [&](Orv::AttributeId) {
    Testing::writeU32(a.output(), sa->entityId(), 263, 1);
    return 263;
  };
  sa->orvOnInit();
  EXPECT_THROW(Orv::NboAttrLog::settle(a, b, 50), Orv::InternalException);
}

// Each frame carries 8 bytes, and its attribute id picks how the handler misbehaves. Reading too
// little, moving the read position, narrowing the end or overwriting the payload is tolerated;
// reading past the end or throwing is logged. That leaves errors for ids 1, 6 and 7, and no fault
// may disturb the frame behind it.
TEST_F(Pair, HandlerFaultsGoToTheErrorLogAndTheNextFrameFollows) {
  Ptr<RecordingAdapter> sa = Orv::newObject<RecordingAdapter>(0, b.output());
  sa->reader = [](Orv::AttributeId id, unsigned int, Ptr<Orv::NboAttrLog::In> const& in) {
    if (id == 1) {
      (void)in->nextU64();
      (void)in->nextU32(); // reads past its 8-byte payload
    }
    if (id == 2)
      (void)in->nextU8(); // reads less
    if (id == 3) {
      (void)in->nextU32();
      in->readPositionIs(0); // seeks back
    }
    if (id == 4)
      in->endPositionIs(1); // narrows the end
    if (id == 5) {
      (void)in->nextU32();
      (void)in->nextU32();
      // This runs after both words are read, so the write covers the whole payload and must not
      // spill into the next frame.
      in->lastU64Is(~0ull); // writes back its last 8 bytes
    }
    if (id == 6)
      throw std::runtime_error("handler failed");
    if (id == 7)
      (void)in->nextBytes(9); // skips out of the record
  };
  // Id 8 matches no branch, so it is a frame whose handler reads nothing at all, directly behind
  // the one that tried to skip out of its record.
  for (Orv::AttributeId id = 1; id <= 8; ++id) {
    a.out()->nextHeaderIs({sa->entityId(), id, true, 0, 0, false});
    a.output() << Orv::NboAttrLog::Out::TransactToken::begin << 0x01020304u << 0x05060708u
               << Orv::NboAttrLog::Out::TransactToken::end;
  }
  Orv::NboAttrLog::settle(a, b);
  EXPECT_EQ(sa->log.size(), 8u) << "every frame reached its handler intact";
  ASSERT_EQ(b.errors().size(), 3u);
  EXPECT_EQ(b.errors()[0].attrId, 1);
  EXPECT_NE(b.errors()[0].what.find("truncated: u32 at offset 8"), std::string::npos);
  EXPECT_EQ(b.errors()[1].attrId, 6);
  EXPECT_EQ(b.errors()[2].attrId, 7);
  EXPECT_NE(b.errors()[2].what.find("truncated: byte run at offset 0"), std::string::npos);
  // Without a custom reader the adapter decodes the value itself, which shows that normal dispatch
  // still works after the faults.
  sa->reader = nullptr;
  Testing::writeU32(a.output(), sa->entityId(), 263, 5);
  Orv::NboAttrLog::settle(a, b);
  EXPECT_EQ(sa->log.back(), "header(" + std::to_string(sa->entityId().value()) +
                                ", 263, false, 4, 0, false) begin u32(5) end");
}

// The length 0x1b is 27, the number of bytes after the four-byte prefix, 31 in all. Bytes 13 to 16
// hold the attribute in big-endian order, 1 * 256 + 7 = 263, whose proper value is four bytes
// long; this frame carries more than that.
TEST_F(Pair, AFixedRecordOfTheWrongSizeFromAPeerIsRefused) {
  Ptr<RecordingAdapter> sa = Orv::newObject<RecordingAdapter>(0, b.output());
  std::vector<std::uint8_t> frame{0, 0, 0, 0x1b, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                  7, 0, 0, 0,    0, 4, 0, 0, 0, 0, 0, 0, 0, 5, 9};
  std::uint64_t big = Orv::ByteOrder::big64(sa->entityId().value());
  // The id goes in at offset 5, behind the four length bytes and the kind byte, in big-endian
  // order.
  std::memcpy(frame.data() + 5, &big, 8);
  b.receive(frame);
  // The refused frame still counts as dispatched: it was consumed whole, and the refusal appears
  // in the error log rather than in the adapter's.
  EXPECT_EQ(b.pump(), 1u);
  EXPECT_TRUE(sa->log.empty());
  EXPECT_EQ(b.errors().size(), 1u);
}

// The lengths lie on both sides of the valid range. Each needs its own pair, since the bad prefix
// closes the connection it arrives on.
TEST_F(Pair, AFrameOfImpossibleLengthClosesCleanly) {
  for (std::uint32_t length : {0u, 20u, 32769u, 0xffffffffu}) {
    Endpoint x, y;
    Orv::NboAttrLog::connectPair(x, y);
    Ptr<AttrLogEntity> e = Orv::newObject<AttrLogEntity>(Orv::Name("kept"));
    Ptr<Orv::Entity::OrvNboAttrLogSa> sa = x.mount(e);
    Orv::NboAttrLog::settle(x, y);
    std::uint32_t big = Orv::ByteOrder::big32(length);
    // Only nine bytes are sent, so for the large lengths the close must come from the prefix
    // alone, without waiting for a body that will not arrive.
    std::uint8_t bytes[9] = {};
    std::memcpy(bytes, &big, 4);
    y.receive(bytes);
    (void)y.pump();
    EXPECT_FALSE(y.isUp()) << length;
    EXPECT_NE(y.closeReason().find("impossible length"), std::string::npos);
    EXPECT_TRUE(x.peerDown()) << "the other end sees the connection down";
    EXPECT_FALSE(x.output()->inputFlag());
    EXPECT_EQ(e->name(), Orv::Name("kept"));
    EXPECT_EQ(x.demuxer()->reactor(sa->entityId()), sa) << "the other end keeps its entities";
    // The closing end drops its registrations, while the end that merely sees its peer go down
    // keeps its own.
    EXPECT_EQ(y.demuxer()->reactors(), 0u);
  }
}

TEST_F(Pair, AMalformedKindClosesToo) {
  // The length of 21 matches the 21 bytes after the prefix and is one more than the refused 20, so
  // what remains wrong is the kind byte, 9.
  std::uint8_t bytes[25] = {0, 0, 0, 21, 9};
  b.receive(bytes);
  (void)b.pump();
  EXPECT_FALSE(b.isUp());
}

// Both endpoints live in an inner block, so they are destroyed before allocations are compared.
// The block closes b with a half-received text, a bookmarked flow-out and an undispatched orphan
// record all outstanding.
TEST(PairClose, LeavesNoFlowInTextFlowOutOrRegistrationBehind) {
  (void)Testing::AttrLogEntityType::instance();
  // Taken after the type object has been fetched, so that anything allocated for it does not look
  // like a leak.
  std::uint64_t const baseline = Orv::AllocStats::allocations - Orv::AllocStats::frees;
  {
    Endpoint a, b;
    Orv::NboAttrLog::connectPair(a, b);
    Ptr<AttrLogEntity> e = Orv::newObject<AttrLogEntity>(Orv::Name("e"));
    Ptr<Orv::Entity::OrvNboAttrLogSa> sa = b.mount(e);
    Ptr<Orv::NboAttrLog::FlowIn> fi = b.demuxer()->flowInIs(sa->entityId());
    String8::Iterator& text = Orv::NboAttrLog::orvFlowInIterator<String8::Iterator>(fi, 259, false);
    text.startIs(100);
    text.append("partial", 7);
    sa->flowOut()->attrIdIs(288);
    Orv::NboAttrLog::orvFlowOutBookmarkEnq<String8>(sa->flowOut(), String8("bookmark"));
    // The local reference is dropped so that it does not keep the flow-in alive past the close.
    fi = nullptr;
    Testing::writeOrphan(a.output(), String8("Testing::AttrLogEntity"), String8("m"),
                         EntityId(0x4321));
    (void)deliver(a, b);
    b.close();
    EXPECT_EQ(b.demuxer()->flowIns(), 0u);
    EXPECT_EQ(b.demuxer()->flowOuts(), 0u);
    EXPECT_EQ(b.demuxer()->reactors(), 0u);
    // The test still holds the adapter, so the close has to detach it from its flow-out and
    // demuxer rather than rely on its destruction.
    EXPECT_EQ(sa->flowOut(), nullptr);
    EXPECT_EQ(sa->streamDemuxer(), nullptr);
    EXPECT_TRUE(a.peerDown());
    EXPECT_EQ(b.pump(), 0u) << "a closed end dispatches nothing";
    EXPECT_EQ(deliver(a, b), 0u);
  }
  EXPECT_EQ(Orv::AllocStats::allocations - Orv::AllocStats::frees, baseline);
}

// An endpoint takes only options under which the largest message always fits an empty output
// and an empty ring; anything less is refused before a thing changes, wherever it is given.
TEST(EndpointOptions, ARoomLimitOrRingBelowOneLargestFrameIsRefusedAndChangesNothing) {
  using Orv::NboAttrLog::EndpointOptions;
  using Orv::NboAttrLog::kMaxFrameBytes;
  std::size_t const defaultRing = EndpointOptions().ringCapacity;
  EXPECT_EQ(EndpointOptions().roomLimit, std::size_t{4} << 20) << "finite by default";
  struct Case {
    std::size_t room, ring;
    char const* refusedOption; // null: accepted
  };
  // Both limits are probed at the edge: one byte below kMaxFrameBytes is refused, exactly
  // kMaxFrameBytes is accepted. The other option stays valid in each refused row, so the message
  // must name the one at fault.
  Case const cases[] = {
      {0, defaultRing, "roomLimit"},
      {96, defaultRing, "roomLimit"},
      {32768, defaultRing, "roomLimit"},
      {kMaxFrameBytes - 1, defaultRing, "roomLimit"},
      {std::size_t{4} << 20, 0, "ringCapacity"},
      {std::size_t{4} << 20, kMaxFrameBytes - 1, "ringCapacity"},
      {kMaxFrameBytes, kMaxFrameBytes, nullptr},
      {SIZE_MAX, std::size_t{1} << 20, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE("room " + std::to_string(c.room) + ", ring " + std::to_string(c.ring));
    EndpointOptions o;
    o.roomLimit = c.room;
    o.ringCapacity = c.ring;
    o.pieceSize = 77; // a change that must not land either
    // Returns true only for a RangeException whose text names the expected option; an exception of
    // another type escapes and fails the test.
    auto refused = [&](auto const& give) {
      try {
        give();
      } catch (Orv::RangeException const& e) {
        EXPECT_NE(std::string(e.what()).find(c.refusedOption), std::string::npos) << e.what();
        return true;
      }
      return false;
    };
    if (c.refusedOption) {
      EXPECT_TRUE(refused([&] { Endpoint e(o); }));
      EXPECT_TRUE(refused([&] { Endpoint e(7, o); }));
    }
    Endpoint a, b;
    // Here a is offered the options twice, directly and through connectPair, and b only through
    // connectPair. After a refusal both must still show the defaults, including a piece size of
    // 4096 and not 77.
    EXPECT_EQ(refused([&] { a.optionsIs(o); }), c.refusedOption != nullptr);
    EXPECT_EQ(refused([&] { Orv::NboAttrLog::connectPair(a, b, o); }), c.refusedOption != nullptr);
    for (Endpoint* e : {&a, &b}) {
      std::size_t const room = c.refusedOption ? std::size_t{4} << 20 : c.room;
      std::size_t const ring = c.refusedOption ? defaultRing : c.ring;
      EXPECT_EQ(e->options().roomLimit, room);
      EXPECT_EQ(e->out()->roomLimit(), room);
      EXPECT_EQ(e->ringCapacity(), ring);
      EXPECT_EQ(e->out()->pieceSize(), c.refusedOption ? 4096u : 77u);
      EXPECT_EQ(e->isUp(), !c.refusedOption) << "a refused pair is not joined";
    }
  }
}

// A transport may read straight into the ring: random frames fed in random pieces, to one end
// through receive() and to another through receiveWindow() and received(), with pumps in
// between; both ends hear the same records and hold the same bytes at every step.
TEST(PairRandomised, ReadingIntoTheRingEqualsReceive) {
  std::mt19937 rng(2929);
  for (int round = 0; round < 10; ++round) {
    Orv::NboAttrLog::EndpointOptions o;
    o.ringCapacity = Orv::NboAttrLog::kMaxFrameBytes + rng() % 4096;
    o.peerWrites = true;
    Endpoint src(o), copied(o), direct(o);
    // The pair link is never used to carry the data. The loop below takes each frame from the
    // source's queue, so both receivers can be fed identical bytes.
    Orv::NboAttrLog::connectPair(src, copied);
    // This end has no peer to bring it up, so it is raised by hand.
    direct.upIs(true);
    std::vector<Ptr<RecordingAdapter>> heard[2];
    // Fixed ids let the same frame address an adapter on each side, and keep the id in the logged
    // headers equal so that the logs can be compared.
    EntityId const ids[3] = {EntityId(0x11), EntityId(0x13), EntityId(0x15)};
    for (int side = 0; side < 2; ++side) {
      Endpoint& e = side ? direct : copied;
      for (EntityId const& id : ids) {
        heard[side].push_back(Orv::newObject<RecordingAdapter>(0, e.output()));
        heard[side].back()->doEntityIdIs(id, e.demuxer(), true);
      }
    }
    std::vector<std::uint8_t> bytes;
    for (int f = 0; f < 300; ++f) {
      EntityId const& id = ids[rng() % 3];
      if (rng() % 4) {
        Testing::writeU32(src.output(), id, 263, rng());
      } else {
        src.out()->nextHeaderIs({id, 300, true, 0, 0, false});
        src.output() << Orv::NboAttrLog::Out::TransactToken::begin
                     << String8(std::string(rng() % 20000, char('a' + rng() % 26)))
                     << Orv::NboAttrLog::Out::TransactToken::end;
      }
      // The unsent bytes are copied out before the queue is cleared, as the span only views them.
      auto const u = src.out()->unsent();
      bytes.insert(bytes.end(), u.begin(), u.end());
      src.out()->clearQueue();
    }
    // Each side keeps its own position, because the random piece sizes make them advance at
    // different speeds. A side that has finished takes pieces of 0 bytes until the other catches
    // up.
    std::size_t at[2] = {0, 0};
    while (at[0] < bytes.size() || at[1] < bytes.size()) {
      for (int side = 0; side < 2; ++side) {
        Endpoint& e = side ? direct : copied;
        std::size_t n = std::min<std::size_t>(1 + rng() % 9000, bytes.size() - at[side]);
        if (side == 0) {
          // A piece is cut to the free space of the ring, so receive is never offered more than
          // fits; the rest is sent in a later turn.
          n = std::min(n, e.ringSpace());
          e.receive(std::span<std::uint8_t const>(bytes.data() + at[side], n));
        } else {
          std::span<std::uint8_t> const w = e.receiveWindow();
          ASSERT_EQ(w.empty(), e.ringSpace() == 0);
          // The window's own size is the limit here, since the bytes are written directly into it
          // and received then reports how many there are.
          n = std::min(n, w.size());
          std::memcpy(w.data(), bytes.data() + at[side], n);
          e.received(n);
        }
        at[side] += n;
        // Pumping is random except when the ring is full. Then it is required: no further byte
        // could enter, and the loop would not advance. The ring holds at least one largest frame,
        // so a full one has something to dispatch.
        if (rng() % 3 || e.ringSpace() == 0)
          (void)e.pump();
      }
      // The two ends are comparable only when they have taken the same number of bytes, and both
      // are pumped first so that a skipped pump does not show as a difference.
      if (at[0] == at[1]) {
        (void)copied.pump();
        (void)direct.pump();
        ASSERT_EQ(copied.ringUsed(), direct.ringUsed());
        ASSERT_EQ(copied.framesDispatched(), direct.framesDispatched());
      }
    }
    (void)copied.pump();
    (void)direct.pump();
    EXPECT_TRUE(copied.isUp() && direct.isUp());
    EXPECT_EQ(direct.ringUsed(), 0u);
    EXPECT_EQ(direct.framesDispatched(), 300u);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(heard[1][i]->log, heard[0][i]->log) << round << " " << i;
  }
}

// Random traffic between the two ends: records, markers, orphans and handler faults in any
// mix. A model counts what each adapter must hear; nothing else may happen.
TEST(PairRandomised, EveryFrameArrivesOnceInOrder) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 20; ++round) {
    Orv::NboAttrLog::EndpointOptions o;
    o.ringCapacity = Orv::NboAttrLog::kMaxFrameBytes; // the smallest ring
    o.peerWrites = true;
    Endpoint a(o), b(o);
    Orv::NboAttrLog::connectPair(a, b);
    a.out()->roomLimitIs(1 + rng() % 5000); // the test hook, below what an endpoint accepts
    std::vector<Ptr<RecordingAdapter>> sas;
    for (int i = 0; i < 4; ++i)
      sas.push_back(Orv::newObject<RecordingAdapter>(0, b.output()));
    // One expected log per adapter, so order is checked among the records for one id and not
    // between ids.
    std::vector<std::vector<std::string>> want(4);
    int steps = 200 + static_cast<int>(rng() % 200);
    for (int s = 0; s < steps; ++s) {
      unsigned const which = rng() % 4;
      unsigned const what = rng() % 10;
      EntityId const id = sas[which]->entityId();
      // Of ten equally likely values, six send a number, two a marker, one a text of up to 29999
      // characters, and one delivers and pumps.
      if (what < 6) {
        unsigned v = rng();
        Testing::writeU32(a.output(), id, 263, v);
        want[which].push_back("header(" + std::to_string(id.value()) +
                              ", 263, false, 4, 0, false) begin u32(" + std::to_string(v) +
                              ") end");
      } else if (what < 8) {
        // Markers go into the traffic but not into the model, which is why they are filtered out
        // of the logs before the comparison.
        a.out()->marker(id, 288, rng() % 3, 0);
      } else if (what < 9) {
        std::string big(rng() % 30000, 'z');
        a.out()->nextHeaderIs({id, 300, true, 0, 0, false});
        a.output() << Orv::NboAttrLog::Out::TransactToken::begin << String8(big)
                   << Orv::NboAttrLog::Out::TransactToken::end;
        // The expected entry has nothing between begin and end, so for texts this checks arrival
        // and order, not content.
        want[which].push_back("header(" + std::to_string(id.value()) +
                              ", 300, true, 0, 0, false) begin end");
      } else {
        (void)deliver(a, b);
        (void)b.pump();
      }
    }
    // Whatever the random steps left queued or undispatched is moved here, before the logs are
    // compared.
    Orv::NboAttrLog::settle(a, b);
    for (unsigned i = 0; i < 4; ++i) {
      std::vector<std::string> got;
      for (std::string const& l : sas[i]->log)
        if (l.rfind("marker", 0) != 0)
          got.push_back(l);
      EXPECT_EQ(got, want[i]) << "round " << round << " adapter " << i;
    }
    EXPECT_TRUE(b.errors().empty());
    EXPECT_TRUE(b.isUp());
  }
}

} // namespace
