// Registration of reactors: the four states, the link rule, weak and counted notifiers,
// and teardown in either order.
#include <string>

#include <gtest/gtest.h>

#include "support/AllEntities.h"
#include "support/Attach.h"

namespace {

using namespace Testing;
using vu::Status;
using Recorder = vu::StatusRecorder;

// Walks the list by address from head to end, so the answer does not depend on what the notifiee
// says about itself. An empty list gives false.
bool linked(Status const& e, Status::NotifieeConst const& n) {
  for (auto* p = e.orvNotifieeList().head(); p; p = p->orvNext)
    if (p == &n)
      return true;
  return false;
}

// Two independent facts make the four states: whether registration is wanted and whether a
// notifier is set. New has neither, Waiting only the wish, Attached only the notifier, Registered
// both. Only Registered means being linked in a list.
enum class State { New, Waiting, Attached, Registered };
enum class Op { RegisterOn, RegisterOff, NotifierE1, NotifierE2, NotifierNull, NotifierOtherType };

// Both name tables are indexed by the integer value of their enum, so a new enumerator needs its
// name at the same position.
char const* const stateNames[] = {"New", "Waiting", "Attached", "Registered"};
char const* const opNames[] = {"RegisterOn", "RegisterOff",  "NotifierE1",
                               "NotifierE2", "NotifierNull", "NotifierOtherType"};

// One row of the state table. The deltas cover the operation alone, not the setup before it. The
// generation goes up on unlinking as well as on linking, so it can rise by 1 while the count falls
// by 1.
struct Transition {
  State from;
  Op op;
  State to;
  int e1CountDelta, e1GenerationDelta; // on the list the notifiee started in (E1)
  int e2CountDelta;                    // on the other entity (E2)
};

class NotifieeStates : public ::testing::TestWithParam<Transition> {
protected:
  Orv::Ptr<Status> e1 = Orv::newObject<Status>(Orv::Name("e1"));
  Orv::Ptr<Status> e2 = Orv::newObject<Status>(Orv::Name("e2"));
  Orv::Ptr<vu::AuditStatus> other = Orv::newObject<vu::AuditStatus>(Orv::Name("other"));
  Orv::Ptr<Recorder> n = Orv::newObject<Recorder>();

  // Sets the wish before the notifier, so Registered is reached by way of Waiting and the link is
  // made inside notifierIs. New needs no call.
  void enter(State s) {
    if (s == State::Waiting || s == State::Registered)
      n->isRegisteredNotifieeIs(true);
    if (s == State::Attached || s == State::Registered)
      n->notifierIs(e1);
  }
  void apply(Op op) {
    switch (op) {
    case Op::RegisterOn:
      n->isRegisteredNotifieeIs(true);
      break;
    case Op::RegisterOff:
      n->isRegisteredNotifieeIs(false);
      break;
    case Op::NotifierE1:
      n->notifierIs(e1);
      break;
    case Op::NotifierE2:
      n->notifierIs(e2);
      break;
    case Op::NotifierNull:
      n->notifierIs(nullptr);
      break;
    case Op::NotifierOtherType:
      n->notifierIs(other);
      break;
    }
  }
};

TEST_P(NotifieeStates, FollowTheStateTable) {
  Transition const t = GetParam();
  enter(t.from);
  // Sampled after enter, so the link made by the setup is not part of a delta. Starting in
  // Registered, E1 has count 1 and generation 1; switching registration off leaves 0 and 2, which
  // gives -1 and +1.
  auto const c1 = e1->orvNotifieeList().count(), g1 = e1->orvNotifieeList().generation();
  auto const c2 = e2->orvNotifieeList().count();
  apply(t.op);
  bool const registered = t.to == State::Waiting || t.to == State::Registered;
  bool const attached = t.to == State::Attached || t.to == State::Registered;
  EXPECT_EQ(n->isRegisteredNotifiee(), registered);
  EXPECT_EQ(n->orvNotifierRaw() != nullptr, attached);
  // The downcast relies on the notifier being a Status. An entity of another type is expected to
  // leave this pointer null.
  Status const* at = static_cast<Status const*>(n->orvNotifierRaw());
  if (at) {
    EXPECT_EQ(linked(*at, *n), registered);
  }
  // A link may exist only on the current notifier. After a move from E1 to E2 this catches a link
  // left behind on E1.
  EXPECT_FALSE(at != e1.ptr() && linked(*e1, *n));
  EXPECT_FALSE(at != e2.ptr() && linked(*e2, *n));
  // The operands are converted to int before subtracting so that a removal shows as -1 and not as
  // a huge unsigned number.
  EXPECT_EQ(int(e1->orvNotifieeList().count()) - int(c1), t.e1CountDelta);
  EXPECT_EQ(int(e1->orvNotifieeList().generation()) - int(g1), t.e1GenerationDelta);
  EXPECT_EQ(int(e2->orvNotifieeList().count()) - int(c2), t.e2CountDelta);
}

// For example Registered_NotifierE2_Registered: state before, operation, state after.
std::string transitionName(::testing::TestParamInfo<Transition> const& param) {
  Transition const& tr = param.param;
  // Google Test needs unique names within a suite, so the table can hold a given combination of
  // state, operation and result only once.
  return std::string(stateNames[int(tr.from)]) + "_" + opNames[int(tr.op)] + "_" +
         stateNames[int(tr.to)];
}

// The three numbers in a row are E1 count, E1 generation and E2 count. Moving a Registered
// notifiee to E2 reads -1, 1, 1: unlinking lowers E1's count and raises its generation, and
// linking raises E2's count.
INSTANTIATE_TEST_SUITE_P(
    All, NotifieeStates,
    ::testing::Values(
        // Asking for the state the notifiee already has changes nothing at all.
        Transition{State::New, Op::RegisterOff, State::New, 0, 0, 0},
        Transition{State::Waiting, Op::RegisterOn, State::Waiting, 0, 0, 0},
        Transition{State::Registered, Op::RegisterOn, State::Registered, 0, 0, 0},
        Transition{State::Registered, Op::NotifierE1, State::Registered, 0, 0, 0},
        Transition{State::Attached, Op::RegisterOff, State::Attached, 0, 0, 0},
        Transition{State::New, Op::NotifierNull, State::New, 0, 0, 0},
        // Registration without a notifier only records the wish.
        Transition{State::New, Op::RegisterOn, State::Waiting, 0, 0, 0},
        Transition{State::Waiting, Op::RegisterOff, State::New, 0, 0, 0},
        Transition{State::Waiting, Op::NotifierE1, State::Registered, 1, 1, 0},
        Transition{State::New, Op::NotifierE1, State::Attached, 0, 0, 0},
        Transition{State::Attached, Op::RegisterOn, State::Registered, 1, 1, 0},
        Transition{State::Registered, Op::RegisterOff, State::Attached, -1, 1, 0},
        Transition{State::Attached, Op::NotifierE2, State::Attached, 0, 0, 0},
        Transition{State::Registered, Op::NotifierE2, State::Registered, -1, 1, 1},
        Transition{State::Attached, Op::NotifierNull, State::New, 0, 0, 0},
        Transition{State::Registered, Op::NotifierNull, State::Waiting, -1, 1, 0},
        // Anything that is not a Status counts as null.
        Transition{State::Registered, Op::NotifierOtherType, State::Waiting, -1, 1, 0},
        Transition{State::Waiting, Op::NotifierOtherType, State::Waiting, 0, 0, 0}),
    transitionName);

class LinkRule : public ::testing::Test {
protected:
  Orv::Ptr<Status> e = Orv::newObject<Status>(Orv::Name("e"));
  // Shared by the recorders that make creates, so the order of notices across different notifiees
  // shows in one sequence. The tag tells them apart.
  std::shared_ptr<Log> log = std::make_shared<Log>();

  Orv::Ptr<Recorder> make(std::string const& tag, bool streamAdapter) {
    auto r = Orv::newObject<Recorder>(log, tag);
    // The reactor is set before attach, because attach links the notifiee and the kind of reactor
    // decides at which end it goes in.
    if (streamAdapter)
      r->reactor = Orv::newObject<FakeStreamAdapter>();
    attach(*r, e, true);
    return r;
  }
};

// The list grows as N1, then N1 N2, then S1 N1 N2, then S2 S1 N1 N2, and N3 goes to the tail.
// Notices run from head to tail, so the log shows the same order.
TEST_F(LinkRule, StreamAdaptersGoFirstNewestFirstOthersInOrder) {
  auto n1 = make("N1", false);
  auto n2 = make("N2", false);
  auto s1 = make("S1", true);
  auto s2 = make("S2", true);
  auto n3 = make("N3", false);
  e->numVrfsIs(1);
  EXPECT_EQ(*log, (Log{"S2:onNumVrfs()", "S1:onNumVrfs()", "N1:onNumVrfs()", "N2:onNumVrfs()",
                       "N3:onNumVrfs()"}));
  EXPECT_EQ(e->orvNotifieeList().count(), 5u);
  // Five links and no unlink, so the generation equals the count.
  EXPECT_EQ(e->orvNotifieeList().generation(), 5u);
  EXPECT_EQ(e->orvNotifieeList().head(), s2.ptr());
  EXPECT_EQ(e->orvNotifieeList().tail(), n3.ptr());
}

// The place is chosen anew at each registration. The list goes from S1 N1 N2 to N1 N2, back to S1
// N1 N2, and ends as S1 N2 N1 once N1 has left and returned.
TEST_F(LinkRule, ReRegisteredStreamAdapterReturnsToTheHead) {
  auto n1 = make("N1", false);
  auto s1 = make("S1", true);
  auto n2 = make("N2", false);
  s1->isRegisteredNotifieeIs(false);
  EXPECT_EQ(e->orvNotifieeList().head(), n1.ptr());
  s1->isRegisteredNotifieeIs(true);
  EXPECT_EQ(e->orvNotifieeList().head(), s1.ptr());
  n1->isRegisteredNotifieeIs(false);
  n1->isRegisteredNotifieeIs(true);
  EXPECT_EQ(e->orvNotifieeList().tail(), n1.ptr());
}

TEST(NotifieeCounts, WeakHoldsNoCountAndCountedHoldsOne) {
  for (bool weak : {true, false}) {
    auto e = Orv::newObject<Status>(Orv::Name("e"));
    {
      auto n = Orv::newObject<Recorder>();
      attach(*n, e, weak);
      // One reference belongs to the local pointer e; a counted notifiee adds the second.
      EXPECT_EQ(e->references(), weak ? 1u : 2u) << "weak=" << weak;
      n->notifierIs(nullptr);
      EXPECT_EQ(e->references(), 1u);
      n->notifierIs(e);
      EXPECT_EQ(e->references(), weak ? 1u : 2u);
      n->isWeakReferenceIs(!weak); // flipping the flag moves the count, not the membership
      EXPECT_EQ(e->references(), weak ? 2u : 1u);
      EXPECT_TRUE(linked(*e, *n));
      // Puts the mode under test back before the scope ends, so the destructor runs once for a
      // weak and once for a counted notifiee.
      n->isWeakReferenceIs(weak);
    }
    EXPECT_EQ(e->references(), 1u) << "destroying the notifiee gives its count back";
    EXPECT_EQ(e->orvNotifieeList().count(), 0u) << "and unlinks it";
  }
}

TEST(NotifieeCounts, MovingBetweenEntitiesKeepsWeakCountsAtZero) {
  auto e1 = Orv::newObject<Status>(Orv::Name("e1"));
  auto e2 = Orv::newObject<Status>(Orv::Name("e2"));
  auto n = Orv::newObject<Recorder>();
  attach(*n, e1, true);
  n->notifierIs(e2);
  EXPECT_EQ(e1->references(), 1u);
  EXPECT_EQ(e2->references(), 1u);
  // The name comes from the current notifier, so it changes with the move.
  EXPECT_EQ(n->name(), Orv::String8("e2"));
}

TEST(NotifieeTeardown, DestroyingAnUnregisteredNotifieeLeavesTheListAlone) {
  auto e = Orv::newObject<Status>(Orv::Name("e"));
  auto kept = Orv::newObject<Recorder>();
  attach(*kept, e, true);
  {
    // This one has a notifier but never registers, so it is not in the list when it is destroyed.
    auto n = Orv::newObject<Recorder>();
    n->notifierIs(e);
    n->isWeakReferenceIs(true);
  }
  EXPECT_EQ(e->orvNotifieeList().count(), 1u);
  // The single step is the link of kept. An unlink attempted for the other notifiee would show
  // here even if the count came out right.
  EXPECT_EQ(e->orvNotifieeList().generation(), 1u);
}

TEST(NotifieeTeardown, EntityDiesFirstThenItsWeakNotifiee) {
  auto n = Orv::newObject<Recorder>();
  {
    auto e = Orv::newObject<Status>(Orv::Name("e"));
    // The notifiee has to be weak: a counted one would keep the entity alive beyond the inner
    // scope, and the entity could not die first.
    attach(*n, e, true);
    EXPECT_EQ(n->name(), Orv::String8("e"));
  }
  // The entity is gone: the notifiee forgot it and keeps only its wish to be registered.
  EXPECT_EQ(n->orvNotifierRaw(), nullptr);
  EXPECT_TRUE(n->name().empty());
  EXPECT_TRUE(n->isRegisteredNotifiee());
  // With the entity gone, both setters must work on the notifiee's own state alone, taking it from
  // Waiting to New.
  n->notifierIs(nullptr);
  n->isRegisteredNotifieeIs(false);
  n = nullptr; // clean under the address sanitizer
}

TEST(NotifieeTeardown, ReactorUnregistersItselfWhileItsEntityIsTornDown) {
  auto n = Orv::newObject<Recorder>();
  auto e = Orv::newObject<Status>(Orv::Name("e"));
  attach(*n, e, true);
  // The lambda captures the pointer n by reference, so n must still be set whenever the action
  // runs.
  n->action = [&] { n->isRegisteredNotifieeIs(false); };
  e->zeroReferencesIs(true); // the reactor leaves during a dispatch
  EXPECT_FALSE(linked(*e, *n));
  // Registers again so that the second action can run while the entity goes away, this time
  // dropping the notifier altogether.
  n->isRegisteredNotifieeIs(true);
  n->action = [&] { n->notifierIs(nullptr); };
  // The entity goes first, while the reactor is still alive and n is not null.
  e = nullptr;
  n = nullptr;
}

TEST(NotifieeFields, HeldBackKeysStartEmpty) {
  Recorder status;
  EXPECT_EQ(status.orvInUseArpEntriesPendingKey, Hardware::Vorn::FapId());
  // A default FapId holds 2048, not 0, so an empty key of this type must not be tested against
  // zero as the plain integer keys are.
  EXPECT_EQ(status.orvInUseArpEntriesPendingKey.value(), 2048);
  EXPECT_EQ(status.orvAradLpmBankPercentFreePendingKey, 0u);
  EXPECT_EQ(status.orvInUseMplsHeadBanksPending, 0);
  vu::AuditStatusRecorder audit;
  EXPECT_TRUE(audit.orvAuditInfoPendingKey.isNull());
  // Compares buffer addresses, not text: the empty key must point at the shared empty string.
  EXPECT_EQ(audit.orvAuditDonePendingKey.data(), Orv::String8::sharedEmpty().data());
  vu::AclRoute::ConfigRecorder acl;
  EXPECT_EQ(acl.orvIpv4EgAclLabelPendingKey.value(), 0);
  EXPECT_EQ(acl.orv_bitSet(), 0x4000000u);
  EXPECT_EQ(acl.orvNext, nullptr);
}

} // namespace
