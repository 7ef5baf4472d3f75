// The operations of the ordered and hashed collections, written once for all of them: set,
// delete by key and at an iterator, delete-all, create, notify and the keyed read.
//
// Every effective change raises the entity's change counter once and is announced with its
// key; setting an entry to the value it holds does nothing at all, and creating moves no
// counter and tells no one. Whatever an operation changes it holds until its notification
// has returned, so reactors may read, delete, re-add or walk the collection meanwhile. An
// ordered keyed read moves no counter; a hashed keyed read moves the second counter.
#pragma once

#include <cassert>
#include <cstdint>
#include <type_traits>

#include "Orv/HashMap.h"
#include "Orv/Ptr.h"
#include "Orv/RbTreeMap.h"
#include "Orv/Types.h"
#include "VornL3Unicast/Entities/Dispatch.h"

namespace Hardware::VornL3Unicast {

template <class Map> struct OrvMapNode;
template <class N, class K, class V> struct OrvMapNode<Orv::RbTreeMap<N, K, V>> { using Type = N; };
template <class N, class K, class V> struct OrvMapNode<Orv::HashMap<N, K, V>> { using Type = N; };
// The entry class of a collection's map.
template <class Map> using OrvNodeOf = typename OrvMapNode<Map>::Type;

// Announces a change at `key` to the entity's notifiees.
template <class X, class Handler, class K>
inline void orvCollectionNotify(X& e, Orv::AttributeId id, Handler handler, K const& key) {
  orvDispatch(e.orvNotifieeList(), id, handler, key);
}

// The same, holding `node` through the dispatch; with no notifiee it costs one test.
template <class X, class Node, class Handler, class K>
inline void orvNotifyHolding(X& e, Node* node, Orv::AttributeId id, Handler handler, K const& key) {
  auto& list = e.orvNotifieeList();
  if (list.count() == 0)
    return;
  Orv::Ptr<Node> hold(node);
  orvDispatchListed(list, id, handler, key);
}

// The value an entry holds, in either kind of map.
template <class Map, class Node>
[[nodiscard]] inline auto const& orvEntryValue(Node const& n) noexcept {
  if constexpr (requires { Map::Traits::value(n); })
    return Map::Traits::value(n);
  else
    return n.value;
}

// Puts a new entry in the map silently; an entry at the same key is replaced and leaves the
// map with its value, for whoever still holds it.
template <class Map>
inline Orv::Ptr<OrvNodeOf<Map>> orvCollectionNew(Map& map, typename Map::Key const& key,
                                                 typename Map::Value const& value) {
  Orv::Ptr<OrvNodeOf<Map>> n = Orv::newObject<OrvNodeOf<Map>>(key, value);
  (void)map.newMember(n);
  return n;
}

template <class X, class Map, class Handler>
inline typename Map::Value orvCollectionDel(X& e, Map& map, typename Map::Key const& key,
                                            Orv::AttributeId id, Handler handler) {
  Orv::Ptr<OrvNodeOf<Map>> n = map.del(key);
  if (!n)
    return typename Map::Value{};
  e.orvChangeCountInc();
  orvCollectionNotify(e, id, handler, key);
  return orvEntryValue<Map>(*n);
}

// Whether the entry an iterator stands on is still in the map. It may have been removed, or
// replaced by another entry at its key, since the iterator reached it; a delete there then
// does what a delete at the end does, nothing, whatever is at the key now.
template <class Map, class Iterator>
[[nodiscard]] inline bool orvIteratorOnMember(Map const& map, Iterator const& it) {
  auto const* n = it.node();
  if (!n)
    return false;
  assert(it.map() == &map && "the iterator walks this collection");
  return map.find(it.key()) == n;
}

// The iterator stays on the removed entry; its next advance re-seeks the entry after it.
template <class X, class Map, class Handler>
inline typename Map::Value orvCollectionDelAt(X& e, Map& map, typename Map::Iterator& it,
                                              Orv::AttributeId id, Handler handler) {
  using Node = OrvNodeOf<Map>;
  if (!orvIteratorOnMember(map, it))
    return typename Map::Value{};
  Node* n = it.node();
  typename Map::Key const key = it.key();
  Orv::Ptr<Node> hold(n);
  map.memberDel(n);
  e.orvChangeCountInc();
  orvCollectionNotify(e, id, handler, key);
  return orvEntryValue<Map>(*n);
}

// In iteration order (ascending keys in a tree): each advance re-seeks past the entry just
// removed, so entries that reactors add ahead of the position go too. The entity is held
// for the whole walk: a reactor may let go of its last reference in any of the notices.
template <class X, class Map, class Handler>
void orvCollectionDelAll(X& e, Map& map, Orv::AttributeId id, Handler handler) {
  Orv::Ptr<X> const hold(&e);
  typename Map::Iterator it(&map);
  while (it.node()) {
    (void)orvCollectionDelAt(e, map, it, id, handler);
    it.advance();
  }
}

// ---- ordered collections ---------------------------------------------------------------

// Unlike a hashed read, it leaves the entity's counters alone.
template <class X, class Map>
[[nodiscard]] inline typename Map::Value orvOrderedGet(X const&, Map const& map,
                                                       typename Map::Key const& key) noexcept {
  auto const* n = map.find(key);
  return n ? Map::Traits::value(*n) : typename Map::Value{};
}

// What a set runs once it and its notice are done, given the entry at the key then (or null).
struct OrvNoAfter {
  template <class Node> void operator()(Node*) const noexcept {}
};

// The entry at `key` after a notice that began with the map at `generation` and `node` at the
// key: the same entry while the generation says nothing was linked or unlinked, else searched.
template <class Map>
[[nodiscard]] inline OrvNodeOf<Map>* orvEntryAfter(Map& map, std::uint32_t generation,
                                                   OrvNodeOf<Map>* node,
                                                   typename Map::Key const& key) noexcept {
  return map.generation() == generation ? node : map.find(key);
}

template <class X, class Map, class Handler, class After = OrvNoAfter>
inline void orvOrderedIs(X& e, Map& map, typename Map::Key const& key,
                         typename Map::Value const& value, Orv::AttributeId id, Handler handler,
                         After after = {}) {
  using Node = OrvNodeOf<Map>;
  constexpr bool kAfter = !std::is_same_v<After, OrvNoAfter>;
  Node* parent = nullptr;
  bool left = true;
  if (Node* n = map.findSlot(key, &parent, &left)) {
    auto& stored = Map::Traits::value(*n);
    if (stored == value) {
      after(n);
      return;
    }
    // In place: the tree, its generation and the iterators standing on the entry stay.
    stored = value;
    e.orvChangeCountInc();
    if constexpr (kAfter) {
      std::uint32_t const generation = map.generation();
      orvNotifyHolding(e, n, id, handler, key);
      after(orvEntryAfter(map, generation, n, key));
    } else {
      orvNotifyHolding(e, n, id, handler, key);
    }
    return;
  }
  // Absent: the create, linked where the search ended, without a second walk.
  Orv::Ptr<Node> n = Orv::newObject<Node>(key, value);
  map.linkAt(parent, left, n.ptr());
  e.orvChangeCountInc();
  if constexpr (kAfter) {
    std::uint32_t const generation = map.generation();
    orvCollectionNotify(e, id, handler, key);
    after(orvEntryAfter(map, generation, n.ptr(), key));
  } else {
    orvCollectionNotify(e, id, handler, key);
  }
}

// ---- hashed collections ----------------------------------------------------------------

template <class X, class Map>
[[nodiscard]] inline typename Map::Value orvHashedGet(X const& e, Map const& map,
                                                      typename Map::Key const& key) noexcept {
  e.orvSecondCountInc();
  auto const* n = map.find(key);
  return n ? n->value : typename Map::Value{};
}

// How the out-of-line parts of a hashed set take its key and value: a small trivially
// copyable one in a register, so the straight path of the set stores neither on the stack.
template <class T>
using OrvHashedArg =
    std::conditional_t<std::is_trivially_copyable_v<T> && sizeof(T) <= 2 * sizeof(void*), T,
                       T const&>;

// The insertion of an absent key, apart from the set's look-up so that the look-up and the
// store of a present key stay small enough to be laid in line where they are called.
template <class X, class Map, class Handler>
[[gnu::noinline]] void orvHashedInsert(X& e, Map& map, OrvHashedArg<typename Map::Key> key,
                                       OrvHashedArg<typename Map::Value> value, Orv::AttributeId id,
                                       Handler handler) {
  auto n = orvCollectionNew(map, key, value);
  e.orvChangeCountInc();
  orvCollectionNotify(e, id, handler, static_cast<typename Map::Key const&>(key));
}

// The notice of an entry changed in place, held through the dispatch; out of line, so that a
// set nobody hears keeps nothing of it but the test of the notifiee count.
template <class X, class Map, class Handler>
[[gnu::noinline]] void orvHashedChanged(X& e, OrvNodeOf<Map>* node,
                                        OrvHashedArg<typename Map::Key> key, Orv::AttributeId id,
                                        Handler handler) {
  Orv::Ptr<OrvNodeOf<Map>> hold(node);
  orvDispatchSnapshot(e.orvNotifieeList(), id, handler, static_cast<typename Map::Key const&>(key));
}

template <class X, class Map, class Handler, class After = OrvNoAfter>
inline void orvHashedIs(X& e, Map& map, typename Map::Key const& key,
                        typename Map::Value const& value, Orv::AttributeId id, Handler handler,
                        After after = {}) {
  if (auto* n = map.find(key)) {
    if (value == n->value) {
      after(n);
      return;
    }
    n->value = value;
    e.orvChangeCountInc();
    if constexpr (std::is_same_v<After, OrvNoAfter>) {
      if (e.orvNotifieeList().count() != 0) [[unlikely]]
        orvHashedChanged<X, Map, Handler>(e, n, key, id, handler);
    } else if (e.orvNotifieeList().count() != 0) [[unlikely]] {
      std::uint32_t const generation = map.generation();
      orvHashedChanged<X, Map, Handler>(e, n, key, id, handler);
      after(orvEntryAfter(map, generation, n, key));
    } else {
      after(n);
    }
    return;
  }
  orvHashedInsert<X, Map, Handler>(e, map, key, value, id, handler);
  if constexpr (!std::is_same_v<After, OrvNoAfter>)
    after(map.find(key));
}

} // namespace Hardware::VornL3Unicast
