// The reader's records beyond plain attributes: envelopes, the children of Status and of the
// audit tree, the sync-mode record, and the long string received in pieces.
#include "Orv/MsgChannel.h"
#include "ReaderFixture.h"

namespace {

using namespace Testing;
using Orv::EntityId;
using Orv::Name;
using Orv::String8;

// An id a peer may announce for a new child: unified, and registered nowhere yet (the child
// adapters the reader makes keep theirs until the end of the test).
EntityId freshChildId() {
  // The counter steps before use, so the first id has the low word 3 (1 << 1 | 1) and the next 5.
  // Bit 0 is what makes an id unified. Since no value repeats within the process, a child adapter
  // left from an earlier row cannot clash with a later row's id.
  static std::uint64_t n = 0;
  return EntityId((0x5151ull << 32) | (++n << 1) | 1u);
}

// The adapter registered under `id` on end `ep` belongs to `child`.
bool carries(Endpoint& ep, EntityId const& id, Orv::Entity const* child) {
  // Looks the id up in the end's demuxer and compares entities by address. A null child or an id
  // with no reactor gives false, so a caller need not check for either first.
  Ptr<Orv::StreamAdapter> sa = ep.demuxer()->reactor(id);
  return child && sa && sa->orvEntity() == child;
}

// Captures the open anchor while a reactor hears a change.
struct AnchorSeen {
  // Filled by capture() from inside a recorder's action, because the anchor is to be looked at
  // while the notice is under way, not after the record is done. Each call overwrites `open`; `id`
  // and `parent` keep their earlier values when no anchor is open, so check `open` before relying
  // on them.
  bool open = false;
  EntityId id;
  Orv::Entity const* parent = nullptr;
  void capture() {
    auto const* an = Orv::MsgChannel::DeserializingEidAnchor::current();
    open = an != nullptr;
    if (an) {
      id = an->entityId();
      parent = an->parent();
    }
  }
};

using ChildRecords = ReaderPair;

// ---- envelopes
// ------------------------------------------------------------------------------------

TEST_F(ChildRecords, AnEnvelopeHandsItsChildRecordOnOrGoesToTheBase) {
  // Each row runs on both paths. A row with `child` set must act just like a bare 308 record; the
  // others must count as one unknown record. `unreadResent` pins how far the reader moved through
  // the payload.
  struct Row {
    char const* name;
    AttributeId id;
    std::function<Bytes(EntityId const&)> payload;
    bool child;               // handled as a 308 record
    std::size_t unreadResent; // bytes the re-send path leaves
  };
  // An envelope starts with two u16: L, the offset where the scanned 32-bit values end, and S, the
  // offset of the entity id, or 0 when the id simply follows the name. After L comes one u32 that
  // is dropped, then the child record itself.
  Row const rows[] = {
      {"values 7 and 308 up to L 12", 144,
       [](EntityId const& id) {
         // Offsets: L and S at 0, the value 7 at 4, 308 at 8, the dropped u32 at 12, the name at
         // 16 (a u32 length and one character), the id at 21. The re-send path stops after the
         // name, which leaves the 8 bytes of the id.
         return bytes(u16(12), u16(0), i32(7), i32(308), 0xdeadu, String8("c"), id);
       },
       true, 8},
      {"the entity id in the prefix, reached back through S", 144,
       [](EntityId const& id) {
         // Here the id lies at 8, before the name. The payload is 25 bytes long: 4 for L and S, 4
         // for 308, 8 for the id, 4 dropped, 5 for the name. Going back to S = 8 after the name
         // leaves 25 - 8 = 17 bytes unread.
         return bytes(u16(16), u16(8), i32(308), id, 0xdeadu, String8("c"));
       },
       true, 17},
      {"L 4 and a positive id: one u32 dropped", 144,
       [](EntityId const&) { return bytes(u16(4), u16(0), 5u); }, false, 0},
      {"L 4 and a negative id: nothing more read", -144,
       [](EntityId const&) { return bytes(u16(4), u16(0), 5u); }, false, 4},
      {"no id looked for", 144, [](EntityId const&) { return bytes(u16(8), u16(0), i32(5), 6u); },
       false, 0},
  };
  for (Row const& row : rows) {
    for (bool applying : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (applying ? ", applying" : ", re-send"));
      On<VL::Status> s(a, "s");
      AnchorSeen seen;
      s.rec->action = [&] { seen.capture(); };
      EntityId const id = freshChildId();
      // Taken before the record so that the check at the end of the round counts this record
      // alone: no step when the child was handled, one when the envelope went to the base.
      std::uint64_t const base = s.sa->unknownRecords();
      if (applying) {
        EXPECT_EQ(fromPeer(*s.sa, row.id, row.payload(id)), "");
        ASSERT_EQ(s.e->lemV4RouteStats() != nullptr, row.child);
        if (row.child) {
          EXPECT_EQ(s.e->lemV4RouteStats()->name(), Name("c"));
          EXPECT_TRUE(seen.open);
          EXPECT_EQ(seen.id, id) << "the id at S, or right after the name";
          EXPECT_EQ(s.rec->log(), Log{"onLemV4RouteStats()"});
          EXPECT_TRUE(carries(a, id, s.e->lemV4RouteStats().ptr())) << "the child's adapter";
        }
      } else {
        EXPECT_EQ(resend(*s.sa, row.id, row.payload(id)), row.unreadResent);
        EXPECT_EQ(s.e->lemV4RouteStats(), nullptr);
        // The re-send path answers with what this end holds now rather than applying the record.
        // No child exists here, so the answer to a 308 is the deletion -308; rows without a child
        // record queue nothing.
        EXPECT_EQ(sentByA(),
                  row.child ? std::vector<AttributeId>{-308} : std::vector<AttributeId>{})
            << "the current state: no child";
      }
      EXPECT_EQ(s.sa->unknownRecords(), base + (row.child ? 0 : 1));
      // 0x10 is the bit On::echo() reads. It may be set only while a record is being handled, so
      // it has to be clear again on both paths.
      EXPECT_EQ(s.sa->orv_bitSet() & 0x10u, 0u);
    }
  }
}

TEST_F(ChildRecords, TypesWithoutChildrenTakeNoEnvelope) {
  On<VL::CliConfig> c(a, "c");
  // The same 8 bytes as the "L 4" row for Status, where the reader consumed them all. A type
  // without children does not even read L and S, and the record still counts as unknown.
  EXPECT_EQ(resend(*c.sa, 144, bytes(u16(4), u16(0), 5u)), 8u) << "nothing read";
  EXPECT_EQ(c.sa->unknownRecords(), 1u);
}

// ---- the children of Status
// -----------------------------------------------------------------------

TEST_F(ChildRecords, ANewNameReplacesTheChildInsideTheAnchor) {
  auto entry = Orv::newObject<Orv::MsgChannel::Constrainer::OrvEntry>();
  On<VL::Status> s(a, "s", entry.ptr());
  Ptr<VL::LemRouteStats> old = s.e->lemV4RouteStatsIs(Name("old"));
  // Making the child "old" above was itself heard by the recorder and may have queued records. The
  // log is cleared here and the queue drained below, so the later checks see only what the peer's
  // record causes.
  s.rec->clear();
  AnchorSeen seen;
  s.rec->action = [&] { seen.capture(); };
  drainA();
  EntityId const id = freshChildId();
  EXPECT_EQ(fromPeer(*s.sa, 308, bytes(String8("c"), id)), "");
  Ptr<VL::LemRouteStats> now = s.e->lemV4RouteStats();
  ASSERT_NE(now, nullptr);
  EXPECT_NE(now, old);
  EXPECT_EQ(now->name(), Name("c"));
  // One notice, not two: a different name replaces the child in a single set, without a separate
  // deletion first. Compare the "made again" case of the next test, which is heard twice.
  EXPECT_EQ(s.rec->log(), Log{"onLemV4RouteStats()"});
  EXPECT_TRUE(seen.open);
  EXPECT_EQ(seen.id, id);
  EXPECT_EQ(seen.parent, s.e.ptr());
  EXPECT_TRUE(carries(a, id, now.ptr())) << "the new child's adapter takes the record's id";
  EXPECT_TRUE(sentByA().empty()) << "nothing goes back";
  EXPECT_EQ(entry->mode(), Orv::MsgChannel::modeSynced);
  EXPECT_EQ(s.sa->orv_bitSet() & 0x10u, 0u);
}

// When the record names the child already in place, the demuxer's hook decides. False keeps the
// object and only moves its adapter to the record's id; true deletes the child and makes a new one
// under the same name.
TEST_F(ChildRecords, TheCurrentNameReattachesOrIsMadeAgainAsTheRuntimeDecides) {
  for (bool ephemeral : {false, true}) {
    SCOPED_TRACE(ephemeral ? "made again" : "reattached");
    auto entry = Orv::newObject<Orv::MsgChannel::Constrainer::OrvEntry>();
    On<VL::Status> s(a, "s", entry.ptr());
    Ptr<VL::LemRouteStats> old = s.e->lemV6RouteStatsIs(Name("c"));
    s.rec->clear();
    std::vector<std::string> asked;
    a.demuxer()->ephemeralHook = [&](Orv::Entity* e, EntityId const& id, bool flag) {
      asked.push_back((e == old.ptr() ? "old " : "other ") + std::to_string(id.value()) +
                      (flag ? " true" : " false"));
      return ephemeral;
    };
    drainA();
    EntityId const id = freshChildId();
    EXPECT_EQ(fromPeer(*s.sa, 309, bytes(String8("c"), id)), "");
    // The hook is asked exactly once, about the existing child and with the record's id. For a
    // child of Status the flag is false; the audit tree's children pass true.
    EXPECT_EQ(asked, std::vector<std::string>{"old " + std::to_string(id.value()) + " false"});
    Ptr<VL::LemRouteStats> now = s.e->lemV6RouteStats();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->name(), Name("c"));
    if (ephemeral) {
      EXPECT_NE(now, old);
      EXPECT_EQ(s.rec->log(), (Log{"onLemV6RouteStats()", "onLemV6RouteStats()"}))
          << "deleted, then made again";
    } else {
      EXPECT_EQ(now, old);
      EXPECT_TRUE(s.rec->log().empty()) << "no one else hears of it";
    }
    EXPECT_TRUE(carries(a, id, now.ptr())) << "the child's adapter has the record's id";
    EXPECT_TRUE(sentByA().empty()) << "nothing goes back";
    // The same record again: the id is the child's own, so it is taken.
    a.demuxer()->ephemeralHook = nullptr;
    // The hook is unset by now, and the id is already registered. That is no conflict, because the
    // adapter holding it belongs to this very child.
    EXPECT_EQ(fromPeer(*s.sa, 309, bytes(String8("c"), id)), "");
    EXPECT_EQ(s.e->lemV6RouteStats(), now);
    EXPECT_TRUE(carries(a, id, now.ptr()));
    // Another child's id is not.
    Ptr<VL::LemRouteStats> v4 = s.e->lemV4RouteStatsIs(Name("v4"));
    // Takes the id that end a gave its own adapter of the other child. Announcing the v6 child
    // under it must be refused, and the refusal must leave the v6 child's adapter registered under
    // the id it had.
    EntityId const v4Id =
        v4->orvNboAttrLogSa(Ptr<Orv::NboAttrLog::Out const>(a.output().ptr()))->entityId();
    EXPECT_NE(fromPeer(*s.sa, 309, bytes(String8("c"), v4Id)), "");
    EXPECT_TRUE(carries(a, id, now.ptr()));
    drainA();
    EXPECT_EQ(entry->mode(), Orv::MsgChannel::modeSynced);
    EXPECT_EQ(s.sa->orv_bitSet() & 0x10u, 0u);
    a.demuxer()->ephemeralHook = nullptr;
  }
}

TEST_F(ChildRecords, ChildDeletionsReadNothing) {
  On<VL::Status> s(a, "s");
  std::uint64_t before = s.changes();
  // A deletion of a single child carries no payload, since the attribute id alone tells which
  // child is meant. With no child there, it changes neither the counter nor the log.
  EXPECT_EQ(fromPeer(*s.sa, -309, {}), "");
  EXPECT_EQ(s.changes(), before) << "no child: nothing changes";
  EXPECT_TRUE(s.rec->log().empty());
  (void)s.e->lemV4RouteStatsIs(Name("c"));
  s.rec->clear();
  drainA();
  EXPECT_EQ(resend(*s.sa, -308, {}), 0u);
  EXPECT_NE(s.e->lemV4RouteStats(), nullptr);
  // The answer follows the state and not the sign of the incoming record: a deletion handed to the
  // re-send path while the child exists is answered with 308, and the child stays.
  EXPECT_EQ(sentByA(), std::vector<AttributeId>{308}) << "the current child, announced";
  EXPECT_EQ(fromPeer(*s.sa, -308, {}), "");
  EXPECT_EQ(s.e->lemV4RouteStats(), nullptr);
  EXPECT_EQ(s.rec->log(), Log{"onLemV4RouteStats()"});
}

TEST_F(ChildRecords, TheResendPathReadsOnlyTheChildsName) {
  On<VL::Status> s(a, "s");
  drainA();
  // The payload has 13 bytes: 5 for the name (a u32 length and "c") and 8 for the id. Only the
  // name is consumed, so 8 remain.
  EXPECT_EQ(resend(*s.sa, 308, bytes(String8("c"), freshChildId())), 8u) << "the id stays unread";
  EXPECT_EQ(s.e->lemV4RouteStats(), nullptr);
  EXPECT_EQ(sentByA(), std::vector<AttributeId>{-308}) << "the current state: no child";
}

// ---- the children of the audit tree
// ---------------------------------------------------------------

TEST_F(ChildRecords, AnAuditChildIsMadeOrFoundUnderItsKey) {
  auto entry = Orv::newObject<Orv::MsgChannel::Constrainer::OrvEntry>();
  On<VL::AuditStatus> p(a, "p", entry.ptr());
  AnchorSeen seen;
  p.rec->action = [&] { seen.capture(); };
  std::vector<std::string> asked;
  // The hook receives a null entity when the key is not there yet, recorded as "none". It returns
  // false throughout, so an existing child is reattached, never made again.
  a.demuxer()->ephemeralHook = [&](Orv::Entity* e, EntityId const&, bool flag) {
    asked.push_back(std::string(e ? "child" : "none") + (flag ? " true" : " false"));
    return false;
  };
  // A new key: made inside the anchor, heard by every reactor.
  EntityId const id = freshChildId();
  EXPECT_EQ(fromPeer(*p.sa, 261, bytes(String8("x"), id)), "");
  Ptr<VL::ShadowAuditInfo> x = p.e->auditInfo(Name("x"));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(p.rec->log(), Log{"onAuditInfo('x')"});
  EXPECT_TRUE(seen.open);
  EXPECT_EQ(seen.id, id);
  EXPECT_TRUE(carries(a, id, x.ptr()));
  EXPECT_EQ(entry->mode(), Orv::MsgChannel::modeSynced);
  EXPECT_EQ(asked, std::vector<std::string>{"none true"});
  // The same key again: one step of the counter, no notice, the reactor reattaches.
  x->orvMarkedForDeletionIs(true);
  p.rec->clear();
  drainA();
  // Read after the mark is set and the queue drained, so the single step checked below belongs to
  // the repeated record alone.
  std::uint64_t const before = p.changes();
  EntityId const again = freshChildId();
  EXPECT_EQ(fromPeer(*p.sa, 261, bytes(String8("x"), again)), "");
  EXPECT_EQ(p.e->auditInfo(Name("x")), x);
  EXPECT_EQ(p.changes(), before + 1);
  EXPECT_TRUE(p.rec->log().empty());
  EXPECT_TRUE(carries(a, again, x.ptr())) << "reattached under the record's id";
  EXPECT_TRUE(sentByA().empty());
  EXPECT_FALSE(x->orvMarkedForDeletion()) << "the child's mark is cleared";
  EXPECT_EQ(asked.back(), "child true");
  // Announced again with the id its adapter already has: still its own.
  EXPECT_EQ(fromPeer(*p.sa, 261, bytes(String8("x"), again)), "");
  EXPECT_TRUE(carries(a, again, x.ptr()));
  // Deletion by key.
  EXPECT_EQ(fromPeer(*p.sa, -261, bytes(String8("x"))), "");
  EXPECT_EQ(p.e->auditInfo(Name("x")), nullptr);
  EXPECT_EQ(p.sa->orv_bitSet() & 0x10u, 0u);
  // The demuxer belongs to the fixture and outlives this body, while the hook refers to the local
  // `asked`. Unset it before that vector goes away.
  a.demuxer()->ephemeralHook = nullptr;
}

// An adapter whose child reactor finds the child's name in use.
class NameInUseSpy : public VL::ShadowAuditInfo::OrvNboAttrLogSa {
public:
  using VL::ShadowAuditInfo::OrvNboAttrLogSa::OrvNboAttrLogSa;
  // Stands in for a child reactor that fails while the re-send path announces a child, so the test
  // can see whether that path swallows the exception.
  void onTable(Orv::Name) override { throw Orv::NameInUseException("name in use (test)"); }
};

TEST_F(ChildRecords, ANameInUseIsRecoveredFromOnceAndOnlyOnTheApplyingPath) {
  struct Row {
    char const* name;
    unsigned failures;
    bool existing;
    std::string error;
    Log heard;
    bool present;
  };
  // After a first failure the reader deletes the child, if any, and tries once more. With a child
  // and one failure that gives two notices, the deletion and the new child; without one, just the
  // new child. With two failures the retry fails too: the deletion has been heard, no child is
  // left, and an error is logged.
  Row const rows[] = {
      {"once, a child there", 1, true, "", {"onTable('t')", "onTable('t')"}, true},
      {"once, no child", 1, false, "", {"onTable('t')"}, true},
      {"twice", 2, true, "*", {"onTable('t')"}, false},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    On<VL::ShadowAuditInfo> p(a, "p");
    Ptr<VL::TableAuditInfo> old = row.existing ? p.e->tableIs(Name("t")) : nullptr;
    p.rec->clear();
    // Armed only after the existing child was made above, or that set would use up a failure meant
    // for the peer's record. It goes back to 0 right after the record.
    a.options().nameInUseOnNextChildSets = row.failures;
    EntityId const id = freshChildId();
    std::string const error = fromPeer(*p.sa, 258, bytes(String8("t"), id));
    a.options().nameInUseOnNextChildSets = 0;
    // Only emptiness is compared, so the "*" in the table means some error, whatever its text.
    EXPECT_EQ(error.empty(), row.error.empty()) << error;
    Ptr<VL::TableAuditInfo> now = p.e->table(Name("t"));
    EXPECT_EQ(now != nullptr, row.present);
    if (now) {
      EXPECT_TRUE(carries(a, id, now.ptr()));
    }
    if (now && old) {
      EXPECT_NE(now, old) << "deleted and made again";
    }
    EXPECT_EQ(p.rec->log(), row.heard) << "one delete (when there was a child) and one set";
    EXPECT_EQ(p.sa->orv_bitSet() & 0x10u, 0u);
  }
  // Re-send path: the reactor's exception passes on; nothing is deleted or made.
  Ptr<VL::ShadowAuditInfo> q = EntityInfo<VL::ShadowAuditInfo>::make(Name("q"));
  auto spy = Orv::newObject<NameInUseSpy>(0, q, 0, a.output(), nullptr);
  Ptr<VL::TableAuditInfo> t = q->tableIs(Name("t"));
  std::uint64_t const before = q->changeCount();
  // Called directly, so the exception comes out to the test. Through fromPeer() the record would
  // take the applying path instead, where the first such failure is recovered from.
  EXPECT_THROW((void)resend(*spy, 258, bytes(String8("t"), freshChildId())),
               Orv::NameInUseException);
  EXPECT_EQ(q->table(Name("t")), t);
  EXPECT_EQ(q->changeCount(), before) << "nothing deleted or made";
  (void)a.demuxer()->reactorDel(spy->entityId());
}

// Same protocol as the other keyed children, but the key is a String8, not a Name. A deletion on
// the re-send path reads the key in full and, as the child exists, answers with 258.
TEST_F(ChildRecords, AFapChildIsKeyedByItsText) {
  On<VL::TableAuditInfo> p(a, "p");
  EntityId const id = freshChildId();
  EXPECT_EQ(fromPeer(*p.sa, 258, bytes(String8("fap1"), id)), "");
  Ptr<VL::TableFapAuditInfo> c = p.e->perFapInfo(String8("fap1"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->fapName(), String8("fap1"));
  EXPECT_EQ(p.rec->log(), Log{"onPerFapInfo('fap1')"});
  EXPECT_TRUE(carries(a, id, c.ptr()));
  drainA();
  EXPECT_EQ(resend(*p.sa, -258, bytes(String8("fap1"))), 0u);
  EXPECT_EQ(sentByA(), std::vector<AttributeId>{258}) << "the child, announced again";
  EXPECT_EQ(fromPeer(*p.sa, -258, bytes(String8("fap1"))), "");
  EXPECT_EQ(p.e->perFapInfo(String8("fap1")), nullptr);
}

TEST_F(ChildRecords, AnAuditEnvelopeSkipsForwardToTheEntityId) {
  // The opposite of the Status row that goes back to S: here the name ends at 21 and S is 25, so
  // the reader moves ahead over the 4 filler bytes. The id is made inline in the payload, and the
  // test learns it from the anchor the recorder saw.
  On<VL::AuditStatus> p(a, "p");
  AnchorSeen seen;
  p.rec->action = [&] { seen.capture(); };
  // L 12: 261 found at 4; one u32 dropped; the name; 4 bytes skipped to S 25; the id.
  Bytes const payload =
      bytes(u16(12), u16(25), i32(261), i32(0), 0xdeadu, String8("x"), 0xbeefu, freshChildId());
  EXPECT_EQ(fromPeer(*p.sa, 144, payload), "");
  ASSERT_NE(p.e->auditInfo(Name("x")), nullptr);
  EXPECT_TRUE(carries(a, seen.id, p.e->auditInfo(Name("x")).ptr())) << "the id at S";
  EXPECT_EQ(resend(*p.sa, 144, payload), 8u) << "skipped to S; the id unread";
}

// ---- the sync-mode record
// -------------------------------------------------------------------------

// Records each syncModeIs call with the flags it saw; can be told to raise.
template <class X> class SyncSpy : public X::OrvNboAttrLogSa {
public:
  using X::OrvNboAttrLogSa::OrvNboAttrLogSa;
  // The bits are saved before the base class runs, so they show the state the caller set up. The
  // exception comes after the base call, so the mode has already been taken when it is raised.
  void syncModeIs(Orv::StreamAdapter::SyncMode m) override {
    seen.push_back(this->orv_bitSet());
    X::OrvNboAttrLogSa::syncModeIs(m);
    if (raise)
      Orv::throwInternalException("sync mode refused (test)");
  }
  std::vector<std::uint32_t> seen;
  bool raise = false;
};

// A second connected pair gives the entity adapters on more than one connection within one
// process, which is what propagation needs in order to be seen.
class SyncMode : public ReaderPair {
protected:
  SyncMode() { Orv::NboAttrLog::connectPair(c, d); }
  Endpoint c, d;
  Ptr<VL::Status> s = Orv::newObject<VL::Status>(Name("s"));
};

TEST_F(SyncMode, ReachesEveryAdapterOfTheEntityWithPropagationSetDuringTheCall) {
  for (bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "the second call raises" : "plain");
    auto entry = Orv::newObject<Orv::MsgChannel::Constrainer::OrvEntry>();
    auto onA = Orv::newObject<SyncSpy<VL::Status>>(0, s, 0, a.output(), entry.ptr());
    auto onC = Orv::newObject<SyncSpy<VL::Status>>(0, s, 0, c.output(), nullptr);
    ASSERT_EQ(onA->entityId(), onC->entityId()) << "one unified id";
    // Another entity's adapter under the same id elsewhere is not this entity's.
    Ptr<VL::Status> other = Orv::newObject<VL::Status>(Name("o"));
    // Registered on d under the id that s's adapters share. A search by id alone would reach it;
    // the mode must go only to adapters whose entity is s.
    auto stranger = Orv::newObject<SyncSpy<VL::Status>>(0, other, 0, d.output(), nullptr);
    d.demuxer()->reactorIs(onA->entityId(), stranger);
    onC->raise = raise;
    // apply() is used because it lets the exception out. fromPeer() would give only the error that
    // end a logged.
    std::string const what = raised<Orv::InternalException>([&] { apply(*onA, 135, bytes(2u)); });
    EXPECT_EQ(what, raise ? "sync mode refused (test)" : "");
    for (auto* spy : {onA.ptr(), onC.ptr()}) {
      for (std::uint32_t bits : spy->seen)
        EXPECT_NE(bits & 0x2000u, 0u) << "set during the call";
      EXPECT_EQ(spy->orv_bitSet() & 0x2000u, 0u) << "and cleared after it";
    }
    EXPECT_EQ(onC->seen.size(), 1u);
    // When onC raises, whether onA was reached before it depends on the order of the adapters, so
    // onA's call is checked only in the plain case. The clearing of the flags is checked in both.
    if (!raise) {
      ASSERT_EQ(onA->seen.size(), 1u);
      EXPECT_NE(onA->seen[0] & 0x10u, 0u) << "its own call runs while it applies";
      EXPECT_EQ(onA->syncMode(), Orv::StreamAdapter::syncModeFull);
      EXPECT_EQ(entry->mode(), Orv::MsgChannel::modeAttached);
    }
    EXPECT_TRUE(stranger->seen.empty());
    EXPECT_EQ(onA->orv_bitSet() & 0x10u, 0u);
    (void)d.demuxer()->reactorDel(onA->entityId());
    (void)a.demuxer()->reactorDel(onA->entityId());
    (void)c.demuxer()->reactorDel(onC->entityId());
  }
}

TEST_F(SyncMode, AnIdWithBitZeroClearPropagatesNothingButStillSetsTheEntry) {
  auto entry = Orv::newObject<Orv::MsgChannel::Constrainer::OrvEntry>();
  auto onA = Orv::newObject<SyncSpy<VL::Status>>(0, s, 0, a.output(), entry.ptr());
  // 0x4000 has bit 0 clear, so the id is not unified. Adapters on other connections cannot be
  // found by such an id, and the adapter's own syncModeIs is skipped along with them, yet the
  // entry's mode still follows the record.
  onA->doEntityIdIs(EntityId(0x4000), nullptr, true);
  ASSERT_FALSE(onA->hasUnifiedEntityId());
  EXPECT_EQ(resend(*onA, 135, bytes(2u)), 0u);
  EXPECT_TRUE(onA->seen.empty()) << "not even its own";
  EXPECT_EQ(entry->mode(), Orv::MsgChannel::modeAttached);
  (void)a.demuxer()->reactorDel(onA->entityId());
}

TEST_F(SyncMode, ModeOneUnderADirectoryHandsThreeToTheEntry) {
  Ptr<Orv::Dir> dir = Orv::newObject<Orv::Dir>(Name("dir"));
  dir->entryIs(Name("s"), s);
  auto onA = Orv::newObject<SyncSpy<VL::Status>>(0, s, 0, a.output(), nullptr);
  EXPECT_EQ(fromPeer(*onA, 135, bytes(1u)), "");
  // Mode 1 is not copied as it is: the directory's entry for the entity ends up with the value 3.
  // The context is null here, so the directory is the only place the mode can go.
  EXPECT_EQ(dir->entry(Name("s"))->value(), 3u);
  EXPECT_EQ(onA->orv_bitSet() & 0x10u, 0u);
  // Without a directory above, nothing follows the entry's mode.
  (void)dir->entryDel(Name("s"));
  auto entry = Orv::newObject<Orv::MsgChannel::Constrainer::OrvEntry>();
  On<VL::Status> plain(a, "plain", entry.ptr());
  EXPECT_EQ(fromPeer(*plain.sa, 135, bytes(1u)), "");
  EXPECT_EQ(entry->mode(), Orv::MsgChannel::modeAttached);
  (void)a.demuxer()->reactorDel(onA->entityId());
}

// ---- the long string
// ------------------------------------------------------------------------------

class LongStringIn : public ReaderPair {
protected:
  // Only b's output is cut to 4 characters a piece, so "abcdefghij" arrives as 4, 4 and 2. What a
  // sends keeps its own piece size.
  LongStringIn() { b.out()->pieceSizeIs(4); }
  // Sends the next piece of `pos` from the peer.
  std::string piece(String8::Position& pos) {
    // writePiece moves `pos` on, so calling piece() again with the same position sends the next
    // part of the text.
    VL::AttrLog::writePiece(b.output(), r.sa->entityId(), 259, pos);
    std::size_t const before = a.errors().size();
    (void)Orv::NboAttrLog::deliver(b, a);
    (void)a.pump();
    return a.errors().size() > before ? a.errors().back().what : "";
  }
  // The text in progress is held by a's demuxer under the adapter's entity id; null means that
  // none is.
  [[nodiscard]] Ptr<Orv::NboAttrLog::FlowIn> flowIn() const {
    return a.demuxer()->flowIn(r.sa->entityId());
  }
  // Must stay declared before `r`, whose initializer passes it on as the adapter's context.
  // Members are built in declaration order and destroyed in reverse.
  Ptr<Orv::MsgChannel::Constrainer::OrvEntry> entry =
      Orv::newObject<Orv::MsgChannel::Constrainer::OrvEntry>();
  On<VL::AuditRequest> r{a, "r", entry.ptr()};
};

TEST_F(LongStringIn, ThreePiecesSetTheTextOnce) {
  String8::Position pos(String8("abcdefghij"));
  EXPECT_EQ(piece(pos), "");
  Ptr<Orv::NboAttrLog::FlowIn> const f = flowIn();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->aid(), 259);
  EXPECT_TRUE(f->holdsPartialText());
  // The entry is synced from the first piece on, although the attribute is set only by the last.
  EXPECT_EQ(entry->mode(), Orv::MsgChannel::modeSynced);
  EXPECT_EQ(piece(pos), "");
  EXPECT_EQ(flowIn(), f) << "kept";
  EXPECT_EQ(r.e->tableToAudit(), String8()) << "nothing set before the text is whole";
  EXPECT_TRUE(r.rec->log().empty());
  EXPECT_EQ(piece(pos), "");
  EXPECT_EQ(r.e->tableToAudit(), String8("abcdefghij"));
  EXPECT_EQ(r.rec->log(), Log{"onTableToAudit()"});
  EXPECT_EQ(flowIn(), nullptr);
  EXPECT_FALSE(a.out()->hasFrame());
  EXPECT_EQ(r.sa->orv_bitSet() & 0x10u, 0u);
}

TEST_F(LongStringIn, OnePieceMakesNoFlowIn) {
  b.out()->pieceSizeIs(64);
  String8::Position pos(String8("whole"));
  EXPECT_EQ(piece(pos), "");
  EXPECT_EQ(r.e->tableToAudit(), String8("whole"));
  EXPECT_EQ(flowIn(), nullptr);
  EXPECT_EQ(a.demuxer()->flowIns(), 0u);
}

TEST_F(LongStringIn, AnEmptyRecordReadsNothing) {
  EXPECT_EQ(fromPeer(*r.sa, 259, {}), "");
  EXPECT_EQ(flowIn(), nullptr) << "no text in progress: complete and empty";
  EXPECT_TRUE(r.rec->log().empty()) << "the empty text was already there";
  String8::Position pos(String8("abcdefghij"));
  // Leaves 4 of 10 characters held. The empty record that follows must neither finish nor drop
  // them: the two further pieces continue at 4 and 8 and complete the text.
  EXPECT_EQ(piece(pos), "");
  EXPECT_EQ(fromPeer(*r.sa, 259, {}), "");
  ASSERT_NE(flowIn(), nullptr);
  EXPECT_TRUE(flowIn()->holdsPartialText()) << "in progress stays in progress";
  EXPECT_EQ(piece(pos), "");
  EXPECT_EQ(piece(pos), "");
  EXPECT_EQ(r.e->tableToAudit(), String8("abcdefghij"));
}

TEST_F(LongStringIn, ARefusedPieceDropsThePartialText) {
  struct Row {
    char const* name;
    std::function<Bytes()> bad;
  };
  // A piece is the total length, the offset, the piece length and then the characters. After the
  // first piece the reader expects total 10 and offset 4. The rows give offset 8, total 12, total
  // 100 against the cap of 64, and a length of 6 with only 2 characters present.
  Row const rows[] = {
      {"does not continue the text", [] { return bytes(10u, 8u, 2u, u16(0x6a6b)); }},
      {"another total", [] { return bytes(12u, 4u, 2u, u16(0x6a6b)); }},
      {"past the cap", [] { return bytes(100u, 0u, 2u, u16(0x6a6b)); }},
      {"longer than the record", [] { return bytes(10u, 4u, 6u, u16(0x6a6b)); }},
  };
  a.in()->maxTextSizeIs(64);
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    String8::Position pos(String8("abcdefghij"));
    EXPECT_EQ(piece(pos), "");
    ASSERT_NE(flowIn(), nullptr);
    EXPECT_NE(fromPeer(*r.sa, 259, row.bad()), "");
    EXPECT_EQ(flowIn(), nullptr) << "the partial text is gone";
    EXPECT_EQ(r.e->tableToAudit(), String8());
    // The next text starts afresh.
    String8::Position next(String8("xyz"));
    EXPECT_EQ(piece(next), "");
    EXPECT_EQ(r.e->tableToAudit(), String8("xyz"));
    // Back to empty, so the next row's check that a refused piece set nothing does not find "xyz"
    // there.
    r.e->tableToAuditIs(String8());
  }
}

TEST_F(LongStringIn, AFailedPieceReadPutsTheEndPositionBack) {
  // 12 bytes of header and 2 characters make a record of 14 bytes, and the resize makes the window
  // 16. The piece claims 9 characters, so the read runs past the record's bound and raises. The
  // end position must then be 16 again, not the 14 it was narrowed to.
  Bytes payload = bytes(10u, 0u, 9u, u16(0x6162));
  payload.resize(payload.size() + 2); // the window is longer than the bounded piece
  Orv::NboAttrLog::In& in = *a.in();
  in.windowIs(payload.data(), payload.size());
  EXPECT_THROW(r.sa->handleAttrDeserialization(259, {}, 14, nullptr), Orv::RangeException);
  EXPECT_EQ(in.endPosition(), payload.size());
  // The window points into the local payload, so it is emptied before that goes away.
  in.windowIs(std::span<std::uint8_t const>());
  EXPECT_EQ(flowIn(), nullptr);
}

TEST_F(LongStringIn, AFlowInOfAnotherAttributeTakesTheText) {
  Ptr<Orv::NboAttrLog::FlowIn> f = a.demuxer()->flowInIs(r.sa->entityId());
  // The flow-in is kept per entity, not per attribute. A piece of 259 finds this one marked 261
  // and takes the same object over instead of failing or making a second.
  f->aidIs(261);
  String8::Position pos(String8("abcdef"));
  EXPECT_EQ(piece(pos), "");
  EXPECT_EQ(f->aid(), 259);
  EXPECT_TRUE(f->holdsPartialText());
  EXPECT_EQ(piece(pos), "");
  EXPECT_EQ(r.e->tableToAudit(), String8("abcdef"));
  EXPECT_EQ(flowIn(), nullptr);
}

TEST_F(LongStringIn, TheResendPathReadsNothingAndSendsTheWholeText) {
  r.e->tableToAuditIs(String8("current"));
  drainA();
  // The record has 12 bytes of header and one character, and all 13 stay unread. It claims to
  // start a 7-character text, but this path neither begins a flow-in nor touches the attribute; it
  // only sends what the entity holds.
  EXPECT_EQ(resend(*r.sa, 259, bytes(7u, 0u, 1u, static_cast<unsigned char>('z'))), 13u);
  EXPECT_EQ(sentByA(), std::vector<AttributeId>{259}) << "the whole current text, in one piece";
  EXPECT_EQ(r.e->tableToAudit(), String8("current"));
  EXPECT_EQ(entry->mode(), Orv::MsgChannel::modeSynced);
  EXPECT_EQ(flowIn(), nullptr);
}

} // namespace
