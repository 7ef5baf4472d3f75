// The sibling value types: range checks and text forms.
#include <string>

#include "Bridging/VlanIdOrNone.h"
#include "Dravel/Fapmask.h"
#include "Hardware/Vorn/FapId.h"
#include "Orv/Exception.h"
#include "Orv/TextForm.h"

namespace Hardware::Vorn {

FapId::FapId(std::uint32_t v) : value_(static_cast<std::uint16_t>(v)) {
  if (v > null)
    Orv::throwRangeException("FapId::value < FapId::min or > FapId::null not allowed");
}

Orv::String8 valueToStrep(FapId id) {
  return Orv::valueToStrep(static_cast<unsigned int>(id.value()));
}

} // namespace Hardware::Vorn

namespace Dravel {

Orv::String8 valueToStrep(Fapmask const& mask) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * Fapmask::kBytes);
  for (std::uint8_t b : mask.bytes()) {
    text += digits[b >> 4];
    text += digits[b & 0xf];
  }
  return Orv::String8(text);
}

} // namespace Dravel

namespace Bridging {

VlanIdOrNone::VlanIdOrNone(Orv::String8::IteratorConst& it,
                           Orv::String8::IteratorConst const& end) {
  std::uint32_t v = 0;
  std::size_t digits = 0;
  while (it != end && *it >= '0' && *it <= '9') {
    v = v * 10 + static_cast<std::uint32_t>(*it - '0');
    ++it;
    ++digits;
    if (v > max)
      Orv::throwRangeException("VlanIdOrNone::value > 4094 not allowed");
  }
  if (digits == 0)
    Orv::throwRangeException("VlanIdOrNone: a decimal VLAN id expected");
  value_ = static_cast<std::uint16_t>(v);
}

Orv::String8 valueToStrep(VlanIdOrNone const& v) { return Orv::String8(std::to_string(v.value())); }

} // namespace Bridging
