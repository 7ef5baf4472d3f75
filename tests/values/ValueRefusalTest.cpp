// What a refused text or log leaves behind: a short message however large the offending
// token, the read position where it was, and, for values a peer sends, a decoded value that
// skips the range rules and so may print a text the parser refuses.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orv/NboAttrLog.h"
#include "Orv/TextForm.h"
#include "ValueCases.h"

namespace {

using namespace ValueCases;
using Orv::String8;

constexpr std::size_t kHuge = 10 * 1000 * 1000;

// The message of what `f` raises, or "" when it raises nothing.
std::string messageOf(std::function<void()> const& f) {
  try {
    f();
  } catch (Orv::RangeException const& e) {
    return e.what();
  }
  return "";
}

struct OversizedCase {
  std::string name;
  std::function<void(String8 const&)> read; // reads all of the text
  std::string before, after;                // around the huge token
  char fill;
};

void PrintTo(OversizedCase const& c, std::ostream* os) { *os << c.name; }

class OversizedTokens : public ::testing::TestWithParam<OversizedCase> {};

// A 10 MB token gives a message of a few lines, its excerpt cut with "...".
TEST_P(OversizedTokens, GiveAShortMessage) {
  OversizedCase const& c = GetParam();
  String8 const text(c.before + std::string(kHuge, c.fill) + c.after);
  std::string const message = messageOf([&] { c.read(text); });
  ASSERT_FALSE(message.empty()) << "refused";
  EXPECT_LT(message.size(), 300u) << message.substr(0, 300);
  EXPECT_NE(message.find(std::string(20, c.fill) + "..."), std::string::npos) << message;
}

template <class V> std::function<void(String8 const&)> parseAll() {
  return [](String8 const& text) {
    String8::IteratorConst it = text.begin();
    V const v(it, text.end());
  };
}

std::string const kRouteStats = "Value('Hardware::VornL3Unicast::RouteStats', ** {";

INSTANTIATE_TEST_SUITE_P(All, OversizedTokens,
                         ::testing::Values(OversizedCase{"U64Number", parseAll<VL::RouteStats>(),
                                                         kRouteStats + "'routes': ", "})", '9'},
                                           OversizedCase{"UnknownFieldName",
                                                         parseAll<VL::RouteStats>(),
                                                         kRouteStats + "'", "': 1})", 'x'},
                                           OversizedCase{"DoubleNumber",
                                                         [](String8 const& text) {
                                                           String8::IteratorConst it = text.begin();
                                                           (void)Orv::deserializeAttr<double>(
                                                               it, text.end(), "d");
                                                         },
                                                         "1", "", '0'}),
                         [](auto const& p) { return p.param.name; });

template <class V> class RefusedTexts : public ::testing::Test {};
TYPED_TEST_SUITE(RefusedTexts, AllValues, ValueNames);

// A refused text leaves the position where the reader started, whatever it had read.
TYPED_TEST(RefusedTexts, LeaveThePositionWhereItWas) {
  using V = TypeParam;
  std::string const good = valueToStrep(sample<V>()).str();
  std::vector<std::string> bad{"#", ""};
  if (good.front() >= '0' && good.front() <= '9')
    bad.push_back("99999"); // a bare VLAN id out of range, refused after its digits
  else
    bad.push_back(good.substr(0, good.size() - 1) + "#"); // refused at its very end
  for (std::string const& b : bad) {
    String8 const text("ab" + b);
    String8::IteratorConst it(text.c_str(), 2);
    EXPECT_THROW(V(it, text.end()), Orv::RangeException) << b;
    EXPECT_EQ(it.index(), 2u) << b;
  }
}

TEST(RefusedTexts, TheVlanReaderLeavesThePositionOnAValueTooLarge) {
  String8 const text("4095");
  String8::IteratorConst it = text.begin();
  EXPECT_THROW(Bridging::VlanIdOrNone(it, text.end()), Orv::RangeException);
  EXPECT_EQ(it.index(), 0u);
  String8 const ok("4094,");
  String8::IteratorConst at = ok.begin();
  EXPECT_EQ(Bridging::VlanIdOrNone(at, ok.end()).value(), 4094);
  EXPECT_EQ(at.index(), 4u);
}

// A peer's value is stored as sent: LpmLevelBits takes level1 0, prints it, and the parser
// refuses that text on the range rule, naming the field.
TEST(LogDecodedValues, SkipTheRangeRulesAndMayPrintATextTheParserRefuses) {
  std::vector<std::uint8_t> const bytes{1, 0, 3, 3, 3, 3};
  Orv::NboAttrLog::In in{std::span<std::uint8_t const>(bytes)};
  VL::LpmLevelBits const v(&in, Orv::StreamBogon{});
  EXPECT_EQ(v.level1, 0);
  EXPECT_THROW(v.orvRangeCheck(), Orv::RangeException);
  String8 const text = valueToStrep(v);
  std::string const message = messageOf([&] { parseAll<VL::LpmLevelBits>()(text); });
  EXPECT_NE(message.find("level1"), std::string::npos) << message;
}

} // namespace
