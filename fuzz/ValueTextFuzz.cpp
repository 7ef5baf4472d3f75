// Fuzzes the text parser of every value type: the first byte picks the type, the rest is
// the text. The text is read straight from the fuzzer's buffer, so any read at or past its
// end is an AddressSanitizer finding.
// Besides not crashing, an accepted text must give a value whose printed form parses back
// to a value that prints the same (a NaN included), and that passes its range check.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "FuzzValues.h"
#include "Orv/Exception.h"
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
      return;
    }
    if (end < it)
      Fuzz::finding();
    parsed->orvRangeCheck();
    Orv::String8 const printed = valueToStrep(*parsed);
    Orv::String8::IteratorConst again = printed.begin();
    V const reparsed(again, printed.end());
    if (again != printed.end() || !(valueToStrep(reparsed) == printed))
      Fuzz::finding();
  });
  return 0;
}
