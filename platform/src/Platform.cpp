// The sibling value types: range checks and text forms.
#include <algorithm>
#include <span>
#include <string>

#include "Bridging/VlanIdOrNone.h"
#include "Dravel/Fapmask.h"
#include "Hardware/Vorn/FapId.h"
#include "Orv/Exception.h"
#include "Orv/TextForm.h"

namespace Hardware::Vorn {

// Range-checks, encodes and prints small value types. A number is checked in its wide form: 65536
// would be stored here as 0, but the test looks at v and refuses it. Bad numbers raise a range
// exception, so no object is made from them.
FapId::FapId(std::uint32_t v) : value_(static_cast<std::uint16_t>(v)) {
  if (v > null)
    Orv::throwRangeException("FapId::value < FapId::min or > FapId::null not allowed");
}

Orv::String8 valueToStrep(FapId id) {
  return Orv::valueToStrep(static_cast<unsigned int>(id.value()));
}

} // namespace Hardware::Vorn

namespace Dravel {

Fapmask::Fapmask(Orv::NboAttrLog::In* in, Orv::StreamBogon) {
  // The span only views the input's bytes, so they are copied into the mask at once.
  std::span<std::uint8_t const> run = in->nextBytes(kBytes);
  std::copy(run.begin(), run.end(), bytes_.begin());
}

Orv::Ptr<Orv::NboAttrLog::Out> const& operator<<(Orv::Ptr<Orv::NboAttrLog::Out> const& out,
                                                 Fapmask const& v) {
  // Both routes write the same 16 bytes in order: a buffer takes them in one append, any other
  // output sees 16 separate u8 calls.
  if (Orv::NboAttrLog::BufferOut* b = out->bufferOut())
    b->appendBytes(v.bytes().data(), Fapmask::kBytes);
  else
    for (std::uint8_t byte : v.bytes())
      out->u8(byte);
  return out;
}

Orv::String8 valueToStrep(Fapmask const& mask) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * Fapmask::kBytes);
  for (std::uint8_t b : mask.bytes()) {
    // High half first: 0xa7 gives index 10, 'a', then index 7, '7'.
    text += digits[b >> 4];
    text += digits[b & 0xf];
  }
  return Orv::String8(text);
}

} // namespace Dravel

namespace Bridging {

// Reads on a copy of the position and moves it only on success, as every text reader does.
VlanIdOrNone::VlanIdOrNone(Orv::String8::IteratorConst& it,
                           Orv::String8::IteratorConst const& end) {
  Orv::String8::IteratorConst p = it;
  std::uint32_t v = 0;
  std::size_t digits = 0;
  while (p != end && *p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<std::uint32_t>(*p - '0');
    ++p;
    ++digits;
    // Checked after each digit, so v is at most 4094 before the next step and cannot overflow
    // however long the text is. "4095" passes at 409 and is refused at its last digit.
    if (v > max)
      Orv::throwRangeException("VlanIdOrNone::value > 4094 not allowed");
  }
  // Counting digits tells "0", a valid none, from text with no number. Reading stops at the first
  // other character, so "100/24" gives 100 and leaves the position at the slash.
  if (digits == 0)
    Orv::throwRangeException("VlanIdOrNone: a decimal VLAN id expected");
  value_ = static_cast<std::uint16_t>(v);
  it = p;
}

Orv::String8 valueToStrep(VlanIdOrNone const& v) { return Orv::String8(std::to_string(v.value())); }

} // namespace Bridging
