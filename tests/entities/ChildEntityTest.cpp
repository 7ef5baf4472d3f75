// Child attributes and child collections: create, set, replace, delete and delete-all with
// their counts and notices, the parent links, and the teardown of a parent, which removes
// every child with its notice and leaves none pointing back, whatever its reactors do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AllEntities.h"
#include "support/Attach.h"

namespace {

using namespace Testing;
using vu::AuditStatus;
using vu::LemRouteStats;
using vu::ShadowAuditInfo;
using vu::Status;
using vu::TableAuditInfo;
using vu::TableFapAuditInfo;

// Watches an entity weakly: once the entity is destroyed the watcher has no notifier.
template <class X> Orv::Ptr<typename EntityInfo<X>::Recorder> watch(Orv::Ptr<X> const& e) {
  auto w = Orv::newObject<typename EntityInfo<X>::Recorder>();
  attach(*w, e, true);
  return w;
}
// Reads a null notifier as a destroyed entity. That holds only for a watcher that was attached and
// has not been detached by hand, since those have a null notifier as well.
template <class R> bool destroyed(R const& watcher) { return !watcher->orvNotifierRaw(); }

class StatusChildren : public ::testing::Test {
protected:
  Orv::Ptr<Status> s = Orv::newObject<Status>(Orv::Name("s"));
  Orv::Ptr<vu::StatusRecorder> r = Orv::newObject<vu::StatusRecorder>();
  // Attached before a test makes its first change, so the log and the change counter start
  // together.
  void SetUp() override { attach(*r, s, true); }
};

TEST_F(StatusChildren, SetWithTheCurrentNameCountsOnceAndTellsNoOne) {
  Orv::Ptr<LemRouteStats> a = s->lemV4RouteStatsIs(Orv::Name("a"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name(), Orv::Name("a"));
  EXPECT_EQ(a->parent(), s);
  EXPECT_EQ(a->parentAttrId(), 308);
  EXPECT_EQ(s->changeCount(), 1u);
  EXPECT_EQ(r->log(), (Log{"onLemV4RouteStats()"}));

  EXPECT_EQ(s->lemV4RouteStatsIs(Orv::Name("a")), a);
  // Setting the name the child already has returns the same child and steps the counter, but sends
  // no notice. The counter therefore tells of set calls, not of real changes.
  EXPECT_EQ(s->changeCount(), 2u);
  EXPECT_EQ(r->log().size(), 1u);
  EXPECT_EQ(s->lemV4RouteStats(), a);
  EXPECT_EQ(s->lemV6RouteStats(), nullptr);
  // The two reads are the getter calls just above; the one that found no child counts as well.
  EXPECT_EQ(s->secondCount(), 2u) << "each getter read counts";
}

TEST_F(StatusChildren, SetWithAnotherNameDetachesTheOldChildBeforeTheNotice) {
  // The child is held by the parent alone, since the returned pointer is a temporary. That is what
  // lets it be destroyed at the moment it is replaced.
  auto oldWatcher = watch(s->lemV4RouteStatsIs(Orv::Name("a")));
  bool oldGoneAtNotice = false;
  r->action = [&] { oldGoneAtNotice = destroyed(oldWatcher); };
  // Drops the notice of the first creation but leaves the action in place, which still has to run
  // at the replacement.
  r->clear();
  Orv::Ptr<LemRouteStats> b = s->lemV4RouteStatsIs(Orv::Name("b"));
  EXPECT_TRUE(oldGoneAtNotice) << "nobody held the old child";
  // The first creation gave 1, the removal made it 2 and the new child 3. The two steps of the
  // replacement share a single notice.
  EXPECT_EQ(s->changeCount(), 3u) << "one step for the removal, one for the new child";
  EXPECT_EQ(r->log(), (Log{"onLemV4RouteStats()"}));
  EXPECT_EQ(b->name(), Orv::Name("b"));
  EXPECT_EQ(b->parent(), s);

  // A held old child survives, detached, with its own state.
  b->hostCountIs(5);
  // This time the displaced child is held by b, so it outlives its removal; only its parent link
  // is cleared.
  Orv::Ptr<LemRouteStats> c = s->lemV4RouteStatsIs(Orv::Name("c"));
  EXPECT_EQ(b->parent(), nullptr);
  EXPECT_EQ(b->hostCount(), 5u);
  EXPECT_EQ(s->lemV4RouteStats(), c);
}

TEST_F(StatusChildren, DeleteReturnsTheDetachedChild) {
  // Deleting where no child is set returns null and is no change: no counter step and no notice.
  EXPECT_EQ(s->lemV4RouteStatsDel(), nullptr);
  EXPECT_EQ(s->changeCount(), 0u);
  EXPECT_TRUE(r->log().empty());

  Orv::Ptr<LemRouteStats> six = s->lemV6RouteStatsIs(Orv::Name("six"));
  Orv::Ptr<LemRouteStats> four = s->lemV4RouteStatsIs(Orv::Name("four"));
  r->clear();
  EXPECT_EQ(s->lemV4RouteStatsDel(), four);
  EXPECT_EQ(four->parent(), nullptr);
  EXPECT_EQ(four->parentAttrId(), 308) << "the attribute stays given";
  EXPECT_EQ(s->lemV4RouteStats(), nullptr);
  EXPECT_EQ(s->lemV6RouteStats(), six);
  EXPECT_EQ(six->parent(), s);
  // Two creations and one deletion; the deletion before them found nothing and did not count.
  EXPECT_EQ(s->changeCount(), 3u);
  EXPECT_EQ(r->log(), (Log{"onLemV4RouteStats()"}));
}

TEST_F(StatusChildren, CreateMakesAChildWithoutStoringIt) {
  Orv::Ptr<LemRouteStats> x = s->newLemV6RouteStats(Orv::Name("x"));
  // The link runs one way here: the child names its parent, but the parent's getter does not
  // return the child, and nothing is counted or announced.
  EXPECT_EQ(x->parent(), s);
  EXPECT_EQ(x->parentAttrId(), 309);
  EXPECT_EQ(s->lemV6RouteStats(), nullptr);
  EXPECT_EQ(s->changeCount(), 0u);
  EXPECT_TRUE(r->log().empty());
}

class AuditTree : public ::testing::Test {
protected:
  Orv::Ptr<AuditStatus> a = Orv::newObject<AuditStatus>(Orv::Name("a"));
  Orv::Ptr<vu::AuditStatusRecorder> r = Orv::newObject<vu::AuditStatusRecorder>();
  void SetUp() override { attach(*r, a, true); }
};

TEST_F(AuditTree, SetFindsOrCreatesAndDeleteDetaches) {
  Orv::Ptr<ShadowAuditInfo> seenAtNotice;
  // Looks the key up at each notice, so it shows what a reactor finds at that moment: the new
  // child on creation, null on deletion. The collection is therefore updated before the notice
  // goes out.
  r->action = [&] { seenAtNotice = a->auditInfo(Orv::Name("x")); };
  Orv::Ptr<ShadowAuditInfo> x = a->auditInfoIs(Orv::Name("x"));
  EXPECT_EQ(seenAtNotice, x) << "a reactor finds the new child";
  EXPECT_EQ(x->parent(), a);
  EXPECT_EQ(x->parentAttrId(), 261);
  EXPECT_EQ(a->changeCount(), 1u);
  EXPECT_EQ(a->auditInfoIs(Orv::Name("x")), x);
  EXPECT_EQ(a->changeCount(), 2u);
  EXPECT_EQ(r->log(), (Log{"onAuditInfo('x')"}));

  // The lookups inside the action have stepped this counter too, so the reads are measured from
  // here and not from zero.
  std::uint32_t const reads = a->secondCount();
  EXPECT_EQ(a->auditInfo(Orv::Name("x")), x);
  EXPECT_EQ(a->auditInfo(Orv::Name("none")), nullptr);
  EXPECT_EQ(a->secondCount(), reads + 2) << "keyed reads count, absent keys too";

  EXPECT_EQ(a->auditInfoDel(Orv::Name("none")), nullptr);
  EXPECT_EQ(a->changeCount(), 2u);
  EXPECT_EQ(a->auditInfoDel(Orv::Name("x")), x);
  EXPECT_EQ(seenAtNotice, nullptr) << "a reactor no longer finds the removed child";
  EXPECT_EQ(x->parent(), nullptr);
  EXPECT_EQ(a->auditInfo(Orv::Name("x")), nullptr);
  EXPECT_EQ(a->changeCount(), 3u);
  EXPECT_EQ(r->log(), (Log{"onAuditInfo('x')", "onAuditInfo('x')"}));

  // The collection is empty by now, so the iterator stands at the end. Deleting there returns null
  // and leaves the counter at 3.
  auto end = a->auditInfoIterator();
  EXPECT_EQ(a->auditInfoDel(end), nullptr);
  EXPECT_EQ(a->changeCount(), 3u);
}

TEST_F(AuditTree, DeleteAllCountsDetachesAndNotifiesEachChild) {
  Orv::Ptr<ShadowAuditInfo> shadow = a->auditInfoIs(Orv::Name("shadow"));
  auto sr = watch(shadow);
  shadow->tableDelAll(); // empty: nothing
  EXPECT_EQ(shadow->changeCount(), 0u);
  std::vector<Orv::Ptr<vu::TableAuditInfoRecorder>> watchers;
  for (char const* n : {"t1", "t2", "t3"})
    watchers.push_back(watch(shadow->tableIs(Orv::Name(n))));
  // Keeps t2 alive through the deletion, which is why its watcher alone still has a notifier
  // afterwards. The other two tables are owned by the collection only.
  Orv::Ptr<TableAuditInfo> held = shadow->table(Orv::Name("t2"));
  Log expected;
  // The expected notices are read from the collection before it is emptied, because it is hashed
  // and its order need not be the order of insertion.
  for (auto it = shadow->tableIteratorConst(); it.node(); it.advance())
    expected.push_back("onTable('" + it.key().str() + "')");
  sr->clear();
  std::uint32_t const changes = shadow->changeCount();

  shadow->tableDelAll();
  EXPECT_EQ(sr->log(), expected);
  EXPECT_EQ(shadow->changeCount(), changes + 3);
  EXPECT_EQ(shadow->table().members(), 0u);
  EXPECT_EQ(held->parent(), nullptr);
  EXPECT_TRUE(destroyed(watchers[0]));
  EXPECT_FALSE(destroyed(watchers[1]));
  EXPECT_TRUE(destroyed(watchers[2]));
}

TEST_F(AuditTree, PerFapInfoChildrenAreKeyedByFapName) {
  Orv::Ptr<TableAuditInfo> table = a->auditInfoIs(Orv::Name("s"))->tableIs(Orv::Name("fib"));
  EXPECT_EQ(table->parentAttrId(), 258);
  Orv::Ptr<TableFapAuditInfo> fap = table->perFapInfoIs(Orv::String8("fap1"));
  EXPECT_EQ(fap->name(), Orv::Name("fap1"));
  EXPECT_EQ(fap->fapName(), Orv::String8("fap1"));
  EXPECT_EQ(fap->name().data(), fap->fapName().data()) << "name and fapName share one text";
  EXPECT_EQ(fap->parent(), table);
  // The same number as the table's own parentAttrId above: an attribute id is counted within the
  // parent's type, so it identifies an attribute only together with that type.
  EXPECT_EQ(fap->parentAttrId(), 258);
  EXPECT_EQ(table->perFapInfo(Orv::String8("fap1")), fap);

  // The collection reads the key from fapName, not from the name.
  auto loose = Orv::newObject<TableFapAuditInfo>(Orv::Name("name"), Orv::String8("fap"));
  EXPECT_EQ(Orv::HashMapNodeTraits<TableFapAuditInfo>::key(*loose), Orv::String8("fap"));
}

TEST_F(AuditTree, DeleteAtAnIteratorLeavesItOnTheRemovedChild) {
  for (char const* n : {"p", "q", "r"})
    (void)a->auditInfoIs(Orv::Name(n));
  auto it = a->auditInfoIterator();
  // Held so that the removed child outlives the deletion and the pointer comparisons below still
  // refer to a live object.
  Orv::Ptr<ShadowAuditInfo> first = it.node();
  EXPECT_EQ(a->auditInfoDel(it), first);
  EXPECT_EQ(it.node(), first.ptr());
  EXPECT_EQ(first->parent(), nullptr);
  // Leaves the removed child for an entry still in the collection, so a loop may delete at its
  // iterator and then go on.
  it.advance();
  ASSERT_TRUE(it.node());
  EXPECT_NE(it.node(), first.ptr());
  EXPECT_EQ(a->auditInfo().members(), 2u);
}

// Decision: a create on a present key replaces the entry and detaches the child it displaces.
TEST_F(AuditTree, CreateOnAPresentKeyReplacesAndDetachesTheDisplacedChild) {
  // Unlike the create of a single child, this one stores the child in the collection at once, yet
  // it too moves no counter and sends no notice.
  Orv::Ptr<ShadowAuditInfo> before = a->newAuditInfo(Orv::Name("x"));
  Orv::Ptr<ShadowAuditInfo> after = a->newAuditInfo(Orv::Name("x"));
  EXPECT_NE(before, after);
  EXPECT_EQ(before->parent(), nullptr);
  EXPECT_EQ(after->parent(), a);
  EXPECT_EQ(a->auditInfo(Orv::Name("x")), after);
  EXPECT_EQ(a->auditInfo().members(), 1u);
  EXPECT_EQ(a->changeCount(), 0u);
  EXPECT_TRUE(r->log().empty());

  Orv::Ptr<TableAuditInfo> table = after->tableIs(Orv::Name("t"));
  Orv::Ptr<TableFapAuditInfo> fap = table->newPerFapInfo(Orv::String8("f"));
  (void)table->newPerFapInfo(Orv::String8("f"));
  EXPECT_EQ(fap->parent(), nullptr);
  EXPECT_NE(table->perFapInfo(Orv::String8("f")), fap);
}

// Our runtime stores a chain link only when it changes, and each store is a change of the
// child's own: two children sharing a bucket move their counters by one per relink.
TEST_F(AuditTree, AChildCountsEachChangeOfItsChainLink) {
  auto const& map = a->auditInfo();
  std::vector<Orv::Name> same;
  Orv::Name other;
  // Tries "0", "1", "2" and so on until two names share bucket 5 and a third lies elsewhere. The
  // buckets are asked from the map itself, so the test does not depend on the hash, but it does
  // rely on them staying put once the three entries are in.
  for (int i = 0; same.size() < 2 || other.empty(); ++i) {
    Orv::Name n(std::to_string(i));
    if (map.bucketOf(n) == 5u && same.size() < 2)
      same.push_back(n);
    else if (map.bucketOf(n) != 5u && other.empty())
      other = n;
  }
  Orv::Ptr<ShadowAuditInfo> x = a->auditInfoIs(same[0]);
  Orv::Ptr<ShadowAuditInfo> alone = a->auditInfoIs(other);
  EXPECT_EQ(x->changeCount(), 0u) << "alone in its bucket, it got no link";
  Orv::Ptr<ShadowAuditInfo> y = a->auditInfoIs(same[1]);
  // The sum is checked because either of the two may be the one that receives the link, depending
  // on where the map inserts a new entry.
  EXPECT_EQ(x->changeCount() + y->changeCount(), 1u);
  (void)a->auditInfoDel(same[0]);
  // Removing one of the pair changes one link more. x is still held here, so its counter can be
  // read after it has left the map.
  EXPECT_EQ(x->changeCount() + y->changeCount(), 2u);
  EXPECT_EQ(alone->changeCount(), 0u);
}

// ---- a parent's teardown ---------------------------------------------------------------

TEST(ParentTeardown, StatusRemovesBothChildrenFirstWithTheirNotices) {
  auto s = Orv::newObject<Status>(Orv::Name("s"));
  Orv::Ptr<LemRouteStats> four = s->lemV4RouteStatsIs(Orv::Name("four"));
  four->hostCountIs(9);
  auto sixWatcher = watch(s->lemV6RouteStatsIs(Orv::Name("six")));
  s->inUseArpBanksIs(1, true);
  s->inUseArpEntriesIs(Hardware::Vorn::FapId(1), 1);
  auto r = Orv::newObject<vu::StatusRecorder>();
  attach(*r, s, true);
  // A raw pointer, because a counted one in the action would keep the entity alive and the
  // teardown would not start. It is used only by notices sent while the destructor runs.
  Status* raw = s.ptr();
  std::vector<std::uint32_t> changesAtNotice;
  r->action = [&] { changesAtNotice.push_back(raw->changeCount()); };

  s = nullptr;
  EXPECT_EQ(r->log(), (Log{"onLemV4RouteStats()", "onLemV6RouteStats()"}))
      << "the children, and nothing else, are announced";
  // Two children and two collection entries made four changes, so the removals during teardown are
  // seen as steps 5 and 6, each counted before its notice.
  EXPECT_EQ(changesAtNotice, (std::vector<std::uint32_t>{5, 6}));
  EXPECT_EQ(four->parent(), nullptr);
  EXPECT_EQ(four->hostCount(), 9u);
  EXPECT_TRUE(destroyed(sixWatcher));
  EXPECT_TRUE(destroyed(r)) << "the parent is gone too";
}

TEST(ParentTeardown, StatusWithoutChildrenAnnouncesNothing) {
  auto s = Orv::newObject<Status>(Orv::Name("s"));
  s->inUseArpBanksIs(1, true);
  s->petraLpmBankPercentFreeIs(1, 1);
  auto r = Orv::newObject<vu::StatusRecorder>();
  attach(*r, s, true);
  // Both collections hold an entry, but they are not children; they go with the entity
  // unannounced.
  s = nullptr;
  EXPECT_TRUE(r->log().empty());
}

TEST(ParentTeardown, AuditStatusRemovesEachChildOnceInIterationOrder) {
  auto a = Orv::newObject<AuditStatus>(Orv::Name("a"));
  std::vector<Orv::Ptr<vu::ShadowAuditInfoRecorder>> shadows;
  Orv::Ptr<TableFapAuditInfo> grandchild;
  for (char const* n : {"one", "two", "three"}) {
    Orv::Ptr<ShadowAuditInfo> shadow = a->auditInfoIs(Orv::Name(n));
    shadows.push_back(watch(shadow));
    // Overwritten on each pass, so in the end only the one under "three" is held and the other two
    // go with their tables.
    grandchild = shadow->tableIs(Orv::Name("t"))->perFapInfoIs(Orv::String8(n));
  }
  grandchild->totalEntriesFixedIs(4);
  a->auditDoneIs(Orv::String8("fib"), true);
  Log expected;
  for (auto it = a->auditInfoIteratorConst(); it.node(); it.advance())
    expected.push_back("onAuditInfo('" + it.key().str() + "')");
  // Each shadow has already announced the creation of its table; with that removed, the log shows
  // the teardown alone.
  for (auto const& w : shadows)
    w->clear();
  auto r = Orv::newObject<vu::AuditStatusRecorder>();
  attach(*r, a, true);

  a = nullptr;
  EXPECT_EQ(r->log(), expected) << "auditDone goes silently";
  for (auto const& w : shadows) {
    EXPECT_TRUE(destroyed(w));
    EXPECT_EQ(w->log(), (Log{"onTable('t')"})) << "each shadow tore down its own table";
  }
  EXPECT_EQ(grandchild->parent(), nullptr) << "the held grandchild survives detached";
  EXPECT_EQ(grandchild->totalEntriesFixed(), 4u);
}

// Decision: a destructor goes on past any exception until every child is detached.
TEST(ParentTeardown, AThrowingExceptionHookStillDetachesEveryChild) {
  auto a = Orv::newObject<AuditStatus>(Orv::Name("a"));
  std::vector<Orv::Ptr<ShadowAuditInfo>> children;
  for (int i = 0; i < 5; ++i)
    children.push_back(a->auditInfoIs(Orv::Name("c" + std::to_string(i))));
  auto r = Orv::newObject<vu::AuditStatusRecorder>();
  attach(*r, a, true);
  // The handler throws at each notice, and the hook that receives the exception throws again, so
  // the destructor meets a second failure while dealing with the first.
  r->throwInHandler = true;
  r->throwInHook = true;
  a = nullptr;
  for (auto const& c : children)
    EXPECT_EQ(c->parent(), nullptr);
  // Five children with two entries each: the notice and the exception report. A teardown that
  // stopped at the first throw would log 2.
  EXPECT_EQ(r->log().size(), 10u) << "each child announced once, each hook threw";

  auto s = Orv::newObject<Status>(Orv::Name("s"));
  Orv::Ptr<LemRouteStats> four = s->lemV4RouteStatsIs(Orv::Name("4"));
  Orv::Ptr<LemRouteStats> six = s->lemV6RouteStatsIs(Orv::Name("6"));
  auto sr = Orv::newObject<vu::StatusRecorder>();
  attach(*sr, s, true);
  sr->throwInHandler = true;
  sr->throwInHook = true;
  s = nullptr;
  EXPECT_EQ(four->parent(), nullptr);
  EXPECT_EQ(six->parent(), nullptr);
  EXPECT_EQ(sr->log(), (Log{"onLemV4RouteStats()", "exception(308)", "onLemV6RouteStats()",
                            "exception(309)"}));
}

TEST(ParentTeardown, AChildSetByAReactorDuringTeardownIsRemovedToo) {
  auto s = Orv::newObject<Status>(Orv::Name("s"));
  (void)s->lemV4RouteStatsIs(Orv::Name("first"));
  auto r = Orv::newObject<vu::StatusRecorder>();
  attach(*r, s, true);
  Status* raw = s.ptr();
  Orv::Ptr<LemRouteStats> late;
  r->action = [&] {
    // The notice for the new child arrives inside this call, while `late` is still null, so the
    // set runs once more. It then finds the current name, sends no notice, and the nesting ends
    // there.
    if (!late)
      late = raw->lemV4RouteStatsIs(Orv::Name("late"));
  };
  s = nullptr;
  ASSERT_TRUE(late);
  EXPECT_EQ(late->parent(), nullptr);
  // The three notices are the removal of "first", the creation of "late" and the removal of
  // "late". The teardown therefore has to look again after a notice instead of removing only what
  // it found at the start.
  EXPECT_EQ(r->log(), (Log{"onLemV4RouteStats()", "onLemV4RouteStats()", "onLemV4RouteStats()"}));
}

TEST(ParentTeardown, AReactorThatUnregistersItselfMeanwhileIsSafe) {
  auto s = Orv::newObject<Status>(Orv::Name("s"));
  (void)s->lemV4RouteStatsIs(Orv::Name("4"));
  (void)s->lemV6RouteStatsIs(Orv::Name("6"));
  // One log for both recorders, each with its own prefix, so the order between the two can be
  // checked and not just what each heard.
  auto log = std::make_shared<Log>();
  auto leaving = Orv::newObject<vu::StatusRecorder>(log, "leaving");
  auto staying = Orv::newObject<vu::StatusRecorder>(log, "staying");
  attach(*leaving, s, true);
  attach(*staying, s, true);
  // Leaves the parent's notifiee list while that list is being walked. The other recorder must
  // still get the current notice, and the reference taken for a moment must not start a second
  // teardown when it is dropped.
  leaving->action = [&] {
    (void)leaving->name(); // reaches the parent under teardown, holding it a moment
    leaving->notifierIs(nullptr);
  };
  s = nullptr;
  EXPECT_EQ(*log, (Log{"leaving:onLemV4RouteStats()", "staying:onLemV4RouteStats()",
                       "staying:onLemV6RouteStats()"}));
  EXPECT_FALSE(leaving->orvNotifierRaw());
}

} // namespace
