// Orv::RbTreeMap: search, order, generation, the iterators' re-seek rule, replacement and
// teardown, and a randomised run against std::map with the red-black invariants checked
// after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "Hardware/Vorn/FapId.h"
#include "Orv/RbTreeMap.h"
#include "support/AllocCounter.h"

namespace {

using Hardware::Vorn::FapId;

// Raised and lowered by U32Node alone; the other node classes leave it untouched. Tests compare it
// with a value read earlier, not with zero.
int liveNodes = 0;

// A node class with the layout the ordered collections generate: base, key, value, links.
class U32Node : public Orv::RbTreeMapNode<unsigned int, unsigned int> {
public:
  U32Node(unsigned int k, unsigned int v) : RbTreeMapNode(k, v) { ++liveNodes; }
  ~U32Node() override { --liveNodes; }
};
using U32Map = Orv::RbTreeMap<U32Node, unsigned int, unsigned int>;

class FapNode : public Orv::RbTreeMapNode<FapId, unsigned int> {
public:
  FapNode(FapId k, unsigned int v) : RbTreeMapNode(k, v) {}
};
using FapMap = Orv::RbTreeMap<FapNode, FapId, unsigned int>;

// A node whose PtrInterface part is not at its start and whose members have other names:
// the tree reaches the link block through its offset from the PtrInterface part.
struct Padding {
  // The virtual destructor and the array give this base a size of its own, which pushes the
  // PtrInterface part of OddNode away from the object's start.
  virtual ~Padding() = default;
  std::uint64_t pad[3] = {1, 2, 3};
};
class OddNode : public Padding, public Orv::PtrInterface {
public:
  OddNode(unsigned int k, unsigned int v) : id(k), payload(v) {}
  unsigned int id;
  unsigned int payload;
  Orv::RbTreeMapLinks tree;
};

} // namespace

// Tells the map where OddNode keeps its key, value and links, since it has none of the usual
// member names. A specialisation has to stand in a namespace enclosing the template and ahead of
// the first use of the map with this node, which is why the unnamed namespace is closed here and
// reopened below.
template <> struct Orv::RbTreeMapNodeTraits<OddNode> {
  static unsigned int const& key(OddNode const& n) noexcept { return n.id; }
  static unsigned int& value(OddNode& n) noexcept { return n.payload; }
  static unsigned int const& value(OddNode const& n) noexcept { return n.payload; }
  static RbTreeMapLinks& links(OddNode& n) noexcept { return n.tree; }
  static RbTreeMapLinks const& links(OddNode const& n) noexcept { return n.tree; }
};

namespace {

using OddMap = Orv::RbTreeMap<OddNode, unsigned int, unsigned int>;

// Walks from the smallest key until the iterator's node is null, so an empty map gives an empty
// vector.
template <class Map> std::vector<unsigned int> keysOf(Map const& m) {
  std::vector<unsigned int> out;
  for (typename Map::IteratorConst it(&m); it.node(); it.advance())
    out.push_back(it.key());
  return out;
}

// Links a new node and returns a counted pointer to it. A caller that ignores the result leaves
// the tree as the node's only holder. A node displaced by an equal key is let go here, so tests
// that need it call newMember themselves.
Orv::Ptr<U32Node> put(U32Map& m, unsigned int k, unsigned int v) {
  auto n = Orv::newObject<U32Node>(k, v);
  m.newMember(n);
  return n;
}

TEST(RbTreeMap, EmptyMapIsBuiltInPlaceWithoutAllocation) {
  auto const before = Testing::globalAllocations();
  {
    U32Map m;
    EXPECT_EQ(m.generation(), 1u);
    EXPECT_EQ(m.members(), 0u);
    EXPECT_EQ(m.rootNode(), nullptr);
    EXPECT_EQ(m.find(0), nullptr);
    EXPECT_EQ(m.lowerBound(0), nullptr);
    U32Map::IteratorConst it(&m);
    EXPECT_EQ(it.node(), nullptr);
    EXPECT_FALSE(it.hasBookmark());
    it.advance(); // at the end stays at the end
    EXPECT_EQ(it.node(), nullptr);
    EXPECT_TRUE(m.orvCheck());
  }
  // Read after the block has closed, so the map's destructor is covered as well as its
  // construction and the lookups.
  EXPECT_EQ(Testing::globalAllocations(), before);
}

TEST(RbTreeMap, KeepsKeysSortedAndChangesGenerationOnEveryLink) {
  U32Map m;
  std::uint32_t g = m.generation();
  // The keys arrive unsorted and include both ends of the unsigned range, where a comparison done
  // by subtraction would go wrong.
  for (unsigned int k : {50u, 20u, 80u, 10u, 30u, 70u, 90u, 0u, 4294967295u}) {
    put(m, k, k + 1);
    EXPECT_NE(m.generation(), g);
    g = m.generation();
    EXPECT_TRUE(m.orvCheck());
  }
  EXPECT_EQ(m.members(), 9u);
  EXPECT_EQ(keysOf(m), (std::vector<unsigned>{0, 10, 20, 30, 50, 70, 80, 90, 4294967295u}));
  ASSERT_NE(m.find(30), nullptr);
  EXPECT_EQ(m.find(30)->value, 31u);
  // The stored value was k + 1, which wraps to 0 for the largest unsigned key.
  EXPECT_EQ(m[4294967295u]->value, 0u);
  EXPECT_EQ(m.find(31), nullptr);
  EXPECT_TRUE(m.isMember(0));
  // lowerBound accepts an equal key and upperBound does not: for 30 they give 30 and 50, while for
  // the absent 31 lowerBound moves up to 50.
  EXPECT_EQ(m.lowerBound(31)->key, 50u);
  EXPECT_EQ(m.lowerBound(30)->key, 30u);
  EXPECT_EQ(m.upperBound(30)->key, 50u);
  EXPECT_EQ(m.upperBound(4294967295u), nullptr);
  EXPECT_EQ(m.first()->key, 0u);
}

TEST(RbTreeMap, LookupsAllocateNothingAndTakeNoCount) {
  U32Map m;
  for (unsigned int k = 0; k < 100; ++k)
    put(m, k, k);
  U32Node* n = m.find(42);
  ASSERT_NE(n, nullptr);
  auto const refs = n->references();
  auto const before = Testing::globalAllocations();
  unsigned int sum = 0;
  // Half of these lookups miss: keys 100 to 199 return null and add nothing, so the sum is 0 + 1 +
  // ... + 99 = 4950.
  for (unsigned int k = 0; k < 200; ++k)
    if (U32Node* f = m.find(k))
      sum += f->value;
  U32Map::IteratorConst it(&m, 42);
  EXPECT_EQ(Testing::globalAllocations(), before);
  EXPECT_EQ(sum, 4950u);
  EXPECT_EQ(n->references(), refs + 1); // only the iterator counts it
}

TEST(RbTreeMap, FapIdKeysOrderByTheirOperatorLess) {
  FapMap m;
  for (unsigned int v : {2048u, 7u, 0u, 1024u, 3u})
    m.newMember(Orv::newObject<FapNode>(FapId(v), v));
  std::vector<unsigned int> order;
  for (FapMap::IteratorConst it(&m); it.node(); it.advance())
    order.push_back(it.key().value());
  EXPECT_EQ(order, (std::vector<unsigned>{0, 3, 7, 1024, 2048}));
  EXPECT_NE(m.find(FapId(7)), nullptr);
  EXPECT_EQ(m.find(FapId(8)), nullptr);
  EXPECT_TRUE(m.orvCheck());
}

TEST(RbTreeMap, HasBookmarkIsFalseAtTheEndAndAtTheDefaultKey) {
  U32Map m;
  put(m, 0, 5);
  put(m, 9, 5);
  U32Map::Iterator at0(&m, 0);
  U32Map::IteratorConst at9(&m, 9);
  U32Map::TIterator end(&m, 10);
  Orv::RbTreeMap<U32Node, unsigned, unsigned>::IteratorConst const& viaBase = at0;
  // The iterator does stand on a node here, but its key 0 equals the default unsigned key, and
  // that alone makes the answer false.
  EXPECT_FALSE(viaBase.hasBookmark()); // reached through the virtual table
  EXPECT_TRUE(at9.hasBookmark());
  EXPECT_EQ(end.node(), nullptr);
  EXPECT_FALSE(end.hasBookmark());

  FapMap f;
  f.newMember(Orv::newObject<FapNode>(FapId(2048), 1));
  f.newMember(Orv::newObject<FapNode>(FapId(0), 1));
  // For FapId the default key is 2048 rather than 0, so the two results are the reverse of what
  // the unsigned keys give.
  EXPECT_FALSE(FapMap::Iterator(&f, FapId(2048)).hasBookmark());
  EXPECT_TRUE(FapMap::Iterator(&f, FapId(0)).hasBookmark());
  EXPECT_FALSE(FapMap::Iterator(&f, FapId(2047)).hasBookmark()); // lands on 2048
}

TEST(RbTreeMap, IteratorAtAnAbsentKeyStandsOnTheNextGreaterKeyOrAtTheEnd) {
  U32Map m;
  for (unsigned int k : {10u, 20u, 30u})
    put(m, k, k);
  EXPECT_EQ(U32Map::IteratorConst(&m, 15).key(), 20u);
  EXPECT_EQ(U32Map::IteratorConst(&m, 20).key(), 20u);
  EXPECT_EQ(U32Map::IteratorConst(&m, 0).key(), 10u);
  EXPECT_EQ(U32Map::IteratorConst(&m, 31).node(), nullptr);
  U32Map::IteratorConst it(&m, 15);
  // The iterator records the map's generation when it is positioned; after a later change the two
  // differ until the iterator advances again.
  EXPECT_EQ(it.generation, m.generation());
  EXPECT_EQ(it.orvWord, 0u);
  EXPECT_EQ(it.collection, &m);
}

TEST(RbTreeMap, NullMapIteratorIsAtItsEnd) {
  // The cast gives the null a map pointer type, so the constructor taking a map is the one called.
  U32Map::IteratorConst it(static_cast<U32Map const*>(nullptr));
  EXPECT_EQ(it.node(), nullptr);
  EXPECT_EQ(it.collection, nullptr);
  it.advance();
  EXPECT_EQ(it.node(), nullptr);
}

TEST(RbTreeMap, AdvanceAfterChangesVisitsGreaterAddedKeysOnly) {
  U32Map m;
  for (unsigned int k : {10u, 20u, 30u})
    put(m, k, k);
  // Placed before the three insertions, so its position is out of date at the first advance. The
  // next key must come from the map as it is then: 25, not the 30 that followed 20 when the
  // iterator was made.
  U32Map::IteratorConst it(&m, 20);
  put(m, 5, 0);  // smaller: never visited
  put(m, 25, 0); // greater: visited
  put(m, 40, 0);
  std::vector<unsigned int> seen;
  for (; it.node(); it.advance())
    seen.push_back(it.key());
  EXPECT_EQ(seen, (std::vector<unsigned>{20, 25, 30, 40}));
}

TEST(RbTreeMap, IteratorOnARemovedNodeReadsItAndAdvancesToTheNextGreaterKey) {
  U32Map m;
  // Keys run from 10 to 200 and values from 1 to 20, so key 70 carries value 7.
  for (unsigned int k = 1; k <= 20; ++k)
    put(m, k * 10, k);
  U32Map::Iterator it(&m, 70);
  U32Node* n = it.node();
  auto const g = m.generation();
  // del hands back a counted pointer to the unlinked node. Together with the iterator that makes
  // two holders, and clearing the pointer further down leaves one.
  auto removed = m.del(70);
  ASSERT_EQ(removed.ptr(), n);
  EXPECT_NE(m.generation(), g);
  EXPECT_EQ(m.members(), 19u);
  EXPECT_EQ(m.find(70), nullptr);
  EXPECT_TRUE(n->orvLinks.isClear()); // pins no subtree, never walked through
  removed = nullptr;
  EXPECT_EQ(n->references(), 1u); // the iterator alone keeps it
  EXPECT_EQ(it.key(), 70u);
  EXPECT_EQ(it.value(), 7u);
  // With 70 and 80 both gone, the iterator can't rely on a remembered successor. It searches for
  // the smallest key above its own 70 and finds 90.
  m.del(80); // its successor goes too
  it.advance();
  EXPECT_EQ(it.key(), 90u);
  EXPECT_EQ(it.generation, m.generation());
  EXPECT_EQ(it.orvWord, 0u);
  EXPECT_TRUE(m.orvCheck());

  // Removing the greatest key leaves nothing above 200, so the advance must end at a null node.
  U32Map::Iterator last(&m, 200);
  m.del(200);
  last.advance();
  EXPECT_EQ(last.node(), nullptr);
}

TEST(RbTreeMap, ReplaceKeepsTheOldNodeAliveForItsHolder) {
  U32Map m;
  for (unsigned int k : {1u, 2u, 3u, 4u, 5u})
    put(m, k, k);
  // This hold and the iterator below are taken before the replacement, so the displaced node has
  // holders besides the pointer newMember returns.
  Orv::Ptr<U32Node> oldNode(m.find(3));
  U32Map::IteratorConst it(&m, 3);
  auto const g = m.generation();
  auto fresh = Orv::newObject<U32Node>(3, 33);
  auto displaced = m.newMember(fresh);
  EXPECT_EQ(displaced, oldNode);
  EXPECT_NE(m.generation(), g);
  EXPECT_EQ(m.members(), 5u);
  EXPECT_EQ(m.find(3), fresh.ptr());
  EXPECT_EQ(oldNode->value, 3u); // the holder still sees the old value
  EXPECT_TRUE(oldNode->orvLinks.isClear());
  EXPECT_TRUE(m.orvCheck());
  EXPECT_EQ(it.value(), 3u);
  // The copy remains on the replaced node while the original moves on to key 4. Once displaced and
  // oldNode are cleared it is the last holder, so overwriting it with an empty iterator is what
  // frees the node.
  U32Map::IteratorConst stay(it);
  it.advance(); // re-seeks past key 3
  EXPECT_EQ(it.key(), 4u);
  // The replaced node is freed when its last holder, here an iterator, lets go.
  int const live = liveNodes;
  displaced = nullptr;
  oldNode = nullptr;
  EXPECT_EQ(liveNodes, live);
  EXPECT_EQ(stay.value(), 3u);
  stay = U32Map::IteratorConst();
  EXPECT_EQ(liveNodes, live - 1);
}

TEST(RbTreeMap, ReplacingTheRootAndInnerNodesKeepsTheTreeValid) {
  U32Map m;
  for (unsigned int k = 0; k < 64; ++k)
    put(m, k, k);
  for (unsigned int k = 0; k < 64; ++k) {
    // Holding the old root keeps its memory from being reused, so comparing it with the displaced
    // pointer really compares the same node, and its key can still be read.
    Orv::Ptr<U32Node> root(static_cast<U32Node*>(m.rootNode()));
    auto displaced = m.newMember(Orv::newObject<U32Node>(root->key, 1000 + k));
    EXPECT_EQ(displaced, root);
    // This reads the new root. The temporary pointer that brought it in died with the previous
    // statement, so a count above 1 would mean the replacement left a reference behind.
    EXPECT_EQ(m.rootNode()->references(), 1u); // the tree's count only
    ASSERT_TRUE(m.orvCheck());
  }
  // The second pass replaces each key once, which covers leaves and inner nodes as well as the
  // root.
  for (unsigned int k = 0; k < 64; ++k) {
    m.newMember(Orv::newObject<U32Node>(k, 2000 + k));
    ASSERT_TRUE(m.orvCheck());
  }
  EXPECT_EQ(m.members(), 64u);
  for (unsigned int k = 0; k < 64; ++k)
    EXPECT_EQ(m.find(k)->value, 2000 + k);
}

// The delete-all pattern of the ordered collections: delete at the iterator, then advance.
TEST(RbTreeMap, DeleteAllByIteratorGoesInAscendingOrderWithReentrantChanges) {
  U32Map m;
  for (unsigned int k : {5u, 1u, 9u, 3u, 7u})
    put(m, k, k);
  std::vector<unsigned int> removed;
  // Each reaction runs once. If the loop wrongly came back to key 3, it would end with a repeated
  // entry in removed instead of adding and deleting the key forever.
  bool readded = false, addedGreater = false, removedNext = false;
  U32Map::Iterator it(&m);
  while (it.node()) {
    unsigned int const k = it.key();
    Orv::Ptr<U32Node> hold(it.node());
    // The iterator stays on the node just unlinked and still knows its key, which is all the
    // advance at the end of the loop needs.
    m.memberDel(it.node());
    removed.push_back(k);
    // What reactors do during the notification of the removal:
    if (k == 3 && !readded) {
      readded = true;
      // The advance looks for keys strictly greater than 3, so the new node with the same key is
      // passed over and survives the loop.
      put(m, 3, 33); // the key just removed: stays
    }
    if (k == 5 && !addedGreater) {
      addedGreater = true;
      put(m, 8, 8); // a greater key: removed later in the same loop
    }
    if (k == 7 && !removedNext) {
      removedNext = true;
      Orv::Ptr<U32Node> next(m.find(8));
      m.memberDel(next.ptr()); // the next key: no skip, no repetition
    }
    it.advance();
  }
  // Key 8 is missing because it was added at 5 and taken out again at 7, before the iterator
  // reached it; from 7 the advance goes straight to 9.
  EXPECT_EQ(removed, (std::vector<unsigned>{1, 3, 5, 7, 9}));
  EXPECT_EQ(keysOf(m), (std::vector<unsigned>{3}));
  EXPECT_EQ(m.find(3)->value, 33u);
}

TEST(RbTreeMap, NodesAreReachedThroughTheLinkBlockOffset) {
  OddMap m;
  std::vector<Orv::Ptr<OddNode>> nodes;
  for (unsigned int k = 0; k < 200; ++k) {
    // 37 and 200 share no factor, so this yields each key from 0 to 199 exactly once in scattered
    // order: 0, 37, 74, 111, 148, 185, 22 and so on.
    auto n = Orv::newObject<OddNode>((k * 37) % 200, k);
    nodes.push_back(n);
    m.newMember(n);
    ASSERT_TRUE(m.orvCheck());
  }
  std::vector<unsigned int> keys;
  for (OddMap::IteratorConst it(&m); it.node(); it.advance())
    keys.push_back(it.key());
  ASSERT_EQ(keys.size(), 200u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  for (unsigned int k = 0; k < 200; k += 3) {
    m.del(k);
    ASSERT_TRUE(m.orvCheck());
  }
  // The loop removed 0, 3, ..., 198, which is 67 keys, leaving 133.
  EXPECT_EQ(m.members(), 200u - 67u);
}

TEST(RbTreeMap, IteratorsCountTheirNodeAndCopiesAddOne) {
  U32Map m;
  auto n = put(m, 1, 1);
  EXPECT_EQ(n->references(), 2u); // the caller and the tree
  {
    U32Map::IteratorConst a(&m);
    EXPECT_EQ(n->references(), 3u);
    U32Map::IteratorConst b(a);
    EXPECT_EQ(n->references(), 4u);
    U32Map::IteratorConst c(std::move(b));
    EXPECT_EQ(n->references(), 4u);
    EXPECT_EQ(b.node(), nullptr);
    // Both iterators already stand on the same node, so the assignment gives up one count and
    // takes one: the caller, the tree, a and c still make 4.
    a = c;
    EXPECT_EQ(n->references(), 4u);
    // Stepping past the only node reaches the end, and the iterator gives up its count at once
    // rather than when it is destroyed.
    ++a;
    EXPECT_EQ(n->references(), 3u);
    EXPECT_TRUE(a == m.end());
  }
  EXPECT_EQ(n->references(), 2u);
}

TEST(RbTreeMap, ReferenceOperationsOfTheCollectionBase) {
  U32Map m;
  auto n = put(m, 4, 4);
  U32Map::IteratorConst it(&m);
  Orv::BaseRefCollection<Orv::PtrInterface> const& base = m;
  // The copy is a raw pointer that owns one count, the fourth after the caller, the tree and the
  // iterator. Nothing releases it automatically, so it has to be paired with iteratorDelete.
  Orv::PtrInterface* copy = base.iteratorSpaceCopy(it);
  EXPECT_EQ(copy, n.ptr());
  EXPECT_EQ(n->references(), 4u);
  Orv::BaseCollection::StrepIterator s;
  s.current = copy;
  base.iteratorDelete(s);
  EXPECT_EQ(s.current, copy); // the pointer stays in place
  EXPECT_EQ(n->references(), 3u);
  // An iterator without a node is accepted by both operations: the copy is null and the delete has
  // nothing to release.
  Orv::BaseCollection::StrepIterator none;
  EXPECT_EQ(base.iteratorSpaceCopy(none), nullptr);
  base.iteratorDelete(none);
}

TEST(RbTreeMap, RangeForWalksAscending) {
  U32Map m;
  for (unsigned int k : {3u, 1u, 2u})
    put(m, k, k * 10);
  std::vector<unsigned int> values;
  for (U32Node& n : m)
    values.push_back(n.value);
  EXPECT_EQ(values, (std::vector<unsigned>{10, 20, 30}));
}

// An entity declares its ordered collection before the nested node class is complete.
class EarlyOwner {
public:
  class Entry;
  // Constructor and destructor are only declared here and defaulted after Entry is defined.
  // Defaulting them inside the class could instantiate map code that needs the complete node type,
  // such as the release of its nodes.
  EarlyOwner();
  ~EarlyOwner();
  Orv::RbTreeMap<Entry, unsigned int, unsigned int> entries;
};
class EarlyOwner::Entry : public Orv::RbTreeMapNode<unsigned int, unsigned int> {
public:
  using RbTreeMapNode::RbTreeMapNode;
};
EarlyOwner::EarlyOwner() = default;
EarlyOwner::~EarlyOwner() = default;

TEST(RbTreeMap, NodeMayBeIncompleteWhereTheMapIsDeclared) {
  EarlyOwner o;
  o.entries.newMember(Orv::newObject<EarlyOwner::Entry>(1u, 2u));
  EXPECT_EQ(o.entries.find(1)->value, 2u);
}

TEST(RbTreeMap, TeardownReleasesEveryNodeAndSparesHeldOnes) {
  int const live = liveNodes;
  Orv::Ptr<U32Node> held;
  {
    U32Map m;
    for (unsigned int k = 0; k < 100000; ++k) // ascending: the deepest balanced shape
      put(m, k, k);
    EXPECT_TRUE(m.orvCheck());
    EXPECT_LE(m.orvCheckTree(U32Map::linkPos(m.first())), 18);
    // Taken just before the map is destroyed, so exactly one of the 100000 nodes must outlive it,
    // with its key still readable.
    held = m.find(500);
    EXPECT_EQ(liveNodes, live + 100000);
  }
  EXPECT_EQ(liveNodes, live + 1);
  EXPECT_EQ(held->key, 500u);
  held = nullptr;
  EXPECT_EQ(liveNodes, live);

  U32Map m;
  for (unsigned int k = 0; k < 10; ++k)
    put(m, k, k);
  // clear has to change the generation too, or an iterator made earlier couldn't tell that its
  // place in the tree is gone.
  auto const g = m.generation();
  m.clear();
  EXPECT_EQ(m.members(), 0u);
  EXPECT_NE(m.generation(), g);
  EXPECT_EQ(liveNodes, live);
}

// A randomised run against std::map: contents, order, counts, generation and tree
// invariants after every step, plus live iterators that must always land on the model's
// upper bound of the key they stood on.
TEST(RbTreeMap, RandomisedAgainstStdMap) {
  // The fixed seed makes a failing step come up again on the next run with the same standard
  // library.
  std::mt19937 rng(20261226);
  // The range sets the mix: with 64 keys most steps hit an existing key and replace or erase it,
  // while with 100000 keys most insertions are new and most erasures miss.
  for (unsigned int range : {64u, 1000u, 100000u}) {
    U32Map m;
    std::map<unsigned int, unsigned int> model;
    // These start empty and then stay in place across many changes, so they often stand on nodes
    // already erased or replaced. Being declared after the map, they release their nodes before it
    // is destroyed.
    std::vector<U32Map::IteratorConst> its(4);
    std::uniform_int_distribution<unsigned int> key(0, range - 1);
    for (int step = 0; step < 5000; ++step) {
      unsigned int const k = key(rng);
      // Out of ten steps, on average five insert or replace, three erase, one repositions an
      // iterator and one writes a value in place.
      unsigned int const op = rng() % 10;
      auto const g = m.generation();
      if (op < 5) { // insert or replace
        unsigned int const v = rng();
        auto n = Orv::newObject<U32Node>(k, v);
        // Holds the node about to be replaced, or null for a new key, so the comparison below
        // covers both outcomes.
        Orv::Ptr<U32Node> before(m.find(k));
        auto displaced = m.newMember(n);
        EXPECT_EQ(displaced, before);
        if (displaced) {
          EXPECT_TRUE(displaced->orvLinks.isClear());
        }
        model[k] = v;
        EXPECT_NE(m.generation(), g);
      } else if (op < 8) { // erase
        auto removed = m.del(k);
        // This check also erases the key from the model; without that call the two maps would
        // drift apart.
        EXPECT_EQ(static_cast<bool>(removed), model.erase(k) == 1);
        if (removed) {
          EXPECT_NE(m.generation(), g);
          EXPECT_TRUE(removed->orvLinks.isClear());
        } else {
          EXPECT_EQ(m.generation(), g);
        }
      } else if (op < 9) { // reposition an iterator
        auto& fresh = its[rng() % its.size()];
        fresh = U32Map::IteratorConst(&m, k);
        auto lb = model.lower_bound(k);
        if (lb == model.end()) {
          EXPECT_EQ(fresh.node(), nullptr);
        } else {
          ASSERT_NE(fresh.node(), nullptr);
          EXPECT_EQ(fresh.key(), lb->first);
        }
      } else { // in-place value change: no runtime call, generation stays
        if (U32Node* n = m.find(k)) {
          n->value = k;
          model[k] = k;
        }
        EXPECT_EQ(m.generation(), g);
      }
      // Advance one live iterator: it lands on the smallest key greater than its own.
      auto& it = its[rng() % its.size()];
      if (it.node()) {
        // Copied first because the advance may free the node. The key is readable even when the
        // node has left the map, since the iterator still counts it.
        unsigned int const was = it.key();
        it.advance();
        auto ub = model.upper_bound(was);
        if (ub == model.end()) {
          ASSERT_EQ(it.node(), nullptr);
        } else {
          ASSERT_NE(it.node(), nullptr);
          ASSERT_EQ(it.key(), ub->first);
        }
      }
      ASSERT_TRUE(m.orvCheck()) << "step " << step;
      ASSERT_EQ(m.members(), model.size());
      // A full walk costs time in proportion to the map's size, so it runs at each step only for
      // the range of 64 keys and at every seventh step for the larger ones.
      if (step % 7 == 0 || range == 64) {
        auto mi = model.begin();
        for (U32Map::IteratorConst i(&m); i.node(); i.advance(), ++mi) {
          // Stops a map with extra entries before the model's end iterator is dereferenced; the
          // check after the loop catches a map with too few.
          ASSERT_NE(mi, model.end());
          ASSERT_EQ(i.key(), mi->first);
          ASSERT_EQ(i.value(), mi->second);
        }
        ASSERT_EQ(mi, model.end());
      }
    }
  }
}

} // namespace
