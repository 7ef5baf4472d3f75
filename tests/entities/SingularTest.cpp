// Singular attributes and counters: compare first, then store, count and notify; counter
// adds wrap and count reads, never changes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/AllEntities.h"
#include "support/Attach.h"

namespace {

using namespace Testing;

template <class X> class EverySingular : public ::testing::Test {};
TYPED_TEST_SUITE(EverySingular, AllEntityTypes, EntityTypeNames);

// For every settable attribute of every entity: a new value is stored, counted once and
// heard once by its own handler; the same value again changes nothing at all.
TYPED_TEST(EverySingular, SetsOnceAndIgnoresTheSameValue) {
  using X = TypeParam;
  using R = typename EntityInfo<X>::Recorder;
  // Each attribute gets a fresh entity and recorder, so the counters start at 0 and the numbers
  // below are exact.
  for (auto const& probe : EntityInfo<X>::singulars()) {
    SCOPED_TRACE(probe.handler);
    Orv::Ptr<X> e = EntityInfo<X>::make(Orv::Name("e"));
    auto r = Orv::newObject<R>();
    attach(*r, e, true);
    probe.set(*e);
    EXPECT_EQ(e->changeCount(), 1u);
    EXPECT_EQ(e->secondCount(), 0u) << "a setter reads the stored value directly";
    EXPECT_EQ(r->log(), (Log{probe.handler}));
    probe.set(*e);
    EXPECT_EQ(e->changeCount(), 1u);
    EXPECT_EQ(r->log().size(), 1u);
    // The check goes through the getter, which is the single step of the second counter expected
    // next.
    EXPECT_TRUE(probe.holdsSample(*e));
    EXPECT_EQ(e->secondCount(), 1u) << "each getter read counts";
    r->clear();
    r->throwInHandler = true;
    EntityInfo<X>::make(Orv::Name("other")); // unrelated entities hear nothing
    Orv::Ptr<X> fresh = EntityInfo<X>::make(Orv::Name("f"));
    // Moves the recorder from the first entity to the fresh one, where the sample value is again a
    // change.
    attach(*r, fresh, true);
    probe.set(*fresh);
    // The exception stays inside the notification: the handler's entry comes first, then the
    // report with the attribute's id, and the setter returns normally.
    EXPECT_EQ(r->log(), (Log{probe.handler, "exception(" + std::to_string(probe.id) + ")"}));
  }
}

class StatusSingulars : public ::testing::Test {
protected:
  Orv::Ptr<vu::Status> s = Orv::newObject<vu::Status>(Orv::Name("s"));
  Orv::Ptr<vu::StatusRecorder> r = Orv::newObject<vu::StatusRecorder>();
  void SetUp() override { attach(*r, s, true); }
};

// NaN compares unequal to itself, so the comparison before the store never finds the value
// unchanged. The record is the same object both times, which shows that it is compared field by
// field; comparing bytes would find it equal.
TEST_F(StatusSingulars, NanNeverEqualsSoItNotifiesEveryTime) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  s->statusUpdatedTimeIs(nan);
  s->statusUpdatedTimeIs(nan);
  EXPECT_EQ(s->changeCount(), 2u);
  vu::TimingMarkers t;
  t.lastRouteUpdateTime = nan;
  s->timingMarkersIs(t);
  s->timingMarkersIs(t);
  EXPECT_EQ(r->log(), (Log{"onStatusUpdatedTime()", "onStatusUpdatedTime()", "onTimingMarkers()",
                           "onTimingMarkers()"}));
}

// The attribute starts at +0.0 and -0.0 == +0.0, so the setter returns before storing and the sign
// bit stays clear.
TEST_F(StatusSingulars, NegativeZeroEqualsPositiveZero) {
  s->statusUpdatedTimeIs(-0.0);
  EXPECT_EQ(s->changeCount(), 0u);
  EXPECT_FALSE(std::signbit(s->statusUpdatedTime()));
  EXPECT_TRUE(r->log().empty());
}

TEST_F(StatusSingulars, RecordsCompareByValue) {
  // A default record equals the initial value, so setting it is no change.
  vu::RouteStats same;
  s->ipv4RouteStatsIs(same);
  EXPECT_EQ(s->changeCount(), 0u);
  vu::RouteStats changed;
  changed.pendingAdjs = 4;
  s->ipv4RouteStatsIs(changed);
  EXPECT_EQ(s->ipv4RouteStats().pendingAdjs, 4u);
  EXPECT_EQ(r->log(), (Log{"onIpv4RouteStats()"}));
}

TEST_F(StatusSingulars, CountersWrapAndCountReads) {
  struct Case {
    unsigned int start, d, result;
    bool notifies;
  };
  // The cases are an add of zero, which is silent, an ordinary add, and the greatest value plus 1,
  // which wraps to 0 and still notifies.
  for (Case c : {Case{5, 0, 5, false}, Case{5, 2, 7, true},
                 Case{std::numeric_limits<unsigned int>::max(), 1, 0, true}}) {
    auto e = Orv::newObject<vu::Status>(Orv::Name("e"));
    auto rec = Orv::newObject<vu::StatusRecorder>();
    // Set before the recorder is attached, so its notice is not in the log. The setter does count
    // as a change, which is why the counter is sampled afterwards.
    if (c.start)
      e->numBackupViaUpdatesIs(c.start);
    attach(*rec, e, true);
    auto const changes = e->changeCount();
    EXPECT_EQ(e->numBackupViaUpdatesInc(c.d), c.result);
    EXPECT_EQ(e->numBackupViaUpdates(), c.result);
    EXPECT_EQ(e->changeCount(), changes) << "adds never move the change counter";
    EXPECT_EQ(e->secondCount(), 2u) << "one read by the add, one by the check";
    EXPECT_EQ(rec->log().size(), c.notifies ? 1u : 0u) << c.start << "+" << c.d;
  }
}

TEST(RequestCounter, U64AddOfMinusOne) {
  auto req = Orv::newObject<vu::Request>(Orv::Name("r"));
  req->statusRequestIdIs(10);
  // Unsigned arithmetic wraps modulo 2^64, so adding the greatest value subtracts 1: 10 becomes 9.
  EXPECT_EQ(req->statusRequestIdInc(std::numeric_limits<unsigned long long>::max()), 9u);
}

TEST(AuditRequestText, SameTextInAnotherStringIsNoChange) {
  auto req = Orv::newObject<vu::AuditRequest>(Orv::Name("r"));
  req->tableToAuditIs(Orv::String8("fib"));
  // Built at run time so that the text lies in another buffer; only a comparison by content finds
  // it equal.
  req->tableToAuditIs(Orv::String8(std::string("fi") + "b"));
  EXPECT_EQ(req->changeCount(), 1u);
}

TEST(InitialValues, CliConfigStartsTrueAndWithDefaultLevels) {
  auto cli = Orv::newObject<vu::CliConfig>(Orv::Name("c"));
  EXPECT_TRUE(cli->aradIp6HostRouteInLem());
  EXPECT_TRUE(cli->ecmpPreferLocal());
  vu::LpmLevelBits const& bits = cli->lpmLevelBits();
  EXPECT_EQ(bits.level0, 0);
  // Level 0 starts at 0, the other five at 3.
  for (unsigned char level : {bits.level1, bits.level2, bits.level3, bits.level4, bits.level5})
    EXPECT_EQ(level, 3);
  auto status = Orv::newObject<vu::Status>(Orv::Name("s"));
  // Status has an attribute of the same name, but there it starts false.
  EXPECT_FALSE(status->aradIp6HostRouteInLem());
  EXPECT_EQ(status->timingMarkers(), vu::TimingMarkers());
}

} // namespace
