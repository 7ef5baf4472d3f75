// Attribute descriptors and the attribute set of a type. Sets are small (a few dozen at most),
// so a name is looked up by a scan in declaration order.
#include "Orv/OrvAttr.h"

#include <string>

#include "Orv/Exception.h"
#include "Orv/OrvType.h"

namespace Orv {

// Builds attribute descriptors and keeps an attribute's children in a list with unique names.
// Reading, deleting and adding all go through indexOf, which answers the list's size when no name
// matches. attrIs makes a child with instantiatingAttrNew and stores it with attrAdd, while
// copyFor makes a copy for another owner and leaves storing it to the caller.
OrvAttr::OrvAttr(Name name, OrvType const* owner, OrvType const* type, OrvType const* keyType,
                 AttrFlags const& flags, OrvAttrIntrospectionFlags introspection, AttributeId id,
                 bool instantiating)
    : Entity(std::move(name)), type_(type), keyType_(keyType), id_(id), owner_(owner),
      flags_(flags), introspection_(introspection), instantiating_(instantiating) {}

Ptr<OrvAttr> OrvAttr::copyFor(Ptr<OrvType> const& owner) const {
  if (!owner)
    throw InternalException("OrvAttr::copyFor: null owner for " + orvNameRef().str());
  Ptr<OrvAttr> copy = newObject<OrvAttr>(orvNameRef(), owner.ptr(), type_, keyType_, flags_,
                                         introspection_, id_, instantiating_);
  // These fields are not constructor arguments, so they are carried over by hand; a new field of
  // that kind needs a line here too. The children in attrs_ are not copied.
  copy->zeroSetting_ = zeroSetting_;
  copy->keyAttr_ = keyAttr_;
  copy->keyAttrName_ = keyAttrName_;
  copy->ctorNames_ = ctorNames_;
  copy->ctorTypes_ = ctorTypes_;
  return copy;
}

std::size_t OrvAttr::indexOf(Name const& name) const noexcept {
  for (std::size_t i = 0; i < attrs_.size(); ++i)
    if (attrs_[i]->orvNameRef() == name)
      return i;
  return attrs_.size();
}

Ptr<OrvAttr const> OrvAttr::attr(Name const& name) const {
  std::size_t const i = indexOf(name);
  return i < attrs_.size() ? Ptr<OrvAttr const>(attrs_[i]) : nullptr;
}

Ptr<OrvAttr> OrvAttr::attr(Name const& name) {
  std::size_t const i = indexOf(name);
  return i < attrs_.size() ? attrs_[i] : nullptr;
}

Ptr<OrvAttr> OrvAttr::attrDel(Name const& name) {
  std::size_t const i = indexOf(name);
  if (i == attrs_.size())
    return nullptr;
  // Moved out before the erase, so the caller receives the list's reference. The remaining
  // children keep their order.
  Ptr<OrvAttr> removed = std::move(attrs_[i]);
  attrs_.erase(attrs_.begin() + static_cast<std::ptrdiff_t>(i));
  return removed;
}

void OrvAttr::attrAdd(Ptr<OrvAttr> attr) {
  if (!attr)
    throw InternalException("OrvAttr::attrAdd: null attribute for " + orvNameRef().str());
  std::size_t const i = indexOf(attr->orvNameRef());
  // A child of the same name is replaced where it stands. With a, b, c in the list, a new b lands
  // at index 1, while d gets index 3, the size, and is appended.
  if (i < attrs_.size())
    attrs_[i] = std::move(attr);
  else
    attrs_.push_back(std::move(attr));
}

// Ignores the key attribute it is given and sets no key type; attrIs fills in keyAttr_ afterwards.
// The child gets this attribute's owner.
Ptr<OrvAttr> OrvAttr::instantiatingAttrNew(Name name, OrvType const* childType, OrvAttr*,
                                           AttrFlags const& flags, AttributeId id) const {
  return newObject<OrvAttr>(std::move(name), owner_, childType, nullptr, flags, 0, id, true);
}

Ptr<OrvAttr> OrvAttr::attrIs(Name name, Ptr<OrvType> const& childType, OrvAttr* keyAttr, OrvAttr*,
                             AttrFlags const& flags, AttributeId id) {
  if (name.empty())
    throw InternalException("OrvAttr::attrIs: empty attribute name in " + orvNameRef().str());
  if (!childType)
    throw InternalException("OrvAttr::attrIs: null child type for " + name.str() + " in " +
                            orvNameRef().str());
  // Moves the name away, so the checks that quote it stand above, and the message below names only
  // this attribute.
  Ptr<OrvAttr> a = instantiatingAttrNew(std::move(name), childType.ptr(), keyAttr, flags, id);
  if (!a)
    throw InternalException("OrvAttr::attrIs: no attribute made in " + orvNameRef().str());
  a->keyAttr_ = keyAttr;
  attrAdd(a);
  return a;
}

} // namespace Orv
