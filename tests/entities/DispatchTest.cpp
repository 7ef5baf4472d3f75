// The dispatch of a change to the registered reactors: order, exceptions, and reactors that
// come and go during a dispatch.
#include <gtest/gtest.h>

#include "support/AllEntities.h"
#include "support/AllocCounter.h"
#include "support/Attach.h"

namespace {

using namespace Testing;
using vu::Status;
using Recorder = vu::StatusRecorder;

// Each test attaches recording reactors to a Status entity, changes an attribute and compares the
// log with the exact sequence of handler and hook calls expected. The fixture registers N1, N2 and
// N3 on one entity with one shared log, so the order of entries is the order of calls.
// Misbehaviour is set on a recorder through action, throwInHandler and throwInHook before the
// change that starts the walk. The later tests build their own entities, because they need other
// reactor types, list lengths or lifetimes.
class Dispatch : public ::testing::Test {
protected:
  Orv::Ptr<Status> e = Orv::newObject<Status>(Orv::Name("e"));
  std::shared_ptr<Log> log = std::make_shared<Log>();
  // The three reactors must stay below e and log: members initialise in declaration order, and
  // add() uses both.
  Orv::Ptr<Recorder> n1 = add("N1");
  Orv::Ptr<Recorder> n2 = add("N2");
  Orv::Ptr<Recorder> n3 = add("N3");

  Orv::Ptr<Recorder> add(std::string const& tag) {
    auto r = Orv::newObject<Recorder>(log, tag);
    attach(*r, e, true);
    return r;
  }
};

TEST_F(Dispatch, CallsEveryReactorOnceInListOrder) {
  e->numVrfsIs(7);
  EXPECT_EQ(*log, (Log{"N1:onNumVrfs()", "N2:onNumVrfs()", "N3:onNumVrfs()"}));
  EXPECT_EQ(e->changeCount(), 1u);
}

TEST_F(Dispatch, HandlerExceptionGoesToThatReactorsHookAndTheWalkGoesOn) {
  n2->throwInHandler = true;
  e->numVrfsIs(7);
  // 263 is the id the hook receives for numVrfs. N2 logs its handler call before throwing, so both
  // of its entries come ahead of N3.
  EXPECT_EQ(*log, (Log{"N1:onNumVrfs()", "N2:onNumVrfs()", "N2:exception(263)", "N3:onNumVrfs()"}));
  EXPECT_EQ(e->numVrfs(), 7u);
}

TEST_F(Dispatch, HookExceptionEndsTheWalkAndKeepsTheChange) {
  n2->throwInHandler = true;
  n2->throwInHook = true;
  EXPECT_THROW(e->numVrfsIs(7), std::logic_error);
  EXPECT_EQ(*log, (Log{"N1:onNumVrfs()", "N2:onNumVrfs()", "N2:exception(263)"}));
  EXPECT_EQ(e->numVrfs(), 7u);
  EXPECT_EQ(e->changeCount(), 1u);
  // N3 was never reached, yet a count of 1, the fixture's own pointer, shows that its snapshot
  // reference was released as the exception left the walk.
  EXPECT_EQ(n3->references(), 1u) << "the snapshot let go of everyone";

  // throwInHook stays set, but the hook runs only after a handler throws, so clearing this one
  // flag is enough for a full walk.
  n2->throwInHandler = false;
  log->clear();
  e->numVrfsIs(8);
  EXPECT_EQ(*log, (Log{"N1:onNumVrfs()", "N2:onNumVrfs()", "N3:onNumVrfs()"}));
}

TEST_F(Dispatch, HookMaySeeTheCaughtException) {
  struct Inspecting : Recorder {
    using Recorder::Recorder;
    void onNotificationException(Orv::AttributeId) override {
      try {
        // A bare rethrow needs an exception that is currently being handled, so the dispatcher has
        // to call the hook from inside its catch block; anywhere else this would end in
        // std::terminate.
        throw;
      } catch (std::runtime_error const& err) {
        seen = err.what();
      }
    }
    std::string seen;
  };
  auto r = Orv::newObject<Inspecting>(log, "I");
  attach(*r, e, true);
  r->throwInHandler = true;
  e->numVrfsIs(1);
  EXPECT_EQ(r->seen, "handler failed");
}

TEST_F(Dispatch, ReactorDroppedDuringTheWalkIsSkippedAndDies) {
  // Kept for comparing addresses only: N2 is already destroyed when the loop below runs, so this
  // must not be dereferenced.
  Recorder* raw2 = n2.ptr();
  n1->action = [&] { n2 = nullptr; }; // only the snapshot holds N2 now
  e->numVrfsIs(7);
  EXPECT_EQ(*log, (Log{"N1:onNumVrfs()", "N3:onNumVrfs()"}));
  EXPECT_EQ(e->orvNotifieeList().count(), 2u) << "N2 unlinked itself as it died";
  for (auto* p = e->orvNotifieeList().head(); p; p = p->orvNext)
    EXPECT_NE(p, raw2);
}

TEST_F(Dispatch, ReactorUnregisteredDuringTheWalkIsStillCalledThisTime) {
  // Unlike dropping the last owner, this changes only the list: n2 still owns the reactor, so the
  // walk finds it alive in its snapshot.
  n1->action = [&] { n2->isRegisteredNotifieeIs(false); };
  e->numVrfsIs(7);
  EXPECT_EQ(*log, (Log{"N1:onNumVrfs()", "N2:onNumVrfs()", "N3:onNumVrfs()"}));
  log->clear();
  n1->action = nullptr;
  e->numVrfsIs(8);
  EXPECT_EQ(*log, (Log{"N1:onNumVrfs()", "N3:onNumVrfs()"}));
}

TEST_F(Dispatch, ReactorRegisteredDuringTheWalkIsCalledNextTime) {
  Orv::Ptr<Recorder> n4;
  n1->action = [&] {
    // The action runs again on the second change; without this check it would replace N4 with
    // another new reactor.
    if (!n4)
      n4 = add("N4");
  };
  e->numVrfsIs(7);
  EXPECT_EQ(*log, (Log{"N1:onNumVrfs()", "N2:onNumVrfs()", "N3:onNumVrfs()"}));
  log->clear();
  e->numVrfsIs(8);
  EXPECT_EQ(*log, (Log{"N1:onNumVrfs()", "N2:onNumVrfs()", "N3:onNumVrfs()", "N4:onNumVrfs()"}));
}

// A reactor whose owner lets go of it inside its own handler is held until the walk has passed
// it: its handler and its hook run on a live object (AddressSanitizer shows it), then it dies
// and leaves the list. Lists of one and of several, each on the first dispatch after a change
// (which makes the snapshot) and on a later one.
TEST(DispatchDrop, AReactorDroppedInItsOwnHandlerLivesUntilTheWalkPassesIt) {
  struct Case {
    int reactors;
    bool throwInHandler;
    bool throwInHook;
    Log expected; // the dropper is the second reactor of several, else the only one
  };
  Case const cases[] = {
      {1, false, false, {"N1:onNumVrfs()"}},
      {1, true, false, {"N1:onNumVrfs()", "N1:exception(263)"}},
      {1, true, true, {"N1:onNumVrfs()", "N1:exception(263)"}},
      {3, false, false, {"N1:onNumVrfs()", "N2:onNumVrfs()", "N3:onNumVrfs()"}},
      {3, true, false, {"N1:onNumVrfs()", "N2:onNumVrfs()", "N2:exception(263)", "N3:onNumVrfs()"}},
      {3, true, true, {"N1:onNumVrfs()", "N2:onNumVrfs()", "N2:exception(263)"}},
  };
  struct Mortal : Recorder {
    using Recorder::Recorder;
    ~Mortal() override { *dead = true; }
    // Has to be set straight after construction, because the destructor writes through it without
    // a null check.
    bool* dead = nullptr;
  };
  for (Case const& c : cases)
    for (bool const blockMade : {false, true}) {
      std::string const what = std::to_string(c.reactors) + " reactors, handler " +
                               (c.throwInHandler ? "throws" : "returns") + ", hook " +
                               (c.throwInHook ? "throws" : "returns") +
                               (blockMade ? ", snapshot made" : ", first dispatch");
      auto e = Orv::newObject<Status>(Orv::Name("e"));
      auto log = std::make_shared<Log>();
      // Declared before owners so that it outlives the reactors that write to it. They all share
      // the flag, but at the time of the check only the dropped one can have died.
      bool dead = false;
      std::vector<Orv::Ptr<Mortal>> owners;
      for (int i = 1; i <= c.reactors; ++i) {
        owners.push_back(Orv::newObject<Mortal>(log, "N" + std::to_string(i)));
        owners.back()->dead = &dead;
        attach(*owners.back(), e, true);
      }
      if (blockMade)
        e->numVrfsIs(1);
      log->clear();
      std::size_t const dropper = c.reactors == 1 ? 0 : 1;
      Mortal* const raw = owners[dropper].ptr();
      // raw holds no reference, so after this assignment only the walk keeps the reactor alive
      // while its handler and hook finish.
      raw->action = [&] { owners[dropper] = nullptr; };
      raw->throwInHandler = c.throwInHandler;
      raw->throwInHook = c.throwInHook;
      if (c.throwInHook)
        EXPECT_THROW(e->numVrfsIs(2), std::logic_error) << what;
      else
        e->numVrfsIs(2);
      EXPECT_EQ(*log, c.expected) << what;
      EXPECT_TRUE(dead) << what;
      // Only the dropper has left the list: 3 reactors leave 2, and a single one leaves 0.
      EXPECT_EQ(e->orvNotifieeList().count(), static_cast<std::uint32_t>(c.reactors - 1)) << what;
      for (auto const& o : owners) {
        if (o) {
          EXPECT_EQ(o->references(), 1u) << what << ": the walk let go of everyone";
        }
      }
      EXPECT_EQ(e->numVrfs(), 2u) << what;
    }
}

TEST(DispatchAllocation, NoReactorNoAllocation) {
  auto e = Orv::newObject<Status>(Orv::Name("e"));
  auto const before = globalAllocations();
  e->numVrfsIs(1);
  e->numBackupViaUpdatesInc(1);
  e->zeroReferencesIs(true);
  EXPECT_EQ(globalAllocations(), before);
  // Only numVrfsIs steps this counter; the increment and the zero-references call leave it alone.
  EXPECT_EQ(e->changeCount(), 1u);

  auto r = Orv::newObject<Status::Notifiee>(); // hears nothing, so logs nothing
  attach(*r, e, true);
  // Read after the reactor is built and attached, so that only what the dispatch itself allocates
  // is counted.
  auto const withOne = globalAllocations();
  e->numVrfsIs(2);
  EXPECT_EQ(globalAllocations() - withOne, 1u) << "one snapshot of exactly the list";
}

TEST(DispatchTeardown, EntityDestructionNotifiesNobody) {
  auto log = std::make_shared<Log>();
  // Built without a tag, so its entries carry no prefix, and outside the block, so it can still
  // record while the entity is destroyed.
  auto r = Orv::newObject<Recorder>(log);
  {
    auto e = Orv::newObject<Status>(Orv::Name("e"));
    attach(*r, e, true);
    e->numVrfsIs(3);
  }
  EXPECT_EQ(*log, (Log{"onNumVrfs()"}));
}

} // namespace
