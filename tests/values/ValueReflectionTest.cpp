// The value reflection wrapper and its attribute operations: state of a new wrapper, the
// notification switch, voidPtrIs, clone, field reads, the equality test, the const rule and
// attributeId, over all 19 value types, plus a request table for LpmLevelBits.
#include <cctype>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ValueCases.h"

namespace {

using namespace ValueCases;
using Op = Orv::GenericIf::AttributeOp;
using Orv::AttributeId;
using Orv::GenericIf;

template <class V> using Wrapper = typename V::GenericIf_;

// Returns the concrete wrapper type, so callers reach val() and valIs() without a cast.
template <class V> Orv::Ptr<Wrapper<V>> wrap(V const& v, bool isConst) {
  return Wrapper<V>::GenericIf_Is(v, isConst);
}

// A descriptor of another value type than V.
template <class V> Orv::OrvType const* otherValueDescriptor() {
  // RouteStats needs a substitute, or it would be handed its own descriptor and the mismatch tests
  // would lose their point.
  if constexpr (std::is_same_v<V, VL::RouteStats>)
    return descriptor<VL::SchanStats>();
  else
    return descriptor<VL::RouteStats>();
}

template <class V> class ValueWrapper : public ::testing::Test {};
TYPED_TEST_SUITE(ValueWrapper, AllValues, ValueNames);

TYPED_TEST(ValueWrapper, NewWrapperHoldsOneCountNotificationActiveAndOnlyBit26) {
  using V = TypeParam;
  for (bool isConst : {false, true}) {
    auto w = wrap(sample<V>(), isConst);
    // One reference in the low bits plus bit 29, which marks notification as active; the
    // notification test below sees that bit go and come back.
    EXPECT_EQ(w->orvReferencesWord(), 0x20000001u);
    EXPECT_EQ(w->orv_bitSet(), 0x4000000u);
    EXPECT_TRUE(w->isRegisteredNotifiee());
    EXPECT_EQ(w->orvNotifierRaw(), nullptr);
    // The const flag is checked apart from the two words above, whose expected values are the same
    // for const and non-const wrappers.
    EXPECT_EQ(w->isConst(), isConst);
    EXPECT_TRUE(w->val() == sample<V>());
    EXPECT_EQ(w->type(), V::_fwkType());
    EXPECT_EQ(w->type()->shortName(), Expected<V>::name);
  }
}

// Counts the registration calls the notification switch makes.
template <class V> struct RegistrationSpy : Wrapper<V> {
  using Wrapper<V>::Wrapper;
  // Records the call first and then forwards it, so the wrapper's own state changes as it would
  // without the spy.
  void isRegisteredNotifieeIs(bool b) const override {
    calls.push_back(b);
    Wrapper<V>::isRegisteredNotifieeIs(b);
  }
  // Mutable because the override that appends to it is const.
  mutable std::vector<bool> calls;
};

TYPED_TEST(ValueWrapper, NotificationOffOffOnKeepsTheRegistrationInBit19) {
  using V = TypeParam;
  // Creates the spy itself instead of going through wrap(), so that the virtual registration calls
  // land in the override.
  auto w = Orv::newObject<RegistrationSpy<V>>(V{}, false);
  w->hasNotificationActiveIs(true); // already active: nothing happens
  EXPECT_TRUE(w->calls.empty());
  EXPECT_EQ(w->orvReferencesWord(), 0x20000001u);

  w->hasNotificationActiveIs(false);
  // Only bit 29 is cleared; the reference count of 1 stays as it was.
  EXPECT_EQ(w->orvReferencesWord(), 0x00000001u);
  // 0x4080000 is the initial 0x4000000 (bit 26) plus 0x80000 (bit 19). Bit 19 records that the
  // wrapper was registered when notification went off, and the registration itself is dropped.
  EXPECT_EQ(w->orv_bitSet(), 0x4080000u);
  EXPECT_FALSE(w->isRegisteredNotifiee());
  EXPECT_EQ(w->calls, std::vector<bool>{false});

  // Switching off twice must not unregister twice, nor lose the registration remembered in bit 19.
  w->hasNotificationActiveIs(false);
  EXPECT_EQ(w->calls, std::vector<bool>{false});
  EXPECT_EQ(w->orv_bitSet(), 0x4080000u);

  w->hasNotificationActiveIs(true);
  EXPECT_EQ(w->orvReferencesWord(), 0x20000001u);
  // Bit 19 stays set after the registration is restored, so a wrapper that was switched off and on
  // again differs from a new one in this word.
  EXPECT_EQ(w->orv_bitSet(), 0x4080000u);
  EXPECT_TRUE(w->isRegisteredNotifiee());
  EXPECT_EQ((w->calls), (std::vector<bool>{false, true}));
}

TYPED_TEST(ValueWrapper, VoidPtrIsAnswersOnlyItsOwnDescriptor) {
  using V = TypeParam;
  auto w = wrap(V{}, true);
  // The answer is the address of the held value, writable even though this wrapper was made const;
  // the const rule is applied by attributeOp, not here.
  void* p = w->voidPtrIs(descriptor<V>());
  ASSERT_EQ(p, static_cast<void const*>(&w->val()));
  // Writes through the address reach the wrapper, const or not.
  *static_cast<V*>(p) = sample<V>();
  EXPECT_TRUE(w->val() == sample<V>());

  // The cast on the null pointer gives the braced list a single element type; a bare nullptr would
  // make the deduction fail.
  for (Orv::OrvType const* other :
       {static_cast<Orv::OrvType const*>(nullptr), Orv::Builtin<unsigned long long>::_fwkType(),
        Bridging::VlanIdOrNone::_fwkType(), GenericIf::List::_fwkType(),
        otherValueDescriptor<V>()}) {
    auto e = raised<GenericIf::TypeException>([&] { (void)w->voidPtrIs(other); });
    ASSERT_TRUE(e);
    // The error names the type the wrapper holds, not the one asked for. Other operations that let
    // this error through therefore report the type of the operand.
    EXPECT_EQ(e->name(), Expected<V>::name);
  }
  // The refused requests left the value written above in place.
  EXPECT_TRUE(w->val() == sample<V>());
}

TYPED_TEST(ValueWrapper, CloneCopiesTheValueAndKeepsTheConstFlag) {
  using V = TypeParam;
  for (bool isConst : {false, true}) {
    auto w = wrap(sample<V>(), isConst);
    Orv::Ptr<GenericIf> copy = w->clone();
    ASSERT_NE(copy.ptr(), w.ptr());
    EXPECT_EQ(copy->isConst(), isConst);
    EXPECT_EQ(copy->orvReferencesWord(), 0x20000001u);
    EXPECT_EQ(copy->orv_bitSet(), 0x4000000u);

    Orv::Ptr<Wrapper<V> const> constView = w;
    // Cloning through a pointer to const must not make the copy const: the flag comes from the
    // wrapper, so it is still false in the first round.
    Orv::Ptr<GenericIf const> constCopy = constView->clone();
    EXPECT_EQ(constCopy->isConst(), isConst);

    // valIs ignores the const flag, and the copies do not follow it.
    w->valIs(V{});
    EXPECT_TRUE(w->val() == V{});
    EXPECT_TRUE(asWrapper<V>(*copy).val() == sample<V>());
    EXPECT_TRUE(asWrapper<V>(*constCopy).val() == sample<V>());
  }
}

TYPED_TEST(ValueWrapper, FieldReadsAreCopiesWithTheWrappersConstFlag) {
  using V = TypeParam;
  V const v = sample<V>();
  for (bool isConst : {false, true}) {
    auto w = wrap(v, isConst);
    std::vector<Orv::Ptr<GenericIf>> reads;
    for (std::size_t k = 0; k < Expected<V>::fields; ++k) {
      // Field ids start at 2, so the field at index k has id k + 2; level3, at index 3, is read
      // with id 5.
      reads.push_back(
          w->attributeOp({static_cast<AttributeId>(k + 2), Op::opGet}, nullptr, nullptr));
      ASSERT_TRUE(reads.back());
      EXPECT_EQ(reads.back()->isConst(), isConst);
    }
    // Resets the wrapper after the reads were taken but before they are checked. A read that
    // pointed into the wrapper would now show the default value.
    w->valIs(V{});
    R::forEachField<V>([&](auto const& f, std::size_t k) {
      using T = typename std::remove_cvref_t<decltype(f)>::Type;
      SCOPED_TRACE(std::string(f.name));
      GenericIf const& r = *reads[k];
      EXPECT_EQ(r.type(), R::fieldType<T>());
      // Asks each result for its address under its own descriptor. The cast to T rests on the type
      // check just before it.
      EXPECT_TRUE(*static_cast<T const*>(r.voidPtrIs(r.type())) == v.*f.member);
    });
  }
}

TYPED_TEST(ValueWrapper, IdsThatAreNoFieldAndOtherCodesOnIdZeroGoToTheBase) {
  using V = TypeParam;
  // With n fields the valid ids run from 2 to n + 1, so n + 2 is the first id past the end. For
  // the six levels of LpmLevelBits that is 8.
  auto const n = static_cast<AttributeId>(Expected<V>::fields);
  std::vector<Op> requests;
  for (AttributeId id : {1, n + 2, n + 3, -1, INT_MIN, INT_MAX})
    for (Op::OpId code : {0, 1, 3, 100, -1})
      requests.push_back({id, code});
  // Leaves out 100, the equality test, which is the one code answered on id 0. The codes stay
  // below 128 because a const wrapper refuses larger ones earlier with another exception.
  for (Op::OpId code : {0, 1, 2, 3, 99, 101, 127, -1})
    requests.push_back({0, code});
  for (bool isConst : {false, true}) {
    auto w = wrap(sample<V>(), isConst);
    auto key = wrap(sample<V>(), false);
    for (Op const& op : requests) {
      SCOPED_TRACE(std::to_string(op.attr) + "/" + std::to_string(op.op));
      // For ids other than 0 a key is passed along as well: it must not lead to the bad index
      // error, which is kept for real fields.
      auto e = raised<GenericIf::OpNotSupportedException>(
          [&] { (void)w->attributeOp(op, op.attr == 0 ? nullptr : key, nullptr); });
      ASSERT_TRUE(e);
      // noSuchAttribute tells this answer from that of a known field with an unsupported code; the
      // name is then the id in decimal, such as "-1".
      EXPECT_TRUE(e->noSuchAttribute());
      EXPECT_EQ(e->name(), std::to_string(op.attr));
      EXPECT_EQ(e->code(), op.op);
    }
  }
}

TYPED_TEST(ValueWrapper, AConstWrapperRefusesEveryModifyingCodeBeforeLookingAtTheId) {
  using V = TypeParam;
  auto const n = static_cast<AttributeId>(Expected<V>::fields);
  auto w = wrap(sample<V>(), true);
  auto key = wrap(sample<V>(), false);
  // Mixes id 0, unused ids, a first and a last field and a negative id. They all give the same
  // error, so the const check has to come before the id is interpreted. 128 is the lowest
  // modifying code.
  for (AttributeId id : {0, 1, 2, n + 1, n + 2, -5})
    for (Op::OpId code : {128, 129, 200, INT_MAX})
      for (bool withKey : {false, true}) {
        SCOPED_TRACE(std::to_string(id) + "/" + std::to_string(code));
        auto e = raised<GenericIf::ConstException>([&] {
          (void)w->attributeOp({id, code}, withKey ? key : nullptr, withKey ? key : nullptr);
        });
        ASSERT_TRUE(e);
        EXPECT_STREQ(e->what(), "attempting to modify a const instance");
      }
  EXPECT_TRUE(w->val() == sample<V>());

  // Not modifying codes: the const rule does not apply.
  auto e = raised<GenericIf::OpNotSupportedException>([&] {
    (void)w->attributeOp({2, -1}, nullptr, nullptr);
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name(), fieldName<V>(0));
  EXPECT_EQ(e->code(), -1);
  // False because id 2 is a real field: the request got past the const rule and was turned down by
  // the field itself.
  EXPECT_FALSE(e->noSuchAttribute());
}

TYPED_TEST(ValueWrapper, OnAFieldAKeyIsRefusedFirstAndOnlyOpGetIsAnswered) {
  using V = TypeParam;
  // The last field has id fields + 1. For a type with one field this is 2 again, and the loop runs
  // twice over the same id.
  auto const last = static_cast<AttributeId>(Expected<V>::fields + 1);
  auto w = wrap(sample<V>(), false);
  auto key = wrap(sample<V>(), false);
  for (AttributeId id : {AttributeId{2}, last}) {
    std::string const name = fieldName<V>(static_cast<std::size_t>(id - 2));
    // Includes opGet and 128. With a key present even a read is refused, and as w is not const,
    // 128 gets past the const rule and reaches the field.
    for (Op::OpId code : {0, 1, 5, 100, 128, -1}) {
      SCOPED_TRACE(std::to_string(id) + "/" + std::to_string(code));
      auto bad = raised<GenericIf::BadIndexAttrException>([&] {
        (void)w->attributeOp({id, code}, key, nullptr);
      });
      ASSERT_TRUE(bad);
      EXPECT_EQ(bad->name(), name);
      if (code == Op::opGet)
        continue;
      // The same operand passed as value instead of key does not count as an index, so the
      // unsupported code is what gets reported.
      auto e = raised<GenericIf::OpNotSupportedException>([&] {
        (void)w->attributeOp({id, code}, nullptr, key);
      });
      ASSERT_TRUE(e);
      EXPECT_EQ(e->name(), name);
      EXPECT_EQ(e->code(), code);
      EXPECT_FALSE(e->noSuchAttribute());
    }
  }
  EXPECT_TRUE(w->val() == sample<V>());
}

// The address belongs to the result wrapper, so the bool is read out while r still holds it.
bool boolResult(Orv::Ptr<GenericIf> const& r) {
  EXPECT_EQ(r->type(), Orv::Builtin<bool>::_fwkType());
  return *static_cast<bool const*>(r->voidPtrIs(Orv::Builtin<bool>::_fwkType()));
}

TYPED_TEST(ValueWrapper, EqualityComparesWithTheKeyOperandOnly) {
  using V = TypeParam;
  auto same = wrap(sample<V>(), true);
  auto other = wrap(V{}, false);
  auto u64 = Orv::BuiltinValue<unsigned long long>::genericIfIs(7, false);
  for (bool isConst : {false, true}) {
    auto w = wrap(sample<V>(), isConst);
    Orv::Ptr<GenericIf> r = w->attributeOp({0, Op::opEqual}, same, nullptr);
    EXPECT_TRUE(boolResult(r));
    // The key same is const in both rounds, so the flag of the result can only come from the
    // wrapper that was asked.
    EXPECT_EQ(r->isConst(), isConst);
    EXPECT_FALSE(boolResult(w->attributeOp({0, Op::opEqual}, other, nullptr)));

    // Without a key the request fails whether or not a value operand is given, even one that would
    // compare equal: it is never used in place of the key.
    for (Orv::Ptr<GenericIf> const& valueOperand :
         {Orv::Ptr<GenericIf>(), Orv::Ptr<GenericIf>(same)}) {
      auto e = raised<GenericIf::TypeException>([&] {
        (void)w->attributeOp({0, Op::opEqual}, nullptr, valueOperand);
      });
      ASSERT_TRUE(e);
      EXPECT_EQ(e->name(), "orvOpArg");
    }
    auto e = raised<GenericIf::TypeException>([&] {
      (void)w->attributeOp({0, Op::opEqual}, u64, nullptr);
    });
    ASSERT_TRUE(e);
    // A key of a foreign type is reported under its own type name, while a missing key is reported
    // as "orvOpArg".
    EXPECT_EQ(e->name(), "U64");
  }
}

TYPED_TEST(ValueWrapper, AttributeIdNamesEveryFieldAndLeavesOtherNamesToTheBase) {
  using V = TypeParam;
  auto w = wrap(V{}, true);
  for (std::size_t k = 0; k < Expected<V>::fields; ++k)
    EXPECT_EQ(w->attributeId(Orv::String8(fieldName<V>(k))), static_cast<AttributeId>(k + 2));
  // Changes only the case of the first letter, to show that the lookup is case-sensitive. The cast
  // to unsigned char is needed because std::toupper is undefined for negative values other than
  // EOF.
  std::string upper = fieldName<V>(0);
  upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
  // An unknown name is answered with kNoAttributeId, not with an exception as an unknown id in
  // attributeOp is.
  for (char const* name : {"", "noSuchField", "fwkKey"})
    EXPECT_EQ(w->attributeId(Orv::String8(name)), GenericIf::kNoAttributeId) << name;
  EXPECT_EQ(w->attributeId(Orv::String8(upper)), GenericIf::kNoAttributeId);
}

TYPED_TEST(ValueWrapper, TheDescriptorWrapsACopyOfTheValueAtAnAddressOrTheDefault) {
  using V = TypeParam;
  Orv::OrvType const* type = descriptor<V>();
  // Not const, because the loop overwrites it to show that the wrappers hold copies.
  V source = sample<V>();
  for (bool isConst : {false, true}) {
    // The cast to void const* selects the form that copies a value from an address, not the one
    // that expects an argument list.
    Orv::Ptr<GenericIf> a = type->genericIf(static_cast<void const*>(&source), isConst);
    Orv::Ptr<GenericIf> b = type->genericIf(static_cast<void const*>(&source), isConst);
    ASSERT_TRUE(a);
    EXPECT_NE(a.ptr(), b.ptr());
    EXPECT_EQ(a->isConst(), isConst);
    EXPECT_EQ(a->orvReferencesWord(), 0x20000001u);
    // Changes the source after wrapping: a must keep the old value. The source is restored
    // afterwards so that the next round starts from the sample again.
    source = V{};
    EXPECT_TRUE(asWrapper<V>(*a).val() == sample<V>());
    source = sample<V>();

    // A null address is not an error in this form; it stands for the default value and still takes
    // the const flag.
    Orv::Ptr<GenericIf> d = type->genericIf(static_cast<void const*>(nullptr), isConst);
    EXPECT_TRUE(asWrapper<V>(*d).val() == V{});
    EXPECT_EQ(d->isConst(), isConst);
  }
}

// The request table of the const rule, the equality test and field access, in the order the
// wrapper decides them.
struct Outcome {
  // NotSupported and Base come from the same exception class; noSuchAttribute tells a field's
  // refusal from the base's answer for an unknown attribute.
  enum Kind { Value, Const, Type, BadIndex, NotSupported, Base } kind;
  std::string name = {};
  // For NotSupported and Base this is the refused operation code. For Value it holds the const
  // flag of the result as 0 or 1, and for the other kinds it stays 0.
  Op::OpId code = 0;
};

struct Request {
  bool isConst;
  Op op;
  bool withKey;
  bool withValue;
  Outcome expected;
};

// Turns each possible ending of a request into an Outcome, so that the table can compare results
// and exceptions alike. An exception of another class is not caught and fails the test.
Outcome run(GenericIf& w, Request const& r, Orv::Ptr<GenericIf> const& operand) {
  try {
    Orv::Ptr<GenericIf> result =
        w.attributeOp(r.op, r.withKey ? operand : nullptr, r.withValue ? operand : nullptr);
    // The name field carries the text form of the result, or "null" when no object came back.
    return {Outcome::Value, result ? result->strRep().str() : "null", result && result->isConst()};
  } catch (GenericIf::ConstException const& e) {
    return {Outcome::Const, e.what()};
  } catch (GenericIf::TypeException const& e) {
    return {Outcome::Type, e.name()};
  } catch (GenericIf::BadIndexAttrException const& e) {
    return {Outcome::BadIndex, e.name()};
  } catch (GenericIf::OpNotSupportedException const& e) {
    return {e.noSuchAttribute() ? Outcome::Base : Outcome::NotSupported, e.name(), e.code()};
  }
}

TEST(ValueReflectionOps, LpmLevelBitsRequestTable) {
  std::string const constError = "attempting to modify a const instance";
  // The expected texts are made by the library's own conversion, so the table does not depend on
  // how it spells a bool or a number.
  std::string const isTrue = Orv::valueToStrep(true).str();
  std::string const five = Orv::valueToStrep(static_cast<unsigned char>(5)).str();
  // Rows that break two rules fix the order of decisions: {2, 128} with a key on a const wrapper
  // gives Const, not BadIndex, and {2, 5} with a key gives BadIndex, not NotSupported. {7, 1} is
  // the last field, level5, and {8, 0} the first id beyond it.
  std::vector<Request> const table = {
      {true, {2, 128}, false, false, {Outcome::Const, constError}},
      {false, {2, 128}, false, false, {Outcome::NotSupported, "level0", 128}},
      {true, {1, 129}, false, false, {Outcome::Const, constError}},
      {true, {99, 129}, false, false, {Outcome::Const, constError}},
      {false, {1, 129}, false, false, {Outcome::Base, "1", 129}},
      {false, {99, 129}, false, false, {Outcome::Base, "99", 129}},
      {true, {0, 100}, true, false, {Outcome::Value, isTrue, 1}},
      {false, {0, 100}, true, false, {Outcome::Value, isTrue, 0}},
      {false, {0, 100}, false, false, {Outcome::Type, "orvOpArg"}},
      {false, {0, 100}, false, true, {Outcome::Type, "orvOpArg"}},
      {false, {0, 0}, true, false, {Outcome::Base, "0", 0}},
      {false, {2, 0}, true, false, {Outcome::BadIndex, "level0"}},
      {false, {2, 5}, true, false, {Outcome::BadIndex, "level0"}},
      {true, {2, 128}, true, false, {Outcome::Const, constError}},
      {true, {2, -1}, false, false, {Outcome::NotSupported, "level0", -1}},
      {false, {3, 100}, false, false, {Outcome::NotSupported, "level1", 100}},
      {false, {7, 1}, false, false, {Outcome::NotSupported, "level5", 1}},
      {true, {5, 0}, false, false, {Outcome::Value, five, 1}},
      {false, {5, 0}, false, true, {Outcome::Value, five, 0}},
      {false, {8, 0}, false, false, {Outcome::Base, "8", 0}},
      {false, {-1, 0}, false, false, {Outcome::Base, "-1", 0}},
  };
  // level3 is 5 while its neighbours are 3, so the reads with id 5 would show at once if they took
  // the wrong field.
  VL::LpmLevelBits const v = levels(0, 3, 3, 5, 3, 3);
  auto operand = wrap(v, true);
  for (std::size_t i = 0; i < table.size(); ++i) {
    Request const& r = table[i];
    // A new wrapper for each row carries the row's const flag and keeps the rows independent. The
    // operand holds the same value, so the equality rows must give true.
    auto w = wrap(v, r.isConst);
    Outcome const got = run(*w, r, operand);
    EXPECT_EQ(got.kind, r.expected.kind) << "row " << i;
    EXPECT_EQ(got.name, r.expected.name) << "row " << i;
    EXPECT_EQ(got.code, r.expected.code) << "row " << i;
    // Holds for each row, also for the modifying codes on a non-const wrapper: none of these
    // requests changes the value.
    EXPECT_TRUE(w->val() == v) << "row " << i;
  }
}

TEST(ValueReflectionOps, FieldReadsUseTheDescriptorOfTheDeclaredType) {
  VL::LpmStats lpm;
  lpm.tbaStats = Orv::String8("tba text");
  VL::TimingMarkers tm;
  tm.aradLpmTableLastUpdTime = 12.5;
  VL::AclRoute::Ipv4EgressAclLabel const acl = label(4094);
  VL::JLpmStats jlpm;
  // The largest 32-bit and 64-bit values, so a read through a narrower or signed type would not
  // come back equal.
  jlpm.routes = 0xffffffffu;
  jlpm.backlog = 0xffffffffffffffffull;
  VL::InternalState state;
  state.v6RouteUpdateSuspended = true;
  // 200 is far above the limit of 14 for level0: wrapping and reading a value do not apply the
  // range check.
  VL::LpmLevelBits const bits = levels(200, 3, 3, 3, 3, 3);

  // The wrapper of the whole value is a temporary and gone when read returns, so the field's
  // wrapper has to stand on its own.
  auto read = [](auto const& v, AttributeId id, Orv::OrvType const* type) {
    auto r = wrap(v, false)->attributeOp({id, Op::opGet}, nullptr, nullptr);
    EXPECT_EQ(r->type(), type);
    return r;
  };
  using Orv::Builtin;
  auto r = read(lpm, 5, Builtin<Orv::String8>::_fwkType());
  // The downcast rests on the descriptor that read has just compared; id 5 is the fourth field, at
  // index 3.
  EXPECT_EQ(static_cast<Orv::BuiltinValue<Orv::String8> const&>(*r).val(), "tba text");
  r = read(tm, 2, Builtin<double>::_fwkType());
  EXPECT_EQ(static_cast<Orv::BuiltinValue<double> const&>(*r).val(), 12.5);
  r = read(acl, 2, Bridging::VlanIdOrNone::_fwkType());
  // The VLAN type is no builtin, so its value is fetched through voidPtrIs instead of a
  // BuiltinValue cast.
  EXPECT_EQ(static_cast<Bridging::VlanIdOrNone const*>(r->voidPtrIs(r->type()))->value(), 4094);
  r = read(jlpm, 2, Builtin<unsigned int>::_fwkType());
  EXPECT_EQ(static_cast<Orv::BuiltinValue<unsigned int> const&>(*r).val(), 0xffffffffu);
  r = read(jlpm, 6, Builtin<unsigned long long>::_fwkType());
  EXPECT_EQ(static_cast<Orv::BuiltinValue<unsigned long long> const&>(*r).val(),
            0xffffffffffffffffull);
  r = read(state, 3, Builtin<bool>::_fwkType());
  EXPECT_TRUE(static_cast<Orv::BuiltinValue<bool> const&>(*r).val());
  r = read(bits, 2, Builtin<unsigned char>::_fwkType());
  EXPECT_EQ(static_cast<Orv::BuiltinValue<unsigned char> const&>(*r).val(), 200);
}

TEST(ValueReflectionOps, EqualityFollowsTheValuesOwnEquality) {
  VL::TimingMarkers withNaN;
  withNaN.lastRouteUpdateTime = std::numeric_limits<double>::quiet_NaN();
  auto w = wrap(withNaN, false);
  EXPECT_FALSE(boolResult(w->attributeOp({0, Op::opEqual}, w->clone(), nullptr)));
  // The wrapper serves as its own key and is still unequal, so the operation takes no shortcut for
  // identical objects.
  EXPECT_FALSE(boolResult(w->attributeOp({0, Op::opEqual}, w, nullptr)));

  VL::TimingMarkers negativeZero;
  negativeZero.aradFecTableLastUpdTime = -0.0;
  EXPECT_TRUE(
      boolResult(wrap(negativeZero, true)
                     ->attributeOp({0, Op::opEqual}, wrap(VL::TimingMarkers{}, true), nullptr)));

  // Strings compare by content, not by identity of the text.
  VL::LpmStats a;
  // The two strings are built separately although their content is the same.
  a.tbaStats = Orv::String8("same");
  VL::LpmStats b;
  b.tbaStats = Orv::String8("same");
  EXPECT_TRUE(boolResult(wrap(a, false)->attributeOp({0, Op::opEqual}, wrap(b, false), nullptr)));

  auto e = raised<GenericIf::TypeException>([&] {
    (void)wrap(VL::RouteStats{}, false)
        ->attributeOp({0, Op::opEqual}, wrap(VL::SchanStats{}, false), nullptr);
  });
  ASSERT_TRUE(e);
  // The error names the operand's type, SchanStats, and not RouteStats, the type of the wrapper
  // that was asked.
  EXPECT_EQ(e->name(), "SchanStats");
}

// A generic value that answers voidPtrIs with no address instead of raising.
struct NoAddress : GenericIf {
  NoAddress() : GenericIf(false) {}
  // Names a builtin type, but the equality test asks the operand for an address, so the null
  // answer decides.
  [[nodiscard]] Orv::OrvType const* type() const override {
    return Orv::Builtin<unsigned long long>::_fwkType();
  }
  [[nodiscard]] void* voidPtrIs(Orv::Ptr<Orv::OrvType const> const&) const override {
    return nullptr;
  }
};

TEST(ValueReflectionOps, AnOperandWithoutAnAddressIsATypeError) {
  auto e = raised<GenericIf::TypeException>([&] {
    (void)wrap(VL::RouteStats{}, false)
        ->attributeOp({0, Op::opEqual}, Orv::newObject<NoAddress>(), nullptr);
  });
  ASSERT_TRUE(e);
  // A key that yields no address is treated like a missing key and gets the same name.
  EXPECT_EQ(e->name(), "orvOpArg");
}

TEST(ValueReflectionOps, AttributeIdFindsFieldsByTheirExactName) {
  EXPECT_EQ(wrap(VL::LpmLevelBits{}, false)->attributeId(Orv::String8("level3")), 5);
  EXPECT_EQ(wrap(VL::JLpmStats{}, false)->attributeId(Orv::String8("routes")), 2);
  // routes is a prefix of routes6, yet the two names give ids 2 and 4: the whole name has to
  // match.
  EXPECT_EQ(wrap(VL::JLpmStats{}, false)->attributeId(Orv::String8("routes6")), 4);
  EXPECT_EQ(wrap(VL::JLpmStats{}, false)->attributeId(Orv::String8("percentSmemFree")), 12);
  EXPECT_EQ(wrap(VL::AclRoute::Ipv4EgressAclLabel{}, false)->attributeId(Orv::String8("value")), 2);
  // The same name is unknown to RouteStats, as names are looked up within the wrapper's own type.
  EXPECT_EQ(wrap(VL::RouteStats{}, false)->attributeId(Orv::String8("routes6")),
            GenericIf::kNoAttributeId);
}

TEST(ValueReflectionOps, TheDescriptorListsTheFieldsWithTheirIdsAndTypes) {
  Orv::OrvTypeAttr const& attrs = descriptor<VL::LpmStats>()->type_Attr();
  ASSERT_EQ(attrs.attrCount(), 4u);
  auto const tba = attrs.attr(Orv::Name("tbaStats"));
  ASSERT_TRUE(tba);
  // tbaStats is the last of four fields, index 3, which gives id 3 + 2 = 5.
  EXPECT_EQ(tba->id(), 5);
  EXPECT_EQ(tba->type(), Orv::Builtin<Orv::String8>::_fwkType());
  // attrs() is indexed from 0 in field order, so index 2 is the third field, not the attribute
  // with id 2.
  EXPECT_EQ(attrs.attrs()[2]->name(), Orv::Name("backlog"));
  EXPECT_EQ(attrs.attrs()[2]->type(), Orv::Builtin<unsigned long long>::_fwkType());
  auto const label =
      descriptor<VL::AclRoute::Ipv4EgressAclLabel>()->type_Attr().attr(Orv::Name("value"));
  ASSERT_TRUE(label);
  EXPECT_EQ(label->type(), Bridging::VlanIdOrNone::_fwkType());
}

TEST(ValueReflectionOps, ANullAddressWrapsTheDefaultValue) {
  auto d = descriptor<VL::LpmLevelBits>()->genericIf(static_cast<void const*>(nullptr), true);
  // The default is 0 followed by threes, so a value made of zeroed memory would not pass.
  EXPECT_TRUE(asWrapper<VL::LpmLevelBits>(*d).val() == levels(0, 3, 3, 3, 3, 3));
  auto s = descriptor<VL::LpmStats>()->genericIf(static_cast<void const*>(nullptr), false);
  EXPECT_TRUE(asWrapper<VL::LpmStats>(*s).val().tbaStats.empty());
}

TEST(ValueReflectionOps, AWrapperOfAnEntityAttributeIsASnapshot) {
  auto config = Orv::newObject<VL::CliConfig>(Orv::Name("config"));
  Orv::Ptr<GenericIf> w = descriptor<VL::LpmLevelBits>()->genericIf(
      static_cast<void const*>(&config->lpmLevelBits()), true);
  // Changes the entity after the wrapper was made. The wrapper must still show the levels that the
  // new entity started with.
  config->lpmLevelBitsIs(levels(14, 7, 7, 7, 7, 7));
  EXPECT_TRUE(asWrapper<VL::LpmLevelBits>(*w).val() == levels(0, 3, 3, 3, 3, 3));
  // Writing through the wrapper's address leaves the entity alone as well.
  static_cast<VL::LpmLevelBits*>(w->voidPtrIs(w->type()))->level0 = 9;
  // level0 keeps the 14 set through the entity; the 9 written above went only into the wrapper's
  // own copy, although that wrapper is const.
  EXPECT_EQ(config->lpmLevelBits().level0, 14);
}

} // namespace
