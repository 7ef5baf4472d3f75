// Every value type, for typed tests and fuzz seeds over all 19 of them, with what the tests
// expect of each written out by hand (its name in failures, its log coder sequence), and
// generic helpers that reach every field of a value through its coding field table.
// The expectations here are independent of the schema on purpose: a schema or generator
// mistake shows up as a difference. No GoogleTest here, so the fuzz seed generator can use it:
//     using AllValueTypes = Testing::WithAllValues<::testing::Types>;
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Orv/TextForm.h"
#include "VornL3Unicast/AclIntf.h"
#include "VornL3Unicast/Status.h"
#include "VornL3Unicast/VornL3CliConfig.h"

namespace Testing {

namespace vu = Hardware::VornL3Unicast;
namespace coding = Hardware::VornL3Unicast::ValueCoding;

// The 19 types in declaration order, as the arguments of a list template L.
template <template <class...> class L>
using WithAllValues =
    L<vu::RouteStats, vu::SchanStats, vu::JLpmStats, vu::JLpmDetailStats, vu::LpmStats,
      vu::LpmDetailStats, vu::PetraFecStats, vu::FecStats, vu::FecQuarantineStats, vu::LemCmdsStats,
      vu::InternalState, vu::FecCountStats, vu::Host6RouteStats, vu::Host6RouteDetailStats,
      vu::TimingMarkers, vu::CmdRingStats, vu::RestartHelperStats, vu::LpmLevelBits,
      vu::AclRoute::Ipv4EgressAclLabel>;

// The name a type's failures carry, and its log items in field order as RecordingOut names
// them ("u64 x4, u32": four u64 items, then one u32).
template <class V> struct ValueInfo;
#define VORN_VALUE_INFO(TYPE, NAME, CODERS)                                                        \
  template <> struct ValueInfo<vu::TYPE> {                                                         \
    static constexpr char const* name = NAME;                                                      \
    static constexpr char const* coders = CODERS;                                                  \
  }
VORN_VALUE_INFO(RouteStats, "RouteStats", "u64 x6");
VORN_VALUE_INFO(SchanStats, "SchanStats", "u64 x4, u32");
VORN_VALUE_INFO(JLpmStats, "JLpmStats", "u32 x4, u64 x2, u32, u64 x3, u32");
VORN_VALUE_INFO(JLpmDetailStats, "JLpmDetailStats", "u64 x4");
VORN_VALUE_INFO(LpmStats, "LpmStats", "u32 x2, u64, string");
VORN_VALUE_INFO(LpmDetailStats, "LpmDetailStats", "u64 x10");
VORN_VALUE_INFO(PetraFecStats, "PetraFecStats", "u32, u64 x4, u32 x2, u64, u32");
VORN_VALUE_INFO(FecStats, "FecStats", "u32 x2, u64 x6, u32 x2");
VORN_VALUE_INFO(FecQuarantineStats, "FecQuarantineStats", "u64 x7");
VORN_VALUE_INFO(LemCmdsStats, "LemCmdsStats", "u64 x5");
VORN_VALUE_INFO(InternalState, "InternalState", "bool x2");
VORN_VALUE_INFO(FecCountStats, "FecCountStats", "u32 x3");
VORN_VALUE_INFO(Host6RouteStats, "Host6RouteStats", "u32 x2");
VORN_VALUE_INFO(Host6RouteDetailStats, "Host6RouteDetailStats", "u64 x12");
VORN_VALUE_INFO(TimingMarkers, "TimingMarkers", "seconds x16");
VORN_VALUE_INFO(CmdRingStats, "CmdRingStats", "u64, u32 x4, bool");
VORN_VALUE_INFO(RestartHelperStats, "RestartHelperStats", "u32 x5");
VORN_VALUE_INFO(LpmLevelBits, "LpmLevelBits", "u8 x6");
VORN_VALUE_INFO(AclRoute::Ipv4EgressAclLabel, "Ipv4EgressAclLabel", "u16");
#undef VORN_VALUE_INFO

struct ValueTypeNames {
  template <class V> static std::string GetName(int) { return ValueInfo<V>::name; }
};

// "u64 x2, u32" -> {"u64", "u64", "u32"}.
inline std::vector<std::string> expandCoders(std::string_view coders) {
  std::vector<std::string> out;
  while (!coders.empty()) {
    std::size_t const comma = coders.find(", ");
    std::string_view item = coders.substr(0, comma);
    coders = comma == std::string_view::npos ? std::string_view() : coders.substr(comma + 2);
    std::size_t times = 1;
    if (std::size_t const x = item.find(" x"); x != std::string_view::npos) {
      times = std::stoul(std::string(item.substr(x + 2)));
      item = item.substr(0, x);
    }
    out.insert(out.end(), times, std::string(item));
  }
  return out;
}

template <class V>
inline constexpr bool isRecord = coding::kTable<V>.form == coding::TextForm::record;
template <class V> inline constexpr std::size_t fieldCount = coding::kTable<V>.size;

// Calls f(field, index, name) for every field of v in declaration order.
template <class V, class F> void forFields(V& v, F&& f) {
  std::size_t k = 0;
  coding::forEachField<std::remove_const_t<V>>(
      [&](auto const& d) { f(v.*d.member, k++, std::string(d.name)); });
}

// The runtime's (or the bridging library's) text of one field value.
template <class T> std::string fieldText(T const& x) {
  if constexpr (std::is_same_v<T, Bridging::VlanIdOrNone>)
    return Bridging::valueToStrep(x).str();
  else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> ||
                     std::is_same_v<T, Orv::String8>)
    return Orv::valueToStrep(x).str();
  else
    return Orv::valueToStrep(static_cast<unsigned long long>(x)).str();
}

// A field value other than x, inside every range rule when x is.
template <class T> T otherThan(T const& x) {
  if constexpr (std::is_same_v<T, bool>)
    return !x;
  else if constexpr (std::is_same_v<T, double>)
    return x == 1.5 ? 2.5 : 1.5;
  else if constexpr (std::is_same_v<T, Orv::String8>)
    return Orv::String8(x.str() + "x");
  else if constexpr (std::is_same_v<T, Bridging::VlanIdOrNone>)
    return Bridging::VlanIdOrNone(x.value() == 1 ? 2 : 1);
  else
    return x == std::numeric_limits<T>::max() ? static_cast<T>(x - 1) : static_cast<T>(x + 1);
}

// Field values at the limits of their widths: the largest integers, awkward doubles (-0.0,
// infinities, the smallest subnormal, the extremes) and a string with quotes, backslashes,
// control and high bytes and a NUL. No NaN, so a limit value equals its copy.
template <class T> T limitField(std::size_t k) {
  if constexpr (std::is_same_v<T, bool>)
    return true;
  else if constexpr (std::is_same_v<T, double>) {
    using L = std::numeric_limits<double>;
    double const cases[] = {-0.0,        L::infinity(), -L::infinity(), L::denorm_min(), L::max(),
                            L::lowest(), 0.1,           -1e21,          L::min(),        1.0 / 3.0};
    return cases[k % std::size(cases)];
  } else if constexpr (std::is_same_v<T, Orv::String8>) {
    static char const text[] = "it's \\ a \"quote\" '})\n\t\x01\x7f\xff\xc3\xa9 end";
    std::string s(text, sizeof text - 1);
    s.push_back('\0');
    s += "after NUL";
    return Orv::String8(s);
  } else if constexpr (std::is_same_v<T, Bridging::VlanIdOrNone>)
    return Bridging::VlanIdOrNone(Bridging::VlanIdOrNone::max);
  else
    return std::numeric_limits<T>::max();
}

// Small values that differ from field to field, so an order mistake shows.
template <class T> T distinctField(std::size_t k) {
  if constexpr (std::is_same_v<T, bool>)
    return k % 2 == 0;
  else if constexpr (std::is_same_v<T, double>)
    return static_cast<double>(k) + 0.5;
  else if constexpr (std::is_same_v<T, Orv::String8>)
    return Orv::String8("s" + std::to_string(k));
  else if constexpr (std::is_same_v<T, Bridging::VlanIdOrNone>)
    return Bridging::VlanIdOrNone(static_cast<std::uint16_t>(k + 1));
  else if constexpr (std::is_same_v<T, unsigned char>)
    return static_cast<T>(k == 0 ? 10 : k + 2); // inside the LpmLevelBits ranges: 10, 3..7
  else
    return static_cast<T>(k + 1);
}

template <class V> V limitValue() {
  V v;
  forFields(v, [](auto& x, std::size_t k, std::string const&) {
    x = limitField<std::remove_reference_t<decltype(x)>>(k);
  });
  return v;
}

template <class V> V distinctValue() {
  V v;
  forFields(v, [](auto& x, std::size_t k, std::string const&) {
    x = distinctField<std::remove_reference_t<decltype(x)>>(k);
  });
  return v;
}

// v with field `which` replaced by otherThan(its value).
template <class V> V withOtherField(V v, std::size_t which) {
  forFields(v, [&](auto& x, std::size_t k, std::string const&) {
    if (k == which)
      x = otherThan(x);
  });
  return v;
}

} // namespace Testing
