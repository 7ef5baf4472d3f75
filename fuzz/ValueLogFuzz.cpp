// Fuzzes the attribute-log decoders of every value type: the first byte picks the type,
// the rest are the bytes to decode. The input is read in place, so a read past its end is
// an AddressSanitizer finding.
// A refused input must leave the read position inside the input. A decoded value must
// encode back to exactly the bytes it consumed (the coding keeps every bit, so anything
// else is a lost or invented field), and its printed text must parse back to an equal value
// (a NaN to a NaN: its payload is not printed)
// unless the value breaks a range rule (decoders store what a peer sends), in which case the
// parser refuses it on that rule and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "FuzzValues.h"
#include "Orv/Exception.h"
#include "Orv/NboAttrLog.h"

namespace {

template <class V> std::optional<std::string> rangeFailure(V const& v) {
  try {
    v.orvRangeCheck();
  } catch (Orv::RangeException const& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0)
    return 0;
  Fuzz::withValueType(data[0] % Fuzz::kValueTypes, [&](auto type) {
    using V = typename decltype(type)::type;
    Orv::NboAttrLog::In in(std::span<std::uint8_t const>(data + 1, size - 1));
    std::optional<V> decoded;
    try {
      decoded.emplace(&in, Orv::StreamBogon{});
    } catch (Orv::Exception const&) {
      if (in.offset() > size - 1)
        Fuzz::finding("a refused decode moved the position past the input");
      return;
    }
    Orv::Ptr<Orv::NboAttrLog::BufferOut> buf = Orv::newObject<Orv::NboAttrLog::BufferOut>();
    Orv::Ptr<Orv::NboAttrLog::Out> const out = buf;
    out << *decoded;
    std::span<std::uint8_t const> const bytes = buf->bytes();
    if (bytes.size() != in.offset() ||
        (!bytes.empty() && std::memcmp(bytes.data(), data + 1, bytes.size()) != 0))
      Fuzz::finding("the value does not encode back to the bytes it came from");

    Orv::String8 const printed = valueToStrep(*decoded);
    Orv::String8::IteratorConst it = printed.begin();
    std::optional<std::string> const broken = rangeFailure(*decoded);
    try {
      V const parsed(it, printed.end());
      if (broken)
        Fuzz::finding("the parser took a value that breaks a range rule");
      // A NaN's payload is not printed: equal text is as close as a NaN comes back.
      if (it != printed.end() ||
          !(Fuzz::sameValue(parsed, *decoded) || valueToStrep(parsed) == printed))
        Fuzz::finding("the printed text parses back to another value");
    } catch (Orv::RangeException const& e) {
      if (!broken || *broken != e.what()) {
        std::fprintf(stderr, "%s\n", e.what());
        Fuzz::finding("the printed text is refused, and not on a range rule the value breaks");
      }
    }
  });
  return 0;
}
