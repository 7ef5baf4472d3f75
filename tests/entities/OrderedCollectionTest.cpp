// Ordered collections through their entities: set, delete, delete-all, create and notify
// with their counter steps and notices, iterators across changes, and a randomised run
// against std::map that checks contents, order and the tree after every step.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "support/AllEntities.h"
#include "support/Attach.h"

namespace {

using namespace Testing;
using Hardware::Vorn::FapId;
using vu::Status;

// The suite is instantiated for each type in AllEntityTypes; EntityInfo supplies the functions
// that reach its collections, so the test body names no attribute.
template <class X> class EveryOrderedCollection : public ::testing::Test {};
TYPED_TEST_SUITE(EveryOrderedCollection, AllEntityTypes, EntityTypeNames);

// Each ordered collection of each entity announces through its own handler and id, and
// counts exactly its effective changes.
TYPED_TEST(EveryOrderedCollection, AnnouncesEveryEffectiveChangeThroughItsOwnHandler) {
  using X = TypeParam;
  using R = typename EntityInfo<X>::Recorder;
  for (auto const& p : EntityInfo<X>::collections()) {
    if (!p.ordered)
      continue;
    SCOPED_TRACE(p.name);
    Orv::Ptr<X> e = EntityInfo<X>::make(Orv::Name("e"));
    auto r = Orv::newObject<R>();
    attach(*r, e, true);
    // The effective changes are 9 and 3 set, 3 deleted, 1 set, then 1 and 9 removed by delete-all:
    // six in total. The repeated set and the second delete add nothing.
    p.set(*e, 9);
    p.set(*e, 3);
    p.set(*e, 9); // the value it holds: nothing
    EXPECT_EQ(e->changeCount(), 2u);
    EXPECT_TRUE(p.holds(*e, 3));
    EXPECT_EQ(e->secondCount(), 0u) << "ordered keyed reads move no counter";
    EXPECT_TRUE(p.del(*e, 3));
    EXPECT_FALSE(p.del(*e, 3)) << "an absent key gives the default";
    p.set(*e, 1);
    p.delAll(*e);
    EXPECT_EQ(p.size(*e), 0u);
    EXPECT_EQ(e->changeCount(), 6u);
    // A delete is announced through the same handler as a set, with the key. The last two entries
    // show delete-all going in ascending order, 1 before 9.
    EXPECT_EQ(r->log(),
              (Log{p.heard(9), p.heard(3), p.heard(3), p.heard(1), p.heard(1), p.heard(9)}));
    r->clear();
    // An exception from a handler must not escape from the setter. It is reported to the notifiee
    // with the collection's id, after the handler has logged its own call.
    r->throwInHandler = true;
    p.set(*e, 2);
    EXPECT_EQ(r->log(), (Log{p.heard(2), "exception(" + std::to_string(p.id) + ")"}));
  }
}

class StatusOrdered : public ::testing::Test {
protected:
  Orv::Ptr<Status> s = Orv::newObject<Status>(Orv::Name("s"));
  Orv::Ptr<vu::StatusRecorder> r = Orv::newObject<vu::StatusRecorder>();
  void SetUp() override { attach(*r, s, true); }
};

// Three cases for one key: absent creates an entry, the same value does nothing, and another value
// overwrites the entry. The change counter goes 1, 1, 2.
TEST_F(StatusOrdered, SetCreatesChangesInPlaceOrDoesNothing) {
  auto const& map = s->inUseArpEntries(); // one step of the second counter, once
  s->inUseArpEntriesIs(FapId(7), 3);
  EXPECT_EQ(map.members(), 1u);
  EXPECT_EQ(s->changeCount(), 1u);
  EXPECT_EQ(s->inUseArpEntries(FapId(7)), 3u);
  EXPECT_EQ(r->log(), (Log{"onInUseArpEntries(7)"}));

  // The generation tracks the shape of the collection, not its values. An iterator keeps a copy of
  // it, so an unchanged generation means its position is still good.
  std::uint32_t const generation = map.generation();
  s->inUseArpEntriesIs(FapId(7), 3);
  EXPECT_EQ(s->changeCount(), 1u);
  EXPECT_EQ(map.generation(), generation);
  EXPECT_EQ(r->log().size(), 1u);

  // Taken before the value changes, so reading 4 through it later proves that the node was kept
  // and not replaced.
  auto it = s->inUseArpEntriesIterator(FapId(7));
  s->inUseArpEntriesIs(FapId(7), 4);
  EXPECT_EQ(s->changeCount(), 2u);
  EXPECT_EQ(r->log(), (Log{"onInUseArpEntries(7)", "onInUseArpEntries(7)"}));
  EXPECT_EQ(map.generation(), generation) << "a new value is stored in place";
  EXPECT_EQ(map.members(), 1u);
  EXPECT_EQ(it.value(), 4u);
  EXPECT_EQ(it.generation, map.generation()) << "the iterator is not re-sought";
  // Calls on the stored map reference, keyed reads and iterators leave this counter alone; only
  // fetching the whole collection moved it.
  EXPECT_EQ(s->secondCount(), 1u);
}

TEST_F(StatusOrdered, DeleteReturnsTheLastValueAndTheKeyIsAbsentDuringTheNotice) {
  s->aradLpmBankPercentFreeIs(4, 40);
  // Both variables start with the opposite of what is expected, so the test also fails if the
  // action never runs.
  bool presentDuringNotice = true;
  unsigned int readDuringNotice = 1;
  r->action = [&] {
    presentDuringNotice = s->aradLpmBankPercentFree().isMember(4);
    readDuringNotice = s->aradLpmBankPercentFree(4);
  };
  r->clear();
  EXPECT_EQ(s->aradLpmBankPercentFreeDel(4), 40u);
  EXPECT_FALSE(presentDuringNotice);
  EXPECT_EQ(readDuringNotice, 0u);
  EXPECT_EQ(r->log(), (Log{"onAradLpmBankPercentFree(4)"}));
  EXPECT_EQ(s->changeCount(), 2u);

  r->action = nullptr;
  EXPECT_EQ(s->aradLpmBankPercentFreeDel(4), 0u);
  // The collection is empty by now, so this iterator has no node, and deleting through it acts
  // like deleting an absent key.
  auto end = s->aradLpmBankPercentFreeIterator();
  EXPECT_EQ(s->aradLpmBankPercentFreeDel(end), 0u);
  // One step for the set and one for the only delete that found its key.
  EXPECT_EQ(s->changeCount(), 2u);
  EXPECT_EQ(r->log().size(), 1u);
}

TEST_F(StatusOrdered, DeleteAllGoesInAscendingKeyOrder) {
  s->aradLpmBankPercentFreeDelAll(); // empty: nothing
  EXPECT_EQ(s->changeCount(), 0u);
  unsigned int const max = std::numeric_limits<unsigned int>::max();
  // Inserted out of order on purpose. The keys from 1u << 31 upwards would sort before 0 if they
  // were compared as signed numbers.
  for (unsigned int k : {max, 0u, 17u, 3u, 1u << 31})
    s->aradLpmBankPercentFreeIs(k, 1);
  for (unsigned int k : {2048u, 0u, 100u, 7u})
    s->inUseIpTunnelEntriesIs(FapId(k), 1);
  r->clear();
  s->aradLpmBankPercentFreeDelAll();
  s->inUseIpTunnelEntriesDelAll();
  EXPECT_EQ(r->log(), (Log{"onAradLpmBankPercentFree(0)", "onAradLpmBankPercentFree(3)",
                           "onAradLpmBankPercentFree(17)", "onAradLpmBankPercentFree(2147483648)",
                           "onAradLpmBankPercentFree(4294967295)", "onInUseIpTunnelEntries(0)",
                           "onInUseIpTunnelEntries(7)", "onInUseIpTunnelEntries(100)",
                           "onInUseIpTunnelEntries(2048)"}));
  // Nine sets and nine removals; the delete-all on the empty collection added none.
  EXPECT_EQ(s->changeCount(), 18u);
  EXPECT_TRUE(s->aradLpmBankPercentFree().empty());
  EXPECT_TRUE(s->inUseIpTunnelEntries().empty());
}

// A reactor that changes the collection while delete-all runs: the walk re-seeks past the
// key just removed, so what lies behind it stays and what lies ahead goes.
TEST(OrderedDeleteAll, ReactorsThatChangeTheCollectionMeanwhile) {
  // Logs first and reacts second, so the notices caused by a reaction come after the one that
  // triggered it.
  struct Reacting : vu::StatusRecorder {
    using StatusRecorder::StatusRecorder;
    void onAradLpmBankPercentFree(unsigned int k) override {
      StatusRecorder::onAradLpmBankPercentFree(k);
      // An empty std::function throws when called, hence the check.
      if (react)
        react(k);
    }
    std::function<void(unsigned int)> react;
  };
  struct Case {
    char const* what;
    std::function<void(Status&, unsigned int)> react; // called once per notice
    std::vector<unsigned int> notices;
    std::map<unsigned int, unsigned int> left;
  };
  // Shared by the three reactions and reset for each case. std::exchange sets it before the nested
  // change, so the notice from that change does not react again.
  bool done = false;
  std::vector<Case> const cases{
      {"re-adds the key just removed",
       [&](Status& s, unsigned int k) {
         // Removing 20 gives the first notice and adding it back gives the second. The walk then
         // looks for a key greater than 20 and finds 30, so the new entry survives.
         if (k == 20 && !std::exchange(done, true))
           s.aradLpmBankPercentFreeIs(20, 99);
       },
       {10, 20, 20, 30},
       {{20, 99}}},
      {"adds a greater key",
       [&](Status& s, unsigned int k) {
         // Key 25 is heard twice: when it is added during the notice for 10, and again when the
         // walk reaches and removes it.
         if (k == 10 && !std::exchange(done, true))
           s.aradLpmBankPercentFreeIs(25, 5);
       },
       {10, 25, 20, 25, 30},
       {}},
      {"removes the next key",
       [&](Status& s, unsigned int k) {
         // The nested delete announces 20. The walk then continues from 10 straight to 30, so 20
         // is neither visited nor announced a second time.
         if (k == 10 && !std::exchange(done, true))
           (void)s.aradLpmBankPercentFreeDel(20);
       },
       {10, 20, 30},
       {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    done = false;
    auto s = Orv::newObject<Status>(Orv::Name("s"));
    // Filled before the recorder is attached, so the log holds only what delete-all causes. These
    // sets are the 3 in the change count below.
    for (unsigned int k : {30u, 10u, 20u})
      s->aradLpmBankPercentFreeIs(k, k);
    auto r = Orv::newObject<Reacting>();
    attach(*r, s, true);
    r->react = [&](unsigned int k) { c.react(*s, k); };
    s->aradLpmBankPercentFreeDelAll();
    Log expected;
    for (unsigned int k : c.notices)
      expected.push_back("onAradLpmBankPercentFree(" + std::to_string(k) + ")");
    EXPECT_EQ(r->log(), expected);
    std::map<unsigned int, unsigned int> left;
    for (auto it = s->aradLpmBankPercentFreeIteratorConst(); it.node(); it.advance())
      left[it.key()] = it.value();
    EXPECT_EQ(left, c.left);
    // In the first case this is 3 + 4 = 7: three sets, three removals and the entry added back.
    EXPECT_EQ(s->changeCount(), 3u + c.notices.size()) << "one step per effective change";
  }
}

TEST_F(StatusOrdered, CreateIsSilentAndReplacesAPresentKey) {
  Orv::Ptr<Status::OrvPetraLpmBankPercentFree> first = s->newPetraLpmBankPercentFree(2, 20);
  EXPECT_EQ(first->value, 20u);
  EXPECT_EQ(s->petraLpmBankPercentFree(2), 20u);
  // The entry already holds 20, so the setter finds nothing to do, and the silent create stays
  // unannounced.
  s->petraLpmBankPercentFreeIs(2, 20); // the entry is never announced
  EXPECT_EQ(s->changeCount(), 0u);
  EXPECT_TRUE(r->log().empty());

  // Gives the node for key 2 neighbours on both sides, so that replacing it has to carry over real
  // tree links.
  s->petraLpmBankPercentFreeIs(1, 10);
  s->petraLpmBankPercentFreeIs(3, 30);
  r->clear();
  auto const& map = s->petraLpmBankPercentFree();
  std::uint32_t const generation = map.generation();
  Orv::Ptr<Status::OrvPetraLpmBankPercentFree> second = s->newPetraLpmBankPercentFree(2, 21);
  // Unlike a setter, create puts in a new node even for a present key. That is why the generation
  // moves although the number of members stays 3.
  EXPECT_NE(first, second);
  EXPECT_EQ(first->value, 20u) << "the holder of the old node keeps the old value";
  EXPECT_EQ(second->value, 21u);
  EXPECT_EQ(s->petraLpmBankPercentFree(2), 21u);
  EXPECT_EQ(map.members(), 3u);
  EXPECT_NE(map.generation(), generation);
  EXPECT_TRUE(first->orvLinks.isClear()) << "a replaced node pins nothing";
  EXPECT_TRUE(map.orvCheck());
  // The two steps come from setting keys 1 and 3; neither create counted.
  EXPECT_EQ(s->changeCount(), 2u);
  EXPECT_TRUE(r->log().empty());
}

// The iterator keeps the removed node readable and remembers its key. With 3 and 4 gone, advancing
// looks for the next key above 3 and lands on 5.
TEST_F(StatusOrdered, AnIteratorOnARemovedEntryReadsItAndMovesToTheNextGreaterKey) {
  for (unsigned int k = 1; k <= 6; ++k)
    s->inUseMplsHeadEntriesIs(FapId(k), k * 10);
  auto it = s->inUseMplsHeadEntriesIterator(FapId(3));
  EXPECT_EQ(s->inUseMplsHeadEntriesDel(it), 30u);
  EXPECT_EQ(it.key(), FapId(3));
  EXPECT_EQ(it.value(), 30u);
  (void)s->inUseMplsHeadEntriesDel(FapId(4)); // the next key goes too, by key
  s->inUseMplsHeadEntriesIs(FapId(2), 1);     // behind the iterator: not visited
  it.advance();
  EXPECT_EQ(it.key(), FapId(5));
  EXPECT_EQ(s->inUseMplsHeadEntriesIteratorConst(FapId(4)).key(), FapId(5))
      << "an iterator at an absent key stands on the next greater one";
  // From 5 the two steps lead to 6 and then past the end.
  it.advance();
  it.advance();
  ASSERT_FALSE(it.node());
  std::uint32_t const changes = s->changeCount();
  EXPECT_EQ(s->inUseMplsHeadEntriesDel(it), 0u);
  EXPECT_EQ(s->changeCount(), changes);
}

// Thousands of random sets, deletes (by key, at an iterator, all) and creates on one entity
// collection, against std::map: contents, order, tree invariants, counter and notices.
TEST(OrderedRandomised, MatchesStdMapStepByStep) {
  auto s = Orv::newObject<Status>(Orv::Name("s"));
  auto r = Orv::newObject<vu::StatusRecorder>();
  attach(*r, s, true);
  // The reference is taken once and reused, so the loop does not move the second counter.
  auto const& map = s->aradLpmBankPercentFreeUncommitted();
  std::map<unsigned int, unsigned int> model;
  std::uint32_t changes = 0;
  std::size_t notices = 0;
  // A fixed seed repeats the same sequence on every run, so a reported step number can be
  // reproduced.
  std::mt19937 rng(4711);
  for (int step = 0; step < 6000; ++step) {
    // Only 300 keys and three values over 6000 steps, so present keys and equal values come up
    // often. Value 0 is included although an absent key also reads as 0; the walk below tells the
    // two apart.
    unsigned int const key = rng() % 300;
    unsigned int const value = rng() % 3;
    unsigned int const op = rng() % 100;
    if (op < 50) {
      auto found = model.find(key);
      // Effective means that the key is absent or holds another value. The bool then adds 0 or 1
      // to both totals.
      bool const effective = found == model.end() || found->second != value;
      s->aradLpmBankPercentFreeUncommittedIs(key, value);
      model[key] = value;
      changes += effective;
      notices += effective;
    } else if (op < 75) {
      auto found = model.find(key);
      unsigned int const expected = found == model.end() ? 0 : found->second;
      ASSERT_EQ(s->aradLpmBankPercentFreeUncommittedDel(key), expected);
      if (found != model.end()) {
        model.erase(found);
        ++changes;
        ++notices;
      }
    } else if (op < 88) {
      auto it = s->aradLpmBankPercentFreeUncommittedIterator(key);
      // An iterator at an absent key stands on the next greater one, just as lower_bound does.
      // Beyond the greatest key both are at the end and the delete gives 0.
      auto found = model.lower_bound(key);
      unsigned int const expected = found == model.end() ? 0 : found->second;
      ASSERT_EQ(s->aradLpmBankPercentFreeUncommittedDel(it), expected);
      if (found != model.end()) {
        model.erase(found);
        ++changes;
        ++notices;
      }
    } else if (op < 99) {
      // Create adds or replaces without counting or notifying, so only the model's contents change
      // here.
      auto n = s->newAradLpmBankPercentFreeUncommitted(key, value);
      ASSERT_EQ(n->key, key);
      model[key] = value;
    } else {
      s->aradLpmBankPercentFreeUncommittedDelAll();
      // Delete-all counts and announces once per entry, so the size must be added before the model
      // is cleared.
      changes += static_cast<std::uint32_t>(model.size());
      notices += model.size();
      model.clear();
    }
    ASSERT_EQ(s->changeCount(), changes) << "step " << step;
    // The log is never cleared, so its size is the running total of notices.
    ASSERT_EQ(r->log().size(), notices) << "step " << step;
    ASSERT_EQ(map.members(), model.size());
    ASSERT_TRUE(map.orvCheck()) << "step " << step;
    // Both containers are walked in step. The check inside the loop guards the model's end before
    // it is dereferenced, and the one after it catches entries the collection lacks.
    auto m = model.begin();
    for (auto it = s->aradLpmBankPercentFreeUncommittedIteratorConst(); it.node(); it.advance()) {
      ASSERT_NE(m, model.end());
      ASSERT_EQ(it.key(), m->first);
      ASSERT_EQ(it.value(), m->second);
      ++m;
    }
    ASSERT_EQ(m, model.end());
    unsigned int const probe = rng() % 300;
    auto found = model.find(probe);
    ASSERT_EQ(s->aradLpmBankPercentFreeUncommitted(probe),
              found == model.end() ? 0 : found->second);
  }
  EXPECT_EQ(s->secondCount(), 1u) << "only the one whole-collection read";
}

} // namespace
