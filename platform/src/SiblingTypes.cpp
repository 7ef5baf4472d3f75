// The descriptors and generic values of the FAP number and the FAP mask: plain values, wrapped
// like a built-in. Each descriptor is built on first use and kept for the process.
#include "Dravel/Fapmask.h"
#include "Hardware/Vorn/FapId.h"
#include "Orv/Builtin.h"

namespace {

template <class T, Orv::OrvType const* (*Descriptor)()>
Orv::OrvType const* namedType(char const* shortName, char const* qualifiedName) {
  using Type = Orv::BuiltinType<T, Descriptor>;
  Orv::Ptr<Type> t = Orv::newObject<Type>(Orv::String8(shortName));
  t->qualifiedNameIs(Orv::String8(qualifiedName));
  return t.release();
}

} // namespace

Orv::OrvType const* Hardware::Vorn::FapId::_fwkType() {
  static Orv::OrvType const* const type =
      namedType<FapId, &FapId::_fwkType>("FapId", "Hardware::Vorn::FapId");
  return type;
}

Orv::OrvType const* Dravel::Fapmask::_fwkType() {
  static Orv::OrvType const* const type =
      namedType<Fapmask, &Fapmask::_fwkType>("Fapmask", "Dravel::Fapmask");
  return type;
}
