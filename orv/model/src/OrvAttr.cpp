// Attribute descriptors and the attribute set of a type. A set keeps its attributes in the
// order they were added and finds them by name through a hash index (the largest set, of
// Status, holds over sixty, and name lookups run at load and in every generic access).
#include "Orv/OrvAttr.h"

#include <string>

#include "Orv/Exception.h"
#include "Orv/OrvType.h"

namespace Orv {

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
  copy->zeroSetting_ = zeroSetting_;
  copy->keyAttr_ = keyAttr_;
  copy->keyAttrName_ = keyAttrName_;
  copy->ctorNames_ = ctorNames_;
  copy->ctorTypes_ = ctorTypes_;
  return copy;
}

std::size_t OrvAttr::positionOf(OrvAttr const* attr) const noexcept {
  for (std::size_t i = 0; i < attrs_.size(); ++i)
    if (attrs_[i].ptr() == attr)
      return i;
  return attrs_.size();
}

Ptr<OrvAttr const> OrvAttr::attr(Name const& name) const {
  auto const it = byName_.find(name.view());
  return it == byName_.end() ? nullptr : Ptr<OrvAttr const>(it->second);
}

Ptr<OrvAttr> OrvAttr::attr(Name const& name) {
  auto const it = byName_.find(name.view());
  return it == byName_.end() ? nullptr : Ptr<OrvAttr>(it->second);
}

Ptr<OrvAttr> OrvAttr::attrDel(Name const& name) {
  auto const it = byName_.find(name.view());
  if (it == byName_.end())
    return nullptr;
  std::size_t const i = positionOf(it->second);
  Ptr<OrvAttr> removed = std::move(attrs_[i]);
  byName_.erase(it);
  attrs_.erase(attrs_.begin() + static_cast<std::ptrdiff_t>(i));
  return removed;
}

void OrvAttr::attrAdd(Ptr<OrvAttr> attr) {
  if (!attr)
    throw InternalException("OrvAttr::attrAdd: null attribute for " + orvNameRef().str());
  std::string_view const key = attr->orvNameRef().view();
  auto const it = byName_.find(key);
  if (it != byName_.end()) {
    // In its place; the key must view the new attribute's name, since the old one may go.
    std::size_t const i = positionOf(it->second);
    auto node = byName_.extract(it); // re-keyed without an allocation
    node.key() = key;
    node.mapped() = attr.ptr();
    byName_.insert(std::move(node));
    attrs_[i] = std::move(attr);
    return;
  }
  attrs_.push_back(attr);
  try {
    byName_.emplace(key, attr.ptr());
  } catch (...) {
    attrs_.pop_back();
    throw;
  }
}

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
  Ptr<OrvAttr> a = instantiatingAttrNew(std::move(name), childType.ptr(), keyAttr, flags, id);
  if (!a)
    throw InternalException("OrvAttr::attrIs: no attribute made in " + orvNameRef().str());
  a->keyAttr_ = keyAttr;
  attrAdd(a);
  return a;
}

} // namespace Orv
