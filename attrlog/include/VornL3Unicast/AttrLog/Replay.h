// Replaying a change notification on a stream adapter, and the children's part of a remount,
// written once for every stream adapter class and called from the generated doNotification
// and doRemountSelf.
#pragma once

#include "Orv/Entity.h"
#include "Orv/StreamAdapter.h"

namespace Hardware::VornL3Unicast::AttrLog {

// The key a replay hands over behind a plain pointer, as the collection's key type: by value
// for the integer keys, as a counted copy for texts and names.
template <class K> [[nodiscard]] K replayKey(void const* key) {
  return K(*static_cast<K const*>(key));
}

// Detaches the adapter of `child` on the parent adapter's output (on no output: the adapter
// the child's lookup finds for none), by remounting it on no output; returns it, or null
// for a null child or a child without one. For a singular child, whose own detach operation
// refuses without an output.
template <class C>
Orv::Ptr<typename C::OrvNboAttrLogSa> detachChildAdapter(Orv::StreamAdapter const& parent,
                                                         Orv::Ptr<C> const& child) {
  if (!child)
    return nullptr;
  Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> found =
      child->orvNboAttrLogSa(Orv::Ptr<Orv::NboAttrLog::Out const>(parent.nboAttrLogOut().ptr()));
  Orv::Ptr<typename C::OrvNboAttrLogSa> s(dynamic_cast<typename C::OrvNboAttrLogSa*>(found.ptr()));
  if (s)
    s->doRemountSelf(nullptr);
  return s;
}

// For each entry of a child collection, in its iteration order: fetches the child again by
// its key through `fetch(key)` and hands it to `detach(child)`. A detach that raises leaves
// the later children attached.
template <class Map, class Fetch, class Detach>
void detachEachChild(Map const& map, Fetch fetch, Detach detach) {
  for (typename Map::IteratorConst it(&map); it.node(); it.advance()) {
    auto const key = it.key();
    detach(fetch(key));
  }
}

} // namespace Hardware::VornL3Unicast::AttrLog
