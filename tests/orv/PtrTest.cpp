// Reference counting: the count word, the creation reference, the destruction guard and
// the two counting modes.
#include <gtest/gtest.h>

#include "Orv/Exception.h"
#include "Orv/Ptr.h"

namespace {

// Counts destructor runs in an int owned by the test, which must outlive the object: 1 means
// destroyed once, 2 would mean destroyed twice.
struct Tracked : Orv::PtrInterface {
  explicit Tracked(int* destroyed) : destroyed_(destroyed) {}
  ~Tracked() override { ++*destroyed_; }
  int* destroyed_;
};

// Takes and drops a temporary hold on itself while being destroyed, as teardown code does
// when it unlinks notifiees or asks for the entity's name.
struct HoldsSelfInDestructor : Orv::PtrInterface {
  explicit HoldsSelfInDestructor(int* destroyed) : destroyed_(destroyed) {}
  ~HoldsSelfInDestructor() override {
    // The hold is dropped as the destructor body ends, so the count goes up and down while
    // destruction is already under way. That drop must not start a second destruction, which would
    // increment the counter again.
    Orv::Ptr<HoldsSelfInDestructor> hold(this);
    ++*destroyed_;
  }
  int* destroyed_;
};

struct ThrowsInConstructor : Orv::PtrInterface {
  ThrowsInConstructor() { throw std::runtime_error("no"); }
};

TEST(Ptr, NewObjectStartsWithOneCountAndNotificationActive) {
  int destroyed = 0;
  Orv::Ptr<Tracked> p = Orv::newObject<Tracked>(&destroyed);
  // The low bits hold the count and 0x20000000 is the notification flag, so one count plus the
  // flag reads 0x20000001.
  EXPECT_EQ(p->orvReferencesWord(), 0x20000001u);
  EXPECT_EQ(p->references(), 1u);
  EXPECT_TRUE(p->hasNotificationActive());
  {
    Orv::Ptr<Tracked> copy = p;
    EXPECT_EQ(p->references(), 2u);
    // Moving hands the reference over, so the count stays at 2 and the emptied copy releases
    // nothing at the end of the block.
    Orv::Ptr<Tracked> moved = std::move(copy);
    EXPECT_EQ(p->references(), 2u);
  }
  EXPECT_EQ(p->references(), 1u);
  p = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST(Ptr, CountingKeepsTheFlagBits) {
  int destroyed = 0;
  Orv::Ptr<Tracked> p = Orv::newObject<Tracked>(&destroyed);
  p->orvMarkedForDeletionIs(true);
  p->hasNotificationActiveIs(false);
  p->referencesInc();
  // The mark adds 0x80000000, clearing the notification flag removes 0x20000000, and the increment
  // takes the low bits from 1 to 2.
  EXPECT_EQ(p->orvReferencesWord(), 0x80000002u);
  p->referencesDec();
  EXPECT_TRUE(p->orvMarkedForDeletion());
  EXPECT_FALSE(p->hasNotificationActive());
  EXPECT_EQ(destroyed, 0);
  p = nullptr; // the deletion mark is outside the zero test, so this still destroys
  EXPECT_EQ(destroyed, 1);
}

TEST(Ptr, TemporaryHoldDuringDestructionNeverDestroysTwice) {
  int destroyed = 0;
  Orv::Ptr<HoldsSelfInDestructor> p = Orv::newObject<HoldsSelfInDestructor>(&destroyed);
  p = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST(Ptr, ThrowingConstructorFreesItsStorage) {
  // The totals are static and run across tests, so only the differences say anything about this
  // one.
  auto const allocs = Orv::AllocStats::allocations;
  auto const frees = Orv::AllocStats::frees;
  EXPECT_THROW((void)Orv::newObject<ThrowsInConstructor>(), std::runtime_error);
  EXPECT_EQ(Orv::AllocStats::allocations - allocs, 1u);
  EXPECT_EQ(Orv::AllocStats::frees - frees, 1u);
}

TEST(Ptr, ValidPtrRefusesNull) {
  try {
    Orv::ValidPtr<Tracked> v(nullptr);
    FAIL() << "built a null ValidPtr";
  } catch (Orv::Exception const& e) {
    EXPECT_STREQ(e.what(), "null ValidPtr");
  }
  int destroyed = 0;
  Orv::Ptr<Tracked> p = Orv::newObject<Tracked>(&destroyed);
  Orv::ValidPtr<Tracked> v(p);
  EXPECT_EQ(v->references(), 2u);
}

TEST(Ptr, BothCountingModesAgree) {
  bool const saved = Orv::VFPtrInterface::enableThreadSafePointers;
  for (bool atomic : {false, true}) {
    // The mode changes only while no counted object of this test exists, so each object lives
    // wholly under one mode.
    Orv::VFPtrInterface::enableThreadSafePointers = atomic;
    int destroyed = 0;
    Orv::Ptr<Tracked> p = Orv::newObject<Tracked>(&destroyed);
    for (int i = 0; i < 100; ++i)
      p->referencesInc();
    for (int i = 0; i < 100; ++i)
      p->referencesDec();
    EXPECT_EQ(p->orvReferencesWord(), 0x20000001u) << "atomic=" << atomic;
    p = nullptr;
    EXPECT_EQ(destroyed, 1);
  }
  Orv::VFPtrInterface::enableThreadSafePointers = saved;
}

} // namespace
