// The built-in descriptors. Each is a function-local static, so it is built once, on first
// use, even when two threads ask at the same time.
#include "Orv/Builtin.h"

namespace Orv {

namespace {

template <class T> OrvType const* builtinType(char const* name) {
  static OrvType const* const type = newObject<BuiltinValueType<T>>(String8(name)).release();
  return type;
}

} // namespace

template <> OrvType const* Builtin<unsigned char>::_fwkType() {
  return builtinType<unsigned char>("U8");
}
template <> OrvType const* Builtin<unsigned int>::_fwkType() {
  return builtinType<unsigned int>("U32");
}
template <> OrvType const* Builtin<unsigned long long>::_fwkType() {
  return builtinType<unsigned long long>("U64");
}
template <> OrvType const* Builtin<bool>::_fwkType() { return builtinType<bool>("bool"); }
template <> OrvType const* Builtin<double>::_fwkType() { return builtinType<double>("double"); }
template <> OrvType const* Builtin<String8>::_fwkType() { return builtinType<String8>("String"); }
template <> OrvType const* Builtin<Name>::_fwkType() { return builtinType<Name>("Name"); }

// Strings and names are described by their built-in descriptors.
template <> OrvType const* StringN<unsigned char>::_fwkType() {
  return Builtin<String8>::_fwkType();
}
OrvType const* Name::_fwkType() { return Builtin<Name>::_fwkType(); }

} // namespace Orv
