// Attribute operations of the 13 entity wrappers: one table of cases over every own attribute
// of every type (the order of checks, the texts, the counter steps, nothing changed by a
// failure), then the behaviours one attribute shows best.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Orv/Builtin.h"
#include "reflection/ReflectionTestSupport.h"

namespace {

using namespace Testing;
namespace vu = Hardware::VornL3Unicast;
using Op = Orv::GenericIf::AttributeOp;
using List = Orv::GenericIf::List;
using GPtr = Orv::Ptr<Orv::GenericIf>;
using KeyPtr = Orv::Ptr<Orv::GenericIf const>;

// Expected what() text of ConstException; outcome puts "const:" before it.
constexpr char const* kConstText = "attempting to modify a const instance";

// The wrong type of the failure cases. They hold as long as no attribute, key or child argument
// under test accepts an unsigned char.
GPtr u8Value() { return genericOf(static_cast<unsigned char>(1), false); }
// Asks the runtime for the name instead of spelling it, because a mismatch is reported under the
// name of the type that was passed, not the one that was wanted.
std::string u8Name() {
  return std::string(Orv::Builtin<unsigned char>::_fwkType()->shortName().view());
}
GPtr list(List l) { return Orv::GenericIf::List_::List_Is(std::move(l)); }
GPtr nameValue(char const* text) { return genericOf(Orv::Name(Orv::String8(text)), false); }
GPtr stringValue(char const* text) { return genericOf(Orv::String8(text), false); }

// The failure a call raised, as "class:text" ("" for none).
template <class F> std::string outcome(F&& f) {
  // The prefix tells the exception classes apart, so a right text from a wrong class still fails
  // the comparison. An exception of another kind is not turned into text and leaves the helper.
  try {
    f();
  } catch (Orv::GenericIf::ConstException const& e) {
    return std::string("const:") + e.what();
  } catch (Orv::GenericIf::BadIndexAttrException const& e) {
    return "badIndex:" + e.name();
  } catch (Orv::GenericIf::OpNotSupportedException const& e) {
    // The "!" marks an unknown attribute. An expected text without it, such as
    // "notSupported:numVrfs/-3", therefore also states that the id was recognised and only the
    // code refused.
    return "notSupported:" + e.name() + "/" + std::to_string(e.code()) +
           (e.noSuchAttribute() ? "!" : "");
  } catch (Orv::GenericIf::TypeException const& e) {
    return "type:" + e.name();
  } catch (Orv::GenericIf::UnknownArgException const& e) {
    return "unknownArg:" + e.name();
  }
  return "";
}

template <class X> std::string keyTextOf(GenericAttr<X> const& a) { return a.keyText; }

// A list naming a child of attribute a at key i.
template <class X> GPtr childList(GenericAttr<X> const& a, unsigned i) {
  // The key is the decimal text, so i = 1 names the child "1". The attribute's own key(1) has to
  // stand for the same text, since the tests create a child through this list and then look it up
  // by that key.
  std::string const k = std::to_string(i);
  if (a.keyText == "fapName")
    return list(List{stringValue(k.c_str())});
  return list(List{nameValue(k.c_str())});
}

// The suite is instantiated once for each type in AllEntityTypes, so what a test expects must
// follow from the attribute's table entry (kind, keyText, key, value) and not from a particular
// type.
template <class X> class AttributeOps : public ::testing::Test {};
TYPED_TEST_SUITE(AttributeOps, AllEntityTypes, EntityTypeNames);

// Every own attribute: each failure row with its text and nothing changed, then the
// successful codes with their exact counter steps.
TYPED_TEST(AttributeOps, EveryAttributeKeepsTheOrderOfChecksTextsAndCounterSteps) {
  using X = TypeParam;
  // One entity serves the whole loop, and both wrappers reach it: what w writes, c reads. Effects
  // of earlier attributes stay, which is why the counters below are compared as differences and
  // not as absolute numbers.
  Orv::Ptr<X> const e = EntityInfo<X>::make(Orv::Name("e"));
  GPtr const w = wrapperOf(e, false);
  GPtr const c = wrapperOf(e, true);
  // A key for calls that must be refused before the key's type matters, so it need not suit the
  // attribute.
  KeyPtr const anyKey(genericOf(1u, true));
  for (GenericAttr<X> const& a : EntityInfo<X>::genericAttrs()) {
    SCOPED_TRACE(a.name);
    std::string const n = a.name;
    bool const coll = isCollection(a.kind);
    // Stays null for attributes that take no key; passing a key to those would itself be an error.
    KeyPtr const key1 = a.key ? a.key(1) : KeyPtr();
    // A member at key 1, so that reads and removals have something to find.
    if (a.kind == "ordered" || a.kind == "hashed")
      (void)w->attributeOp(Op{a.id, Op::opSet}, key1, a.value());
    // A child collection gets its key from the list's element, so the key argument stays null
    // here.
    if (a.kind == "childCollection")
      (void)w->attributeOp(Op{a.id, Op::opSet}, nullptr, childList(a, 1));

    // One refused call and the exact text it must give; what only labels the trace. A row can
    // expect just a failure, as the loop below also demands an unchanged entity.
    struct Case {
      std::string what;
      GPtr on;
      Op::OpId code;
      KeyPtr key;
      GPtr value;
      std::string failure;
    };
    // The const rows put the const check first: code 130 with a key that may not fit still gives
    // the const text, not an unsupported code or a bad index. A negative code does not count as
    // modifying, so -1 falls through to the support check.
    std::vector<Case> cases{
        {"set on const", c, Op::opSet, key1, a.value ? a.value() : nullptr,
         std::string("const:") + kConstText},
        {"del on const", c, Op::opDel, nullptr, nullptr, std::string("const:") + kConstText},
        {"130 on const", c, 130, anyKey, nullptr, std::string("const:") + kConstText},
        {"negative on const", c, -1, nullptr, nullptr, "notSupported:" + n + "/-1"},
    };
    // Numbers between and beyond the named codes, on the modifiable wrapper and without a key. The
    // 130 that gave the const text above is now plainly unsupported.
    for (Op::OpId code : {4, 5, 100, 127, 130})
      cases.push_back({"code " + std::to_string(code), w, code, nullptr, nullptr,
                       "notSupported:" + n + "/" + std::to_string(code)});
    // For an attribute without keys the key is judged before the code: 130 gives a bad index with
    // a key but, in the rows above, notSupported without one. The same holds for opDel, which most
    // of these kinds refuse anyway.
    if (!coll) {
      for (Op::OpId code : {Op::opGet, Op::opMemberCount, Op::opDel, 130})
        cases.push_back(
            {"key with " + std::to_string(code), w, code, anyKey, nullptr, "badIndex:" + n});
      cases.push_back(
          {"count", w, Op::opMemberCount, nullptr, nullptr, "notSupported:" + n + "/1"});
    }
    // A null or hollow value has no type to report, so the text names the attribute; a value of a
    // real but different type is reported by that type's name.
    if (a.kind == "singular" || a.kind == "counter") {
      cases.push_back({"set null", w, Op::opSet, nullptr, nullptr, "type:" + n});
      cases.push_back({"set hollow", w, Op::opSet, nullptr, Orv::newObject<Hollow>(), "type:" + n});
      cases.push_back({"set another type", w, Op::opSet, nullptr, u8Value(), "type:" + u8Name()});
      cases.push_back({"del", w, Op::opDel, nullptr, nullptr, "notSupported:" + n + "/129"});
    }
    // Read-only kinds refuse by code: 128 for opSet, though a value is present, and 129 for opDel.
    if (a.kind == "ctorArg" || a.kind == "constant") {
      cases.push_back(
          {"set", w, Op::opSet, nullptr, stringValue("x"), "notSupported:" + n + "/128"});
      cases.push_back({"del", w, Op::opDel, nullptr, nullptr, "notSupported:" + n + "/129"});
    }
    if (a.kind == "child" || a.kind == "childCollection") {
      // What a list without a usable first element is said to lack: a single child wants its name,
      // a collection its key.
      std::string const missing = a.kind == "child" ? "name" : a.keyText;
      KeyPtr const none;
      // The value must be a list before its elements are looked at, so null and a plain number
      // both report the list type.
      cases.push_back({"list null", w, Op::opSet, none, nullptr, "type:Orv::GenericIf::List_"});
      cases.push_back(
          {"not a list", w, Op::opSet, none, genericOf(3u, false), "type:Orv::GenericIf::List_"});
      cases.push_back({"empty list", w, Op::opSet, none, list(List{}), "type:" + missing});
      cases.push_back({"null element", w, Op::opSet, none, list(List{nullptr}), "type:" + missing});
      cases.push_back({"hollow element", w, Op::opSet, none, list(List{Orv::newObject<Hollow>()}),
                       "type:" + missing});
      cases.push_back({"element of another type", w, Op::opSet, none, list(List{u8Value()}),
                       "type:" + u8Name()});
      GPtr const good = a.kind == "child" ? list(List{nameValue("7")}) : childList(a, 7);
      // The first element is good and only the second is too many. The failure must come before
      // the child is made, or the unchanged snapshot would not hold.
      List two =
          a.kind == "child"
              ? List{nameValue("7"), u8Value()}
              : List{(a.keyText == "fapName" ? stringValue("7") : nameValue("7")), u8Value()};
      cases.push_back({"surplus", w, Op::opSet, none, list(two), "unknownArg:" + n});
      // A good list does not excuse a key argument, not even for a child collection, whose key
      // belongs in the list.
      cases.push_back({"key with a good list", w, Op::opSet, anyKey, good, "badIndex:" + n});
    }
    if (coll) {
      // A child collection's opSet takes its key from the list (above).
      for (Op::OpId code : {Op::opGet, Op::opIsMember, Op::opSet, Op::opDel})
        if (code != Op::opSet || a.kind != "childCollection")
          cases.push_back(
              {"null key " + std::to_string(code), w, code, nullptr, nullptr, "type:" + a.keyText});
      // A hollow key is reported like a null one, by the name of the key; a key of another type is
      // reported by its own type name.
      cases.push_back({"hollow key", w, Op::opGet, KeyPtr(Orv::newObject<Hollow>()), nullptr,
                       "type:" + a.keyText});
      cases.push_back({"key of another type", w, Op::opIsMember, KeyPtr(u8Value()), nullptr,
                       "type:" + u8Name()});
      // With the valid key1 the key check passes, so these rows reach the value check. Child
      // collections are left out because their values are lists, tested above.
      if (a.kind != "childCollection") {
        cases.push_back({"set null value", w, Op::opSet, key1, nullptr, "type:" + n});
        cases.push_back(
            {"set hollow value", w, Op::opSet, key1, Orv::newObject<Hollow>(), "type:" + n});
        cases.push_back(
            {"set value of another type", w, Op::opSet, key1, u8Value(), "type:" + u8Name()});
      }
    }
    for (Case const& k : cases) {
      SCOPED_TRACE(k.what);
      // Taken anew for each case, so a change is pinned on the call that made it and cannot hide
      // behind an earlier one.
      auto const before = EntityInfo<X>::snapshot(*e);
      EXPECT_EQ(outcome([&] {
                  (void)k.on->attributeOp(Op{a.id, k.code}, k.key, k.value);
                }),
                k.failure);
      EXPECT_EQ(EntityInfo<X>::snapshot(*e), before);
    }

    // Reads: opGet moves only the second counter, by one (the constant moves nothing); the
    // result carries the answering wrapper's const flag.
    for (GPtr const& on : {w, c}) {
      auto const change = e->changeCount();
      auto const second = e->secondCount();
      // The key goes along for collections alone, as the other kinds would answer it with a bad
      // index.
      GPtr const r = on->attributeOp(Op{a.id, Op::opGet}, coll ? key1 : KeyPtr(), nullptr);
      EXPECT_EQ(e->secondCount() - second, a.kind == "constant" ? 0u : 1u);
      EXPECT_EQ(e->changeCount(), change);
      // A single child is still absent here, since the calls that tried to set one were all
      // refused, so its read may give null. Its second counter must step all the same.
      if (a.kind != "child") {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->isConst(), on->isConst());
      }
    }
    if (coll) {
      // These queries, unlike opGet, leave the snapshot as it was. They are asked through the
      // const wrapper, which shows that they are not modifying, and the count and the generation
      // accept a key they do not need.
      for (Op::OpId code : {Op::opMemberCount, Op::opGeneration, Op::opIsMember}) {
        auto const before = EntityInfo<X>::snapshot(*e);
        GPtr const r = c->attributeOp(Op{a.id, code}, key1, nullptr);
        EXPECT_EQ(EntityInfo<X>::snapshot(*e), before) << code;
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->isConst());
      }
      // Exactly one: the member put in at key 1 before the cases. A second would mean that a
      // refused call or a read had inserted something.
      EXPECT_EQ(w->attributeOp(Op{a.id, Op::opMemberCount}, nullptr, nullptr)->strRep(),
                Orv::String8("1"));
      EXPECT_EQ(w->attributeOp(Op{a.id, Op::opIsMember}, key1, nullptr)->strRep(),
                Orv::String8("True"));
      EXPECT_EQ(w->attributeOp(Op{a.id, Op::opIsMember}, a.key(2), nullptr)->strRep(),
                Orv::String8("False"));
    }

    // Writes: a new value moves the change counter once, the same value not at all; a removal
    // returns the member and changes the generation; at an absent key it changes nothing.
    if (a.kind == "singular" || a.kind == "counter") {
      auto const change = e->changeCount();
      // value() must differ from what a new entity holds, or this first write would not move the
      // counter. Each call gives a fresh wrapper of an equal value, so the second write tests
      // equality of content and not of the object. A successful opSet returns null here.
      EXPECT_FALSE(w->attributeOp(Op{a.id, Op::opSet}, nullptr, a.value()));
      EXPECT_EQ(e->changeCount() - change, 1u);
      auto const before = EntityInfo<X>::snapshot(*e);
      EXPECT_FALSE(w->attributeOp(Op{a.id, Op::opSet}, nullptr, a.value()));
      EXPECT_EQ(EntityInfo<X>::snapshot(*e), before);
      EXPECT_EQ(w->attributeOp(Op{a.id, Op::opGet}, nullptr, nullptr)->strRep(),
                a.value()->strRep());
    }
    if (a.kind == "ordered" || a.kind == "hashed") {
      KeyPtr const key2 = a.key(2);
      auto const change = e->changeCount();
      EXPECT_FALSE(w->attributeOp(Op{a.id, Op::opSet}, key2, a.value()));
      EXPECT_EQ(e->changeCount() - change, 1u);
      EXPECT_EQ(w->attributeOp(Op{a.id, Op::opGet}, key2, nullptr)->strRep(), a.value()->strRep());
      // Taken after the insertion, so the difference found below can come only from the removal.
      GPtr const gen = w->attributeOp(Op{a.id, Op::opGeneration}, nullptr, nullptr);
      EXPECT_EQ(w->attributeOp(Op{a.id, Op::opDel}, key2, nullptr)->strRep(), a.value()->strRep());
      EXPECT_NE(w->attributeOp(Op{a.id, Op::opGeneration}, nullptr, nullptr)->strRep(),
                gen->strRep());
      auto const before = EntityInfo<X>::snapshot(*e);
      // Removing an absent key from a value collection still returns a value, so the result is not
      // null; the snapshot is what shows that nothing happened.
      GPtr const absent = w->attributeOp(Op{a.id, Op::opDel}, key2, nullptr);
      ASSERT_TRUE(absent);
      EXPECT_EQ(EntityInfo<X>::snapshot(*e), before);
    }
    if (a.kind == "childCollection") {
      auto const before = EntityInfo<X>::snapshot(*e);
      // Key 2 was not created in this collection. Unlike the value collections, a child collection
      // has no default to hand back, so the result is null.
      EXPECT_FALSE(w->attributeOp(Op{a.id, Op::opDel}, a.key(2), nullptr));
      EXPECT_EQ(EntityInfo<X>::snapshot(*e), before);
    }
  }
}

// Over no entity: everything that needs the entity raises the short type name after its own
// checks; the const check, the constant and the runtime's ids answer as usual.
TYPED_TEST(AttributeOps, AWrapperOverNoEntityRaisesTheShortTypeName) {
  using X = TypeParam;
  GPtr const w = wrapperOf(Orv::Ptr<X>(), false);
  GPtr const c = wrapperOf(Orv::Ptr<X>(), true);
  std::string const type = "type:" + shortName<X>();
  for (GenericAttr<X> const& a : EntityInfo<X>::genericAttrs()) {
    SCOPED_TRACE(a.name);
    // Null key and null value together: the const check answers before the value, the key or the
    // missing entity is looked at.
    EXPECT_EQ(outcome([&] {
                (void)c->attributeOp(Op{a.id, Op::opSet}, nullptr, nullptr);
              }),
              std::string("const:") + kConstText);
    // The constant needs no entity for its answer, so the failures expected below do not apply to
    // it.
    if (a.kind == "constant") {
      EXPECT_EQ(w->attributeOp(Op{a.id, Op::opGet}, nullptr, nullptr)->strRep(),
                Orv::String8("True"));
      continue;
    }
    // A valid key for collections, so the call gets past the key check and fails on the missing
    // entity.
    KeyPtr const key = a.key ? a.key(1) : KeyPtr();
    EXPECT_EQ(outcome([&] { (void)w->attributeOp(Op{a.id, Op::opGet}, key, nullptr); }), type);
    if (isCollection(a.kind)) {
      EXPECT_EQ(outcome([&] {
                  (void)w->attributeOp(Op{a.id, Op::opMemberCount}, nullptr, nullptr);
                }),
                type);
      EXPECT_EQ(outcome([&] { (void)w->attributeOp(Op{a.id, Op::opDel}, key, nullptr); }), type);
      // The key check still comes first.
      EXPECT_EQ(outcome([&] {
                  (void)w->attributeOp(Op{a.id, Op::opGet}, nullptr, nullptr);
                }),
                "type:" + a.keyText);
    }
    // Kinds without a value function are skipped. The value given is a good one, so the only thing
    // left to fail on is the missing entity.
    if (a.value) {
      EXPECT_EQ(outcome([&] { (void)w->attributeOp(Op{a.id, Op::opSet}, key, a.value()); }), type);
    }
  }
  EXPECT_EQ(outcome([&] {
              (void)c->attributeOp(Op{154, Op::opSet}, nullptr, nullptr);
            }),
            std::string("const:") + kConstText);
  // One past the last own id. The result is compared with that of a live entity instead of a fixed
  // text, so the test says just that the missing entity makes no difference for an unknown id.
  EXPECT_EQ(outcome([&] {
              (void)w->attributeOp(Op{EntityInfo<X>::lastId + 1, Op::opGet}, nullptr, nullptr);
            }),
            outcome([&] {
              (void)wrapperOf(EntityInfo<X>::make(Orv::Name("e")), false)
                  ->attributeOp(Op{EntityInfo<X>::lastId + 1, Op::opGet}, nullptr, nullptr);
            }));
}

// --- Status --------------------------------------------------------------------------------

struct StatusOps : ::testing::Test {
  // Must stay declared before w and c: members are initialised in order of declaration, and both
  // wrappers are built from s.
  Orv::Ptr<vu::Status> s = EntityInfo<vu::Status>::make(Orv::Name("s"));
  GPtr w = wrapperOf(s, false);
  GPtr c = wrapperOf(s, true);
};

TEST_F(StatusOps, ConstCheckComesBeforeTheIdAndNegativeCodesAreNotModifying) {
  // One id that numVrfs answers to, mixed with others down to a negative one: the const text must
  // be the same for each, so the id cannot have been looked up first.
  for (Orv::AttributeId id : {263, 154, 999, -5})
    EXPECT_EQ(outcome([&] {
                (void)c->attributeOp(Op{id, Op::opSet}, nullptr, nullptr);
              }),
              std::string("const:") + kConstText)
        << id;
  EXPECT_TRUE(c->attributeOp(Op{263, Op::opGet}, nullptr, nullptr));
  EXPECT_EQ(outcome([&] {
              (void)c->attributeOp(Op{263, -3}, nullptr, nullptr);
            }),
            "notSupported:numVrfs/-3");
}

TEST_F(StatusOps, SingularValuesAreStoredNotAddedAndReadBackExactly) {
  // Starting from 10, a write of 7 must leave 7; adding would give 17.
  s->numBackupViaUpdatesIs(10);
  EXPECT_FALSE(w->attributeOp(Op{304, Op::opSet}, nullptr, genericOf(7u, false)));
  EXPECT_EQ(s->numBackupViaUpdates(), 7u);

  // More digits than default formatting prints, and compared bit by bit below, so a value that
  // went through text on its way would show.
  double const t = 1234567.000000123;
  EXPECT_FALSE(w->attributeOp(Op{259, Op::opSet}, nullptr, genericOf(t, false)));
  GPtr const r = w->attributeOp(Op{259, Op::opGet}, nullptr, nullptr);
  double const back = *static_cast<double const*>(
      r->voidPtrIs(Orv::Ptr<Orv::OrvType const>(Orv::Builtin<double>::_fwkType())));
  EXPECT_EQ(std::memcmp(&back, &t, sizeof t), 0);

  auto const change = s->changeCount();
  // Writes back the value the entity already holds, which must not move the change counter.
  EXPECT_FALSE(w->attributeOp(Op{263, Op::opSet}, nullptr, genericOf(s->numVrfs(), false)));
  EXPECT_EQ(s->changeCount(), change);
}

TEST_F(StatusOps, AValueResultIsACopyTheEntityNoLongerReaches) {
  vu::LpmStats stats;
  stats.routes = 5;
  stats.tbaStats = Orv::String8("before");
  s->aradLpmStatsIs(stats);
  GPtr const r = c->attributeOp(Op{277, Op::opGet}, nullptr, nullptr);
  EXPECT_TRUE(r->isConst());
  // Printed before the entity changes. Comparing the text and then the held structure shows that
  // neither follows the second write.
  Orv::String8 const printed = r->strRep();
  stats.routes = 6;
  stats.tbaStats = Orv::String8("after");
  s->aradLpmStatsIs(stats);
  EXPECT_EQ(r->strRep(), printed);
  auto const* held = static_cast<vu::LpmStats const*>(
      r->voidPtrIs(Orv::Ptr<Orv::OrvType const>(vu::LpmStats::_fwkType())));
  EXPECT_EQ(held->tbaStats, Orv::String8("before"));
}

TEST_F(StatusOps, AnAbsentKeyReadsTheDefaultCreatesNothingAndStillCounts) {
  // Each row is a collection, a key it lacks and the printed default that a read must give.
  struct Case {
    Orv::AttributeId id;
    KeyPtr key;
    char const* value;
  };
  Case const cases[] = {
      {283, KeyPtr(genericOf(Hardware::Vorn::FapId(4), true)), "0"},
      {275, KeyPtr(genericOf(4u, true)), "0"},
      {288, KeyPtr(genericOf(4u, true)), "False"},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.id);
    // Count and generation are taken before the read, so a default entry inserted by the read
    // would show in one or the other.
    GPtr const count = w->attributeOp(Op{k.id, Op::opMemberCount}, nullptr, nullptr);
    GPtr const gen = w->attributeOp(Op{k.id, Op::opGeneration}, nullptr, nullptr);
    auto const second = s->secondCount();
    EXPECT_EQ(w->attributeOp(Op{k.id, Op::opGet}, k.key, nullptr)->strRep(), Orv::String8(k.value));
    EXPECT_EQ(s->secondCount() - second, 1u);
    EXPECT_EQ(w->attributeOp(Op{k.id, Op::opIsMember}, k.key, nullptr)->strRep(),
              Orv::String8("False"));
    // Still one after opIsMember: asking for membership is not counted as a read, while the opGet
    // before it was.
    EXPECT_EQ(s->secondCount() - second, 1u);
    EXPECT_EQ(w->attributeOp(Op{k.id, Op::opMemberCount}, nullptr, nullptr)->strRep(),
              count->strRep());
    EXPECT_EQ(w->attributeOp(Op{k.id, Op::opGeneration}, nullptr, nullptr)->strRep(),
              gen->strRep());
  }
}

TEST_F(StatusOps, ChildrenByListReplaceFindAndDetach) {
  auto const change0 = s->changeCount();
  GPtr const first = w->attributeOp(Op{308, Op::opSet}, nullptr, list(List{nameValue("a")}));
  ASSERT_TRUE(first);
  EXPECT_EQ(s->changeCount() - change0, 1u);
  // Holding the child here keeps it alive after it is replaced, so its cleared parent can be
  // checked further down.
  Orv::Ptr<vu::LemRouteStats> const a = s->lemV4RouteStats();

  // The same name: the same child, one step, no notice.
  Orv::Ptr<vu::StatusRecorder> const rec = Orv::newObject<vu::StatusRecorder>();
  // Attached after the first child was set, so the log starts empty and shows just the later
  // calls.
  rec->isRegisteredNotifieeIs(true);
  rec->notifierIs(s);
  auto change = s->changeCount();
  GPtr const again = w->attributeOp(Op{308, Op::opSet}, nullptr, list(List{nameValue("a")}));
  EXPECT_EQ(s->changeCount() - change, 1u);
  // Compares addresses, since a new child of the same name would look alike when printed.
  EXPECT_EQ(again->voidPtrIs(Orv::Ptr<Orv::OrvType const>(vu::LemRouteStats::_fwkType())), a.ptr());
  EXPECT_TRUE(rec->log().empty());

  // Another name: two steps, one notice, the old child detached.
  change = s->changeCount();
  (void)w->attributeOp(Op{308, Op::opSet}, nullptr, list(List{nameValue("b")}));
  EXPECT_EQ(s->changeCount() - change, 2u);
  EXPECT_EQ(rec->log(), std::vector<std::string>{"onLemV4RouteStats()"});
  EXPECT_EQ(a->orvParentRaw(), nullptr);

  // A const wrapper hands out a const child wrapper.
  GPtr const viaConst = c->attributeOp(Op{308, Op::opGet}, nullptr, nullptr);
  ASSERT_TRUE(viaConst);
  EXPECT_TRUE(viaConst->isConst());

  // opDel: the wrapper still reaches the removed child, whose parent is cleared; again: none.
  GPtr const removed = w->attributeOp(Op{308, Op::opDel}, nullptr, nullptr);
  ASSERT_TRUE(removed);
  // A plain pointer; the child stays alive through the wrapper in removed, now that the parent has
  // let it go.
  auto* b = static_cast<vu::LemRouteStats*>(
      removed->voidPtrIs(Orv::Ptr<Orv::OrvType const>(vu::LemRouteStats::_fwkType())));
  EXPECT_EQ(b->name(), Orv::Name("b"));
  EXPECT_EQ(b->orvParentRaw(), nullptr);
  // The second opDel finds no child: it returns null and must not step a counter.
  auto const before = EntityInfo<vu::Status>::snapshot(*s);
  EXPECT_FALSE(w->attributeOp(Op{308, Op::opDel}, nullptr, nullptr));
  EXPECT_EQ(EntityInfo<vu::Status>::snapshot(*s), before);
  EXPECT_FALSE(w->attributeOp(Op{308, Op::opGet}, nullptr, nullptr));
}

// --- Audit, CLI and ACL entities ------------------------------------------------------------

TEST(AuditOps, FapNameReadsTheCreationKeyCountingOnceAndIsReadOnly) {
  Orv::Ptr<vu::TableAuditInfo> const t = EntityInfo<vu::TableAuditInfo>::make(Orv::Name("t"));
  GPtr const tw = wrapperOf(t, false);
  auto const change = t->changeCount();
  GPtr const child = tw->attributeOp(Op{258, Op::opSet}, nullptr, list(List{stringValue("fap3")}));
  ASSERT_TRUE(child);
  EXPECT_EQ(t->changeCount() - change, 1u);
  // A plain pointer that outlives the removal below because the wrappers in child and again still
  // hold the object.
  auto* fap = static_cast<vu::TableFapAuditInfo*>(
      child->voidPtrIs(Orv::Ptr<Orv::OrvType const>(vu::TableFapAuditInfo::_fwkType())));
  auto const second = fap->secondCount();
  // Attribute ids belong to the type: on the child 258 is the name it was created with, while on
  // the table 258 is the collection of children. This read steps the child's counter, not the
  // table's.
  EXPECT_EQ(child->attributeOp(Op{258, Op::opGet}, nullptr, nullptr)->strRep(),
            stringValue("fap3")->strRep());
  EXPECT_EQ(fap->secondCount() - second, 1u);
  (void)fap->orvHashKey();
  EXPECT_EQ(fap->secondCount() - second, 1u) << "the collection's key access does not count";

  // The same key again: the same child, one step, no notice.
  Orv::Ptr<vu::TableAuditInfoRecorder> const rec = Orv::newObject<vu::TableAuditInfoRecorder>();
  rec->isRegisteredNotifieeIs(true);
  rec->notifierIs(t);
  auto const change2 = t->changeCount();
  GPtr const again = tw->attributeOp(Op{258, Op::opSet}, nullptr, list(List{stringValue("fap3")}));
  // The key "fap3" is found again, so the existing object comes back at the same address. The step
  // below is counted although nothing was created.
  EXPECT_EQ(again->voidPtrIs(Orv::Ptr<Orv::OrvType const>(vu::TableFapAuditInfo::_fwkType())), fap);
  EXPECT_EQ(t->changeCount() - change2, 1u);
  EXPECT_TRUE(rec->log().empty());

  // Child collection opGet goes through the counting child getter: the parent's +1.
  auto const parentSecond = t->secondCount();
  EXPECT_TRUE(tw->attributeOp(Op{258, Op::opGet}, KeyPtr(stringValue("fap3")), nullptr));
  EXPECT_EQ(t->secondCount() - parentSecond, 1u);

  // opDel: the wrapper still reaches the child, whose parent is cleared; again: none.
  GPtr const removed = tw->attributeOp(Op{258, Op::opDel}, KeyPtr(stringValue("fap3")), nullptr);
  ASSERT_TRUE(removed);
  // Same address as before: opDel hands back the removed child itself and not a copy.
  EXPECT_EQ(removed->voidPtrIs(Orv::Ptr<Orv::OrvType const>(vu::TableFapAuditInfo::_fwkType())),
            fap);
  EXPECT_EQ(fap->orvParentRaw(), nullptr);
  auto const before = EntityInfo<vu::TableAuditInfo>::snapshot(*t);
  EXPECT_FALSE(tw->attributeOp(Op{258, Op::opDel}, KeyPtr(stringValue("fap3")), nullptr));
  EXPECT_EQ(EntityInfo<vu::TableAuditInfo>::snapshot(*t), before);
}

TEST(AclOps, AbsentVlansReadAndRemoveTheDefaultsAndNotifyNothing) {
  Orv::Ptr<vu::AclRoute::Config> const cfg = EntityInfo<vu::AclRoute::Config>::make(Orv::Name("c"));
  GPtr const w = wrapperOf(cfg, false);
  Orv::Ptr<vu::AclRoute::ConfigRecorder> const rec = Orv::newObject<vu::AclRoute::ConfigRecorder>();
  rec->isRegisteredNotifieeIs(true);
  rec->notifierIs(cfg);
  KeyPtr const vlan(genericOf(Bridging::VlanIdOrNone(9), true));
  // An absent VLAN reads as a default-constructed value, so the expected text is taken from such a
  // value instead of being spelled out.
  EXPECT_EQ(w->attributeOp(Op{259, Op::opGet}, vlan, nullptr)->strRep(),
            genericOf(Dravel::Fapmask(), false)->strRep());
  EXPECT_EQ(w->attributeOp(Op{260, Op::opGet}, vlan, nullptr)->strRep(),
            genericOf(vu::AclRoute::Ipv4EgressAclLabel(), false)->strRep());
  // Taken after the two reads, because opGet steps the second counter. The two removals that
  // follow must leave no trace, although each returns a default.
  auto const before = EntityInfo<vu::AclRoute::Config>::snapshot(*cfg);
  EXPECT_EQ(w->attributeOp(Op{259, Op::opDel}, vlan, nullptr)->strRep(),
            genericOf(Dravel::Fapmask(), false)->strRep());
  EXPECT_EQ(w->attributeOp(Op{260, Op::opDel}, vlan, nullptr)->strRep(),
            genericOf(vu::AclRoute::Ipv4EgressAclLabel(), false)->strRep());
  EXPECT_EQ(EntityInfo<vu::AclRoute::Config>::snapshot(*cfg), before);
  EXPECT_TRUE(rec->log().empty());

  // A real member for contrast, set after the log was checked: its removal returns the stored True
  // and changes the generation, where the absent removals changed nothing.
  EXPECT_FALSE(w->attributeOp(Op{258, Op::opSet}, vlan, genericOf(true, false)));
  GPtr const gen = w->attributeOp(Op{258, Op::opGeneration}, nullptr, nullptr);
  EXPECT_EQ(w->attributeOp(Op{258, Op::opDel}, vlan, nullptr)->strRep(), Orv::String8("True"));
  EXPECT_EQ(w->attributeOp(Op{258, Op::opIsMember}, vlan, nullptr)->strRep(),
            Orv::String8("False"));
  EXPECT_NE(w->attributeOp(Op{258, Op::opGeneration}, nullptr, nullptr)->strRep(), gen->strRep());
}

// Two different strings of one hash, for the lookups by key equality.
std::pair<std::string, std::string> equalHashPair() {
  // Keeps the first string seen for each hash; the loop ends at the first repeat. For 32-bit
  // hashes that spread evenly this takes about 80,000 strings, far fewer than the possible hashes.
  std::unordered_map<std::uint32_t, std::string> seen;
  for (unsigned i = 0;; ++i) {
    std::string const s = std::string("k").append(std::to_string(i));
    auto const h = Orv::String8(s).hash();
    // emplace does not overwrite: on a repeat, it points at the earlier string, which differs from
    // s because i differs.
    auto const [it, fresh] = seen.emplace(h, s);
    if (!fresh)
      return {it->second, s};
  }
}

TEST(AuditOps, KeysOfEqualHashAreTellApartByEquality) {
  auto const [k1, k2] = equalHashPair();
  // The map stores hashes as 32 bits, so the pair is checked against the full hash values before
  // anything rests on it.
  ASSERT_EQ(Orv::String8(k1).hash(), Orv::String8(k2).hash());
  Orv::Ptr<vu::AuditStatus> const as = EntityInfo<vu::AuditStatus>::make(Orv::Name("a"));
  GPtr const aw = wrapperOf(as, false);
  KeyPtr const key1(stringValue(k1.c_str()));
  KeyPtr const key2(stringValue(k2.c_str()));
  // Only key1 is stored. Were keys matched by hash alone, each of the calls with key2 below would
  // find this True.
  EXPECT_FALSE(aw->attributeOp(Op{262, Op::opSet}, key1, genericOf(true, false)));
  EXPECT_EQ(aw->attributeOp(Op{262, Op::opIsMember}, key2, nullptr)->strRep(),
            Orv::String8("False"));
  EXPECT_EQ(aw->attributeOp(Op{262, Op::opGet}, key2, nullptr)->strRep(), Orv::String8("False"));
  // Must return the default and leave key1 alone; the read after it shows that key1 is still
  // there.
  EXPECT_EQ(aw->attributeOp(Op{262, Op::opDel}, key2, nullptr)->strRep(), Orv::String8("False"));
  EXPECT_EQ(aw->attributeOp(Op{262, Op::opGet}, key1, nullptr)->strRep(), Orv::String8("True"));

  Orv::Ptr<vu::TableAuditInfo> const t = EntityInfo<vu::TableAuditInfo>::make(Orv::Name("t"));
  GPtr const tw = wrapperOf(t, false);
  // The same question for children: key2 must not find the child of key1, and setting it must make
  // a second child rather than return the first.
  GPtr const c1 = tw->attributeOp(Op{258, Op::opSet}, nullptr, list(List{stringValue(k1.c_str())}));
  EXPECT_EQ(tw->attributeOp(Op{258, Op::opIsMember}, key2, nullptr)->strRep(),
            Orv::String8("False"));
  EXPECT_FALSE(tw->attributeOp(Op{258, Op::opGet}, key2, nullptr));
  GPtr const c2 = tw->attributeOp(Op{258, Op::opSet}, nullptr, list(List{stringValue(k2.c_str())}));
  EXPECT_NE(c1->voidPtrIs(Orv::Ptr<Orv::OrvType const>(vu::TableFapAuditInfo::_fwkType())),
            c2->voidPtrIs(Orv::Ptr<Orv::OrvType const>(vu::TableFapAuditInfo::_fwkType())));
  GPtr const removed = tw->attributeOp(Op{258, Op::opDel}, key2, nullptr);
  // Asks the removed child for its own name, to be sure that the right one of the two was taken
  // out.
  EXPECT_EQ(removed->attributeOp(Op{258, Op::opGet}, nullptr, nullptr)->strRep(),
            stringValue(k2.c_str())->strRep());
  EXPECT_EQ(tw->attributeOp(Op{258, Op::opIsMember}, key1, nullptr)->strRep(),
            Orv::String8("True"));
}

} // namespace
