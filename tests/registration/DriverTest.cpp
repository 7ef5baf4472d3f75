// The registration driver with prepared owners and test tables: the call sequence of each
// attribute kind, the copy of the base's attributes, and a file's run: activity test, flag,
// fetches, scopes, and a failure part-way.
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orv/Builtin.h"
#include "Orv/IntrospectionReactor.h"
#include "Orv/OrvType.h"
#include "VornL3Unicast/Registration/Driver.h"
#include "support/RecordingRegistry.h"

namespace {

namespace reg = Hardware::VornL3Unicast::Registration;
using Orv::Name;
using Orv::OrvAttr;
using Orv::OrvType;
using Orv::Ptr;
using reg::AttrDef;
using reg::Kind;
using Log = std::vector<std::string>;

Name N(char const* s) { return Name(Orv::String8(s)); }

// The fetch functions are plain function pointers and can't carry a log of their own, so they
// share this one. It outlives a single test, which is why Prepared::SetUp clears it.
Log& fetchLog() {
  static Log log;
  return log;
}
// Logging each fetch makes both its occurrence and its order visible: a collection must log "key"
// before "value", and the other kinds in that test just "value".
OrvType const* keyFetch() {
  fetchLog().push_back("key");
  return Orv::Builtin<unsigned int>::_fwkType();
}
OrvType const* valueFetch() {
  fetchLog().push_back("value");
  return Orv::Builtin<bool>::_fwkType();
}
// release() gives up ownership on purpose. The descriptor then lives as long as the process, and
// repeated calls return the same pointer, so tests can compare addresses.
OrvType const* childType() {
  static OrvType const* const t = Orv::newObject<OrvType>(Orv::String8("Child")).release();
  return t;
}
OrvType const* nameType() { return Orv::Name::_fwkType(); }

// An attribute that logs its settings, made by a type attribute that also notes whether an
// attribute of the new one's name was still held when it was created.
struct RecordingAttr : OrvAttr {
  // The log is borrowed from the fixture. The attribute writes to it but doesn't own it.
  RecordingAttr(Name name, OrvType const* owner, OrvType const* type, AttrFlags const& flags,
                Orv::AttributeId id, Log* log)
      : OrvAttr(std::move(name), owner, type, nullptr, flags, 0, id, true), log_(log) {}
  // Like the other overrides here, this logs first and then passes the value on to OrvAttr, so a
  // test can check the order of the settings as well as the attribute that results.
  void keyTypeIs(OrvType const* t) override {
    log_->push_back("keyType(" + Testing::typeLabel(t) + ")");
    OrvAttr::keyTypeIs(t);
  }
  void introspectionFlagsIs(OrvAttrIntrospectionFlags f) override {
    log_->push_back("introspection(" + std::to_string(f) + ")");
    OrvAttr::introspectionFlagsIs(f);
  }
  void zeroSettingIs(int v) override {
    log_->push_back("zero(" + std::to_string(v) + ")");
    OrvAttr::zeroSettingIs(v);
  }
  void keyAttrNameIs(Name n) override {
    log_->push_back("keyAttrName(" + n.str() + ")");
    OrvAttr::keyAttrNameIs(n);
  }
  void constructorArgTypeQEnq(Name n) override {
    log_->push_back("argType(" + n.str() + ")");
    OrvAttr::constructorArgTypeQEnq(n);
  }
  void constructorArgNameQEnq(Name n) override {
    log_->push_back("argName(" + n.str() + ")");
    OrvAttr::constructorArgNameQEnq(n);
  }
  Log* log_;
};

// Installed on the owner in place of its usual type attribute, so that child attributes are made
// as RecordingAttr and their later settings reach the log.
struct PreparedTypeAttr : Orv::OrvTypeAttr {
  PreparedTypeAttr(OrvType const* owner, Log* log) : OrvTypeAttr(N("Owner"), owner), log_(log) {}
  // Logs before it creates anything, so the lookup by name shows the state at that moment. If the
  // old attribute had not been removed yet, the line would end in ", still held)" and the expected
  // text would not match.
  Ptr<OrvAttr> instantiatingAttrNew(Name name, OrvType const* type, OrvAttr* keyAttr,
                                    AttrFlags const& flags, Orv::AttributeId id) const override {
    log_->push_back(std::string("attrIs(") + name.str() + ", key " +
                    (keyAttr ? keyAttr->orvNameRef().str() : std::string("null")) +
                    (attr(name) ? ", still held)" : ")"));
    return Orv::newObject<RecordingAttr>(std::move(name), owner(), type, flags, id, log_);
  }
  Log* log_;
};

struct Prepared : ::testing::Test {
  // Also called by the tests themselves at the top of their loops, so each case starts with a new
  // owner, a new registry and empty logs.
  void SetUp() override {
    owner = Orv::newObject<OrvType>(Orv::String8("Owner"));
    // Must come before any attribute is defined, because attributes made earlier would not be
    // recording ones.
    owner->type_AttrIs(Orv::newObject<PreparedTypeAttr>(owner.ptr(), &log));
    registry = Orv::newObject<Testing::RecordingRegistry>();
    fetchLog().clear();
    log.clear();
  }
  Ptr<OrvType> owner;
  Ptr<Testing::RecordingRegistry> registry;
  Log log;
};

TEST_F(Prepared, AChildReplacesAnAttributeOfItsNameAndGetsThreeSettings) {
  // Runs once with an attribute of the same name already on the owner and once without. Both runs
  // must give the same log and the same single attribute.
  for (bool held : {true, false}) {
    SCOPED_TRACE(held);
    SetUp();
    if (held)
      owner->type_Attr().attrAdd(Orv::newObject<OrvAttr>(N("kid"), nameType(), 999));
    reg::defineAttr(*registry, owner.ptr(), AttrDef{"kid", Kind::child, 308, &childType});
    // The first entry is the creation and the other three are the settings. There is no keyType or
    // keyAttrName entry, as a child has no key.
    EXPECT_EQ(log, (Log{"attrIs(kid, key null)", "argName(name)", "argType(Orv::Name)",
                        "introspection(2)"}));
    EXPECT_EQ(registry->texts(), (Log{"handleAttr(kid)", "handleAttrContextExit()"}));
    ASSERT_EQ(owner->attributeQ().size(), 1u);
    OrvAttr const& a = *owner->attributeQ()[0];
    EXPECT_EQ(owner->type_Attr().attr(N("kid")).ptr(), &a);
    EXPECT_EQ(a.id(), 308);
    EXPECT_EQ(a.type(), childType());
    EXPECT_EQ(a.flags(), (OrvAttr::AttrFlags{0x08220143u, 0x11000400u}));
  }
}

// The key attribute is looked up by name on the owner. If it is not there, the definition still
// goes through, with a null key attribute but with the key's type and name set.
TEST_F(Prepared, AChildCollectionLooksItsKeyUpOnTheOwnerAndGetsSixSettingsInOrder) {
  for (bool keyHeld : {false, true}) {
    SCOPED_TRACE(keyHeld);
    SetUp();
    // An old perFapInfo is present in both runs, so replacement is covered here too. The log must
    // show no ", still held".
    owner->type_Attr().attrAdd(Orv::newObject<OrvAttr>(N("perFapInfo"), nameType(), 999));
    if (keyHeld)
      owner->type_Attr().attrAdd(Orv::newObject<OrvAttr>(N("fapName"), nameType(), 258));
    reg::defineAttr(*registry, owner.ptr(),
                    AttrDef{"perFapInfo", Kind::childCollection, 258, &childType,
                            &Orv::Builtin<Orv::String8>::_fwkType, "fapName", "Orv::String"});
    // One creation and six settings. The runs differ in the first entry alone, which reads "key
    // fapName" or "key null".
    EXPECT_EQ(log,
              (Log{keyHeld ? "attrIs(perFapInfo, key fapName)" : "attrIs(perFapInfo, key null)",
                   "keyType(String)", "argName(fapName)", "argType(Orv::String)",
                   "keyAttrName(fapName)", "zero(0)", "introspection(34)"}));
    EXPECT_EQ(registry->texts(), (Log{"handleAttr(perFapInfo)", "handleAttrContextExit()"}));
    // Looked up by name, because with the key held the owner's queue contains fapName as well.
    OrvAttr const* a = owner->type_Attr().attr(N("perFapInfo")).ptr();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->keyAttr() != nullptr, keyHeld);
    EXPECT_EQ(a->flags(), (OrvAttr::AttrFlags{0x09A20143u, 0x11000400u}));
  }
}

// These kinds reach the registry as one defNoninstantiatingAttr call that carries the flag words,
// the introspection flags and the id. For logInterface the line ends in "8, 7": introspection 8,
// then id 7.
TEST_F(Prepared, TheOtherKindsPassTheirConstantsAndOnlyACollectionFetchesAKey) {
  struct Case {
    Kind kind;
    char const* line;
    Log fetches;
  };
  std::vector<Case> const cases = {
      {Kind::field,
       "defNoninstantiatingAttr(Owner, a, bool, null, 0x00220109 0x40000400, 2, 7)",
       {"value"}},
      {Kind::logInterface,
       "defNoninstantiatingAttr(Owner, a, bool, null, 0x00022001 0x00000400, 8, 7)",
       {"value"}},
      {Kind::settable,
       "defNoninstantiatingAttr(Owner, a, bool, null, 0x00220143 0x01000400, 2, 7)",
       {"value"}},
      {Kind::collection,
       "defNoninstantiatingAttr(Owner, a, bool, U32, 0x01A20143 0x01000400, 2, 7)",
       {"key", "value"}},
      {Kind::key,
       "defNoninstantiatingAttr(Owner, a, bool, null, 0x00200001 0x00000400, 0, 7)",
       {"value"}},
      {Kind::constant,
       "defNoninstantiatingAttr(Owner, a, bool, null, 0x00220001 0x40000410, 0, 7)",
       {"value"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    // Both fetch functions are given for every kind, so it is the kind and not a missing function
    // that decides whether the key is fetched.
    reg::defineAttr(*registry, owner.ptr(), AttrDef{"a", c.kind, 7, &valueFetch, &keyFetch});
    EXPECT_EQ(registry->texts(), Log{c.line});
    EXPECT_EQ(fetchLog(), c.fetches);
    EXPECT_EQ(owner->attributeQ().size(), 1u);
    // An empty log shows that PreparedTypeAttr was not asked to create an attribute, unlike for
    // the two child kinds.
    EXPECT_TRUE(log.empty());
  }
}

// A descriptor kept for the process, as the accessors keep theirs.
OrvType* kept(char const* name, OrvType* base = nullptr) {
  // As in childType, release() leaves the descriptor alive for good. The callers store the result
  // in function-local statics, so each makes its descriptor once.
  return Orv::newObject<OrvType>(N(name), nullptr, base, OrvType::OrvTypeFlags{}).release();
}

// A small file: one value type, one entity and a base, with tables as the generator writes them.
OrvType* fileBase() {
  static OrvType* const t = kept("Base");
  return t;
}
OrvType* fileValue() {
  static OrvType* const t = kept("Val");
  return t;
}
OrvType* fileEntity() {
  static OrvType* const t = kept("Ent", fileBase());
  return t;
}
// Only the address of this object is used in the tables. Its value plays no part.
char const token = 0;
constexpr char const* kNamespaces[] = {"Hardware", "VornL3Unicast"};
// Two of the three entries carry a pair of pointers, which gives the four pointer accesses that
// the active run expects. The table holds function addresses, so no descriptor is made until the
// file is run.
constexpr reg::Fetch kFetches[] = {
    {&fileEntity, &token, &token}, {&fileValue}, {&fileBase, &token, &token}};
constexpr reg::CtorArg kValueArgs[] = {{"x", "U32"}};
constexpr reg::CtorArg kEntityArgs[] = {{"name", "Orv::Name"}};
constexpr AttrDef kValueAttrs[] = {{"x", Kind::field, 2, &Orv::Builtin<unsigned int>::_fwkType}};
constexpr AttrDef kEntityAttrs[] = {
    {"orvHasAttrLogInterface", Kind::logInterface, 154, &Orv::Builtin<bool>::_fwkType},
    {"count", Kind::settable, 258, &Orv::Builtin<unsigned int>::_fwkType}};
// The value type stands first, and the expected calls follow this order and not that of kFetches,
// where the entity leads. The trailing "x" names the value attribute, which the entity row leaves
// out.
constexpr reg::TypeDef kTypes[] = {
    {&fileValue, false, 4, kValueArgs, kValueAttrs, "x"},
    {&fileEntity, true, 64, kEntityArgs, kEntityAttrs},
};
constexpr reg::FileDef kFile = {kNamespaces, kFetches, kTypes};

struct File : ::testing::Test {
  void SetUp() override {
    registry = Orv::newObject<Testing::RecordingRegistry>();
    // registerFile is given no registry, so the fixture installs its own as the global one.
    // TearDown removes it again to keep it from receiving calls made after the test.
    Orv::IntrospectionReactor::globalIs(registry);
  }
  void TearDown() override { Orv::IntrospectionReactor::globalIs(nullptr); }
  Ptr<Testing::RecordingRegistry> registry;
};

TEST_F(File, AnInactiveRegistryGetsNothingAndTheFlagStaysClear) {
  bool done = false;
  // A null activity and an activity made with 0 both count as inactive.
  for (bool nullActivity : {true, false}) {
    registry->activityIs(nullActivity ? nullptr
                                      : Orv::newObject<Orv::IntrospectionReactor::Activity>(0));
    auto const calls = Orv::IntrospectionReactor::globalCalls();
    reg::registerFile(kFile, done);
    // The second call shows that an inactive run doesn't use up the file: the flag is still false,
    // so the registry is consulted again and the call count rises by 2.
    reg::registerFile(kFile, done);
    EXPECT_FALSE(done);
    EXPECT_EQ(Orv::IntrospectionReactor::globalCalls(), calls + 2); // each call tests again
    EXPECT_TRUE(registry->calls.empty());
  }
}

TEST_F(File, AnActiveRunDescribesEveryTypeOnceAndThenOnlyTestsItsFlag) {
  // The base holds two attributes: every entity gets both copied, in order, before 154.
  fileBase()->attributeQEnq(Orv::newObject<OrvAttr>(N("b1"), nameType(), 150));
  fileBase()->attributeQEnq(Orv::newObject<OrvAttr>(N("b2"), nameType(), 151));
  bool done = false;
  // The counter is shared by the whole process, so the test compares the difference and not the
  // absolute value.
  auto const accesses = Orv::forcePointerAccessCalls();
  reg::registerFile(kFile, done);
  EXPECT_TRUE(done);
  EXPECT_EQ(Orv::forcePointerAccessCalls(), accesses + 4);
  // Scopes nest: Val is closed before Ent opens. Of the three exits at the end, the first closes
  // Ent and the other two close the namespaces.
  EXPECT_EQ(
      registry->texts(),
      (Log{"handleNameSpace(Hardware)", "handleNameSpace(VornL3Unicast)", "handleType(Val, null)",
           "defNoninstantiatingAttr(Val, x, U32, null, 0x00220109 0x40000400, 2, 2)",
           "handleScopeExit()", "handleType(Ent, Base)", "handleAttr(b1)",
           "handleAttrContextExit()", "handleAttr(b2)", "handleAttrContextExit()",
           "defNoninstantiatingAttr(Ent, orvHasAttrLogInterface, bool, null, 0x00022001 "
           "0x00000400, 8, 154)",
           "defNoninstantiatingAttr(Ent, count, U32, null, 0x00220143 0x01000400, 2, 258)",
           "handleScopeExit()", "handleScopeExit()", "handleScopeExit()"}));
  // Constructor arguments come before the first attribute.
  for (auto const& c : registry->calls) {
    // rfind with position 0 is a test for a prefix. The open bracket in "handleAttr(" keeps
    // handleAttrContextExit out of the match.
    if (c.text.rfind("defNoninstantiatingAttr", 0) == 0 || c.text.rfind("handleAttr(", 0) == 0) {
      EXPECT_EQ(c.ctorArgs, 1u) << c.text;
    }
  }
  OrvType* e = fileEntity();
  // Four attributes: the copies b1 and b2, then the entity's own 154 and 258.
  ASSERT_EQ(e->attributeQ().size(), 4u);
  EXPECT_EQ(e->attributeQ()[0]->name(), N("b1"));
  // The copy is a new object that belongs to the entity. The base keeps its own attribute, as the
  // differing addresses below show.
  EXPECT_EQ(e->attributeQ()[0]->owner(), e);
  EXPECT_NE(e->attributeQ()[0].ptr(), fileBase()->attributeQ()[0].ptr());
  EXPECT_EQ(e->attributeQ()[1]->name(), N("b2"));
  EXPECT_EQ(e->typeFlags().value(), 0x2800000000000000ull);
  EXPECT_EQ(e->size(), 64u);
  OrvType* v = fileValue();
  EXPECT_EQ(v->typeFlags().value(), 0x2000000000000001ull);
  EXPECT_EQ(v->attributeQ().size(), 1u);
  EXPECT_EQ(v->valAttr(), v->type_Attr().attr(N("x")).ptr());

  auto const calls = Orv::IntrospectionReactor::globalCalls();
  auto const recorded = registry->calls.size();
  // With the flag set the call returns before it even asks for the global registry, so neither
  // counter moves.
  reg::registerFile(kFile, done);
  EXPECT_EQ(Orv::IntrospectionReactor::globalCalls(), calls);
  EXPECT_EQ(registry->calls.size(), recorded);
}

// A second file, to fail part-way.
OrvType* failValue() {
  // The failing file has descriptors of its own. The first file's are static and may already have
  // been described by the test above, which would spoil the checks for an undescribed type.
  static OrvType* const t = kept("FVal");
  return t;
}
OrvType* failEntity() {
  static OrvType* const t = kept("FEnt", fileBase());
  return t;
}
constexpr reg::Fetch kFailFetches[] = {
    {&failEntity, &token, &token}, {&failValue}, {&fileBase, &token, &token}};
// The failure is placed in the middle, so that one attribute comes before it and one after.
constexpr AttrDef kFailAttrs[] = {
    {"first", Kind::settable, 258, &Orv::Builtin<unsigned int>::_fwkType},
    {"boom", Kind::settable, 259, &Orv::Builtin<unsigned int>::_fwkType},
    {"after", Kind::settable, 260, &Orv::Builtin<unsigned int>::_fwkType}};
// The entity comes first here, the reverse of kTypes, so a failure inside it leaves a whole type
// still to be described.
constexpr reg::TypeDef kFailTypes[] = {
    {&failEntity, true, 64, kEntityArgs, kFailAttrs},
    {&failValue, false, 4, kValueArgs, kValueAttrs},
};
constexpr reg::FileDef kFailFile = {kNamespaces, kFailFetches, kFailTypes};

TEST_F(File, AFailurePartWayLeavesTheFlagSetTheRestUndescribedAndTheScopesOpen) {
  // Makes the recording registry throw when "boom" is defined on FEnt. Other definitions go
  // through as usual.
  registry->throwOwner = "FEnt";
  registry->throwAttr = "boom";
  bool done = false;
  EXPECT_THROW(reg::registerFile(kFailFile, done), std::runtime_error);
  // The flag is true although the run failed, so it must be set before the describing starts and
  // is not cleared by the exception.
  EXPECT_TRUE(done);
  std::size_t exits = 0;
  for (auto const& c : registry->calls)
    exits += c.text == "handleScopeExit()";
  // No scope was closed, neither that of FEnt nor those of the two namespaces, as the exception
  // skips the exits.
  EXPECT_EQ(exits, 0u);
  // The registry notes the call and then throws, so "boom" is the last entry even though the
  // attribute never reaches the type.
  EXPECT_EQ(registry->calls.back().text.rfind("defNoninstantiatingAttr(FEnt, boom", 0), 0u);
  EXPECT_FALSE(failEntity()->type_Attr().attr(N("after")));
  EXPECT_FALSE(failEntity()->type_Attr().attr(N("boom")));
  EXPECT_TRUE(failEntity()->type_Attr().attr(N("first")));
  // FVal comes after the failure, so it still has the empty flags and the empty queue that kept()
  // gave it.
  EXPECT_EQ(failValue()->typeFlags().value(), 0u);
  EXPECT_TRUE(failValue()->attributeQ().empty());
  auto const calls = Orv::IntrospectionReactor::globalCalls();
  auto const recorded = registry->calls.size();
  // A failed file is not tried again. The second call sees the flag and returns without an
  // exception, so FEnt stays half described and the rest of the file undescribed.
  EXPECT_NO_THROW(reg::registerFile(kFailFile, done));
  EXPECT_EQ(Orv::IntrospectionReactor::globalCalls(), calls);
  EXPECT_EQ(registry->calls.size(), recorded);
}

} // namespace
