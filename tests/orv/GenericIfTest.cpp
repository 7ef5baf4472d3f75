// The runtime's generic interface: raisers and the arguments they keep, the base requests,
// the built-in descriptors and their generic values (VLAN ids included), the argument list,
// and the attribute sets of descriptors.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bridging/VlanIdOrNone.h"
#include "Orv/Builtin.h"
#include "Orv/GenericIf.h"
#include "Orv/OrvAttr.h"
#include "Orv/OrvType.h"

namespace {

using Orv::GenericIf;
using Orv::OrvType;
using Op = Orv::GenericIf::AttributeOp;
using Orv::valueToStrep;

// Runs f and returns a copy of the E it raises. If nothing is raised, the failure is recorded and
// the result is empty, so callers assert on it before using it. An exception of another type is
// not caught here and ends the test.
template <class E, class F> std::optional<E> raised(F&& f) {
  try {
    f();
  } catch (E const& e) {
    return e;
  }
  ADD_FAILURE() << "nothing was raised";
  return std::nullopt;
}

TEST(GenericIfRaisers, EachKeepsItsArgumentsAndIsAnOrvException) {
  auto type = raised<GenericIf::TypeException>([] { GenericIf::throwTypeException("orvOpArg"); });
  ASSERT_TRUE(type);
  EXPECT_EQ(type->name(), "orvOpArg");
  // The text is only searched for the name, while the const exception below must carry its message
  // word for word.
  EXPECT_NE(std::string(type->what()).find("orvOpArg"), std::string::npos);

  auto constant = raised<GenericIf::ConstException>(
      [] { GenericIf::throwConstException("attempting to modify a const instance"); });
  ASSERT_TRUE(constant);
  EXPECT_STREQ(constant->what(), "attempting to modify a const instance");

  auto index = raised<GenericIf::BadIndexAttrException>(
      [] { GenericIf::throwBadIndexAttrException("level0"); });
  ASSERT_TRUE(index);
  EXPECT_EQ(index->name(), "level0");

  auto op = raised<GenericIf::OpNotSupportedException>(
      [] { GenericIf::throwOpNotSupportedException("level0", -1, false); });
  ASSERT_TRUE(op);
  EXPECT_EQ(op->name(), "level0");
  EXPECT_EQ(op->code(), -1);
  // The flag comes back as passed. The base class's own refusal, tested further down, has it set.
  EXPECT_FALSE(op->noSuchAttribute());

  auto arg = raised<GenericIf::UnknownArgException>(
      [] { GenericIf::throwUnknownArgException("RouteStats"); });
  ASSERT_TRUE(arg);
  EXPECT_EQ(arg->name(), "RouteStats");

  // All of them are caught as the runtime's exception.
  for (std::function<void()> const& raise : std::vector<std::function<void()>>{
           [] { GenericIf::throwTypeException("a"); }, [] { GenericIf::throwConstException("b"); },
           [] { GenericIf::throwBadIndexAttrException("c"); },
           [] { GenericIf::throwOpNotSupportedException("d", 1, true); },
           [] { GenericIf::throwUnknownArgException("e"); }})
    EXPECT_THROW(raise(), Orv::Exception);
}

// What the typed tests know of each built-in, and of the VLAN id.
template <class T> struct Case;
// Each value differs from T{}, because the copy test overwrites one side with T{} and must see the
// difference. 200 also lies above 127, so a signed 8-bit detour would show in the text.
template <> struct Case<unsigned char> {
  static OrvType const* type() { return Orv::Builtin<unsigned char>::_fwkType(); }
  static unsigned char value() { return 200; }
  static constexpr char const* name = "U8";
};
// One below the maximum and too large for a signed 32-bit integer.
template <> struct Case<unsigned int> {
  static OrvType const* type() { return Orv::Builtin<unsigned int>::_fwkType(); }
  static unsigned int value() { return 0xfffffffeu; }
  static constexpr char const* name = "U32";
};
// Needs all 64 bits: cut to 32 bits it would become 0xfffffffe.
template <> struct Case<unsigned long long> {
  static OrvType const* type() { return Orv::Builtin<unsigned long long>::_fwkType(); }
  static unsigned long long value() { return 0xfffffffffffffffeull; }
  static constexpr char const* name = "U64";
};
// Must be true, since T{} is false and a lost copy would otherwise go unnoticed.
template <> struct Case<bool> {
  static OrvType const* type() { return Orv::Builtin<bool>::_fwkType(); }
  static bool value() { return true; }
  static constexpr char const* name = "bool";
};
// Negative and far below the smallest float, so a pass through float would turn it into zero.
template <> struct Case<double> {
  static OrvType const* type() { return Orv::Builtin<double>::_fwkType(); }
  static double value() { return -2.5e-300; }
  static constexpr char const* name = "double";
};
// The apostrophe makes the text representation deal with a quote inside the value.
template <> struct Case<Orv::String8> {
  static OrvType const* type() { return Orv::String8::_fwkType(); }
  static Orv::String8 value() { return Orv::String8("it's a text"); }
  static constexpr char const* name = "String";
};
template <> struct Case<Orv::Name> {
  static OrvType const* type() { return Orv::Name::_fwkType(); }
  static Orv::Name value() { return Orv::Name("entity"); }
  static constexpr char const* name = "Name";
};
// 4094 is the highest VLAN id that 802.1Q leaves for use.
template <> struct Case<Bridging::VlanIdOrNone> {
  static OrvType const* type() { return Bridging::VlanIdOrNone::_fwkType(); }
  static Bridging::VlanIdOrNone value() { return Bridging::VlanIdOrNone(4094); }
  static constexpr char const* name = "VlanIdOrNone";
};

using BuiltinTypes = ::testing::Types<unsigned char, unsigned int, unsigned long long, bool, double,
                                      Orv::String8, Orv::Name, Bridging::VlanIdOrNone>;
// GoogleTest calls GetName for each type in the list, so a failing suite is reported as
// BuiltinGenericIf/U8 and not by a bare index.
struct BuiltinNames {
  template <class T> static std::string GetName(int) { return Case<T>::name; }
};

// Asks the value for its own descriptor, which it accepts. The cast is right only if T is the type
// behind that descriptor, and the reference is good only while g lives.
template <class T> T const& held(GenericIf const& g) {
  return *static_cast<T const*>(g.voidPtrIs(g.type()));
}

template <class T> class BuiltinGenericIf : public ::testing::Test {};
TYPED_TEST_SUITE(BuiltinGenericIf, BuiltinTypes, BuiltinNames);

TYPED_TEST(BuiltinGenericIf, TheDescriptorIsOneNamedObject) {
  using C = Case<TypeParam>;
  ASSERT_NE(C::type(), nullptr);
  // Two calls must give the same address, because voidPtrIs is tested with descriptor pointers and
  // other tests compare them directly.
  EXPECT_EQ(C::type(), C::type());
  EXPECT_EQ(C::type()->shortName(), C::name);
}

TYPED_TEST(BuiltinGenericIf, ItWrapsACopyOfTheValueWithTheConstFlag) {
  using T = TypeParam;
  using C = Case<T>;
  // Both flags take the same path, so the flag must be carried along without changing how the
  // value is copied, cloned or written.
  for (bool isConst : {false, true}) {
    T source = C::value();
    Orv::Ptr<GenericIf> g = C::type()->genericIf(static_cast<void const*>(&source), isConst);
    // Overwriting the source after wrapping proves that g holds a copy and no pointer to the
    // source.
    source = T{};
    ASSERT_TRUE(g);
    EXPECT_TRUE(held<T>(*g) == C::value());
    EXPECT_EQ(g->isConst(), isConst);
    EXPECT_EQ(g->type(), C::type());
    // Read while g is the only holder, before the clone is made.
    EXPECT_EQ(g->orvReferencesWord(), 0x20000001u);
    EXPECT_EQ(g->orv_bitSet(), 0x4000000u);
    EXPECT_TRUE(g->isRegisteredNotifiee());
    EXPECT_EQ(g->strRep().str(), valueToStrep(C::value()).str());

    // The clone is taken before g's value is overwritten through voidPtrIs. Afterwards g must read
    // T{} and the clone the old value, so the two share no storage. The write also reaches a value
    // flagged const: the flag is reported, but voidPtrIs does not enforce it.
    Orv::Ptr<GenericIf> copy = g->clone();
    EXPECT_NE(copy.ptr(), g.ptr());
    EXPECT_EQ(copy->isConst(), isConst);
    *static_cast<T*>(g->voidPtrIs(C::type())) = T{};
    EXPECT_TRUE(held<T>(*g) == T{});
    EXPECT_TRUE(held<T>(*copy) == C::value());

    // A null source gives the default value. The cast to void const* picks the overload, as
    // genericIf also takes a GenericIf pointer or a text.
    Orv::Ptr<GenericIf> byDefault =
        C::type()->genericIf(static_cast<void const*>(nullptr), isConst);
    EXPECT_TRUE(held<T>(*byDefault) == T{});
  }
}

TYPED_TEST(BuiltinGenericIf, ItAnswersOnlyItsOwnDescriptor) {
  using C = Case<TypeParam>;
  TypeParam const v = C::value();
  Orv::Ptr<GenericIf> g = C::type()->genericIf(static_cast<void const*>(&v), false);
  // A descriptor that is certainly not the value's own: bool for the other types, and unsigned
  // char when the value is itself a bool.
  OrvType const* other = C::type() == Orv::Builtin<bool>::_fwkType()
                             ? Orv::Builtin<unsigned char>::_fwkType()
                             : Orv::Builtin<bool>::_fwkType();
  for (OrvType const* type :
       {static_cast<OrvType const*>(nullptr), other, GenericIf::List::_fwkType()}) {
    auto e = raised<GenericIf::TypeException>([&] { (void)g->voidPtrIs(type); });
    ASSERT_TRUE(e);
    // The exception names the type of the value, not the one asked for: a U8 asked for bool
    // reports "U8".
    EXPECT_EQ(e->name(), C::name);
  }
}

TEST(BuiltinGenericIfCases, StringsAndNamesHaveDistinctDescriptors) {
  // Both ways to the descriptor, through the class and through Builtin, must end at one object.
  EXPECT_EQ(Orv::String8::_fwkType(), Orv::Builtin<Orv::String8>::_fwkType());
  EXPECT_EQ(Orv::Name::_fwkType(), Orv::Builtin<Orv::Name>::_fwkType());
  EXPECT_NE(Orv::Name::_fwkType(), Orv::String8::_fwkType());
}

TEST(GenericIfBase, TheBaseAnswersNoRequestAndKnowsNoName) {
  Orv::Ptr<GenericIf> g = Orv::BuiltinValue<unsigned int>::genericIfIs(5, false);
  // Each Op is an attribute and an operation. The base has no names to offer, so the attribute
  // number in decimal serves as the name: {7, 100} raises name "7" with code 100. Negative numbers
  // go the same way.
  for (Op const op : {Op{0, 0}, Op{7, 100}, Op{-3, 129}}) {
    auto e = raised<GenericIf::OpNotSupportedException>(
        [&] { (void)g->attributeOp(op, nullptr, nullptr); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name(), std::to_string(op.attr));
    EXPECT_EQ(e->code(), op.op);
    EXPECT_TRUE(e->noSuchAttribute());
  }
  // An unknown name gives a marker value and an unknown number gives its digits; neither lookup
  // raises.
  EXPECT_EQ(g->attributeId(Orv::String8("routes")), GenericIf::kNoAttributeId);
  EXPECT_EQ(g->attributeString(258).str(), "258");
  EXPECT_EQ(g->fwkType(), g->type());
}

// Setting the mark adds 0x80000000 to the word, 0x20000001 becoming 0xa0000001, and clearing takes
// it away. The repeated call matters: adding or toggling blindly a second time would bring back
// 0x20000001.
TEST(GenericIfBase, ZombieMarkFollowsTheArgumentOnlyWhenItDiffers) {
  Orv::Ptr<GenericIf> g = Orv::BuiltinValue<bool>::genericIfIs(true, false);
  g->orvDoZombieReactors(false);
  EXPECT_EQ(g->orvReferencesWord(), 0x20000001u);
  g->orvDoZombieReactors(true);
  EXPECT_EQ(g->orvReferencesWord(), 0xa0000001u);
  g->orvDoZombieReactors(true);
  EXPECT_EQ(g->orvReferencesWord(), 0xa0000001u);
  g->orvDoZombieReactors(false);
  EXPECT_EQ(g->orvReferencesWord(), 0x20000001u);
}

TEST(GenericIfList, TheWrapperHoldsACountedCopyInOrder) {
  Orv::Ptr<GenericIf> a = Orv::BuiltinValue<unsigned int>::genericIfIs(1, false);
  Orv::Ptr<GenericIf> b = Orv::BuiltinValue<bool>::genericIfIs(false, true);
  // A null element is allowed and keeps its place between a and b.
  GenericIf::List list{a, nullptr};
  list.enq(b);
  {
    // The inner block limits the wrapper's life, so that the count of a can be checked with it and
    // again without it.
    auto w = GenericIf::List_::List_Is(list);
    EXPECT_EQ(a->references(), 3u); // ours, the list's and the wrapper's copy
    EXPECT_FALSE(w->isConst());
    EXPECT_EQ(w->type(), GenericIf::List::_fwkType());
    auto const& inside =
        *static_cast<GenericIf::List const*>(w->voidPtrIs(GenericIf::List::_fwkType()));
    // Fatal on a wrong size, because the lines below index the elements.
    ASSERT_EQ(inside.size(), 3u);
    EXPECT_EQ(inside[0].ptr(), a.ptr());
    EXPECT_EQ(inside[1].ptr(), nullptr);
    EXPECT_EQ(inside[2].ptr(), b.ptr());
    // Elements appear in list order, each in its own representation, and the null one as None.
    EXPECT_EQ(w->strRep().str(), "[" + Orv::valueToStrep(1u).str() + ", None, " +
                                     Orv::valueToStrep(false).str() + "]");
    auto e = raised<GenericIf::TypeException>(
        [&] { (void)w->voidPtrIs(Orv::Builtin<unsigned int>::_fwkType()); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name(), "Orv::GenericIf::List");
  }
  // The wrapper is gone and has released its copy: our pointer and the list's remain.
  EXPECT_EQ(a->references(), 2u);

  // The list's descriptor wraps a copy, or the empty list.
  Orv::Ptr<GenericIf> copy =
      GenericIf::List::_fwkType()->genericIf(static_cast<void const*>(&list), true);
  EXPECT_TRUE(copy->isConst());
  // The descriptor of the list creates List_ objects, so the downcast is valid for both values
  // made here.
  EXPECT_EQ(static_cast<GenericIf::List_ const&>(*copy).val().size(), 3u);
  Orv::Ptr<GenericIf> empty =
      GenericIf::List::_fwkType()->genericIf(static_cast<void const*>(nullptr), false);
  EXPECT_TRUE(static_cast<GenericIf::List_ const&>(*empty).val().empty());
  EXPECT_EQ(empty->strRep().str(), "[]");
}

TEST(OrvAttrSet, AttributesAreFoundByNameInTheOrderTheyWereAdded) {
  // The set is itself an OrvAttr, with no type and id 0, and holds the others as its children.
  auto set = Orv::newObject<Orv::OrvAttr>(Orv::Name("set"), nullptr, 0);
  OrvType const* u8 = Orv::Builtin<unsigned char>::_fwkType();
  OrvType const* u64 = Orv::Builtin<unsigned long long>::_fwkType();
  set->attrAdd(Orv::newObject<Orv::OrvAttr>(Orv::Name("level0"), u8, 2));
  set->attrAdd(Orv::newObject<Orv::OrvAttr>(Orv::Name("level1"), u8, 3));
  set->attrAdd(Orv::newObject<Orv::OrvAttr>(Orv::Name("level2"), u8, 4));
  ASSERT_EQ(set->attrCount(), 3u);
  EXPECT_EQ(set->attr(Orv::Name("level1"))->id(), 3);
  EXPECT_EQ(set->attr(Orv::Name("level1"))->type(), u8);
  // Names are case-sensitive, and a missing one gives a null pointer, not an exception.
  EXPECT_FALSE(set->attr(Orv::Name("Level1")));

  // The same name replaces the attribute in its place.
  set->attrAdd(Orv::newObject<Orv::OrvAttr>(Orv::Name("level1"), u64, 9));
  ASSERT_EQ(set->attrCount(), 3u);
  // level1 keeps index 1 while its id goes from 3 to 9 and its type from u8 to u64; the count
  // stays at 3.
  EXPECT_EQ(set->attrs()[1]->id(), 9);
  EXPECT_EQ(set->attrs()[1]->type(), u64);

  // The removed attribute is handed back and stays readable. The ones behind it move up, so level1
  // goes from index 1 to 0.
  Orv::Ptr<Orv::OrvAttr> removed = set->attrDel(Orv::Name("level0"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->id(), 2);
  EXPECT_EQ(set->attrCount(), 2u);
  EXPECT_EQ(set->attrs()[0]->name(), Orv::Name("level1"));
  EXPECT_FALSE(set->attrDel(Orv::Name("level0")));
  // Null is refused before anything is stored, so the count below is unchanged.
  EXPECT_THROW(set->attrAdd(nullptr), Orv::InternalException);
  EXPECT_EQ(set->attrCount(), 2u);
}

// Adds nothing but its two names, so the requests below reach OrvType's own genericIf. The short
// name goes to the attribute set, the qualified one into the exceptions.
struct PlainType : OrvType {
  PlainType() : OrvType(Orv::String8("Plain")) { qualifiedNameIs(Orv::String8("Orv::Plain")); }
};

TEST(OrvTypeBase, ADescriptorHasItsAttributeSetAndNoGenericValues) {
  auto type = Orv::newObject<PlainType>();
  EXPECT_EQ(type->type_Attr().name(), Orv::Name("Plain"));
  // The attribute set points back to the descriptor that holds it.
  EXPECT_EQ(type->type_Attr().owner(), type.ptr());
  EXPECT_EQ(type->type_Attr().attrCount(), 0u);
  GenericIf::List const list;
  // Serves only to supply a GenericIf pointer for the second overload.
  auto args = GenericIf::List_::List_Is(list);
  // One call for each overload of genericIf; the casts choose between the two pointer forms. The
  // lambdas capture by reference, so type and args must outlive the loop.
  std::vector<std::function<void()>> const calls = {
      [&] { (void)type->genericIf(static_cast<void const*>(nullptr), false); },
      [&] { (void)type->genericIf(static_cast<GenericIf const*>(args.ptr()), false); },
      [&] { (void)type->genericIf(Orv::String8("text"), false); }};
  for (auto const& call : calls) {
    auto e = raised<GenericIf::TypeException>(call);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name(), "Orv::Plain");
  }
}

} // namespace
