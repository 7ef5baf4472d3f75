// Construction, attribute names and the zero-references hook of all entity classes.
#include <gtest/gtest.h>

#include "support/AllEntities.h"
#include "support/Attach.h"

namespace {

using namespace Testing;

// The typed tests run the same checks on each class in AllEntityTypes: a new entity has zero
// counters and no reactors, names its own attribute ids, and passes zero-references calls on to
// its reactors. EntityInfo supplies what differs by class, such as how to build one, its last id
// and its recorder. The plain tests that follow pin concrete names and values, which catches a
// wrong mapping that the generic checks would accept.
template <class X> class EntityFrame : public ::testing::Test {};
TYPED_TEST_SUITE(EntityFrame, AllEntityTypes, EntityTypeNames);

TYPED_TEST(EntityFrame, ConstructsQuietlyWithAnEmptyHeader) {
  using X = TypeParam;
  Orv::Ptr<X> e = EntityInfo<X>::make(Orv::Name("e1"));
  EXPECT_EQ(e->name(), Orv::Name("e1"));
  EXPECT_EQ(e->changeCount(), 0u);
  EXPECT_EQ(e->secondCount(), 0u);
  EXPECT_EQ(e->parent(), nullptr);
  EXPECT_EQ(e->orvParentAttrWord(), 136u);
  EXPECT_EQ(e->orvNotifieeList().count(), 0u);
  EXPECT_EQ(e->orvNotifieeList().generation(), 0u);
  EXPECT_EQ(e->references(), 1u);
  EXPECT_TRUE(e->orvHasAttrLogInterface());
  EXPECT_EQ(e->fwkType(), X::_fwkType());
  EXPECT_NE(X::_fwkType(), nullptr);
}

TYPED_TEST(EntityFrame, NamesItsOwnIdsAndLeavesTheRestToTheBase) {
  using X = TypeParam;
  Orv::Ptr<X> e = EntityInfo<X>::make(Orv::Name("e1"));
  // Calls qualified with Orv::Entity:: bypass virtual dispatch, which gives the base's answer for
  // the same object to compare with.
  Orv::Entity const& base = *e;
  for (Orv::AttributeId id = 258; id <= EntityInfo<X>::lastId; ++id) {
    EXPECT_FALSE(e->attributeString(id).empty()) << id;
    EXPECT_NE(e->attributeString(id), base.Orv::Entity::attributeString(id)) << id;
  }
  // These ids lie outside the class's own range, including the nearest on each side, 257 and
  // lastId + 1; -258 would catch a lookup that ignores the sign.
  for (Orv::AttributeId id : {0, 154, 257, EntityInfo<X>::lastId + 1, -258})
    EXPECT_EQ(e->attributeString(id), base.Orv::Entity::attributeString(id)) << id;
}

TYPED_TEST(EntityFrame, ZeroReferencesHookNotifiesInListOrder) {
  using X = TypeParam;
  using R = typename EntityInfo<X>::Recorder;
  Orv::Ptr<X> e = EntityInfo<X>::make(Orv::Name("e1"));
  e->zeroReferencesIs(true); // nobody registered: nothing happens

  auto log = std::make_shared<Log>();
  Orv::Ptr<R> n1 = Orv::newObject<R>(log, "n1");
  Orv::Ptr<R> n2 = Orv::newObject<R>(log, "n2");
  attach(*n1, e);
  attach(*n2, e);
  n1->throwInHandler = true;
  e->zeroReferencesIs(true);
  // Passing false is announced just like true, so the expected log holds the same three entries
  // twice.
  e->zeroReferencesIs(false);
  EXPECT_EQ(*log, (Log{"n1:onZeroReferences()", "n1:exception(5)", "n2:onZeroReferences()",
                       "n1:onZeroReferences()", "n1:exception(5)", "n2:onZeroReferences()"}));
  EXPECT_EQ(e->changeCount(), 0u);
  EXPECT_EQ(e->secondCount(), 0u);
}

struct NameCase {
  // Not owning: the pointers declared at the top of the test keep the entities alive through the
  // loop.
  Orv::Entity const* entity;
  Orv::AttributeId id;
  char const* name;
};

TEST(EntityNames, KnownExamples) {
  auto status = Orv::newObject<vu::Status>(Orv::Name("s"));
  auto cli = Orv::newObject<vu::CliConfig>(Orv::Name("c"));
  auto request = Orv::newObject<vu::Request>(Orv::Name("r"));
  auto acl = Orv::newObject<vu::AclRoute::Status>(Orv::Name("a"));
  auto fap = Orv::newObject<vu::TableFapAuditInfo>(Orv::Name("f"), Orv::String8("f"));
  for (NameCase const& c : {NameCase{status.ptr(), 258, "statusResponseId"},
                            NameCase{status.ptr(), 283, "inUseArpEntries"},
                            NameCase{status.ptr(), 308, "lemV4RouteStats"},
                            NameCase{status.ptr(), 318, "ecmpPreferLocal"},
                            NameCase{cli.ptr(), 258, "aradIp6HostRouteInLemDefault"},
                            NameCase{request.ptr(), 258, "statusRequestId"},
                            NameCase{acl.ptr(), 260, "ipv4EgAclLabel"},
                            NameCase{fap.ptr(), 258, "fapName"}})
    EXPECT_EQ(c.entity->attributeString(c.id), Orv::String8(c.name)) << c.id;
  // Request's own ids end at 258, so the next one must get the base's answer.
  EXPECT_EQ(request->attributeString(259), request->Orv::Entity::attributeString(259));
}

TEST(EntityFrameTableFapAuditInfo, KeepsNameAndFapNameApart) {
  // The two texts differ so that swapped constructor arguments would show.
  auto fap = Orv::newObject<vu::TableFapAuditInfo>(Orv::Name("row"), Orv::String8("fap3"));
  EXPECT_EQ(fap->name(), Orv::Name("row"));
  EXPECT_EQ(fap->fapName(), Orv::String8("fap3"));
}

TEST(EntityFrameCliConfig, TheConstantIsAlwaysTrue) {
  // Checked while compiling, so a change of the constant, or making it non-constexpr, breaks the
  // build instead of failing at run time.
  static_assert(vu::CliConfig::aradIp6HostRouteInLemDefault());
}

} // namespace
