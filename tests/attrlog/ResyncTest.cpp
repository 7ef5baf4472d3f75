// The whole-collection writers: their gates, the walk without a flow-out, the resync between
// a begin and an end marker with its bookmark, the dirty keys, and a randomised run against
// a model of the peer's copy.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Frames.h"
#include "Orv/Exception.h"

namespace {

using namespace Testing;
using Hardware::Vorn::FapId;
using VL::LemRouteStats;
using VL::Status;
using Fo = Orv::NboAttrLog::FlowOut;
using Strings = std::vector<std::string>;

// Far above every attribute id used here. A flow-out started at this id owes no collection, so a
// writer called on it goes straight to the dirty keys and frames nothing with markers.
constexpr Orv::AttributeId kNoStart = 0x7fffffff;

// A Status with an adapter on a and a flow-out that owes every collection.
// What the setters wrote goes unread; then continueFlowOut() answers true `n` times.
void quietBudget(Orv::NboAttrLog::Endpoint& ep, Orv::StreamAdapter const& sa, unsigned int n) {
  (void)drain(ep);
  // In a resync the writer asks after each entry, so a budget of n lets n + 1 entries out: 0 sends
  // one, 2 sends three, 4 sends five. The dirty-key pass asks before each key, so 0 sends none
  // there.
  budgetIs(ep, sa, n);
}

// Fixture for the writers of 275, 283 and 288. The flow-out starts at 258, below all three, so
// each test begins with these collections unsynced and the first call of a writer is a full
// resync.
struct StatusResync : AttrLogPair {
  Mounted<Status> m = mountWithFlowOut(a, make<Status>(), 258);
  // Refers into the object that m holds, so m has to stay declared before it: members are
  // initialised in declaration order.
  Status& e = *m.e;

  // One call of the writer of `id`, standing at `at` (the collection itself by default).
  bool coll(Orv::AttributeId id, Orv::AttributeId at = 0) {
    // The end marker is sent and the collection counted as synced only while the flow-out stands
    // at that collection. Passing another id as `at`, such as 276 for 275, shows what happens when
    // it does not.
    m.fo()->attrIdIs(at ? at : id);
    switch (id) {
    case 275:
      return m.sa->orvHandleAradLpmBankPercentFreeSerializeColl();
    case 283:
      return m.sa->orvHandleInUseArpEntriesSerializeColl();
    case 288:
      return m.sa->orvHandleInUseArpBanksSerializeColl();
    default:
      ADD_FAILURE() << "no writer for " << id;
      return false;
    }
  }
  // Clears this one bit and keeps the other data bits. A refused write leaves it set, and the
  // tests call the writers directly, so they have to lift the suspension themselves before the
  // next call.
  void suspendClear() { m.fo()->orvDataBitsIs(m.fo()->orvDataBits() & ~Fo::kSuspend); }
  // Despite the name of the set, a bit that is on means the collection has been synced and only
  // its dirty keys are owed. The index is the attribute id less 257, so 275 is bit 18 and 288 is
  // bit 31.
  [[nodiscard]] bool synced(unsigned int bit) { return m.fo()->orvDirtyBitSet0()->bit(bit); }
  // The text of one entry record: a four-byte key followed by a four-byte value, in hex. e275(2,
  // 20) is "275:0000000200000014".
  std::string e275(unsigned int k, unsigned int v) { return rec(275, u32h(k) + u32h(v)); }
  // The keys of inUseArpBanks in the map's own order.
  std::vector<unsigned int> bankOrder() {
    // The order follows the hash table rather than the key values, and the resync walks in that
    // same order. Take it before changing the map, because a later insertion may rearrange the
    // table.
    std::vector<unsigned int> ks;
    for (auto it = e.inUseArpBanksIteratorConst(); it; it.advance())
      ks.push_back(it.key());
    return ks;
  }
};

// Checks what the other tests lean on. With notifications off a writer answers true without
// sending, and with the synced bit already on it sends no markers, so a failure here explains
// failures further down.
TEST_F(StatusResync, TheAdapterCanSend) {
  EXPECT_NE(m.sa->orv_bitSet() & Orv::StreamAdapter::kNotificationsEnabled, 0u);
  ASSERT_TRUE(m.fo());
  EXPECT_FALSE(synced(275 - 257));
}

// Even with no entries the two markers have to go out: they are what makes the peer drop entries
// it still holds from earlier. The second call shows that the synced bit then keeps the markers
// from being repeated.
TEST_F(StatusResync, AnEmptyUnsyncedCollectionIsFramedByBothMarkers) {
  for (Orv::AttributeId id : {275, 283, 288}) {
    SCOPED_TRACE(id);
    quietBudget(a, *m.sa, 100);
    EXPECT_TRUE(coll(id));
    EXPECT_EQ(drain(a), (Strings{"B" + std::to_string(id), "E" + std::to_string(id)}));
    EXPECT_TRUE(synced(static_cast<unsigned>(id - 257)));
    EXPECT_TRUE(coll(id)) << "synced: only the dirty keys, none";
    EXPECT_EQ(drain(a), Strings{});
  }
}

// Three entries are sent with a budget of 0, one a call. The bookmark carries the position between
// calls, and its presence tells the writer that the begin marker has already gone.
TEST_F(StatusResync, AStoppedResyncResumesAtItsBookmarkWithoutASecondBegin) {
  struct Row {
    char const* name;
    bool deleteBookmarked;
    Strings second;
    bool secondResult; // the last entry: the end marker, and nothing else owed
  };
  // In the first row the second call sends entry 2 (20 is 0x14) and stops with 3 still owed, so it
  // answers false. In the second row key 2 is gone, so the call sends entry 3 (30 is 0x1e),
  // reaches the end and answers true.
  for (Row const& r :
       {Row{"resumes at 2", false, {"275:0000000200000014"}, false},
        Row{"2 gone: resumes at 3, the last", true, {"275:000000030000001e", "E275"}, true}}) {
    SCOPED_TRACE(r.name);
    Mounted<Status> s = mountWithFlowOut(a, make<Status>(r.name), 258);
    for (unsigned int k : {1u, 2u, 3u}) {
      s.e->aradLpmBankPercentFreeIs(k, 10 * k);
      // The setter has already sent its own record, so the key is marked by hand. The resync has
      // to take a key out of this map when it writes the entry, or the dirty-key pass would send
      // it a second time.
      s.fo()->orvIsAradLpmBankPercentFreeDirtyIs(k, true);
    }
    s.fo()->attrIdIs(275);
    // Comes after the setters, so that their immediate records are thrown away and only the
    // writer's frames are compared.
    quietBudget(a, *s.sa, 0);
    EXPECT_FALSE(s.sa->orvHandleAradLpmBankPercentFreeSerializeColl());
    EXPECT_EQ(drain(a), (Strings{"B275", e275(1, 10)}));
    EXPECT_EQ(s.fo()->orvIsAradLpmBankPercentFreeDirty().size(), 2u) << "1 left the map";
    EXPECT_FALSE(s.fo()->orvIsAradLpmBankPercentFreeDirty().find(1));
    ASSERT_TRUE(s.fo()->bookmark());
    // The bookmark names the next key to send, not the last one sent: 1 went out, so it holds 2.
    // It is an untyped pointer to a key, and the cast must match the key type of the collection
    // named by bookmarkAttrId().
    EXPECT_EQ(*static_cast<unsigned int const*>(s.fo()->bookmark()), 2u);
    EXPECT_EQ(s.fo()->bookmarkAttrId(), 275);
    if (r.deleteBookmarked)
      (void)s.e->aradLpmBankPercentFreeDel(2);
    quietBudget(a, *s.sa, 0);
    EXPECT_EQ(s.sa->orvHandleAradLpmBankPercentFreeSerializeColl(), r.secondResult);
    EXPECT_EQ(drain(a), r.second) << "no second begin marker";
    // A third call with room to spare finishes the first row, sending entry 3 and the end marker.
    // In the second row the resync is already over, so this call must not send another end marker.
    quietBudget(a, *s.sa, 100);
    (void)s.sa->orvHandleAradLpmBankPercentFreeSerializeColl();
    // Joins the frames of the third call with those already matched for the second. Their order
    // does not matter, since only the markers are counted: no further begin, and exactly one end
    // over both calls.
    Strings rest = drain(a);
    rest.insert(rest.end(), r.second.begin(), r.second.end());
    EXPECT_EQ(std::count(rest.begin(), rest.end(), "B275"), 0);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), "E275"), 1);
    EXPECT_TRUE(s.fo()->orvDirtyBitSet0()->bit(275 - 257));
  }
}

TEST_F(StatusResync, AHashedResyncResumesAtTheHashPlaceOfADeletedBookmark) {
  // Forty distinct keys, true for odd k and false for even k, so the entries are not all alike.
  for (unsigned int k = 1; k <= 40; ++k)
    e.inUseArpBanksIs(k * 0x01010101u, (k % 2) != 0);
  std::vector<unsigned int> const order = bankOrder();
  ASSERT_EQ(order.size(), 40u);
  // Four answers of yes and then a no let five entries out. The bookmark must then stand on the
  // sixth key in map order, which is order[5].
  quietBudget(a, *m.sa, 4);
  EXPECT_FALSE(coll(288));
  Strings first = drain(a);
  ASSERT_EQ(first.size(), 6u) << "begin and five entries";
  ASSERT_TRUE(m.fo()->bookmark());
  EXPECT_EQ(*static_cast<unsigned int const*>(m.fo()->bookmark()), order[5]);
  (void)e.inUseArpBanksDel(order[5]);
  // The bookmarked key was deleted just before, so it can't be looked up any more. The writer has
  // to find where the key would have stood in the table and go on with the next member, order[6].
  quietBudget(a, *m.sa, 0);
  EXPECT_FALSE(coll(288));
  // The value is read back from the entity, because the place of a key in the hashed order does
  // not tell whether its k was odd.
  bool const v = e.inUseArpBanks(order[6]);
  EXPECT_EQ(drain(a), (Strings{rec(288, u32h(order[6]) + boolh(v))}))
      << "the entry after the deleted one in the map's order";
}

// The table grows twice between the slices: every member present throughout goes exactly
// once between the markers.
TEST_F(StatusResync, AHashedResyncSurvivesGrowthBetweenSlices) {
  // Only members that exist before the first slice and are never removed are promised exactly
  // once, so only these are collected for the final check.
  std::set<unsigned int> throughout;
  for (unsigned int k = 1; k <= 12; ++k) {
    // The multiplier is odd, so multiplying modulo 2^32 maps different k to different keys while
    // scattering them over the range.
    e.inUseArpBanksIs(k * 0x9e3779b9u, true);
    throughout.insert(k * 0x9e3779b9u);
  }
  // Three of the twelve entries go out, and the resync is left with a bookmark taken in the small
  // table.
  quietBudget(a, *m.sa, 2);
  EXPECT_FALSE(coll(288));
  Strings got = drain(a);
  // Sixty further members are added while the bookmark is pending, so the remaining slices walk a
  // table laid out differently from the one in which the bookmark was made.
  for (unsigned int k = 100; k < 160; ++k)
    e.inUseArpBanksIs(k * 0x85ebca6bu, false);
  (void)drain(a); // the new members went out at once
  // The limit turns a resync that never finishes into a failed assertion instead of an endless
  // loop. With up to three entries a call, the limit of 100 calls is far above what this map
  // needs.
  for (int call = 0; call < 100 && !synced(288 - 257); ++call) {
    budgetIs(a, *m.sa, 2);
    (void)coll(288);
    for (std::string const& t : drain(a))
      got.push_back(t);
  }
  ASSERT_TRUE(synced(288 - 257));
  EXPECT_EQ(got.front(), "B288");
  EXPECT_EQ(got.back(), "E288");
  // A count of 0 would mean that the growth moved a member behind the bookmark and it was skipped;
  // a count of 2 would mean that the walk went back over it.
  for (unsigned int k : throughout)
    EXPECT_EQ(std::count(got.begin(), got.end(), rec(288, u32h(k) + boolh(true))), 1) << k;
}

// A write that raises leaves the writer at once: the bookmark it had taken back is gone, so
// the next call starts the resync afresh with the begin marker.
TEST_F(StatusResync, AnExceptionMidResyncMakesTheNextCallStartAfresh) {
  for (unsigned int k : {1u, 2u, 3u})
    e.aradLpmBankPercentFreeIs(k, k);
  // The first slice leaves a bookmark at 2, so the failure that follows hits a resync under way
  // rather than a fresh one.
  quietBudget(a, *m.sa, 0);
  EXPECT_FALSE(coll(275));
  EXPECT_EQ(drain(a), (Strings{"B275", e275(1, 1)}));
  // Arms a single failure. The first record of the next call raises and the one after that works
  // again, so the retry below needs no further set-up.
  a.out()->failNextHeadersIs(1);
  budgetIs(a, *m.sa, 100);
  EXPECT_THROW(coll(275), Orv::AttrLogRecordException);
  // The writer takes the bookmark back before it writes and does not restore it when the write
  // raises. With neither a bookmark nor the synced bit, the next call can't tell that a resync had
  // begun.
  EXPECT_FALSE(m.fo()->bookmark());
  EXPECT_FALSE(synced(275 - 257));
  (void)drain(a);
  budgetIs(a, *m.sa, 100);
  EXPECT_TRUE(coll(275));
  // Entry 1 is sent again although it went out before the failure. A new begin marker marks the
  // peer's whole copy once more, so an entry left out after it would be erased by the end marker.
  EXPECT_EQ(drain(a), (Strings{"B275", e275(1, 1), e275(2, 2), e275(3, 3), "E275"}));
}

TEST_F(StatusResync, ASuspendedWriteKeepsItsKeyDirtyAndIsSentAgain) {
  for (unsigned int k : {1u, 2u, 3u}) {
    e.aradLpmBankPercentFreeIs(k, 10 * k);
    m.fo()->orvIsAradLpmBankPercentFreeDirtyIs(k, true);
  }
  // Counts the questions to the hook, which refuses only the second. The begin marker does not
  // ask, so the first question is for entry 1 and the refused one is for entry 2.
  int writes = 0;
  // Installed after the setters above, whose own immediate records would otherwise use up the
  // count.
  a.options().prepareImmediateTransmission = [&](Orv::AttributeId, bool) { return ++writes != 2; };
  // Set by hand to stand for a running walk, because the writer is called directly. The next test
  // does the same with the flag off.
  m.flagsSet(Orv::StreamAdapter::kFlowOutRunning);
  quietBudget(a, *m.sa, 100);
  EXPECT_FALSE(coll(275));
  EXPECT_EQ(drain(a), (Strings{"B275", e275(1, 10)}));
  EXPECT_TRUE(m.fo()->orvIsAradLpmBankPercentFreeDirty().find(2)) << "refused: still owed";
  // A refusal puts the bookmark on the refused key itself, whereas a stop by budget puts it on the
  // key after the last one sent. Moving on to 3 here would lose entry 2.
  ASSERT_TRUE(m.fo()->bookmark());
  EXPECT_EQ(*static_cast<unsigned int const*>(m.fo()->bookmark()), 2u);
  suspendClear();
  quietBudget(a, *m.sa, 100);
  EXPECT_TRUE(coll(275));
  // The hook's count is past 2 by now, so entry 2 is accepted and goes first. No second begin
  // marker appears, because the bookmark kept the resync open.
  EXPECT_EQ(drain(a), (Strings{e275(2, 20), e275(3, 30), "E275"}));
  EXPECT_EQ(m.fo()->orvIsAradLpmBankPercentFreeDirty().size(), 0u);
}

// Outside the walk (an instantiation) the writer still sends as the flow-out does.
TEST_F(StatusResync, ARefusalOutsideTheWalkAlsoKeepsItsKey) {
  for (unsigned int k : {1u, 2u, 3u})
    e.aradLpmBankPercentFreeIs(k, 10 * k);
  // Marked in a separate loop, after all the setters have run, so that nothing a setter does to
  // the map can disturb the marks.
  for (unsigned int k : {1u, 2u, 3u})
    m.fo()->orvIsAradLpmBankPercentFreeDirtyIs(k, true);
  int writes = 0;
  a.options().prepareImmediateTransmission = [&](Orv::AttributeId, bool) { return ++writes != 2; };
  quietBudget(a, *m.sa, 100);
  // The flag has to be off before the call for the last check to mean anything: the writer may
  // raise it for its own duration but must leave it as found, even when a write was refused.
  ASSERT_EQ(m.sa->orv_bitSet() & Orv::StreamAdapter::kFlowOutRunning, 0u);
  EXPECT_FALSE(coll(275));
  EXPECT_EQ(drain(a), (Strings{"B275", e275(1, 10)}));
  EXPECT_TRUE(m.fo()->orvIsAradLpmBankPercentFreeDirty().find(2));
  EXPECT_EQ(*static_cast<unsigned int const*>(m.fo()->bookmark()), 2u);
  EXPECT_EQ(m.sa->orv_bitSet() & Orv::StreamAdapter::kFlowOutRunning, 0u) << "put back";
}

// The budget runs out exactly when there is no next entry. The writer must notice that it has
// reached the end and close the resync, rather than leave a bookmark with nothing to point at.
TEST_F(StatusResync, AStopRightAfterTheLastEntryEndsTheResyncInThatCall) {
  struct Row {
    char const* name;
    bool strayDirtyKey;
    bool result;
  };
  for (Row const& r :
       {Row{"nothing else owed", false, true}, Row{"a dirty key left", true, false}}) {
    SCOPED_TRACE(r.name);
    Mounted<Status> s = mountWithFlowOut(a, make<Status>(r.name), 258);
    for (unsigned int k : {1u, 2u, 3u})
      s.e->aradLpmBankPercentFreeIs(k, k);
    // Key 9 is not a member, so the resync does not come across it and its mark survives to the
    // end of the call.
    if (r.strayDirtyKey)
      s.fo()->orvIsAradLpmBankPercentFreeDirtyIs(9, true);
    s.fo()->attrIdIs(275);
    // Two answers of yes and then a no allow exactly the three entries, so the refusal comes right
    // after the last one.
    quietBudget(a, *s.sa, 2);
    // The result tells whether anything is still owed, not whether the resync ended. Both rows
    // send the same frames and set the synced bit, but a leftover dirty key makes the answer
    // false.
    EXPECT_EQ(s.sa->orvHandleAradLpmBankPercentFreeSerializeColl(), r.result);
    EXPECT_EQ(drain(a), (Strings{"B275", e275(1, 1), e275(2, 2), e275(3, 3), "E275"}));
    EXPECT_TRUE(s.fo()->orvDirtyBitSet0()->bit(275 - 257));
    EXPECT_FALSE(s.fo()->bookmark());
    EXPECT_EQ(s.fo()->orvIsAradLpmBankPercentFreeDirty().size(), r.strayDirtyKey ? 1u : 0u)
        << "the dirty keys wait for the next call";
  }
}

// Entry 1 is not dirty and so is not sent at all. No begin marker has marked the peer's entries,
// so the lone end marker gives it nothing to erase, and the peer keeps what it holds.
TEST_F(StatusResync, TheSkipResyncBitSendsOnlyTheEndMarkerAndTheDirtyKeys) {
  e.aradLpmBankPercentFreeIs(1, 5);
  e.aradLpmBankPercentFreeIs(2, 6);
  m.fo()->orvIsAradLpmBankPercentFreeDirtyIs(2, true);
  m.fo()->orvDataBitsIs(m.fo()->orvDataBits() | Fo::kSkipResync);
  quietBudget(a, *m.sa, 100);
  EXPECT_TRUE(coll(275));
  EXPECT_EQ(drain(a), (Strings{"E275", e275(2, 6)}));
  EXPECT_TRUE(synced(275 - 257));
}

TEST_F(StatusResync, ADirtyKeyNoLongerPresentIsSentAsItsDeletion) {
  // With the synced bits on, the writers skip the resync and only go through the dirty keys, so no
  // markers are expected below.
  m.fo()->orvDirtyBitSet0()->orvAradLpmBankPercentFreeHasSyncedIs(true);
  m.fo()->orvDirtyBitSet0()->orvInUseArpEntriesHasSyncedIs(true);
  m.fo()->orvDirtyBitSet0()->orvInUseArpBanksHasSyncedIs(true);
  e.aradLpmBankPercentFreeIs(4, 44);
  m.fo()->orvIsAradLpmBankPercentFreeDirtyIs(4, true);
  // Key 7 was never added. For a dirty key the writer looks up the present state: 4 is found and
  // goes as an entry, 7 is not and goes as a deletion.
  m.fo()->orvIsAradLpmBankPercentFreeDirtyIs(7, true);
  m.fo()->orvIsInUseArpEntriesDirtyIs(FapId(12), true);
  m.fo()->orvIsInUseArpBanksDirtyIs(3, true);
  struct Row {
    Orv::AttributeId id;
    Strings frames;
  };
  // A deletion carries the negated attribute id and the key alone, with no value. The key keeps
  // its own width: FAP id 12 takes two bytes, 000c, while the other two collections use four.
  for (Row const& r : {Row{275, {e275(4, 44), rec(-275, u32h(7))}}, Row{283, {rec(-283, u16h(12))}},
                       Row{288, {rec(-288, u32h(3))}}}) {
    SCOPED_TRACE(r.id);
    quietBudget(a, *m.sa, 100);
    EXPECT_TRUE(coll(r.id));
    EXPECT_EQ(drain(a), r.frames);
  }
  // Sending a deletion settles the debt as sending an entry does. A key left behind would be
  // deleted again on every later call.
  EXPECT_EQ(m.fo()->orvIsAradLpmBankPercentFreeDirty().size(), 0u);
  EXPECT_EQ(m.fo()->orvIsInUseArpEntriesDirty().size(), 0u);
  EXPECT_EQ(m.fo()->orvIsInUseArpBanksDirty().size(), 0u);
}

// Unlike a resync, which sends one entry before it asks, the dirty-key pass asks first. With a
// budget of 0 both keys stay in the map and the answer is false.
TEST_F(StatusResync, TheDirtyKeysWaitWhenTheWalkMayNotGoOn) {
  m.fo()->orvDirtyBitSet0()->orvAradLpmBankPercentFreeHasSyncedIs(true);
  m.fo()->orvIsAradLpmBankPercentFreeDirtyIs(1, true);
  m.fo()->orvIsAradLpmBankPercentFreeDirtyIs(2, true);
  quietBudget(a, *m.sa, 0);
  EXPECT_FALSE(coll(275));
  EXPECT_EQ(drain(a), Strings{});
  EXPECT_EQ(m.fo()->orvIsAradLpmBankPercentFreeDirty().size(), 2u);
}

TEST_F(AttrLogPair, WithoutAFlowOutEveryEntryGoesInWalkOrderWithoutMarkers) {
  Mounted<Status> s = mountOn(a, make<Status>());
  // Removes only the flow-out; the adapter stays and can still send. Without a flow-out there is
  // no place for a bookmark, dirty keys or synced bits, so the writer has no way to stop halfway
  // and resume.
  a.demuxer()->flowOutDel(s.sa.ptr());
  ASSERT_FALSE(s.fo());
  // Inserted as 3, 1, 2 but expected as 1, 2, 3: these two collections are ordered by key,
  // whatever the order of insertion.
  for (unsigned int k : {3u, 1u, 2u})
    s.e->aradLpmBankPercentFreeIs(k, k + 100);
  s.e->inUseArpEntriesIs(FapId(9), 1);
  s.e->inUseArpEntriesIs(FapId(4), 2);
  (void)drain(a);
  // A budget of 0 would stop a resync after one entry. Here every entry still goes out, since the
  // budget has no effect without a flow-out.
  quietBudget(a, *s.sa, 0);
  EXPECT_TRUE(s.sa->orvHandleAradLpmBankPercentFreeSerializeColl());
  EXPECT_TRUE(s.sa->orvHandleInUseArpEntriesSerializeColl());
  EXPECT_EQ(drain(a), (Strings{rec(275, u32h(1) + u32h(101)), rec(275, u32h(2) + u32h(102)),
                               rec(275, u32h(3) + u32h(103)), rec(283, u16h(4) + u32h(2)),
                               rec(283, u16h(9) + u32h(1))}));
}

// A gate that answers true tells the caller to move on, while one that answers false makes it come
// back later. Neither sends anything or marks the collection as synced.
TEST_F(StatusResync, TheGatesAnswerWithoutSendingAndLeaveEchoSuppressionAsItIs) {
  e.aradLpmBankPercentFreeIs(1, 1);
  struct Row {
    char const* name;
    // Bits switched on in the adapter for this row; the next field lists those switched off.
    std::uint32_t set;
    std::uint32_t clear;
    bool flowIn;
    bool result;
  };
  // The fourth row fixes the order of the gates: echo suppression alone gives true and a peer's
  // transaction alone gives false, so the true for both together shows that echo suppression is
  // tested first.
  for (Row const& r : {Row{"echo suppression", 0x10, 0, false, true},
                       Row{"sync propagation", 0x2000, 0, false, false},
                       Row{"a peer's transaction of 275", 0, 0, true, false},
                       Row{"echo suppression beats the transaction", 0x10, 0, true, true},
                       Row{"stale", 0x20, 0, false, true}, Row{"mute", 0x100, 0, false, true},
                       Row{"notifications off", 0, 0x4000000, false, true}}) {
    SCOPED_TRACE(r.name);
    // Each row starts from the same bits and puts them back at the end, so one gate can't hide
    // another.
    std::uint32_t const before = m.sa->orv_bitSet();
    m.sa->orv_bitSetIs((before | r.set) & ~r.clear);
    // Makes it look as if a record of 275 from the peer were being received for this same entity.
    if (r.flowIn)
      a.demuxer()->flowInIs(m.sa->entityId())->aidIs(275);
    quietBudget(a, *m.sa, 100);
    EXPECT_EQ(coll(275), r.result);
    EXPECT_EQ(drain(a), Strings{});
    // The bit must be as the row set it: a gate may neither clear echo suppression nor leave it on
    // for a later write.
    EXPECT_EQ(m.sa->orv_bitSet() & 0x10u, r.set & 0x10u);
    EXPECT_FALSE(synced(275 - 257));
    m.sa->orv_bitSetIs(before);
    if (r.flowIn)
      (void)a.demuxer()->flowInDel(m.sa->entityId());
  }
}

TEST_F(StatusResync, AReadOnlyAdapterRaisesUnlessTheHandlerReturns) {
  e.aradLpmBankPercentFreeIs(1, 1);
  // Stays set to the end of the test. What changes is only how the options answer the read-only
  // error.
  m.flagsSet(Orv::StreamAdapter::kReadOnly);
  quietBudget(a, *m.sa, 100);
  // Caught by hand instead of with EXPECT_THROW, because the message is examined as well: it has
  // to name the attribute.
  try {
    (void)coll(275);
    ADD_FAILURE() << "no read-only error";
  } catch (Orv::ReadOnlyException const& x) {
    EXPECT_NE(std::string(x.what()).find("aradLpmBankPercentFree"), std::string::npos) << x.what();
  }
  EXPECT_EQ(drain(a), Strings{});
  // With this option the error is not raised and the writer simply carries on, sending the whole
  // resync.
  a.options().readOnlyErrorReturns = true;
  EXPECT_TRUE(coll(275));
  EXPECT_EQ(drain(a), (Strings{"B275", e275(1, 1), "E275"}));
  a.options().readOnlyErrorReturns = false;
  // The other way past the error: the hook says that the adapter has become writable. The
  // collection is already synced by now, so the call has nothing to send and only its answer is
  // checked.
  a.options().convertedToWritable = [](bool) { return true; };
  EXPECT_TRUE(coll(275));
}

TEST_F(StatusResync, AResyncEndingWhileTheFlowOutStandsElsewhereSendsNoEndMarker) {
  e.aradLpmBankPercentFreeIs(1, 1);
  quietBudget(a, *m.sa, 100);
  // The answer is true although no end marker went out, so the result alone does not prove a
  // finished resync; the synced bit does.
  EXPECT_TRUE(coll(275, 276));
  EXPECT_EQ(drain(a), (Strings{"B275", e275(1, 1)}));
  EXPECT_FALSE(synced(275 - 257)) << "still owed";
  EXPECT_FALSE(m.fo()->bookmark());
  // Nothing was kept from the first attempt, neither a bookmark nor the synced bit, so this call
  // repeats the begin marker and the entry.
  EXPECT_TRUE(coll(275));
  EXPECT_EQ(drain(a), (Strings{"B275", e275(1, 1), "E275"})) << "between its own markers";
  EXPECT_TRUE(synced(275 - 257));
}

TEST_F(StatusResync, AnotherCollectionsBookmarkIsReleasedAndTheResyncStartsAfresh) {
  e.inUseArpBanksIs(5, true);
  // The bookmark helper is given the flow-out as its base class, so a pointer of that type is made
  // from the derived one.
  Ptr<Fo> const base(m.fo().ptr());
  for (int round = 0; round < 2; ++round) {
    // Counted before the bookmark is made, so the comparison covers both the allocation of its key
    // and its release.
    std::int64_t const before = liveAllocations();
    // Leaves a bookmark that belongs to 283 and holds a FAP id. The writer of 288 must not read it
    // as one of its own four-byte keys, and has to release it as the type it was made with.
    Orv::NboAttrLog::orvFlowOutBookmarkEnqFor(base, FapId(7), 283);
    // The previous round ended synced, and without this the second round would send no markers and
    // leave the resync path untested.
    m.fo()->orvDirtyBitSet0()->orvInUseArpBanksHasSyncedIs(false);
    quietBudget(a, *m.sa, 100);
    EXPECT_TRUE(coll(288));
    EXPECT_EQ(drain(a), (Strings{"B288", rec(288, u32h(5) + boolh(true)), "E288"}));
    EXPECT_FALSE(m.fo()->bookmark());
    if (round == 1) { // the first round grew the output's queue
      EXPECT_EQ(liveAllocations(), before) << "the FAP-id copy was freed";
    }
  }
}

// In immediate mode a full output refuses the write: the walk suspends at the collection,
// nothing leaves the dirty map unsent, and repeated walks send every entry once, in order,
// between one begin and one end marker.
TEST_F(StatusResync, AnImmediateResyncOutOfRoomSuspendsAndLosesNothing) {
  Strings expected{"B275"};
  for (unsigned int k = 1; k <= 30; ++k) {
    e.aradLpmBankPercentFreeIs(k, k * 3);
    m.fo()->orvIsAradLpmBankPercentFreeDirtyIs(k, true);
    expected.push_back(e275(k, k * 3));
  }
  expected.push_back("E275");
  m.fo()->orvDirtyBitSet0()->orvAradLpmBankPercentFreeHasSyncedIs(false);
  (void)drain(a);
  // An entry takes 34 bytes on the wire: 4 of length, 22 of header and 8 of payload. Thirty of
  // them need 1020 bytes, so a limit of 100 is sure to be hit.
  a.out()->roomLimitIs(100);
  Strings got;
  bool suspendedOnce = false;
  for (int round = 0; round < 200; ++round) {
    // Each round is a new walk from 275. The resync itself carries over from round to round
    // through the bookmark.
    m.sa->orvWalkStarted();
    Orv::AttributeId const r = m.sa->handleAttrFlowOut(275);
    // Collected over all rounds, because the suspension may have been lifted again by the last
    // one. Without it the test could pass with the output never full.
    suspendedOnce |= (m.fo()->orvDataBits() & Fo::kSuspend) != 0;
    // A slow peer: one frame a round.
    for (Frame const& f : drainFrames(a, 1))
      if (f.aid == 275)
        got.push_back(f.text());
    // Entries written so far are those still waiting in the output plus those the peer has read.
    // With two read and one waiting, 27 keys must still be dirty.
    std::size_t written = 0;
    // The last argument leaves the frames in the queue: this is only a look, and the peer still
    // has to receive them in later rounds.
    for (Frame const& f : drainFrames(a, SIZE_MAX, false))
      written += !f.marker && f.aid == 275;
    // The colon picks out the entries; the markers read "B275" and "E275" and are not counted.
    for (std::string const& t : got)
      written += t.starts_with("275:");
    EXPECT_EQ(m.fo()->orvIsAradLpmBankPercentFreeDirty().size(), 30 - written)
        << "only written entries leave the map";
    // The walk can be through while frames still wait in the output, and leaving then would cut
    // the end off `got`.
    if (r == 0 && a.out()->unsentBytes() == 0)
      break;
  }
  EXPECT_TRUE(suspendedOnce);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(m.fo()->orvIsAradLpmBankPercentFreeDirty().size(), 0u);
}

// ---- child collections --------------------------------------------------------------------

// A ShadowAuditInfo with three tables, already announced, its flow-out standing at the
// collection; and the tables' names in the collection's order.
std::pair<Mounted<VL::ShadowAuditInfo>, std::vector<std::string>>
threeTables(Orv::NboAttrLog::Endpoint& a) {
  // Starts at 258, the collection itself, so the tables are owed as a full resync even though
  // creating them has announced them already.
  Mounted<VL::ShadowAuditInfo> s = mountWithFlowOut(a, make<VL::ShadowAuditInfo>("sh"), 258);
  for (char const* n : {"t1", "t2", "t3"})
    (void)s.e->tableIs(Orv::Name(n));
  std::vector<std::string> order;
  for (auto it = s.e->tableIteratorConst(); it; it.advance())
    order.push_back(it.key().str());
  (void)drain(a);
  // The end marker goes out only while the flow-out stands at the collection.
  s.fo()->attrIdIs(258);
  return {std::move(s), std::move(order)};
}

TEST_F(AttrLogPair, ASlicedChildResyncResumesAtTheNextChild) {
  auto tables = threeTables(a);
  Mounted<VL::ShadowAuditInfo> const& s = tables.first;
  std::vector<std::string> const& order = tables.second;
  quietBudget(a, *s.sa, 0);
  EXPECT_FALSE(s.sa->orvHandleTableSerializeColl());
  // The children have adapters of their own that write to the same output, so the frames are
  // narrowed to those of the parent.
  auto isMine = [&](Frame const& f) { return f.entityId == s.sa->entityId().value(); };
  // Shows a marker by its text and a child record as name and record code. The payload starts with
  // eight hex digits of length, so the four digits after them are a two-letter name: "t1" gives
  // "7431/151".
  auto announced = [&](std::vector<Frame> const& fs) {
    Strings names;
    for (Frame const& f : fs)
      if (isMine(f))
        names.push_back(f.marker ? f.text()
                                 : f.payload.substr(8, 4) + "/" + std::to_string(f.code));
    return names;
  };
  // Reads exactly two bytes, which fits the names t1 to t3. A longer name would be cut and would
  // need the matching change in `announced`.
  auto hexName = [](std::string const& n) {
    return hexBytes(reinterpret_cast<std::uint8_t const*>(n.data()), 2);
  };
  EXPECT_EQ(announced(drainFrames(a)), (Strings{"B258", hexName(order[0]) + "/151"}));
  ASSERT_TRUE(s.fo()->bookmark());
  EXPECT_EQ(s.fo()->bookmarkAttrId(), 258);
  // The bookmark leads straight to the second child, so the remaining two and the end marker
  // follow without a new begin.
  quietBudget(a, *s.sa, 100);
  EXPECT_TRUE(s.sa->orvHandleTableSerializeColl());
  EXPECT_EQ(announced(drainFrames(a)),
            (Strings{hexName(order[1]) + "/151", hexName(order[2]) + "/151", "E258"}));
}

// In immediate mode a resync may begin on a full output (an instantiation asks no room
// first): the child that found no room stays owed and the resync resumes at it, so the peer's
// end never deletes it.
TEST_F(AttrLogPair, AChildWithoutRoomKeepsItsKeyAndIsSentAgain) {
  auto tables = threeTables(a);
  Mounted<VL::ShadowAuditInfo> const& s = tables.first;
  std::vector<std::string> const& order = tables.second;
  // A generous budget, so that lack of room is the only thing that can stop the writer.
  quietBudget(a, *s.sa, 100);
  a.out()->roomLimitIs(0);
  EXPECT_FALSE(s.sa->orvHandleTableSerializeColl());
  // Lifted before the frames are read. The begin marker turns up all the same, so the limit holds
  // back the child records but not the markers.
  a.out()->roomLimitIs(SIZE_MAX);
  auto codes = [&] {
    Strings got;
    for (Frame const& f : drainFrames(a))
      if (f.entityId == s.sa->entityId().value())
        got.push_back(f.marker ? f.text() : std::to_string(f.code));
    return got;
  };
  EXPECT_EQ(codes(), (Strings{"B258"}));
  EXPECT_TRUE(s.fo()->orvIsTableDirty().find(Orv::Name(order[0]))) << "no room: still owed";
  ASSERT_TRUE(s.fo()->bookmark());
  // The refusal left the flow-out suspended, and no walk runs here that would lift it.
  s.fo()->orvDataBitsIs(s.fo()->orvDataBits() & ~Fo::kSuspend);
  quietBudget(a, *s.sa, 100);
  EXPECT_TRUE(s.sa->orvHandleTableSerializeColl());
  EXPECT_EQ(codes(), (Strings{"151", "151", "151", "E258"})) << "the child without room first";
  EXPECT_EQ(s.fo()->orvIsTableDirty().size(), 0u);
}

// No child called "gone" was ever made, and the start id means that no resync is owed. What
// remains is one deletion, whose payload is the counted name: four bytes of length and then the
// letters.
TEST_F(AttrLogPair, AGoneChildIsSentAsTheDeletionOfItsName) {
  Mounted<VL::AuditStatus> s = mountWithFlowOut(a, make<VL::AuditStatus>("as"), kNoStart);
  s.fo()->orvIsAuditInfoDirtyIs(Orv::Name("gone"), true);
  s.fo()->attrIdIs(261);
  quietBudget(a, *s.sa, 100);
  EXPECT_TRUE(s.sa->orvHandleAuditInfoSerializeColl());
  EXPECT_EQ(drain(a), (Strings{rec(-261, strh("gone"))}));
}

// ---- randomised, against a model of the peer ------------------------------------------------

// The peer's view of one collection: a begin marks every entry, an entry record sets and
// unmarks, a deletion erases, an end erases what is still marked.
struct PeerModel {
  std::map<std::string, std::string> entries; // key hex -> value hex
  // A subset of the keys of `entries`: filled by a begin marker, reduced by each entry or deletion
  // that arrives, and empty again after the end marker.
  std::set<std::string> marked;
  // keyHex: the key's hex digits, or 0 for a counted string.
  void apply(Frame const& f, int id, std::size_t keyHex) {
    // Type 0 marks every entry and type 2 erases those still marked. Type 1 drops the marks and
    // erases nothing.
    if (f.marker) {
      if (f.aid != id)
        return;
      if (f.type == 0)
        for (auto const& [k, v] : entries)
          marked.insert(k);
      if (f.type == 2) {
        for (std::string const& k : marked)
          entries.erase(k);
        marked.clear();
      }
      if (f.type == 1)
        marked.clear();
      return;
    }
    // The length comes first as eight hex digits and each byte takes two more, so "t10" has a key
    // of 8 + 2 * 3 = 14 digits. What follows it is the value.
    if (keyHex == 0) // a counted string
      keyHex = 8 + 2 * std::stoul(f.payload.substr(0, 8), nullptr, 16);
    if (f.aid == id) {
      std::string const k = f.payload.substr(0, keyHex);
      entries[k] = f.payload.substr(keyHex);
      // An entry sent since the begin marker is current, so the end marker must leave it alone.
      marked.erase(k);
    } else if (f.aid == -id) {
      // A deletion carries nothing but the key, so the whole payload is the key and needs no
      // cutting.
      entries.erase(f.payload);
      marked.erase(f.payload);
    }
  }
};

// Random changes of an ordered and a hashed collection interleaved with sliced, refused and
// suspended resyncs (the changes recorded as dirty keys, as a deferring writer would): after
// a final unhurried pass the peer's copy equals the entity's. Seeds from VORN_RESYNC_SEEDS
// (default a few dozen).
TEST_F(AttrLogPair, RandomResyncsConvergeOnThePeer) {
  int const seeds =
      std::getenv("VORN_RESYNC_SEEDS") ? std::atoi(std::getenv("VORN_RESYNC_SEEDS")) : 40;
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The sequence of this generator is fixed by the standard, so the seed number in the trace is
    // enough to repeat a failing run.
    std::mt19937 rng(static_cast<unsigned>(seed));
    auto pick = [&](unsigned int n) { return static_cast<unsigned int>(rng() % n); };
    Mounted<Status> s = mountWithFlowOut(a, make<Status>("r"), 258);
    PeerModel ordered, hashed;
    // How often the hook refuses: 0 for not at all, 1 for every write, n for about one in n. The
    // test for 0 also keeps pick() from dividing by zero.
    int refuse = 0;
    a.options().prepareImmediateTransmission = [&](Orv::AttributeId, bool noRoom) {
      return !noRoom && (refuse == 0 || pick(refuse) != 0);
    };
    s.flagsSet(Orv::StreamAdapter::kFlowOutRunning);
    auto pass = [&](unsigned int budget) {
      for (Orv::AttributeId id : {275, 288}) {
        // A refusal in an earlier pass may have left the flow-out suspended, and each call here
        // stands for a new walk.
        s.fo()->orvDataBitsIs(s.fo()->orvDataBits() & ~Fo::kSuspend);
        s.fo()->attrIdIs(id);
        // Sets the budget without draining first, unlike quietBudget(): the records that the
        // setters wrote since the last pass are still queued, and the model has to see them in
        // order with the resync's frames.
        budgetIs(a, *s.sa, budget);
        bool const done = id == 275 ? s.sa->orvHandleAradLpmBankPercentFreeSerializeColl()
                                    : s.sa->orvHandleInUseArpBanksSerializeColl();
        (void)done;
        for (Frame const& f : drainFrames(a)) {
          if (f.entityId != s.sa->entityId().value())
            continue;
          // Every frame goes to both models, and each ignores ids that are not its own. Both
          // collections have four-byte keys, hence eight hex digits.
          ordered.apply(f, 275, 8);
          hashed.apply(f, 288, 8);
        }
      }
    };
    for (int step = 0; step < 120; ++step) {
      // So few keys that changes often hit one already sent, bookmarked, deleted or dirty.
      unsigned int const k = pick(24);
      switch (pick(6)) {
      case 0:
      case 1:
        s.e->aradLpmBankPercentFreeIs(k, pick(1000));
        s.fo()->orvIsAradLpmBankPercentFreeDirtyIs(k, true);
        break;
      case 2:
        (void)s.e->aradLpmBankPercentFreeDel(k);
        // A deletion is recorded like a change. When the writer comes to the key it finds no
        // member and sends a deletion, or an entry if the key has been added again meanwhile.
        s.fo()->orvIsAradLpmBankPercentFreeDirtyIs(k, true);
        break;
      case 3:
        s.e->inUseArpBanksIs(k * 0x9e3779b9u, pick(2) != 0);
        s.fo()->orvIsInUseArpBanksDirtyIs(k * 0x9e3779b9u, true);
        break;
      case 4:
        (void)s.e->inUseArpBanksDel(k * 0x9e3779b9u);
        s.fo()->orvIsInUseArpBanksDirtyIs(k * 0x9e3779b9u, true);
        break;
      default:
        // Refusal strength and budget are both small and change with every pass, so resyncs are
        // cut at many different places, including in the middle of an earlier one.
        refuse = static_cast<int>(pick(4));
        pass(pick(5));
        break;
      }
    }
    // With refusals off and a budget far above 24 entries, the passes can finish whatever resync
    // and dirty keys the random steps left open.
    refuse = 0;
    for (int i = 0; i < 50; ++i)
      pass(1000);
    // Built from the entity in the same hex form as the payloads, so the two maps can be compared
    // as text.
    std::map<std::string, std::string> wantOrdered, wantHashed;
    for (auto it = s.e->aradLpmBankPercentFreeIteratorConst(); it; it.advance())
      wantOrdered[u32h(it.key())] = u32h(it.value());
    for (auto it = s.e->inUseArpBanksIteratorConst(); it; it.advance())
      wantHashed[u32h(it.key())] = boolh(it.value());
    EXPECT_EQ(ordered.entries, wantOrdered);
    EXPECT_EQ(hashed.entries, wantHashed);
    EXPECT_EQ(s.fo()->orvIsAradLpmBankPercentFreeDirty().size(), 0u);
    EXPECT_EQ(s.fo()->orvIsInUseArpBanksDirty().size(), 0u);
    // Stops at the first bad seed, so that the output is not buried under later ones.
    if (HasFailure())
      return;
  }
}

} // namespace

// ---- every kind of collection and key -----------------------------------------------------

namespace {

using Hardware::Vorn::FapId;
using VL::AclRoute::Config;

template <class X> Ptr<X> fresh() { return Orv::newObject<X>(Orv::Name("k")); }

// One collection: how to give it n members (and which key is absent), and its writer.
template <class X> struct CollCase {
  char const* name;
  Orv::AttributeId id;
  std::function<void(X&, unsigned int)> add; // adds member i
  std::function<void(typename X::OrvNboAttrLogSa::FlowOut&)> markPresentAndAbsent;
  std::function<bool(typename X::OrvNboAttrLogSa&)> coll;
  // How far the entity's secondCount() moves during that pass. The cases named as ordered expect 0
  // and those named as hashed expect 2, one for each of the two keys.
  std::uint32_t secondCountSteps; // of a dirty-key pass over two keys
};

// Runs each case through both jobs of a writer: first a resync of four members cut into slices of
// one, then a dirty-key pass over a member and an absent key. Each case gets a new entity, so none
// sees the state of another.
template <class X>
void slicedAndDirty(Testing::AttrLogPair& t, Orv::NboAttrLog::Endpoint& a,
                    std::vector<CollCase<X>> const& cases) {
  for (CollCase<X> const& c : cases) {
    SCOPED_TRACE(c.name);
    Mounted<X> m = mountWithFlowOut(a, fresh<X>(), 0x7fffffff);
    for (unsigned int i = 0; i < 4; ++i)
      c.add(*m.e, i);
    auto const bit = static_cast<unsigned>(c.id - 257);
    // The start id left every collection synced. Clearing this one bit makes the tested
    // collection, and no other, owe a resync.
    m.fo()->orvDirtyBitSet0()->bitIs(bit, false);
    m.fo()->attrIdIs(c.id);
    (void)drain(a);
    std::uint64_t const eid = m.sa->entityId().value();
    Strings all;
    std::set<std::string> members;
    bool done = false;
    // Four calls are enough, as the fourth sends the last member together with the end marker. The
    // bound only stops a writer that never finishes.
    for (int call = 0; call < 10 && !done; ++call) {
      budgetIs(a, *m.sa, 0);
      done = c.coll(*m.sa);
      std::size_t records = 0;
      for (Frame const& f : drainFrames(a)) {
        if (f.entityId != eid)
          continue;
        // Members are shown as a bare "r", since their order depends on the kind of collection.
        // The set of payloads proves separately that four different ones were sent.
        all.push_back(f.marker ? f.text() : "r");
        if (!f.marker) {
          ++records;
          members.insert(f.payload);
        }
      }
      EXPECT_EQ(records, 1u) << "one member a call";
      if (!done) {
        ASSERT_TRUE(m.fo()->bookmark());
        EXPECT_EQ(m.fo()->bookmarkAttrId(), c.id);
      }
    }
    std::string const id = std::to_string(c.id);
    EXPECT_TRUE(done);
    EXPECT_EQ(all, (Strings{"B" + id, "r", "r", "r", "r", "E" + id}));
    EXPECT_EQ(members.size(), 4u) << "each member once";
    EXPECT_TRUE(m.fo()->orvDirtyBitSet0()->bit(bit));

    // The dirty keys: one member and one absent key, the second as a deletion.
    c.markPresentAndAbsent(*m.fo());
    // Read after the keys are marked, so that only steps taken by the writer itself are measured.
    std::uint32_t const seconds = m.e->secondCount();
    budgetIs(a, *m.sa, 100);
    EXPECT_TRUE(c.coll(*m.sa));
    Strings ids;
    for (Frame const& f : drainFrames(a))
      if (f.entityId == eid)
        ids.push_back(std::to_string(f.aid));
    // The order of the dirty keys differs between the maps. After sorting, the deletion comes
    // first, because '-' sorts before the digits.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (Strings{"-" + id, id}));
    EXPECT_EQ(m.e->secondCount() - seconds, c.secondCountSteps);
    (void)t;
  }
}

TEST_F(AttrLogPair, EveryCollectionKindResyncsInSlicesAndSendsItsDirtyKeys) {
  using Lem = VL::LemRouteStats;
  slicedAndDirty<Lem>(
      *this, a,
      {
          {"hashed u32 -> bool", 260, [](Lem& e, unsigned i) { e.prefixLenInLemIs(i * 977, true); },
           [](Lem::OrvNboAttrLogSa::FlowOut& fo) {
             // The members are the multiples 0, 977, 1954 and 2931, so 977 is present and 5 is
             // not.
             fo.orvIsPrefixLenInLemDirtyIs(977, true);
             fo.orvIsPrefixLenInLemDirtyIs(5, true);
           },
           [](Lem::OrvNboAttrLogSa& sa) { return sa.orvHandlePrefixLenInLemSerializeColl(); }, 2},
          {"ordered u32 -> u32", 261, [](Lem& e, unsigned i) { e.routeCountIs(i, i + 1); },
           [](Lem::OrvNboAttrLogSa::FlowOut& fo) {
             fo.orvIsRouteCountDirtyIs(1, true);
             fo.orvIsRouteCountDirtyIs(50, true);
           },
           [](Lem::OrvNboAttrLogSa& sa) { return sa.orvHandleRouteCountSerializeColl(); }, 0},
      });
  slicedAndDirty<Status>(
      *this, a,
      {
          {"ordered FAP id -> u32", 284,
           [](Status& e, unsigned i) { e.inUseArpRemoteEntriesIs(FapId(i + 1), i); },
           [](Status::OrvNboAttrLogSa::FlowOut& fo) {
             // The members are FAP ids 1 to 4, since the helper counts from 0 and one is added.
             fo.orvIsInUseArpRemoteEntriesDirtyIs(FapId(2), true);
             fo.orvIsInUseArpRemoteEntriesDirtyIs(FapId(900), true);
           },
           [](Status::OrvNboAttrLogSa& sa) {
             return sa.orvHandleInUseArpRemoteEntriesSerializeColl();
           },
           0},
      });
  using AS = VL::AuditStatus;
  slicedAndDirty<AS>(
      *this, a,
      {
          {"hashed text -> bool", 262,
           [](AS& e, unsigned i) { e.auditDoneIs(Orv::String8("t" + std::to_string(i)), true); },
           [](AS::OrvNboAttrLogSa::FlowOut& fo) {
             fo.orvIsAuditDoneDirtyIs(Orv::String8("t1"), true);
             fo.orvIsAuditDoneDirtyIs(Orv::String8("none"), true);
           },
           [](AS::OrvNboAttrLogSa& sa) { return sa.orvHandleAuditDoneSerializeColl(); }, 2},
          {"children by name", 261,
           [](AS& e, unsigned i) { (void)e.auditInfoIs(Orv::Name("s" + std::to_string(i))); },
           [](AS::OrvNboAttrLogSa::FlowOut& fo) {
             fo.orvIsAuditInfoDirtyIs(Orv::Name("s1"), true);
             fo.orvIsAuditInfoDirtyIs(Orv::Name("none"), true);
           },
           [](AS::OrvNboAttrLogSa& sa) { return sa.orvHandleAuditInfoSerializeColl(); }, 2},
      });
  // The three collections of this entity share the members VLAN 10 to 13, and 99 serves each of
  // them as the absent key.
  slicedAndDirty<Config>(
      *this, a,
      {
          {"VLAN -> bool", 258,
           [](Config& e, unsigned i) {
             e.ipv6EgrAclOnVlanIs(Bridging::VlanIdOrNone(i + 10), true);
           },
           [](Config::OrvNboAttrLogSa::FlowOut& fo) {
             fo.orvIsIpv6EgrAclOnVlanDirtyIs(Bridging::VlanIdOrNone(10), true);
             fo.orvIsIpv6EgrAclOnVlanDirtyIs(Bridging::VlanIdOrNone(99), true);
           },
           [](Config::OrvNboAttrLogSa& sa) { return sa.orvHandleIpv6EgrAclOnVlanSerializeColl(); },
           2},
          {"VLAN -> FAP mask", 259,
           [](Config& e, unsigned i) {
             // All four members get the same default mask, so their records differ by key alone.
             e.egrRaclVlanToFapmaskIs(Bridging::VlanIdOrNone(i + 10), Dravel::Fapmask());
           },
           [](Config::OrvNboAttrLogSa::FlowOut& fo) {
             fo.orvIsEgrRaclVlanToFapmaskDirtyIs(Bridging::VlanIdOrNone(11), true);
             fo.orvIsEgrRaclVlanToFapmaskDirtyIs(Bridging::VlanIdOrNone(99), true);
           },
           [](Config::OrvNboAttrLogSa& sa) {
             return sa.orvHandleEgrRaclVlanToFapmaskSerializeColl();
           },
           2},
          {"VLAN -> label", 260,
           [](Config& e, unsigned i) {
             e.ipv4EgAclLabelIs(Bridging::VlanIdOrNone(i + 10), VL::AclRoute::Ipv4EgressAclLabel());
           },
           [](Config::OrvNboAttrLogSa::FlowOut& fo) {
             fo.orvIsIpv4EgAclLabelDirtyIs(Bridging::VlanIdOrNone(12), true);
             fo.orvIsIpv4EgAclLabelDirtyIs(Bridging::VlanIdOrNone(99), true);
           },
           [](Config::OrvNboAttrLogSa& sa) { return sa.orvHandleIpv4EgAclLabelSerializeColl(); },
           2},
      });
  using TA = VL::TableAuditInfo;
  slicedAndDirty<TA>(
      *this, a,
      {
          {"children by text", 258,
           [](TA& e, unsigned i) { (void)e.perFapInfoIs(Orv::String8("f" + std::to_string(i))); },
           [](TA::OrvNboAttrLogSa::FlowOut& fo) {
             fo.orvIsPerFapInfoDirtyIs(Orv::String8("f2"), true);
             fo.orvIsPerFapInfoDirtyIs(Orv::String8("none"), true);
           },
           [](TA::OrvNboAttrLogSa& sa) { return sa.orvHandlePerFapInfoSerializeColl(); }, 2},
      });
}

} // namespace

namespace {

// Two texts whose hashes are equal, found by search.
std::pair<Orv::String8, Orv::String8> equalHashTexts() {
  std::unordered_map<std::uint32_t, std::string> seen;
  // Has no upper limit because a repeat has to come: with a hash of 32 bits that spreads well, the
  // first one is expected after some eighty thousand texts.
  for (unsigned int i = 0;; ++i) {
    std::string const s = std::string("k").append(std::to_string(i));
    std::uint32_t const h = Orv::String8(s).hash();
    // emplace() keeps the older element when the hash is already there, so `it` then points at the
    // earlier text with the same hash.
    auto [it, added] = seen.emplace(h, s);
    if (!added)
      return {Orv::String8(it->second), Orv::String8(s)};
  }
}

TEST_F(AttrLogPair, KeysOfEqualHashAreEachSentWithTheirOwnValue) {
  auto const [x, y] = equalHashTexts();
  // If the two hashes differed, the rest of the test would pass without ever meeting two keys of
  // one hash.
  ASSERT_EQ(x.hash(), y.hash());
  Mounted<VL::AuditStatus> m = mountWithFlowOut(a, fresh<VL::AuditStatus>(), 0x7fffffff);
  m.e->auditDoneIs(x, true);
  // Opposite values, so that a writer that found the wrong one of the two keys would send a wrong
  // record.
  m.e->auditDoneIs(y, false);
  m.fo()->orvDirtyBitSet0()->orvAuditDoneHasSyncedIs(false);
  m.fo()->attrIdIs(262);
  std::string const xr = rec(262, strh(x.str()) + boolh(true));
  std::string const yr = rec(262, strh(y.str()) + boolh(false));
  quietBudget(a, *m.sa, 100);
  EXPECT_TRUE(m.sa->orvHandleAuditDoneSerializeColl());
  Strings got = drain(a);
  ASSERT_EQ(got.size(), 4u);
  // The order of two keys with equal hashes is left open. The first and last frames, the markers,
  // are cut off and the rest is compared as a set.
  EXPECT_EQ(std::set<std::string>(got.begin() + 1, got.end() - 1), (std::set<std::string>{xr, yr}));
  m.fo()->orvIsAuditDoneDirtyIs(x, true);
  m.fo()->orvIsAuditDoneDirtyIs(y, true);
  budgetIs(a, *m.sa, 100);
  EXPECT_TRUE(m.sa->orvHandleAuditDoneSerializeColl());
  got = drain(a);
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), (std::set<std::string>{xr, yr}));
}

} // namespace

namespace {

// Children added, deleted and replaced between the slices of a resync and its dirty keys:
// after an unhurried pass the peer names exactly the children there are, each with the entity
// id of its current adapter (a replaced child is announced again with its new adapter).
TEST_F(AttrLogPair, RandomChildResyncsNameTheCurrentChildren) {
  int const seeds =
      std::getenv("VORN_RESYNC_SEEDS") ? std::atoi(std::getenv("VORN_RESYNC_SEEDS")) : 20;
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(static_cast<unsigned>(seed));
    auto pick = [&](unsigned int n) { return static_cast<unsigned int>(rng() % n); };
    Mounted<VL::ShadowAuditInfo> s = mountWithFlowOut(a, fresh<VL::ShadowAuditInfo>(), 258);
    std::uint64_t const eid = s.sa->entityId().value();
    PeerModel peer;
    auto pass = [&](unsigned int budget) {
      s.fo()->attrIdIs(258);
      // Does not drain, so that the records written by the changes since the last pass also reach
      // the model.
      budgetIs(a, *s.sa, budget);
      (void)s.sa->orvHandleTableSerializeColl();
      for (Frame const& f : drainFrames(a))
        if (f.entityId == eid)
          peer.apply(f, 258, 0);
    };
    for (int step = 0; step < 100; ++step) {
      // Twelve names for a hundred steps, so that children are often replaced, deleted and made
      // again under the same name.
      Orv::Name const n(std::string("t").append(std::to_string(pick(12))));
      switch (pick(5)) {
      case 0:
        (void)s.e->tableIs(n);
        break;
      case 1:
        (void)s.e->newTable(n); // replaces a child of that name
        break;
      case 2:
        (void)s.e->tableDel(n);
        break;
      default:
        pass(pick(4));
        // A pass changes no child, so it skips the marking of a dirty key below.
        continue;
      }
      // Done for each kind of change. The writer later looks the name up and sends either the
      // child there is now or a deletion.
      s.fo()->orvIsTableDirtyIs(n, true);
    }
    for (int i = 0; i < 5; ++i)
      pass(1000);
    std::map<std::string, std::string> want;
    for (auto it = s.e->tableIteratorConst(); it; it.advance()) {
      // The id is taken from the child's adapter on the same output. A replaced child has a new
      // adapter, so a peer still holding the old id fails the comparison.
      Ptr<AnySa> csa = it.node()->orvNboAttrLogSa(outA());
      ASSERT_TRUE(csa);
      // Sixteen hex digits for the 64-bit id and one place for the closing zero.
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx",
                    static_cast<unsigned long long>(csa->entityId().value()));
      // The key is the counted name and the value the id, the two halves into which the model cuts
      // the payload of a child record.
      want[strh(it.key().str())] = hex;
    }
    EXPECT_EQ(peer.entries, want);
    if (HasFailure())
      return;
  }
}

} // namespace
