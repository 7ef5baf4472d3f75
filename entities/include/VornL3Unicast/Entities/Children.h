// The operations of child attributes and child collections, written once: create, find,
// set, replace and remove children, and remove them all when their parent goes.
//
// A parent holds each child counted and the child points back without a count, so every
// way out of the parent clears the child's parent first: delete, replacement by a child of
// another name, displacement by a create on a present key, and the parent's teardown, which
// removes its children through these same operations and keeps going past any exception
// until none is left. No child ever points at a freed parent. A child that leaves takes its
// adapters off their connections, so only its holders keep it alive.
#pragma once

#include <utility>

#include "Orv/Entity.h"
#include "Orv/HashMap.h"
#include "Orv/Ptr.h"
#include "Orv/String8.h"
#include "Orv/Types.h"
#include "VornL3Unicast/Entities/Collections.h"
#include "VornL3Unicast/Entities/Dispatch.h"

namespace Hardware::VornL3Unicast {

// A new child of `parent` under the attribute `id`, not stored anywhere yet.
template <class Child, class X, class... Args>
[[nodiscard]] Orv::Ptr<Child> orvChildNew(X& parent, Orv::AttributeId id, Args&&... args) {
  Orv::Ptr<Child> c = Orv::newObject<Child>(std::forward<Args>(args)...);
  c->parentAttrIdIs(id);
  c->parentIs(Orv::Ptr<Orv::Entity>(&parent));
  return c;
}

// A child leaving its parent for good. Before the parent's notice: the parent's adapter then
// writes the removal, and nothing the child still owed is sent after it.
inline void orvChildLeaves(Orv::Entity& c) {
  c.parentIs(nullptr);
  c.orvNboAttrLogSaDelAll();
}

// ---- child attributes ------------------------------------------------------------------

// Asking for the current name costs one counter step and no notice; a new name costs one
// step for the removal of the old child, which hears nothing, and one for the new child.
template <class X, class Child, class Make, class Handler>
Orv::Ptr<Child> orvChildIs(X& e, Orv::Ptr<Child>& slot, Orv::Name const& name, Orv::AttributeId id,
                           Make make, Handler handler) {
  if (slot) {
    e.orvChangeCountInc();
    if (slot->name() == name)
      return slot;
    // Detached first; it stays in the attribute until its successor is stored.
    slot->parentIs(nullptr);
  }
  Orv::Ptr<Child> c = make();
  if (slot)
    slot->orvNboAttrLogSaDelAll(); // it leaves for good once its successor exists
  slot = c;                        // drops the old child, which dies here unless held elsewhere
  e.orvChangeCountInc();
  orvDispatch(e.orvNotifieeList(), id, handler);
  return c;
}

template <class X, class Child, class Handler>
Orv::Ptr<Child> orvChildDel(X& e, Orv::Ptr<Child>& slot, Orv::AttributeId id, Handler handler) {
  if (!slot)
    return {};
  Orv::Ptr<Child> c = std::move(slot);
  e.orvChangeCountInc();
  orvChildLeaves(*c);
  orvDispatch(e.orvNotifieeList(), id, handler);
  return c;
}

// ---- child collections -----------------------------------------------------------------

template <class X, class Map>
[[nodiscard]] inline Orv::Ptr<OrvNodeOf<Map>> orvChildrenGet(X& e, Map const& map,
                                                             typename Map::Key const& key) {
  e.orvSecondCountInc();
  return Orv::Ptr<OrvNodeOf<Map>>(map.find(key));
}

// Creates a child and puts it in the collection silently. A child already at the key is
// displaced and detached, so it never points at this parent from outside its collection.
template <class X, class Map, class... Args>
Orv::Ptr<OrvNodeOf<Map>> orvChildrenNew(X& e, Map& map, Orv::AttributeId id, Args&&... args) {
  Orv::Ptr<OrvNodeOf<Map>> c = orvChildNew<OrvNodeOf<Map>>(e, id, std::forward<Args>(args)...);
  if (Orv::Ptr<OrvNodeOf<Map>> displaced = map.newMember(c))
    orvChildLeaves(*displaced);
  return c;
}

// A present key costs one counter step and no notice; an absent one creates the child with
// `make` (the collection's create), counts once and notifies with the key.
template <class X, class Map, class Make, class Handler>
inline Orv::Ptr<OrvNodeOf<Map>> orvChildrenIs(X& e, Map& map, typename Map::Key const& key,
                                              Orv::AttributeId id, Make make, Handler handler) {
  if (auto* c = map.find(key)) {
    e.orvChangeCountInc();
    return Orv::Ptr<OrvNodeOf<Map>>(c);
  }
  Orv::Ptr<OrvNodeOf<Map>> c = make();
  e.orvChangeCountInc();
  orvCollectionNotify(e, id, handler, key);
  return c;
}

template <class X, class Map, class Handler>
inline Orv::Ptr<OrvNodeOf<Map>> orvChildrenDel(X& e, Map& map, typename Map::Key const& key,
                                               Orv::AttributeId id, Handler handler) {
  Orv::Ptr<OrvNodeOf<Map>> c = map.del(key);
  if (!c)
    return {};
  e.orvChangeCountInc();
  orvChildLeaves(*c);
  orvCollectionNotify(e, id, handler, key);
  return c;
}

// The iterator stays on the removed child; its next advance re-seeks from it. At an
// iterator whose child has left the collection it does nothing (see orvIteratorOnMember).
template <class X, class Map, class Handler>
Orv::Ptr<OrvNodeOf<Map>> orvChildrenDelAt(X& e, Map& map, typename Map::Iterator& it,
                                          Orv::AttributeId id, Handler handler) {
  if (!orvIteratorOnMember(map, it))
    return {};
  Orv::Ptr<OrvNodeOf<Map>> c(it.node());
  typename Map::Key const key = it.key();
  map.memberDel(c.ptr());
  e.orvChangeCountInc();
  orvChildLeaves(*c);
  orvCollectionNotify(e, id, handler, key);
  return c;
}

// Holds the entity for the whole walk, as orvCollectionDelAll does.
template <class X, class Map, class Handler>
void orvChildrenDelAll(X& e, Map& map, Orv::AttributeId id, Handler handler) {
  Orv::Ptr<X> const hold(&e);
  typename Map::Iterator it(&map);
  while (it.node()) {
    (void)orvChildrenDelAt(e, map, it, id, handler);
    it.advance();
  }
}

// ---- a parent's teardown ---------------------------------------------------------------

// Removes a parent's child through `remove` (the attribute's delete) until there is none.
// An exception escaping a notice is dropped: a destructor must finish, and a child left
// behind would point at freed memory. A reactor that sets a new child meanwhile loses it too.
template <class Child, class Remove>
void orvTeardownChildren(Orv::Ptr<Child> const& slot, Remove remove) noexcept {
  while (slot) {
    try {
      remove();
    } catch (...) {
    }
  }
}

// The same for a child collection, through its delete-all.
template <class N, class K, class V, class Remove>
void orvTeardownChildren(Orv::HashMap<N, K, V> const& map, Remove remove) noexcept {
  while (!map.empty()) {
    try {
      remove();
    } catch (...) {
    }
  }
}

} // namespace Hardware::VornL3Unicast
