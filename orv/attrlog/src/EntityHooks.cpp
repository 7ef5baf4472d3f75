// The base forms of the entity's attribute-log hooks: an entity class without a stream
// adapter of its own has none to find, make or remove. They are defined here, not with the
// entity, because they need the complete adapter type.
#include "Orv/Entity.h"
#include "Orv/StreamAdapter.h"

namespace Orv {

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
void Entity::orvNboAttrLogSaDelAll() noexcept {}

} // namespace Orv
