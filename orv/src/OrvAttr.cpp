// Attribute descriptors and the attribute set of a type. Sets are small (a few dozen at most),
// so a name is looked up by a scan in declaration order.
#include "Orv/OrvAttr.h"

#include <string>

#include "Orv/Exception.h"

namespace Orv {

std::size_t OrvAttr::indexOf(Name const& name) const noexcept {
  for (std::size_t i = 0; i < attrs_.size(); ++i)
    if (attrs_[i]->name() == name)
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
  Ptr<OrvAttr> removed = std::move(attrs_[i]);
  attrs_.erase(attrs_.begin() + static_cast<std::ptrdiff_t>(i));
  return removed;
}

void OrvAttr::attrAdd(Ptr<OrvAttr> attr) {
  if (!attr)
    throw InternalException("OrvAttr::attrAdd: null attribute for " + name_.str());
  std::size_t const i = indexOf(attr->name());
  if (i < attrs_.size())
    attrs_[i] = std::move(attr);
  else
    attrs_.push_back(std::move(attr));
}

} // namespace Orv
