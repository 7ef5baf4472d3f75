// The stream adapter and its notifiee adapter: list order, ownership with and without a
// weak adapter, moving, the start-up sweep, activation and zombies, and an adapter that goes
// in the middle of a dispatch.
#include <string>
#include <vector>

#include "AttrLogFixture.h"
#include "Orv/Exception.h"

namespace {

using namespace Testing;
using VL::LemRouteStats;
using VL::Request;
using VL::Status;
using SSa = Status::OrvNboAttrLogSa;

// Attaches a stream adapter for the entity to the endpoint's output through the general entry
// point, then narrows it to the Status class so that tests can reach its notifier. The cast gives
// null if the adapter is of another class. Callers pass 0x40 for a weak adapter; the default of 0
// gives a counted one.
Ptr<SSa> attachStatus(Ptr<Status> const& e, Endpoint& ep, std::uint32_t flags = 0) {
  Ptr<AnySa> sa = e->orvNboAttrLogSaIs(flags, 0, ep.output(), nullptr);
  return Ptr<SSa>(dynamic_cast<SSa*>(sa.ptr()));
}

// The list is read from its head: two adapters and one plain notifiee give second, first, then
// null, which stands for the plain notifiee because it has no stream adapter. Each attach must
// raise the generation and the count by exactly one.
TEST_F(AttrLogPair, NotifieeAdaptersGoAheadOfPlainNotifiesNewestFirst) {
  Ptr<Status> e = make<Status>();
  auto plain = Orv::newObject<Status::Notifiee>();
  attach(*plain, e, true);
  auto const gen0 = e->orvNotifieeList().generation();
  Ptr<SSa> first = attachStatus(e, a);
  EXPECT_EQ(e->orvNotifieeList().generation(), gen0 + 1);
  EXPECT_EQ(e->orvNotifieeList().count(), 2u);
  Ptr<SSa> second = attachStatus(e, b);
  EXPECT_EQ(e->orvNotifieeList().generation(), gen0 + 2);
  EXPECT_EQ(e->orvNotifieeList().count(), 3u);
  std::vector<Orv::PtrInterface::NotifieeConst*> want{second.ptr(), first.ptr(), nullptr};
  EXPECT_EQ(reactorsOf(*e), want);
  EXPECT_EQ(first->orvNotifieeAdapter()->orv_bitSet().value(), 0x4000000u);
  EXPECT_TRUE(first->orvNotifieeAdapter()->isWeakReference());
  EXPECT_EQ(first->notifier(), e);
  e->numVrfsIs(4);
  ASSERT_EQ(reached.size(), 2u);
  EXPECT_EQ(reached[0].sa, second.ptr()) << "the newest adapter hears a change first";
  EXPECT_EQ(reached[0].id, 263);
}

TEST_F(AttrLogPair, ACountedAdapterKeepsItsEntityAliveAWeakOneHearsItGo) {
  warmUp();
  // The baseline is taken after warmUp(), so whatever that call leaves allocated is not counted as
  // a leak at the end.
  auto const base = liveAllocations();
  {
    Ptr<Status> e = make<Status>();
    // Kept for comparing addresses only; it holds no reference, so the adapter's own is the one
    // that keeps the entity alive once e is cleared.
    Status* raw = e.ptr();
    Ptr<SSa> sa = attachStatus(e, a);
    e = nullptr;
    ASSERT_EQ(sa->notifier().ptr(), raw) << "the adapter holds the entity";
    sa->notifierIs(nullptr);
    EXPECT_EQ(sa->notifier(), nullptr);
  }
  {
    Ptr<Status> e = make<Status>();
    Ptr<SSa> sa = attachStatus(e, a, 0x40);
    // Read while the adapter is still attached, because the id is needed after the entity has gone
    // to show that the demuxer's entry went too.
    Orv::EntityId const id = sa->entityId();
    ASSERT_EQ(a.demuxer()->reactor(id), sa);
    e = nullptr; // the last counted reference
    EXPECT_EQ(sa->notifier(), nullptr);
    EXPECT_EQ(sa->orvNotifieeAdapter()->orvNotifierRaw(), nullptr);
    EXPECT_EQ(a.demuxer()->reactor(id), nullptr) << "the adapter left its demuxer";
    EXPECT_FALSE(sa->hasNotificationActive());
  }
  a.close(); // the demuxer held the first adapter, which held its entity
  EXPECT_EQ(liveAllocations(), base);
}

TEST_F(AttrLogPair, AWeakAdapterMadeInactiveOrAZombieOutlivesItsEntitySafely) {
  // Way 0 leaves the adapter active, 1 makes it inactive and 2 makes it a zombie. The last two
  // take it off the entity's notifiee list, yet its pointers to the entity must still be cleared
  // when the entity goes.
  for (int way : {0, 1, 2}) {
    SCOPED_TRACE(way);
    Ptr<Status> e = make<Status>();
    Ptr<SSa> sa = attachStatus(e, a, 0x40);
    if (way == 1)
      sa->hasNotificationActiveIs(false);
    if (way == 2)
      sa->orvDoZombieReactors(true);
    e = nullptr;
    EXPECT_EQ(sa->notifier(), nullptr);
    EXPECT_EQ(sa->orvNotifieeAdapter()->orvNotifierRaw(), nullptr);
    sa = nullptr; // ASan: the destructor touches no freed entity
  }
  // Held by its demuxer alone: the adapter goes during the entity's teardown.
  auto const base = liveAllocations();
  for (bool inactive : {false, true}) {
    Ptr<Status> e = make<Status>();
    Ptr<SSa> sa = attachStatus(e, a, 0x40);
    Orv::EntityId const id = sa->entityId();
    if (inactive)
      sa->hasNotificationActiveIs(false);
    // The order matters: dropping this reference first leaves the demuxer as the only holder, so
    // clearing e next must free the adapter while the entity is being torn down.
    sa = nullptr;
    e = nullptr;
    EXPECT_EQ(a.demuxer()->reactor(id), nullptr);
  }
  EXPECT_EQ(liveAllocations(), base);
}

TEST_F(AttrLogPair, NotifierIsMovesTheRegistration) {
  Ptr<Status> e1 = make<Status>("e1");
  Ptr<Status> e2 = make<Status>("e2");
  Ptr<SSa> sa = attachStatus(e1, a);
  // The same notifiee adapter serves every notifier, so this pointer stays good across the moves
  // while sa lives. Each move must unlink it from the old entity, link it to the new one and
  // update its raw notifier.
  auto* n = sa->orvNotifieeAdapter().ptr();
  sa->notifierIs(e2);
  EXPECT_FALSE(linked(*e1, n));
  EXPECT_TRUE(linked(*e2, n));
  EXPECT_EQ(sa->notifier(), e2);
  EXPECT_EQ(n->orvNotifierRaw(), e2.ptr());
  sa->notifierIs(nullptr);
  EXPECT_FALSE(linked(*e2, n));
  EXPECT_EQ(sa->notifier(), nullptr);
  EXPECT_EQ(n->orvNotifierRaw(), nullptr);
}

struct SweepRow {
  bool echo;
  int demuxer; // -1: none; else the demuxer's state
  bool fullSync;
};

// Two echo settings, four demuxer cases and two sync modes make 16 rows. The sweep is expected in
// four of them: echo on, demuxer state 0 or 1, either mode. State 2, or an output without a
// demuxer, stops it.
TEST_F(AttrLogPair, TheStartUpSweepRunsOnlyWithEchoSuppressionAndAnIdleDemuxer) {
  std::vector<SweepRow> rows;
  for (bool echo : {true, false})
    for (int d : {-1, 0, 1, 2})
      for (bool full : {true, false})
        rows.push_back({echo, d, full});
  // The comparison below is of whole vectors, so the order of these ids counts as well as their
  // presence.
  std::vector<Orv::AttributeId> const sweep{275, 276, 279, 280, 283, 284, 285, 286,
                                            287, 288, 289, 290, 291, 292, 308, 309};
  for (SweepRow const& r : rows) {
    SCOPED_TRACE(std::to_string(r.echo) + " " + std::to_string(r.demuxer) + " " +
                 std::to_string(r.fullSync));
    // A fresh pair for each row keeps the transaction log to that row's sweep alone.
    Endpoint x, y;
    Orv::NboAttrLog::connectPair(x, y);
    x.options().initialSyncMode = r.fullSync ? 2 : 1;
    x.options().logTransactions = true;
    Ptr<Orv::NboAttrLog::RecordingOut> rec = Orv::newObject<Orv::NboAttrLog::RecordingOut>();
    Ptr<Orv::NboAttrLog::Out> out =
        r.demuxer < 0 ? Ptr<Orv::NboAttrLog::Out>(rec.ptr()) : x.output();
    // The state must be set before the adapter is made, since the sweep runs inside that call.
    if (r.demuxer >= 0)
      x.demuxer()->stateIs(static_cast<std::uint32_t>(r.demuxer));
    Ptr<Status> e = make<Status>();
    Ptr<AnySa> sa = e->orvNboAttrLogSaIs(r.echo ? 0x10 : 0, 0, out, nullptr);
    x.demuxer()->stateIs(0);
    EXPECT_EQ(sa->orv_bitSet() & 0x10u, 0u) << "echo suppression never outlives the sweep";
    bool const runs = r.echo && (r.demuxer == 0 || r.demuxer == 1);
    std::vector<Orv::AttributeId> ids;
    for (auto const& c : x.transactionLog()) {
      ids.push_back(c.attrId);
      // Mode 2 must log type 0 and mode 1 type 2, so the row {true, 1, false} logs 16 transactions
      // of type 2.
      EXPECT_EQ(c.type, r.fullSync ? 0u : 2u);
      EXPECT_EQ(c.u, 0u);
      EXPECT_EQ(c.entityId, sa->entityId());
    }
    EXPECT_EQ(ids, runs ? sweep : std::vector<Orv::AttributeId>{});
  }
  Ptr<Request> q = make<Request>();
  (void)q->orvNboAttrLogSaIs(0x10, 0, a.output(), nullptr);
  EXPECT_TRUE(a.transactionLog().empty()) << "a type without collections never sweeps";
}

TEST_F(AttrLogPair, AThrowingSweepLeavesNoAdapterAndNothingLinked) {
  Ptr<Status> e = make<Status>();
  auto const before = e->orvNotifieeList().count();
  // The first transaction fails, and it is still logged. A log of one entry therefore shows that
  // the sweep stopped there and did not go on to the other collections.
  a.options().failNextTransactions = 1;
  EXPECT_THROW((void)e->orvNboAttrLogSaIs(0x10, 0, a.output(), nullptr), Orv::InternalException);
  EXPECT_EQ(e->orvNotifieeList().count(), before);
  EXPECT_EQ(e->orvNboAttrLogSa(outA()), nullptr);
  EXPECT_EQ(a.transactionLog().size(), 1u);
  e->numVrfsIs(1);
  EXPECT_TRUE(reached.empty());
}

// Activation and zombies, asked of either object.
TEST_F(AttrLogPair, ActivationAndZombiesReachBothObjectsAndStop) {
  Ptr<Status> e = make<Status>();
  Ptr<SSa> sa = attachStatus(e, a);
  auto n = sa->orvNotifieeAdapter();
  // Pairs the flag words of both objects, so one comparison shows that a redundant activation
  // touched neither.
  auto const word = [&] { return std::pair(sa->orv_bitSet().value(), n->orv_bitSet().value()); };

  auto const gen = e->orvNotifieeList().generation();
  auto const w0 = word();
  sa->hasNotificationActiveIs(true);
  EXPECT_EQ(e->orvNotifieeList().generation(), gen) << "activating an active adapter: no change";
  EXPECT_EQ(word(), w0);

  struct Row {
    char const* name;
    bool throughAdapter;
  };
  for (Row r : {Row{"stream adapter", true}, Row{"notifiee adapter", false}}) {
    SCOPED_TRACE(r.name);
    (r.throughAdapter ? static_cast<Orv::PtrInterface&>(*sa) : *n).hasNotificationActiveIs(false);
    EXPECT_FALSE(sa->hasNotificationActive());
    EXPECT_FALSE(n->hasNotificationActive());
    EXPECT_FALSE(linked(*e, n.ptr()));
    // Attached while the adapter is off the list, so that finding the adapter at the head
    // afterwards proves it was put in front of an existing entry and was not merely alone.
    auto plain = Orv::newObject<Status::Notifiee>();
    attach(*plain, e, true);
    sa->hasNotificationActiveIs(true);
    EXPECT_TRUE(n->hasNotificationActive());
    EXPECT_EQ(e->orvNotifieeList().head(), n.ptr()) << "relinked at the head";
  }
  // Unlinked by other means while active: reactivation leaves it unlinked.
  n->isRegisteredNotifieeIs(false);
  sa->hasNotificationActiveIs(false);
  sa->hasNotificationActiveIs(true);
  EXPECT_FALSE(linked(*e, n.ptr()));
  // Restores the link, so that the zombie steps below have one to remove and to bring back.
  n->isRegisteredNotifieeIs(true);

  sa->orvDoZombieReactors(true);
  EXPECT_TRUE(sa->orvMarkedForDeletion());
  EXPECT_TRUE(n->orvMarkedForDeletion());
  EXPECT_FALSE(sa->hasNotificationActive()) << "a zombie is inactive";
  EXPECT_FALSE(linked(*e, n.ptr()));
  // Reviving is not symmetric: the notifiee adapter becomes active and linked again, but the
  // stream adapter has to be activated separately.
  sa->orvDoZombieReactors(false);
  EXPECT_FALSE(sa->orvMarkedForDeletion());
  EXPECT_FALSE(n->orvMarkedForDeletion());
  EXPECT_TRUE(n->hasNotificationActive());
  EXPECT_TRUE(linked(*e, n.ptr()));
  EXPECT_FALSE(sa->hasNotificationActive()) << "reviving leaves the stream adapter inactive";

  // Without a notifier a zombie is only marked.
  sa->hasNotificationActiveIs(true);
  // The stream adapter was reactivated just above, so both objects are active here. With no entity
  // to unlink from, marking them must leave them so, unlike the zombie case above.
  sa->notifierIs(nullptr);
  sa->orvDoZombieReactors(true);
  EXPECT_TRUE(sa->orvMarkedForDeletion());
  EXPECT_TRUE(n->orvMarkedForDeletion());
  EXPECT_TRUE(n->hasNotificationActive());
  EXPECT_TRUE(sa->hasNotificationActive());
}

TEST_F(AttrLogPair, AnAdapterDestroyedInsideADispatchHearsNoMore) {
  warmUp();
  auto const base = liveAllocations();
  {
    Ptr<Status> e = make<Status>();
    Ptr<SSa> older = attachStatus(e, a);
    (void)e->orvNboAttrLogSaDel(outA()); // now only this test holds it
    // Attached last, so it stands ahead of the older adapter and hears the change first. That
    // gives its callback the chance to destroy the older one in the same dispatch.
    Ptr<SSa> newer = attachStatus(e, b);
    // Serves only as an address to look up in the record after the object is gone; it is never
    // dereferenced.
    SSa const* olderRaw = older.ptr();
    onReached = [&](Orv::StreamAdapter& sa, Orv::AttributeId) {
      if (&sa == newer.ptr())
        older = nullptr;
    };
    e->numVrfsIs(9); // the newer reactor drops the older adapter before its turn
    EXPECT_EQ(older, nullptr);
    EXPECT_EQ(reachedOn(newer.ptr()), 1u);
    EXPECT_EQ(reachedOn(olderRaw), 0u);
    // A second change adds one entry, from the newer adapter: one for the value 9 and one for 10
    // make two.
    e->numVrfsIs(10);
    EXPECT_EQ(reached.size(), 2u);
    // The callback captures locals of this block by reference, so it is cleared before they go out
    // of scope.
    onReached = nullptr;
  }
  a.close();
  b.close();
  EXPECT_EQ(liveAllocations(), base);
}

// The record is never cleared between the two entities, so its indexes run on: 0 and 1 belong to
// the AuditStatus, 2 to the CliConfig.
TEST_F(AttrLogPair, ForwardersPassKeysAndReachOnlyLoggedAttributes) {
  Ptr<VL::AuditStatus> s = make<VL::AuditStatus>();
  Ptr<AnySa> sa = s->orvNboAttrLogSaIs(0, 0, a.output(), nullptr);
  s->auditDoneIs(Orv::String8("t"), true);
  s->numAuditsIs(2);
  ASSERT_EQ(reached.size(), 2u);
  EXPECT_EQ(reached[0].id, 262);
  EXPECT_EQ(reached[1].id, 258);
  Ptr<VL::CliConfig> c = make<VL::CliConfig>();
  (void)c->orvNboAttrLogSaIs(0, 0, a.output(), nullptr);
  c->lpmLevelBitsIs(VL::LpmLevelBits());
  c->ecmpPreferLocalIs(false);
  // Two setters ran on the CliConfig but the record grew from two entries to three, so one of them
  // passed without reaching the adapter.
  ASSERT_EQ(reached.size(), 3u);
  EXPECT_EQ(reached[2].id, 261);
}

} // namespace
