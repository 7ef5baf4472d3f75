// Notification forwarding: every change of an entity becomes a generic notification of its
// wrappers, at once or deferred by the activity state machine and delivered by
// handleNotification, with the collection rule, the walks and the life cycle of the adapter.
#include <gtest/gtest.h>

#include <random>

#include "Orv/Builtin.h"
#include "reflection/ReflectionTestSupport.h"
#include "support/Attach.h"

namespace {

using namespace Testing;
namespace vu = Hardware::VornL3Unicast;
using Log = std::vector<std::string>;

// Each test gets a fresh entity, one non-const wrapper of it and one recording observer, so a
// change of e ends up as text in obs->log. The members build on one another in order: watch()
// reads e and obs, which must therefore stay above g.
template <class X> class Forwarding : public ::testing::Test {
protected:
  // The state machine is one global object shared by the tests, which is why its counters are
  // compared with a value taken beforehand and not with fixed numbers.
  Orv::ActivitySm& sm = Orv::ActivitySm::global();
  ActivityReset reset;
  Orv::Ptr<X> e = EntityInfo<X>::make(Orv::Name("e"));
  Orv::Ptr<GenericObserver> obs = Orv::newObject<GenericObserver>();
  Orv::Ptr<Orv::GenericIf> g = watch(false);

  // Reports to the same obs as the other wrappers of e. A test that stores the result in g drops
  // the previous wrapper, so a change is not logged twice.
  Orv::Ptr<Orv::GenericIf> watch(bool isConst) {
    Orv::Ptr<Orv::GenericIf> w = wrapperOf(e, isConst);
    w->observerIs(obs);
    return w;
  }
  // Looks g up on each call, so it follows a reassigned g; g must not be null.
  Wrapper<X>& w() { return as<X>(g); }
};
TYPED_TEST_SUITE(Forwarding, AllEntityTypes, EntityTypeNames);

// Expected log text of a keyed notice that went through the state machine: keyed(258, "7", true)
// gives "actsm onAttribute(258, 7 const)".
std::string keyed(Orv::AttributeId id, std::string const& key, bool isConst) {
  return "actsm onAttribute(" + std::to_string(id) + ", " + key + (isConst ? " const" : "") + ")";
}
// Dereferences k without a check, so a notice with a key must have been recorded before. String
// keys come back in quotes.
std::string keyText(Orv::Ptr<Orv::GenericIf const> const& k) { return k->strRep().str(); }

TYPED_TEST(Forwarding, SingularChangesAreAnnouncedAtOnceAfterActsm) {
  using X = TypeParam;
  for (auto const& p : EntityInfo<X>::singulars()) {
    this->obs->log.clear();
    p.set(*this->e);
    // Comparing the whole log also rules out a second notice for the same change.
    EXPECT_EQ(this->obs->log, (Log{"actsm onAttribute(" + std::to_string(p.id) + ")"})) << p.id;
  }
}

TYPED_TEST(Forwarding, EntryChangesAndDeletionsCarryTheKeyConstExactlyWhenTheWrapperIs) {
  using X = TypeParam;
  for (bool const isConst : {false, true}) {
    this->g = this->watch(isConst);
    for (auto const& c : EntityInfo<X>::collections()) {
      this->obs->log.clear();
      c.set(*this->e, 7);
      ASSERT_EQ(this->obs->log.size(), 1u) << c.name;
      // Read before the deletion, whose notice records a key of its own; both notices are then
      // held against the same text.
      std::string const key = keyText(this->obs->lastKey);
      // Numeric keys print as 7 and string keys as '7'; the loop covers collections of both sorts.
      EXPECT_TRUE(key == "7" || key == "'7'") << key;
      EXPECT_EQ(this->obs->log[0], keyed(c.id, key, isConst));
      EXPECT_TRUE(c.del(*this->e, 7));
      // The log was not cleared after the set, so the deletion's notice is the last entry.
      EXPECT_EQ(this->obs->log.back(), keyed(c.id, key, isConst));
      // The observer's copy is the only count left on the key's generic value.
      EXPECT_EQ(this->obs->lastKey->references(), 1u);
    }
  }
}

// One Status watched by one non-const wrapper with a recording observer.
class StatusWatched : public ::testing::Test {
protected:
  ActivityReset reset;
  Orv::ActivitySm& sm = Orv::ActivitySm::global();
  Orv::Ptr<vu::Status> s = vu::statusFactory(Orv::Name("s"));
  Orv::Ptr<GenericObserver> obs = Orv::newObject<GenericObserver>();
  // The initialiser runs in declaration order, so s and obs must be declared above g.
  Orv::Ptr<Orv::GenericIf> g = [this] {
    Orv::Ptr<Orv::GenericIf> w = wrapperOf(s, false);
    w->observerIs(obs);
    return w;
  }();
};

TEST_F(StatusWatched, AWholeCollectionCallIsAnnouncedAtOnceEvenWhileDeferring) {
  sm.deferralIs(true);
  // Leaves one change with key 4 pending; the calls made directly on the adapter below must not
  // use it up.
  s->inUseArpBanksIs(4, true);
  EXPECT_TRUE(obs->log.empty());
  auto const asks = sm.asks();
  // Binding to the Notifiee base makes name lookup start there, where the overloads without a key
  // are found.
  vu::Status::Notifiee& n = *as<vu::Status>(g).adapter();
  n.onInUseArpEntries();
  n.onInUseArpBanks();
  // The entries lack the "actsm" prefix because these calls bypass the state machine, as the
  // unchanged ask counter confirms.
  EXPECT_EQ(obs->log, (Log{"onAttribute(283)", "onAttribute(288)"}));
  EXPECT_EQ(sm.asks(), asks);
  // The pending change is still there, untouched.
  EXPECT_EQ(as<vu::Status>(g).adapter()->orvInUseArpBanksPending, 1);
  EXPECT_EQ(as<vu::Status>(g).adapter()->orvInUseArpBanksPendingKey, 4u);
  obs->log.clear();
  (void)sm.pump();
  // With a count of 1 and key 4 kept, the pump still gives a keyed notice, and only for 288.
  EXPECT_EQ(obs->log, (Log{"actsm onAttribute(288, 4)"}));
}

// The collection rule depends on the number of pending changes: 0 gives no notice, 1 gives a
// notice with the key, 2 or more give a single notice without one.
TYPED_TEST(Forwarding, DeferredDeliveryFollowsTheCollectionRule) {
  using X = TypeParam;
  this->sm.deferralIs(true);
  for (auto const& c : EntityInfo<X>::collections()) {
    // One change: one keyed notice with the pending key.
    this->obs->log.clear();
    c.set(*this->e, 5);
    EXPECT_TRUE(this->obs->log.empty());
    // Holds one plain id because the pump in the previous round emptied the queue before this
    // collection changed.
    EXPECT_EQ(this->w().orvPendingAttrId(), c.id);
    EXPECT_EQ(this->sm.pump(), 1u);
    ASSERT_EQ(this->obs->log.size(), 1u) << c.name;
    EXPECT_EQ(this->obs->log[0], keyed(c.id, keyText(this->obs->lastKey), false));
    EXPECT_EQ(this->w().orvPendingAttrId(), 0);
    // Two changes: one notice without a key.
    this->obs->log.clear();
    c.set(*this->e, 6);
    c.set(*this->e, 8);
    // Keys 6 and 8 share one queue entry, and the adapter stores one key per collection, so the
    // notice cannot name both.
    EXPECT_EQ(this->sm.pump(), 1u);
    EXPECT_EQ(this->obs->log, (Log{"actsm onAttribute(" + std::to_string(c.id) + ")"}));
    // Nothing pending: nothing.
    this->obs->log.clear();
    // Sets the id by hand with no change behind it, so the collection's count is 0 when the
    // notification is handled.
    this->w().orvPendingAttrIdIs(c.id);
    this->w().handleNotification(nullptr);
    EXPECT_TRUE(this->obs->log.empty());
  }
  for (auto const& p : EntityInfo<X>::singulars()) {
    this->obs->log.clear();
    p.set(*this->e);
    EXPECT_TRUE(this->obs->log.empty());
    EXPECT_EQ(this->sm.pump(), 1u);
    EXPECT_EQ(this->obs->log, (Log{"actsm onAttribute(" + std::to_string(p.id) + ")"}));
  }
}

// Both -1 and -2 stand for several pending attributes and start the full walk. They differ for
// collections whose count is 0: -1 passes over them, -2 announces them without a key.
TYPED_TEST(Forwarding, SeveralPendingIdsWalkEveryAttributeWithARedispatchBeforeEach) {
  using X = TypeParam;
  for (Orv::AttributeId const p : {-1, -2}) {
    this->obs->log.clear();
    auto const redispatch = this->sm.redispatchCalls();
    auto const base = this->sm.baseDeliveries();
    this->w().orvPendingAttrIdIs(p);
    this->w().handleNotification(nullptr);
    // The base handler runs once for the whole walk and sees the original -1 or -2, not the ids
    // visited on the way.
    EXPECT_EQ(this->sm.baseDeliveries(), base + 1);
    EXPECT_EQ(this->sm.lastBaseId(), p);
    EXPECT_EQ(this->sm.redispatchCalls() - redispatch, reactorCount<X>());
    // Singular attributes are announced as with a single id; collections with nothing
    // pending only under -2, as a whole.
    std::size_t const collections =
        reactorCount<X>() - EntityInfo<X>::singulars().size() -
        (std::is_same_v<X, vu::Status> ? 2u : 0u); // the two child attributes
    // What remains after the collections: the singular attributes and, for Status, its two child
    // attributes.
    std::size_t const singularNotices = reactorCount<X>() - collections;
    EXPECT_EQ(this->obs->log.size(), p == -2 ? reactorCount<X>() : singularNotices);
    EXPECT_EQ(this->w().orvPendingAttrId(), 0);
  }
}

TYPED_TEST(Forwarding, ForcedKeylessAnnouncesEveryCollectionAndLeavesEveryCountAtZero) {
  using X = TypeParam;
  this->sm.deferralIs(true);
  auto const cs = EntityInfo<X>::collections();
  // The i-th collection gets i % 3 changes, so three collections hold 0, 1 and 2. A type with
  // fewer than three does not reach the count of 2.
  for (std::size_t i = 0; i < cs.size(); ++i)
    for (unsigned k = 0; k < i % 3; ++k) // counts 0, 1 and 2
      cs[i].set(*this->e, 10 + k);
  this->sm.deferralIs(false);
  // Replaces the id that the deferred changes left, so the walk is forced to go without keys even
  // where a count of 1 would give a keyed notice.
  this->w().orvPendingAttrIdIs(-2);
  this->obs->log.clear();
  this->w().handleNotification(nullptr);
  // The collection rule announces without asking for the state machine again.
  for (auto& entry : this->obs->log)
    if (entry.rfind("actsm ", 0) == 0)
      entry = entry.substr(6);
  for (auto const& c : cs)
    EXPECT_NE(std::find(this->obs->log.begin(), this->obs->log.end(),
                        "onAttribute(" + std::to_string(c.id) + ")"),
              this->obs->log.end())
        << c.name;
  // The text ", " stands only between an id and its key, so its absence proves a keyless notice.
  for (auto const& entry : this->obs->log)
    EXPECT_EQ(entry.find(", "), std::string::npos) << entry;
  // Every count is back at 0: a change is delivered at once with its key.
  for (auto const& c : cs) {
    this->obs->log.clear();
    // A collection with a count above 0 would hold this change back even with deferral off, so a
    // keyed notice at once shows that the count is 0.
    c.set(*this->e, 99);
    ASSERT_EQ(this->obs->log.size(), 1u);
    EXPECT_NE(this->obs->log[0].find(", "), std::string::npos) << c.name;
  }
}

TYPED_TEST(Forwarding, OtherPendingIdsReachOnlyTheBaseWithTheIdPutBack) {
  using X = TypeParam;
  // Values around the accepted ones: 0 means nothing pending, -3 lies just below the two walk ids,
  // and lastId + 1 just past the last attribute.
  std::vector<Orv::AttributeId> ids{0, 257, -3, EntityInfo<X>::lastId + 1, 154};
  // For these two types 258 is handled like an unknown id: only the base handler sees it.
  if constexpr (std::is_same_v<X, vu::CliConfig> || std::is_same_v<X, vu::TableFapAuditInfo>)
    ids.push_back(258);
  for (Orv::AttributeId const p : ids) {
    this->obs->log.clear();
    auto const redispatch = this->sm.redispatchCalls();
    auto const base = this->sm.baseDeliveries();
    this->w().orvPendingAttrIdIs(p);
    this->w().handleNotification(nullptr);
    EXPECT_EQ(this->sm.baseDeliveries(), base + 1) << p;
    EXPECT_EQ(this->sm.lastBaseId(), p);
    EXPECT_EQ(this->sm.redispatchCalls(), redispatch);
    EXPECT_TRUE(this->obs->log.empty());
  }
}

TYPED_TEST(Forwarding, ARepeatedSingleChangeFindsItsCountAlreadyZeroAndTheKeyUnchanged) {
  using X = TypeParam;
  this->sm.deferralIs(true);
  for (auto const& c : EntityInfo<X>::collections()) {
    c.set(*this->e, 4);
    // Taken after the set, so the difference below counts only what the pump asks.
    auto const asks = this->sm.asks();
    (void)this->sm.pump();
    EXPECT_EQ(this->sm.asks(), asks + 1);
    EXPECT_EQ(this->sm.lastAskedId(), c.id);
    // The count is cleared before the state machine is asked, so it already reads 0 during the
    // ask.
    EXPECT_EQ(this->sm.lastAskedCount(), 0);
    // A search and not an equality, since string keys carry quotes around the 4.
    EXPECT_EQ(keyText(this->obs->lastKey).find('4') != std::string::npos, true);
  }
}

TYPED_TEST(Forwarding, ManyChangesOfOneKeyStillGiveOneNoticeWithoutAKey) {
  using X = TypeParam;
  this->sm.deferralIs(true);
  auto const cs = EntityInfo<X>::collections();
  // front() on an empty vector is undefined, so types without a value collection must leave here.
  if (cs.empty())
    GTEST_SKIP() << "no value collection";
  auto const& c = cs.front();
  // Makes 600 changes of one key. The rule counts changes and not distinct keys, so the notice
  // stays keyless although key 1 is the only one touched.
  for (int i = 0; i < 300; ++i) {
    c.set(*this->e, 1);
    EXPECT_TRUE(c.del(*this->e, 1));
  }
  EXPECT_EQ(this->sm.queued(), 1u);
  this->obs->log.clear();
  (void)this->sm.pump();
  EXPECT_EQ(this->obs->log, (Log{"actsm onAttribute(" + std::to_string(c.id) + ")"}));
}

TYPED_TEST(Forwarding, AChangeWhileAnotherIsPendingNeverLosesThePendingOne) {
  using X = TypeParam;
  for (auto const& c : EntityInfo<X>::collections()) {
    this->sm.deferralIs(true);
    c.set(*this->e, 1);
    // Deferral is switched off while key 1 is still pending, so the next change meets a count of 1
    // with immediate delivery allowed.
    this->sm.deferralIs(false);
    this->obs->log.clear();
    // Delivered at once, key 1 would stay pending and key 2 would be announced twice.
    c.set(*this->e, 2);
    // The change of key 2 joins the pending one, raising the count to 2, which the pump then
    // reports as one keyless notice.
    EXPECT_TRUE(this->obs->log.empty());
    (void)this->sm.pump();
    EXPECT_EQ(this->obs->log, (Log{"actsm onAttribute(" + std::to_string(c.id) + ")"}));
    // With nothing pending, delivery is at once again.
    this->obs->log.clear();
    c.set(*this->e, 3);
    EXPECT_EQ(this->obs->log.size(), 1u);
  }
}

TYPED_TEST(Forwarding, ADetachedAdapterIsSilentAndRaisesNothing) {
  auto a = this->w().adapter();
  // Cuts the link from adapter to wrapper while the adapter stays in the entity's list, so it is
  // still called on changes but has nobody to tell.
  a->orvReactorAdapterIs(nullptr);
  EXPECT_EQ(a->orvReactor(), nullptr);
  EXPECT_EQ(a->orvReactorAdapter(), nullptr);
  (void)anyChange(*this->e);
  a->onNotificationException(258);
  EXPECT_TRUE(this->obs->log.empty());
  // Zero references still switches it off.
  a->onZeroReferences();
  EXPECT_FALSE(a->hasNotificationActive());
  EXPECT_EQ(this->e->orvNotifieeList().count(), 0u);
  // The wrapper keeps its own flag: a detached adapter has no way to pass the switch-off on.
  EXPECT_TRUE(this->w().hasNotificationActive());
}

TYPED_TEST(Forwarding, AdapterSwitchRelinksAtTheTailAndTellsTheWrapper) {
  using X = TypeParam;
  auto a = this->w().adapter();
  auto late = Orv::newObject<typename EntityInfo<X>::Recorder>();
  // A second notifiee behind the adapter, without which relinking at the tail would look the same
  // as never having moved.
  attach(*late, this->e, true);
  auto const gen = this->e->orvNotifieeList().generation();
  a->hasNotificationActiveIs(true);
  // Switching on an adapter that is already on must not touch the list; an unchanged generation
  // shows it was not relinked.
  EXPECT_EQ(this->e->orvNotifieeList().generation(), gen);
  a->hasNotificationActiveIs(false);
  EXPECT_FALSE(this->w().hasNotificationActive());
  // Only the recorder is left in the list.
  EXPECT_EQ(this->e->orvNotifieeList().count(), 1u);
  a->hasNotificationActiveIs(true);
  EXPECT_TRUE(this->w().hasNotificationActive());
  EXPECT_EQ(this->e->orvNotifieeList().tail(), a.ptr());
  // onZeroReferences reaches the wrapper's base handler and switches both off.
  a->onZeroReferences();
  EXPECT_FALSE(a->hasNotificationActive());
  EXPECT_FALSE(this->w().hasNotificationActive());
  late->notifierIs(nullptr);
}

TYPED_TEST(Forwarding, ZombieAdaptersMarkOnlyWithoutANotifierAndAlwaysLeaveTheListWhenDestroyed) {
  using X = TypeParam;
  // A wrapper of a null entity gives an adapter without a notifier.
  Orv::Ptr<Orv::GenericIf> none = wrapperOf(Orv::Ptr<X>(), false);
  auto const& lone = as<X>(none).adapter();
  lone->orvDoZombieReactors(true);
  // The repeated call checks that marking twice changes nothing.
  lone->orvDoZombieReactors(true);
  EXPECT_TRUE(lone->orvMarkedForDeletion());
  EXPECT_TRUE(lone->hasNotificationActive());
  EXPECT_TRUE(as<X>(none).hasNotificationActive());
  // An adapter marked while attached, then switched back on: linked and marked.
  auto a = Adapter<X>::GenericIf_Adapter_Is(this->e, nullptr);
  a->orvDoZombieReactors(true);
  EXPECT_EQ(this->e->orvNotifieeList().count(), 1u);
  a->hasNotificationActiveIs(true);
  ASSERT_TRUE(a->orvMarkedForDeletion());
  // One entry is the fixture's own adapter, the other the marked one that was linked again.
  ASSERT_EQ(this->e->orvNotifieeList().count(), 2u);
  // Drops the last reference. The destructor must unlink the adapter despite its mark, or the
  // change below would walk into a dead list entry.
  a = nullptr;
  EXPECT_EQ(this->e->orvNotifieeList().count(), 1u);
  this->obs->log.clear();
  (void)anyChange(*this->e);
  EXPECT_EQ(this->obs->log.size(), 1u);
}

TYPED_TEST(Forwarding, AnObserverMayDropTheLastReferenceToItsWrapper) {
  using X = TypeParam;
  Orv::Ptr<Orv::GenericIf>& held = this->g;
  // Clears g from inside the callback, so wrapper and adapter lose their owner while their own
  // notification is still on the stack; the code that called the observer must keep them alive
  // until it returns.
  this->obs->action = [&](Orv::GenericIf&) { held = nullptr; };
  (void)anyChange(*this->e);
  EXPECT_FALSE(held);
  EXPECT_EQ(this->e->orvNotifieeList().count(), 0u);
  // Inside the walk of a deferred delivery, on an entity not changed yet.
  this->e = EntityInfo<X>::make(Orv::Name("f"));
  // watch() reads e, so the new entity has to be in place first.
  held = this->watch(false);
  this->sm.deferralIs(true);
  (void)anyChange(*this->e, 1);
  (void)anyChange(*this->e, 2);
  // Where the type has a second singular attribute, a further id becomes pending, so the drop
  // happens in the middle of a walk.
  if (EntityInfo<X>::singulars().size() > 1)
    EntityInfo<X>::singulars()[1].set(*this->e);
  this->obs->log.clear();
  (void)this->sm.pump();
  EXPECT_FALSE(held);
  // Only asks for at least one notice; how many follow the drop is left open.
  EXPECT_FALSE(this->obs->log.empty());
  EXPECT_EQ(this->e->orvNotifieeList().count(), 0u);
}

TYPED_TEST(Forwarding, AThrowingObserverReachesTheWrappersBaseHandlerAndReleasesTheKey) {
  using X = TypeParam;
  this->obs->throwInCall = true;
  auto const before = this->sm.baseExceptions();
  // Returning normally is part of the check: the observer's exception must not reach the code that
  // changed the entity.
  Orv::AttributeId const id = anyChange(*this->e);
  EXPECT_EQ(this->sm.baseExceptions(), before + 1);
  EXPECT_EQ(this->sm.lastExceptionId(), id);
  for (auto const& c : EntityInfo<X>::collections()) {
    c.set(*this->e, 9);
    EXPECT_EQ(this->sm.lastExceptionId(), c.id);
    // Only the observer's copy is left, so the forwarding code gave up its own reference to the
    // key even though the call ended in an exception.
    EXPECT_EQ(this->obs->lastKey->references(), 1u);
  }
}

TEST(ForwardingStatus, ChildAttributesAndFapKeysAreAnnouncedWithTheirValues) {
  ActivityReset reset;
  auto s = vu::statusFactory(Orv::Name("s"));
  auto obs = Orv::newObject<GenericObserver>();
  // A const wrapper, hence "12 const" in the log; the two child attributes are announced without a
  // key.
  Orv::Ptr<Orv::GenericIf> g = wrapperOf(s, true);
  g->observerIs(obs);
  (void)s->lemV4RouteStatsIs(Orv::Name("v4"));
  (void)s->lemV6RouteStatsIs(Orv::Name("v6"));
  s->inUseArpEntriesIs(Hardware::Vorn::FapId(12), 3);
  EXPECT_EQ(obs->log, (Log{"actsm onAttribute(308)", "actsm onAttribute(309)",
                           "actsm onAttribute(283, 12 const)"}));
  // voidPtrIs gives an untyped pointer, so the cast below is valid only if the key's type is
  // FapId.
  EXPECT_EQ(obs->lastKey->type(), Hardware::Vorn::FapId::_fwkType());
  EXPECT_EQ(
      static_cast<Hardware::Vorn::FapId const*>(
          obs->lastKey->voidPtrIs(Orv::Ptr<Orv::OrvType const>(Hardware::Vorn::FapId::_fwkType())))
          ->value(),
      12);
  // The pending key of the collection is the one stored last.
  EXPECT_EQ(as<vu::Status>(g).adapter()->orvInUseArpEntriesPendingKey, Hardware::Vorn::FapId(12));
}

TEST(ForwardingAudit, ChildCollectionsAnnounceNameAndStringKeys) {
  ActivityReset reset;
  auto a = vu::auditStatusFactory(Orv::Name("a"));
  auto obs = Orv::newObject<GenericObserver>();
  Orv::Ptr<Orv::GenericIf> g = wrapperOf(a, false);
  g->observerIs(obs);
  auto shadow = a->auditInfoIs(Orv::Name("sh"));
  // The wrapper must exist before tableIs is called, or the notice for 't' would have no listener.
  Orv::Ptr<Orv::GenericIf> gs = wrapperOf(shadow, false);
  gs->observerIs(obs);
  auto table = shadow->tableIs(Orv::Name("t"));
  Orv::Ptr<Orv::GenericIf> gt = wrapperOf(table, false);
  gt->observerIs(obs);
  (void)table->perFapInfoIs(Orv::String8("fap1"));
  a->auditDoneIs(Orv::String8("d"), true);
  // The two entries with 258 come from different entities: the first from shadow, the second from
  // table.
  EXPECT_EQ(obs->log, (Log{"actsm onAttribute(261, 'sh')", "actsm onAttribute(258, 't')",
                           "actsm onAttribute(258, 'fap1')", "actsm onAttribute(262, 'd')"}));
  EXPECT_EQ(obs->lastKey->type(), Orv::Builtin<Orv::String8>::_fwkType());
}

// A random run of changes, deferral switches and pumps against a model of what must be heard:
// every changed attribute is announced after its last change, and nothing unchanged is.
TEST_F(StatusWatched, EveryChangeIsHeardAfterItWasMadeInARandomRun) {
  auto const singulars = EntityInfo<vu::Status>::singulars();
  auto const collections = EntityInfo<vu::Status>::collections();
  // The fixed seed makes a failing step reproducible.
  std::mt19937 rng(1234);
  // Ids that have changed and not yet been heard.
  std::set<Orv::AttributeId> owed;
  for (int step = 0; step < 3000; ++step) {
    // Of 100 draws, 0 to 4 toggle deferral, 5 to 14 pump, 15 to 39 set a singular attribute and 40
    // to 99 change a collection.
    unsigned const r = rng() % 100;
    if (r < 5) {
      sm.deferralIs(!sm.deferral());
    } else if (r < 15) {
      (void)sm.pump();
    } else if (r < 40) {
      auto const& p = singulars[rng() % 3];
      // Setting the value already held is no change and owes no notice, so it is skipped.
      if (!p.holdsSample(*s)) {
        p.set(*s);
        owed.insert(p.id);
      }
    } else {
      auto const& c = collections[rng() % 4];
      // With only three keys, sets and deletions often meet on the same entry.
      unsigned const k = rng() % 3;
      if (!c.holds(*s, k)) {
        c.set(*s, k);
      } else {
        (void)c.del(*s, k);
      }
      // Must come before the log is read: an immediate notice is already there and settles the
      // debt in the same step.
      owed.insert(c.id);
    }
    for (auto const& entry : obs->log) {
      auto const open = entry.find('(');
      // stoi stops at the first non-digit, so "actsm onAttribute(288, 4)" yields 288 with or
      // without a key.
      owed.erase(std::stoi(entry.substr(open + 1)));
    }
    obs->log.clear();
    // Ids may stay owed only while a delivery is queued; with an empty queue each must have been
    // heard.
    if (sm.queued() == 0) {
      EXPECT_TRUE(owed.empty()) << "step " << step;
      // Keeps one missed notice from failing all later steps as well.
      owed.clear();
    }
  }
  // Delivers what the last steps left queued, so the final check covers the whole run.
  sm.deferralIs(false);
  (void)sm.pump();
  for (auto const& entry : obs->log)
    owed.erase(std::stoi(entry.substr(entry.find('(') + 1)));
  EXPECT_TRUE(owed.empty());
}

} // namespace
