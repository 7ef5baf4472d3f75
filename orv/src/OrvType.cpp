// The descriptor base's generic-interface hand-offs, for types that have no generic values.
#include "Orv/OrvType.h"

#include <map>

#include "Orv/Entity.h"
#include "Orv/Exception.h"
#include "Orv/GenericIf.h"

namespace Orv {

namespace {
// Maps qualified names to descriptors and answers entity creation and generic-value requests with
// exceptions that carry the type's name. typeNodeIs fills the map and typeNode reads it, both
// through this function, which builds the map on first use.
std::map<Name, OrvType const*>& typeNodes() {
  static std::map<Name, OrvType const*> table;
  return table;
}
} // namespace

void OrvType::typeNodeIs(OrvType const* type, Name const& qualifiedName) {
  if (!type || qualifiedName.empty())
    throwInternalException("type name table: a descriptor and a name are needed");
  // try_emplace leaves an existing entry alone. If N names A, registering A again passes, while
  // registering B throws and N still names A.
  auto [it, fresh] = typeNodes().try_emplace(qualifiedName, type);
  if (!fresh && it->second != type)
    throwInternalException(
        String8("type name table: " + qualifiedName.str() + " names another descriptor"));
}

// An unknown name gives null, not an exception.
OrvType const* OrvType::typeNode(Name const& qualifiedName) noexcept {
  auto it = typeNodes().find(qualifiedName);
  return it == typeNodes().end() ? nullptr : it->second;
}

// Needs no return value, since throwInternalException does not come back.
Ptr<Entity> OrvType::newEntity(Name const&, Dir*) const {
  throwInternalException(String8("no entity of type " + qualifiedName().str() + " can be made"));
}

Ptr<Entity> OrvType::newEntity(Ptr<NboAttrLog::In> const&, PtrInterface::NotifieeConst::Orv_BitSet,
                               unsigned int, PtrInterface*) const {
  throwInternalException(
      String8("no entity of type " + qualifiedName().str() + " can be made from a stream"));
}

Ptr<GenericIf> OrvType::genericIf(void const*, bool) const {
  GenericIf::throwTypeException(qualifiedName().view());
}

Ptr<GenericIf> OrvType::genericIf(GenericIf const*, bool) const {
  GenericIf::throwTypeException(qualifiedName().view());
}

Ptr<GenericIf> OrvType::genericIf(String8 const&, bool) const {
  GenericIf::throwTypeException(qualifiedName().view());
}

} // namespace Orv
