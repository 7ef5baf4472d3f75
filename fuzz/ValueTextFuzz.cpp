// Fuzzes the text parser of every value type: the first byte picks the type, the rest is
// the text. The text is read straight from the fuzzer's buffer, so any read at or past its
// end is an AddressSanitizer finding.
// A refused text must leave the read position where it was. An accepted text must give a
// value that passes its range check, whose printed form parses back to an equal value, and
// whose attribute-log coding decodes back to an equal value (==, or bit for bit for a NaN;
// not only equal text).
#include <cstddef>
#include <cstdint>
#include <optional>

#include "FuzzValues.h"
#include "Orv/Exception.h"
#include "Orv/NboAttrLog.h"
#include "Orv/String8.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0)
    return 0;
  Fuzz::withValueType(data[0] % Fuzz::kValueTypes, [&](auto type) {
    using V = typename decltype(type)::type;
    char const* const text = reinterpret_cast<char const*>(data + 1);
    Orv::String8::IteratorConst it(text, 0);
    Orv::String8::IteratorConst const end(text, size - 1);
    std::optional<V> parsed;
    try {
      parsed.emplace(it, end);
    } catch (Orv::Exception const&) {
      if (it.index() != 0)
        Fuzz::finding("a refused text moved the position");
      return;
    }
    if (end < it)
      Fuzz::finding("the parser read past the end");
    parsed->orvRangeCheck();
    Orv::String8 const printed = valueToStrep(*parsed);
    Orv::String8::IteratorConst again = printed.begin();
    V const reparsed(again, printed.end());
    if (again != printed.end() || !Fuzz::sameValue(reparsed, *parsed) ||
        !(valueToStrep(reparsed) == printed))
      Fuzz::finding("the printed text parses back to another value");

    Orv::Ptr<Orv::NboAttrLog::BufferOut> buf = Orv::newObject<Orv::NboAttrLog::BufferOut>();
    Orv::Ptr<Orv::NboAttrLog::Out> const out = buf;
    out << *parsed;
    Orv::NboAttrLog::In in(buf->bytes());
    V const decoded(&in, Orv::StreamBogon{});
    if (!in.atEnd() || !Fuzz::sameValue(decoded, *parsed))
      Fuzz::finding("the log coding decodes back to another value");
  });
  return 0;
}
