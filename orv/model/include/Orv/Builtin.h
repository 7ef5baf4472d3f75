// Descriptors and generic values of the built-in types (U8, U32, U64, bool, double, String,
// Name), and the same pair for any plain value type that wants one.
//
// A generic value answers voidPtrIs only for its own descriptor, compared as a pointer, and
// raises a TypeException with the descriptor's short name for any other.
//     Orv::Ptr<Orv::GenericIf> g = Orv::Builtin<bool>::_fwkType()->genericIf(&flag, true);
//     bool b = static_cast<Orv::BuiltinValue<bool> const&>(*g).val();
#pragma once

#include <utility>

#include "Orv/GenericIf.h"
#include "Orv/OrvType.h"
#include "Orv/Ptr.h"
#include "Orv/String8.h"
#include "Orv/TextForm.h"

namespace Orv {

// The generic value of a T, whose descriptor `Descriptor()` returns. It prints with
// valueToStrep(T), found by argument-dependent lookup for types outside Orv.
template <class T, OrvType const* (*Descriptor)()> class BuiltinGenericIf : public GenericIf {
public:
  BuiltinGenericIf(T value, bool isConst) : GenericIf(isConst), value_(std::move(value)) {
    orvRegisteredFlagIs(true);
  }
  [[nodiscard]] static Ptr<BuiltinGenericIf> genericIfIs(T value, bool isConst) {
    return newGenericIf<BuiltinGenericIf>(std::move(value), isConst);
  }

  [[nodiscard]] OrvType const* type() const override { return Descriptor(); }
  [[nodiscard]] void* voidPtrIs(Ptr<OrvType const> const& type) const override {
    OrvType const* own = Descriptor();
    if (!type || type.ptr() != own)
      throwTypeException(own->shortName().view());
    return const_cast<T*>(&value_);
  }
  [[nodiscard]] String8 strRep() const override { return valueToStrep(value_); }
  [[nodiscard]] Ptr<GenericIf> clone() override { return genericIfIs(value_, isConst()); }

  [[nodiscard]] T const& val() const noexcept { return value_; }
  void valIs(T value) { value_ = std::move(value); }

private:
  T value_;
};

// The descriptor of such a value: wraps a copy of the value at an address, or T's default.
template <class T, OrvType const* (*Descriptor)()> class BuiltinType : public OrvType {
public:
  explicit BuiltinType(String8 shortName) : OrvType(std::move(shortName)) {}
  using OrvType::genericIf;
  [[nodiscard]] Ptr<GenericIf> genericIf(void const* value, bool isConst) const override {
    return BuiltinGenericIf<T, Descriptor>::genericIfIs(value ? *static_cast<T const*>(value) : T{},
                                                        isConst);
  }
};

template <class T> class Builtin {
public:
  // The one descriptor of T, built on first use and kept for the process.
  [[nodiscard]] static OrvType const* _fwkType();
};

template <> OrvType const* Builtin<unsigned char>::_fwkType();
template <> OrvType const* Builtin<unsigned int>::_fwkType();
template <> OrvType const* Builtin<unsigned long long>::_fwkType();
template <> OrvType const* Builtin<bool>::_fwkType();
template <> OrvType const* Builtin<double>::_fwkType();
template <> OrvType const* Builtin<String8>::_fwkType();
template <> OrvType const* Builtin<Name>::_fwkType();

// The generic value of a built-in T and its descriptor class.
template <class T> using BuiltinValue = BuiltinGenericIf<T, &Builtin<T>::_fwkType>;
template <class T> using BuiltinValueType = BuiltinType<T, &Builtin<T>::_fwkType>;

} // namespace Orv
