// The entity base: names and paths. The base forms of its attribute-log hooks live with the
// attribute log (orv/attrlog/src/EntityHooks.cpp), where the adapter type is complete.
#include "Orv/Entity.h"

#include <string>
#include <vector>

namespace Orv {

Entity::~Entity() { orvEntityGone(this); }

String8 Entity::uriPath() const {
  std::vector<std::string_view> names;
  for (Entity const* e = this; e; e = e->parent_)
    names.push_back(e->name_.view());
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    path += '/';
    path += *it;
  }
  return String8(path);
}

String8 Entity::fullName() const { return uriPath(); }

String8 Entity::attributeString(AttributeId id) const {
  switch (id) {
  case 0:
    return String8("fwkKey");
  case 154:
    return String8("orvHasAttrLogInterface");
  default:
    return String8(std::to_string(id));
  }
}

} // namespace Orv
