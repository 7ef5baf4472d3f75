// Orv::RbTreeMap<Node, K, V>: the intrusive, counted red-black tree map of the ordered
// collections, over the untyped tree Orv::RbTreeMapGeneric.
//
// Design, in short:
//  * Nodes are counted objects (Orv::PtrInterface) that carry their key, their value and a
//    link block (Orv::RbTreeMapLinks: counted left and right child, parent link whose low
//    bit is the colour).
//    The map owns the root, every node owns its two children, parent links are plain
//    back-pointers to the parent's link block. The untyped tree is told, on every call, where
//    the link block lies within the node (its offset from the PtrInterface part), so one
//    compiled tree serves every node class.
//  * Lookups (find, lowerBound, the iterator constructors) are inline templates, compare with
//    the key's own == and < (== first), allocate nothing and move no count.
//  * The generation (1 at construction) changes at every link, replace and unlink. A node
//    that leaves the tree (unlinked, or replaced by a node of the same key) has its links
//    cleared, so it pins no subtree and is never walked through.
//  * Iterators hold a counted reference to their node. If the map's generation still equals
//    the one the iterator saved, advance() follows the links to the in-order successor;
//    otherwise it re-seeks from the root for the smallest key greater than the current
//    node's key, so an iterator standing on a removed node still reads that node and goes
//    on to the next greater key, and entries added meanwhile with greater keys are visited.
//  * A map must outlive its iterators (an iterator gives its node back through the map).
//
// Node requirements (see RbTreeMapNode for a ready-made base with this layout):
//     struct Entry : Orv::PtrInterface {       // or Orv::RbTreeMapNode<K, V>
//       K key; V value; Orv::RbTreeMapLinks orvLinks;
//     };
// Other member names can be mapped by specialising Orv::RbTreeMapNodeTraits<Node>.
//
// Usage:
//     Orv::RbTreeMap<Entry, unsigned, unsigned> map;
//     map.newMember(Orv::newObject<Entry>(...));           // links, or replaces the same key
//     if (Entry* e = map.find(7)) ...;                       // plain pointer, no count
//     for (auto it = map.begin(); it.node(); it.advance())  // ascending keys
//       use(it.key(), it.value());
#pragma once

#include <cassert>
#include <cstdint>
#include <type_traits>

#include "Orv/BaseCollection.h"
#include "Orv/Ptr.h"

namespace Orv {

// The link block of a tree node: 24 bytes, so that a node of two 32-bit words (key and
// value) is 48 bytes. The colour lives in the low bit of the parent word: link blocks hold
// pointers, so their addresses are even and that bit is free. Its destructor releases the
// right child, then the left.
struct RbTreeMapLinks {
  Ptr<PtrInterface> left;  // subtree of smaller keys
  Ptr<PtrInterface> right; // subtree of greater keys

  RbTreeMapLinks() noexcept = default;
  RbTreeMapLinks(RbTreeMapLinks const&) = delete;
  RbTreeMapLinks& operator=(RbTreeMapLinks const&) = delete;
  ~RbTreeMapLinks() {
    right = nullptr;
    left = nullptr;
  }

  // The parent's link block, not counted; null at the root.
  [[nodiscard]] RbTreeMapLinks* parent() const noexcept {
    return reinterpret_cast<RbTreeMapLinks*>(parentWord_ & ~kRedBit);
  }
  // Sets the parent and keeps the colour.
  void parentIs(RbTreeMapLinks* p) noexcept {
    parentWord_ = reinterpret_cast<std::uintptr_t>(p) | (parentWord_ & kRedBit);
  }
  [[nodiscard]] bool isRed() const noexcept { return (parentWord_ & kRedBit) != 0; }
  void isRedIs(bool red) noexcept { parentWord_ = (parentWord_ & ~kRedBit) | (red ? kRedBit : 0); }
  // Takes another block's parent and colour, as a node does that takes the other's place.
  void parentAndColourIs(RbTreeMapLinks const& o) noexcept { parentWord_ = o.parentWord_; }
  // No parent, black: a node out of any tree.
  void parentAndColourClear() noexcept { parentWord_ = 0; }
  [[nodiscard]] bool isClear() const noexcept { return !parentWord_ && !left && !right; }

private:
  static constexpr std::uintptr_t kRedBit = 1;
  std::uintptr_t parentWord_ = 0; // the parent's link block, plus kRedBit when red
};
static_assert(alignof(RbTreeMapLinks) > 1, "the colour takes the parent word's low bit");
static_assert(sizeof(RbTreeMapLinks) == 3 * sizeof(void*), "three words: two children and parent");

// The untyped red-black tree. `linkPos` is the offset of a node's link block from the node's
// PtrInterface part; the int argument is unused (callers pass 0).
class RbTreeMapGeneric : public BaseRefCollection<PtrInterface> {
public:
  RbTreeMapGeneric() noexcept = default;
  ~RbTreeMapGeneric() override;

  [[nodiscard]] std::uint32_t generation() const noexcept { return generation_; }
  [[nodiscard]] std::uint32_t members() const noexcept { return members_; }
  [[nodiscard]] std::uint32_t size() const noexcept { return members_; }
  [[nodiscard]] bool empty() const noexcept { return members_ == 0; }
  [[nodiscard]] PtrInterface* rootNode() const noexcept { return root_.ptr(); }

  // Links `node` (in no tree, links clear) as the left or right child of `parent`, whose
  // child slot must be empty, or as the root when `parent` is null. The tree takes its own
  // count, rebalances, and changes the generation.
  void memberNewChild(unsigned int linkPos, int, Ptr<PtrInterface> const& parent,
                      Ptr<PtrInterface> const& node, bool isLeft);
  void memberNewChild(unsigned int linkPos, int, PtrInterface* parent, PtrInterface* node,
                      bool isLeft);
  // Puts `node` (in no tree) in the place of `old`, a node of the tree with the same key.
  // The tree's count on `old` is released and old's links are cleared.
  void memberReplace(unsigned int linkPos, int, Ptr<PtrInterface> const& old,
                     Ptr<PtrInterface> const& node);
  void memberReplace(unsigned int linkPos, int, PtrInterface* old, PtrInterface* node);
  // Unlinks `node`, a node of the tree on which the caller holds its own count; the tree's
  // count is released and the node's links are cleared.
  void _memberDelG(unsigned int linkPos, int, PtrInterface const* node);
  // Releases every node without any per-entry call; the generation changes when the tree
  // was not empty.
  void clear() noexcept;

  // For tests: checks parent links, colours and black heights, and the member count.
  // Returns the black height, or -1 when an invariant is broken.
  [[nodiscard]] int orvCheckTree(unsigned int linkPos) const;

protected:
  std::uint32_t generation_ = 1;
  std::uint32_t members_ = 0;
  Ptr<PtrInterface> root_;

private:
  Ptr<PtrInterface>& slotOf(RbTreeMapLinks* l, PtrInterface* n) noexcept;
  void rotate(unsigned int pos, PtrInterface* x, bool toLeft) noexcept;
  void insertFixup(unsigned int pos, PtrInterface* z) noexcept;
  void deleteFixup(unsigned int pos, PtrInterface* x, RbTreeMapLinks* xParent) noexcept;
};

// A ready-made node base with the required layout: PtrInterface, key, value, link block.
template <class K, class V> class RbTreeMapNode : public PtrInterface {
public:
  RbTreeMapNode() = default;
  RbTreeMapNode(K k, V v) : key(std::move(k)), value(std::move(v)) {}
  K key{};
  V value{};
  RbTreeMapLinks orvLinks;
};

// How the map reaches a node's key, value and link block. Specialise for other names.
template <class Node> struct RbTreeMapNodeTraits {
  static auto const& key(Node const& n) noexcept { return n.key; }
  static auto& value(Node& n) noexcept { return n.value; }
  static auto const& value(Node const& n) noexcept { return n.value; }
  static RbTreeMapLinks& links(Node& n) noexcept { return n.orvLinks; }
  static RbTreeMapLinks const& links(Node const& n) noexcept { return n.orvLinks; }
};

// Node may still be incomplete where a map is declared as a member.
template <class Node, class K, class V> class RbTreeMap : public RbTreeMapGeneric {
public:
  using Traits = RbTreeMapNodeTraits<Node>;
  using Key = K;
  using Value = V;

  class IteratorConstBase;
  class IteratorConst;
  class Iterator;
  class TIterator;
  struct End {};

  RbTreeMap() noexcept {
    static_assert(std::is_base_of_v<PtrInterface, Node>, "tree nodes are counted objects");
  }
  ~RbTreeMap() override = default;

  // The node with `key`, or null. No count is taken. One < per level and the equality test
  // once at the end: an early exit on == costs a mispredicted branch on every hit.
  [[nodiscard]] Node* find(K const& key) const noexcept {
    Node* candidate = nullptr; // the last node whose key is not less than `key`
    for (PtrInterface* p = root_.ptr(); p;) {
      Node* n = static_cast<Node*>(p);
      if (Traits::key(*n) < key) {
        p = Traits::links(*n).right.ptr();
      } else {
        candidate = n;
        p = Traits::links(*n).left.ptr();
      }
    }
    return candidate && Traits::key(*candidate) == key ? candidate : nullptr;
  }
  [[nodiscard]] Node* operator[](K const& key) const noexcept { return find(key); }
  [[nodiscard]] bool isMember(K const& key) const noexcept { return find(key) != nullptr; }

  // The node with `key`, else the one with the smallest greater key, else null.
  [[nodiscard]] Node* lowerBound(K const& key) const noexcept { return bound<false>(key); }

  // The node with the smallest key greater than `key`, or null.
  [[nodiscard]] Node* upperBound(K const& key) const noexcept { return bound<true>(key); }

  // The node with the smallest key, or null.
  [[nodiscard]] Node* first() const noexcept {
    PtrInterface* r = root_.ptr();
    return r ? leftmost(static_cast<Node*>(r)) : nullptr;
  }

  // Links `node` (new, in no map) at its key; a node already at that key is replaced and
  // returned (it keeps its key and value for whoever holds it). Moves no entity counter.
  Ptr<Node> newMember(Ptr<Node> const& node) {
    Node* n = node.ptr();
    assert(n && "newMember needs a node");
    assert(Traits::links(*n).isClear() && "a new tree node has clear links");
    unsigned const pos = linkPos(n);
    K const& key = Traits::key(*n);
    PtrInterface* p = root_.ptr();
    if (!p) {
      memberNewChild(pos, 0, static_cast<PtrInterface*>(nullptr), n, true);
      return {};
    }
    for (;;) {
      Node* cur = static_cast<Node*>(p);
      K const& ck = Traits::key(*cur);
      if (key == ck) {
        Ptr<Node> old(cur);
        memberReplace(pos, 0, cur, n);
        return old;
      }
      bool const left = key < ck;
      PtrInterface* next = (left ? Traits::links(*cur).left : Traits::links(*cur).right).ptr();
      if (!next) {
        memberNewChild(pos, 0, cur, n, left);
        return {};
      }
      p = next;
    }
  }

  // One walk for "update or insert": the node with `key`; else null, with *parent the last
  // node visited (null in an empty map) and *isLeft the side on which `key` would be linked.
  // Walks to a leaf like find; for an absent key that is the path of an insertion.
  [[nodiscard]] Node* findSlot(K const& key, Node** parent, bool* isLeft) const noexcept {
    Node* candidate = nullptr;
    Node* last = nullptr;
    bool left = true;
    for (PtrInterface* p = root_.ptr(); p;) {
      Node* n = static_cast<Node*>(p);
      last = n;
      if (Traits::key(*n) < key) {
        left = false;
        p = Traits::links(*n).right.ptr();
      } else {
        left = true;
        candidate = n;
        p = Traits::links(*n).left.ptr();
      }
    }
    if (candidate && Traits::key(*candidate) == key)
      return candidate;
    *parent = last;
    *isLeft = left;
    return nullptr;
  }

  // Links `node` (new, in no map) at the slot findSlot reported for its key; the map must
  // not have changed in between.
  void linkAt(Node* parent, bool isLeft, Node* node) {
    memberNewChild(linkPos(node), 0, parent, node, isLeft);
  }

  // Unlinks `node`, a node of this map on which the caller holds its own count.
  void memberDel(Node* node) { _memberDelG(linkPos(node), 0, node); }

  // Unlinks the node with `key` and returns it (null when absent).
  Ptr<Node> del(K const& key) {
    Ptr<Node> n(find(key));
    if (n)
      memberDel(n.ptr());
    return n;
  }

  [[nodiscard]] IteratorConst begin() const noexcept { return IteratorConst(this); }
  [[nodiscard]] End end() const noexcept { return {}; }
  [[nodiscard]] IteratorConst iterator(K const& key) const noexcept {
    return IteratorConst(this, key);
  }

  // For tests: the tree invariants plus strictly ascending keys in order.
  [[nodiscard]] bool orvCheck() const {
    PtrInterface* r = root_.ptr();
    if (!r)
      return members_ == 0;
    if (orvCheckTree(linkPos(static_cast<Node*>(r))) < 0)
      return false;
    Node const* prev = nullptr;
    for (Node const* n = first(); n; n = successor(n)) {
      if (prev && !(Traits::key(*prev) < Traits::key(*n)))
        return false;
      prev = n;
    }
    return true;
  }

  // The offset of a node's link block from its PtrInterface part.
  static unsigned linkPos(Node const* n) noexcept {
    return static_cast<unsigned>(
        reinterpret_cast<char const*>(&Traits::links(*n)) -
        reinterpret_cast<char const*>(static_cast<PtrInterface const*>(n)));
  }

  static Node* leftmost(Node* n) noexcept {
    while (PtrInterface* l = Traits::links(*n).left.ptr())
      n = static_cast<Node*>(l);
    return n;
  }

  // The in-order successor through the links; valid only for a node in the tree.
  static Node* successor(Node const* n) noexcept {
    RbTreeMapLinks const* l = &Traits::links(*n);
    if (PtrInterface* r = l->right.ptr())
      return leftmost(static_cast<Node*>(r));
    unsigned const pos = linkPos(n);
    PtrInterface const* cur = n;
    while (RbTreeMapLinks* p = l->parent()) {
      auto* pn = reinterpret_cast<PtrInterface*>(reinterpret_cast<char*>(p) - pos);
      if (p->left.ptr() == cur)
        return static_cast<Node*>(pn);
      cur = pn;
      l = p;
    }
    return nullptr;
  }

  // ---- iterators -------------------------------------------------------------------------

  class IteratorConstBase : public BaseIteratorConst<Node, true> {
  public:
    IteratorConstBase() noexcept = default;
    // At the first entry (the smallest key).
    explicit IteratorConstBase(RbTreeMap const* map) noexcept {
      position(map, map ? map->first() : nullptr);
    }
    // At `key`, else at the smallest greater key, else at the end.
    IteratorConstBase(RbTreeMap const* map, K const& key) noexcept {
      position(map, map ? map->lowerBound(key) : nullptr);
    }
    IteratorConstBase(IteratorConstBase const&) noexcept = default;
    IteratorConstBase(IteratorConstBase&&) noexcept = default;
    IteratorConstBase& operator=(IteratorConstBase const&) noexcept = default;
    IteratorConstBase& operator=(IteratorConstBase&&) noexcept = default;
    ~IteratorConstBase() override = default;

    [[nodiscard]] Node* node() const noexcept { return static_cast<Node*>(this->current); }
    [[nodiscard]] explicit operator bool() const noexcept { return this->current != nullptr; }
    [[nodiscard]] bool atEnd() const noexcept { return this->current == nullptr; }
    [[nodiscard]] K const& key() const noexcept { return Traits::key(*node()); }
    [[nodiscard]] decltype(auto) value() const noexcept { return Traits::value(*node()); }
    [[nodiscard]] RbTreeMap const* map() const noexcept {
      return static_cast<RbTreeMap const*>(this->collection);
    }
    Node& operator*() const noexcept { return *node(); }
    Node* operator->() const noexcept { return node(); }
    bool operator==(End) const noexcept { return this->current == nullptr; }

    // Steps to the entry with the next greater key; at the end it stays at the end.
    void advance() noexcept {
      Node* cur = node();
      RbTreeMap const* m = map();
      if (!cur || !m)
        return;
      if (m->generation_ == this->generation) {
        // Nothing has changed since the iterator reached cur, so cur is still in the tree,
        // which holds it: the count given back is not its last (no zero test), and the
        // counting switch is read once.
        bool const atomic = VFPtrInterface::enableThreadSafePointers;
        Node* const next = successor(cur);
        if (next)
          next->referencesInc(atomic);
        this->current = next;
        cur->referencesDecNotLast(atomic);
        return;
      }
      Node* const next = m->upperBound(Traits::key(*cur));
      this->generation = m->generation_;
      this->orvWord = 0;
      if (next)
        next->referencesInc();
      this->current = next;
      cur->referencesDec();
    }
    IteratorConstBase& operator++() noexcept {
      advance();
      return *this;
    }

  private:
    void position(RbTreeMap const* map, Node* n) noexcept {
      this->collection = map;
      this->generation = map ? map->generation_ : 0;
      this->orvWord = 0;
      if (n)
        n->referencesInc();
      this->current = n;
    }
  };

  class IteratorConst : public IteratorConstBase {
  public:
    using IteratorConstBase::IteratorConstBase;
    IteratorConst() noexcept = default;
    IteratorConst(IteratorConst const&) noexcept = default;
    IteratorConst(IteratorConst&&) noexcept = default;
    IteratorConst& operator=(IteratorConst const&) noexcept = default;
    IteratorConst& operator=(IteratorConst&&) noexcept = default;
    ~IteratorConst() override = default;
    // True on an entry whose key differs from K's default value (0; the null FapId).
    [[nodiscard]] virtual bool hasBookmark() const { return bookmark(); }

  protected:
    [[nodiscard]] bool bookmark() const noexcept { return this->current && !(this->key() == K()); }
  };

  // The writable iterator, the form the delete-at-iterator operations take.
  class Iterator : public IteratorConst {
  public:
    Iterator() noexcept = default;
    explicit Iterator(RbTreeMap* map) noexcept : IteratorConst(map) {}
    Iterator(RbTreeMap* map, K const& key) noexcept : IteratorConst(map, key) {}
    Iterator(Iterator const&) noexcept = default;
    Iterator(Iterator&&) noexcept = default;
    Iterator& operator=(Iterator const&) noexcept = default;
    Iterator& operator=(Iterator&&) noexcept = default;
    ~Iterator() override = default;
    [[nodiscard]] bool hasBookmark() const override { return this->bookmark(); }
  };

  class TIterator : public Iterator {
  public:
    using Iterator::Iterator;
    TIterator() noexcept = default;
    TIterator(TIterator const&) noexcept = default;
    TIterator(TIterator&&) noexcept = default;
    TIterator& operator=(TIterator const&) noexcept = default;
    TIterator& operator=(TIterator&&) noexcept = default;
    ~TIterator() override = default;
  };

private:
  // The first node past `key` (kStrict), or at or past it. Past an equal key every node on the
  // way down its right side is greater, so the strict walk just goes on there.
  template <bool kStrict> [[nodiscard]] Node* bound(K const& key) const noexcept {
    Node* candidate = nullptr;
    for (PtrInterface* p = root_.ptr(); p;) {
      Node* n = static_cast<Node*>(p);
      K const& nk = Traits::key(*n);
      if (!kStrict && key == nk)
        return n;
      if (key < nk) {
        candidate = n;
        p = Traits::links(*n).left.ptr();
      } else {
        p = Traits::links(*n).right.ptr();
      }
    }
    return candidate;
  }
};

} // namespace Orv
