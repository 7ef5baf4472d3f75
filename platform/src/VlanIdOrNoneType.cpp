// The descriptor and generic value of a VLAN id: a plain value, wrapped like a built-in.
#include "Bridging/VlanIdOrNone.h"
#include "Orv/Builtin.h"

namespace Bridging {

Orv::OrvType const* VlanIdOrNone::_fwkType() {
  using Type = Orv::BuiltinType<VlanIdOrNone, &VlanIdOrNone::_fwkType>;
  static Orv::OrvType const* const type = [] {
    Orv::Ptr<Type> t = Orv::newObject<Type>(Orv::String8("VlanIdOrNone"));
    t->qualifiedNameIs(Orv::String8("Bridging::VlanIdOrNone"));
    return t.release();
  }();
  return type;
}

} // namespace Bridging
