// The runtime's type registry: descriptor flags and queues, attribute sets, the table of
// qualified names, the introspection registry and the default hand-offs.
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bridging/VlanIdOrNone.h"
#include "Dravel/Fapmask.h"
#include "Hardware/Vorn/FapId.h"
#include "Orv/Builtin.h"
#include "Orv/Exception.h"
#include "Orv/GenericIf.h"
#include "Orv/IntrospectionReactor.h"
#include "Orv/NboAttrLog.h"
#include "Orv/OrvAttr.h"
#include "Orv/OrvType.h"
#include "support/RecordingRegistry.h"

namespace {

using Orv::Name;
using Orv::OrvAttr;
using Orv::OrvType;
using Orv::Ptr;

// Every call builds a fresh Name, so the lookups and comparisons below rely on equal text giving
// equal names.
Name N(char const* s) { return Name(Orv::String8(s)); }

// The returned Ptr is what keeps the descriptor alive. The table of qualified names does not, so a
// test must hold the Ptr for as long as it looks the type up.
Ptr<OrvType> newType(char const* name, OrvType* base = nullptr) {
  return Orv::newObject<OrvType>(N(name), nullptr, base, OrvType::OrvTypeFlags{});
}

// Keeps the order and any duplicates of the queue, so a comparison with a plain vector checks
// both.
std::vector<std::string> names(std::span<Ptr<OrvAttr> const> attrs) {
  std::vector<std::string> out;
  for (auto const& a : attrs)
    out.push_back(a->orvNameRef().str());
  return out;
}

TEST(TypeFlags, EachOperationSetsItsBitAndRunsTheHookOnlyOnAChange) {
  auto t = newType("T");
  EXPECT_EQ(t->typeFlags().value(), 0u);
  t->isValueIs(true);
  t->hasGenericIfSupportIs(true);
  // isValue is bit 0 and hasGenericIfSupport is bit 61. Bit 61 falls in the high word as bit 29,
  // since 61 - 32 = 29, which gives the 0x20000000 expected below.
  EXPECT_EQ(t->typeFlags().value(), 0x2000000000000001ull);
  EXPECT_EQ(t->typeFlags().low, 1u);
  EXPECT_EQ(t->typeFlags().high, 0x20000000u);
  EXPECT_EQ(t->constraintHookCalls(), 2u);
  t->isValueIs(true); // no change, no hook
  // The entity bit was never set, so clearing it changes nothing either and the hook count stays
  // at 2.
  t->isEntityIs(false);
  EXPECT_EQ(t->constraintHookCalls(), 2u);
  t->isValueIs(false);
  t->isEntityIs(true);
  // Bit 0 is cleared again and the entity bit, bit 59, joins bit 61: 0x2000000000000000 +
  // 0x0800000000000000.
  EXPECT_EQ(t->typeFlags().value(), 0x2800000000000000ull);
  // Clearing a set bit counts as a change just as setting one does, so the two calls above take
  // the count from 2 to 4.
  EXPECT_EQ(t->constraintHookCalls(), 4u);
  EXPECT_TRUE(t->isEntity());
  EXPECT_FALSE(t->isValue());
}

TEST(TypeQueues, AttributesKeepAppendOrderAndEnterTheTypeAttributeOnce) {
  auto t = newType("T");
  auto a = Orv::newObject<OrvAttr>(N("a"), nullptr, 2);
  auto b = Orv::newObject<OrvAttr>(N("b"), nullptr, 3);
  auto a2 = Orv::newObject<OrvAttr>(N("a"), nullptr, 4);
  // b goes in before a, so a queue that sorted by name would fail the order check below.
  t->attributeQEnq(b);
  t->attributeQEnq(a);
  t->attributeQEnq(a2);
  EXPECT_EQ(names(t->attributeQ()), (std::vector<std::string>{"b", "a", "a"}));
  // The type attribute keeps the first of a name.
  EXPECT_EQ(t->type_Attr().attrCount(), 2u);
  // a2 carries the same name as a but arrived later, so it is in the queue and not in the type
  // attribute. This differs from attrAdd on a set, where the later attribute wins.
  EXPECT_EQ(t->type_Attr().attr(N("a")).ptr(), a.ptr());
  // The refusal must come before anything is appended, so the queue still holds three entries
  // afterwards.
  EXPECT_THROW(t->attributeQEnq(nullptr), Orv::InternalException);
  EXPECT_EQ(t->attributeQ().size(), 3u);

  t->sizeIs(48);
  t->constructorArgNameQEnq(N("name"));
  t->constructorArgTypeQEnq(N("Orv::Name"));
  t->valAttrIs(a.ptr());
  EXPECT_EQ(t->size(), 48u);
  EXPECT_EQ(t->constructorArgNames()[0], N("name"));
  EXPECT_EQ(t->constructorArgTypes()[0], N("Orv::Name"));
  EXPECT_EQ(t->valAttr(), a.ptr());

  // Naming t as the base does not leave an additional entry in its derived queue: after the
  // explicit enqueue below there is exactly one.
  auto d = newType("D", t.ptr());
  t->derivedTypeQEnq(d);
  ASSERT_EQ(t->derivedTypeQ().size(), 1u);
  EXPECT_EQ(t->derivedTypeQ()[0].ptr(), d.ptr());
  EXPECT_THROW(t->derivedTypeQEnq(nullptr), Orv::InternalException);
  EXPECT_EQ(t->derivedTypeQ().size(), 1u);
}

TEST(TypeQueues, TheBaseTypeGetterCountsAsARead) {
  auto base = newType("B");
  auto t = newType("T", base.ptr());
  // Taken before the getter runs so that only the difference matters. Reading the count does not
  // add to it, or the result would be more than one higher.
  auto const before = t->secondCount();
  EXPECT_EQ(t->baseType(), base.ptr());
  EXPECT_EQ(t->secondCount(), before + 1);
  EXPECT_EQ(newType("V")->baseType(), nullptr);
}

TEST(TypeQueues, TheTypeAttributeCanBeReplacedButNeverByNull) {
  auto t = newType("T");
  auto other = Orv::newObject<Orv::OrvTypeAttr>(N("other"), t.ptr());
  t->type_AttrIs(other);
  // Compares addresses: the type holds the very object it was given, not a copy of it.
  EXPECT_EQ(&t->type_Attr(), other.ptr());
  EXPECT_THROW(t->type_AttrIs(nullptr), Orv::InternalException);
  // A refused null leaves the earlier replacement in place, so type_Attr always has an object to
  // refer to here.
  EXPECT_EQ(&t->type_Attr(), other.ptr());
}

TEST(AttrSet, InstantiatingAttributesAcceptANullKeyAndRefuseMissingParts) {
  auto owner = newType("Owner");
  auto child = newType("Child");
  Orv::OrvTypeAttr& attrs = owner->type_Attr();
  OrvAttr::AttrFlags const flags{0x08220143u, 0x11000400u};
  // The owner is not passed in. The new attribute gets it from the set it is made through, which
  // belongs to owner.
  Ptr<OrvAttr> a = attrs.attrIs(N("kid"), child, nullptr, nullptr, flags, 308);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->instantiating());
  EXPECT_EQ(a->owner(), owner.ptr());
  EXPECT_EQ(a->type(), child.ptr());
  EXPECT_EQ(a->keyAttr(), nullptr);
  EXPECT_EQ(a->flags(), flags);
  EXPECT_EQ(a->id(), 308);
  EXPECT_EQ(attrs.attr(N("kid")).ptr(), a.ptr());
  // Each of the two calls breaks one rule only, first an empty name and then a null type. Neither
  // may leave an entry behind, so the count stays at 1.
  EXPECT_THROW((void)attrs.attrIs(Name(), child, nullptr, nullptr, flags, 1),
               Orv::InternalException);
  EXPECT_THROW((void)attrs.attrIs(N("x"), nullptr, nullptr, nullptr, flags, 1),
               Orv::InternalException);
  EXPECT_EQ(attrs.attrCount(), 1u);
  // Removal hands the attribute back to the caller, and a later lookup of its name gives an empty
  // Ptr.
  EXPECT_EQ(attrs.attrDel(N("kid")).ptr(), a.ptr());
  EXPECT_FALSE(attrs.attr(N("kid")));
}

TEST(AttrSet, RandomAddsAndRemovalsMatchAnOrderedModel) {
  // The fixed seed makes each run take the same 2000 steps, so a failing step number can be
  // reproduced.
  std::mt19937 rng(11);
  auto set = Orv::newObject<Orv::OrvTypeAttr>(N("set"), nullptr);
  std::vector<Ptr<OrvAttr>> model; // in order, one per name
  // With only eight names, adds often meet a name already present and removals often hit, which
  // exercises replacement as well as growth.
  char const* const pool[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (int step = 0; step < 2000; ++step) {
    Name const name = N(pool[rng() % 8]);
    // Looked up before the switch because each case needs to know whether the name was present.
    // The iterator must not be used after the push_back or erase, which invalidate it.
    auto const at = std::find_if(model.begin(), model.end(),
                                 [&](auto const& a) { return a->orvNameRef() == name; });
    switch (rng() % 3) {
    case 0: {
      auto a = Orv::newObject<OrvAttr>(name, nullptr, step);
      // Adding a name that is already there replaces the attribute in its old position. With a, b
      // in the set, a new a gives new a, b and not b, new a.
      set->attrAdd(a);
      if (at == model.end())
        model.push_back(a);
      else
        *at = a;
      break;
    }
    case 1: {
      Ptr<OrvAttr> removed = set->attrDel(name);
      // The expected pointer is read through the iterator before the model erases it. Removing an
      // absent name gives an empty Ptr and no exception.
      EXPECT_EQ(removed.ptr(), at == model.end() ? nullptr : at->ptr());
      if (at != model.end())
        model.erase(at);
      break;
    }
    default:
      EXPECT_EQ(set->attr(name).ptr(), at == model.end() ? nullptr : at->ptr());
    }
    // This has to be an assertion that stops the test, because the loop below indexes the set by
    // the model's size.
    ASSERT_EQ(set->attrCount(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i)
      ASSERT_EQ(set->attrs()[i].ptr(), model[i].ptr()) << step;
  }
}

TEST(AttrSet, ACopyForAnotherOwnerKeepsEverySetting) {
  auto owner = newType("Owner");
  auto other = newType("Other");
  auto key = newType("Key");
  auto a = Orv::newObject<OrvAttr>(N("coll"), owner.ptr(), key.ptr(), nullptr,
                                   OrvAttr::AttrFlags{1, 2}, 2, 300, true);
  a->keyTypeIs(key.ptr());
  a->introspectionFlagsIs(34);
  a->zeroSettingIs(0);
  a->keyAttrNameIs(N("name"));
  a->constructorArgTypeQEnq(N("Orv::Name"));
  a->constructorArgNameQEnq(N("name"));
  // Only the owner differs in the copy. The name, id, key type, flags and constructor argument
  // queues are expected to match the source.
  Ptr<OrvAttr> c = a->copyFor(other);
  ASSERT_TRUE(c);
  EXPECT_NE(c.ptr(), a.ptr());
  EXPECT_EQ(c->owner(), other.ptr());
  EXPECT_EQ(c->name(), N("coll"));
  EXPECT_EQ(c->id(), 300);
  EXPECT_EQ(c->keyType(), key.ptr());
  EXPECT_EQ(c->introspectionFlags(), 34);
  EXPECT_EQ(c->keyAttrName(), N("name"));
  EXPECT_EQ(c->flags(), (OrvAttr::AttrFlags{1, 2}));
  EXPECT_TRUE(c->instantiating());
  EXPECT_EQ(c->constructorArgNames()[0], N("name"));
  EXPECT_EQ(c->constructorArgTypes()[0], N("Orv::Name"));
  EXPECT_THROW((void)a->copyFor(nullptr), Orv::InternalException);
}

TEST(TypeNames, TheTableNamesOnceAndRefusesWhatWouldMakeItAmbiguous) {
  auto a = newType("A");
  auto b = newType("B");
  // The table is shared by the whole process and may already hold other types, so the checks below
  // count from this size.
  std::size_t const before = OrvType::typeNodes().size();
  OrvType::typeNodeIs(a.ptr(), N("Test::A"));
  OrvType::typeNodeIs(a.ptr(), N("Test::A")); // the same again does nothing
  EXPECT_EQ(OrvType::typeNode(N("Test::A")), a.ptr());
  EXPECT_EQ(a->qualifiedName(), N("Test::A"));
  EXPECT_EQ(a->shortName(), N("A"));

  // One refused registration, with a label that SCOPED_TRACE prints if its checks fail.
  struct Case {
    char const* what;
    std::function<void()> call;
  };
  std::vector<Case> const refused = {
      {"null descriptor", [] { OrvType::typeNodeIs(nullptr, N("Test::X")); }},
      {"empty name", [&] { OrvType::typeNodeIs(b.ptr(), Name()); }},
      {"name of another", [&] { OrvType::typeNodeIs(b.ptr(), N("Test::A")); }},
      {"second name", [&] { OrvType::typeNodeIs(a.ptr(), N("Test::A2")); }},
  };
  // The same state is checked after each refusal, so a call that threw but had already changed the
  // table or a descriptor would be caught.
  for (Case const& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(c.call(), Orv::InternalException);
    EXPECT_EQ(OrvType::typeNode(N("Test::A")), a.ptr());
    EXPECT_EQ(OrvType::typeNode(N("Test::A2")), nullptr);
    EXPECT_EQ(OrvType::typeNode(N("Test::X")), nullptr);
    // A descriptor that has not been entered in the table answers with its own name, so b still
    // reports B.
    EXPECT_EQ(b->qualifiedName(), N("B"));
    EXPECT_EQ(OrvType::typeNodes().size(), before + 1);
  }
  // The earlier refusals do not bar b from being registered under a free name.
  OrvType::typeNodeIs(b.ptr(), N("Test::B"));
  auto const order = OrvType::typeNodes();
  ASSERT_EQ(order.size(), before + 2);
  // Entries stand in registration order. If the table began with 5 types, a is at index 5, b at
  // index 6 and the size is 7.
  EXPECT_EQ(order[before], a.ptr());
  EXPECT_EQ(order[before + 1], b.ptr());
  EXPECT_EQ(OrvType::typeNode(N("Test::Nothing")), nullptr);
}

TEST(TypeNames, ADescriptorThatDiesLeavesTheTable) {
  {
    // This Ptr is the only holder, so the end of the block destroys the descriptor, which must
    // take its entry with it or the table would return a dangling pointer.
    auto t = newType("Gone");
    OrvType::typeNodeIs(t.ptr(), N("Test::Gone"));
    EXPECT_EQ(OrvType::typeNode(N("Test::Gone")), t.ptr());
  }
  EXPECT_EQ(OrvType::typeNode(N("Test::Gone")), nullptr);
  auto again = newType("Gone");
  // The name is free once its holder is gone. A leftover entry would make this call throw as the
  // name of another type.
  OrvType::typeNodeIs(again.ptr(), N("Test::Gone"));
  EXPECT_EQ(OrvType::typeNode(N("Test::Gone")), again.ptr());
}

TEST(TypeNames, BuiltInAndSiblingDescriptorsAreStable) {
  std::vector<std::function<OrvType const*()>> const accessors = {
      &Orv::Entity::_fwkType, &Hardware::Vorn::FapId::_fwkType, &Dravel::Fapmask::_fwkType,
      &Bridging::VlanIdOrNone::_fwkType, &Orv::Name::_fwkType};
  for (auto const& get : accessors) {
    OrvType const* t = get();
    ASSERT_NE(t, nullptr);
    // A second call must return the same address, since types are compared by descriptor pointer.
    EXPECT_EQ(get(), t);
  }
  EXPECT_EQ(Orv::Entity::_fwkType(), Orv::Entity::orvMutableFwkType());
  EXPECT_EQ(Orv::Entity::_fwkType()->shortName(), N("Entity"));
  // The loop above has already called these accessors, so the lookup holds whether a type is
  // registered at start-up or on first use.
  EXPECT_EQ(OrvType::typeNode(N("Hardware::Vorn::FapId")), Hardware::Vorn::FapId::_fwkType());
  EXPECT_EQ(OrvType::typeNode(N("Dravel::Fapmask")), Dravel::Fapmask::_fwkType());
}

class Registry : public ::testing::Test {
protected:
  // The installed registry is global state. Installing null brings back a default, and doing it
  // here covers tests that stop early on a failed assertion.
  void TearDown() override { Orv::IntrospectionReactor::globalIs(nullptr); }
};

TEST_F(Registry, TheDefaultIsActiveAndInstalledOnesAreReturned) {
  // Read before the first call to global, which adds one to this count.
  auto const calls = Orv::IntrospectionReactor::globalCalls();
  Ptr<Orv::IntrospectionReactor> r = Orv::IntrospectionReactor::global();
  ASSERT_TRUE(r);
  ASSERT_NE(r->activity(), nullptr);
  EXPECT_NE(r->activity()->flag, 0);
  EXPECT_EQ(Orv::IntrospectionReactor::globalCalls(), calls + 1);

  auto mine = Orv::newObject<Testing::RecordingRegistry>();
  Orv::IntrospectionReactor::globalIs(mine);
  EXPECT_EQ(Orv::IntrospectionReactor::global().ptr(), mine.ptr());
  Orv::IntrospectionReactor::globalIs(nullptr);
  Ptr<Orv::IntrospectionReactor> back = Orv::IntrospectionReactor::global();
  ASSERT_TRUE(back);
  // mine is still held here, so the default cannot have been placed at its old address and the
  // comparison means what it says.
  EXPECT_NE(back.ptr(), mine.ptr());
  EXPECT_NE(back->activity()->flag, 0);
}

TEST_F(Registry, ANoninstantiatingDefinitionIsFoundByNameAndQueued) {
  auto owner = newType("Owner");
  // The accessor returns a const pointer while the definition call takes a Ptr to a mutable type,
  // hence the cast.
  auto u32 = Ptr<OrvType>(const_cast<OrvType*>(Orv::Builtin<unsigned int>::_fwkType()));
  auto r = Orv::newObject<Orv::IntrospectionReactor>();
  OrvAttr::AttrFlags const flags{0x00220143u, 0x01000400u};
  // The null is the key type and the 2 is the introspection flags, as the getters below show. This
  // registry is used directly and is never installed as the global one.
  Ptr<OrvAttr> a = r->defNoninstantiatingAttr(owner, N("numVrfs"), u32, nullptr, flags, 2, 263);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->instantiating());
  EXPECT_EQ(a->owner(), owner.ptr());
  EXPECT_EQ(a->type(), u32.ptr());
  EXPECT_EQ(a->keyType(), nullptr);
  EXPECT_EQ(a->introspectionFlags(), 2);
  // One definition enters the same object in two places: the type attribute, for lookup by name,
  // and the attribute queue, for order.
  EXPECT_EQ(owner->type_Attr().attr(N("numVrfs")).ptr(), a.ptr());
  ASSERT_EQ(owner->attributeQ().size(), 1u);
  EXPECT_EQ(owner->attributeQ()[0].ptr(), a.ptr());

  EXPECT_THROW((void)r->defNoninstantiatingAttr(nullptr, N("x"), u32, nullptr, flags, 2, 1),
               Orv::InternalException);
  EXPECT_THROW((void)r->defNoninstantiatingAttr(owner, Name(), u32, nullptr, flags, 2, 1),
               Orv::InternalException);
  // The refused calls must leave both places as they were, so each still holds the one attribute.
  EXPECT_EQ(owner->attributeQ().size(), 1u);
  EXPECT_EQ(owner->type_Attr().attrCount(), 1u);
}

TEST(HandOffs, TheDefaultsRefuseNamingTheTypeAndNeverReturnNull) {
  auto t = newType("Plainish");
  OrvType::typeNodeIs(t.ptr(), N("Test::Plainish"));
  // Turns the outcome of a call into text. The "type:" prefix tells a TypeException from an
  // InternalException, and a call that returns normally gives a string that none of the checks
  // accept.
  auto message = [](std::function<void()> const& call) -> std::string {
    try {
      call();
    } catch (Orv::InternalException const& e) {
      return e.message();
    } catch (Orv::GenericIf::TypeException const& e) {
      return "type:" + std::string(e.name());
    }
    return "no exception";
  };
  // Only the presence of the qualified name is checked, so the rest of the message can be reworded
  // freely.
  EXPECT_NE(message([&] { (void)t->newEntity(N("e"), nullptr); }).find("Test::Plainish"),
            std::string::npos);
  EXPECT_NE(message([&] { (void)t->newEntity(nullptr, 0, 1, nullptr); }).find("Test::Plainish"),
            std::string::npos);
  // Here the comparison is exact: the exception's name is the qualified name and nothing more.
  EXPECT_EQ(message([&] { (void)t->genericIf_(t.ptr(), false); }), "type:Test::Plainish");
  EXPECT_EQ(
      message([&] { (void)t->genericIf(static_cast<Orv::GenericIf const*>(nullptr), false); }),
      "type:Test::Plainish");
  // Unlike the other defaults, this one accepts the call and does nothing that throws, even with
  // all arguments null.
  EXPECT_NO_THROW(t->childAttrLogIs(nullptr, nullptr, nullptr));
}

// An object whose descriptor hands it out, to show the generic hand-off goes through it.
struct Described : Orv::PtrInterface {
  // Defined further down, because it needs describedType, which in turn needs the complete
  // DescribedType.
  OrvType const* fwkType() const override;
};
struct DescribedType : OrvType {
  DescribedType() : OrvType(Orv::String8("Described")) {}
  // Mutable because genericIf_ is const and still has to record the object it was called with.
  mutable Orv::PtrInterface const* seen = nullptr;
  Ptr<Orv::GenericIf> genericIf_(Orv::PtrInterface* obj, bool isConst) const override {
    seen = obj;
    bool const b = isConst;
    return Orv::Builtin<bool>::_fwkType()->genericIf(static_cast<void const*>(&b), true);
  }
};
DescribedType const& describedType() {
  // Made once, on first use. Releasing the Ptr leaves the descriptor without an owner to destroy
  // it, so the reference stays valid until the process ends.
  static DescribedType const& t = *Orv::newObject<DescribedType>().release();
  return t;
}
OrvType const* Described::fwkType() const { return &describedType(); }

TEST(HandOffs, TheObjectFormGoesThroughTheObjectsOwnDescriptor) {
  // A null object gives an empty Ptr, whereas an object without a descriptor throws, as the end of
  // this test shows. The cast selects the object overload.
  EXPECT_FALSE(OrvType::genericIf(static_cast<Orv::PtrInterface*>(nullptr), true));
  auto obj = Orv::newObject<Described>();
  Ptr<Orv::GenericIf> g = OrvType::genericIf(static_cast<Orv::PtrInterface*>(obj.ptr()), true);
  ASSERT_TRUE(g);
  // The recorded pointer shows that the static form reached the override in DescribedType and
  // passed on the same object.
  EXPECT_EQ(describedType().seen, obj.ptr());
  // An object without a descriptor has no generic interface.
  auto bare = Orv::newObject<Orv::IntrospectionReactor>();
  EXPECT_THROW((void)OrvType::genericIf(static_cast<Orv::PtrInterface*>(bare.ptr()), true),
               Orv::GenericIf::TypeException);
}

TEST(HandOffs, PointerAccessReportsOnlyCount) {
  auto const before = Orv::forcePointerAccessCalls();
  // Only its address is used, as a non-null pointer to report.
  static char const token = 0;
  Orv::forcePointerAccessH(&token);
  // A null pointer is counted like any other, so the two reports raise the count by 2.
  Orv::forcePointerAccessH(nullptr);
  EXPECT_EQ(Orv::forcePointerAccessCalls(), before + 2);
}

} // namespace
