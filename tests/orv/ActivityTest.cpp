// The activity state machine's deferral policy and pump, and the generic values of the FAP
// id and FAP mask.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "Dravel/Fapmask.h"
#include "Hardware/Vorn/FapId.h"
#include "Orv/Builtin.h"
#include "Orv/Notifiee.h"

namespace {

// A notifiee that records its deliveries and can ask the policy from inside one.
class Probe : public Orv::PtrInterface::NotifieeConst {
public:
  // The pending id and the delivering flag are read before the base call, because the base takes
  // the pending id over and leaves 0 behind. Reading them afterwards would record 0 instead of,
  // say, 283.
  void handleNotification(Orv::ActivityConfig* c) override {
    ++delivered;
    seenId = orvPendingAttrId();
    seenDelivering = orvDelivering();
    // The hook runs before the base call, so it still sees the pending id, and a hook that throws
    // skips the base altogether.
    if (inside)
      inside(*this);
    NotifieeConst::handleNotification(c);
  }
  int delivered = 0;
  Orv::AttributeId seenId = 0;
  bool seenDelivering = false;
  std::function<void(Probe&)> inside;
};

class Activity : public ::testing::Test {
protected:
  Orv::ActivitySm& sm = Orv::ActivitySm::global();
  Orv::Ptr<Probe> p = Orv::newObject<Probe>();
  // The state machine is one global object shared by all tests, so each test has to start with
  // deferral off, whatever ran before it.
  void SetUp() override { sm.deferralIs(false); }
  void TearDown() override {
    // A test may end with its probe still queued. Draining the queue here keeps that delivery, and
    // the reference the queue holds, out of the next test.
    sm.deferralIs(false);
    (void)sm.pump();
  }
};

TEST_F(Activity, WithDeferralOffEveryChangeIsDeliveredAtOnce) {
  unsigned char count = 0;
  EXPECT_FALSE(p->orvOnAttribute(263, nullptr));
  EXPECT_FALSE(p->orvOnAttribute(283, &count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(p->orvPendingAttrId(), 0);
  EXPECT_EQ(sm.queued(), 0u);
  EXPECT_EQ(sm.lastAskedId(), 283);
  EXPECT_EQ(sm.lastAskedCount(), 0);
}

TEST_F(Activity, DeferringCountsToTwoSetsThePendingIdAndQueuesOnce) {
  sm.deferralIs(true);
  unsigned char count = 0;
  // The count is an unsigned char and 300 changes exceed its range. It stops at 2; a count that
  // went on rising would wrap to 44, and at other totals to 0, which would read as nothing
  // pending.
  for (int i = 0; i < 300; ++i)
    EXPECT_TRUE(p->orvOnAttribute(283, &count));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(p->orvPendingAttrId(), 283);
  EXPECT_TRUE(p->orvQueued());
  EXPECT_EQ(sm.queued(), 1u);
  EXPECT_EQ(p->references(), 2u); // the queue holds it
  EXPECT_EQ(sm.pump(), 1u);
  EXPECT_EQ(p->delivered, 1);
  EXPECT_EQ(p->seenId, 283);
  EXPECT_TRUE(p->seenDelivering);
  EXPECT_FALSE(p->orvDelivering());
  EXPECT_FALSE(p->orvQueued());
  EXPECT_EQ(p->orvPendingAttrId(), 0); // the base took it over
  EXPECT_EQ(sm.lastBaseId(), 283);
  EXPECT_EQ(p->references(), 1u);
}

// Nothing is pumped between the cases, so the probe stays queued and only the id rule is tested.
// From 0 the asked id is taken, the same id again changes nothing, and two different ids (263,
// then 264) become -1. From then on -1 stays, and so does -2.
TEST_F(Activity, PendingIdsCombineToSeveralAndKeepForcedKeyless) {
  sm.deferralIs(true);
  struct Case {
    Orv::AttributeId before, asked, after;
  } const cases[] = {{0, 263, 263}, {263, 263, 263}, {263, 264, -1}, {-1, 263, -1}, {-2, 263, -2}};
  for (Case const& c : cases) {
    p->orvPendingAttrIdIs(c.before);
    EXPECT_TRUE(p->orvOnAttribute(c.asked, nullptr));
    EXPECT_EQ(p->orvPendingAttrId(), c.after) << c.before << " " << c.asked;
  }
}

TEST_F(Activity, APendingCollectionDefersEvenWithDeferralOffAndInsideADelivery) {
  unsigned char count = 1;
  // The count of 1 alone makes this change wait, since deferral is off: an earlier change of the
  // collection is still pending, and delivering this one at once would overtake it.
  EXPECT_TRUE(p->orvOnAttribute(283, &count));
  EXPECT_EQ(count, 2);
  unsigned char other = 0;
  bool insideAnswer = true;
  p->inside = [&](Probe& n) {
    sm.deferralIs(true);
    insideAnswer = n.orvOnAttribute(284, &other);
  };
  (void)sm.pump();
  EXPECT_FALSE(insideAnswer); // asked from inside its own delivery
  EXPECT_EQ(other, 0);
  // Queued again from inside: delivered in the same pump.
  count = 1;
  p->inside = [&](Probe& n) {
    n.inside = nullptr;
    (void)n.orvOnAttribute(283, &count);
  };
  p->orvPendingAttrIdIs(0);
  // Deferral is still on here, because the first delivery's hook switched it on. That is why a
  // change without a count is queued too.
  EXPECT_TRUE(p->orvOnAttribute(285, nullptr));
  EXPECT_EQ(sm.pump(), 2u);
  EXPECT_EQ(p->delivered, 3);
}

// The pump delivers in queue order, so p throws before q is reached. The entry that threw has
// already left the queue and its delivering flag is reset, so a second pump goes on with q and
// does not meet p again.
TEST_F(Activity, AThrowingDeliveryLeavesTheRestQueued) {
  sm.deferralIs(true);
  auto q = Orv::newObject<Probe>();
  p->inside = [](Probe&) { throw std::runtime_error("delivery failed"); };
  EXPECT_TRUE(p->orvOnAttribute(263, nullptr));
  EXPECT_TRUE(q->orvOnAttribute(263, nullptr));
  EXPECT_THROW((void)sm.pump(), std::runtime_error);
  EXPECT_FALSE(p->orvDelivering());
  EXPECT_EQ(sm.queued(), 1u);
  EXPECT_EQ(sm.pump(), 1u);
  EXPECT_EQ(q->delivered, 1);
}

TEST_F(Activity, RedispatchAndActsmOnlyCount) {
  // The counter belongs to the global state machine and may already hold calls from other tests,
  // so only the difference is checked. The call with a null state machine adds nothing.
  auto const before = sm.redispatchCalls();
  p->redispatch(&sm);
  p->redispatch(nullptr);
  EXPECT_EQ(sm.redispatchCalls(), before + 1);
  EXPECT_EQ(p->actsm(), nullptr);
}

TEST(SiblingValues, FapIdAndFapmaskHaveGenericValuesAndTextForms) {
  Hardware::Vorn::FapId const id(17);
  Orv::Ptr<Orv::GenericIf> g =
      Hardware::Vorn::FapId::_fwkType()->genericIf(static_cast<void const*>(&id), true);
  EXPECT_TRUE(g->isConst());
  EXPECT_EQ(g->strRep(), Orv::String8("17"));
  EXPECT_EQ(*static_cast<Hardware::Vorn::FapId const*>(
                g->voidPtrIs(Orv::Ptr<Orv::OrvType const>(Hardware::Vorn::FapId::_fwkType()))),
            id);
  // A generic value hands out its raw pointer only for its own type. Asking with another
  // descriptor throws, so a caller cannot read the id's bytes as a mask.
  EXPECT_THROW((void)g->voidPtrIs(Orv::Ptr<Orv::OrvType const>(Dravel::Fapmask::_fwkType())),
               Orv::GenericIf::TypeException);
  EXPECT_EQ(Hardware::Vorn::FapId::_fwkType()
                ->genericIf(static_cast<void const*>(nullptr), false)
                ->strRep(),
            Orv::String8("2048"));
  Dravel::Fapmask const mask({0x00, 0x01, 0xab, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x0f});
  Orv::Ptr<Orv::GenericIf> m =
      Dravel::Fapmask::_fwkType()->genericIf(static_cast<void const*>(&mask), false);
  // Each of the 16 bytes becomes two lower-case hex digits with leading zeros kept, so the text is
  // 32 characters long even for an empty mask.
  EXPECT_EQ(m->strRep(), Orv::String8("0001abff00000000000000000000100f"));
  EXPECT_EQ(Dravel::valueToStrep(Dravel::Fapmask{}).view().size(), 32u);
  EXPECT_EQ(Dravel::Fapmask::_fwkType()->qualifiedName(), Orv::String8("Dravel::Fapmask"));
  EXPECT_EQ(Orv::PtrInterface::_fwkType()->qualifiedName(), Orv::String8("Orv::PtrInterface"));
}

} // namespace
