// Construction of the nine root entities from an argument list holding their name, through
// their descriptors: the checks in order, nothing made on a failure, the list left alone.
#include <gtest/gtest.h>

#include "Orv/Builtin.h"
#include "reflection/ReflectionTestSupport.h"

namespace {

using namespace Testing;
namespace vu = Hardware::VornL3Unicast;
using List = Orv::GenericIf::List;

using RootTypes = ::testing::Types<vu::Request, vu::Status, vu::AradVxlanRoutingStatus,
                                   vu::RestartCompletionStatus, vu::AuditRequest, vu::AuditStatus,
                                   vu::CliConfig, vu::AclRoute::Config, vu::AclRoute::Status>;

// The text is wrapped by the address of a local, and callers use the result after that local is
// gone, so these helpers rely on the wrapper holding its own value.
Orv::Ptr<Orv::GenericIf> nameValue(char const* text) {
  Orv::Name const n{Orv::String8(text)};
  return Orv::Name::_fwkType()->genericIf(static_cast<void const*>(&n), false);
}
Orv::Ptr<Orv::GenericIf> u32Value(unsigned v) {
  return Orv::Builtin<unsigned int>::_fwkType()->genericIf(static_cast<void const*>(&v), false);
}

template <class X> class ListConstructor : public ::testing::Test {
protected:
  // The parameter's static type selects the descriptor's argument-list overload, even when the
  // pointer is null; the casts to void const* in the helpers above select the by-value one.
  Orv::Ptr<Orv::GenericIf> make(Orv::GenericIf const* args, bool isConst = false) {
    return X::_fwkType()->genericIf(args, isConst);
  }
};
TYPED_TEST_SUITE(ListConstructor, RootTypes, EntityTypeNames);

TYPED_TEST(ListConstructor, AOneNameListMakesANewNonConstWrapperOfANewEntity) {
  using X = TypeParam;
  List const list{nameValue("n1")};
  Orv::Ptr<Orv::GenericIf> const l = Orv::GenericIf::List_::List_Is(list);
  // Asked for once as const and once as non-const: the loop expects a non-const wrapper from both,
  // so the flag has no effect on a newly made entity.
  Orv::Ptr<Orv::GenericIf> a = this->make(l.ptr(), true);
  Orv::Ptr<Orv::GenericIf> b = this->make(l.ptr(), false);
  for (auto const& w : {a, b}) {
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->isConst());
    EXPECT_EQ(w->type(), X::_fwkType());
    ASSERT_NE(as<X>(w).obj(), nullptr);
    EXPECT_EQ(as<X>(w).obj()->name(), Orv::Name("n1"));
    // The wrapper holds the only count on its new entity.
    EXPECT_EQ(as<X>(w).obj()->references(), 1u);
  }
  // Both calls pass the same list, so equal names must still give separate entities; the name is
  // not used to find an existing one.
  EXPECT_NE(as<X>(a).obj(), as<X>(b).obj());
}

TYPED_TEST(ListConstructor, EachFailureHasItsTextCreatesNothingAndLeavesTheListAlone) {
  using X = TypeParam;
  Orv::Ptr<Orv::GenericIf> const name = nameValue("n");
  // Each row fills one of the two names and leaves the other empty. If the wrong kind of exception
  // arrives, its name is compared with the empty string and the row fails.
  struct Case {
    char const* what;
    Orv::Ptr<Orv::GenericIf> args;
    std::string type;    // the TypeException's name, or
    std::string unknown; // the UnknownArgException's name
  };
  // The rows also fix the order of the checks. With a U32 first and a name behind it the failure
  // is still "U32", so the first element is judged before the surplus is noticed. A null or hollow
  // first element is reported like a missing one, under "name".
  std::vector<Case> const cases{
      {"null", nullptr, "Orv::GenericIf::List_", ""},
      {"not a list", name, "Orv::GenericIf::List_", ""},
      {"empty", Orv::GenericIf::List_::List_Is(List{}), "name", ""},
      {"null element", Orv::GenericIf::List_::List_Is(List{nullptr}), "name", ""},
      {"hollow element", Orv::GenericIf::List_::List_Is(List{Orv::newObject<Hollow>()}), "name",
       ""},
      {"not a name", Orv::GenericIf::List_::List_Is(List{u32Value(3)}), "U32", ""},
      {"not a name, then more", Orv::GenericIf::List_::List_Is(List{u32Value(3), name}), "U32", ""},
      {"surplus", Orv::GenericIf::List_::List_Is(List{name, u32Value(3)}), "", shortName<X>()},
      {"surplus null", Orv::GenericIf::List_::List_Is(List{name, nullptr}), "", shortName<X>()},
  };
  // The first pass builds what is built once per process (descriptors, their names).
  for (Case const& c : cases)
    try {
      (void)this->make(c.args.ptr());
    } catch (Orv::Exception const&) {
    }
  for (Case const& c : cases) {
    // Taken before the counters are read, so that building this text does not disturb the
    // allocation balance.
    std::string const before = c.args ? c.args->strRep().str() : "";
    // The same name value sits in several of the lists, so a reference kept by the call would show
    // up in this count.
    auto const nameRefs = name->references();
    auto const made = Orv::AllocStats::allocations;
    auto const freed = Orv::AllocStats::frees;
    try {
      (void)this->make(c.args.ptr());
      ADD_FAILURE() << c.what;
    } catch (Orv::GenericIf::TypeException const& e) {
      EXPECT_EQ(e.name(), c.type) << c.what;
    } catch (Orv::GenericIf::UnknownArgException const& e) {
      EXPECT_EQ(e.name(), c.unknown) << c.what;
    }
    // Whatever the call allocated it gave back: no entity, no wrapper, no copy is left.
    EXPECT_EQ(Orv::AllocStats::allocations - made, Orv::AllocStats::frees - freed) << c.what;
    EXPECT_EQ(name->references(), nameRefs) << c.what;
    if (c.args) {
      EXPECT_EQ(c.args->strRep().str(), before) << c.what;
    }
  }
}

// The refusal carries the qualified name of the child type, unlike the short name in the type
// failures of a wrapper.
TEST(ListConstructorChildren, ChildDescriptorsRefuseAList) {
  Orv::Ptr<Orv::GenericIf> const l = Orv::GenericIf::List_::List_Is(List{nameValue("c")});
  for (Orv::OrvType const* t : {vu::LemRouteStats::_fwkType(), vu::TableFapAuditInfo::_fwkType(),
                                vu::TableAuditInfo::_fwkType(), vu::ShadowAuditInfo::_fwkType()})
    EXPECT_EQ(
        failureName<Orv::GenericIf::TypeException>([&] { (void)t->genericIf(l.ptr(), false); }),
        t->qualifiedName().str());
}

} // namespace
