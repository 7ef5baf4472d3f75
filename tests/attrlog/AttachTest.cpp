// The six attribute-log operations of an entity: attach, the lookups by output and by message
// channel, and detaching from a demuxer.
#include <string>

#include "AttrLogFixture.h"
#include "Orv/Exception.h"

namespace {

using namespace Testing;
using VL::Status;
using SSa = Status::OrvNboAttrLogSa;
using Out = Orv::NboAttrLog::Out;

// Drives the attach, lookup and detach calls of a Status entity over the connected endpoints a and
// b, and checks which adapter comes back. An adapter is reachable by two routes: the entity's
// notifiee list, which carries changes to it, and an endpoint's demuxer, which finds it by entity
// id. Several tests alter one route and then look through the other to see which one a call uses.
// Newer attaches sit nearer the head of the list, so the order of attach calls decides what a
// lookup meets first.
Ptr<AnySa> attachOn(Ptr<Status> const& e, Ptr<Out> const& out, std::uint32_t flags = 0) {
  return e->orvNboAttrLogSaIs(flags, 0, out, nullptr);
}
Ptr<Out const> c(Ptr<Out> const& o) { return Ptr<Out const>(o.ptr()); }

// An adapter of another class, heard through a notifiee that forwards to it.
class Foreign : public Orv::Entity::OrvNboAttrLogSa {
public:
  // Shared by all instances, so a test resets it before counting.
  static inline int destroyed = 0;
  explicit Foreign(Ptr<Out> const& o) : OrvNboAttrLogSa(0, 0, o, nullptr) {}
  ~Foreign() override { ++destroyed; }
};
class ForeignLink : public Status::Notifiee {
public:
  Ptr<Foreign> f;
  // Both reactor forms name the adapter and not the link, so a walk over the entity's list sees a
  // Foreign behind this notifiee.
  Ptr<Orv::PtrInterface::NotifieeConst> orvReactor() const override {
    return Ptr<Orv::PtrInterface::NotifieeConst>(f.ptr());
  }
  Orv::PtrInterface::NotifieeConst* orvRawReactor() const override { return f.ptr(); }
};

TEST_F(AttrLogPair, ASecondAttachFindsTheAdapterAndKeepsItsRunningBits) {
  Ptr<Status> e = make<Status>();
  Ptr<AnySa> first = attachOn(e, a.output(), 0x4);
  EXPECT_TRUE(first->hasNotificationActive());
  first->orv_bitSetIs(first->orv_bitSet() | 0x100000); // deferred mode, a running bit
  // Puts another adapter at the head of the list; if the second attach on a activated the first
  // adapter again, the head would change.
  Ptr<AnySa> newer = attachOn(e, b.output());
  std::uint32_t const running = first->orv_bitSet() & 0x05700000u;
  auto const count = e->orvNotifieeList().count();
  Ptr<AnySa> again = attachOn(e, a.output(), 0x8);
  EXPECT_EQ(again, first);
  EXPECT_EQ(e->orvNotifieeList().count(), count) << "nothing new";
  EXPECT_EQ(e->orvNotifieeList().head()->orvRawReactor(), newer.ptr())
      << "not activated again: its notifiee adapter stays where it is";
  // The flags of the second attach replace the earlier ones outside the mask: 0x4 is gone, 0x8 is
  // set, and the masked bits, 0x100000 among them, stay.
  EXPECT_EQ(again->orv_bitSet().value(), running | 0x8u);
  EXPECT_NE(running & 0x100000u, 0u);
}

TEST_F(AttrLogPair, AForeignAdapterOnTheOutputIsDetachedAndReplaced) {
  Foreign::destroyed = 0;
  Ptr<Status> e = make<Status>();
  auto link = Orv::newObject<ForeignLink>();
  link->f = Orv::newObject<Foreign>(a.output());
  Orv::EntityId const foreignId = link->f->entityId();
  attach(*link, e, true);
  ASSERT_EQ(e->orvNboAttrLogSa(outA()).ptr(), link->f.ptr());
  Ptr<AnySa> sa = attachOn(e, a.output());
  // Foreign shares only the base class with SSa, so this cast would give null for it.
  EXPECT_NE(dynamic_cast<SSa*>(sa.ptr()), nullptr);
  EXPECT_EQ(a.demuxer()->reactor(foreignId), nullptr) << "the foreign adapter left the demuxer";
  EXPECT_EQ(e->orvNboAttrLogSa(outA()), sa);
  // Unlinks the notifiee before f lets go of the adapter, so the count of 1 also shows that
  // neither entity nor demuxer kept a reference.
  link->notifierIs(nullptr);
  link->f = nullptr;
  EXPECT_EQ(Foreign::destroyed, 1) << "destroyed once nothing holds it";
}

TEST_F(AttrLogPair, ANullOutputRaisesAndCreatesNothing) {
  Ptr<Status> e = make<Status>();
  try {
    (void)attachOn(e, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (Orv::RangeException const& x) {
    EXPECT_STREQ(x.what(), "null ValidPtr");
  }
  // The exception comes before anything is linked to the entity.
  EXPECT_EQ(e->orvNotifieeList().count(), 0u);
}

// Remounts an adapter on no output: it keeps its entity but has no output or input.
Ptr<AnySa> withoutOutput(Ptr<Status> const& e, Endpoint& ep) {
  Ptr<AnySa> s = attachOn(e, ep.output());
  s->doRemountSelf(nullptr);
  return s;
}

TEST_F(AttrLogPair, TheLookupWalksNewestFirstAndStopsWhereItMust) {
  Ptr<Out> rec = Orv::newObject<Orv::NboAttrLog::RecordingOut>();
  {
    SCOPED_TRACE("null output: the newer of a no-output and a unified adapter wins");
    Ptr<Status> e = make<Status>();
    Ptr<AnySa> unified = attachOn(e, a.output());
    Ptr<AnySa> none = withoutOutput(e, b);
    EXPECT_EQ(e->orvNboAttrLogSa(nullptr), none);
    // A fresh entity with the two attaches in reverse order, so only the age of the adapters
    // differs from the case above.
    Ptr<Status> f = make<Status>();
    Ptr<AnySa> none2 = withoutOutput(f, b);
    Ptr<AnySa> unified2 = attachOn(f, a.output());
    EXPECT_EQ(f->orvNboAttrLogSa(nullptr), unified2);
    Ptr<Status const> fc(f.ptr());
    EXPECT_EQ(fc->orvNboAttrLogSa(nullptr).ptr(), unified2.ptr()) << "the const form agrees";
  }
  {
    SCOPED_TRACE("an output whose input has no demuxer ends the walk");
    Ptr<Status> e = make<Status>();
    Ptr<AnySa> older = attachOn(e, rec);
    Ptr<AnySa> newer = attachOn(e, a.output());
    // Null even though older is attached to this very output.
    EXPECT_EQ(e->orvNboAttrLogSa(c(rec)), nullptr);
    EXPECT_EQ(e->orvNboAttrLogSa(outA()), newer);
    (void)older;
  }
  {
    SCOPED_TRACE("found through the demuxer only with bit 0 set");
    Ptr<Status> e = make<Status>();
    Ptr<AnySa> s = attachOn(e, b.output());
    // Registers the adapter of b by hand in a's demuxer, so a lookup by a's output can reach it
    // only through its id.
    a.demuxer()->reactorIs(s->entityId(), Ptr<Orv::StreamAdapter>(s.ptr()));
    EXPECT_EQ(e->orvNboAttrLogSa(outA()), s);
    (void)a.demuxer()->reactorDel(s->entityId());
    // Clears bit 0 alone, so an id ending in binary 101 would end in 100. The entry under the old
    // id is removed beforehand, while the adapter still carries that id.
    Orv::EntityId const even(s->entityId().value() & ~std::uint64_t{1});
    s->entityIdIs(even);
    a.demuxer()->reactorIs(even, Ptr<Orv::StreamAdapter>(s.ptr()));
    EXPECT_EQ(e->orvNboAttrLogSa(outA()), nullptr);
    Ptr<AnySa> g = attachOn(e, a.output());
    EXPECT_EQ(e->orvNboAttrLogSaForMsgChannel(g), nullptr) << "bit 0 clear: never by channel";
    (void)a.demuxer()->reactorDel(even);
  }
  {
    SCOPED_TRACE("adapters without output are passed over");
    Ptr<Status> e = make<Status>();
    Ptr<AnySa> none = withoutOutput(e, b);
    Ptr<AnySa> g = attachOn(e, b.output());
    Ptr<AnySa> none2 = withoutOutput(e, b);
    EXPECT_EQ(e->orvNboAttrLogSa(outA()), nullptr);
    EXPECT_EQ(e->orvNboAttrLogSaForMsgChannel(g), nullptr);
  }
}

TEST_F(AttrLogPair, DetachRemovesOnlyTheDemuxerEntry) {
  Ptr<Out> rec = Orv::newObject<Orv::NboAttrLog::RecordingOut>();
  Ptr<Status> e = make<Status>();
  EXPECT_EQ(e->orvNboAttrLogSaDel(outA()), nullptr) << "no adapter";
  Ptr<AnySa> sa = attachOn(e, a.output());
  EXPECT_EQ(e->orvNboAttrLogSaDel(c(rec)), nullptr) << "no demuxer: nothing changes";
  EXPECT_EQ(a.demuxer()->reactor(sa->entityId()), sa);
  EXPECT_EQ(e->orvNboAttrLogSaDel(outA()), sa);
  EXPECT_EQ(a.demuxer()->reactor(sa->entityId()), nullptr);
  EXPECT_TRUE(sa->hasNotificationActive());
  // The fixture's reactor hook logs this change, which shows that the entity still notifies the
  // adapter without its demuxer entry.
  e->numVrfsIs(3);
  EXPECT_EQ(reachedOn(sa.ptr()), 1u) << "still attached and linked";
  EXPECT_TRUE(e->orvHasAttrLogInterface());
}

TEST_F(AttrLogPair, TheMessageChannelSearchNeverReturnsItsArgument) {
  Ptr<Status> e = make<Status>();
  Ptr<AnySa> g = attachOn(e, a.output());
  EXPECT_EQ(e->orvNboAttrLogSaForMsgChannel(g), nullptr);
  Ptr<AnySa> other = attachOn(e, b.output());
  EXPECT_EQ(e->orvNboAttrLogSaForMsgChannel(g), other) << "null entry: a unified adapter";
  EXPECT_EQ(e->orvNboAttrLogSaForMsgChannel(other), g);
  auto entry = Orv::newObject<Orv::MsgChannel::Constrainer::OrvEntry>();
  auto elsewhere = Orv::newObject<Orv::MsgChannel::Constrainer::OrvEntry>();
  // Once g has an entry, a match needs the same entry object on the other adapter.
  g->msgChannelIs(entry.ptr());
  other->msgChannelIs(elsewhere.ptr());
  EXPECT_EQ(e->orvNboAttrLogSaForMsgChannel(g), nullptr) << "another channel";
  other->msgChannelIs(entry.ptr());
  EXPECT_EQ(e->orvNboAttrLogSaForMsgChannel(g), other);
  // The entries are declared after the adapters and so are released first; clearing both channels
  // leaves neither adapter naming an entry by then.
  g->msgChannelIs(nullptr);
  other->msgChannelIs(nullptr);
}

} // namespace
