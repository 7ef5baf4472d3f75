// Orv::HashMap: the bucket rule, iteration order, growth, the function table per
// instantiation, iterators that survive changes, replacement, string and child-entity keys,
// iterative teardown, and a randomised run against std::unordered_map.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Bridging/VlanIdOrNone.h"
#include "Orv/HashMap.h"
#include "Orv/String8.h"
#include "support/AllocCounter.h"

namespace {

using Orv::bitReverse;
using Orv::hashBucket;

int liveNodes = 0;

// The node layout of a hashed value collection: base, key, value, chain link.
class BankNode : public Orv::HashMapNode<unsigned int, bool> {
public:
  BankNode(unsigned int k, bool v) : HashMapNode(k, v) { ++liveNodes; }
  ~BankNode() override { --liveNodes; }
};
using BankMap = Orv::HashMap<BankNode, unsigned int, bool>;

class VlanNode : public Orv::HashMapNode<Bridging::VlanIdOrNone, unsigned int> {
public:
  VlanNode(Bridging::VlanIdOrNone k, unsigned int v) : HashMapNode(k, v) {}
};
using VlanMap = Orv::HashMap<VlanNode, Bridging::VlanIdOrNone, unsigned int>;

class DoneNode : public Orv::HashMapNode<Orv::String8, bool> {
public:
  DoneNode(Orv::String8 k, bool v) : HashMapNode(std::move(k), v) {}
};
using DoneMap = Orv::HashMap<DoneNode, Orv::String8, bool>;

// Stand-ins for child entities: keyed by the virtual name(), or by a fapName member
// through orvHashKey(); every setNext on them counts a change of their own.
class NamedChild : public Orv::PtrInterface {
public:
  explicit NamedChild(Orv::Name n) : name_(std::move(n)) {}
  [[nodiscard]] virtual Orv::Name name() const { return name_; }
  void orvHashNextStored() noexcept { ++changes; }
  unsigned int changes = 0;
  Orv::Ptr<Orv::PtrInterface> orvHashNext;

private:
  Orv::Name name_;
};
using NamedChildMap = Orv::HashMap<NamedChild, Orv::Name, NamedChild>;

class FapChild : public Orv::PtrInterface {
public:
  FapChild(Orv::Name n, Orv::String8 fap) : name_(std::move(n)), fapName_(std::move(fap)) {}
  [[nodiscard]] Orv::Name name() const { return name_; }
  [[nodiscard]] Orv::String8 const& orvHashKey() const noexcept { return fapName_; }
  void orvHashNextStored() noexcept { ++changes; }
  unsigned int changes = 0;
  Orv::Ptr<Orv::PtrInterface> orvHashNext;

private:
  Orv::Name name_;
  Orv::String8 fapName_;
};
using FapChildMap = Orv::HashMap<FapChild, Orv::String8, FapChild>;

// A key whose hash is constant: every node shares one chain.
struct Collide {
  unsigned int v = 0;
  [[nodiscard]] std::uint32_t hash() const noexcept { return 0; }
  bool operator==(Collide o) const noexcept { return v == o.v; }
  bool operator<(Collide o) const noexcept { return v < o.v; }
};
class CollideNode : public Orv::HashMapNode<Collide, unsigned int> {
public:
  explicit CollideNode(unsigned int k) : HashMapNode(Collide{k}, k) { ++liveNodes; }
  ~CollideNode() override { --liveNodes; }
};
using CollideMap = Orv::HashMap<CollideNode, Collide, unsigned int>;

// The chain link's offset measured on a real node.
template <class Node> unsigned int linkOffsetOf(Node const& n) {
  return static_cast<unsigned int>(reinterpret_cast<char const*>(&n.orvHashNext) -
                                   reinterpret_cast<char const*>(&n));
}

template <class Map> std::vector<unsigned int> keysOf(Map const& m) {
  std::vector<unsigned int> out;
  for (typename Map::IteratorConst it(&m); it.node(); it.advance())
    out.push_back(it.key());
  return out;
}

Orv::Ptr<BankNode> put(BankMap& m, unsigned int k, bool v = true) {
  auto n = Orv::newObject<BankNode>(k, v);
  m.newMember(n);
  return n;
}

// (reversed hash, key): the iteration order of U32 keys.
bool iteratesBefore(unsigned int a, unsigned int b) {
  return bitReverse(a) != bitReverse(b) ? bitReverse(a) < bitReverse(b) : a < b;
}

TEST(HashMap, BitReverseMovesBitIToBit31MinusI) {
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(bitReverse(1u << i), 1u << (31 - i));
  EXPECT_EQ(bitReverse(0), 0u);
  EXPECT_EQ(bitReverse(0xffffffffu), 0xffffffffu);
  EXPECT_EQ(bitReverse(0x12345678u), 0x1e6a2c48u);
  std::mt19937 rng(7);
  for (int i = 0; i < 1000; ++i) {
    unsigned int const v = rng();
    EXPECT_EQ(bitReverse(bitReverse(v)), v);
    EXPECT_EQ(bitReverse(v), Orv::bitReverseInline(v));
  }
  static_assert(Orv::bitReverseInline(1) == 0x80000000u);
}

TEST(HashMap, BucketRuleTakesTheTopBitsOfTheReversedHash) {
  auto bucket = [](unsigned int key, int e) { return hashBucket(bitReverse(key), e); };
  EXPECT_EQ(bucket(0, 4), 0u);
  EXPECT_EQ(bucket(16, 4), 0u);
  EXPECT_EQ(bucket(1, 4), 8u);
  EXPECT_EQ(bucket(2, 4), 4u);
  EXPECT_EQ(bucket(3, 4), 12u);
  for (unsigned int k : {0u, 1u, 77u, 0xffffffffu})
    EXPECT_EQ(bucket(k, 0), 0u);
  for (int e = 0; e <= 30; ++e)
    EXPECT_EQ(bucket(0, e), 0u);
  // Doubling sends bucket b to 2b or 2b + 1 only.
  std::mt19937 rng(3);
  for (int i = 0; i < 1000; ++i) {
    unsigned int const k = rng();
    for (int e = 0; e < 30; ++e) {
      auto const b = bucket(k, e);
      auto const nb = bucket(k, e + 1);
      EXPECT_TRUE(nb == 2 * b || nb == 2 * b + 1);
    }
  }
  BankMap m;
  EXPECT_EQ(m.bucketOf(3), 12u);
}

TEST(HashMap, TheLookUpsBucketOfAHashIsTheBucketRules) {
  std::mt19937 rng(11);
  std::vector<unsigned int> hashes{0u, 1u, 0x80u, 0xffu, 0x100u, 0xffffu, 0x10000u, 0xffffffffu};
  for (int i = 0; i < 2000; ++i)
    hashes.push_back(rng());
  for (unsigned int h : hashes)
    for (int e = 0; e <= Orv::HashMapGeneric::kMaxBucketExponent; ++e)
      ASSERT_EQ(Orv::hashBucketOfHash(h, e), hashBucket(bitReverse(h), e))
          << "hash " << h << ", exponent " << e;
  static_assert(Orv::hashBucketOfHash(1, 4) == 8u);
}

TEST(HashMap, EmptyMap) {
  BankMap m;
  EXPECT_EQ(m.members(), 0u);
  EXPECT_EQ(m.bucketExponent(), 4);
  EXPECT_EQ(m.buckets(), 16u);
  for (std::uint32_t b = 0; b < m.buckets(); ++b)
    EXPECT_EQ(m.bucketHead(b), nullptr);
  EXPECT_EQ(m.vtable(), BankMap::orvVTable());
  EXPECT_EQ(m.linkPosition(), linkOffsetOf(BankNode(0, false)));
  BankMap::IteratorConst it(&m);
  EXPECT_EQ(it.node(), nullptr);
  EXPECT_EQ(it.bucket(), -1);
  EXPECT_EQ(it.generation(), m.generation());
  for (unsigned int k : {0u, 1u, 12345u})
    EXPECT_EQ(m[k], nullptr);
  EXPECT_TRUE(m.orvCheck());
}

TEST(HashMap, IteratorOnANullMapIsAtItsEnd) {
  BankMap::IteratorConst it(static_cast<BankMap const*>(nullptr));
  EXPECT_EQ(it.node(), nullptr);
  EXPECT_EQ(it.generation(), 0u);
  EXPECT_EQ(it.bucket(), -1);
  BankMap::IteratorConst at(static_cast<BankMap const*>(nullptr), 5u);
  EXPECT_EQ(at.node(), nullptr);
  EXPECT_EQ(at.generation(), 0u);
  EXPECT_EQ(at.bucket(), -1);
}

TEST(HashMap, SixteenKeysInSixteenBucketsIterateByReversedBits) {
  BankMap m;
  std::vector<unsigned int> keys(16);
  for (unsigned int i = 0; i < 16; ++i)
    keys[i] = i;
  std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
  for (unsigned int k : keys)
    put(m, k);
  EXPECT_EQ(m.buckets(), 16u);
  EXPECT_EQ(keysOf(m),
            (std::vector<unsigned>{0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15}));
  for (std::uint32_t b = 0; b < 16; ++b) {
    ASSERT_NE(m.bucketHead(b), nullptr);
    EXPECT_EQ(static_cast<BankNode*>(m.bucketHead(b))->orvHashNext, nullptr);
  }
  // The iterator's bucket follows the node.
  for (BankMap::IteratorConst it(&m); it.node(); it.advance())
    EXPECT_EQ(static_cast<std::uint32_t>(it.bucket()), m.bucketOf(it.key()));
  // A 17th entry doubles the table; the order stays that of the reversed hash.
  put(m, 16);
  EXPECT_EQ(m.buckets(), 32u);
  EXPECT_TRUE(m.orvCheck());
  auto const order = keysOf(m);
  EXPECT_EQ(order.size(), 17u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), iteratesBefore));
  EXPECT_EQ(order[0], 0u);
  EXPECT_EQ(order[1], 16u);
}

TEST(HashMap, FourKeysIterateZeroTwoOneThree) {
  BankMap m;
  for (unsigned int k : {3u, 1u, 0u, 2u})
    put(m, k);
  EXPECT_EQ(keysOf(m), (std::vector<unsigned>{0, 2, 1, 3}));
  // Two keys of one bucket (0 and 16) keep their chain in key order.
  put(m, 16);
  EXPECT_EQ(keysOf(m), (std::vector<unsigned>{0, 16, 2, 1, 3}));
  EXPECT_EQ(m.bucketHead(0), m[0]);
  EXPECT_EQ(m[0]->orvHashNext.ptr(), m[16]);
}

TEST(HashMap, LookupsAllocateNothingAndTakeNoCount) {
  BankMap m;
  for (unsigned int k = 0; k < 1000; ++k)
    put(m, k * 7, k % 2 == 0);
  BankNode* n = m[700];
  ASSERT_NE(n, nullptr);
  auto const refs = n->references();
  auto const before = Testing::globalAllocations();
  unsigned int found = 0;
  for (unsigned int k = 0; k < 7000; ++k)
    found += m[k] ? 1 : 0;
  EXPECT_EQ(Testing::globalAllocations(), before);
  EXPECT_EQ(found, 1000u);
  EXPECT_EQ(n->references(), refs);
  EXPECT_TRUE(m.isMember(0));
  EXPECT_FALSE(m.isMember(1));
}

TEST(HashMap, GrowsWhenMembersExceedBucketsAndNeverShrinks) {
  BankMap m;
  for (unsigned int k = 0; k < 16; ++k)
    put(m, k);
  EXPECT_EQ(m.buckets(), 16u);
  std::vector<std::uint32_t> sizes;
  for (unsigned int k = 16; k < 5000; ++k) {
    put(m, k * 2654435761u);
    EXPECT_LE(m.members(), m.buckets());
    sizes.push_back(m.buckets());
  }
  EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
  EXPECT_EQ(m.buckets(), 8192u);
  EXPECT_TRUE(m.orvCheck());
  for (BankMap::Iterator it(&m); it.node();) {
    Orv::Ptr<BankNode> n(it.node());
    m.memberDel(n.ptr());
    it.advance();
  }
  EXPECT_EQ(m.members(), 0u);
  EXPECT_EQ(m.buckets(), 8192u);
}

// The entry is linked before the table doubles; running out of memory while doubling must
// neither lose the entry nor report the insertion as failed.
TEST(HashMap, FailedGrowthKeepsTheInsertedEntry) {
  BankMap m;
  for (unsigned int k = 0; k < 16; ++k)
    put(m, k);
  auto n = Orv::newObject<BankNode>(16u, true);
  Testing::failAllocation(1); // the new bucket array
  EXPECT_NO_THROW((void)m.newMember(n));
  EXPECT_EQ(m.buckets(), 16u);
  EXPECT_EQ(m.members(), 17u);
  EXPECT_EQ(m[16], n.ptr());
  EXPECT_TRUE(m.orvCheck());
  put(m, 17); // the next insertion doubles
  EXPECT_EQ(m.buckets(), 32u);
  EXPECT_TRUE(m.orvCheck());
}

TEST(HashMap, ExponentZeroHasOneBucket) {
  // A map built directly on the untyped table with exponent 0.
  struct TinyMap : Orv::HashMapGeneric {
    TinyMap() : HashMapGeneric(0) {
      vtable_ = BankMap::orvVTable();
      linkPos_ = static_cast<std::uint16_t>(BankMap::NodeTraits::linkOffset());
    }
  } tiny;
  EXPECT_EQ(tiny.buckets(), 1u);
  auto a = Orv::newObject<BankNode>(12345u, true);
  unsigned int key = 12345;
  EXPECT_EQ(tiny.newMemberG(a, &key), nullptr);
  EXPECT_EQ(tiny.bucketHead(0), a.ptr());
  int b = 7;
  EXPECT_EQ(tiny.findNextG(nullptr, &b), a.ptr());
  EXPECT_EQ(b, 0);
  auto c = Orv::newObject<BankNode>(1u, true);
  key = 1;
  tiny.newMemberG(c, &key); // two members in one bucket: doubles
  EXPECT_EQ(tiny.buckets(), 2u);
  EXPECT_TRUE(tiny.orvCheck());
}

TEST(HashMap, IteratorAtAKey) {
  BankMap m;
  for (unsigned int k : {0u, 2u, 1u}) // iteration order 0, 2, 1
    put(m, k);
  BankMap::IteratorConst at2(&m, 2u);
  EXPECT_EQ(at2.node(), m[2]);
  EXPECT_EQ(at2.bucket(), 4);
  EXPECT_EQ(at2.generation(), m.generation());
  // Key 6 (bucket 6) is absent: the iteration starts at the next entry, key 1 (bucket 8).
  BankMap::IteratorConst at6(&m, 6u);
  EXPECT_EQ(at6.node(), m[1]);
  EXPECT_EQ(at6.bucket(), 8);
  // Key 15 (bucket 15) is beyond every entry: no node, a bucket past the last, generation 0.
  BankMap::IteratorConst at15(&m, 15u);
  EXPECT_EQ(at15.node(), nullptr);
  EXPECT_GE(at15.bucket(), static_cast<int>(m.buckets()));
  EXPECT_EQ(at15.generation(), 0u);
  // Key 16 shares bucket 0 with key 0 and sorts after it.
  BankMap::IteratorConst at16(&m, 16u);
  EXPECT_EQ(at16.node(), m[2]);
}

// The keyed iterator starts through the typed search in line (one look-up for a present key);
// the untyped search through the function table is the rule it must match: the same node,
// bucket and generation for present and absent keys, across doublings and removals, for kept
// and computed hashes, one shared chain, text keys and child entities keyed by name.
template <class Map, class Make, class Key>
void startsLikeTheUntypedSearch(std::uint32_t seed, Make make, Key key) {
  std::mt19937 rng(seed);
  Map m;
  for (int step = 0; step < 3000; ++step) {
    unsigned int const range = step < 1500 ? 40 : 900;
    unsigned int const i = rng() % range;
    if (rng() % 3 != 0)
      m.newMember(make(i));
    else
      (void)m.del(key(i));
    for (int probe = 0; probe < 2; ++probe) {
      auto const k = key(rng() % (range + 20));
      int untypedBucket = -1;
      auto const* untyped = m.startAtHash(
          &k, bitReverse(Orv::HashMapKeyTraits<typename Map::Key>::hash(k)), &untypedBucket);
      typename Map::IteratorConst it(&m, k);
      ASSERT_EQ(static_cast<Orv::PtrInterface const*>(it.node()), untyped) << "step " << step;
      ASSERT_EQ(it.bucket(), untypedBucket) << "step " << step;
      ASSERT_EQ(it.generation(), untyped ? m.generation() : 0u) << "step " << step;
    }
  }
  EXPECT_GE(m.buckets(), 512u);
}

TEST(HashMap, IteratorAtAKeyStartsLikeTheUntypedSearch) {
  startsLikeTheUntypedSearch<BankMap>(
      1, [](unsigned int i) { return Orv::newObject<BankNode>(i * 2654435761u, true); },
      [](unsigned int i) { return i * 2654435761u; });
  startsLikeTheUntypedSearch<CollideMap>(
      2, [](unsigned int i) { return Orv::newObject<CollideNode>(i); },
      [](unsigned int i) { return Collide{i}; });
  startsLikeTheUntypedSearch<DoneMap>(
      3,
      [](unsigned int i) {
        return Orv::newObject<DoneNode>(Orv::String8("t" + std::to_string(i)), true);
      },
      [](unsigned int i) { return Orv::String8("t" + std::to_string(i)); });
  startsLikeTheUntypedSearch<NamedChildMap>(
      4,
      [](unsigned int i) { return Orv::newObject<NamedChild>(Orv::Name("c" + std::to_string(i))); },
      [](unsigned int i) { return Orv::Name("c" + std::to_string(i)); });
}

TEST(HashMap, AdvanceAfterTheCurrentEntryWasRemovedContinuesWithTheNextOne) {
  BankMap m;
  for (unsigned int k = 0; k < 16; ++k)
    put(m, k);
  BankMap::Iterator it(&m, 4u); // order ... 8, 4, 12, 2 ...
  ASSERT_EQ(it.key(), 4u);
  BankNode* four = it.node();
  auto const g = m.generation();
  auto removed = m.del(4);
  EXPECT_EQ(removed.ptr(), four);
  EXPECT_NE(m.generation(), g);
  EXPECT_EQ(four->orvHashNext, nullptr);
  removed = nullptr;
  EXPECT_EQ(four->references(), 1u); // only the iterator
  EXPECT_EQ(it.key(), 4u);
  EXPECT_TRUE(it.value());
  m.del(12);  // the entry that followed goes too
  put(m, 20); // bucket 2 as well, after 4 in order: (0x28000000, 20) > (0x20000000, 4)
  it.advance();
  EXPECT_EQ(it.key(), 20u);
  EXPECT_EQ(it.generation(), m.generation());
  it.advance(); // generations agree again: along the chain and the buckets
  EXPECT_EQ(it.key(), 2u);
}

TEST(HashMap, DeleteMemberOfANonMemberChangesNothing) {
  BankMap m;
  put(m, 1);
  auto stranger = Orv::newObject<BankNode>(1u, false);
  auto const g = m.generation();
  m.deleteMember(stranger);
  EXPECT_EQ(m.generation(), g);
  EXPECT_EQ(m.members(), 1u);
  EXPECT_EQ(stranger->references(), 1u);
}

TEST(HashMap, CreateOnAPresentKeyReplacesTheEntry) {
  BankMap m;
  for (unsigned int k : {0u, 16u, 32u}) // one chain: 0, 32, 16 by reversed hash
    put(m, k, false);
  Orv::Ptr<BankNode> old(m[32]);
  BankMap::IteratorConst on(&m, 32u);
  auto const g = m.generation();
  auto fresh = Orv::newObject<BankNode>(32u, true);
  auto displaced = m.newMember(fresh);
  EXPECT_EQ(displaced, old);
  EXPECT_EQ(m[32], fresh.ptr());
  EXPECT_EQ(m.members(), 3u);
  EXPECT_NE(m.generation(), g);
  EXPECT_FALSE(old->value); // a holder of the old node sees the old value
  EXPECT_EQ(old->orvHashNext, nullptr);
  EXPECT_EQ(old->references(), 3u); // old, displaced, the iterator
  EXPECT_EQ(fresh->references(), 2u);
  EXPECT_TRUE(m.orvCheck());
  EXPECT_EQ(keysOf(m), (std::vector<unsigned>{0, 32, 16}));
  on.advance(); // the iterator on the replaced node goes on after its key
  EXPECT_EQ(on.key(), 16u);
}

TEST(HashMap, FunctionTableOperations) {
  auto const* vt = BankMap::orvVTable();
  auto a = Orv::newObject<BankNode>(5u, true);
  auto b = Orv::newObject<BankNode>(9u, true);
  auto c = Orv::newObject<BankNode>(3u, true);
  unsigned int k5 = 5, k4 = 4;
  EXPECT_EQ(vt->hash(a.ptr()), bitReverse(5));
  EXPECT_TRUE(vt->keyEquals(&k5, a.ptr()));
  EXPECT_FALSE(vt->keyEquals(&k4, a.ptr()));
  EXPECT_TRUE(vt->keyLessThan(&k4, a.ptr(), nullptr));
  EXPECT_FALSE(vt->keyLessThan(&k5, a.ptr(), nullptr));
  EXPECT_TRUE(vt->keyLessThan(&k5, a.ptr(), c.ptr()));  // other's key 3 < 5
  EXPECT_FALSE(vt->keyLessThan(&k4, c.ptr(), b.ptr())); // other's key 9 < 3: no
  EXPECT_TRUE(vt->keyLessThan(nullptr, a.ptr(), nullptr));
  vt->setNext(a.ptr(), b.ptr());
  EXPECT_EQ(b->references(), 2u);
  vt->setNext(a.ptr(), b.ptr()); // the link it already holds: no count moves
  EXPECT_EQ(b->references(), 2u);
  vt->setNext(a.ptr(), c.ptr());
  EXPECT_EQ(b->references(), 1u);
  EXPECT_EQ(c->references(), 2u);
  vt->setNext(a.ptr(), nullptr);
  EXPECT_EQ(c->references(), 1u);
}

struct FreshNodeA : Orv::HashMapNode<unsigned int, bool> {};
struct FreshNodeB : Orv::HashMapNode<unsigned int, bool> {};
struct FreshNodeC : Orv::HashMapNode<unsigned int, bool> {};

TEST(HashMap, OneFunctionTablePerInstantiationBuiltByTheFirstConstruction) {
  using MapA = Orv::HashMap<FreshNodeA, unsigned int, bool>;
  using MapB = Orv::HashMap<FreshNodeB, unsigned int, bool>;
  unsigned int const before = Orv::HashMapVTableGeneric::orvTablesBuilt();
  Orv::HashMapVTableGeneric const* tableA;
  {
    MapA a1;
    EXPECT_EQ(Orv::HashMapVTableGeneric::orvTablesBuilt(), before + 1);
    MapA a2;
    EXPECT_EQ(Orv::HashMapVTableGeneric::orvTablesBuilt(), before + 1);
    EXPECT_EQ(a1.vtable(), a2.vtable());
    tableA = a1.vtable();
  }
  MapA a3; // the table outlives every map
  EXPECT_EQ(a3.vtable(), tableA);
  MapB b;
  EXPECT_EQ(Orv::HashMapVTableGeneric::orvTablesBuilt(), before + 2);
  EXPECT_NE(b.vtable(), tableA);
  EXPECT_EQ(b.vtable(), MapB::orvVTable());
}

TEST(HashMap, ConcurrentFirstConstructionsBuildOneTable) {
  using MapC = Orv::HashMap<FreshNodeC, unsigned int, bool>;
  unsigned int const before = Orv::HashMapVTableGeneric::orvTablesBuilt();
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<Orv::HashMapVTableGeneric const*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      MapC m;
      seen[i] = m.vtable();
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(Orv::HashMapVTableGeneric::orvTablesBuilt(), before + 1);
  for (auto const* v : seen)
    EXPECT_EQ(v, seen[0]);
}

TEST(HashMap, VlanKeys) {
  VlanMap m;
  for (std::uint16_t v : {0, 1, 4094, 100})
    m.newMember(Orv::newObject<VlanNode>(Bridging::VlanIdOrNone(v), v + 1u));
  ASSERT_NE(m[Bridging::VlanIdOrNone(0)], nullptr); // VLAN 0 is an ordinary key
  EXPECT_EQ(m[Bridging::VlanIdOrNone(0)]->value, 1u);
  EXPECT_EQ(m[Bridging::VlanIdOrNone(4094)]->value, 4095u);
  EXPECT_EQ(m[Bridging::VlanIdOrNone(5)], nullptr);
  EXPECT_TRUE(m.orvCheck());
}

TEST(HashMap, StringKeys) {
  DoneMap m;
  for (char const* s : {"alpha", "beta", "", "gamma", "delta"})
    m.newMember(Orv::newObject<DoneNode>(Orv::String8(s), true));
  // Equal texts in other buffers find the same entries; the empty text is a key too.
  EXPECT_NE(m[Orv::String8(std::string("beta"))], nullptr);
  EXPECT_NE(m[Orv::String8()], nullptr);
  EXPECT_EQ(m[Orv::String8()], m[Orv::String8("")]);
  EXPECT_EQ(m[Orv::String8("epsilon")], nullptr);
  DoneMap::IteratorConst at(&m, Orv::String8("gamma"));
  EXPECT_EQ(at.key(), Orv::String8("gamma"));
  std::set<std::string> seen;
  for (DoneMap::IteratorConst it(&m); it.node(); it.advance())
    seen.insert(it.key().str());
  EXPECT_EQ(seen, (std::set<std::string>{"", "alpha", "beta", "delta", "gamma"}));
  EXPECT_TRUE(m.orvCheck());
  auto gone = m.del(Orv::String8("alpha"));
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->key, Orv::String8("alpha"));
  EXPECT_EQ(m[Orv::String8("alpha")], nullptr);
  // The displaced node of a replacement keeps its own text.
  auto again = Orv::newObject<DoneNode>(Orv::String8("beta"), false);
  auto old = m.newMember(again);
  ASSERT_NE(old, nullptr);
  EXPECT_TRUE(old->value);
  EXPECT_FALSE(m[Orv::String8("beta")]->value);
}

TEST(HashMap, ChildEntitiesKeyedByNameCountEveryLinkStore) {
  NamedChildMap m;
  EXPECT_EQ(m.linkPosition(), linkOffsetOf(NamedChild(Orv::Name("probe"))));
  std::vector<Orv::Ptr<NamedChild>> kids;
  for (char const* s : {"east", "west", "north", "south"}) {
    kids.push_back(Orv::newObject<NamedChild>(Orv::Name(s)));
    m.newMember(kids.back());
  }
  EXPECT_EQ(m[Orv::Name("north")], kids[2].ptr());
  EXPECT_EQ(m[Orv::Name("up")], nullptr);
  EXPECT_TRUE(m.orvCheck());

  // setNext is called exactly for the links whose value changes, and counts each call.
  NamedChildMap c;
  // Find three names of one bucket, in iteration order.
  std::vector<Orv::Name> same;
  for (int i = 0; same.size() < 3; ++i) {
    Orv::Name n(std::string("k") + std::to_string(i));
    if (c.bucketOf(n) == 5)
      same.push_back(n);
  }
  auto before = [&](Orv::Name const& a, Orv::Name const& b) {
    auto ra = bitReverse(a.hash()), rb = bitReverse(b.hash());
    return ra != rb ? ra < rb : a < b;
  };
  std::sort(same.begin(), same.end(), before);
  auto first = Orv::newObject<NamedChild>(same[0]);
  auto middle = Orv::newObject<NamedChild>(same[1]);
  auto last = Orv::newObject<NamedChild>(same[2]);
  c.newMember(last); // alone in its bucket: no link stored
  EXPECT_EQ(last->changes, 0u);
  c.newMember(first); // before last: its own link is stored
  EXPECT_EQ(first->changes, 1u);
  c.newMember(middle); // between: its link and its predecessor's
  EXPECT_EQ(middle->changes, 1u);
  EXPECT_EQ(first->changes, 2u);
  EXPECT_EQ(last->changes, 0u);
  c.memberDel(middle.ptr()); // the predecessor's link and the removed node's
  EXPECT_EQ(first->changes, 3u);
  EXPECT_EQ(middle->changes, 2u);
  EXPECT_EQ(middle->orvHashNext, nullptr);
  EXPECT_TRUE(c.orvCheck());
}

TEST(HashMap, ChildEntitiesKeyedByAnotherMember) {
  FapChildMap m;
  auto a = Orv::newObject<FapChild>(Orv::Name("fap1"), Orv::String8("fap1"));
  auto b = Orv::newObject<FapChild>(Orv::Name("x"), Orv::String8("fap2")); // key is fapName
  m.newMember(a);
  m.newMember(b);
  EXPECT_EQ(m[Orv::String8("fap1")], a.ptr());
  EXPECT_EQ(m[Orv::String8("fap2")], b.ptr());
  EXPECT_EQ(m[Orv::String8("x")], nullptr);
  // A create on a present key replaces the child; the caller gets the displaced one.
  auto c = Orv::newObject<FapChild>(Orv::Name("fap2"), Orv::String8("fap2"));
  EXPECT_EQ(m.newMember(c), b);
  EXPECT_EQ(m[Orv::String8("fap2")], c.ptr());
  EXPECT_EQ(m.members(), 2u);
}

// A parent declares its child collection before the child class is complete.
class LaterChild;
class EarlyParent {
public:
  EarlyParent();
  ~EarlyParent();
  Orv::HashMap<LaterChild, Orv::Name, LaterChild> kids;
};
class LaterChild : public NamedChild {
public:
  using NamedChild::NamedChild;
};
EarlyParent::EarlyParent() = default;
EarlyParent::~EarlyParent() = default;

TEST(HashMap, NodeMayBeIncompleteWhereTheMapIsDeclared) {
  EarlyParent p;
  p.kids.newMember(Orv::newObject<LaterChild>(Orv::Name("a")));
  EXPECT_NE(p.kids[Orv::Name("a")], nullptr);
}

TEST(HashMap, TeardownIsIterativeAndSparesHeldNodes) {
  int const live = liveNodes;
  Orv::Ptr<CollideNode> held;
  {
    CollideMap m;
    for (unsigned int k = 200000; k-- > 0;) // descending: each insert goes to the chain head
      m.newMember(Orv::newObject<CollideNode>(k));
    EXPECT_EQ(m.members(), 200000u);
    EXPECT_EQ(liveNodes, live + 200000);
    held = m[Collide{777}];
    ASSERT_NE(held, nullptr);
  } // a recursive release of one 200000-node chain would overflow the stack
  EXPECT_EQ(liveNodes, live + 1);
  EXPECT_EQ(held->orvHashNext, nullptr);
  held = nullptr;
  EXPECT_EQ(liveNodes, live);
}

TEST(HashMap, IteratorsCountTheirNode) {
  BankMap m;
  auto n = put(m, 3);
  EXPECT_EQ(n->references(), 2u);
  {
    BankMap::IteratorConst a(&m);
    BankMap::IteratorConst b = a;
    EXPECT_EQ(n->references(), 4u);
    ++b;
    EXPECT_TRUE(b == m.end());
    EXPECT_EQ(n->references(), 3u);
  }
  EXPECT_EQ(n->references(), 2u);
  std::vector<unsigned int> keys;
  for (BankNode& node : m)
    keys.push_back(node.key);
  EXPECT_EQ(keys, std::vector<unsigned>{3});
}

// A randomised run against std::unordered_map through many doublings. One iterator stays
// alive throughout: within each of its passes it must visit keys in strictly ascending
// (reversed hash, key) order, never twice, and every key present during the whole pass.
TEST(HashMap, RandomisedAgainstUnorderedMapWithALiveIterator) {
  std::mt19937 rng(1226);
  for (unsigned int range : {64u, 5000u, 0u}) { // 0: the full 32-bit range
    BankMap m;
    std::unordered_map<unsigned int, bool> model;
    BankMap::Iterator it(&m);
    std::set<unsigned int> seen, throughout;
    bool havePrev = false;
    unsigned int prev = 0;
    int passes = 0;
    auto newPass = [&] {
      it = BankMap::Iterator(&m);
      seen.clear();
      throughout.clear();
      for (auto const& [k, v] : model)
        throughout.insert(k);
      havePrev = false;
      ++passes;
    };
    for (int step = 0; step < 8000; ++step) {
      unsigned int const k = range ? rng() % range : static_cast<unsigned int>(rng());
      unsigned int const op = rng() % 16;
      auto const g = m.generation();
      if (op < 8) {
        bool const v = rng() & 1;
        Orv::Ptr<BankNode> present(m[k]);
        auto node = Orv::newObject<BankNode>(k, v);
        if (step & 1) { // the typed insertion in line, or the untyped one through the table
          auto displaced = m.newMember(node);
          ASSERT_EQ(displaced, present);
        } else {
          unsigned int keyCopy = k;
          auto displaced = m.newMemberG(node, &keyCopy);
          ASSERT_EQ(displaced, present);
        }
        model[k] = v;
        ASSERT_NE(m.generation(), g);
      } else if (op < 13) {
        Orv::Ptr<BankNode> removed;
        if (step & 2) {
          removed = m.del(k);
        } else if ((removed = Orv::Ptr<BankNode>(m[k]))) {
          // The typed removal finds the bucket from the hash the node kept when it was linked
          // (by either insertion); the untyped one hashes the key through the table.
          if (step & 4)
            m.memberDel(removed.ptr());
          else
            m.deleteMember(removed);
        }
        ASSERT_EQ(static_cast<bool>(removed), model.erase(k) == 1);
        if (removed) {
          ASSERT_EQ(removed->orvHashNext, nullptr);
          throughout.erase(k);
        } else {
          ASSERT_EQ(m.generation(), g);
        }
      } else {
        auto f = model.find(k);
        BankNode* n = m[k];
        ASSERT_EQ(n != nullptr, f != model.end());
        if (n) {
          ASSERT_EQ(n->value, f->second);
        }
      }
      for (unsigned int s = rng() % 3; s > 0 && it.node(); --s) {
        it.advance();
        if (!it.node())
          break;
        unsigned int const key = it.key();
        ASSERT_TRUE(seen.insert(key).second) << "visited twice: " << key;
        if (havePrev) {
          ASSERT_TRUE(iteratesBefore(prev, key)) << prev << " then " << key;
        }
        prev = key;
        havePrev = true;
        ASSERT_EQ(model.count(key), 1u);
      }
      if (!it.node()) {
        for (unsigned int key : throughout)
          ASSERT_EQ(seen.count(key), 1u) << "missed " << key;
        newPass();
        if (it.node()) {
          seen.insert(it.key());
          prev = it.key();
          havePrev = true;
        }
      }
      ASSERT_TRUE(m.orvCheck()) << "step " << step;
      ASSERT_EQ(m.members(), model.size());
      if (step % 16 == 0) {
        std::size_t count = 0;
        for (BankMap::IteratorConst i(&m); i.node(); i.advance(), ++count) {
          auto f = model.find(i.key());
          ASSERT_NE(f, model.end());
          ASSERT_EQ(i.value(), f->second);
        }
        ASSERT_EQ(count, model.size());
      }
    }
    EXPECT_GT(passes, 3);
    if (range != 64) {
      EXPECT_GT(m.buckets(), 16u);
    }
  }
}

} // namespace
