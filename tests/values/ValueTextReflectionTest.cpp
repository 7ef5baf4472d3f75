// Reflection through the text form: a wrapper prints as valueToStrep of its value, and a
// descriptor builds a wrapper from the whole of a text, refusing text left over after it.
#include <string>

#include <gtest/gtest.h>

#include "ValueCases.h"

namespace {

using namespace ValueCases;
using Orv::GenericIf;

// The fixture holds no state: each typed test runs once for each type in AllValues and builds its
// own values.
template <class V> class ValueTextReflection : public ::testing::Test {};
TYPED_TEST_SUITE(ValueTextReflection, AllValues, ValueNames);

TYPED_TEST(ValueTextReflection, StrRepIsTheValuesTextForm) {
  using V = TypeParam;
  for (V const& v : {V{}, sample<V>()}) {
    auto w = V::GenericIf_::GenericIf_Is(v, true);
    EXPECT_EQ(w->strRep().str(), valueToStrep(v).str());
  }
}

TYPED_TEST(ValueTextReflection, TheDescriptorParsesTheWholeTextWithTheGivenConstFlag) {
  using V = TypeParam;
  Orv::String8 const text = valueToStrep(sample<V>());
  for (bool isConst : {false, true}) {
    Orv::Ptr<GenericIf> w = descriptor<V>()->genericIf(text, isConst);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->isConst(), isConst);
    EXPECT_EQ(w->orvReferencesWord(), 0x20000001u);
    EXPECT_TRUE(asWrapper<V>(*w).val() == sample<V>());
  }
}

TYPED_TEST(ValueTextReflection, TextLeftOverIsJunkAtItsColumn) {
  using V = TypeParam;
  std::string const form = valueToStrep(sample<V>()).str();
  for (std::string const& junk : {std::string("x"), std::string("  ,"), std::string(")")}) {
    Orv::String8 const text(form + junk);
    // The expected column starts at the end of the printed form and, for a record, moves over
    // blanks, because the record parser's last token takes them too. With "  ,", a record reports
    // form.size() + 2 and the label form.size(). Each junk text holds a non-blank character, so
    // the loop stops inside the text.
    std::size_t column = form.size();
    // Blanks after a record belong to its closing token; a bare VLAN id has none.
    if constexpr (!std::is_same_v<V, VL::AclRoute::Ipv4EgressAclLabel>)
      while (text[column] == ' ')
        ++column;
    auto e = raised<Orv::RangeException>([&] { (void)descriptor<V>()->genericIf(text, false); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(),
              "junk at column " + std::to_string(column) + " deserializing " + form + junk);
  }
}

TEST(ValueTextReflectionCases, ParseFailuresPassThroughUnchanged) {
  Orv::OrvType const* type = descriptor<VL::RouteStats>();
  // The texts fail at different points: before the first token, on a name that differs only in
  // case, at the end after the opening brace, and on another type's qualified name.
  for (char const* bad : {"", "Value('Hardware::VornL3Unicast::RouteStats', ** {'Routes': 1})",
                          "Value('Hardware::VornL3Unicast::RouteStats', ** {",
                          "Value('Hardware::VornL3Unicast::SchanStats', ** {})"}) {
    SCOPED_TRACE(bad);
    Orv::String8 const text(bad);
    std::string direct;
    try {
      auto it = text.begin();
      VL::RouteStats const v(it, text.end());
      (void)v;
    } catch (Orv::Exception const& e) {
      direct = e.what();
    }
    // Without this check, a text that parsed directly would leave nothing to compare the
    // descriptor's message with.
    ASSERT_FALSE(direct.empty());
    auto e = raised<Orv::Exception>([&] { (void)type->genericIf(text, false); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->what(), direct);
  }
}

TEST(ValueTextReflectionCases, AFormNamingSomeFieldsKeepsTheOthersAtTheirDefaults) {
  Orv::String8 const text("Value('Hardware::VornL3Unicast::LpmLevelBits', ** {'level0': 14})");
  // The parser assigns the named fields alone, so level1 to level5 stay at the default 3. The 14
  // is the highest level0 that the range check accepts.
  auto w = descriptor<VL::LpmLevelBits>()->genericIf(text, true);
  EXPECT_TRUE(asWrapper<VL::LpmLevelBits>(*w).val() == levels(14, 3, 3, 3, 3, 3));
  EXPECT_TRUE(w->isConst());
  Orv::String8 const empty("Value('Hardware::VornL3Unicast::RouteStats', ** {})");
  EXPECT_TRUE(
      asWrapper<VL::RouteStats>(*descriptor<VL::RouteStats>()->genericIf(empty, false)).val() ==
      VL::RouteStats{});
}

TEST(ValueTextReflectionCases, TheLabelIsTheBareVlanIdText) {
  Orv::OrvType const* type = descriptor<VL::AclRoute::Ipv4EgressAclLabel>();
  auto w = type->genericIf(Orv::String8("12"), false);
  EXPECT_EQ(asWrapper<VL::AclRoute::Ipv4EgressAclLabel>(*w).val().value.value(), 12);
  auto e = raised<Orv::RangeException>([&] { (void)type->genericIf(Orv::String8("12x"), false); });
  ASSERT_TRUE(e);
  // The label reader takes the two digits and stops, so the descriptor finds the "x" at index 2.
  EXPECT_EQ(e->message(), "junk at column 2 deserializing 12x");
}

} // namespace
