// Building values from positional argument lists: the shape checks (argument, length, null
// and unsuitable elements), the LpmLevelBits ranges, and that a failure leaves the caller's
// list and its elements' counts as they were. Typed over all 19 types, then the cases table.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ValueCases.h"

namespace {

using namespace ValueCases;
using Orv::GenericIf;
using List = Orv::GenericIf::List;

template <class V> Orv::Ptr<GenericIf> construct(List const& elements) {
  return V::GenericIf_::genericIfListConstructor(GenericIf::List_::List_Is(elements));
}

// The elements that supply every field of `v`, in field order.
template <class V> List elementsOf(V const& v) {
  List list;
  for (std::size_t k = 0; k < Expected<V>::fields; ++k)
    list.enq(fieldElement(v, k));
  return list;
}

// A null element is recorded as 0, so lists with null entries can be compared before and after
// like any other.
std::vector<std::uint32_t> countsOf(List const& list) {
  std::vector<std::uint32_t> counts;
  for (auto const& e : list)
    counts.push_back(e ? e->references() : 0);
  return counts;
}

// Runs a construction that must fail with E, and checks that the elements kept their counts.
template <class V, class E> std::optional<E> failure(List const& list) {
  // The second reading is taken after the failed construction has unwound, so a count still held
  // on an element by a half-built value would show as a difference.
  auto const before = countsOf(list);
  auto e = raised<E>([&] { (void)construct<V>(list); });
  EXPECT_EQ(countsOf(list), before);
  return e;
}

template <class V> class ValueListConstructor : public ::testing::Test {};
TYPED_TEST_SUITE(ValueListConstructor, AllValues, ValueNames);

TYPED_TEST(ValueListConstructor, AFullListBuildsANonConstWrapperOfTheValue) {
  using V = TypeParam;
  List const list = elementsOf(sample<V>());
  auto const before = countsOf(list);
  Orv::Ptr<GenericIf> w = construct<V>(list);
  ASSERT_TRUE(w);
  EXPECT_TRUE(asWrapper<V>(*w).val() == sample<V>());
  EXPECT_FALSE(w->isConst());
  // The word holds one reference in its low bits plus bit 29, so w is the sole owner of the new
  // wrapper.
  EXPECT_EQ(w->orvReferencesWord(), 0x20000001u);
  EXPECT_EQ(w->orv_bitSet(), 0x4000000u);
  EXPECT_EQ(w->type(), descriptor<V>());
  // w is still alive here, so equal counts also show that the finished value keeps no reference to
  // the elements it was built from.
  EXPECT_EQ(countsOf(list), before);
}

TYPED_TEST(ValueListConstructor, AnEmptyListGivesTheDefaultValue) {
  using V = TypeParam;
  // Zero elements is a case of its own: it means the default value, not a list that is too short.
  Orv::Ptr<GenericIf> w = construct<V>(List());
  EXPECT_TRUE(asWrapper<V>(*w).val() == V{});
  EXPECT_FALSE(w->isConst());
}

TYPED_TEST(ValueListConstructor, AShortListNamesTheFirstMissingField) {
  using V = TypeParam;
  List const full = elementsOf(sample<V>());
  // Starts at 1 because an empty list is accepted, and stops one short of a full list. A type with
  // a single field has no such length, so the loop does not run for it.
  for (std::size_t length = 1; length < Expected<V>::fields; ++length) {
    List shorter;
    for (std::size_t k = 0; k < length; ++k)
      shorter.enq(full[k]);
    auto e = failure<V, GenericIf::TypeException>(shorter);
    ASSERT_TRUE(e);
    // With length elements supplied, the first missing field has index length. For LpmLevelBits,
    // five elements fill indexes 0 to 4 and the error names index 5, "level5".
    EXPECT_EQ(e->name(), fieldName<V>(length));
  }
}

TYPED_TEST(ValueListConstructor, ASurplusElementIsAnUnknownArgument) {
  using V = TypeParam;
  List list = elementsOf(sample<V>());
  list.enq(fieldElement(sample<V>(), 0));
  auto e = failure<V, GenericIf::UnknownArgException>(list);
  ASSERT_TRUE(e);
  // A surplus element belongs to no field, so the error carries the name of the value type
  // instead.
  EXPECT_EQ(e->name(), Expected<V>::name);
}

TYPED_TEST(ValueListConstructor, ANullOrUnsuitableElementFailsForItsOwnField) {
  using V = TypeParam;
  List const full = elementsOf(sample<V>());
  // A wrapper of V itself serves as the unsuitable element: it is a valid generic value, but not
  // of the type that a field of V declares.
  Orv::Ptr<GenericIf> const foreign = V::GenericIf_::GenericIf_Is(V{}, false);
  for (std::size_t bad = 0; bad < Expected<V>::fields; ++bad) {
    // One element too many as well: the bad element is reported, not the surplus.
    List withNull;
    List withForeign;
    for (std::size_t k = 0; k < Expected<V>::fields; ++k) {
      withNull.enq(k == bad ? nullptr : full[k]);
      withForeign.enq(k == bad ? foreign : full[k]);
    }
    // The extra element would raise UnknownArgException on its own. Getting a TypeException shows
    // that the elements are examined before the surplus is reported.
    withNull.enq(full[0]);
    withForeign.enq(full[0]);
    auto e = failure<V, GenericIf::TypeException>(withNull);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name(), fieldName<V>(bad));
    e = failure<V, GenericIf::TypeException>(withForeign);
    ASSERT_TRUE(e);
    // Unlike a null, an element of the wrong type is reported under its own type name, which is
    // V's name here and not the field's.
    EXPECT_EQ(e->name(), Expected<V>::name);
  }
}

TYPED_TEST(ValueListConstructor, OnlyAnArgumentListIsAccepted) {
  using V = TypeParam;
  // The three arguments are a null pointer, a wrapper of V and a plain field element. The error
  // names the list type that was expected, whatever was passed.
  for (Orv::Ptr<GenericIf const> const& args :
       {Orv::Ptr<GenericIf const>(),
        Orv::Ptr<GenericIf const>(V::GenericIf_::GenericIf_Is(V{}, false)),
        Orv::Ptr<GenericIf const>(fieldElement(sample<V>(), 0))}) {
    auto e = raised<GenericIf::TypeException>(
        [&] { (void)V::GenericIf_::genericIfListConstructor(args); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name(), "Orv::GenericIf::List_");
  }
}

TYPED_TEST(ValueListConstructor, TheDescriptorsListFormIsNeverConst) {
  using V = TypeParam;
  // The argument list is itself const here, which neither stops the construction nor makes the
  // result const.
  auto const args = GenericIf::List_::List_Is(elementsOf(sample<V>()), true);
  for (bool isConst : {false, true}) {
    // The cast picks the form of genericIf that takes a generic value as argument list; the
    // descriptor also has a form that takes a plain address and does honour isConst.
    Orv::Ptr<GenericIf> w =
        descriptor<V>()->genericIf(static_cast<GenericIf const*>(args.ptr()), isConst);
    EXPECT_FALSE(w->isConst());
    EXPECT_TRUE(asWrapper<V>(*w).val() == sample<V>());
  }
  // Both wrappers are gone and only args is left as owner, so the descriptor kept no reference to
  // the list.
  EXPECT_EQ(args->references(), 1u);
  // The type of the null pointer matters: as a list it is an error, while a null void const*
  // yields a wrapper of the default value.
  auto e = raised<GenericIf::TypeException>(
      [&] { (void)descriptor<V>()->genericIf(static_cast<GenericIf const*>(nullptr), true); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name(), "Orv::GenericIf::List_");
}

// Elements by declared type.
Orv::Ptr<GenericIf> u8(unsigned char v) {
  return Orv::BuiltinValue<unsigned char>::genericIfIs(v, false);
}
Orv::Ptr<GenericIf> u32(unsigned int v) {
  return Orv::BuiltinValue<unsigned int>::genericIfIs(v, false);
}
Orv::Ptr<GenericIf> u64(unsigned long long v) {
  return Orv::BuiltinValue<unsigned long long>::genericIfIs(v, false);
}
// Accepts a vector of any length, so the same helper builds short, full and surplus lists.
List levelList(std::vector<unsigned char> const& levels) {
  List list;
  for (unsigned char l : levels)
    list.enq(u8(l));
  return list;
}

TEST(ValueListConstructorCases, LpmLevelBitsChecksItsRangesInFieldOrderAfterTheShape) {
  // 14 is the inclusive upper limit of level0; 3 and 7 are the inclusive limits of the other
  // levels.
  auto w = construct<VL::LpmLevelBits>(levelList({14, 3, 3, 3, 3, 7}));
  EXPECT_TRUE(asWrapper<VL::LpmLevelBits>(*w).val() == levels(14, 3, 3, 3, 3, 7));

  struct Case {
    std::vector<unsigned char> levels;
    char const* message;
  };
  // Two rows hold two bad levels each. In {0, 2, 9, ...} level1 is reported because 2 < 3,
  // although 9 > 7 would fail level2 too; {15, 2, ...} stops at level0.
  for (Case const& c : std::vector<Case>{
           {{15, 3, 3, 3, 3, 3}, "LpmLevelBits::level0 < 0 or > 14 not allowed"},
           {{0, 2, 9, 3, 3, 3}, "LpmLevelBits::level1 < 3 or > 7 not allowed"},
           {{0, 3, 8, 3, 3, 3}, "LpmLevelBits::level2 < 3 or > 7 not allowed"},
           {{0, 3, 3, 2, 3, 3}, "LpmLevelBits::level3 < 3 or > 7 not allowed"},
           {{0, 3, 3, 3, 255, 3}, "LpmLevelBits::level4 < 3 or > 7 not allowed"},
           {{0, 3, 3, 3, 3, 0}, "LpmLevelBits::level5 < 3 or > 7 not allowed"},
           {{15, 2, 3, 3, 3, 3}, "LpmLevelBits::level0 < 0 or > 14 not allowed"},
       }) {
    auto e = failure<VL::LpmLevelBits, Orv::RangeException>(levelList(c.levels));
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->what(), c.message);
  }
  auto shortList = failure<VL::LpmLevelBits, GenericIf::TypeException>(levelList({0, 3, 3, 3, 3}));
  ASSERT_TRUE(shortList);
  EXPECT_EQ(shortList->name(), "level5");
  // 20 is out of range for level0, yet the seventh element decides the error: the shape is settled
  // before any range is checked.
  auto surplus =
      failure<VL::LpmLevelBits, GenericIf::UnknownArgException>(levelList({20, 3, 3, 3, 3, 3, 3}));
  ASSERT_TRUE(surplus);
  EXPECT_EQ(surplus->name(), "LpmLevelBits");
}

TEST(ValueListConstructorCases, ShapeFailuresNameTheFieldOrTheType) {
  // Three elements fill indexes 0 to 2, so the fourth field, pendingAdjs, is the first one
  // missing.
  auto e = failure<VL::RouteStats, GenericIf::TypeException>(List{u64(1), u64(2), u64(3)});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name(), "pendingAdjs");
  e = failure<VL::RouteStats, GenericIf::TypeException>(
      List{u64(1), u64(2), nullptr, u64(4), u64(5), u64(6)});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name(), "pendingRoutes");
  e = failure<VL::Host6RouteStats, GenericIf::TypeException>(List{u32(1)});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name(), "compressionMap");
  // This list is both too short and null in its only place. The null is met first, so the error
  // names routes and not compressionMap.
  e = failure<VL::Host6RouteStats, GenericIf::TypeException>(List{nullptr});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name(), "routes");

  auto surplus = failure<VL::RouteStats, GenericIf::UnknownArgException>(
      List{u64(1), u64(2), u64(3), u64(4), u64(5), u64(6), u64(7)});
  ASSERT_TRUE(surplus);
  EXPECT_EQ(surplus->name(), "RouteStats");

  // No conversion between types: a U64 does not supply a U32 field, nor a U8 one.
  e = failure<VL::Host6RouteStats, GenericIf::TypeException>(List{u32(1), u64(2)});
  ASSERT_TRUE(e);
  // The name is that of the supplied element's type, so the message does not tell which field was
  // being filled.
  EXPECT_EQ(e->name(), "U64");
  e = failure<VL::LpmLevelBits, GenericIf::TypeException>(
      List{u8(0), u8(3), u32(3), u8(3), u8(3), u8(3)});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name(), "U32");
  // A value wrapper in a field's place raises the type error of its own value type.
  e = failure<VL::RouteStats, GenericIf::TypeException>(
      List{u64(1), VL::LpmLevelBits::GenericIf_::GenericIf_Is(VL::LpmLevelBits{}, false)});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name(), "LpmLevelBits");
}

TEST(ValueListConstructorCases, TheLabelTakesTheVlanIdUnchecked) {
  // 4095 lies above 4094, the highest VLAN ID usable under IEEE 802.1Q; it has to come through the
  // wrapper and the construction unchanged.
  Bridging::VlanIdOrNone const big(4095);
  Orv::Ptr<GenericIf> vlan = Bridging::VlanIdOrNone::_fwkType()->genericIf(&big, false);
  auto w = construct<VL::AclRoute::Ipv4EgressAclLabel>(List{vlan});
  EXPECT_EQ(asWrapper<VL::AclRoute::Ipv4EgressAclLabel>(*w).val().value.value(), 4095);
  // The label has a single field, so a second element is already one too many.
  auto e =
      failure<VL::AclRoute::Ipv4EgressAclLabel, GenericIf::UnknownArgException>(List{vlan, vlan});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name(), "Ipv4EgressAclLabel");
  auto wrong = failure<VL::AclRoute::Ipv4EgressAclLabel, GenericIf::TypeException>(List{u32(7)});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->name(), "U32");
}

TEST(ValueListConstructorCases, AStringFieldSharesTheElementsText) {
  Orv::String8 const text("shared text");
  auto element = Orv::BuiltinValue<Orv::String8>::genericIfIs(text, false);
  auto w = construct<VL::LpmStats>(List{u32(1), u32(2), u64(3), element});
  VL::LpmStats const& v = asWrapper<VL::LpmStats>(*w).val();
  EXPECT_EQ(v.tbaStats, text);
  // Equal pointers show that the field took over the text storage itself; equal content alone
  // would also hold for a copy of the characters.
  EXPECT_EQ(v.tbaStats.data().ptr(), text.data().ptr());
  EXPECT_EQ(v.backlog, 3u);
}

// A generic value that answers voidPtrIs with no address instead of raising.
struct NoAddress : GenericIf {
  NoAddress() : GenericIf(false) {}
  // Claims the type that the fields of RouteStats expect, so a check of type() alone would let
  // this element through; only the null address gives it away.
  [[nodiscard]] Orv::OrvType const* type() const override {
    return Orv::Builtin<unsigned long long>::_fwkType();
  }
  [[nodiscard]] void* voidPtrIs(Orv::Ptr<Orv::OrvType const> const&) const override {
    return nullptr;
  }
};

struct NoAddressList : GenericIf::List_ {
  // The list is empty on purpose: a regular empty list builds the default value, so an error can
  // only come from the missing address.
  NoAddressList() : GenericIf::List_(List(), false) {}
  [[nodiscard]] void* voidPtrIs(Orv::Ptr<Orv::OrvType const> const&) const override {
    return nullptr;
  }
};

TEST(ValueListConstructorCases, AnElementOrListWithoutAnAddressIsATypeError) {
  auto e =
      failure<VL::RouteStats, GenericIf::TypeException>(List{u64(1), Orv::newObject<NoAddress>()});
  ASSERT_TRUE(e);
  // An element without an address is reported like a null one, under the field it was meant for.
  // adjs is the second field, and the valid u64(1) before it went through.
  EXPECT_EQ(e->name(), "adjs");
  auto l = raised<GenericIf::TypeException>([] {
    (void)VL::RouteStats::GenericIf_::genericIfListConstructor(Orv::newObject<NoAddressList>());
  });
  ASSERT_TRUE(l);
  EXPECT_EQ(l->name(), "Orv::GenericIf::List_");
}

} // namespace
