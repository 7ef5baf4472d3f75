// Helpers of the value reflection tests: the 19 types as a typed-test list (from
// support/AllValues.h), a sample value with a distinct and wide value in every field, elements
// that supply single fields, and ways to reach a descriptor and catch a raised exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "Orv/Builtin.h"
#include "Orv/GenericIf.h"
#include "Orv/OrvType.h"
#include "VornL3Unicast/AclIntf.h"
#include "VornL3Unicast/Status.h"
#include "VornL3Unicast/VornL3CliConfig.h"
#include "support/AllValues.h"

namespace ValueCases {

namespace VL = Hardware::VornL3Unicast;
namespace R = Hardware::VornL3Unicast::ValueReflection;

using AllValues = Testing::WithAllValues<::testing::Types>;
using ValueNames = Testing::ValueTypeNames;

// The name a type's failures carry and its number of fields, from the hand-written
// expectations of support/AllValues.h (not from the schema).
template <class V> struct Expected {
  static constexpr char const* name = Testing::ValueInfo<V>::name;
  static inline std::size_t const fields =
      Testing::expandCoders(Testing::ValueInfo<V>::coders).size();
};

// A value for field k of C++ type T: distinct per field, wide integers beyond 32 bits, and
// bytes inside every LpmLevelBits range, so a sample passes the range checks.
template <class T> T sampleField(std::size_t k) {
  if constexpr (std::is_same_v<T, unsigned char>)
    return static_cast<unsigned char>(4 + k % 4);
  else if constexpr (std::is_same_v<T, unsigned int>)
    return 0xffff0000u + static_cast<unsigned int>(k);
  else if constexpr (std::is_same_v<T, unsigned long long>)
    return 0x100000000ull * (k + 1) + k;
  else if constexpr (std::is_same_v<T, bool>)
    return k % 2 == 0;
  else if constexpr (std::is_same_v<T, double>)
    return static_cast<double>(k) + 0.25;
  else if constexpr (std::is_same_v<T, Orv::String8>)
    return Orv::String8("text " + std::to_string(k));
  else
    return Bridging::VlanIdOrNone(static_cast<std::uint16_t>(100 + k));
}

template <class V> V sample() {
  V v{};
  R::forEachField<V>([&](auto const& f, std::size_t k) {
    using T = typename std::remove_cvref_t<decltype(f)>::Type;
    v.*f.member = sampleField<T>(k);
  });
  return v;
}

// Values built field by field (the records have constructors, so no aggregate braces).
inline VL::LpmLevelBits levels(unsigned char l0, unsigned char l1, unsigned char l2,
                               unsigned char l3, unsigned char l4, unsigned char l5) {
  VL::LpmLevelBits v;
  v.level0 = l0;
  v.level1 = l1;
  v.level2 = l2;
  v.level3 = l3;
  v.level4 = l4;
  v.level5 = l5;
  return v;
}

inline VL::AclRoute::Ipv4EgressAclLabel label(std::uint16_t vlan) {
  VL::AclRoute::Ipv4EgressAclLabel v;
  v.value = Bridging::VlanIdOrNone(vlan);
  return v;
}

// The name of field k, from the value's own field table.
template <class V> std::string fieldName(std::size_t k) {
  std::string name;
  R::forEachField<V>([&](auto const& f, std::size_t i) {
    if (i == k)
      name = std::string(f.name);
  });
  return name;
}

// A generic value holding field k of `value`, made through the field type's descriptor.
template <class V> Orv::Ptr<Orv::GenericIf> fieldElement(V const& value, std::size_t k) {
  Orv::Ptr<Orv::GenericIf> element;
  R::forEachField<V>([&](auto const& f, std::size_t i) {
    using T = typename std::remove_cvref_t<decltype(f)>::Type;
    if (i == k) {
      T const copy = value.*f.member;
      element = R::fieldType<T>()->genericIf(static_cast<void const*>(&copy), false);
    }
  });
  return element;
}

template <class V> Orv::OrvType const* descriptor() { return V::_fwkType(); }

template <class V> typename V::GenericIf_ const& asWrapper(Orv::GenericIf const& g) {
  return dynamic_cast<typename V::GenericIf_ const&>(g);
}

// The exception of class E that f raises, or nothing (and a test failure) when it raises none.
template <class E, class F> std::optional<E> raised(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (E const& e) {
    return e;
  }
  ADD_FAILURE() << "nothing was raised";
  return std::nullopt;
}

} // namespace ValueCases
