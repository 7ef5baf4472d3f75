// Equality of the value records and the LpmLevelBits range rules.
//
// Every field takes part in equality (a change in any one field, the last included, makes a
// value unequal); doubles compare by IEEE rules and texts by content.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orv/Exception.h"
#include "support/AllValues.h"

namespace {

using namespace Testing;
using AllValueTypes = WithAllValues<::testing::Types>;

template <class V> class ValueEquality : public ::testing::Test {};
TYPED_TEST_SUITE(ValueEquality, AllValueTypes, ValueTypeNames);

TYPED_TEST(ValueEquality, ValuesDifferingInAnyOneFieldAreUnequal) {
  using V = TypeParam;
  V const base = limitValue<V>();
  V const copy = base;
  EXPECT_TRUE(copy == base);
  EXPECT_FALSE(copy != base);
  EXPECT_TRUE(V() == V());
  // Without this guard, a type that reported no fields would skip the loop below and pass
  // unchecked.
  ASSERT_GT(fieldCount<V>, 0u);
  for (std::size_t k = 0; k < fieldCount<V>; ++k) {
    // base is const, so each round changes field k of the same starting value and carries nothing
    // over from the round before.
    V const changed = withOtherField(base, k);
    EXPECT_FALSE(changed == base) << "field " << k;
    EXPECT_TRUE(changed != base) << "field " << k;
    // Repeats the check from a default value, so the result does not hang on the limit values
    // alone.
    EXPECT_FALSE(withOtherField(V(), k) == V()) << "field " << k;
  }
}

TYPED_TEST(ValueEquality, RangeCheckPassesEveryTypeButLpmLevelBitsAtItsLimits) {
  using V = TypeParam;
  EXPECT_NO_THROW(V().orvRangeCheck());
  // The limit values of LpmLevelBits lie outside its level ranges, so its check has to raise; the
  // other types accept theirs.
  if constexpr (std::is_same_v<V, vu::LpmLevelBits>)
    EXPECT_THROW(limitValue<V>().orvRangeCheck(), Orv::RangeException);
  else
    EXPECT_NO_THROW(limitValue<V>().orvRangeCheck());
}

TEST(ValueEqualityCases, ANanFieldMakesATimingMarkersUnequalToItsCopy) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t k = 0; k < fieldCount<vu::TimingMarkers>; ++k) {
    vu::TimingMarkers t;
    forFields(t, [&](double& x, std::size_t i, std::string const&) {
      if (i == k)
        x = nan;
    });
    vu::TimingMarkers const copy = t;
    EXPECT_FALSE(copy == t) << "field " << k;
    EXPECT_TRUE(copy != t) << "field " << k;
    // Comparing the object with itself rules out an identity shortcut in the operator: one NaN
    // field still makes it unequal.
    EXPECT_TRUE(t != t) << "field " << k;
  }
}

TEST(ValueEqualityCases, SignedZerosAreEqual) {
  vu::TimingMarkers negative;
  negative.lastV6RouteUpdateTime = -0.0;
  negative.aradLpmTableLastUpdTime = -0.0;
  // -0.0 == 0.0 holds, so only the sign bit proves that the field really stores a negative zero.
  ASSERT_TRUE(std::signbit(negative.lastV6RouteUpdateTime));
  EXPECT_TRUE(negative == vu::TimingMarkers());
  EXPECT_FALSE(negative != vu::TimingMarkers());
}

TEST(ValueEqualityCases, LpmStatsComparesTextByContentAndItsCopySharesTheText) {
  vu::LpmStats a;
  a.routes = 3;
  a.tbaStats = Orv::String8("tba 1/2");
  vu::LpmStats b;
  b.routes = 3;
  b.tbaStats = Orv::String8(std::string("tba ") + "1/2");
  // The two texts must live in different storage, otherwise a comparison by address would pass the
  // next check as well.
  ASSERT_NE(a.tbaStats.data(), b.tbaStats.data());
  EXPECT_TRUE(a == b);
  b.tbaStats = Orv::String8("tba 1/3");
  EXPECT_FALSE(a == b);

  // The raw pointer adds no count of its own; a keeps the text alive while the counts are read.
  auto const* text = a.tbaStats.data().ptr();
  std::uint32_t const before = text->references();
  {
    vu::LpmStats const copy(a);
    EXPECT_EQ(copy.tbaStats.data().ptr(), text);
    EXPECT_EQ(text->references(), before + 1);
    EXPECT_TRUE(copy == a);
    EXPECT_EQ(copy.routes, 3u);
    vu::LpmStats assigned;
    assigned = a;
    EXPECT_EQ(assigned.tbaStats.data().ptr(), text);
    // copy and assigned each hold one count on the text, so a count of n is n + 2 here and falls
    // back to n at the closing brace.
    EXPECT_EQ(text->references(), before + 2);
  }
  EXPECT_EQ(text->references(), before);
}

// The LpmLevelBits range table: levels in field order, and the message of the first failing
// level ("" when the value passes).
struct RangeCase {
  unsigned char levels[6];
  char const* message;
};

TEST(ValueRange, LpmLevelBitsFirstFailingLevelDecides) {
  // The first two rows sit on the inclusive limits. Rows with two bad levels fix the order of the
  // checks: {0, 8, 2, ...} fails at level1 because 8 > 7, before the 2 in level2 counts, and {15,
  // 2, ...} already fails at level0.
  RangeCase const cases[] = {
      {{14, 7, 7, 7, 7, 7}, ""},
      {{0, 3, 3, 3, 3, 3}, ""},
      {{15, 3, 3, 3, 3, 3}, "LpmLevelBits::level0 < 0 or > 14 not allowed"},
      {{255, 3, 3, 3, 3, 3}, "LpmLevelBits::level0 < 0 or > 14 not allowed"},
      {{0, 8, 2, 3, 3, 3}, "LpmLevelBits::level1 < 3 or > 7 not allowed"},
      {{15, 2, 3, 3, 3, 3}, "LpmLevelBits::level0 < 0 or > 14 not allowed"},
      {{0, 3, 2, 3, 3, 3}, "LpmLevelBits::level2 < 3 or > 7 not allowed"},
      {{0, 3, 3, 0, 3, 3}, "LpmLevelBits::level3 < 3 or > 7 not allowed"},
      {{0, 3, 3, 3, 200, 3}, "LpmLevelBits::level4 < 3 or > 7 not allowed"},
      {{0, 3, 3, 3, 3, 8}, "LpmLevelBits::level5 < 3 or > 7 not allowed"},
  };
  for (RangeCase const& c : cases) {
    vu::LpmLevelBits v;
    forFields(v, [&](unsigned char& x, std::size_t k, std::string const&) { x = c.levels[k]; });
    // Stays empty when the check does not raise, which matches the "" of the passing rows.
    std::string got;
    try {
      v.orvRangeCheck();
    } catch (Orv::RangeException const& e) {
      got = e.what();
    }
    // int() prints the levels as numbers; an unsigned char would be streamed as a character.
    EXPECT_EQ(got, c.message) << "levels " << int(c.levels[0]) << "," << int(c.levels[1]) << ","
                              << int(c.levels[2]) << ",...";
  }
}

TEST(ValueRange, TheDefaultLpmLevelBitsIsZeroThenThrees) {
  vu::LpmLevelBits const v;
  std::vector<int> levels;
  forFields(v,
            [&](unsigned char const& x, std::size_t, std::string const&) { levels.push_back(x); });
  EXPECT_EQ(levels, (std::vector<int>{0, 3, 3, 3, 3, 3}));
  EXPECT_NO_THROW(v.orvRangeCheck());
}

} // namespace
