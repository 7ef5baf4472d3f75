// The entity base: names, paths and the stand-ins of the attribute-log hooks.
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

Ptr<Entity::OrvNboAttrLogSa const>
Entity::orvNboAttrLogSa(Ptr<NboAttrLog::Out const> const&) const {
  return nullptr;
}
Ptr<Entity::OrvNboAttrLogSa> Entity::orvNboAttrLogSa(Ptr<NboAttrLog::Out const> const&) {
  return nullptr;
}
Ptr<Entity::OrvNboAttrLogSa>
Entity::orvNboAttrLogSaForMsgChannel(Ptr<OrvNboAttrLogSa> const&) const {
  return nullptr;
}
ValidPtr<Entity::OrvNboAttrLogSa> Entity::orvNboAttrLogSaIs(PtrInterface::NotifieeConst::Orv_BitSet,
                                                            unsigned int,
                                                            Ptr<NboAttrLog::Out> const&,
                                                            PtrInterface*) {
  // An entity class without a stream adapter of its own has nothing to attach.
  return Ptr<OrvNboAttrLogSa>();
}
Ptr<Entity::OrvNboAttrLogSa> Entity::orvNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const&) {
  return nullptr;
}

} // namespace Orv
