// The accessor template, driven by test descriptor classes and test registration functions:
// nesting, a throwing constructor, a throwing derived-type enqueue, and the fast path.
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Orv/IntrospectionReactor.h"
#include "Orv/OrvType.h"
#include "VornL3Unicast/Registration/Accessor.h"
#include "VornL3Unicast/Status.h"

namespace {

using Hardware::VornL3Unicast::Registration::Accessor;
using Orv::OrvType;

// Per test N: the registration function's calls and what it does, and the descriptor class.
template <int N> struct Hooks {
  // These are separate statics for each N. A descriptor, once built, stays for the whole process,
  // so each test needs a number of its own to begin with an unbuilt one.
  static inline int registerCalls = 0;
  static inline int constructed = 0;
  static inline bool throwInConstructor = false;
  static inline std::function<void()> onRegister;
  // Read by the TestType constructor, so it has to be set before the first type() call for that N.
  static inline OrvType* base = nullptr;
};
template <int N> void testRegister() {
  // Counted before the hook runs, so a nested registration finds the outer one already counted.
  ++Hooks<N>::registerCalls;
  if (Hooks<N>::onRegister)
    Hooks<N>::onRegister();
}
template <int N> struct TestType : OrvType {
  TestType() : OrvType(Orv::Name(Orv::String8("Test")), nullptr, Hooks<N>::base, {}) {
    // Throws before the counter is raised, so constructed counts only descriptors that were
    // completed.
    if (Hooks<N>::throwInConstructor)
      throw std::runtime_error("constructor");
    ++Hooks<N>::constructed;
  }
};
// Derived decides whether the accessor also enqueues the new descriptor on its base.
template <int N, bool Derived = false>
using TestAccessor = Accessor<TestType<N>, &testRegister<N>, Derived>;

TEST(Accessor, ANestedCallInsideTheRegistrationBuildsTheOnlyDescriptor) {
  using A = TestAccessor<1>;
  OrvType* nested = nullptr;
  Hooks<1>::onRegister = [&] {
    Hooks<1>::onRegister = nullptr; // the nested call finds its registration done
    nested = A::type();
  };
  OrvType* outer = A::type();
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer, nested);
  EXPECT_EQ(Hooks<1>::constructed, 1);
  // One call is the outer one, the other comes from the nested type(). The nested call builds the
  // descriptor, so the outer must look again once its registration returns; otherwise it would
  // construct a second one.
  EXPECT_EQ(Hooks<1>::registerCalls, 2);
  EXPECT_EQ(A::type(), outer);
  EXPECT_EQ(Hooks<1>::registerCalls, 2);
}

TEST(Accessor, AThrowingConstructorGivesTheStorageBackAndTheNextCallStartsAgain) {
  using A = TestAccessor<2>;
  Hooks<2>::throwInConstructor = true;
  auto const allocations = Orv::AllocStats::allocations;
  auto const frees = Orv::AllocStats::frees;
  EXPECT_THROW((void)A::type(), std::runtime_error);
  EXPECT_EQ(Orv::AllocStats::allocations - allocations, Orv::AllocStats::frees - frees);
  // Guards the balance above against passing as 0 == 0: storage really was taken before the
  // constructor threw.
  EXPECT_GE(Orv::AllocStats::allocations - allocations, 1u);
  EXPECT_EQ(Hooks<2>::registerCalls, 1);
  EXPECT_THROW((void)A::type(), std::runtime_error);
  EXPECT_EQ(Hooks<2>::registerCalls, 2); // from the registration again
  Hooks<2>::throwInConstructor = false;
  OrvType* t = A::type();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Hooks<2>::registerCalls, 3);
  // The two failed attempts left nothing behind, so the third call is the first to complete a
  // descriptor.
  EXPECT_EQ(Hooks<2>::constructed, 1);
}

// A base whose derived-type enqueue throws once.
struct ThrowingBase : OrvType {
  ThrowingBase() : OrvType(Orv::String8("Base")) {}
  int enqueues = 0;
  void derivedTypeQEnq(Orv::Ptr<OrvType> const& t) override {
    // Counted before the throw, so the failed attempt is included and a retry would make it 2.
    ++enqueues;
    if (enqueues == 1)
      throw std::runtime_error("enqueue");
    OrvType::derivedTypeQEnq(t);
  }
};

TEST(Accessor, AThrowingEnqueueKeepsTheDescriptorAndIsNeverRepeated) {
  using A = TestAccessor<3, true>;
  Orv::Ptr<ThrowingBase> base = Orv::newObject<ThrowingBase>();
  Hooks<3>::base = base.ptr();
  // The descriptor is already complete when the enqueue throws. The exception reaches the caller,
  // but the next call must return that descriptor and not build another.
  EXPECT_THROW((void)A::type(), std::runtime_error);
  EXPECT_EQ(base->enqueues, 1);
  OrvType* t = A::type();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(A::type(), t);
  EXPECT_EQ(base->enqueues, 1);
  EXPECT_EQ(Hooks<3>::constructed, 1);
  // Still 1, whereas a throwing constructor sends the next call through the registration again.
  EXPECT_EQ(Hooks<3>::registerCalls, 1);
  // The price of not repeating the enqueue: the descriptor works but stays missing from its base's
  // queue.
  EXPECT_TRUE(base->derivedTypeQ().empty());
  // The descriptor keeps its leaked reference and outlives everything here.
  EXPECT_GE(t->references(), 2u);
}

TEST(Accessor, AnEntityDescriptorIsEnqueuedOnceOnItsBase) {
  using A = TestAccessor<4, true>;
  Orv::Ptr<OrvType> base = Orv::newObject<OrvType>(Orv::String8("Base"));
  Hooks<4>::base = base.ptr();
  OrvType* t = A::type();
  // The enqueue happens inside the first type() call, so the queue is already filled when that
  // call returns.
  ASSERT_EQ(base->derivedTypeQ().size(), 1u);
  EXPECT_EQ(base->derivedTypeQ()[0].ptr(), t);
  (void)A::type();
  EXPECT_EQ(base->derivedTypeQ().size(), 1u);
}

TEST(Accessor, OnceBuiltACallAllocatesNothingAndCountsNothing) {
  using Hardware::VornL3Unicast::Status;
  // Both descriptors are fetched before the counters are read, which keeps the one-time building
  // out of the measurement.
  OrvType const* status = Status::_fwkType();
  OrvType* test = TestAccessor<5>::type();
  auto const allocations = Orv::AllocStats::allocations;
  auto const registry = Orv::IntrospectionReactor::globalCalls();
  auto const word = status->orvReferencesWord();
  auto const registerCalls = Hooks<5>::registerCalls;
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(Status::_fwkType(), status);
    EXPECT_EQ(TestAccessor<5>::type(), test);
  }
  EXPECT_EQ(Orv::AllocStats::allocations, allocations);
  EXPECT_EQ(Orv::IntrospectionReactor::globalCalls(), registry);
  // The whole reference word is compared: type() hands out a plain pointer and must take no count
  // on the descriptor.
  EXPECT_EQ(status->orvReferencesWord(), word);
  EXPECT_EQ(Hooks<5>::registerCalls, registerCalls);
}

} // namespace
