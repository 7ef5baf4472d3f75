// Orv::HashMap<Node, K, V>: the intrusive, counted hash map of the hashed collections and of
// the child collections, over the untyped table Orv::HashMapGeneric.
//
// Design:
//  * Nodes are counted objects (Orv::PtrInterface) that carry their key and a chain link,
//    a counted Orv::Ptr<Orv::PtrInterface> to the next node of the same bucket. A bucket's
//    array slot counts the first node, every node counts its successor. Value collections
//    use small node classes (HashMapNode<K, V> has the layout); child collections use the
//    child entities themselves as nodes, keyed by name() or by another member.
//  * Bucket rule: bucket = bitReverse(hash(key)) >> (32 - e), the top e bits of the reversed
//    hash, e being the bucket exponent. U32 keys are their own hash. Doubling the table
//    (e + 1) splits bucket b into 2b and 2b + 1 only.
//  * Table size: HashMapGeneric(4) starts with 16 buckets (allocated at construction). The
//    table doubles when an insertion leaves more members than buckets (load factor at most
//    1, as std::unordered_map keeps), up to 2^30 buckets; it never shrinks. So 16 keys live
//    in 16 buckets: U32 keys 0..15 iterate 0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11,
//    7, 15, and keys 0, 1, 2, 3 iterate 0, 2, 1, 3.
//  * Order: every chain is kept sorted by (reversed hash, key), the key by the key kind's
//    own <. Iteration goes bucket by bucket, each along its chain, so the whole map is
//    visited in ascending (reversed hash, key) order, and that order does not change when
//    the table doubles. Hence a node's successor is well defined even after the node has
//    left the map: findNextG re-hashes it and looks for the first greater (hash, key).
//  * Generation: changes at every insertion, replacement and removal (a doubling happens
//    only inside an insertion). An iterator whose saved generation differs re-seeks from
//    its node through findNextG instead of following the chain; so an iterator survives any
//    change, visits exactly once every entry present throughout, and reaches entries added
//    meanwhile when they sort after it.
//  * Links: chain links are stored only through setNext, exactly for the links whose value
//    changes (an insertion: the new node's and its predecessor's; a removal: the
//    predecessor's and the removed node's, which is cleared; a doubling: the last node of
//    each bucket that splits); only the owner's teardown (emptyAllBuckets) moves links out
//    directly. A removed or replaced node holds no link. setNext is the hook through which a
//    child entity counts a change of its own.
//  * Insertion and removal are one algorithm (insertWith/removeWith) over a small policy:
//    the untyped newMemberG/deleteMember run it through the function table, the typed
//    newMember/memberDel/del in line, with the node's setNext hook called directly.
//  * A create on a key already present replaces the old node in place (newMemberG returns
//    it, so a child collection can detach it).
//  * Lookups (operator[], find) are inline: no virtual call, no count, no allocation; the
//    function table serves only the generic operations. One table per instantiation,
//    a function-local static built by the first construction and never destroyed.
//  * emptyAllBuckets releases chains iteratively, so long chains cannot overflow the stack.
//
// Node requirements (HashMapNodeTraits<Node> can be specialised to map other names):
//  * derives from Orv::PtrInterface, with the PtrInterface part at offset 0 (single,
//    non-virtual inheritance);
//  * `Orv::Ptr<Orv::PtrInterface> orvHashNext;` the chain link, null when made;
//  * the key: a const member function `orvHashKey()`, else a data member `key`, else
//    `name()` (child entities keyed by their name);
//  * optionally `void orvHashNextStored()`: called after every setNext on the node, changed
//    or not (a child collection's child raises its change counter there);
//  * optionally `mutable std::uint32_t orvHashReversed;`: the insertion stores the node's
//    reversed hash there when it links the node, and the typed insertion, removal and
//    doubling read it back instead of hashing the key again (HashMapNode has it). Readers
//    never store it, so concurrent readers never write to a node.
//
// Usage:
//     Orv::HashMap<Entry, unsigned, bool> map;
//     map.newMember(Orv::newObject<Entry>(5u, true));
//     if (Entry* e = map[5]) ...;                            // plain pointer, no count
//     for (decltype(map)::IteratorConst it(&map); it.node(); it.advance()) use(it.key());
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "Orv/Ptr.h"

namespace Orv {

// Bit i of the argument becomes bit 31 - i.
[[nodiscard]] unsigned int bitReverse(unsigned int v) noexcept;

// The same reversal in line, for the lookups: swap neighbouring bits, pairs and nibbles;
// the byte and half swaps are one byte-order swap.
[[nodiscard]] constexpr std::uint32_t bitReverseInline(std::uint32_t v) noexcept {
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0f0f0f0fu) | ((v & 0x0f0f0f0fu) << 4);
  return __builtin_bswap32(v);
}

// The bucket of a reversed hash in a table of 2^exponent buckets.
[[nodiscard]] constexpr std::uint32_t hashBucket(std::uint32_t reversedHash,
                                                 int exponent) noexcept {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(reversedHash) >> (32 - exponent));
}

// The bits of every byte in reverse order.
inline constexpr std::array<std::uint8_t, 256> kByteReversed = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b)
    t[b] = static_cast<std::uint8_t>(bitReverseInline(b) >> 24);
  return t;
}();

// The bucket of a key's hash, not reversed: the same as hashBucket(bitReverseInline(hash),
// exponent), as the top bits of the reversed hash are the low bits of the hash reversed. Up
// to 2^24 buckets only the low bytes needed are reversed, through a table: two or three loads
// in place of the whole reversal's chain of shifts and masks, on every look-up.
[[nodiscard]] [[gnu::always_inline]] constexpr std::uint32_t
hashBucketOfHash(std::uint32_t hash, int exponent) noexcept {
  std::uint32_t const low16 = (static_cast<std::uint32_t>(kByteReversed[hash & 0xffu]) << 8) |
                              kByteReversed[(hash >> 8) & 0xffu];
  if (exponent <= 16)
    return low16 >> (16 - exponent);
  if (exponent <= 24)
    return ((low16 << 8) | kByteReversed[(hash >> 16) & 0xffu]) >> (24 - exponent);
  return hashBucket(bitReverseInline(hash), exponent);
}

// The function table through which the untyped map hashes, compares and links the nodes of
// one instantiation. It holds nothing but its vtable pointer and is never destroyed.
class HashMapVTableGeneric {
public:
  HashMapVTableGeneric(HashMapVTableGeneric const&) = delete;
  HashMapVTableGeneric& operator=(HashMapVTableGeneric const&) = delete;

  // The bit-reversed hash of the node's key.
  [[nodiscard]] virtual std::uint32_t hash(PtrInterface const* node) const = 0;
  // Whether the key at `key` equals the node's key.
  [[nodiscard]] virtual bool keyEquals(void const* key, PtrInterface const* node) const = 0;
  // Whether the left operand is less than the node's key; the left operand is other's key
  // when `other` is given, else the key at `key`; with neither, true.
  [[nodiscard]] virtual bool keyLessThan(void const* key, PtrInterface const* node,
                                         PtrInterface const* other) const = 0;
  // Stores `next` as the node's chain link, counted; nothing when it already holds `next`.
  virtual void setNext(PtrInterface* node, PtrInterface* next) const = 0;
  // The hash of a node about to be linked: as hash(), and a node that keeps its hash stores it
  // here (only the insertion, a writer, stores it; readers never write to a node).
  [[nodiscard]] virtual std::uint32_t hashToLink(PtrInterface const* node) const {
    return hash(node);
  }

  // How many function tables the process has built (an observation point for tests).
  [[nodiscard]] static unsigned int orvTablesBuilt() noexcept;

protected:
  HashMapVTableGeneric() noexcept;
  ~HashMapVTableGeneric() = default;
};

// The untyped hash table. No virtual operations; the owner sets the function table and the
// link position right after construction.
class HashMapGeneric {
public:
  static constexpr int kMaxBucketExponent = 30;
  // From this table size on, a walk prefetches the node kPrefetchAhead buckets ahead.
  static constexpr int kPrefetchExponent = 12;
  static constexpr std::int64_t kPrefetchAhead = 8;

  // An empty map with 2^exponent null chain heads already allocated.
  explicit HashMapGeneric(unsigned int exponent);
  HashMapGeneric(HashMapGeneric const&) = delete;
  HashMapGeneric& operator=(HashMapGeneric const&) = delete;
  // Frees whatever the owner has not already emptied and freed.
  ~HashMapGeneric();

  [[nodiscard]] std::uint32_t generation() const noexcept { return generation_; }
  [[nodiscard]] std::uint32_t members() const noexcept { return members_; }
  [[nodiscard]] std::uint32_t size() const noexcept { return members_; }
  [[nodiscard]] bool empty() const noexcept { return members_ == 0; }
  [[nodiscard]] HashMapVTableGeneric const* vtable() const noexcept { return vtable_; }
  [[nodiscard]] int bucketExponent() const noexcept { return bucketExp_; }
  [[nodiscard]] std::uint32_t buckets() const noexcept { return 1u << bucketExp_; }
  [[nodiscard]] unsigned int linkPosition() const noexcept { return linkPos_; }
  [[nodiscard]] PtrInterface* bucketHead(std::uint32_t b) const noexcept { return buckets_[b]; }

  // Links `node` (in no map) into the chain its hash selects, the map taking its own count.
  // When a node with an equal key is present it is replaced in place and returned.
  Ptr<PtrInterface> newMemberG(Ptr<PtrInterface> const& node, void* key);
  Ptr<PtrInterface> newMemberG(PtrInterface* node, void const* key);
  // Unlinks `node`, on which the caller holds its own count; nothing when it is not a
  // member. Its chain link is cleared.
  void deleteMember(Ptr<PtrInterface> const& node);
  void deleteMember(PtrInterface* node);
  // With no node: the first node of the map. With a node, in the map or not: the node that
  // follows it in iteration order. Null at the end; reports the node's bucket (-1 at the end).
  [[nodiscard]] PtrInterface* findNextG(PtrInterface const* node, int* bucket) const;
  // Moves *bucket to the next non-empty bucket above it and returns its first node; at the
  // end returns null and sets *bucket to -1. In line: iterators call it at most steps.
  [[nodiscard]] PtrInterface* findNextBucket(int* bucket) const noexcept {
    std::int64_t const n = std::int64_t{1} << bucketExp_;
    for (std::int64_t b = static_cast<std::int64_t>(*bucket) + 1; b < n; ++b) {
      if (PtrInterface* head = buckets_[b]) {
        *bucket = static_cast<int>(b);
        // A walk over a large table meets its nodes in hash order, scattered over the heap:
        // ask for a node some buckets ahead, so that its miss overlaps this node's use.
        if (bucketExp_ >= kPrefetchExponent && b + kPrefetchAhead < n)
          __builtin_prefetch(buckets_[b + kPrefetchAhead]);
        return head;
      }
    }
    *bucket = -1;
    return nullptr;
  }
  // The node an iteration positioned at `key` starts at: the node with that key, else the
  // first greater in iteration order. Reports its bucket, or buckets() when there is none.
  [[nodiscard]] PtrInterface* startAtHash(void const* key, unsigned int reversedHash,
                                          int* bucket) const;
  // Releases every node, iteratively, moving the links out directly (no setNext: it runs
  // only in the owner's teardown). The bucket array stays.
  void emptyAllBuckets() noexcept;

  // For tests: every node in the bucket of its hash, chains sorted, the count right.
  [[nodiscard]] bool orvCheck() const;

protected:
  [[nodiscard]] Ptr<PtrInterface>& link(PtrInterface const* n) const noexcept {
    return *reinterpret_cast<Ptr<PtrInterface>*>(
        const_cast<char*>(reinterpret_cast<char const*>(n)) + linkPos_);
  }
  [[nodiscard]] PtrInterface* next(PtrInterface const* n) const noexcept { return link(n).ptr(); }

  // The insertion and removal algorithms, written once over an `Ops` policy (hash, equals,
  // less, setNext, next on nodes): the untyped operations run them through the function
  // table, the typed map in line with its own key and node types.
  template <class Ops>
  Ptr<PtrInterface> insertWith(Ops const& ops, PtrInterface* node, void const* key);
  template <class Ops> void removeWith(Ops const& ops, PtrInterface* node);
  // Unlinks `node`, found in bucket b after `pred` (null: at the chain's head).
  template <class Ops>
  void unlinkAfter(Ops const& ops, std::uint32_t b, PtrInterface* pred, PtrInterface* node);
  // Doubles the table. Chains are sorted by reversed hash, so bucket b's chain is the chain
  // of 2b followed by that of 2b + 1: only the link between the two parts changes.
  template <class Ops> void growWith(Ops const& ops);

  std::uint32_t generation_ = 1;
  std::uint32_t members_ = 0;
  HashMapVTableGeneric const* vtable_ = nullptr;
  std::int8_t bucketExp_ = 0;
  std::uint16_t linkPos_ = 0;
  PtrInterface** buckets_ = nullptr;

private:
  [[nodiscard]] bool before(std::uint32_t r, void const* key, PtrInterface const* other,
                            PtrInterface const* n) const;
};

template <class Ops>
Ptr<PtrInterface> HashMapGeneric::insertWith(Ops const& ops, PtrInterface* node, void const* key) {
  std::uint32_t r;
  if constexpr (requires { ops.hashNew(node); })
    r = ops.hashNew(node); // the node is not a member yet: its hash is computed here
  else
    r = ops.hash(node);
  std::uint32_t const b = hashBucket(r, bucketExp_);
  PtrInterface* pred = nullptr;
  PtrInterface* cur = buckets_[b];
  bool replace = false;
  while (cur) { // chains are sorted by (reversed hash, key)
    std::uint32_t const rc = ops.hash(cur);
    if (rc == r) {
      if (ops.equals(key, cur)) {
        replace = true;
        break;
      }
      if (ops.less(key, cur))
        break;
    } else if (r < rc) {
      break;
    }
    pred = cur;
    cur = ops.next(cur);
  }
  PtrInterface* const succ = replace ? ops.next(cur) : cur;
  if (ops.next(node) != succ)
    ops.setNext(node, succ);
  Ptr<PtrInterface> displaced;
  if (replace)
    displaced = cur; // keeps the old node alive past its unlinking
  if (pred) {
    ops.setNext(pred, node);
  } else {
    node->referencesInc();
    buckets_[b] = node;
    if (cur)
      cur->referencesDec(); // the slot's count moved to node; cur is held by node or displaced
  }
  ++generation_;
  if (replace) {
    if (ops.next(cur))
      ops.setNext(cur, nullptr);
    return displaced;
  }
  if (++members_ > buckets() && bucketExp_ < kMaxBucketExponent) {
    // The entry is in by now; a table that cannot double only keeps longer chains, so a
    // failed allocation here must not report the insertion as failed.
    try {
      growWith(ops);
    } catch (std::bad_alloc const&) {
    }
  }
  return displaced;
}

template <class Ops> void HashMapGeneric::growWith(Ops const& ops) {
  std::uint32_t const oldCount = buckets();
  int const e = bucketExp_ + 1;
  auto** nb = static_cast<PtrInterface**>(::operator new(sizeof(PtrInterface*) * 2 * oldCount));
  std::fill(nb, nb + 2 * oldCount, nullptr);
  PtrInterface** ob = buckets_;
  for (std::uint32_t b = 0; b < oldCount; ++b) {
    PtrInterface* head = ob[b];
    if (!head)
      continue;
    PtrInterface* lastLo = nullptr;
    PtrInterface* p = head;
    while (p && hashBucket(ops.hash(p), e) == 2 * b) {
      lastLo = p;
      p = ops.next(p);
    }
    // The old slot's count on head passes to the new slot holding head.
    if (!lastLo) {
      nb[2 * b + 1] = head;
    } else {
      nb[2 * b] = head;
      if (p) {
        p->referencesInc(); // the new slot's count on the first node of 2b + 1
        nb[2 * b + 1] = p;
        ops.setNext(lastLo, nullptr);
      }
    }
  }
  buckets_ = nb;
  bucketExp_ = static_cast<std::int8_t>(e);
  ::operator delete(ob);
}

template <class Ops> void HashMapGeneric::removeWith(Ops const& ops, PtrInterface* node) {
  std::uint32_t const b = hashBucket(ops.hash(node), bucketExp_);
  PtrInterface* pred = nullptr;
  PtrInterface* cur = buckets_[b];
  while (cur && cur != node) {
    pred = cur;
    cur = ops.next(cur);
  }
  if (cur)
    unlinkAfter(ops, b, pred, node);
}

template <class Ops>
void HashMapGeneric::unlinkAfter(Ops const& ops, std::uint32_t b, PtrInterface* pred,
                                 PtrInterface* node) {
  PtrInterface* const succ = ops.next(node);
  if (pred) {
    ops.setNext(pred, succ); // succ gains pred's count, node loses the map's
  } else {
    if (succ)
      succ->referencesInc();
    buckets_[b] = succ;
    node->referencesDec(); // the caller holds its own count
  }
  if (succ)
    ops.setNext(node, nullptr);
  --members_;
  ++generation_;
}

// ---- key kinds and node access ---------------------------------------------------------

// Hash, equality and order of a key type: U32 (and other integers) hash to themselves;
// any other key needs hash(), == and < (Orv::String8, Orv::Name, Bridging::VlanIdOrNone).
template <class K> struct HashMapKeyTraits {
  [[nodiscard]] static std::uint32_t hash(K const& k) noexcept {
    if constexpr (std::is_integral_v<K> || std::is_enum_v<K>)
      return static_cast<std::uint32_t>(k);
    else
      return static_cast<std::uint32_t>(k.hash());
  }
  [[nodiscard]] static bool equal(K const& a, K const& b) noexcept { return a == b; }
  [[nodiscard]] static bool less(K const& a, K const& b) noexcept { return a < b; }
};

template <class Node> struct HashMapNodeTraits;

// Whether Node keeps its reversed hash (see the node requirements above).
template <class Node>
concept HashMapKeepsHash = requires(Node const& n) {
  n.orvHashReversed = std::uint32_t{};
};

// The reversed hash of the node's key, computed.
template <class Node, class K> [[nodiscard]] std::uint32_t hashMapHashOf(Node const& n) {
  return bitReverseInline(HashMapKeyTraits<K>::hash(HashMapNodeTraits<Node>::key(n)));
}

// The same for a node about to be linked: a node that keeps its hash remembers it.
template <class Node, class K> [[nodiscard]] std::uint32_t hashMapHashToLink(Node const& n) {
  std::uint32_t const r = hashMapHashOf<Node, K>(n);
  if constexpr (HashMapKeepsHash<Node>)
    n.orvHashReversed = r;
  return r;
}

// The reversed hash of a node that is in a map: the remembered one when the node keeps it.
template <class Node, class K> [[nodiscard]] std::uint32_t hashMapMemberHash(Node const& n) {
  if constexpr (HashMapKeepsHash<Node>)
    return n.orvHashReversed;
  else
    return bitReverseInline(HashMapKeyTraits<K>::hash(HashMapNodeTraits<Node>::key(n)));
}

template <class Node> struct HashMapNodeTraits {
  [[nodiscard]] static decltype(auto) key(Node const& n) {
    if constexpr (requires { n.orvHashKey(); })
      return n.orvHashKey();
    else if constexpr (requires { n.key; })
      return (n.key);
    else
      return n.name();
  }
  [[nodiscard]] static Ptr<PtrInterface>& link(Node& n) noexcept { return n.orvHashNext; }
  [[nodiscard]] static Ptr<PtrInterface> const& link(Node const& n) noexcept {
    return n.orvHashNext;
  }
  static void linkStored(Node& n) {
    if constexpr (requires { n.orvHashNextStored(); })
      n.orvHashNextStored();
  }
  // The link's offset from the node's start (the PtrInterface part is at offset 0).
  [[nodiscard]] static constexpr std::size_t linkOffset() noexcept {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    return offsetof(Node, orvHashNext);
#pragma GCC diagnostic pop
  }
};

// A ready-made node base for value collections: PtrInterface, key, value, the reversed hash
// the map keeps there, chain link. The link is the last member, so a node releases it first.
// (For a small key and value the hash fills what would be padding before the link.)
template <class K, class V> class HashMapNode : public PtrInterface {
public:
  HashMapNode() = default;
  HashMapNode(K k, V v) : key(std::move(k)), value(std::move(v)) {}
  K key{};
  V value{};
  mutable std::uint32_t orvHashReversed = 0;
  Ptr<PtrInterface> orvHashNext;
};

// The function table of one (node class, key type).
template <class Node, class K> class HashMapVTable final : public HashMapVTableGeneric {
public:
  using NodeTraits = HashMapNodeTraits<Node>;
  using KeyTraits = HashMapKeyTraits<K>;

  HashMapVTable() noexcept = default;

  [[nodiscard]] std::uint32_t hash(PtrInterface const* node) const override {
    return hashMapHashOf<Node, K>(*static_cast<Node const*>(node));
  }
  [[nodiscard]] std::uint32_t hashToLink(PtrInterface const* node) const override {
    return hashMapHashToLink<Node, K>(*static_cast<Node const*>(node));
  }
  [[nodiscard]] bool keyEquals(void const* key, PtrInterface const* node) const override {
    return KeyTraits::equal(*static_cast<K const*>(key),
                            NodeTraits::key(*static_cast<Node const*>(node)));
  }
  [[nodiscard]] bool keyLessThan(void const* key, PtrInterface const* node,
                                 PtrInterface const* other) const override {
    if (other)
      return KeyTraits::less(NodeTraits::key(*static_cast<Node const*>(other)),
                             NodeTraits::key(*static_cast<Node const*>(node)));
    if (key)
      return KeyTraits::less(*static_cast<K const*>(key),
                             NodeTraits::key(*static_cast<Node const*>(node)));
    return true;
  }
  void setNext(PtrInterface* node, PtrInterface* next) const override { store(node, next); }

  static void store(PtrInterface* node, PtrInterface* next) {
    Node* n = static_cast<Node*>(node);
    Ptr<PtrInterface>& link = NodeTraits::link(*n);
    if (link.ptr() != next)
      link = next;
    NodeTraits::linkStored(*n);
  }
};

// ---- the typed map ---------------------------------------------------------------------

// Node may still be incomplete where a map is declared as a member; it must be complete
// where the map is constructed.
template <class Node, class K, class V> class HashMap : public HashMapGeneric {
public:
  using NodeTraits = HashMapNodeTraits<Node>;
  using KeyTraits = HashMapKeyTraits<K>;
  using VTable = HashMapVTable<Node, K>;
  using Key = K;
  using Value = V;

  class IteratorConst;
  class Iterator;
  struct End {};

  // The insertion and removal policy in line: no function-table call.
  struct TypedOps {
    static Node const& node(PtrInterface const* p) noexcept { return *static_cast<Node const*>(p); }
    // A member's hash; hashNew computes (and keeps) the hash of the node being linked.
    std::uint32_t hash(PtrInterface const* p) const { return hashMapMemberHash<Node, K>(node(p)); }
    std::uint32_t hashNew(PtrInterface const* p) const {
      return hashMapHashToLink<Node, K>(node(p));
    }
    bool equals(void const* key, PtrInterface const* p) const {
      return KeyTraits::equal(*static_cast<K const*>(key), NodeTraits::key(node(p)));
    }
    bool less(void const* key, PtrInterface const* p) const {
      return KeyTraits::less(*static_cast<K const*>(key), NodeTraits::key(node(p)));
    }
    void setNext(PtrInterface* p, PtrInterface* next) const { VTable::store(p, next); }
    PtrInterface* next(PtrInterface const* p) const { return NodeTraits::link(node(p)).ptr(); }
  };

  HashMap() : HashMapGeneric(4) {
    static_assert(std::is_base_of_v<PtrInterface, Node>, "hash nodes are counted objects");
    vtable_ = orvVTable();
    linkPos_ = static_cast<std::uint16_t>(NodeTraits::linkOffset());
  }
  ~HashMap() {
    emptyAllBuckets();
    if (buckets_) {
      PtrInterface** b = buckets_;
      buckets_ = nullptr;
      ::operator delete(b);
    }
  }

  // The instantiation's one function table, built on the first call.
  [[nodiscard]] static VTable const* orvVTable() {
    static VTable const* const orvVTable_ = new VTable(); // NOLINT: lives to the process end
    return orvVTable_;
  }

  // The bucket of a key under the current table size.
  [[nodiscard]] std::uint32_t bucketOf(K const& key) const noexcept {
    return hashBucketOfHash(KeyTraits::hash(key), bucketExp_);
  }

  // The node that holds `key`, or null: walks one chain, takes no count.
  [[nodiscard]] Node* find(K const& key) const noexcept {
    PtrInterface* p = buckets_[bucketOf(key)];
    while (p) {
      Node* n = static_cast<Node*>(p);
      if (KeyTraits::equal(key, NodeTraits::key(*n)))
        return n;
      p = NodeTraits::link(*n).ptr();
    }
    return nullptr;
  }
  [[nodiscard]] Node* operator[](K const& key) const noexcept { return find(key); }
  [[nodiscard]] bool isMember(K const& key) const noexcept { return find(key) != nullptr; }

  // Links `node` (new, in no map); a node already at its key is replaced and returned.
  Ptr<Node> newMember(Ptr<Node> const& node) {
    Node* n = node.ptr();
    assert(n && "newMember needs a node");
    assert(static_cast<void*>(static_cast<PtrInterface*>(n)) == static_cast<void*>(n) &&
           reinterpret_cast<char*>(&NodeTraits::link(*n)) - reinterpret_cast<char*>(n) ==
               static_cast<std::ptrdiff_t>(linkPos_) &&
           "the PtrInterface part lies at the node's start");
    K const key(NodeTraits::key(*n));
    Ptr<PtrInterface> old = insertWith(TypedOps{}, n, &key);
    return Ptr<Node>(static_cast<Node*>(old.release()), adoptRef);
  }

  // Unlinks `node`, a member on which the caller holds its own count; nothing when it is
  // not a member.
  void memberDel(Node* node) {
    if (node)
      removeWith(TypedOps{}, node);
  }

  // Unlinks the node with `key` and returns it (null when absent). One walk of one chain.
  Ptr<Node> del(K const& key) {
    std::uint32_t const b = bucketOf(key);
    PtrInterface* pred = nullptr;
    for (PtrInterface* p = buckets_[b]; p;
         pred = p, p = NodeTraits::link(TypedOps::node(p)).ptr()) {
      if (KeyTraits::equal(key, NodeTraits::key(TypedOps::node(p)))) {
        Ptr<Node> n(static_cast<Node*>(p));
        unlinkAfter(TypedOps{}, b, pred, p);
        return n;
      }
    }
    return {};
  }

  // What startAtHash finds, typed and in line: the node with `key`, else the first greater in
  // iteration order; reports its bucket, or buckets() when there is none. A present key costs
  // one look-up; only an absent one is ordered by the reversed hash.
  [[nodiscard]] Node* startAt(K const& key, int* bucket) const {
    std::uint32_t const h = KeyTraits::hash(key);
    std::uint32_t const b = hashBucketOfHash(h, bucketExp_);
    *bucket = static_cast<int>(b);
    PtrInterface* const head = buckets_[b];
    for (PtrInterface* p = head; p; p = NodeTraits::link(TypedOps::node(p)).ptr())
      if (KeyTraits::equal(key, NodeTraits::key(TypedOps::node(p))))
        return static_cast<Node*>(p);
    std::uint32_t const r = bitReverseInline(h);
    for (PtrInterface* p = head; p; p = NodeTraits::link(TypedOps::node(p)).ptr()) {
      Node const& n = TypedOps::node(p);
      std::uint32_t const rp = hashMapMemberHash<Node, K>(n);
      if (rp > r || (rp == r && KeyTraits::less(key, NodeTraits::key(n))))
        return static_cast<Node*>(p);
    }
    int next = static_cast<int>(b);
    PtrInterface* p = findNextBucket(&next);
    *bucket = p ? next : static_cast<int>(buckets());
    return static_cast<Node*>(p);
  }

  [[nodiscard]] IteratorConst begin() const noexcept { return IteratorConst(this); }
  [[nodiscard]] End end() const noexcept { return {}; }
  [[nodiscard]] IteratorConst iterator(K const& key) const { return IteratorConst(this, key); }

  // ---- iterators -------------------------------------------------------------------------

  // Generation, bucket (-1 when none), map (not counted), node (counted). Copies share the
  // node with a further count; no virtual operations.
  class IteratorConst {
  public:
    IteratorConst() noexcept = default;
    // At the first entry; at the end for a null or empty map.
    explicit IteratorConst(HashMap const* map) noexcept : map_(map) {
      if (!map)
        return;
      generation_ = map->generation_;
      node_ = static_cast<Node*>(map->findNextBucket(&bucket_));
    }
    // At `key`, else at the entry that follows it in iteration order.
    IteratorConst(HashMap const* map, K const& key) : map_(map) {
      if (!map)
        return;
      int b = -1;
      node_ = map->startAt(key, &b);
      generation_ = b < static_cast<int>(map->buckets()) ? map->generation_ : 0;
      bucket_ = b;
    }

    [[nodiscard]] Node* node() const noexcept { return node_.ptr(); }
    [[nodiscard]] explicit operator bool() const noexcept { return static_cast<bool>(node_); }
    [[nodiscard]] bool atEnd() const noexcept { return !node_; }
    [[nodiscard]] decltype(auto) key() const { return NodeTraits::key(*node_); }
    [[nodiscard]] auto& value() const noexcept { return node_->value; }
    [[nodiscard]] std::uint32_t generation() const noexcept { return generation_; }
    [[nodiscard]] int bucket() const noexcept { return bucket_; }
    [[nodiscard]] HashMap const* map() const noexcept { return map_; }
    Node& operator*() const noexcept { return *node_; }
    Node* operator->() const noexcept { return node_.ptr(); }
    bool operator==(End) const noexcept { return !node_; }

    // Steps to the next entry; at the end it stays at the end, as a tree iterator does
    // (re-seeking from no node would start over at the first entry).
    void advance() {
      if (!node_ || !map_)
        return;
      if (generation_ != map_->generation_) {
        int b = -1;
        node_ = static_cast<Node*>(map_->findNextG(node_.ptr(), &b));
        bucket_ = b;
        generation_ = map_->generation_;
      } else if (PtrInterface* n = NodeTraits::link(*node_).ptr()) {
        stepTo(static_cast<Node*>(n));
      } else if (PtrInterface* head = map_->findNextBucket(&bucket_)) {
        stepTo(static_cast<Node*>(head));
      } else {
        node_ = nullptr;
      }
    }
    IteratorConst& operator++() {
      advance();
      return *this;
    }

  private:
    // Moves the count from the current node to `n`. Both are members (the generation has not
    // moved since the iterator reached its node), so the map still holds the old node and
    // the count given back cannot be its last: no zero test, one read of the counting switch.
    void stepTo(Node* n) noexcept {
      bool const atomic = VFPtrInterface::enableThreadSafePointers;
      n->referencesInc(atomic);
      Node* const old = node_.release();
      node_ = Ptr<Node>(n, adoptRef);
      old->referencesDecNotLast(atomic);
    }

    std::uint32_t generation_ = 0;
    int bucket_ = -1;
    HashMap const* map_ = nullptr;
    Ptr<Node> node_;
  };

  // The writable iterator, the form the delete-at-iterator and delete-all operations take.
  class Iterator : public IteratorConst {
  public:
    Iterator() noexcept = default;
    explicit Iterator(HashMap* map) noexcept : IteratorConst(map) {}
    Iterator(HashMap* map, K const& key) : IteratorConst(map, key) {}
    Iterator& operator++() {
      this->advance();
      return *this;
    }
  };
};

} // namespace Orv
