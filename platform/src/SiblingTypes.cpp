// The descriptors of the FAP number and the FAP mask. Neither has generic values here: each is
// a plain descriptor, built on first use and kept for the process.
#include "Dravel/Fapmask.h"
#include "Hardware/Vorn/FapId.h"
#include "Orv/OrvType.h"

namespace {

Orv::OrvType const* namedType(char const* shortName, char const* qualifiedName) {
  Orv::Ptr<Orv::OrvType> t = Orv::newObject<Orv::OrvType>(Orv::String8(shortName));
  t->qualifiedNameIs(Orv::String8(qualifiedName));
  return t.release();
}

} // namespace

Orv::OrvType const* Hardware::Vorn::FapId::_fwkType() {
  static Orv::OrvType const* const type = namedType("FapId", "Hardware::Vorn::FapId");
  return type;
}

Orv::OrvType const* Dravel::Fapmask::_fwkType() {
  static Orv::OrvType const* const type = namedType("Fapmask", "Dravel::Fapmask");
  return type;
}
