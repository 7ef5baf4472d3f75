// What the fuzz targets share: the 19 value types by index, so the first input byte can pick
// the type a target decodes the rest of the input as, and the way to stop on a finding.
// A target must only ever catch Orv::Exception: anything else escaping is a finding.
#pragma once

#include <cstddef>
#include <cstdio>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Orv/NboAttrLog.h"

#include "support/AllValues.h"

namespace Fuzz {

using AllValues = Testing::WithAllValues<std::tuple>;
inline constexpr std::size_t kValueTypes = std::tuple_size_v<AllValues>;
static_assert(kValueTypes == 19);

// Calls f(std::type_identity<T>{}) for the element type of Tuple at `index` (below its size).
template <class Tuple, class F> void withTupleType(std::size_t index, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((I == index ? (f(std::type_identity<std::tuple_element_t<I, Tuple>>{}), true) : false) ||
           ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// Calls f(std::type_identity<V>{}) for the value type at `index` (below kValueTypes).
template <class F> void withValueType(std::size_t index, F&& f) {
  withTupleType<AllValues>(index, std::forward<F>(f));
}

// The attribute-log bytes of a value.
template <class V> std::vector<std::uint8_t> logBytes(V const& v) {
  Orv::Ptr<Orv::NboAttrLog::BufferOut> buf = Orv::newObject<Orv::NboAttrLog::BufferOut>();
  Orv::Ptr<Orv::NboAttrLog::Out> const out = buf;
  out << v;
  return {buf->bytes().begin(), buf->bytes().end()};
}

// The same value: equal by the type's own ==, or bit for bit (a NaN is never == itself).
template <class V> bool sameValue(V const& a, V const& b) {
  return a == b || logBytes(a) == logBytes(b);
}

// Stops the run with a finding: the input broke an invariant without crashing.
[[noreturn]] inline void finding(char const* what = nullptr) {
  if (what)
    std::fprintf(stderr, "finding: %s\n", what);
  __builtin_trap();
}

} // namespace Fuzz
