// A VLAN id of at most 4094, or none (0), from the bridging types.
#pragma once

#include <cstdint>

#include "Orv/NboAttrLog.h"
#include "Orv/String8.h"

namespace Orv {
class OrvType;
}

namespace Bridging {

class VlanIdOrNone {
public:
  static constexpr std::uint16_t max = 4094;

  constexpr VlanIdOrNone() noexcept = default;
  // Takes any 16-bit number as it stands; the decoders of outside input check the range.
  constexpr explicit VlanIdOrNone(std::uint16_t v) noexcept : value_(v) {}
  // Reads a decimal id from text, advancing `it`; refuses a bad or too large id.
  VlanIdOrNone(Orv::String8::IteratorConst& it, Orv::String8::IteratorConst const& end);

  [[nodiscard]] constexpr std::uint16_t value() const noexcept { return value_; }
  constexpr bool operator==(VlanIdOrNone o) const noexcept { return value_ == o.value_; }
  constexpr bool operator!=(VlanIdOrNone o) const noexcept { return value_ != o.value_; }
  constexpr bool operator<(VlanIdOrNone o) const noexcept { return value_ < o.value_; }
  [[nodiscard]] constexpr std::uint32_t hash() const noexcept { return value_; }

  static Orv::OrvType const* _fwkType();

private:
  std::uint16_t value_ = 0;
};

[[nodiscard]] Orv::String8 valueToStrep(VlanIdOrNone const& v);

// Writes the id to the attribute log as a u16, the form nextU16() reads back.
inline Orv::Ptr<Orv::NboAttrLog::Out> const& operator<<(Orv::Ptr<Orv::NboAttrLog::Out> const& out,
                                                        VlanIdOrNone v) {
  return out << static_cast<unsigned short>(v.value());
}

} // namespace Bridging
