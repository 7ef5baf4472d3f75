// The text form of primitive values: printers (valueToStrep) and bounded readers over a
// String8 range. The exact forms are in docs/text-form.md.
// Every printed primitive reads back equal (a double to the same bits, a NaN as a NaN of the
// same sign). Every reader takes (it, end), never looks at or past `end`, advances `it` past
// what it read on success, and on failure raises Orv::RangeException with `it` unchanged.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "Orv/Exception.h"
#include "Orv/String8.h"

namespace Orv {

using TextIterator = String8::IteratorConst;

// --- Printers -------------------------------------------------------------------------------

[[nodiscard]] String8 valueToStrep(unsigned long long v);
[[nodiscard]] String8 valueToStrep(unsigned long v);
[[nodiscard]] String8 valueToStrep(unsigned int v);
[[nodiscard]] String8 valueToStrep(unsigned short v);
// A byte prints as its number, never as a character.
[[nodiscard]] String8 valueToStrep(unsigned char v);
// "True" or "False".
[[nodiscard]] String8 valueToStrep(bool v);
// The shortest decimal that reads back to the same bits; "nan", "-nan", "inf", "-inf", "-0".
[[nodiscard]] String8 valueToStrep(double v);
// Single-quoted; quote, backslash and control bytes escaped.
[[nodiscard]] String8 valueToStrep(String8 const& v);
// A literal would otherwise convert to bool.
String8 valueToStrep(char const* v) = delete;

// Appends the quoted, escaped form of `text` (the string printer's work, for other printers).
void appendQuoted(std::string& out, std::string_view text);
// Whether appendQuoted escapes any byte of `text` (a quote, a backslash, a control byte); when
// not, the quoted form is the text between two single quotes.
[[nodiscard]] bool needsEscapes(std::string_view text) noexcept;

// The integer and double printers' text written at `out`, which has room for kNumberTextMax
// characters; returns the end of what was written. For printers that build one text of many
// values without a String8 per value: valueToStrep of the same value is these characters.
inline constexpr std::size_t kNumberTextMax = 32;
char* printText(char* out, unsigned long long v) noexcept;
char* printText(char* out, double v) noexcept;

// At most the first `max` characters of `text`, followed by "..." when there were more: how
// failure messages quote a token or a text of any length, so a huge input never makes a
// huge message.
inline constexpr std::size_t kExcerptMax = 40;
[[nodiscard]] std::string excerpt(std::string_view text, std::size_t max = kExcerptMax);

// How a message quotes text a peer sent (type and entity names, keys, string values, the
// peer's name): its first kPeerTextMax characters, followed by "..." when there were more,
// with every byte outside printable ASCII written as an escape (\n, \r, \t, \x1b) and a
// backslash as \\. A peer's text can neither make a message long nor reach a terminal raw.
inline constexpr std::size_t kPeerTextMax = 64;
[[nodiscard]] std::string peerText(std::string_view text);

// --- Readers --------------------------------------------------------------------------------
//     auto it = text.begin();
//     Orv::needString(it, text.end(), " 'level0' : ");
//     unsigned char level = Orv::deserializeAttr<unsigned char>(it, text.end(), "level0");

// White space between tokens: space, tab, CR and LF.
[[nodiscard]] constexpr bool isTextSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Moves `it` past any white space.
void skipSpace(TextIterator& it, TextIterator const& end) noexcept;

// Reads `literal`, where each blank stands for zero or more white-space characters and every
// other character must match exactly. A mismatch raises, naming the literal and the column.
void needString(TextIterator& it, TextIterator const& end, std::string_view literal);

// A RangeException raised while reading one field's value; it keeps the field's name and the
// reader's own message.
class FieldRangeException : public RangeException {
public:
  FieldRangeException(std::string fieldName, std::string detail);
  [[nodiscard]] std::string const& fieldName() const noexcept { return fieldName_; }
  [[nodiscard]] std::string const& detail() const noexcept { return detail_; }

private:
  std::string fieldName_;
  std::string detail_;
};

// Raises `failure` again as a FieldRangeException naming `fieldName`. A failure that already
// names this field is raised again unchanged, so wrapping a reader that names its field twice
// does not name it twice.
[[noreturn]] void rethrowFromDeserializeAttr(std::exception const& failure,
                                             std::string_view fieldName);

// Reads one field's number, after optional white space. Integers are decimal digits with an
// optional leading '-'; a negative number is taken as its two's-complement pattern of the
// field's width. Accepted ranges: U64 -2^63..2^64-1, U32 -2^31..2^32-1, U8 -128..255; anything
// outside, or a malformed number, raises a FieldRangeException naming `fieldName`.
// A double is any form the double printer writes (plus "infinity", ".5", "1."), refused when
// it does not fit a double.
template <class T>
[[nodiscard]] T deserializeAttr(TextIterator& it, TextIterator const& end,
                                std::string_view fieldName) = delete;
template <>
[[nodiscard]] unsigned long long deserializeAttr<unsigned long long>(TextIterator& it,
                                                                     TextIterator const& end,
                                                                     std::string_view fieldName);
template <>
[[nodiscard]] unsigned int deserializeAttr<unsigned int>(TextIterator& it, TextIterator const& end,
                                                         std::string_view fieldName);
template <>
[[nodiscard]] unsigned char deserializeAttr<unsigned char>(TextIterator& it,
                                                           TextIterator const& end,
                                                           std::string_view fieldName);
template <>
[[nodiscard]] double deserializeAttr<double>(TextIterator& it, TextIterator const& end,
                                             std::string_view fieldName);

// Reads a single-quoted string without escapes, after optional white space, as a view into
// the text (valid while the text is); the same characters sequenceToValue<String8> returns.
// Returns false and leaves `it` alone for anything else (escapes, no string, no closing
// quote), which sequenceToValue<String8> then reads or refuses.
[[nodiscard]] bool plainQuoted(TextIterator& it, TextIterator const& end,
                               std::string_view* text) noexcept;

// Reads a flag ("True", "False", "true", "false") or a single-quoted string, after optional
// white space. They do not name a field: callers pass failures to rethrowFromDeserializeAttr.
template <class T>
[[nodiscard]] T sequenceToValue(TextIterator& it, TextIterator const& end) = delete;
template <> [[nodiscard]] bool sequenceToValue<bool>(TextIterator& it, TextIterator const& end);
template <>
[[nodiscard]] String8 sequenceToValue<String8>(TextIterator& it, TextIterator const& end);

} // namespace Orv
