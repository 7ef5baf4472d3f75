// Printers and readers of the primitive text forms.
//
// Every reader works on an offset from the caller's position and moves the position only on
// success, so a failed read leaves it where it was. (An offset, not a copy of the iterator: a
// copy would be read back whole right after its index was stored, which stalls the load.)
// Failure messages give the column (the character index in the text) and a short, escaped
// excerpt of what was found.
#include "Orv/TextForm.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Orv {

namespace {

// Converts numbers, truth values and quoted strings to text and back. A value reader measures what
// remains, steps over leading white space, checks the whole token and raises a RangeException
// naming the column if it is malformed; plainQuoted returns false instead. The deserializeAttr
// specializations run their reader through namedField, which adds the field name to a failure,
// while the sequenceToValue ones read bare values. Quoted printing and reading form a pair: the
// string reader undoes the escapes that appendQuoted writes. The remaining length is 0 for a
// position at or past the end, so the unsigned subtraction cannot wrap.
[[nodiscard]] std::size_t left(TextIterator const& it, TextIterator const& end) noexcept {
  return end.index() > it.index() ? end.index() - it.index() : 0;
}

[[nodiscard]] String8 fromChars(char const* first, char const* last) {
  return String8(std::string_view(first, static_cast<std::size_t>(last - first)));
}

// The printed digits carry no terminating zero, so the text is bounded by the end pointer that
// printText returns.
[[nodiscard]] String8 printUnsigned(unsigned long long v) {
  char buf[kNumberTextMax];
  return fromChars(buf, printText(buf, v));
}

constexpr char kHex[] = "0123456789abcdef";

[[nodiscard]] bool isWordChar(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// A character that may not directly follow a number: it would make the number a different
// or malformed token ("12abc", "1.5" in an integer field, "0x10", "1e").
[[nodiscard]] bool continuesNumber(char c) noexcept {
  return isWordChar(c) || c == '.' || c == '+' || c == '-';
}

// What stands at `it`, quoted and bounded, for failure messages.
[[nodiscard]] std::string found(TextIterator const& it, TextIterator const& end) {
  std::size_t n = left(it, end);
  if (n == 0)
    return "end of text";
  constexpr std::size_t kExcerpt = 16;
  std::string out;
  // Quoting comes after the cut, so the limit counts source characters; escapes can make the
  // excerpt longer than 16.
  appendQuoted(out, std::string_view(it.ptr(), n < kExcerpt ? n : kExcerpt));
  if (n > kExcerpt)
    out += "...";
  return out;
}

[[nodiscard]] std::string column(TextIterator const& it) {
  return "column " + std::to_string(it.index());
}

// The position `k` characters past `it`, for failure messages.
[[nodiscard]] TextIterator at(TextIterator const& it, std::size_t k) noexcept {
  TextIterator pos = it;
  pos += k;
  return pos;
}

// The number of white-space characters at the start of the n characters at p.
[[nodiscard]] std::size_t spaces(char const* p, std::size_t n) noexcept {
  std::size_t i = 0;
  // The bound is tested before the character is read, so n == 0 never touches p.
  while (i < n && isTextSpace(p[i]))
    ++i;
  return i;
}

// Reads a decimal integer with an optional '-' and returns its two's-complement pattern in
// `bits` bits, refusing a number outside -2^(bits-1) .. 2^bits-1.
[[nodiscard]] std::uint64_t readInteger(TextIterator& it, TextIterator const& end, unsigned bits) {
  std::size_t const n = left(it, end);
  char const* const base = it.ptr();
  std::size_t const k = spaces(base, n);
  char const* const first = base + k;
  char const* const last = base + n;
  char const* p = first;
  bool const negative = p != last && *p == '-';
  if (negative)
    ++p;
  char const* const digits = p;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  // After an overflow the loop still runs to the last digit, so that p marks the end of the number
  // for the checks and the message below.
  for (; p != last && *p >= '0' && *p <= '9'; ++p) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    // Tests before multiplying, since the product itself could wrap. With 1844674407370955161 read
    // so far, a next digit 5 gives exactly 2^64-1 and passes, while a 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (magnitude > (UINT64_MAX - digit) / 10)
      overflow = true;
    else
      magnitude = magnitude * 10 + digit;
  }
  // Refuses a missing digit, which includes a lone "-", and a token that runs on, such as "12abc".
  // This comes before the range check, so a malformed token is reported as such even if its digits
  // overflow.
  if (p == digits || (p != last && continuesNumber(*p))) {
    TextIterator const start = at(it, k);
    throwRangeException("expected an integer at " + column(start) + ", found " + found(start, end));
  }
  // The 64-bit case is separate because shifting a 64-bit value by 64 is undefined. For 8 bits the
  // limits are 255 and, with a minus sign, 128.
  std::uint64_t const maxPositive = bits == 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1;
  std::uint64_t const maxNegative = std::uint64_t{1} << (bits - 1);
  if (overflow || magnitude > (negative ? maxNegative : maxPositive)) {
    std::string const number =
        excerpt(std::string_view(first, static_cast<std::size_t>(p - first)));
    throwRangeException("number " + number + " at " + column(at(it, k)) + " does not fit " +
                        std::to_string(bits) + " bits (-" + std::to_string(maxNegative) + " .. " +
                        std::to_string(maxPositive) + ")");
  }
  // Negation is done on the unsigned value, where wrapping is defined, and the mask then keeps the
  // low bits. "-1" in 8 bits becomes 2^64-1 and then 255.
  std::uint64_t value = negative ? std::uint64_t{0} - magnitude : magnitude;
  if (bits < 64)
    value &= maxPositive;
  // Counted from base, not first, so the leading blanks are consumed too: for " 42" the position
  // moves by 3.
  it += static_cast<std::size_t>(p - base);
  return value;
}

[[nodiscard]] double readDouble(TextIterator& it, TextIterator const& end) {
  std::size_t const n = left(it, end);
  char const* const base = it.ptr();
  std::size_t const k = spaces(base, n);
  char const* const first = base + k;
  char const* const last = base + n;
  double value = 0;
  auto r = std::from_chars(first, last, value);
  // from_chars stops at the longest valid prefix, so the character after it has to be checked:
  // "1e" parses as 1 and leaves "e", which is refused here.
  if (r.ec == std::errc::invalid_argument || (r.ptr != last && continuesNumber(*r.ptr))) {
    TextIterator const pos = at(it, k);
    throwRangeException("expected a number at " + column(pos) + ", found " + found(pos, end));
  }
  // On this error from_chars leaves value unchanged but still points r.ptr past the number, which
  // lets the message quote it.
  if (r.ec == std::errc::result_out_of_range)
    throwRangeException("number " +
                        excerpt(std::string_view(first, static_cast<std::size_t>(r.ptr - first))) +
                        " at " + column(at(it, k)) + " does not fit a double");
  it += static_cast<std::size_t>(r.ptr - base);
  return value;
}

// Runs a reader and adds the field name to its RangeException. Exceptions of other types pass
// through unchanged.
template <class T>
[[nodiscard]] T namedField(TextIterator& it, TextIterator const& end, std::string_view fieldName,
                           T (*read)(TextIterator&, TextIterator const&)) {
  try {
    return read(it, end);
  } catch (RangeException const& e) {
    rethrowFromDeserializeAttr(e, fieldName);
  }
}

// Gives the digit's value 0 to 15 in either letter case, or -1 for any other character; callers
// test for a negative result.
[[nodiscard]] int hexDigit(char c) noexcept {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

} // namespace

// Cuts without escaping, and the dots come on top of max, so the result can be max + 3 characters
// long.
std::string excerpt(std::string_view text, std::size_t max) {
  if (text.size() <= max)
    return std::string(text);
  std::string out(text.substr(0, max));
  out += "...";
  return out;
}

// Makes text printable as plain ASCII. Unlike appendQuoted it adds no quotes, leaves ' alone and
// also escapes bytes from 0x80 up. The limit applies to the input, and one byte can become four
// characters, so the reserved size is only a starting point.
std::string peerText(std::string_view text) {
  std::string_view const shown = text.substr(0, kPeerTextMax);
  std::string out;
  out.reserve(shown.size() + 3);
  for (char c : shown) {
    // char may be signed; without the conversion a byte such as 0xe9 could be negative, pass the <
    // 0x20 test and index kHex out of range.
    auto byte = static_cast<unsigned char>(c);
    // The backslash is doubled so that a literal \n in the input stays distinct from an escaped
    // line break.
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (byte < 0x20 || byte >= 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  if (text.size() > shown.size())
    out += "...";
  return out;
}

// --- Printers -------------------------------------------------------------------------------

String8 valueToStrep(unsigned long long v) { return printUnsigned(v); }
String8 valueToStrep(unsigned long v) { return printUnsigned(v); }
String8 valueToStrep(unsigned int v) { return printUnsigned(v); }
String8 valueToStrep(unsigned short v) { return printUnsigned(v); }
// Prints the byte as a number, not as a character: 65 gives "65".
String8 valueToStrep(unsigned char v) { return printUnsigned(unsigned{v}); }

String8 valueToStrep(bool v) { return String8(v ? "True" : "False"); }

String8 valueToStrep(double v) {
  char buf[kNumberTextMax];
  return fromChars(buf, printText(buf, v));
}

// Writes no terminating zero and returns the end of the text. The caller's buffer must hold
// kNumberTextMax characters, because that is the bound handed to to_chars.
char* printText(char* out, unsigned long long v) noexcept {
  return std::to_chars(out, out + kNumberTextMax, v).ptr;
}

char* printText(char* out, double v) noexcept {
  // to_chars without a precision writes the shortest text that reads back to the same bits,
  // and spells the specials "inf", "-inf", "nan" and "-nan", which from_chars takes back.
  return std::to_chars(out, out + kNumberTextMax, v).ptr;
}

// Must test for the same characters that appendQuoted escapes. When it returns false, the quoted
// form is the text itself between two quotes, which plainQuoted can read back.
bool needsEscapes(std::string_view text) noexcept {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\' || byte < 0x20 || byte == 0x7f)
      return true;
  }
  return false;
}

// Appends to out without clearing it. Bytes from 0x80 up are copied as they are, so UTF-8 text
// stays readable.
void appendQuoted(std::string& out, std::string_view text) {
  out += '\'';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '\'':
      out += "\\'";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (byte < 0x20 || byte == 0x7f) {
        // Always two hex digits, as the string reader requires: byte 0x1f becomes \x1f.
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
      } else {
        out += c;
      }
    }
  }
  out += '\'';
}

String8 valueToStrep(String8 const& v) {
  std::string out;
  out.reserve(v.size() + 2);
  appendQuoted(out, v.view());
  return String8(out);
}

// --- Readers --------------------------------------------------------------------------------

void skipSpace(TextIterator& it, TextIterator const& end) noexcept {
  it += spaces(it.ptr(), left(it, end));
}

// A blank in the literal matches any amount of white space, including none; all other characters
// must match exactly. The literal ", x" therefore accepts both ",x" and ",   x".
void needString(TextIterator& it, TextIterator const& end, std::string_view literal) {
  std::size_t const n = left(it, end);
  char const* const p = it.ptr();
  std::size_t k = 0;
  for (std::size_t j = 0; j < literal.size();) {
    if (literal[j] == ' ') {
      // k never exceeds n, here or after a matched run, so n - k cannot wrap.
      k += spaces(p + k, n - k);
      ++j;
      continue;
    }
    // A run of characters that must match exactly, compared in one piece.
    std::size_t run = 1;
    while (j + run < literal.size() && literal[j + run] != ' ')
      ++run;
    // The length test comes first, so memcmp never reads past the end of the text.
    if (run > n - k || std::memcmp(p + k, literal.data() + j, run) != 0) {
      std::size_t i = 0;
      // Finds the first differing character for the message. The run is known not to match, so the
      // loop stops inside it, at a mismatch or at the end of the text, and literal[j + i] stays in
      // bounds.
      while (k + i < n && p[k + i] == literal[j + i])
        ++i;
      std::string shown;
      appendQuoted(shown, literal);
      TextIterator const pos = at(it, k + i);
      throwRangeException("expected " + shown + " at " + column(it) + ", found " + found(pos, end) +
                          " at " + column(pos));
    }
    k += run;
    j += run;
  }
  it += k;
}

// The base class is initialized first, so the full message is built from both strings before they
// are moved into the members.
FieldRangeException::FieldRangeException(std::string fieldName, std::string detail)
    : RangeException("field '" + fieldName + "': " + detail), fieldName_(std::move(fieldName)),
      detail_(std::move(detail)) {}

// A failure that already names this field is thrown again as it is, so the name is not repeated. A
// different name is wrapped: a failure in 'b' passed on for 'a' reads "field 'a': field 'b': ...".
void rethrowFromDeserializeAttr(std::exception const& failure, std::string_view fieldName) {
  if (auto const* named = dynamic_cast<FieldRangeException const*>(&failure);
      named && named->fieldName() == fieldName)
    throw *named;
  throw FieldRangeException(std::string(fieldName), failure.what());
}

// An unsigned field of T's width: the width refuses what does not fit, never wraps.
template <class T>
T namedInteger(TextIterator& it, TextIterator const& end, std::string_view fieldName) {
  // T is spelled out because a lambda converts to the function pointer that namedField takes only
  // once the parameter type is known. It captures nothing, which that conversion requires.
  return namedField<T>(it, end, fieldName, [](TextIterator& i, TextIterator const& e) -> T {
    return static_cast<T>(readInteger(i, e, 8 * sizeof(T)));
  });
}

template <>
unsigned long long deserializeAttr<unsigned long long>(TextIterator& it, TextIterator const& end,
                                                       std::string_view fieldName) {
  return namedInteger<unsigned long long>(it, end, fieldName);
}

template <>
unsigned int deserializeAttr<unsigned int>(TextIterator& it, TextIterator const& end,
                                           std::string_view fieldName) {
  return namedInteger<unsigned int>(it, end, fieldName);
}

// Reads a number, not a character: "200" gives 200, while "300" does not fit 8 bits and is
// refused.
template <>
unsigned char deserializeAttr<unsigned char>(TextIterator& it, TextIterator const& end,
                                             std::string_view fieldName) {
  return namedInteger<unsigned char>(it, end, fieldName);
}

template <>
double deserializeAttr<double>(TextIterator& it, TextIterator const& end,
                               std::string_view fieldName) {
  return namedField<double>(it, end, fieldName, readDouble);
}

template <> bool sequenceToValue<bool>(TextIterator& it, TextIterator const& end) {
  std::size_t const n = left(it, end);
  std::size_t const k = spaces(it.ptr(), n);
  char const* p = it.ptr() + k;
  std::size_t len = 0;
  // Takes the whole word before comparing, so "Truest" is refused rather than read as True with
  // "st" left over.
  while (len < n - k && isWordChar(p[len]))
    ++len;
  std::string_view word(p, len);
  bool value;
  if (word == "True" || word == "true")
    value = true;
  else if (word == "False" || word == "false")
    value = false;
  else {
    TextIterator const pos = at(it, k);
    throwRangeException("expected True or False at " + column(pos) + ", found " + found(pos, end));
  }
  it += k + len;
  return value;
}

// The fast path for a string without escapes: the view points into the caller's text, so nothing
// is copied and it is valid only as long as that text. False means no opening quote, a backslash
// or no closing quote, with the position and *text untouched, so the caller can still try the full
// reader.
bool plainQuoted(TextIterator& it, TextIterator const& end, std::string_view* text) noexcept {
  std::size_t const n = left(it, end);
  char const* const base = it.ptr();
  std::size_t const k = spaces(base, n);
  if (k == n || base[k] != '\'')
    return false;
  for (std::size_t i = k + 1; i < n; ++i) {
    if (base[i] == '\\')
      return false;
    if (base[i] == '\'') {
      *text = std::string_view(base + k + 1, i - k - 1);
      // For " 'ab'" the opening quote is at 1 and the closing one at i = 4, so the view has 4 - 1
      // - 1 = 2 characters and the position moves by 5.
      it += i + 1;
      return true;
    }
  }
  return false;
}

template <> String8 sequenceToValue<String8>(TextIterator& it, TextIterator const& end) {
  std::size_t const left0 = left(it, end);
  std::size_t const k = spaces(it.ptr(), left0);
  std::size_t const n = left0 - k;
  char const* const p = it.ptr() + k;
  if (n == 0 || p[0] != '\'')
    throwRangeException("expected a quoted string at " + column(at(it, k)) + ", found " +
                        found(at(it, k), end));
  // Plain texts (no escapes) are taken in one piece; the rest are unescaped into `text`.
  std::string text;
  // Stays false until the first backslash; until then nothing is copied, and the value can be
  // built straight from the source.
  bool escaped = false;
  std::size_t i = 1;
  for (;;) {
    if (i >= n)
      throwRangeException("unterminated string starting at " + column(at(it, k)));
    char c = p[i];
    if (c == '\'')
      break;
    if (c != '\\') {
      if (escaped)
        text += c;
      ++i;
      continue;
    }
    if (!escaped) {
      // At the first escape, the plain characters after the opening quote are caught up; from here
      // on each character is appended singly.
      text.assign(p + 1, i - 1);
      escaped = true;
    }
    // A backslash as the last character has nothing to escape, and reading p[i + 1] would pass the
    // end.
    if (i + 1 >= n)
      throwRangeException("unterminated string starting at " + column(at(it, k)));
    char e = p[i + 1];
    switch (e) {
    case '\'':
    case '"':
    case '\\':
      text += e;
      i += 2;
      break;
    case 'n':
      text += '\n';
      i += 2;
      break;
    case 'r':
      text += '\r';
      i += 2;
      break;
    case 't':
      text += '\t';
      i += 2;
      break;
    case 'x': {
      // A digit beyond the end counts as not hex, so a text cut off after "\x4" is reported as a
      // bad escape.
      int hi = i + 2 < n ? hexDigit(p[i + 2]) : -1;
      int lo = i + 3 < n ? hexDigit(p[i + 3]) : -1;
      if (hi < 0 || lo < 0)
        throwRangeException("bad \\x escape at " + column(at(it, k + i)) +
                            ": two hex digits must follow");
      // For \x41 this is 4 * 16 + 1 = 65, the letter A.
      text += static_cast<char>(hi * 16 + lo);
      i += 4;
      break;
    }
    default: {
      std::string shown;
      appendQuoted(shown, std::string_view(p + i, 2));
      throwRangeException("unknown escape " + shown + " at " + column(at(it, k + i)));
    }
    }
  }
  // i stands on the closing quote, so the plain text has i - 1 characters: 2 for 'ab', where i is
  // 3. For '' i is still 1 and the default String8 is used.
  String8 value = escaped ? String8(text) : (i > 1 ? String8(p + 1, i - 1) : String8());
  it += k + i + 1;
  return value;
}

} // namespace Orv
