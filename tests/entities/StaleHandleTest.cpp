// Stale handles on collections and notifiees: a delete at an iterator whose entry has gone,
// a weak reactor that left the list before its entity died, and a reactor that lets go of
// the entity during a delete-all. Each case runs over the ordered, the u32-hashed, the
// string-hashed and the child collection.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "support/AllEntities.h"
#include "support/Attach.h"
#include "support/CollectionDriver.h"

namespace {

using namespace Testing;

class EveryCollection : public ::testing::TestWithParam<int> {
protected:
  std::unique_ptr<CollectionDriver> d = makeCollectionDriver(GetParam(), 2);
  ReactorCore* observer = nullptr;

  void SetUp() override {
    d->addReactor(0, true);
    d->attach(0);
    observer = d->core(0);
    for (unsigned k = 1; k <= 5; ++k)
      d->set(k, 2 * k + 1); // odd: true in the bool collections
  }
  [[nodiscard]] std::vector<unsigned> keys() const {
    std::vector<unsigned> out;
    for (auto const& [k, v] : d->contents())
      out.push_back(k);
    return out;
  }
};

std::string collectionName(::testing::TestParamInfo<int> const& info) {
  return makeCollectionDriver(info.param, 0)->name();
}

// A delete at an iterator whose entry is gone does what a delete at the end does: it
// returns the default and changes, counts and announces nothing.
TEST_P(EveryCollection, DeleteAtAStaleIteratorDoesNothing) {
  d->iteratorAt(0, 3);
  EXPECT_NE(d->del(3), 0u);
  std::uint32_t const count = d->changeCount();
  std::size_t const heard = observer->heard.size();

  EXPECT_EQ(d->delAt(0), 0u);
  EXPECT_EQ(d->changeCount(), count);
  EXPECT_EQ(observer->heard.size(), heard);
  EXPECT_EQ(keys(), (std::vector<unsigned>{1, 2, 4, 5}));
  EXPECT_TRUE(d->check());
  EXPECT_TRUE(d->detachedRight());

  // The same key set again is another entry: the stale iterator still removes nothing.
  d->set(3, 13);
  std::uint32_t const again = d->changeCount();
  EXPECT_EQ(d->delAt(0), 0u);
  EXPECT_EQ(d->changeCount(), again);
  EXPECT_EQ(observer->heard.size(), heard + 1);
  EXPECT_EQ(keys(), (std::vector<unsigned>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(d->check());

  // It still moves on from where it stood.
  d->advance(0);
  if (d->ordered()) {
    EXPECT_EQ(d->iteratorKey(0), 4u);
  } else if (auto k = d->iteratorKey(0)) {
    EXPECT_NE(*k, 3u);
  }
}

// A delete at a live iterator is a delete of its key; a second one at the same iterator is
// a delete at a stale iterator.
TEST_P(EveryCollection, DeleteAtALiveIteratorRemovesItsEntryOnce) {
  d->iteratorAt(0, 2);
  std::uint32_t const count = d->changeCount();
  EXPECT_NE(d->delAt(0), 0u);
  EXPECT_EQ(d->changeCount(), count + 1);
  ASSERT_FALSE(observer->heard.empty());
  EXPECT_EQ(observer->heard.back(), 2u);
  EXPECT_EQ(d->delAt(0), 0u);
  EXPECT_EQ(d->changeCount(), count + 1);
  EXPECT_EQ(keys(), (std::vector<unsigned>{1, 3, 4, 5}));
  EXPECT_TRUE(d->check());
  EXPECT_TRUE(d->detachedRight());
  d->advance(0);
  if (d->ordered()) {
    EXPECT_EQ(d->iteratorKey(0), 3u);
  }
}

// An iterator at the end stays there, whatever changed in the map meanwhile.
TEST_P(EveryCollection, AdvanceAtTheEndStaysAtTheEnd) {
  d->iteratorBegin(0);
  for (int i = 0; i < 5; ++i)
    d->advance(0);
  ASSERT_EQ(d->iteratorKey(0), std::nullopt);
  d->advance(0);
  EXPECT_EQ(d->iteratorKey(0), std::nullopt);
  d->set(9, 19);
  d->advance(0);
  EXPECT_EQ(d->iteratorKey(0), std::nullopt) << "an exhausted iterator never starts over";
}

// A reactor that lets go of the last reference to the entity during a delete-all: the walk
// still ends on live memory and announces every entry once.
TEST_P(EveryCollection, DeleteAllSurvivesAReactorThatDropsTheEntity) {
  observer->heard.clear();
  observer->misbehaviour = Misbehaviour::DropEntity;
  d->delAll();
  EXPECT_FALSE(d->alive());
  std::vector<unsigned> heard = observer->heard;
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<unsigned>{1, 2, 3, 4, 5}));
}

INSTANTIATE_TEST_SUITE_P(All, EveryCollection, ::testing::Range(0, kCollectionDrivers),
                         collectionName);

// A weak reactor that left its entity's list before the entity died loses its notifier too,
// so nothing it does afterwards reaches freed memory.
TEST(WeakReactorOutOfTheList, LosesItsNotifierWhenTheEntityDies) {
  for (bool unregisterFirst : {true, false}) {
    SCOPED_TRACE(unregisterFirst ? "unregistered, then weak" : "weak, then unregistered");
    Orv::Ptr<vu::Status> e = Orv::newObject<vu::Status>(Orv::Name("e"));
    auto r = Orv::newObject<vu::StatusRecorder>();
    r->isRegisteredNotifieeIs(true);
    r->notifierIs(e);
    if (unregisterFirst) {
      r->isRegisteredNotifieeIs(false);
      r->isWeakReferenceIs(true);
    } else {
      r->isWeakReferenceIs(true);
      r->isRegisteredNotifieeIs(false);
    }
    e = nullptr;
    EXPECT_EQ(r->orvNotifierRaw(), nullptr);
    r->isRegisteredNotifieeIs(true);
    EXPECT_EQ(r->name(), Orv::String8());
    Orv::Ptr<vu::Status> other = Orv::newObject<vu::Status>(Orv::Name("other"));
    r->notifierIs(other);
    EXPECT_EQ(other->orvNotifieeList().head(), r.ptr());
    EXPECT_EQ(other->references(), 1u) << "weak: no count";
  }
}

// The other order: the reactor goes first and the entity's teardown must not meet it.
TEST(WeakReactorOutOfTheList, DiesBeforeItsEntityWithoutATrace) {
  Orv::Ptr<vu::Status> e = Orv::newObject<vu::Status>(Orv::Name("e"));
  auto r = Orv::newObject<vu::StatusRecorder>();
  attach(*r, e, true);
  r->isRegisteredNotifieeIs(false);
  auto moved = Orv::newObject<vu::StatusRecorder>();
  attach(*moved, e, true);
  moved->isRegisteredNotifieeIs(false);
  Orv::Ptr<vu::Status> other = Orv::newObject<vu::Status>(Orv::Name("other"));
  moved->notifierIs(other); // leaves e's keeping altogether
  r = nullptr;
  e = nullptr;
  EXPECT_EQ(moved->orvNotifierRaw(), other.ptr());
  moved->isRegisteredNotifieeIs(true);
  EXPECT_EQ(other->orvNotifieeList().head(), moved.ptr());
}

// A reactor marked for deletion (a zombie) that is destroyed while linked leaves the list
// like any other, so the next notice never reaches it.
TEST(ZombieReactor, DestroyedWhileLinkedLeavesTheList) {
  Orv::Ptr<vu::Status> e = Orv::newObject<vu::Status>(Orv::Name("e"));
  auto r = Orv::newObject<vu::StatusRecorder>();
  attach(*r, e, true);
  r->orvMarkedForDeletionIs(true);
  r = nullptr;
  EXPECT_EQ(e->orvNotifieeList().count(), 0u);
  e->inUseArpEntriesIs(Hardware::Vorn::FapId(1), 2);
}

} // namespace
