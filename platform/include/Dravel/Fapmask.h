// A 16-byte FAP mask, held by value; the default mask is all zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Orv/NboAttrLog.h"
#include "Orv/Types.h"
#include "Orv/String8.h"

namespace Orv {
class OrvType;
}

namespace Dravel {

class Fapmask {
public:
  static constexpr std::size_t kBytes = 16;

  constexpr Fapmask() noexcept = default;
  constexpr explicit Fapmask(std::array<std::uint8_t, kBytes> const& bytes) noexcept
      : bytes_(bytes) {}
  // Reads the 16 bytes from an attribute-log input; a short input raises Orv::RangeException
  // and consumes nothing.
  Fapmask(Orv::NboAttrLog::In* in, Orv::StreamBogon);

  [[nodiscard]] constexpr std::array<std::uint8_t, kBytes> const& bytes() const noexcept {
    return bytes_;
  }
  constexpr bool operator==(Fapmask const& o) const noexcept { return bytes_ == o.bytes_; }
  constexpr bool operator!=(Fapmask const& o) const noexcept { return !(*this == o); }

  static Orv::OrvType const* _fwkType();

private:
  std::array<std::uint8_t, kBytes> bytes_{};
};

// Writes the 16 bytes as they stand.
Orv::Ptr<Orv::NboAttrLog::Out> const& operator<<(Orv::Ptr<Orv::NboAttrLog::Out> const& out,
                                                 Fapmask const& v);

// 32 lower-case hex digits, the bytes in order, each high digit first.
[[nodiscard]] Orv::String8 valueToStrep(Fapmask const& mask);

} // namespace Dravel
