// The FAP number of the chip-family hardware types: 0 to 2048, 2048 being the null id.
#pragma once

#include <cstdint>

#include "Orv/NboAttrLog.h"
#include "Orv/Ptr.h"
#include "Orv/String8.h"

namespace Orv {
class OrvType;
} // namespace Orv

namespace Hardware::Vorn {

class FapId {
public:
  static constexpr std::uint16_t min = 0;
  static constexpr std::uint16_t null = 2048;

  constexpr FapId() noexcept = default;
  // Refuses a number above the null id with an Orv::RangeException.
  explicit FapId(std::uint32_t v);

  [[nodiscard]] constexpr std::uint16_t value() const noexcept { return value_; }
  [[nodiscard]] constexpr bool isNull() const noexcept { return value_ == null; }
  constexpr bool operator==(FapId o) const noexcept { return value_ == o.value_; }
  constexpr bool operator!=(FapId o) const noexcept { return value_ != o.value_; }
  constexpr bool operator<(FapId o) const noexcept { return value_ < o.value_; }
  [[nodiscard]] constexpr std::uint32_t hash() const noexcept { return value_; }

  static Orv::OrvType const* _fwkType();

private:
  std::uint16_t value_ = null;
};

// Writes the id to the attribute log as a u16, the form nextU16() reads back.
inline Orv::Ptr<Orv::NboAttrLog::Out> const& operator<<(Orv::Ptr<Orv::NboAttrLog::Out> const& out,
                                                        FapId v) {
  return out << static_cast<unsigned short>(v.value());
}

// The decimal number (2048 for the null id).
[[nodiscard]] Orv::String8 valueToStrep(FapId id);

} // namespace Hardware::Vorn
