// The reflection of value types, written once: the wrapper's voidPtrIs, attributeOp and
// attributeId, construction from an argument list, and the descriptor's three generic-interface
// hand-offs. It is driven by the same field table as the value coding (orvCoding(), see
// VornL3Unicast/Values/Coding.h), so the generated wrapper members are one-line calls here.
// Field k (from 0, in declaration order) has the attribute id k + 2. A value read through a
// wrapper is always a copy: nothing here reaches back to where a wrapped value came from.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "Bridging/VlanIdOrNone.h"
#include "Orv/Builtin.h"
#include "Orv/GenericIf.h"
#include "Orv/OrvAttr.h"
#include "Orv/OrvType.h"
#include "Orv/Ptr.h"
#include "Orv/String8.h"
#include "Orv/Types.h"
#include "VornL3Unicast/Values/Coding.h"

namespace Hardware::VornL3Unicast::ValueReflection {

inline constexpr Orv::AttributeId kFirstFieldId = 2;

// V's name without its namespace: the name its failures carry.
template <class V> inline constexpr std::string_view typeName = ValueCoding::kTable<V>.name;
template <class V> inline constexpr std::size_t fieldCount = ValueCoding::kTable<V>.size;

// Calls f(field, index) for every field of V in declaration order.
template <class V, class F> constexpr void forEachField(F&& f) {
  std::size_t k = 0;
  ValueCoding::forEachField<V>([&](auto const& field) { f(field, k++); });
}

// The descriptor through which a field of C++ type T is read and supplied.
template <class T> [[nodiscard]] Orv::OrvType const* fieldType() {
  if constexpr (std::is_same_v<T, Bridging::VlanIdOrNone>)
    return Bridging::VlanIdOrNone::_fwkType();
  else
    return Orv::Builtin<T>::_fwkType();
}

[[noreturn]] void throwTrailingText(std::size_t column, Orv::String8 const& text);

// The held value's address for exactly V's own descriptor; a TypeException naming V otherwise.
template <class V>
[[nodiscard]] void* voidPtrIs(Orv::GenericIf const& self, V const& value,
                              Orv::Ptr<Orv::OrvType const> const& type) {
  if (!type || type.ptr() != self.type())
    Orv::GenericIf::throwTypeException(typeName<V>);
  // The wrapper owns a non-const value; writes through this address are meant to reach it.
  return const_cast<V*>(&value);
}

// A field's id by name, from the descriptor's attributes; the base answers any other name.
[[nodiscard]] Orv::AttributeId attributeId(Orv::GenericIf const& self, Orv::String8 const& name);

// Reads single fields (opGet on a field id) and compares whole values (opEqual on id 0, with
// the key operand). A const wrapper refuses every modifying code before anything else; all
// requests the wrapper does not answer go to the base.
template <class V>
Orv::Ptr<Orv::GenericIf>
attributeOp(Orv::GenericIf& self, V const& value, Orv::GenericIf::AttributeOp const& op,
            Orv::Ptr<Orv::GenericIf const> const& key, Orv::Ptr<Orv::GenericIf> const& operand) {
  using Op = Orv::GenericIf::AttributeOp;
  bool const isConst = self.isConst();
  if (op.isModifying() && isConst)
    Orv::GenericIf::throwConstException("attempting to modify a const instance");
  if (op.attr == 0) {
    if (op.op != Op::opEqual)
      return self.Orv::GenericIf::attributeOp(op, key, operand);
    Orv::OrvType const* own = self.type();
    if (!key)
      Orv::GenericIf::throwTypeException("orvOpArg");
    void const* other = key->voidPtrIs(Orv::Ptr<Orv::OrvType const>(own));
    if (!other)
      Orv::GenericIf::throwTypeException("orvOpArg");
    bool const equal = value == *static_cast<V const*>(other);
    return Orv::Builtin<bool>::_fwkType()->genericIf(static_cast<void const*>(&equal), isConst);
  }
  auto const index = static_cast<long long>(op.attr) - kFirstFieldId;
  if (index < 0 || index >= static_cast<long long>(fieldCount<V>))
    return self.Orv::GenericIf::attributeOp(op, key, operand);
  Orv::Ptr<Orv::GenericIf> result;
  forEachField<V>([&](auto const& f, std::size_t k) {
    if (static_cast<long long>(k) != index)
      return;
    using T = typename std::remove_cvref_t<decltype(f)>::Type;
    if (key)
      Orv::GenericIf::throwBadIndexAttrException(f.name);
    if (op.op != Op::opGet)
      Orv::GenericIf::throwOpNotSupportedException(f.name, op.op, false);
    T const copy = value.*f.member;
    result = fieldType<T>()->genericIf(static_cast<void const*>(&copy), isConst);
  });
  return result;
}

// Builds a V from an Orv::GenericIf::List_ holding one element per field, in field order, and
// wraps it non-const. An empty list gives the default value without a range check. Every
// element is settled before the next is looked at; surplus elements fail before the ranges
// are checked. The caller's list and its elements are left as they were.
template <class V>
[[nodiscard]] Orv::Ptr<Orv::GenericIf> listConstruct(Orv::Ptr<Orv::GenericIf const> const& args) {
  // The copy holds every element until the value is built.
  Orv::GenericIf::List const elements = Orv::GenericIf::List_::elementsOf(args);
  V value{};
  if (!elements.empty()) {
    forEachField<V>([&](auto const& f, std::size_t k) {
      using T = typename std::remove_cvref_t<decltype(f)>::Type;
      if (k >= elements.size() || !elements[k])
        Orv::GenericIf::throwTypeException(f.name);
      void const* p = elements[k]->voidPtrIs(Orv::Ptr<Orv::OrvType const>(fieldType<T>()));
      if (!p)
        Orv::GenericIf::throwTypeException(f.name);
      value.*f.member = *static_cast<T const*>(p);
    });
    if (elements.size() > fieldCount<V>)
      Orv::GenericIf::throwUnknownArgException(typeName<V>);
    value.orvRangeCheck();
  }
  return V::GenericIf_::GenericIf_Is(value, false);
}

// The descriptor's hand-offs: a copy of the value at an address (the default for null), ...
template <class V>
[[nodiscard]] Orv::Ptr<Orv::GenericIf> wrapAddress(void const* value, bool isConst) {
  return V::GenericIf_::GenericIf_Is(value ? *static_cast<V const*>(value) : V{}, isConst);
}

// ... the value the whole of a text describes (text left over is refused), ...
template <class V>
[[nodiscard]] Orv::Ptr<Orv::GenericIf> wrapText(Orv::String8 const& text, bool isConst) {
  Orv::String8::IteratorConst it = text.begin();
  Orv::String8::IteratorConst const end = text.end();
  V const value(it, end);
  if (it != end)
    throwTrailingText(it.index(), text);
  return V::GenericIf_::GenericIf_Is(value, isConst);
}

// ... or the value an argument list builds, never const.
template <class V> [[nodiscard]] Orv::Ptr<Orv::GenericIf> wrapList(Orv::GenericIf const* args) {
  Orv::Ptr<Orv::GenericIf const> const held(args);
  return V::GenericIf_::genericIfListConstructor(held);
}

} // namespace Hardware::VornL3Unicast::ValueReflection
