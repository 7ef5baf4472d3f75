// The intrusive notifiee list, its snapshot iterator and its snapshot walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Orv/ListRaw.h"

namespace {

struct Node : Orv::PtrInterface {
  Node* orvNext = nullptr;
};

std::vector<Node*> walk(Orv::ListRaw<Node> const& l) {
  std::vector<Node*> out;
  for (Node* n = l.head(); n; n = n->orvNext)
    out.push_back(n);
  return out;
}

class ListRawTest : public ::testing::Test {
protected:
  Orv::Ptr<Node> a = Orv::newObject<Node>();
  Orv::Ptr<Node> b = Orv::newObject<Node>();
  Orv::Ptr<Node> c = Orv::newObject<Node>();
  Orv::ListRaw<Node> list;
};

TEST_F(ListRawTest, LinksAtBothEndsAndCountsEveryChange) {
  list.linkTail(b.ptr());
  EXPECT_EQ(list.head(), b.ptr());
  EXPECT_EQ(list.tail(), b.ptr());
  list.linkHead(a.ptr());
  list.linkTail(c.ptr());
  EXPECT_EQ(walk(list), (std::vector<Node*>{a.ptr(), b.ptr(), c.ptr()}));
  EXPECT_EQ(list.count(), 3u);
  EXPECT_EQ(list.generation(), 3u);
  EXPECT_EQ(a->references(), 1u) << "the list holds no references";
}

TEST_F(ListRawTest, UnlinkFixesHeadTailAndIgnoresStrangers) {
  list.linkTail(a.ptr());
  list.linkTail(b.ptr());
  list.linkTail(c.ptr());
  EXPECT_TRUE(list.unlink(c.ptr()));
  EXPECT_EQ(list.tail(), b.ptr());
  EXPECT_TRUE(list.unlink(a.ptr()));
  EXPECT_EQ(list.head(), b.ptr());
  EXPECT_EQ(list.generation(), 5u);

  Orv::Ptr<Node> stranger = Orv::newObject<Node>();
  EXPECT_FALSE(list.unlink(stranger.ptr()));
  EXPECT_FALSE(list.unlink(a.ptr()));
  EXPECT_EQ(list.count(), 1u);
  EXPECT_EQ(list.generation(), 5u) << "a failed unlink changes nothing";

  EXPECT_TRUE(list.unlink(b.ptr()));
  EXPECT_EQ(list.head(), nullptr);
  EXPECT_EQ(list.tail(), nullptr);
  EXPECT_EQ(list.count(), 0u);
}

TEST_F(ListRawTest, DeleteAllClearsLinksAndRaisesGenerationOnce) {
  list.linkTail(a.ptr());
  list.linkTail(b.ptr());
  list.linkTail(c.ptr());
  list.deleteAll();
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.generation(), 4u);
  EXPECT_EQ(list.head(), nullptr);
  for (Node* n : {a.ptr(), b.ptr(), c.ptr()}) {
    EXPECT_EQ(n->orvNext, nullptr);
    EXPECT_EQ(n->references(), 1u);
  }
  list.deleteAll();
  EXPECT_EQ(list.generation(), 5u) << "emptying an empty list still counts";
}

TEST_F(ListRawTest, GenerationWraps) {
  list.orvGenerationIs(0xffffffffu);
  list.linkTail(a.ptr());
  EXPECT_EQ(list.generation(), 0u);
}

TEST_F(ListRawTest, SnapshotSkipsElementsOnlyItHolds) {
  list.linkTail(a.ptr());
  list.linkTail(b.ptr());
  list.linkTail(c.ptr());
  std::vector<Node*> seen;
  {
    Orv::SnapshotIterator<Orv::ListRaw<Node>> it(list);
    EXPECT_EQ(a->references(), 2u);
    Node* bRaw = b.ptr();
    while (it.valid()) {
      seen.push_back(it.current());
      if (it.current() == a.ptr()) {
        list.unlink(bRaw); // b's owner lets go during the walk
        b = nullptr;
      }
      it.advance();
    }
  }
  EXPECT_EQ(seen, (std::vector<Node*>{a.ptr(), c.ptr()}));
  EXPECT_EQ(a->references(), 1u);
  EXPECT_EQ(c->references(), 1u);
}

// Random links, unlinks, drops and nested walks (by iterator, by snapshotWalk and by its parts,
// each may stop early) against a model of the list, of every element's count and of when it dies.
// Walks over an unchanged list share the list's block of elements; a change during a walk makes the
// list let go of it while the walk still reads it. VORN_MODEL_SEEDS asks for more seeds.
struct Counted : Orv::PtrInterface {
  Counted(int i, std::vector<int>* log) : id(i), dead(log) {}
  ~Counted() override { dead->push_back(id); }
  Counted* orvNext = nullptr;
  int id;
  std::vector<int>* dead;
};

class SnapshotModel {
public:
  explicit SnapshotModel(unsigned seed) : rng_(seed) {}

  // Runs `steps` random operations; returns what first broke, else "".
  std::string run(int steps) {
    for (int i = 0; i < steps && broke_.empty(); ++i)
      step(0);
    while (!linked_.empty() && broke_.empty()) // unlinks and drops what is left
      unlinkAndDrop(linked_.front());
    check();
    return broke_;
  }

private:
  static constexpr int kMaxDepth = 2;

  void step(int depth) {
    switch (rng_() % 6) {
    case 0:
    case 1:
      link(rng_() % 2 == 0);
      break;
    case 2:
      if (!linked_.empty())
        unlinkAndDrop(linked_[rng_() % linked_.size()]);
      break;
    case 3:
      if (!linked_.empty()) // unlinked, but its owner keeps it
        unlink(linked_[rng_() % linked_.size()]);
      break;
    default:
      if (depth < kMaxDepth)
        walk(depth + 1);
      break;
    }
    check();
  }

  void link(bool atHead) {
    int const id = nextId_++;
    owners_.push_back(Orv::newObject<Counted>(id, &dead_));
    counts_.push_back(1);
    Counted* n = owners_.back().ptr();
    atHead ? list_.linkHead(n) : list_.linkTail(n);
    linked_.insert(atHead ? linked_.begin() : linked_.end(), id);
  }
  void unlink(int id) {
    list_.unlink(owners_[id].ptr());
    linked_.erase(std::find(linked_.begin(), linked_.end(), id));
  }
  void unlinkAndDrop(int id) {
    unlink(id);
    owners_[id] = nullptr;
    drop(id);
  }
  void drop(int id) {
    if (--counts_[id] == 0)
      expectDead_.push_back(id);
  }

  // One snapshot walk, with random operations (nested walks among them) at every element,
  // taken at random with the iterator, with snapshotWalk or with the parts of it a dispatch
  // calls itself once the block is made; any may stop early (a break out of the iterator's
  // loop, an exception out of the visit).
  void walk(int depth) {
    std::vector<int> items = linked_;
    for (int id : items)
      ++counts_[id];
    std::size_t index = 0;
    std::vector<int> expected;
    std::vector<int> seen;
    // Past the element just visited: the walk lets go of it and of every following element
    // that only the walk still holds.
    auto const advance = [&] {
      drop(items[index++]);
      while (index < items.size() && counts_[items[index]] == 1)
        drop(items[index++]);
      check();
    };
    // Visits the element; true when the walk is to stop here.
    auto const visit = [&](Counted const& n) {
      seen.push_back(n.id);
      expected.push_back(index < items.size() ? items[index] : -1);
      if (rng_() % 2 == 0)
        step(depth);
      return !broke_.empty() || rng_() % 8 == 0;
    };
    bool stopped = false;
    unsigned const how = rng_() % 3;
    if (how == 0) {
      Orv::SnapshotIterator<Orv::ListRaw<Counted>> it(list_);
      check();
      while (it.valid()) {
        if (visit(*it.current())) {
          stopped = true;
          break;
        }
        it.advance();
        advance();
      }
    } else {
      struct Stop {};
      auto const step = [&](Counted& n) {
        if (!seen.empty())
          advance();
        if (visit(n))
          throw Stop{};
      };
      try {
        Orv::ListRawBlock<Counted>* const block = list_.orvMadeBlock();
        if (how == 1 || !block || Orv::VFPtrInterface::enableThreadSafePointers)
          Orv::snapshotWalk(list_, step);
        else if (list_.count() == 1) // the two parts, as a dispatch takes them
          Orv::snapshotWalkSole(*list_.head(), step);
        else
          Orv::snapshotWalkBlock(block, step);
        if (!seen.empty())
          advance();
      } catch (Stop const&) {
        stopped = true;
      }
    }
    if (stopped) // the walk let go of every element it had not passed
      while (index < items.size())
        drop(items[index++]);
    check();
    if (seen != expected)
      fail("a walk at depth " + std::to_string(depth) + " called the wrong elements");
  }

  void check() {
    if (!broke_.empty())
      return;
    std::vector<int> listed;
    for (Counted* n = list_.head(); n; n = n->orvNext)
      listed.push_back(n->id);
    if (listed != linked_ || list_.count() != linked_.size())
      return fail("the list's elements");
    if (dead_ != expectDead_)
      return fail("the elements destroyed, or when");
    for (int id : linked_)
      if (owners_[id]->references() != counts_[id])
        return fail("the count of element " + std::to_string(id));
  }
  void fail(std::string what) { broke_ = std::move(what); }

  std::mt19937 rng_;
  // Declared before the list and its elements, which log into it as they die.
  std::vector<int> dead_;
  std::vector<int> expectDead_;
  std::vector<Orv::Ptr<Counted>> owners_; // by id; null once its owner let go
  Orv::ListRaw<Counted> list_;            // goes before the elements it links
  std::vector<std::uint32_t> counts_;     // by id: the owner's count and every snapshot's
  std::vector<int> linked_;               // the ids in list order
  int nextId_ = 0;
  std::string broke_;
};

TEST(ListRawModel, SnapshotsMatchAModelUnderRandomChanges) {
  char const* env = std::getenv("VORN_MODEL_SEEDS");
  unsigned const seeds = env ? static_cast<unsigned>(std::stoul(env)) : 200;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    SnapshotModel model(seed);
    ASSERT_EQ(model.run(60), "") << "seed " << seed;
  }
}

TEST(ListRawModel, AWalkOutlivesItsList) {
  std::vector<int> dead;
  auto a = Orv::newObject<Counted>(0, &dead);
  auto b = Orv::newObject<Counted>(1, &dead);
  auto list = std::make_unique<Orv::ListRaw<Counted>>();
  list->linkTail(a.ptr());
  list->linkTail(b.ptr());
  std::vector<int> seen;
  {
    Orv::SnapshotIterator<Orv::ListRaw<Counted>> first(*list); // makes the shared block
    Orv::SnapshotIterator<Orv::ListRaw<Counted>> it(*list);
    EXPECT_EQ(a->references(), 3u);
    list.reset(); // the list goes while both walks still read its block
    for (; it.valid(); it.advance())
      seen.push_back(it.current()->id);
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));
  EXPECT_EQ(a->references(), 1u);
  EXPECT_EQ(b->references(), 1u);
  EXPECT_TRUE(dead.empty());
}

} // namespace
