// The typed reading of an entity reference, written once for every entity class X: the
// exported Orv::strepToValue<Orv::Ptr<X>> of each entity type is this function.
//
// The whole text must be one reference. The failures come in this order: the runtime reader's
// own (malformed text, unknown path), then a reference to an entity that is not an X, then
// text left over after the reference ("junk at column N deserializing TEXT", N the index of
// the first character left over).
//     Orv::Ptr<Status> s = Orv::strepToValue<Orv::Ptr<Status>>(Orv::String8("'status'"), nullptr);
#pragma once

#include <typeinfo>

#include "Orv/EntityRef.h"
#include "Orv/Ptr.h"
#include "Orv/String8.h"
#include "VornL3Unicast/Values/Reflection.h"

namespace Hardware::VornL3Unicast::Registration {

template <class X> [[nodiscard]] Orv::Ptr<X> readReference(Orv::String8 const& text) {
  Orv::String8::IteratorConst it = text.begin();
  Orv::String8::IteratorConst const end = text.end();
  Orv::Ptr<Orv::PtrInterface> const object = Orv::sequenceToValueOfPtr(it, end, nullptr);
  Orv::Ptr<X> entity = Orv::ptr_cast<X>(object);
  if (object && !entity)
    Orv::cannotConvert(it, end, typeid(X));
  if (it != end)
    ValueReflection::throwTrailingText(it.index(), text);
  return entity;
}

} // namespace Hardware::VornL3Unicast::Registration
