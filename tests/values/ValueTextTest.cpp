// The text form of the value types and its parser: the exact shape, round trips of every
// type (limits, awkward strings and doubles), fields in any order or left out, the failure
// texts, the width refusals, and the LpmLevelBits range check after the whole text.
//
// Primitive texts in expectations come from the runtime's printers, not hand-written words.
#include <cmath>
#include <iomanip>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orv/Exception.h"
#include "Orv/TextForm.h"
#include "support/AllValues.h"

namespace {

using namespace Testing;
using AllValueTypes = WithAllValues<::testing::Types>;
using Orv::String8;

// Parses a V from all of `text` and checks that it stopped at `rest` characters before the end.
template <class V> V parse(String8 const& text, std::size_t rest = 0) {
  // The constructor moves `it` only when it succeeds, so the index is where the parser stopped.
  // For "17 rest" with rest 5, the size is 7 and the index must be 2.
  String8::IteratorConst it = text.begin();
  V v(it, text.end());
  EXPECT_EQ(text.size() - it.index(), rest) << "stopped at " << it.index() << " in " << text;
  return v;
}

// The message of the failure parsing a V from `text` raises, or "" when it parses.
template <class V> std::string parseFailure(std::string const& text) {
  // The String8 must outlive the iterators into it, so it is a named local and not a temporary.
  String8 const s(text);
  String8::IteratorConst it = s.begin();
  try {
    V const v(it, s.end());
  } catch (Orv::RangeException const& e) {
    // Only a RangeException becomes a return value; another kind of exception leaves the helper
    // and fails the calling test.
    return e.what();
  }
  return "";
}

// The opening of a record's text up to and including the brace. Used alone it is an unfinished
// text, which the premature-end test relies on.
template <class V> std::string head() {
  return std::string("Value('Hardware::VornL3Unicast::") + ValueInfo<V>::name + "', ** {";
}

// A record's text naming the fields `which` (by index, in that order) with the values of v.
template <class V> std::string textOf(V const& v, std::vector<std::size_t> const& which) {
  // The texts of all fields are made first and picked by index afterwards, so `which` may reverse
  // the fields, name one of them or be empty; an empty list gives "** {})".
  std::vector<std::string> items(fieldCount<V>);
  forFields(v, [&](auto const& x, std::size_t k, std::string const& name) {
    items[k] = "'" + name + "': " + fieldText(x);
  });
  std::string text = head<V>();
  // The separator goes before each item but the first, since the parser refuses both a leading and
  // a trailing comma.
  for (std::size_t i = 0; i < which.size(); ++i)
    text += (i ? ", " : "") + items[which[i]];
  return text + "})";
}

template <class V> class ValueText : public ::testing::Test {};
TYPED_TEST_SUITE(ValueText, AllValueTypes, ValueTypeNames);

TYPED_TEST(ValueText, NamesTheTypeAndEveryFieldInOrder) {
  using V = TypeParam;
  V const v = distinctValue<V>();
  std::string const text = valueToStrep(v).str();
  // A record is compared with a text assembled field by field in table order; the label has no
  // wrapper, so its text must equal what the bridging library prints for its one member.
  if constexpr (isRecord<V>) {
    std::vector<std::size_t> all;
    for (std::size_t k = 0; k < fieldCount<V>; ++k)
      all.push_back(k);
    EXPECT_EQ(text, textOf(v, all));
  } else {
    EXPECT_EQ(text, Bridging::valueToStrep(v.value).str());
  }
  std::ostringstream os;
  os << v;
  EXPECT_EQ(os.str(), text);
}

TYPED_TEST(ValueText, EveryPrintedValueParsesBackEqual) {
  using V = TypeParam;
  // The limit value may lie outside a type's ranges, as it does for LpmLevelBits, so the loop has
  // to handle both a text that parses and one that is refused.
  for (V const& v : {V(), limitValue<V>(), distinctValue<V>()}) {
    String8 const text = valueToStrep(v);
    std::string broken;
    // The value's own range check supplies the expected message. The parser runs the same rules
    // once it has read the closing tokens, so both must fail with identical words.
    try {
      v.orvRangeCheck();
    } catch (Orv::RangeException const& e) {
      broken = e.what();
    }
    if (!broken.empty()) {
      // A value that breaks a range rule prints, but its text is refused by that rule.
      EXPECT_EQ(parseFailure<V>(text.str()), broken);
      continue;
    }
    V const back = parse<V>(text);
    EXPECT_TRUE(back == v) << text;
    // Printing again gives the same text: doubles keep their sign, strings every byte.
    EXPECT_EQ(valueToStrep(back).str(), text.str());
  }
}

TYPED_TEST(ValueText, FieldsMayComeInAnyOrderOrBeLeftOut) {
  using V = TypeParam;
  if constexpr (isRecord<V>) {
    V const v = distinctValue<V>();
    std::vector<std::size_t> reversed;
    // The index is tested before it is decremented, so an unsigned counter can run down to 0: six
    // fields give 5, 4, 3, 2, 1, 0, and the loop ends before the wrapped value is used.
    for (std::size_t k = fieldCount<V>; k-- > 0;)
      reversed.push_back(k);
    // Reversed names make the parser's field search wrap around. After field 5 of six, it starts
    // at 6 % 6 = 0 and reaches field 4 on its fifth try.
    EXPECT_TRUE(parse<V>(String8(textOf(v, reversed))) == v);
    for (std::size_t k = 0; k < fieldCount<V>; ++k) {
      // The expected value is a default one with just field k replaced. This relies on
      // distinctField(k) giving the same value that distinctValue puts in that field, because the
      // text is printed from v.
      V only;
      forFields(only, [&](auto& x, std::size_t i, std::string const&) {
        if (i == k)
          x = distinctField<std::remove_reference_t<decltype(x)>>(i);
      });
      EXPECT_TRUE(parse<V>(String8(textOf(v, {k}))) == only) << "field " << k;
    }
    EXPECT_TRUE(parse<V>(String8(textOf(v, {}))) == V());
  }
}

TYPED_TEST(ValueText, EveryProperPrefixOfARecordFailsWithinItsEnd) {
  using V = TypeParam;
  // The widest text that parses back whole (LpmLevelBits at its limits breaks its ranges).
  V const v = std::is_same_v<V, vu::LpmLevelBits> ? distinctValue<V>() : limitValue<V>();
  String8 const text = valueToStrep(v);
  // The whole text must parse first; otherwise the refusals in the loop would say nothing about
  // the cut.
  ASSERT_TRUE(parse<V>(text) == v);
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    String8::IteratorConst it = text.begin();
    // The end is placed inside the full text, so the characters after the cut are still in memory.
    // A parser that looked past `end` would find the rest of the record there and could succeed
    // where it must fail. The longest prefix lacks just the final ")".
    String8::IteratorConst const end(text.c_str(), cut);
    if constexpr (isRecord<V>) {
      EXPECT_THROW(V(it, end), Orv::RangeException) << "cut at " << cut;
      EXPECT_EQ(it.index(), 0u) << "a refused text leaves the position";
    } else if (cut > 0) {
      // The label's text is a bare number: a prefix is a smaller number, read up to `end`.
      V const prefix(it, end);
      // Cut 0 is left out because an empty label text is refused. A label printed as 4094 is read
      // here as 4, 40 and 409, each stopping exactly at the cut.
      EXPECT_EQ(it.index(), cut);
      EXPECT_EQ(Bridging::valueToStrep(prefix.value).str(), text.str().substr(0, cut));
    }
  }
}

TYPED_TEST(ValueText, FailuresNameTheType) {
  using V = TypeParam;
  if constexpr (isRecord<V>) {
    std::string const name = ValueInfo<V>::name;
    // After the opening brace the parser skips blanks and finds the end, which it reports itself
    // with the unqualified type name.
    EXPECT_EQ(parseFailure<V>(head<V>()), "premature end of value type " + name);
    // The name is looked up after the colon is read but before the value, so the 1 is never
    // parsed.
    EXPECT_EQ(parseFailure<V>(head<V>() + " 'bogus': 1})"), name + " has no such attribute: bogus");
  }
}

TEST(ValueTextCases, RouteStatsHasTheExactShape) {
  vu::RouteStats r;
  r.routes = 1;
  r.adjs = 2;
  r.pendingRoutes = 3;
  r.pendingAdjs = 4;
  r.unprogrammedRoutes = 5;
  // The largest 64-bit number shows that the printer treats the field as unsigned; read as signed,
  // the same bits would print as -1.
  r.unprogrammedAdjs = std::numeric_limits<unsigned long long>::max();
  EXPECT_EQ(valueToStrep(r).str(),
            "Value('Hardware::VornL3Unicast::RouteStats', ** {'routes': 1, 'adjs': 2, "
            "'pendingRoutes': 3, 'pendingAdjs': 4, 'unprogrammedRoutes': 5, "
            "'unprogrammedAdjs': 18446744073709551615})");
}

TEST(ValueTextCases, PrimitivesPrintThroughTheRuntimePrinters) {
  vu::Host6RouteStats h;
  h.routes = std::numeric_limits<unsigned int>::max();
  EXPECT_EQ(valueToStrep(h).str(), "Value('Hardware::VornL3Unicast::Host6RouteStats', ** "
                                   "{'routes': 4294967295, 'compressionMap': 0})");

  vu::LpmLevelBits bits;
  // Printing applies no range rule, so 200 appears although the parser would refuse it for level0.
  // It also shows that a byte prints as a number and not as a character.
  bits.level0 = 200;
  EXPECT_EQ(valueToStrep(bits).str(), "Value('Hardware::VornL3Unicast::LpmLevelBits', ** "
                                      "{'level0': 200, 'level1': 3, 'level2': 3, 'level3': 3, "
                                      "'level4': 3, 'level5': 3})");

  vu::LpmStats l;
  // The quote and the backslash send the string down the escaping path of the text builder; the
  // expected text is taken from the runtime's own string printer.
  l.tbaStats = String8("a'b\\c");
  EXPECT_EQ(valueToStrep(l).str(),
            "Value('Hardware::VornL3Unicast::LpmStats', ** {'routes': 0, 'unprogrammed': 0, "
            "'backlog': 0, 'tbaStats': " +
                Orv::valueToStrep(l.tbaStats).str() + "})");

  vu::CmdRingStats c;
  c.assertSuspend = true;
  // The closing "})" is part of the searched text, so this also checks that the flag is the last
  // field printed.
  EXPECT_NE(valueToStrep(c).str().find("'assertSuspend': " + Orv::valueToStrep(true).str() + "})"),
            std::string::npos);
}

TEST(ValueTextCases, TheLabelIsTheBareVlanText) {
  vu::AclRoute::Ipv4EgressAclLabel label;
  label.value = Bridging::VlanIdOrNone(4094);
  EXPECT_EQ(valueToStrep(label).str(), Bridging::valueToStrep(label.value).str());
  EXPECT_EQ(valueToStrep(label).str().find("Value("), std::string::npos);
}

TEST(ValueTextCases, StreamingWritesTheTextUnpadded) {
  vu::Host6RouteStats h;
  h.routes = 7;
  std::string const text = valueToStrep(h).str();
  std::ostringstream os;
  // A width stays set on the stream until an insertion resets it. Writing the value twice shows
  // that neither the first nor the second insertion pads, even though 400 is wider than the text.
  os << std::setw(400) << std::setfill('*') << h << h;
  EXPECT_EQ(os.str(), text + text);
}

TEST(ValueTextCases, NanReadsBackAsNanOfTheSameSign) {
  // A NaN is unequal to itself, so the round trip cannot be checked with ==; isnan and the sign
  // bit are tested separately for each field.
  double const nan = std::numeric_limits<double>::quiet_NaN();
  vu::TimingMarkers t;
  t.aradLpmTableLastUpdTime = nan;
  t.lastV6RouteUpdateTime = -nan;
  vu::TimingMarkers const back = parse<vu::TimingMarkers>(valueToStrep(t));
  EXPECT_TRUE(std::isnan(back.aradLpmTableLastUpdTime));
  EXPECT_FALSE(std::signbit(back.aradLpmTableLastUpdTime));
  EXPECT_TRUE(std::isnan(back.lastV6RouteUpdateTime));
  EXPECT_TRUE(std::signbit(back.lastV6RouteUpdateTime));
}

// Parses of RouteStats texts: the value they give, or the exact message they fail with.
struct RouteCase {
  char const* text;
  // When a value is given the text must parse to it and the message is not looked at; when it is
  // empty the parse must fail with exactly `message`.
  std::optional<vu::RouteStats> want;
  std::string message;
};

// The four counters not passed in keep their defaults, which is also what the parser leaves in
// fields a text does not name.
vu::RouteStats route(unsigned long long routes, unsigned long long adjs) {
  vu::RouteStats r;
  r.routes = routes;
  r.adjs = adjs;
  return r;
}

TEST(ValueParser, RouteStatsTexts) {
  std::string const premature = "premature end of value type RouteStats";
  // Some rows pin less obvious rules. A repeated name keeps its last value, so routes 1 then 5
  // gives 5. The doubled backslash puts \x74 in the text, which unescapes to "t" and so names
  // 'routes'. Names are case-sensitive. The three premature texts all run out where the parser
  // expects a name, a comma or the closing brace.
  RouteCase const cases[] = {
      {"Value('Hardware::VornL3Unicast::RouteStats', ** {})", route(0, 0), ""},
      {"Value('Hardware::VornL3Unicast::RouteStats', ** { })", route(0, 0), ""},
      {"Value('Hardware::VornL3Unicast::RouteStats', ** {'adjs': 9})", route(0, 9), ""},
      {"Value('Hardware::VornL3Unicast::RouteStats', ** {'adjs': 2, 'routes': 1})", route(1, 2),
       ""},
      {"Value('Hardware::VornL3Unicast::RouteStats', ** {'routes': 1, 'routes': 5})", route(5, 0),
       ""},
      {"Value('Hardware::VornL3Unicast::RouteStats',**{'routes':1,'adjs':2})", route(1, 2), ""},
      {"  Value ( 'Hardware::VornL3Unicast::RouteStats' ,\n ** {\t'routes' : 1 ,'adjs'  :  2 } ) ",
       route(1, 2), ""},
      {"Value('Hardware::VornL3Unicast::RouteStats', ** {'rou\\x74es': 4})", route(4, 0), ""},
      {"Value('Hardware::VornL3Unicast::RouteStats', ** {", std::nullopt, premature},
      {"Value('Hardware::VornL3Unicast::RouteStats', ** {   ", std::nullopt, premature},
      {"Value('Hardware::VornL3Unicast::RouteStats', ** {'routes': 1", std::nullopt, premature},
      {"Value('Hardware::VornL3Unicast::RouteStats', ** {'Routes': 1})", std::nullopt,
       "RouteStats has no such attribute: Routes"},
      {"Value('Hardware::VornL3Unicast::RouteStats', ** {'adjs': 1, 'numVrfs': 1})", std::nullopt,
       "RouteStats has no such attribute: numVrfs"},
  };
  for (RouteCase const& c : cases) {
    String8 const text(c.text);
    if (c.want) {
      String8::IteratorConst it = text.begin();
      EXPECT_TRUE(vu::RouteStats(it, text.end()) == *c.want) << c.text;
      // Reaching the end matters for the text with a trailing blank: the token after the brace
      // takes blanks as well, so none may be left over.
      EXPECT_EQ(it, text.end()) << c.text;
    } else {
      EXPECT_EQ(parseFailure<vu::RouteStats>(c.text), c.message) << c.text;
    }
  }
}

// Texts out of shape fail in the runtime's readers, with their own messages; what matters
// here is that they fail, and not as one of the parser's own failures.
TEST(ValueParser, TokensOutOfPlaceFailInTheReaders) {
  // This well-formed text is the control: it parses, so the failures below come from the defect in
  // each text and not from the shared opening.
  ASSERT_EQ(parseFailure<vu::RouteStats>("Value('Hardware::VornL3Unicast::RouteStats', ** {})"),
            "");
  // The comma cases fail at different steps. A comma is required once a field has been read, so a
  // missing one fails there; after a trailing one the name reader meets the brace; a leading one
  // reaches the name reader directly, as no field has been read yet.
  char const* const texts[] = {
      "",
      "Value('Hardware::VornL3Unicast::RouteStats', ** {}",                       // no ")"
      "Value('Hardware::VornL3Unicast::RouteStats', {})",                         // no "**"
      "Value('Hardware::VornL3Unicast::SchanStats', ** {})",                      // another type
      "Value('RouteStats', ** {})",                                               // unqualified
      "Value(\"Hardware::VornL3Unicast::RouteStats\", ** {})",                    // double quotes
      "Value('Hardware::VornL3Unicast::RouteStats', ** {'routes': 1, })",         // trailing comma
      "Value('Hardware::VornL3Unicast::RouteStats', ** {'routes': 1 'adjs': 2})", // no comma
      "Value('Hardware::VornL3Unicast::RouteStats', ** {, 'routes': 1})",         // leading comma
      "Value('Hardware::VornL3Unicast::RouteStats', ** {routes: 1})",             // unquoted name
      "Value('Hardware::VornL3Unicast::RouteStats', ** {'routes' 1})",            // no colon
      "Value('Hardware::VornL3Unicast::RouteStats', ** {'routes})",               // open name
  };
  for (char const* text : texts) {
    std::string const got = parseFailure<vu::RouteStats>(text);
    EXPECT_NE(got, "") << text;
    EXPECT_EQ(got.find("premature end"), std::string::npos) << text;
    EXPECT_EQ(got.find("has no such attribute"), std::string::npos) << text;
  }
}

TEST(ValueParser, TheParserStopsAfterTheClosingTokens) {
  String8 const text("Value('Hardware::VornL3Unicast::Host6RouteStats', ** {'routes': 3})  tail");
  // The blanks after the closing parenthesis belong to the last token, so the parser stops right
  // before the four characters of "tail".
  vu::Host6RouteStats const h = parse<vu::Host6RouteStats>(text, 4);
  EXPECT_EQ(h.routes, 3u);

  String8 const label("17 rest");
  // The bare label has no closing token to take blanks: reading ends after "17", and the blank and
  // "rest" make up the five characters left.
  EXPECT_EQ(parse<vu::AclRoute::Ipv4EgressAclLabel>(label, 5).value.value(), 17);
}

// Under the strict-number rule a field takes exactly the numbers of its width (negative ones
// as their two's-complement pattern) and refuses any other, naming the field.
struct WidthCase {
  // Selects, in the loop below, which value type's parser reads the text.
  char const* type;
  std::string text;
  char const* field;
  std::optional<unsigned long long> value; // nullopt: refused
};

// Returns the named field widened to 64 bits. On a refusal it returns nullopt and stores the
// field's name in `refusedField`, which is otherwise left untouched. A name matching no integer
// field also gives nullopt, but with `refusedField` still empty, so the two can be told apart.
template <class V>
std::optional<unsigned long long> parseNumber(std::string const& text, std::string const& field,
                                              std::string& refusedField) {
  String8 const s(text);
  String8::IteratorConst it = s.begin();
  try {
    V const v(it, s.end());
    std::optional<unsigned long long> got;
    forFields(v, [&](auto const& x, std::size_t, std::string const& name) {
      // Fields that are not integers are skipped at compile time, so the cast below is never
      // instantiated for them.
      if constexpr (std::is_integral_v<std::remove_cvref_t<decltype(x)>>)
        if (name == field)
          got = static_cast<unsigned long long>(x);
    });
    return got;
  } catch (Orv::FieldRangeException const& e) {
    refusedField = e.fieldName();
  }
  return std::nullopt;
}

TEST(ValueParser, NumbersTooWideForTheirFieldAreRefusedNamingTheField) {
  std::string const h = "Value('Hardware::VornL3Unicast::Host6RouteStats', ** {'routes': ";
  std::string const r = "Value('Hardware::VornL3Unicast::RouteStats', ** {'adjs': ";
  std::string const l = "Value('Hardware::VornL3Unicast::LpmLevelBits', ** {'level1': ";
  // A field of n bits takes -2^(n-1) to 2^n - 1. For 32 bits, -1 becomes 4294967295 and
  // -2147483648 becomes 2147483648, while one step beyond either end is refused. For level1, 259
  // matters most: cut to a byte it would be 259 - 256 = 3, a value the range check accepts, so the
  // width has to be tested before narrowing.
  WidthCase const cases[] = {
      {"U32", h + "4294967295})", "routes", 4294967295ull},
      {"U32", h + "-1})", "routes", 4294967295ull},
      {"U32", h + "-2147483648})", "routes", 2147483648ull},
      {"U32", h + "4294967296})", "routes", std::nullopt},
      {"U32", h + "-2147483649})", "routes", std::nullopt},
      {"U64", r + "18446744073709551615})", "adjs", 18446744073709551615ull},
      {"U64", r + "-1})", "adjs", 18446744073709551615ull},
      {"U64", r + "-9223372036854775808})", "adjs", 9223372036854775808ull},
      {"U64", r + "18446744073709551616})", "adjs", std::nullopt},
      {"U64", r + "99999999999999999999999})", "adjs", std::nullopt},
      {"U8", l + "7})", "level1", 7},
      {"U8", l + "259})", "level1", std::nullopt},
      {"U8", l + "256})", "level1", std::nullopt},
      {"U8", l + "-129})", "level1", std::nullopt},
  };
  for (WidthCase const& c : cases) {
    std::string refused;
    std::optional<unsigned long long> got;
    std::string const type = c.type;
    if (type == "U32")
      got = parseNumber<vu::Host6RouteStats>(c.text, c.field, refused);
    else if (type == "U64")
      got = parseNumber<vu::RouteStats>(c.text, c.field, refused);
    else
      got = parseNumber<vu::LpmLevelBits>(c.text, c.field, refused);
    EXPECT_EQ(got, c.value) << c.text;
    // An accepted number must leave the name empty, and a refused one must name its field.
    EXPECT_EQ(refused, c.value ? "" : c.field) << c.text;
  }
}

TEST(ValueParser, ARefusedFieldValueNamesTheField) {
  struct Case {
    std::string message;
    std::string field;
  };
  // Runs a parse and turns its outcome into a Case. FieldRangeException is caught first because it
  // is also a RangeException, and the general handler would lose the field name. Two empty strings
  // mean that nothing was raised.
  auto failure = [](auto const& parse) -> Case {
    try {
      parse();
    } catch (Orv::FieldRangeException const& e) {
      return {e.detail(), e.fieldName()};
    } catch (Orv::RangeException const& e) {
      return {e.what(), "(no field)"};
    }
    return {"", ""};
  };
  // The first argument serves only to pass the type, which decltype takes from it; its value is
  // not used.
  auto run = [&](auto type, std::string const& text) {
    return failure([&] {
      String8 const s(text);
      String8::IteratorConst it = s.begin();
      decltype(type) const v(it, s.end());
    });
  };
  std::string const q = "Value('Hardware::VornL3Unicast::";
  EXPECT_EQ(run(vu::RouteStats(), q + "RouteStats', ** {'adjs': 1.5})").field, "adjs");
  EXPECT_EQ(run(vu::CmdRingStats(), q + "CmdRingStats', ** {'assertSuspend': 1})").field,
            "assertSuspend");
  EXPECT_EQ(run(vu::LpmStats(), q + "LpmStats', ** {'tbaStats': 'open})").field, "tbaStats");
  EXPECT_EQ(run(vu::LpmStats(), q + "LpmStats', ** {'tbaStats': plain})").field, "tbaStats");
  // 1e400 is well formed but exceeds the largest double, about 1.8e308, so the refusal concerns
  // magnitude and not syntax.
  EXPECT_EQ(
      run(vu::TimingMarkers(), q + "TimingMarkers', ** {'lastRouteUpdateTime': 1e400})").field,
      "lastRouteUpdateTime");

  Case const tooLarge = run(vu::AclRoute::Ipv4EgressAclLabel(), "4095");
  // The label's text contains no field name; "value" comes from the type's field table, which the
  // parser uses for bare forms too.
  EXPECT_EQ(tooLarge.field, "value");
  EXPECT_EQ(tooLarge.message, "VlanIdOrNone::value > 4094 not allowed");
  EXPECT_EQ(run(vu::AclRoute::Ipv4EgressAclLabel(), "x").field, "value");
  EXPECT_EQ(run(vu::AclRoute::Ipv4EgressAclLabel(), "").field, "value");
  EXPECT_EQ(parse<vu::AclRoute::Ipv4EgressAclLabel>(String8("4094")).value.value(), 4094);
}

TEST(ValueParser, LpmLevelBitsRangesAreCheckedAfterTheWholeText) {
  std::string const q = "Value('Hardware::VornL3Unicast::LpmLevelBits', ** {";
  std::string const level0 = "LpmLevelBits::level0 < 0 or > 14 not allowed";

  vu::LpmLevelBits const only0 = parse<vu::LpmLevelBits>(String8(q + "'level0': 14})"));
  vu::LpmLevelBits want;
  want.level0 = 14;
  EXPECT_TRUE(only0 == want);

  // The range check walks the fields in table order, not text order, so both spellings report
  // level0 first.
  EXPECT_EQ(parseFailure<vu::LpmLevelBits>(q + "'level0': 15, 'level1': 2})"), level0);
  EXPECT_EQ(parseFailure<vu::LpmLevelBits>(q + "'level1': 2, 'level0': 15})"), level0);
  EXPECT_EQ(parseFailure<vu::LpmLevelBits>(q + "'level5': 8})"),
            "LpmLevelBits::level5 < 3 or > 7 not allowed");
  // A later mention mends an earlier out-of-range one: nothing is checked before the end.
  EXPECT_EQ(parseFailure<vu::LpmLevelBits>(q + "'level0': 15, 'level0': 14})"), "");
  // An unknown name ends the parse before the range check is reached, so its message wins over the
  // out-of-range 15.
  EXPECT_EQ(parseFailure<vu::LpmLevelBits>(q + "'level0': 15, 'bogus': 1})"),
            "LpmLevelBits has no such attribute: bogus");
  // The missing ")" is noticed before the range check. The message is the runtime reader's own, so
  // the test asks just that there is one and that it is not the level0 message.
  std::string const unclosed = parseFailure<vu::LpmLevelBits>(q + "'level0': 15}");
  EXPECT_NE(unclosed, "");
  EXPECT_NE(unclosed, level0);
}

} // namespace
