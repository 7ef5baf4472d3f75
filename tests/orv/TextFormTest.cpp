// The primitive text forms: printer/reader round trips, the width refusals of the number
// readers, the white-space rule of needString, and that every reader stops at `end`.
//
// Failed reads must leave the position unchanged, so every refusal case also checks `it`.
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "Orv/Exception.h"
#include "Orv/TextForm.h"

namespace {

using Orv::String8;
using Orv::TextIterator;

// The index where a successful read stopped, or nullopt when it raised (then `it` must not
// have moved).
template <class Read> std::optional<std::size_t> stopIndex(String8 const& text, Read read) {
  // Runs one read from the start of the text and turns its outcome into a value the tables can
  // compare. The FieldRangeException of the number readers is caught here as a RangeException too;
  // an exception of another kind escapes and fails the test. An index of 0 is a success that took
  // nothing, which is why refusal is nullopt.
  TextIterator it = text.begin();
  try {
    read(it, text.end());
  } catch (Orv::RangeException const&) {
    EXPECT_EQ(it.index(), 0u) << "a failed read moved the position in '" << text.view() << "'";
    return std::nullopt;
  }
  return it.index();
}

TEST(TextFormNumbers, PrintsUnsignedDecimalsWhateverTheWidth) {
  EXPECT_EQ(Orv::valueToStrep(0ull), "0");
  EXPECT_EQ(Orv::valueToStrep(18446744073709551615ull), "18446744073709551615");
  EXPECT_EQ(Orv::valueToStrep(4294967295u), "4294967295");
  // The cast picks the printer by type: an unsigned char holding 200 must come out as three
  // digits, not as the character with that code.
  EXPECT_EQ(Orv::valueToStrep(static_cast<unsigned char>(200)), "200");
  EXPECT_EQ(Orv::valueToStrep(static_cast<unsigned short>(65535)), "65535");
  EXPECT_EQ(Orv::valueToStrep(std::uint64_t{42}), "42");
}

struct IntegerCase {
  unsigned bits;
  char const* text;
  std::optional<std::uint64_t> value; // nullopt: refused
  std::size_t consumed = 0;           // where the read stops when accepted
};

// Each reader returns its own unsigned type, which is then widened without a sign, so -1 comes
// back as 255 at 8 bits and as 0xffffffff at 32 bits, not as UINT64_MAX. A width other than 64 or
// 32 selects the 8-bit reader.
std::optional<std::uint64_t> readInteger(unsigned bits, TextIterator& it, TextIterator const& end) {
  switch (bits) {
  case 64:
    return Orv::deserializeAttr<unsigned long long>(it, end, "f");
  case 32:
    return Orv::deserializeAttr<unsigned int>(it, end, "f");
  default:
    return Orv::deserializeAttr<unsigned char>(it, end, "f");
  }
}

TEST(TextFormNumbers, IntegerReadersTakeTheirWidthAndRefuseWhatDoesNotFit) {
  std::optional<std::uint64_t> const refused;
  // Negative text is taken down to the signed minimum of the width and wraps: at 8 bits -128 gives
  // 256 - 128 = 128, while -129 is refused. The number must also end at a delimiter, so 200} stops
  // at 3 but 12abc is refused. Leading white space counts as consumed: four blanks plus 007 make
  // 7, with the comma left for the next reader.
  IntegerCase const cases[] = {
      {64, "0", 0, 1},
      {64, "18446744073709551615", UINT64_MAX, 20},
      {64, "18446744073709551616", refused},
      {64, "99999999999999999999999999999999999999999999999999", refused},
      {64, "-1", UINT64_MAX, 2},
      {64, "-9223372036854775808", 0x8000000000000000ull, 20},
      {64, "-9223372036854775809", refused},
      {64, "-0", 0, 2},
      {64, " \t\n 007, next", 7, 7},
      {32, "4294967295", 0xffffffffu, 10},
      {32, "4294967296", refused},
      {32, "-1", 0xffffffffu, 2},
      {32, "-2147483648", 0x80000000u, 11},
      {32, "-2147483649", refused},
      {8, "255", 255, 3},
      {8, "256", refused},
      {8, "259", refused},
      {8, "-1", 255, 2},
      {8, "-128", 128, 4},
      {8, "-129", refused},
      {8, "200}", 200, 3},
      {64, "", refused},
      {64, "   ", refused},
      {64, "-", refused},
      {64, "+1", refused},
      {64, "abc", refused},
      {64, "12abc", refused},
      {32, "1.5", refused},
      {32, "0x10", refused},
      {32, "1e3", refused},
      {32, "--1", refused},
  };
  for (IntegerCase const& c : cases) {
    String8 const text(c.text);
    std::optional<std::uint64_t> got;
    std::optional<std::size_t> stop =
        stopIndex(text, [&](TextIterator& it, TextIterator const& end) {
          got = readInteger(c.bits, it, end);
        });
    // The message may dereference got because gtest evaluates the streamed text only when the
    // expectation fails, which means that the read returned and set it.
    if (!c.value) {
      EXPECT_FALSE(stop) << c.bits << "-bit '" << c.text << "' was accepted as " << *got;
      continue;
    }
    ASSERT_TRUE(stop) << c.bits << "-bit '" << c.text << "' was refused";
    EXPECT_EQ(*got, *c.value) << c.text;
    EXPECT_EQ(*stop, c.consumed) << c.text;
  }
}

TEST(TextFormNumbers, WidthRefusalNamesTheFieldAndTheRange) {
  String8 const text("4294967296");
  TextIterator it = text.begin();
  try {
    (void)Orv::deserializeAttr<unsigned int>(it, text.end(), "routes");
    FAIL() << "no exception";
  } catch (Orv::FieldRangeException const& e) {
    EXPECT_EQ(e.fieldName(), "routes");
    EXPECT_NE(e.message().find("routes"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("4294967296"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("32 bits"), std::string::npos) << e.message();
  }
}

// Doubles whose text must read back to the very same bits.
TEST(TextFormDoubles, PrintedDoublesReadBackToTheSameBits) {
  double const cases[] = {
      0.0,
      -0.0,
      0.1,
      1.0 / 3,
      -2.5,
      1e21,
      123456789012345680.0,
      std::numeric_limits<double>::denorm_min(),
      std::bit_cast<double>(0x000fffffffffffffull), // largest subnormal
      std::numeric_limits<double>::min(),
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::lowest(),
      std::nextafter(1.0, 2.0),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
  };
  for (double v : cases) {
    String8 const text = Orv::valueToStrep(v);
    TextIterator it = text.begin();
    double back = Orv::deserializeAttr<double>(it, text.end(), "t");
    // Compared as bits because == would accept 0.0 for -0.0. The iterator must also reach the end,
    // so no printed character is left unread.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(v)) << text.view();
    EXPECT_EQ(it, text.end()) << text.view();
  }
  EXPECT_EQ(Orv::valueToStrep(0.1), "0.1"); // the shortest form, not 17 digits
}

TEST(TextFormDoubles, NanReadsBackAsNanOfTheSameSign) {
  // The payload is not compared, only that the result is a NaN and has the same sign. A NaN is
  // unequal to itself, so the check has to be isnan and not ==.
  double const nans[] = {
      std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
      std::bit_cast<double>(0x7ff0000000000001ull), // signalling, payload 1
  };
  for (double v : nans) {
    String8 const text = Orv::valueToStrep(v);
    TextIterator it = text.begin();
    double back = Orv::deserializeAttr<double>(it, text.end(), "t");
    EXPECT_TRUE(std::isnan(back)) << text.view();
    EXPECT_EQ(std::signbit(back), std::signbit(v)) << text.view();
    EXPECT_EQ(it, text.end());
  }
}

TEST(TextFormDoubles, ReaderAcceptsHandWrittenFormsAndRefusesTheRest) {
  struct Case {
    char const* text;
    std::optional<double> value;
  };
  // Values beyond a double's range are refused, not rounded: 1e400 does not become infinity and
  // 1e-400 does not become 0, though the word infinity is accepted. Trailing junk refuses the
  // whole number, so 1.5.2 is not read as 1.5.
  Case const cases[] = {
      {"  2.5", 2.5},
      {"1e3", 1000.0},
      {".5", 0.5},
      {"7", 7.0},
      {"infinity", INFINITY},
      {"-inf", -INFINITY},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"1e", std::nullopt},
      {"0x10", std::nullopt},
      {"+1", std::nullopt},
      {"1.5.2", std::nullopt},
      {"1e400", std::nullopt},
      {"1e-400", std::nullopt},
  };
  for (Case const& c : cases) {
    String8 const text(c.text);
    double got = 0;
    std::optional<std::size_t> stop =
        stopIndex(text, [&](TextIterator& it, TextIterator const& end) {
          got = Orv::deserializeAttr<double>(it, end, "t");
        });
    if (!c.value) {
      EXPECT_FALSE(stop) << "'" << c.text << "' was accepted as " << got;
      continue;
    }
    ASSERT_TRUE(stop) << "'" << c.text << "' was refused";
    EXPECT_EQ(got, *c.value) << c.text;
  }
}

TEST(TextFormBools, PrintedFlagsReadBackAndOnlyFlagWordsAreTaken) {
  for (bool v : {false, true}) {
    String8 const text = Orv::valueToStrep(v);
    TextIterator it = text.begin();
    EXPECT_EQ(Orv::sequenceToValue<bool>(it, text.end()), v);
    EXPECT_EQ(it, text.end());
  }
  struct Case {
    char const* text;
    std::optional<bool> value;
    std::size_t consumed = 0;
  };
  // The first letter may be of either case, but TRUE is refused. The word must end where the flag
  // does, so Truex is refused while False} stops at 5, before the brace. In the third row two
  // blanks and four letters make 6.
  Case const cases[] = {
      {"true", true, 4},    {"false", false, 5},    {" \nTrue, ", true, 6},
      {"False}", false, 5}, {"TRUE", std::nullopt}, {"Truex", std::nullopt},
      {"1", std::nullopt},  {"", std::nullopt},     {"'True'", std::nullopt},
  };
  for (Case const& c : cases) {
    String8 const text(c.text);
    bool got = false;
    std::optional<std::size_t> stop =
        stopIndex(text, [&](TextIterator& it, TextIterator const& end) {
          got = Orv::sequenceToValue<bool>(it, end);
        });
    ASSERT_EQ(stop.has_value(), c.value.has_value()) << c.text;
    if (c.value) {
      EXPECT_EQ(got, *c.value) << c.text;
      EXPECT_EQ(*stop, c.consumed) << c.text;
    }
  }
}

std::string everyByte() {
  std::string s;
  // The counter is an int, since an unsigned char would wrap from 255 to 0 and the loop would not
  // end. The string starts with a NUL, which std::string keeps as an ordinary byte.
  for (int b = 0; b < 256; ++b)
    s += static_cast<char>(b);
  return s;
}

TEST(TextFormStrings, EveryStringPrintsAndParsesBackEqual) {
  // The explicit length 10 keeps the text after the NUL, where the literal alone would give three
  // characters. The case with 'adjs' looks like the end of a string followed by another field; its
  // quotes must be escaped for the reader to take it whole.
  std::string const cases[] = {
      "",           "plain",
      "it's",       "back\\slash",
      "trailing\\", "'",
      "''",         "\\'",
      "\"double\"", "})', 'adjs': 5",
      "\n\r\t",     std::string("nul\0inside", 10),
      "\x7f\x1b",   "caf\xc3\xa9",
      everyByte(),
  };
  for (std::string const& s : cases) {
    String8 const text = Orv::valueToStrep(String8(s));
    // The cast matters where char is signed: the 0xc3 in the UTF-8 case would be negative, count
    // as below 0x20 and fail. Bytes from 0x80 up may appear raw in this form.
    for (char c : text.view())
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          << "raw control byte printed for " << text.view();
    TextIterator it = text.begin();
    EXPECT_EQ(Orv::sequenceToValue<String8>(it, text.end()).view(), s) << text.view();
    EXPECT_EQ(it, text.end()) << text.view();
  }
}

TEST(TextFormStrings, EscapesAreTheDocumentedOnes) {
  EXPECT_EQ(Orv::valueToStrep(String8("a'b\\c\n\r\t\x01\x7f")), "'a\\'b\\\\c\\n\\r\\t\\x01\\x7f'");
  EXPECT_EQ(Orv::valueToStrep(String8()), "''");
}

TEST(TextFormStrings, ReaderTakesQuotedTextAndRefusesMalformedQuoting) {
  struct Case {
    char const* text;
    std::optional<std::string_view> value;
    std::size_t consumed = 0;
  };
  // Consumed counts source characters: in the fourth row two quotes, two for the escaped double
  // quote and four for each hex escape make 12, yielding three characters. A backslash before the
  // last quote makes that quote part of the text, so the string is unterminated and refused. Hex
  // escapes need two digits, of either case.
  Case const cases[] = {
      {"'ab'", "ab", 4},
      {"  'ab' : 5", "ab", 6},
      {"''", "", 2},
      {R"('\"\x4A\x4a')", "\"JJ", 12},
      {"'raw\nnewline'", "raw\nnewline", 13},
      {"ab", std::nullopt},
      {"\"ab\"", std::nullopt},
      {"'ab", std::nullopt},
      {"'ab\\'", std::nullopt},
      {"'ab\\", std::nullopt},
      {R"('\q')", std::nullopt},
      {R"('\x4')", std::nullopt},
      {R"('\x')", std::nullopt},
      {R"('\xg0')", std::nullopt},
      {"", std::nullopt},
  };
  for (Case const& c : cases) {
    String8 const text(c.text);
    String8 got;
    std::optional<std::size_t> stop =
        stopIndex(text, [&](TextIterator& it, TextIterator const& end) {
          got = Orv::sequenceToValue<String8>(it, end);
        });
    ASSERT_EQ(stop.has_value(), c.value.has_value()) << c.text;
    if (c.value) {
      EXPECT_EQ(got.view(), *c.value) << c.text;
      EXPECT_EQ(*stop, c.consumed) << c.text;
    }
  }
}

// The in-place reader of plain strings takes exactly what the string reader takes when there
// is no escape, and leaves everything else to it (with the position untouched).
TEST(TextFormStrings, PlainQuotedTakesWhatTheStringReaderTakesWhenNothingIsEscaped) {
  struct Case {
    char const* text;
    std::size_t end;
    bool plain;
  };
  // Plain means that the value equals the bytes between the quotes, so a view into the text can
  // stand for it. A raw newline qualifies, but a backslash followed by n does not, because there
  // the value differs from the source.
  Case const cases[] = {
      {"'ab'", 4, true},
      {"  'ab' : 5", 10, true},
      {"''", 2, true},
      {R"('raw\nx')", 8, false},
      {R"('a\'b')", 6, false},
      {"'ab'", 3, false}, // cut before the closing quote
      {"'ab", 3, false},
      {"ab", 2, false},
      {"", 0, false},
      {"  ", 2, false},
      {R"('x\)", 3, false},
      {"\"ab\"", 4, false},
      {"'raw\nnewline'", 13, true},
  };
  for (Case const& c : cases) {
    String8 const text(c.text);
    TextIterator const end(text.c_str(), c.end);
    TextIterator it = text.begin();
    std::string_view view;
    // plainQuoted reports through its result where the other readers throw. A caller can then run
    // sequenceToValue from the same position, which works only if the iterator has not moved.
    ASSERT_EQ(Orv::plainQuoted(it, end, &view), c.plain) << c.text;
    if (!c.plain) {
      EXPECT_EQ(it.index(), 0u) << c.text;
      continue;
    }
    TextIterator other = text.begin();
    EXPECT_EQ(Orv::sequenceToValue<String8>(other, end).view(), view) << c.text;
    EXPECT_EQ(it.index(), other.index()) << c.text;
  }
}

// A printer that writes a string between two quotes when nothing needs escaping must agree
// with the string printer on every byte.
TEST(TextFormStrings, NeedsEscapesExactlyWhenTheQuotedFormIsMoreThanQuotes) {
  for (int b = 0; b < 256; ++b) {
    std::string const s{'a', static_cast<char>(b), 'z'};
    std::string quoted;
    Orv::appendQuoted(quoted, s);
    // Checks both directions: a byte that is escaped but not reported fails, and so does one that
    // is reported but written as it is. For the letter q both sides are false, for a quote both
    // are true.
    EXPECT_EQ(Orv::needsEscapes(s), quoted != "'" + s + "'") << "byte " << b;
  }
  EXPECT_FALSE(Orv::needsEscapes(""));
}

// The number printers that write into a caller's buffer write the String8 printers' text.
TEST(TextFormNumbers, PrintTextIsTheTextOfValueToStrep) {
  for (unsigned long long v : {0ull, 9ull, 10ull, 4294967295ull, 18446744073709551615ull}) {
    char buf[Orv::kNumberTextMax];
    // printText returns the position after the last character, so the difference is the length,
    // for example 1 for 0ull. The view uses that length and does not rely on a terminating NUL.
    EXPECT_EQ(std::string_view(buf, static_cast<std::size_t>(Orv::printText(buf, v) - buf)),
              Orv::valueToStrep(v).view());
  }
  for (double v : {0.0, -0.0, 0.1, 1e300, -2.5e-308, 4.9e-324, 1766745600.125,
                   std::numeric_limits<double>::infinity(), std::nan("")}) {
    char buf[Orv::kNumberTextMax];
    EXPECT_EQ(std::string_view(buf, static_cast<std::size_t>(Orv::printText(buf, v) - buf)),
              Orv::valueToStrep(v).view());
  }
}

TEST(TextFormNeedString, BlankMatchesAnyRunOfSpaceTabCrLf) {
  struct Case {
    char const* literal;
    char const* text;
    std::optional<std::size_t> consumed; // nullopt: mismatch
  };
  // A blank in the literal also matches an empty run, so " : " takes a bare colon and " " succeeds
  // with 0 consumed on an empty text. It takes the whole run: in the fourth row space, newline,
  // colon, tab and space make 5, stopping before the digit. The other characters must be present,
  // which is why " , " fails on an empty text.
  Case const cases[] = {
      {" Value", "Value(", 5},
      {" Value", " \t\r\n Value", 10},
      {" : ", ":", 1},
      {" : ", " \n:\t 5", 5},
      {", ", ",'x'", 1},
      {"} ", "}", 1},
      {") ", ")  ", 3},
      {" ", "", 0},
      {" ", "x", 0},
      {" **", "**", 2},
      {" Value", "\fValue", std::nullopt}, // form feed is not white space here
      {" Value", "\vValue", std::nullopt}, // nor is vertical tab
      {"Value", " Value", std::nullopt},   // no blank in the literal, no skipping
      {" Value", "value", std::nullopt},   // case matters
      {" Value", "Valu", std::nullopt},    // text ends inside the literal
      {", ", ";", std::nullopt},
      {" , ", "", std::nullopt},
  };
  for (Case const& c : cases) {
    String8 const text(c.text);
    std::optional<std::size_t> stop =
        stopIndex(text, [&](TextIterator& it, TextIterator const& end) {
          Orv::needString(it, end, c.literal);
        });
    EXPECT_EQ(stop, c.consumed) << "literal '" << c.literal << "' on '" << c.text << "'";
  }
}

TEST(TextFormNeedString, MismatchNamesTheLiteralAndColumn) {
  String8 const text("Value ( x");
  TextIterator it = text.begin();
  Orv::needString(it, text.end(), " Value");
  Orv::needString(it, text.end(), " (");
  try {
    // The two reads before this one leave the position at 5 and then at 7. This one skips the
    // blank at 7 and meets the x at index 8, so the message says column 8, counted from 0, while
    // the position goes back to 7.
    Orv::needString(it, text.end(), " ,");
    FAIL() << "no exception";
  } catch (Orv::RangeException const& e) {
    EXPECT_NE(e.message().find("' ,'"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("column 8"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("'x'"), std::string::npos) << e.message();
  }
  EXPECT_EQ(it.index(), 7u);
}

TEST(TextFormReaders, NoReaderLooksAtOrPastEnd) {
  // Each text continues past `end` in a way that would change the result if read.
  struct Case {
    char const* name;
    char const* text;
    std::size_t end;
    std::function<void(TextIterator&, TextIterator const&)> read;
    std::optional<std::size_t> stop;
  };
  // The cut alone decides the result: 12345 ending at 3 reads as 123, and 12x ending at 2 reads as
  // 12 although the x would refuse it. The escape case ends one hex digit short.
  Case const cases[] = {
      {"integer cut", "12345", 3,
       [](TextIterator& it, TextIterator const& e) {
         EXPECT_EQ(Orv::deserializeAttr<unsigned long long>(it, e, "f"), 123u);
       },
       3},
      {"integer cut before junk", "12x", 2,
       [](TextIterator& it, TextIterator const& e) {
         EXPECT_EQ(Orv::deserializeAttr<unsigned int>(it, e, "f"), 12u);
       },
       2},
      {"double cut", "1.25", 3,
       [](TextIterator& it, TextIterator const& e) {
         EXPECT_EQ(Orv::deserializeAttr<double>(it, e, "f"), 1.2);
       },
       3},
      {"bool cut", "True", 3,
       [](TextIterator& it, TextIterator const& e) { (void)Orv::sequenceToValue<bool>(it, e); },
       std::nullopt},
      {"string cut before its quote", "'abc'", 4,
       [](TextIterator& it, TextIterator const& e) { (void)Orv::sequenceToValue<String8>(it, e); },
       std::nullopt},
      {"escape cut", "'a\\x41'", 5,
       [](TextIterator& it, TextIterator const& e) { (void)Orv::sequenceToValue<String8>(it, e); },
       std::nullopt},
      {"literal cut", "Value", 4,
       [](TextIterator& it, TextIterator const& e) { Orv::needString(it, e, "Value"); },
       std::nullopt},
      {"space cut", "   x", 2,
       [](TextIterator& it, TextIterator const& e) { Orv::skipSpace(it, e); }, 2},
  };
  for (Case const& c : cases) {
    String8 const text(c.text);
    TextIterator it = text.begin();
    TextIterator const end(text.c_str(), c.end);
    // stopIndex does not fit here because it reads to the text's real end. This stays empty when
    // the read throws.
    std::optional<std::size_t> stop;
    try {
      c.read(it, end);
      stop = it.index();
    } catch (Orv::RangeException const&) {
      EXPECT_EQ(it.index(), 0u) << c.name;
    }
    EXPECT_EQ(stop, c.stop) << c.name;
  }
}

TEST(TextFormFieldNaming, RethrowNamesTheFieldOnce) {
  try {
    Orv::rethrowFromDeserializeAttr(Orv::RangeException("bad flag"), "ecmp");
  } catch (Orv::FieldRangeException const& e) {
    EXPECT_EQ(e.fieldName(), "ecmp");
    EXPECT_EQ(e.detail(), "bad flag");
    EXPECT_NE(e.message().find("ecmp"), std::string::npos);
    // Handing the named failure back for the same field keeps it as it is.
    try {
      Orv::rethrowFromDeserializeAttr(e, "ecmp");
    } catch (Orv::FieldRangeException const& again) {
      EXPECT_EQ(again.message(), e.message());
    }
    // For an enclosing field it is named again.
    try {
      Orv::rethrowFromDeserializeAttr(e, "outer");
    } catch (Orv::FieldRangeException const& outer) {
      EXPECT_EQ(outer.fieldName(), "outer");
      // The inner message is carried whole as the detail, so the failure still tells which nested
      // field was at fault.
      EXPECT_EQ(outer.detail(), e.message());
    }
    return;
  }
  FAIL() << "no FieldRangeException";
}

TEST(TextFormFieldNaming, WrappedNumberReaderStillNamesTheFieldOnce) {
  // The value parsers wrap every decoder; a number reader already names its field.
  String8 const text("-129");
  TextIterator it = text.begin();
  try {
    try {
      (void)Orv::deserializeAttr<unsigned char>(it, text.end(), "level0");
    } catch (Orv::RangeException const& e) {
      // The reader has already raised a FieldRangeException for level0. This call gets it through
      // a RangeException reference and must still recognise it, or the name would be added a
      // second time.
      Orv::rethrowFromDeserializeAttr(e, "level0");
    }
    FAIL() << "no exception";
  } catch (Orv::FieldRangeException const& e) {
    EXPECT_EQ(e.fieldName(), "level0");
    EXPECT_EQ(e.message().find("level0"), e.message().rfind("level0")) << e.message();
  }
}

TEST(TextFormPeerText, QuotesShortPrintableTextWholeAndEscapesTheRest) {
  struct Row {
    std::string in;
    std::string out;
  };
  // The limit of 64 counts input bytes before escaping: 30000 escape bytes give 64 times four
  // characters plus three dots, 259 in all, and exactly 64 bytes get no dots. Unlike valueToStrep,
  // this form leaves quotes alone and escapes bytes from 0x80 up.
  Row const rows[] = {
      {"", ""},
      {"lemV4RouteStats", "lemV4RouteStats"},
      {"it's \"x\"", "it's \"x\""},
      {"back\\slash", "back\\\\slash"},
      {"\x1b[2J\x1b]0;t\x07", "\\x1b[2J\\x1b]0;t\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\n\r\t\x7f", "\\n\\r\\t\\x7f"},
      {"caf\xc3\xa9 \xc2\x9b", "caf\\xc3\\xa9 \\xc2\\x9b"},
      {std::string(64, 'x'), std::string(64, 'x')},
      {std::string(65, 'x'), std::string(64, 'x') + "..."},
      {std::string(30000, '\x1b'),
       [] {
         std::string e;
         for (int i = 0; i < 64; ++i)
           e += "\\x1b";
         return e + "...";
       }()},
  };
  for (Row const& row : rows)
    EXPECT_EQ(Orv::peerText(row.in), row.out) << row.out;
}

// Reads peerText's escapes back.
std::string unescapePeerText(std::string_view shown) {
  // Expects whole escapes, as the lookups after a backslash do not check for the end of the text.
  std::string out;
  for (std::size_t i = 0; i < shown.size();) {
    if (shown[i] != '\\') {
      out += shown[i++];
    } else if (shown[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(std::string(shown.substr(i + 2, 2)), nullptr, 16));
      i += 4;
    } else {
      // A doubled backslash falls through to k and gives one. Both characters are skipped
      // together, so when x41 follows such a pair, the second backslash is not taken for the start
      // of a hex escape.
      char const k = shown[i + 1];
      out += k == 'n' ? '\n' : k == 'r' ? '\r' : k == 't' ? '\t' : k;
      i += 2;
    }
  }
  return out;
}

TEST(TextFormPeerText, AnyBytesGiveShortPrintableTextThatReadsBackToTheirStart) {
  // The fixed seed gives the same texts in each run, so a failure can be repeated.
  std::mt19937 rng(27);
  for (int round = 0; round < 2000; ++round) {
    std::size_t const n = rng() % 160;
    // Mostly printable text with runs of control and high bytes, or anything at all.
    bool const anything = rng() % 2;
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
      text += static_cast<char>(anything || rng() % 4 == 0 ? rng() % 256 : 0x20 + rng() % 95);
    if (round % 7 == 0)
      text += "..."; // not to be mistaken for a cut
    std::string const shown = Orv::peerText(text);
    SCOPED_TRACE(shown);
    for (char c : shown)
      ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "raw byte " << unsigned(static_cast<unsigned char>(c));
    // A kept byte takes at most four characters, as a hex escape, and a cut adds three dots: 4 *
    // 64 + 3 = 259.
    ASSERT_LE(shown.size(), 4 * Orv::kPeerTextMax + 3);
    std::string_view body = shown;
    // Decided by the length of the source, not by the look of the result: a short text may itself
    // end in dots, which are content and must stay for the comparison.
    if (text.size() > Orv::kPeerTextMax) {
      ASSERT_TRUE(body.ends_with("..."));
      body.remove_suffix(3);
    }
    EXPECT_EQ(unescapePeerText(body), text.substr(0, Orv::kPeerTextMax));
  }
}

// A literal must not pick the bool printer.
template <class T>
concept Printable = requires(T v) {
  Orv::valueToStrep(v);
};
static_assert(Printable<std::uint64_t> && Printable<unsigned char> && Printable<String8>);
// A char const* converts to bool by a built-in conversion, which overload resolution prefers to
// building a String8, so an ordinary bool overload would print a literal as a flag. An int is
// refused as well, so callers must name the type, as the suffixes and casts in the number tests
// do.
static_assert(!Printable<char const*> && !Printable<int>);

} // namespace
