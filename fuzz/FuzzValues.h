// What the value fuzz targets share: the 19 value types by index, so the first input byte
// can pick the type a target decodes the rest of the input as.
// A target must only ever catch Orv::Exception: anything else escaping is a finding.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "support/AllValues.h"

namespace Fuzz {

using AllValues = Testing::WithAllValues<std::tuple>;
inline constexpr std::size_t kValueTypes = std::tuple_size_v<AllValues>;
static_assert(kValueTypes == 19);

// Calls f(std::type_identity<V>{}) for the value type at `index` (below kValueTypes).
template <class F> void withValueType(std::size_t index, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((I == index ? (f(std::type_identity<std::tuple_element_t<I, AllValues>>{}), true)
                       : false) ||
           ...);
  }
  (std::make_index_sequence<kValueTypes>{});
}

// Stops the run with a finding: the input broke an invariant without crashing.
[[noreturn]] inline void finding() { __builtin_trap(); }

} // namespace Fuzz
