// The 32 descriptors and their accessors, and what the registration (run at load, with the
// default registry active) leaves in them: against the generator's model for every definition,
// and against a table of rows copied by hand for the anchors.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orv/Builtin.h"
#include "Orv/OrvType.h"
#include "VornL3Unicast/Testing/AclIntfRegistry.h"
#include "VornL3Unicast/Testing/AuditStatusRegistry.h"
#include "VornL3Unicast/Testing/StatusRegistry.h"
#include "VornL3Unicast/Testing/VornL3CliConfigRegistry.h"
#include "support/AllEntities.h"
#include "support/AllValues.h"

namespace {

namespace vu = Hardware::VornL3Unicast;
using Orv::Name;
using Orv::OrvAttr;
using Orv::OrvType;

// Names are compared as Orv::Name throughout these tests, so expected text goes through String8
// first.
Name N(char const* s) { return Name(Orv::String8(s)); }

// The 32 types as the descriptor Parts name them, copied by hand.
struct TypeRow {
  // Used as a trace and failure label and not compared with the descriptor. It tells apart the two
  // rows whose short name is "Status", vu::Status and vu::AclRoute::Status.
  char const* qualified;
  char const* shortName;
  // Decides the expected base: the descriptor of Orv::Entity when true, a null base when false.
  bool entity;
  // The accessor's address is kept instead of its result, so building the table fetches no
  // descriptor and a test can call the accessor twice to see that the answer is the same.
  OrvType const* (*accessor)();
};
// The table is built on the first call and shared by the tests that loop over it. A type missing
// here escapes those loops without a failure, so a new type needs its row.
std::vector<TypeRow> const& allTypes() {
  static std::vector<TypeRow> const rows = {
      {"Request", "Request", true, &vu::Request::_fwkType},
      {"RouteStats", "RouteStats", false, &vu::RouteStats::_fwkType},
      {"SchanStats", "SchanStats", false, &vu::SchanStats::_fwkType},
      {"JLpmStats", "JLpmStats", false, &vu::JLpmStats::_fwkType},
      {"JLpmDetailStats", "JLpmDetailStats", false, &vu::JLpmDetailStats::_fwkType},
      {"LpmStats", "LpmStats", false, &vu::LpmStats::_fwkType},
      {"LpmDetailStats", "LpmDetailStats", false, &vu::LpmDetailStats::_fwkType},
      {"PetraFecStats", "PetraFecStats", false, &vu::PetraFecStats::_fwkType},
      {"FecStats", "FecStats", false, &vu::FecStats::_fwkType},
      {"FecQuarantineStats", "FecQuarantineStats", false, &vu::FecQuarantineStats::_fwkType},
      {"LemCmdsStats", "LemCmdsStats", false, &vu::LemCmdsStats::_fwkType},
      {"LemRouteStats", "LemRouteStats", true, &vu::LemRouteStats::_fwkType},
      {"InternalState", "InternalState", false, &vu::InternalState::_fwkType},
      {"FecCountStats", "FecCountStats", false, &vu::FecCountStats::_fwkType},
      {"Host6RouteStats", "Host6RouteStats", false, &vu::Host6RouteStats::_fwkType},
      {"Host6RouteDetailStats", "Host6RouteDetailStats", false,
       &vu::Host6RouteDetailStats::_fwkType},
      {"TimingMarkers", "TimingMarkers", false, &vu::TimingMarkers::_fwkType},
      {"CmdRingStats", "CmdRingStats", false, &vu::CmdRingStats::_fwkType},
      {"RestartHelperStats", "RestartHelperStats", false, &vu::RestartHelperStats::_fwkType},
      {"Status", "Status", true, &vu::Status::_fwkType},
      {"AradVxlanRoutingStatus", "AradVxlanRoutingStatus", true,
       &vu::AradVxlanRoutingStatus::_fwkType},
      {"RestartCompletionStatus", "RestartCompletionStatus", true,
       &vu::RestartCompletionStatus::_fwkType},
      {"AuditRequest", "AuditRequest", true, &vu::AuditRequest::_fwkType},
      {"TableFapAuditInfo", "TableFapAuditInfo", true, &vu::TableFapAuditInfo::_fwkType},
      {"TableAuditInfo", "TableAuditInfo", true, &vu::TableAuditInfo::_fwkType},
      {"ShadowAuditInfo", "ShadowAuditInfo", true, &vu::ShadowAuditInfo::_fwkType},
      {"AuditStatus", "AuditStatus", true, &vu::AuditStatus::_fwkType},
      {"LpmLevelBits", "LpmLevelBits", false, &vu::LpmLevelBits::_fwkType},
      {"CliConfig", "CliConfig", true, &vu::CliConfig::_fwkType},
      {"AclRoute::Ipv4EgressAclLabel", "Ipv4EgressAclLabel", false,
       &vu::AclRoute::Ipv4EgressAclLabel::_fwkType},
      {"AclRoute::Config", "Config", true, &vu::AclRoute::Config::_fwkType},
      {"AclRoute::Status", "Status", true, &vu::AclRoute::Status::_fwkType},
  };
  return rows;
}

TEST(Descriptors, EachTypeHasOneStableDescriptorWithItsShortNameAndBase) {
  // Collects descriptors by address. An insert that reports false means that two rows share one
  // descriptor, which comparing short names could not show.
  std::set<OrvType const*> seen;
  for (TypeRow const& row : allTypes()) {
    SCOPED_TRACE(row.qualified);
    OrvType const* t = row.accessor();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(row.accessor(), t);
    EXPECT_TRUE(seen.insert(t).second);
    EXPECT_EQ(t->shortName(), N(row.shortName));
    EXPECT_EQ(t->baseType(), row.entity ? Orv::Entity::_fwkType() : nullptr);
    // A descriptor's own fwkType is the runtime's, not the described type's.
    EXPECT_NE(t->fwkType(), t);
  }
  // The set above already implies this. It is spelled out for the pair that shares the short name
  // "Status", where a lookup by name could mix the two up.
  EXPECT_NE(vu::Status::_fwkType(), vu::AclRoute::Status::_fwkType());
}

// Works from the base's side: the list of derived types kept by Orv::Entity must hold an entity's
// descriptor once, and a value type's descriptor not at all.
TEST(Descriptors, EveryEntityDescriptorIsDerivedFromTheEntityBaseOnce) {
  std::vector<OrvType const*> entities;
  for (TypeRow const& row : allTypes())
    if (row.entity)
      entities.push_back(row.accessor());
  auto const derived = Orv::Entity::_fwkType()->derivedTypeQ();
  // Counting, instead of searching for a first match, makes a descriptor that was entered twice
  // fail with 2 as well as a missing one with 0.
  for (OrvType const* e : entities)
    EXPECT_EQ(
        std::count_if(derived.begin(), derived.end(), [&](auto const& d) { return d.ptr() == e; }),
        1)
        << e->shortName().str();
  for (TypeRow const& row : allTypes()) {
    if (!row.entity) {
      EXPECT_EQ(std::count_if(derived.begin(), derived.end(),
                              [&](auto const& d) { return d.ptr() == row.accessor(); }),
                0);
    }
  }
}

template <class V> class ValueDescriptor : public ::testing::Test {};
using AllValueTypes = Testing::WithAllValues<::testing::Types>;
struct ValueNames {
  // GoogleTest calls this to label a typed test's instances by type name instead of by number. The
  // index is not needed, because the type alone selects the name.
  template <class V> static std::string GetName(int) {
    std::string n = Testing::ValueInfo<V>::name;
    return n;
  }
};
TYPED_TEST_SUITE(ValueDescriptor, AllValueTypes, ValueNames);

// Compares two routes to one descriptor: the member call on a value and the static accessor of its
// type.
TYPED_TEST(ValueDescriptor, AValueReachesItsDescriptor) {
  // The braces matter: a const object of a class without its own default constructor can't be left
  // without an initializer.
  TypeParam const v{};
  EXPECT_EQ(v.fwkType(), TypeParam::_fwkType());
}

template <class X> class EntityDescriptor : public ::testing::Test {};
TYPED_TEST_SUITE(EntityDescriptor, Testing::AllEntityTypes, Testing::EntityTypeNames);

// The call goes through a PtrInterface pointer, so it yields the entity's own descriptor only if
// fwkType() dispatches on the object's real type.
TYPED_TEST(EntityDescriptor, AnEntityReachesItsDescriptorThroughItsBase) {
  // This Ptr has to stay in scope while base is used, since base is a plain pointer that keeps
  // nothing alive.
  Orv::Ptr<TypeParam> e = Testing::EntityInfo<TypeParam>::make(N("e"));
  Orv::PtrInterface const* base = e.ptr();
  EXPECT_EQ(base->fwkType(), TypeParam::_fwkType());
}

// Registration kinds by name, copied by hand: the flag words and introspection flags.
struct KindRow {
  char const* kind;
  std::uint32_t low, high;
  int introspection;
};
// Finds a row by text, comparing contents and not addresses. The returned reference points into a
// static table and stays valid after the call.
KindRow const& kindRow(std::string const& kind) {
  // The rows can be checked against each other. Going from settable to child adds 0x08000000 to
  // the low word and 0x10000000 to the high word, and going from collection to childCollection
  // adds the same two bits. From settable to collection, and from child to childCollection, the
  // low word gains 0x01800000.
  static std::vector<KindRow> const rows = {
      {"field", 0x00220109u, 0x40000400u, 2},    {"logInterface", 0x00022001u, 0x00000400u, 8},
      {"settable", 0x00220143u, 0x01000400u, 2}, {"collection", 0x01A20143u, 0x01000400u, 2},
      {"child", 0x08220143u, 0x11000400u, 2},    {"childCollection", 0x09A20143u, 0x11000400u, 34},
      {"key", 0x00200001u, 0x00000400u, 0},      {"constant", 0x00220001u, 0x40000410u, 0},
  };
  for (KindRow const& r : rows)
    if (kind == r.kind)
      return r;
  // An unknown kind stops the test with an exception, so a misspelt kind in a table can't pass by
  // being compared with some other row.
  throw std::runtime_error("no kind " + kind);
}

// Joins the expected types of the four registration files into one list, in file order. The result
// is a fresh copy for the caller.
std::vector<Testing::ExpectedType> allExpected() {
  std::vector<Testing::ExpectedType> all;
  for (auto const* file : {&vu::StatusRegistration(), &vu::AuditStatusRegistration(),
                           &vu::VornL3CliConfigRegistration(), &vu::AclIntfRegistration()})
    all.insert(all.end(), file->begin(), file->end());
  return all;
}

// Walks the model and not the descriptors: for each expected type it checks the type's own
// settings, then its attributes by position, then its value attribute. The two totals at the end
// guard against lists that came out short.
TEST(Registered, EveryDefinitionMatchesTheModel) {
  std::size_t definitions = 0;
  std::size_t instantiating = 0;
  for (Testing::ExpectedType const& x : allExpected()) {
    SCOPED_TRACE(x.qualifiedName);
    OrvType const* t = x.type();
    // The two words share the bit 0x2000000000000000. An entity adds 0x0800000000000000, and a
    // value type adds the lowest bit instead.
    EXPECT_EQ(t->typeFlags().value(), x.isEntity ? 0x2800000000000000ull : 0x2000000000000001ull);
    EXPECT_EQ(t->constraintHookCalls(), 2u);
    // The model comparison asks only for a size other than zero. AnchorRowsHold compares the size
    // with sizeof for one entity and one value type.
    EXPECT_NE(t->size(), 0u);
    // ASSERT and not EXPECT: the loop below indexes both lists by the model's count, so a wrong
    // length has to end the test before an index runs past the end.
    ASSERT_EQ(t->constructorArgNames().size(), x.ctorArgs.size());
    ASSERT_EQ(t->constructorArgTypes().size(), x.ctorArgs.size());
    for (std::size_t i = 0; i < x.ctorArgs.size(); ++i) {
      EXPECT_EQ(t->constructorArgNames()[i], N(x.ctorArgs[i].first));
      EXPECT_EQ(t->constructorArgTypes()[i], N(x.ctorArgs[i].second));
    }
    // The entity base holds no attributes here, so the queue is exactly the definitions.
    ASSERT_EQ(t->attributeQ().size(), x.defs.size());
    // Definitions are matched by position, so the right attributes registered in a different order
    // fail here.
    for (std::size_t i = 0; i < x.defs.size(); ++i) {
      Testing::ExpectedDef const& d = x.defs[i];
      OrvAttr const& a = *t->attributeQ()[i];
      SCOPED_TRACE(d.name);
      KindRow const& k = kindRow(d.kind);
      EXPECT_EQ(a.name(), N(d.name));
      EXPECT_EQ(a.id(), d.id);
      EXPECT_EQ(a.owner(), t);
      EXPECT_EQ(a.flags().low, k.low);
      EXPECT_EQ(a.flags().high, k.high);
      EXPECT_EQ(a.introspectionFlags(), k.introspection);
      EXPECT_EQ(a.type(), d.type());
      // The model's keyType is a function pointer that may be null. It is called only when set,
      // and a null one means that the attribute must have no key type.
      EXPECT_EQ(a.keyType(), d.keyType ? d.keyType() : nullptr);
      // Both sides are char pointers, so one is made a std::string to compare the text instead of
      // the addresses.
      bool const inst = std::string(d.kind) == "child" || std::string(d.kind) == "childCollection";
      EXPECT_EQ(a.instantiating(), inst);
      // The queue and the lookup by name must lead to the same object, not to two attributes that
      // merely look equal.
      EXPECT_EQ(t->type_Attr().attr(N(d.name)).ptr(), &a);
      ++definitions;
      // Adds 1 for a child or childCollection and 0 for the other kinds.
      instantiating += inst;
    }
    // A null valueAttr in the model means that the type has no value attribute. Otherwise
    // valAttr() must be the very object that the lookup by name returns.
    if (x.valueAttr)
      EXPECT_EQ(t->valAttr(), t->type_Attr().attr(N(x.valueAttr)).ptr());
    else
      EXPECT_EQ(t->valAttr(), nullptr);
  }
  // Without these totals an empty list would pass, as its loop would check nothing. The 5 agrees
  // with the anchors below: two child attributes on Status and three child collections.
  EXPECT_EQ(definitions, 237u);
  EXPECT_EQ(instantiating, 5u);
}

// Anchor rows, copied by hand.
OrvAttr const* attrOf(OrvType const* t, char const* name) {
  // Gives null when the type has no attribute of that name. The fwkKey checks below rely on this,
  // and callers that read the attribute assert on it first.
  return t->type_Attr().attr(N(name)).ptr();
}

// Checks literal rows that don't come from the model, so a mistake shared by the model and the
// registration still shows up here. The flags come from kindRow, which is also copied by hand.
TEST(Registered, AnchorRowsHold) {
  OrvType const* status = vu::Status::_fwkType();
  OrvType const* u32 = Orv::Builtin<unsigned int>::_fwkType();
  OrvType const* u64 = Orv::Builtin<unsigned long long>::_fwkType();
  struct Row {
    OrvType const* owner;
    char const* name;
    Orv::AttributeId id;
    char const* kind;
    OrvType const* type;
    // Null for kinds without a key. In the rows below only the two collections on Status have one.
    OrvType const* key;
  };
  // Several rows pin down near-twins. "routes" is 64 bits wide in RouteStats but 32 in JLpmStats,
  // LpmStats and Host6RouteStats, and "cleanses" has id 2 in JLpmDetailStats but 3 in
  // LpmDetailStats.
  std::vector<Row> const rows = {
      {status, "numVrfs", 263, "settable", u32, nullptr},
      {status, "inUseArpEntries", 283, "collection", u32, Hardware::Vorn::FapId::_fwkType()},
      {status, "inUseArpBanks", 288, "collection", Orv::Builtin<bool>::_fwkType(), u32},
      {status, "numBackupViaUpdates", 304, "settable", u32, nullptr},
      {status, "lemV4RouteStats", 308, "child", vu::LemRouteStats::_fwkType(), nullptr},
      {status, "lemV6RouteStats", 309, "child", vu::LemRouteStats::_fwkType(), nullptr},
      {status, "statusUpdatedTime", 259, "settable", Orv::Builtin<double>::_fwkType(), nullptr},
      {vu::CliConfig::_fwkType(), "aradIp6HostRouteInLemDefault", 258, "constant",
       Orv::Builtin<bool>::_fwkType(), nullptr},
      {vu::TableFapAuditInfo::_fwkType(), "fapName", 258, "field",
       Orv::Builtin<Orv::String8>::_fwkType(), nullptr},
      {vu::TableFapAuditInfo::_fwkType(), "fwkKey", 0, "key",
       Orv::Builtin<Orv::String8>::_fwkType(), nullptr},
      {vu::TableAuditInfo::_fwkType(), "fwkKey", 0, "key", Orv::Name::_fwkType(), nullptr},
      {vu::ShadowAuditInfo::_fwkType(), "fwkKey", 0, "key", Orv::Name::_fwkType(), nullptr},
      {vu::LpmStats::_fwkType(), "tbaStats", 5, "field", Orv::Builtin<Orv::String8>::_fwkType(),
       nullptr},
      {vu::RouteStats::_fwkType(), "routes", 2, "field", u64, nullptr},
      {vu::JLpmStats::_fwkType(), "routes", 2, "field", u32, nullptr},
      {vu::LpmStats::_fwkType(), "routes", 2, "field", u32, nullptr},
      {vu::Host6RouteStats::_fwkType(), "routes", 2, "field", u32, nullptr},
      {vu::JLpmDetailStats::_fwkType(), "cleanses", 2, "field", u64, nullptr},
      {vu::LpmDetailStats::_fwkType(), "cleanses", 3, "field", u64, nullptr},
      {vu::AclRoute::Ipv4EgressAclLabel::_fwkType(), "value", 2, "field",
       Bridging::VlanIdOrNone::_fwkType(), nullptr},
  };
  for (Row const& r : rows) {
    // Gives labels such as "Status.numVrfs", which are needed because names like "routes" and
    // "fwkKey" occur under several owners.
    SCOPED_TRACE(r.owner->shortName().str() + "." + r.name);
    OrvAttr const* a = attrOf(r.owner, r.name);
    ASSERT_NE(a, nullptr);
    KindRow const& k = kindRow(r.kind);
    EXPECT_EQ(a->id(), r.id);
    EXPECT_EQ(a->type(), r.type);
    EXPECT_EQ(a->keyType(), r.key);
    EXPECT_EQ(a->flags().low, k.low);
    EXPECT_EQ(a->flags().high, k.high);
    EXPECT_EQ(a->introspectionFlags(), k.introspection);
  }
  // The child attributes: no key attribute, three settings, in place between 307 and 310.
  for (char const* name : {"lemV4RouteStats", "lemV6RouteStats"}) {
    OrvAttr const* a = attrOf(status, name);
    EXPECT_EQ(a->keyAttr(), nullptr);
    EXPECT_TRUE(a->keyAttrName().empty());
    EXPECT_EQ(a->keyType(), nullptr);
    // The length is asserted because element 0 is read next.
    ASSERT_EQ(a->constructorArgNames().size(), 1u);
    EXPECT_EQ(a->constructorArgNames()[0], N("name"));
    EXPECT_EQ(a->constructorArgTypes()[0], N("Orv::Name"));
  }
  auto const q = status->attributeQ();
  std::vector<Orv::AttributeId> ids;
  for (auto const& a : q)
    ids.push_back(a->id());
  // The expected list is 154 followed by the run from 258 to 318, which is 61 ids, so 62 in total.
  // Comparing whole vectors catches a gap, a duplicate or a swap.
  std::vector<Orv::AttributeId> want = {154};
  for (Orv::AttributeId id = 258; id <= 318; ++id)
    want.push_back(id);
  EXPECT_EQ(ids, want);
  // Id 154 takes index 0, so an id in the run sits at 1 + id - 258. For 307 that is index 50,
  // right before the two child attributes at 51 and 52.
  EXPECT_EQ(q[1 + 307 - 258]->name(), N("lemCmdsStats"));

  // The child collections.
  struct ChildRow {
    OrvType const* owner;
    char const* name;
    Orv::AttributeId id;
    OrvType const* child;
    OrvType const* key;
    // Checked twice below, as the key attribute's name and as the name of the single constructor
    // argument.
    char const* keyName;
    // The argument type is text and need not repeat the key's type: a String8 key goes with
    // "Orv::String".
    char const* argType;
  };
  std::vector<ChildRow> const children = {
      {vu::TableAuditInfo::_fwkType(), "perFapInfo", 258, vu::TableFapAuditInfo::_fwkType(),
       Orv::Builtin<Orv::String8>::_fwkType(), "fapName", "Orv::String"},
      {vu::ShadowAuditInfo::_fwkType(), "table", 258, vu::TableAuditInfo::_fwkType(),
       Orv::Name::_fwkType(), "name", "Orv::Name"},
      {vu::AuditStatus::_fwkType(), "auditInfo", 261, vu::ShadowAuditInfo::_fwkType(),
       Orv::Name::_fwkType(), "name", "Orv::Name"},
  };
  for (ChildRow const& c : children) {
    SCOPED_TRACE(c.name);
    OrvAttr const* a = attrOf(c.owner, c.name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->id(), c.id);
    EXPECT_EQ(a->type(), c.child);
    EXPECT_EQ(a->keyType(), c.key);
    EXPECT_EQ(a->keyAttr(), nullptr); // no owner holds an attribute of the key's name
    EXPECT_EQ(a->keyAttrName(), N(c.keyName));
    EXPECT_EQ(a->zeroSetting(), 0);
    EXPECT_EQ(a->introspectionFlags(), 34);
    ASSERT_EQ(a->constructorArgNames().size(), 1u);
    EXPECT_EQ(a->constructorArgNames()[0], N(c.keyName));
    EXPECT_EQ(a->constructorArgTypes()[0], N(c.argType));
  }

  // fwkKey comes last, and only on the three types held in child collections.
  for (OrvType const* t : {vu::TableFapAuditInfo::_fwkType(), vu::TableAuditInfo::_fwkType(),
                           vu::ShadowAuditInfo::_fwkType()})
    EXPECT_EQ(t->attributeQ().back()->name(), N("fwkKey"));
  for (OrvType const* t :
       {vu::AuditRequest::_fwkType(), vu::AuditStatus::_fwkType(), vu::CliConfig::_fwkType(),
        vu::AclRoute::Config::_fwkType(), vu::AclRoute::Status::_fwkType()})
    EXPECT_EQ(attrOf(t, "fwkKey"), nullptr);

  // TimingMarkers: attributes of double, constructor arguments of "Orv::Seconds".
  OrvType const* tm = vu::TimingMarkers::_fwkType();
  // The attribute count is asserted first, as the loop reads sixteen elements by index.
  ASSERT_EQ(tm->attributeQ().size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(tm->attributeQ()[i]->type(), Orv::Builtin<double>::_fwkType());
    EXPECT_EQ(tm->constructorArgTypes()[i], N("Orv::Seconds"));
  }
  EXPECT_EQ(vu::LpmStats::_fwkType()->constructorArgTypes()[3], N("Orv::String"));

  // Only the VLAN label names a value attribute.
  for (TypeRow const& row : allTypes()) {
    // Rows are told apart by descriptor address and not by short name. The label's own value
    // attribute is checked right after the loop.
    if (row.accessor() != vu::AclRoute::Ipv4EgressAclLabel::_fwkType()) {
      EXPECT_EQ(row.accessor()->valAttr(), nullptr) << row.qualified;
    }
  }
  EXPECT_EQ(vu::AclRoute::Ipv4EgressAclLabel::_fwkType()->valAttr(),
            attrOf(vu::AclRoute::Ipv4EgressAclLabel::_fwkType(), "value"));

  // The two ACL-route entities: equal lists in distinct descriptors.
  auto const cq = vu::AclRoute::Config::_fwkType()->attributeQ();
  auto const sq = vu::AclRoute::Status::_fwkType()->attributeQ();
  ASSERT_EQ(cq.size(), sq.size());
  for (std::size_t i = 0; i < cq.size(); ++i) {
    // Compares addresses: the two types must not share attribute objects, even though the lines
    // below require the contents to agree.
    EXPECT_NE(cq[i].ptr(), sq[i].ptr());
    EXPECT_EQ(cq[i]->name(), sq[i]->name());
    EXPECT_EQ(cq[i]->id(), sq[i]->id());
    EXPECT_EQ(cq[i]->type(), sq[i]->type());
    EXPECT_EQ(cq[i]->keyType(), sq[i]->keyType());
    EXPECT_EQ(cq[i]->flags(), sq[i]->flags());
  }

  // Constructor arguments of the entities.
  for (TypeRow const& row : allTypes()) {
    if (!row.entity)
      continue;
    OrvType const* t = row.accessor();
    // TableFapAuditInfo is the one entity that takes a second constructor argument, fapName after
    // name. The others take just the name.
    bool const fap = t == vu::TableFapAuditInfo::_fwkType();
    ASSERT_EQ(t->constructorArgNames().size(), fap ? 2u : 1u) << row.qualified;
    EXPECT_EQ(t->constructorArgNames()[0], N("name"));
    EXPECT_EQ(t->constructorArgTypes()[0], N("Orv::Name"));
    if (fap) {
      EXPECT_EQ(t->constructorArgNames()[1], N("fapName"));
      EXPECT_EQ(t->constructorArgTypes()[1], N("Orv::String"));
    }
  }
  // One entity and one value type stand as samples that the registered size is the size of the C++
  // class.
  EXPECT_EQ(vu::Status::_fwkType()->size(), sizeof(vu::Status));
  EXPECT_EQ(vu::RouteStats::_fwkType()->size(), sizeof(vu::RouteStats));
}

} // namespace
