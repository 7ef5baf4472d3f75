// Fuzzes the attribute-log decoders of every value type: the first byte picks the type,
// the rest are the bytes to decode. The input is read in place, so a read past its end is
// an AddressSanitizer finding.
// Besides not crashing, a decoded value must encode back to exactly the bytes it consumed:
// the coding keeps every bit, so anything else is a lost or invented field.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "FuzzValues.h"
#include "Orv/Exception.h"
#include "Orv/NboAttrLog.h"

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
      return;
    }
    Orv::Ptr<Orv::NboAttrLog::BufferOut> buf = Orv::newObject<Orv::NboAttrLog::BufferOut>();
    Orv::Ptr<Orv::NboAttrLog::Out> const out = buf;
    out << *decoded;
    std::span<std::uint8_t const> const bytes = buf->bytes();
    if (bytes.size() != in.offset() ||
        (!bytes.empty() && std::memcmp(bytes.data(), data + 1, bytes.size()) != 0))
      Fuzz::finding();
  });
  return 0;
}
