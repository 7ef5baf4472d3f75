// Entity creation: the nine factories and the creation of all entity types from an
// attribute-log stream. A new entity stands alone (no parent, reactor or adapter); from a
// stream exactly the constructor's strings are read, all before anything is allocated.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Orv/Dir.h"
#include "Orv/Exception.h"
#include "Orv/NboAttrLog.h"
#include "VornL3Unicast/Registration/Creation.h"
#include "support/AllEntities.h"
#include "support/AllocCounter.h"

namespace {

using namespace Testing;
namespace creation = vu::Creation;

// The root entities' factories, as the library's users name them.
template <class X> Orv::Ptr<X> viaFactory(Orv::Name n) {
  if constexpr (std::is_same_v<X, vu::Request>)
    return vu::requestFactory(std::move(n));
  else if constexpr (std::is_same_v<X, vu::Status>)
    return vu::statusFactory(std::move(n));
  else if constexpr (std::is_same_v<X, vu::AradVxlanRoutingStatus>)
    return vu::aradVxlanRoutingStatusFactory(std::move(n));
  else if constexpr (std::is_same_v<X, vu::RestartCompletionStatus>)
    return vu::restartCompletionStatusFactory(std::move(n));
  else if constexpr (std::is_same_v<X, vu::AuditRequest>)
    return vu::auditRequestFactory(std::move(n));
  else if constexpr (std::is_same_v<X, vu::AuditStatus>)
    return vu::auditStatusFactory(std::move(n));
  else if constexpr (std::is_same_v<X, vu::CliConfig>)
    return vu::cliConfigFactory(std::move(n));
  else if constexpr (std::is_same_v<X, vu::AclRoute::Config>)
    return vu::AclRoute::configFactory(std::move(n));
  else
    return vu::AclRoute::statusFactory(std::move(n));
}

using RootTypes = ::testing::Types<vu::Request, vu::Status, vu::AradVxlanRoutingStatus,
                                   vu::RestartCompletionStatus, vu::AuditRequest, vu::AuditStatus,
                                   vu::CliConfig, vu::AclRoute::Config, vu::AclRoute::Status>;

// Only the per-FAP audit entry takes a string after its name.
template <class X> constexpr bool takesFapName = std::is_same_v<X, vu::TableFapAuditInfo>;

// Runtime allocations (entities, texts) made and given back while `f` runs.
struct AllocDelta {
  std::uint64_t made;
  std::uint64_t freed;
};
template <class F> AllocDelta runtimeAllocations(F&& f) {
  std::uint64_t const a = Orv::AllocStats::allocations, b = Orv::AllocStats::frees;
  f();
  return {Orv::AllocStats::allocations - a, Orv::AllocStats::frees - b};
}

std::vector<std::uint8_t> bytesOf(std::vector<std::string> const& strings, bool trailer = false) {
  Orv::Ptr<Orv::NboAttrLog::BufferOut> buf = Orv::newObject<Orv::NboAttrLog::BufferOut>();
  Orv::Ptr<Orv::NboAttrLog::Out> out = buf;
  for (std::string const& s : strings)
    out << Orv::String8(s);
  if (trailer)
    out << 7u << Orv::String8("after");
  return buf->takeBytes();
}

// A new entity has nothing attached and its attributes at their defaults.
template <class X> void expectStandsAlone(Orv::Ptr<X> const& e, char const* name) {
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name(), Orv::Name(name));
  EXPECT_EQ(e->references(), 1u) << "the caller's pointer is the only reference";
  EXPECT_EQ(e->parent(), nullptr);
  EXPECT_EQ(e->orvParentAttrWord(), Orv::Entity::kNoParentAttr);
  EXPECT_EQ(e->orvNotifieeList().count(), 0u);
  Orv::Ptr<Orv::NboAttrLog::Out const> out = Orv::newObject<Orv::NboAttrLog::BufferOut>();
  EXPECT_EQ(e->orvNboAttrLogSa(out), nullptr);
  EXPECT_EQ(e->changeCount(), 0u);
  EXPECT_EQ(e->fwkType(), X::_fwkType());
  if constexpr (std::is_same_v<X, vu::CliConfig>) {
    EXPECT_TRUE(e->aradIp6HostRouteInLem());
    EXPECT_TRUE(e->ecmpPreferLocal());
  }
}

// A descriptor's new entity as its own class (null if it is not one), the only reference.
template <class X> Orv::Ptr<X> onlyAs(Orv::Ptr<Orv::Entity> e) {
  Orv::Ptr<X> x = Orv::ptr_cast<X>(e);
  e = nullptr;
  return x;
}

template <class X> class Factory : public ::testing::Test {};
TYPED_TEST_SUITE(Factory, RootTypes, EntityTypeNames);

TYPED_TEST(Factory, EachCallMakesOneNewEntityThatStandsAlone) {
  using X = TypeParam;
  Orv::Name const name("r1");
  Orv::Ptr<X> a, b;
  AllocDelta const d = runtimeAllocations([&] {
    a = viaFactory<X>(name);
    b = viaFactory<X>(name);
  });
  EXPECT_EQ(d.made, 2u) << "one allocation per entity; the name's text is shared";
  EXPECT_EQ(d.freed, 0u);
  EXPECT_NE(a, b) << "no table of names is consulted";
  expectStandsAlone(a, "r1");
  expectStandsAlone(b, "r1");
  EXPECT_EQ(a->orvNameRef().data(), name.data());
}

TYPED_TEST(Factory, AcceptsTheEmptyName) {
  using X = TypeParam;
  Orv::Ptr<X> e = viaFactory<X>(Orv::Name());
  expectStandsAlone(e, "");
  EXPECT_TRUE(e->name().empty());
}

// The descriptor creates by name as the factory does; the directory, null or real, is not
// looked at and stays as it was.
TYPED_TEST(Factory, TheDescriptorCreatesByNameAsTheFactoryDoes) {
  using X = TypeParam;
  Orv::Ptr<Orv::Dir> const dir = Orv::newObject<Orv::Dir>(Orv::Name("dir"));
  Orv::Ptr<Orv::Entity> const present = Orv::newObject<Orv::Entity>(Orv::Name("d1"));
  dir->entryIs(Orv::Name("d1"), present);
  for (char const* name : {"d1", ""}) {
    SCOPED_TRACE(name);
    Orv::Ptr<X> const a = onlyAs<X>(X::_fwkType()->newEntity(Orv::Name(name), nullptr));
    Orv::Ptr<X> const b = onlyAs<X>(X::_fwkType()->newEntity(Orv::Name(name), dir.ptr()));
    EXPECT_NE(a, b);
    expectStandsAlone(a, name);
    expectStandsAlone(b, name);
    EXPECT_EQ(dir->entries(), 1u);
    ASSERT_NE(dir->entry(Orv::Name("d1")), nullptr);
    EXPECT_EQ(dir->entry(Orv::Name("d1"))->entity(), present);
  }
  dir->entriesDelAll();
}

template <class X> class FromStream : public ::testing::Test {
protected:
  // The constructor's strings: the name, and the FAP name where the constructor takes one.
  static std::vector<std::string> ctorStrings(std::string const& name) {
    if constexpr (takesFapName<X>)
      return {name, "fap-" + name};
    else
      return {name};
  }
};
TYPED_TEST_SUITE(FromStream, AllEntityTypes, EntityTypeNames);

TYPED_TEST(FromStream, ReadsExactlyTheConstructorStringsAndLeavesTheRest) {
  using X = TypeParam;
  for (std::string name : {"s1", ""}) {
    SCOPED_TRACE("name '" + name + "'");
    std::vector<std::string> const args = this->ctorStrings(name);
    std::vector<std::uint8_t> const bytes = bytesOf(args, true);
    Orv::NboAttrLog::In in{std::span<std::uint8_t const>(bytes)};
    Orv::Ptr<X> e = creation::newEntityFromStream<X>(in);
    expectStandsAlone(e, name.c_str());
    if constexpr (takesFapName<X>) {
      EXPECT_EQ(e->fapName(), Orv::String8(args[1]));
    }
    std::size_t used = 0;
    for (std::string const& s : args)
      used += 4 + s.size();
    EXPECT_EQ(in.offset(), used);
    EXPECT_EQ(in.nextU32(), 7u) << "the field after the arguments is still there";
    EXPECT_EQ(in.nextString(), Orv::String8("after"));
  }
}

// The descriptor reads the stream it is handed as the engine does, and refuses a null one.
TYPED_TEST(FromStream, TheDescriptorReadsTheStreamItIsHanded) {
  using X = TypeParam;
  std::vector<std::string> const args = this->ctorStrings("d2");
  Orv::Ptr<Orv::NboAttrLog::In> in = Orv::newObject<Orv::NboAttrLog::In>(bytesOf(args, true));
  expectStandsAlone(onlyAs<X>(X::_fwkType()->newEntity(in, {}, 0, nullptr)), "d2");
  EXPECT_EQ(in->nextU32(), 7u) << "only the constructor's strings were read";

  AllocDelta const d = runtimeAllocations([] {
    try {
      (void)X::_fwkType()->newEntity(Orv::Ptr<Orv::NboAttrLog::In>(), {}, 0, nullptr);
      ADD_FAILURE() << "a null stream was accepted";
    } catch (Orv::InternalException const& ex) {
      EXPECT_EQ(std::string(ex.what()), std::string(X::_fwkType()->qualifiedName().view()) +
                                            ": no attribute-log stream to create an entity from");
    }
  });
  EXPECT_EQ(d.made, d.freed) << "no entity";
}

TYPED_TEST(FromStream, TwoCreationsFromOneTextGiveTwoEntities) {
  using X = TypeParam;
  std::vector<std::uint8_t> const bytes = bytesOf(this->ctorStrings("twin"));
  Orv::NboAttrLog::In in1{std::span<std::uint8_t const>(bytes)};
  Orv::NboAttrLog::In in2{std::span<std::uint8_t const>(bytes)};
  Orv::Ptr<X> a, b;
  AllocDelta const d = runtimeAllocations([&] {
    a = creation::newEntityFromStream<X>(in1);
    b = creation::newEntityFromStream<X>(in2);
  });
  EXPECT_NE(a, b);
  EXPECT_EQ(a->name(), b->name());
  // Each creation: the entity and one text per string read.
  EXPECT_EQ(d.made, 2 * (1 + this->ctorStrings("twin").size()));
  EXPECT_EQ(d.freed, 0u);
}

// Bad input: the reader refuses it, nothing of the runtime stays allocated, no entity is made,
// and the engine itself allocates nothing beyond what the failing reads do on their own.
struct BadStream {
  char const* what;
  std::vector<std::uint8_t> bytes;
  std::size_t stopsAt; // read position after the refusal
  bool secondString;   // the refused string is the second one (per-FAP entries only)
};

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a,
                                    std::vector<std::uint8_t> const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<BadStream> badStreams() {
  std::vector<std::uint8_t> const tooLong{0, 0, 0, 9, 'a', 'b', 'c'};
  std::vector<std::uint8_t> const huge{0xff, 0xff, 0xff, 0xff, 'a'};
  std::vector<std::uint8_t> const shortLength{0, 0, 1};
  return {
      {"empty stream", {}, 0, false},
      {"truncated length", shortLength, 0, false},
      {"length beyond the stream", tooLong, 0, false},
      {"length of 4 GiB", huge, 0, false},
      {"second string missing", bytesOf({"n"}), 5, true},
      {"second string truncated", bytesOf({"n"}) + shortLength, 5, true},
      {"second string too long", bytesOf({""}) + tooLong, 4, true},
  };
}

TYPED_TEST(FromStream, RefusesBadStringsAndAllocatesNothing) {
  using X = TypeParam;
  for (BadStream const& c : badStreams()) {
    SCOPED_TRACE(c.what);
    if (c.secondString && !takesFapName<X>)
      continue; // a stream with one whole string is a good stream here
    std::span<std::uint8_t const> const bytes(c.bytes);

    // The reads alone, as a reference for what a refusal allocates by itself.
    Orv::NboAttrLog::In bare{bytes};
    std::uint64_t g = globalAllocations();
    EXPECT_THROW(
        {
          for (int i = 0; i < (takesFapName<X> ? 2 : 1); ++i)
            (void)bare.nextString();
        },
        Orv::RangeException);
    std::uint64_t const byReads = globalAllocations() - g;

    Orv::NboAttrLog::In in{bytes};
    g = globalAllocations();
    AllocDelta const d = runtimeAllocations(
        [&] { EXPECT_THROW((void)creation::newEntityFromStream<X>(in), Orv::RangeException); });
    EXPECT_EQ(globalAllocations() - g, byReads) << "the engine allocates nothing of its own";
    EXPECT_EQ(d.made, d.freed) << "what the first read made is given back";
    EXPECT_LE(d.made, 1u) << "at most the name's text: no entity";
    EXPECT_EQ(in.offset(), c.stopsAt);
  }
}

// A test entity whose constructor throws, with one or two constructor strings.
struct Refusing : Orv::Entity {
  explicit Refusing(Orv::Name n) : Orv::Entity(std::move(n)) { throw std::runtime_error("no"); }
};
struct RefusingWithFap : Orv::Entity {
  RefusingWithFap(Orv::Name n, Orv::String8 fap) : Orv::Entity(std::move(n)) {
    seenFap = fap;
    throw std::runtime_error("no");
  }
  static inline Orv::String8 seenFap;
};

// Child types are created by their parents; their descriptors keep the runtime's refusal.
TEST(Creation, ChildDescriptorsDoNotCreateByName) {
  for (Orv::OrvType const* t : {vu::LemRouteStats::_fwkType(), vu::TableFapAuditInfo::_fwkType(),
                                vu::TableAuditInfo::_fwkType(), vu::ShadowAuditInfo::_fwkType()}) {
    SCOPED_TRACE(t->qualifiedName().str());
    EXPECT_THROW((void)t->newEntity(Orv::Name("c"), nullptr), Orv::InternalException);
  }
}

TEST(Creation, AThrowingConstructorGivesItsStorageBack) {
  AllocDelta d = runtimeAllocations(
      [] { EXPECT_THROW((void)creation::newEntity<Refusing>(Orv::Name()), std::runtime_error); });
  EXPECT_EQ(d.made, 1u);
  EXPECT_EQ(d.freed, 1u);

  std::vector<std::uint8_t> const bytes = bytesOf({"x", "fap"}, true);
  Orv::NboAttrLog::In in{std::span<std::uint8_t const>(bytes)};
  d = runtimeAllocations([&] {
    EXPECT_THROW((void)creation::newEntityFromStream<RefusingWithFap>(in), std::runtime_error);
    EXPECT_EQ(RefusingWithFap::seenFap.view(), "fap") << "the second string reached it";
    RefusingWithFap::seenFap = Orv::String8();
  });
  EXPECT_EQ(d.made, 3u) << "two texts and the entity's storage";
  EXPECT_EQ(d.freed, 3u);
  EXPECT_EQ(in.offset(), 5u + 7u) << "both strings read, nothing after them";
}

} // namespace
