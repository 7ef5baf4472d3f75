// The typed readers of entity references, Orv::strepToValue<Orv::Ptr<X>>, and the entity
// descriptors' text hand-off built on them: the reader's error first, then a reference to
// another type, then text left over; None gives null.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "Orv/Dir.h"
#include "Orv/Exception.h"
#include "Orv/GenericIf.h"
#include "support/AllEntities.h"

namespace {

using namespace Testing;

// An entity of another type than X, for the conversion error.
template <class X>
using Other = std::conditional_t<std::is_same_v<X, vu::AuditStatus>, vu::Status, vu::AuditStatus>;

// One X and one entity of another type, entered in the root directory as 'mine' and 'other'.
template <class X> class Reference : public ::testing::Test {
protected:
  void SetUp() override {
    Orv::Dir::root()->entryIs(Orv::Name("mine"), mine);
    Orv::Dir::root()->entryIs(Orv::Name("other"), other);
  }
  void TearDown() override {
    (void)Orv::Dir::root()->entryDel(Orv::Name("mine"));
    (void)Orv::Dir::root()->entryDel(Orv::Name("other"));
  }
  static Orv::Ptr<X> parse(std::string const& text) {
    return Orv::strepToValue<Orv::Ptr<X>>(Orv::String8(text), nullptr);
  }
  // The message of what reading `text` raises, through the reader and through the
  // descriptor's text hand-off, which must raise the same and build nothing.
  std::string refusal(std::string const& text) {
    std::uint32_t const held = mine->references();
    std::string first, second;
    try {
      (void)parse(text);
    } catch (Orv::RangeException const& e) {
      first = e.what();
    }
    try {
      (void)X::_fwkType()->genericIf(Orv::String8(text), false);
    } catch (Orv::RangeException const& e) {
      second = e.what();
    }
    EXPECT_EQ(first, second) << "the text hand-off passes the reader's failure on";
    EXPECT_EQ(mine->references(), held) << "no reference kept";
    return first;
  }

  Orv::Ptr<X> mine = EntityInfo<X>::make(Orv::Name("m"));
  Orv::Ptr<Other<X>> other = EntityInfo<Other<X>>::make(Orv::Name("o"));
};
TYPED_TEST_SUITE(Reference, AllEntityTypes, EntityTypeNames);

TYPED_TEST(Reference, AReferenceToItsOwnTypeGivesThatEntity) {
  std::uint32_t const held = this->mine->references();
  {
    Orv::Ptr<TypeParam> const p = this->parse(" 'mine' ");
    EXPECT_EQ(p, this->mine);
    EXPECT_EQ(this->mine->references(), held + 1) << "a counted pointer";
  }
  EXPECT_EQ(this->mine->references(), held);
  {
    // The text hand-off wraps the entity the reference names, with the const flag asked for.
    Orv::Ptr<Orv::GenericIf> const w =
        TypeParam::_fwkType()->genericIf(Orv::String8("'mine'"), true);
    auto const* entityIf = dynamic_cast<Orv::GenericIfEntity const*>(w.ptr());
    ASSERT_NE(entityIf, nullptr);
    EXPECT_EQ(entityIf->obj(), this->mine.ptr());
    EXPECT_TRUE(w->isConst());
    Orv::Ptr<Orv::GenericIf> const none =
        TypeParam::_fwkType()->genericIf(Orv::String8("None"), false);
    auto const* noneIf = dynamic_cast<Orv::GenericIfEntity const*>(none.ptr());
    ASSERT_NE(noneIf, nullptr) << "None gives a wrapper over no entity";
    EXPECT_EQ(noneIf->obj(), nullptr);
  }
  EXPECT_EQ(this->mine->references(), held);
  EXPECT_EQ(this->parse("None"), nullptr);
  EXPECT_EQ(this->parse("\tNone "), nullptr);
}

TYPED_TEST(Reference, RefusesInTheOrderParserConversionJunk) {
  std::string const typeName = std::string(TypeParam::_fwkType()->qualifiedName().view());
  EXPECT_EQ(this->refusal("'missing' junk"), "no entity at the path 'missing' at column 0");
  EXPECT_EQ(this->refusal(""), "an entity reference (None or a quoted path) expected at column 0");
  EXPECT_EQ(this->refusal("'other'"),
            "the entity referred to before column 7 is not a " + typeName);
  EXPECT_EQ(this->refusal("'other' junk"),
            "the entity referred to before column 8 is not a " + typeName)
      << "the type is tested before the rest of the text";
  EXPECT_EQ(this->refusal("'mine'x"), "junk at column 6 deserializing 'mine'x");
  EXPECT_EQ(this->refusal("  'mine'  , more"), "junk at column 10 deserializing   'mine'  , more");
  EXPECT_EQ(this->refusal("None None"), "junk at column 5 deserializing None None");
}

// The two descriptors both named "Status" each take only their own class.
TEST(ReferenceStatus, StatusAndAclRouteStatusTakeOnlyTheirOwn) {
  Orv::Ptr<vu::Status> const status = vu::statusFactory(Orv::Name("s"));
  Orv::Ptr<vu::AclRoute::Status> const acl = vu::AclRoute::statusFactory(Orv::Name("s"));
  Orv::Dir::root()->entryIs(Orv::Name("status"), status);
  Orv::Dir::root()->entryIs(Orv::Name("acl"), acl);
  EXPECT_EQ(Orv::strepToValue<Orv::Ptr<vu::Status>>(Orv::String8("'status'"), nullptr), status);
  EXPECT_EQ(Orv::strepToValue<Orv::Ptr<vu::AclRoute::Status>>(Orv::String8("'acl'"), nullptr), acl);
  EXPECT_THROW((void)Orv::strepToValue<Orv::Ptr<vu::Status>>(Orv::String8("'acl'"), nullptr),
               Orv::RangeException);
  EXPECT_THROW(
      (void)Orv::strepToValue<Orv::Ptr<vu::AclRoute::Status>>(Orv::String8("'status'"), nullptr),
      Orv::RangeException);
  (void)Orv::Dir::root()->entryDel(Orv::Name("status"));
  (void)Orv::Dir::root()->entryDel(Orv::Name("acl"));
}

// A path through a directory below the root, with a name that needs escapes.
TEST(ReferenceStatus, APathReachesIntoDirectories) {
  Orv::Ptr<Orv::Dir> const dir = Orv::newObject<Orv::Dir>(Orv::Name("agents"));
  Orv::Ptr<vu::CliConfig> const cli = vu::cliConfigFactory(Orv::Name("cli"));
  Orv::Dir::root()->entryIs(Orv::Name("agents"), dir);
  dir->entryIs(Orv::Name("l3 'cli'"), cli);
  EXPECT_EQ(
      Orv::strepToValue<Orv::Ptr<vu::CliConfig>>(Orv::String8("'agents/l3 \\'cli\\''"), nullptr),
      cli);
  EXPECT_THROW((void)Orv::strepToValue<Orv::Ptr<vu::CliConfig>>(Orv::String8("'agents'"), nullptr),
               Orv::RangeException)
      << "the directory is not a CliConfig";
  (void)Orv::Dir::root()->entryDel(Orv::Name("agents"));
  dir->entriesDelAll();
}

} // namespace
