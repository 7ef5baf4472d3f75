// The descriptor base's generic-interface hand-offs, for types that have no generic values.
#include "Orv/OrvType.h"

#include "Orv/GenericIf.h"

namespace Orv {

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
