// The writer of AuditRequest.tableToAudit, a text sent in pieces: where it starts, the room
// it needs with and without a flow-out, what it saves or defers, and the rules that keep a
// text whole across changes, pacing and aborts.
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "AttrLogFixture.h"
#include "Orv/Exception.h"
#include "TakenRecords.h"

namespace {

using namespace Testing;
using VL::AuditRequest;
using Sa = AuditRequest::OrvNboAttrLogSa;

// The sum is 38 bytes per piece on top of its text. InsideTheWalk subtracts it with each piece to
// predict how many fit, so a full 4096-byte piece uses 4134 bytes of room.
constexpr std::size_t kPieceFrame = 4 + 1 + 21 + 12; // frame, header and piece header

// One piece as it went out: its text's total, its offset and its bytes.
struct Piece {
  std::uint32_t total;
  std::uint32_t offset;
  std::string bytes;
};

// Empties the endpoint's queue, so a second call returns just what was written since the first. A
// payload is three big-endian 32-bit numbers (total, offset, length) followed by the text bytes,
// and its size must be exactly 12 plus the length.
std::vector<Piece> takePieces(Endpoint& ep, Sa const& sa) {
  std::vector<Piece> out;
  for (Rec const& r : takeRecords(ep)) {
    // Every piece: {eid, 259, true, 0, 0}.
    EXPECT_EQ(r.eid, sa.entityId().value());
    EXPECT_EQ(r.attr, 259);
    EXPECT_TRUE(r.variable);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.code, 0u);
    Piece p;
    p.total = static_cast<std::uint32_t>(be(r.payload, 0, 4));
    p.offset = static_cast<std::uint32_t>(be(r.payload, 4, 4));
    auto const len = static_cast<std::uint32_t>(be(r.payload, 8, 4));
    EXPECT_EQ(r.payload.size(), 12u + len);
    p.bytes.assign(r.payload.begin() + 12, r.payload.end());
    out.push_back(std::move(p));
  }
  return out;
}

// The pattern repeats every 23 characters, and 4096 leaves a remainder of 2 when divided by 23. A
// piece put 4096 bytes too early or late is therefore shifted by two letters, and a comparison of
// the joined text shows it.
std::string text(std::size_t n, char seed = 'a') {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(seed + static_cast<char>(i % 23));
  return s;
}

class LongString : public AttrLogPair {
protected:
  Ptr<AuditRequest> e = make<AuditRequest>("q");
  Ptr<Sa> sa;
  // The adapter is created on the endpoint's output, and whatever that queued is dropped, so the
  // tests count the writer's records alone. The cast gives access to the handler, which the tests
  // call directly.
  void SetUp() override {
    Ptr<AnySa> any = e->orvNboAttrLogSaIs(0, 0, a.output(), nullptr);
    sa = Ptr<Sa>(dynamic_cast<Sa*>(any.ptr()));
    a.out()->clearQueue();
  }
  // Sets the text without an adapter hearing it (the writer is called by hand).
  void quietly(std::string const& s) {
    // With bit 0x2000 set the handler writes nothing, as GatesAndTheirResults shows. The bit must
    // be cleared again afterwards, or the handler call under test would be stopped as well.
    sa->orv_bitSetIs(sa->orv_bitSet() | 0x2000u);
    e->tableToAuditIs(Orv::String8(s));
    sa->orv_bitSetIs(sa->orv_bitSet() & ~0x2000u);
  }
  // Uses the same start, 0x7fffffff, that WithoutAFlowOut expects of a flow-out the writer made
  // itself.
  Ptr<Orv::NboAttrLog::FlowOut> flowOut() {
    return a.demuxer()->createFlowOut(Ptr<Orv::StreamAdapter>(sa.ptr()), Orv::ConnectDesc(), false,
                                      0x7fffffff);
  }
  // One step of the scheduled walk for the attribute.
  bool walk() {
    // Bit 0x400000 is set just around the handler call, and without it the handler follows its
    // immediate path. A false result means that text is still owed. The dirty bit is left to the
    // caller, which clears it after a true result.
    sa->orvWalkStarted();
    sa->orv_bitSetIs(sa->orv_bitSet() | 0x400000u);
    bool const done = sa->orvHandleTableToAuditSerialize();
    sa->orv_bitSetIs(sa->orv_bitSet() & ~0x400000u);
    return done;
  }
  // The limit counts bytes already queued, so the present unsent amount is added to make `free`
  // the room left from now on. Frames written later use it up.
  void roomIs(std::size_t free) { a.out()->roomLimitIs(a.out()->unsentBytes() + free); }
  // False also when there is no flow-out, since nothing can be recorded as owed without one.
  [[nodiscard]] bool owed() const {
    auto fo = sa->flowOut();
    return fo && fo->orvDirtyBitSet0()->bit(2);
  }
  // The index is the number of text bytes already sent, hence the offset of the next piece.
  // Without a held position the expectation fails and SIZE_MAX comes back, which no real offset
  // equals.
  [[nodiscard]] std::size_t saved() const {
    auto fo = sa->flowOut();
    EXPECT_TRUE(fo && fo->valueIter());
    return fo && fo->valueIter() ? static_cast<Orv::String8::Position*>(fo->valueIter())->index()
                                 : SIZE_MAX;
  }
};

// Outside the walk and without a flow-out, the writer sends one piece at most, and just when 49152
// bytes are free. If text is left over it makes a flow-out and saves the position there: 0 when
// nothing went, 4096 after one piece of a 10000-byte text. An empty text still takes one piece,
// with total 0, so that the peer learns of it.
TEST_F(LongString, WithoutAFlowOut) {
  struct Case {
    char const* what;
    std::size_t free;
    bool bufferFlag;
    std::size_t length;
    std::size_t pieces;
    bool done;
    std::size_t savedAt; // SIZE_MAX: no flow-out made
  };
  Case const cases[] = {
      {"40000 free", 40000, true, 10000, 0, false, 0},
      {"49151 free", 49151, true, 10000, 0, false, 0},
      {"49152 free, a long text", 49152, true, 10000, 1, false, 4096},
      {"49152 free, a short text", 49152, true, 100, 1, true, SIZE_MAX},
      {"an empty text", 49152, true, 0, 1, true, SIZE_MAX},
      {"the buffer flag clear", 1u << 20, false, 100, 0, false, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case may have left a flow-out holding a position, and with one present the
    // handler would take another path.
    a.demuxer()->flowOutDel(sa.ptr());
    quietly(text(c.length));
    roomIs(c.free);
    a.out()->bufferFlagIs(c.bufferFlag);
    std::uint32_t const before = e->secondCount();
    bool const done = sa->orvHandleTableToAuditSerialize();
    a.out()->bufferFlagIs(true);
    EXPECT_EQ(done, c.done);
    // The count rises in the cases that send nothing too, because the saved position holds the
    // text that was read.
    EXPECT_EQ(e->secondCount() - before, 1u) << "read afresh through the getter";
    std::vector<Piece> pieces = takePieces(a, *sa);
    ASSERT_EQ(pieces.size(), c.pieces);
    if (!pieces.empty()) {
      EXPECT_EQ(pieces[0].offset, 0u);
      EXPECT_EQ(pieces[0].total, c.length);
    }
    auto fo = sa->flowOut();
    if (c.savedAt == SIZE_MAX) {
      EXPECT_EQ(fo, nullptr) << "no flow-out made";
    } else {
      ASSERT_NE(fo, nullptr);
      EXPECT_EQ(fo->start(), 0x7fffffff);
      EXPECT_EQ(fo->attrId(), 259);
      EXPECT_EQ(fo->outstandingKeys(), 1u);
      EXPECT_TRUE(owed());
      EXPECT_EQ(saved(), c.savedAt);
    }
    EXPECT_EQ(sa->orv_bitSet() & 0x10u, 0u);
  }
}

// The free space is compared with the maximum message size before each piece, not with the size of
// the piece. With 42768 free and a maximum of 32768, the space falls to 38634, 34500 and 30366, so
// three pieces go out and the position is saved at 12288. With exactly 32768 free, one goes.
TEST_F(LongString, InsideTheWalk) {
  struct Case {
    char const* what;
    unsigned int maxMessage;
    std::size_t free;
    bool bufferFlag;
    std::size_t length;
    std::size_t piece = 4096; // the output's piece size: a record never exceeds a message
  };
  Case const cases[] = {
      {"32768 free and more, the default maximum", 32768, 32768 + 10000, true, 40000},
      {"just the default maximum free", 32768, 32768, true, 40000},
      {"a maximum of 1024", 1024, 1024 + 5000, true, 40000, 512},
      {"room for the whole text", 32768, 1u << 20, true, 40000},
      {"the buffer flag clear", 32768, 1u << 20, false, 40000},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    a.demuxer()->flowOutDel(sa.ptr());
    (void)flowOut();
    quietly(text(c.length));
    a.out()->maxMessageSizeIs(c.maxMessage);
    a.out()->bufferFlagIs(c.bufferFlag);
    a.out()->pieceSizeIs(c.piece);
    roomIs(c.free);
    bool const done = walk();
    a.out()->pieceSizeIs(4096);
    a.out()->maxMessageSizeIs(32768);
    a.out()->bufferFlagIs(true);
    // Expected: pieces while the free space (0 without the buffer flag) is at least the
    // maximum message size.
    std::size_t free = c.bufferFlag ? c.free : 0;
    std::size_t at = 0;
    std::size_t n = 0;
    while (at < c.length && free >= c.maxMessage) {
      std::size_t const len = std::min<std::size_t>(c.piece, c.length - at);
      // The subtraction is held at 0 because the type is unsigned: a wrapped value would look like
      // endless room and the loop would expect too many pieces.
      free = free > kPieceFrame + len ? free - kPieceFrame - len : 0;
      at += len;
      ++n;
    }
    std::vector<Piece> pieces = takePieces(a, *sa);
    EXPECT_EQ(pieces.size(), n);
    for (std::size_t i = 0; i < pieces.size(); ++i)
      EXPECT_EQ(pieces[i].offset, c.piece * i);
    EXPECT_EQ(done, at == c.length);
    if (at < c.length) {
      EXPECT_EQ(saved(), at);
    }
  }
}

// Once a flow-out exists, a call outside the walk sends nothing even with room: it sets the dirty
// bit, saves no position and returns false.
TEST_F(LongString, ImmediatePacingWithAFlowOutLeavesTheTextToTheWalk) {
  (void)flowOut();
  quietly(text(100));
  EXPECT_FALSE(sa->orvHandleTableToAuditSerialize());
  EXPECT_TRUE(takeRecords(a).empty());
  EXPECT_TRUE(owed());
  EXPECT_EQ(sa->flowOut()->valueIter(), nullptr);
  // The walk then sends it, reading it once.
  std::uint32_t const before = e->secondCount();
  EXPECT_TRUE(walk());
  EXPECT_EQ(e->secondCount() - before, 1u);
  EXPECT_EQ(takePieces(a, *sa).size(), 1u);
}

// The held position carries its own copy of the text to resume from. With 33768 free the first
// piece leaves 29634, below the maximum message size, so the walk stops at 4096; the second walk
// sends the pieces at 4096 and 8192, the last with 1808 bytes.
TEST_F(LongString, ASavedPositionIsTakenBackWithoutReadingTheAttribute) {
  (void)flowOut();
  quietly(text(10000));
  roomIs(32768 + 1000);
  EXPECT_FALSE(walk());
  EXPECT_EQ(saved(), 4096u);
  (void)takePieces(a, *sa);
  roomIs(1u << 20);
  std::uint32_t const before = e->secondCount();
  EXPECT_TRUE(walk());
  EXPECT_EQ(e->secondCount(), before) << "resumed, not afresh";
  std::vector<Piece> pieces = takePieces(a, *sa);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].offset, 4096u);
  EXPECT_EQ(pieces[1].offset, 8192u);
  EXPECT_EQ(sa->flowOut()->valueIter(), nullptr);
}

// Index 3 of a three-byte text leaves nothing to send, so the walk just drops the position. This
// differs from a fresh empty text, which does go out as one empty piece.
TEST_F(LongString, APositionAtTheEndCompletesWithNothingWritten) {
  auto fo = flowOut();
  Orv::NboAttrLog::orvFlowOutValueEnq(fo, Orv::String8::Position(Orv::String8("abc"), 3));
  EXPECT_TRUE(walk());
  EXPECT_TRUE(takeRecords(a).empty());
  EXPECT_EQ(fo->valueIter(), nullptr);
}

// The two texts differ in length so that the total in each piece tells which one it belongs to.
TEST_F(LongString, AChangeWhileATextIsHeldGoesOutAfreshOnceTheOldOneIsComplete) {
  std::string const oldText = text(10000, 'a');
  std::string const newText = text(6000, 'A');
  (void)flowOut();
  quietly(oldText);
  roomIs(32768 + 1000);
  EXPECT_FALSE(walk());
  roomIs(1u << 20);
  e->tableToAuditIs(Orv::String8(newText)); // heard outside the walk: only marks it owed
  EXPECT_TRUE(owed());
  EXPECT_EQ(saved(), 4096u);
  // There is room for both texts, yet a walk that finishes a held text stops there and returns
  // false. The new text is read and sent by the next walk, in pieces of 4096 and 1904 bytes.
  EXPECT_FALSE(walk()) << "the old text completes; the new one is still owed";
  EXPECT_TRUE(owed());
  EXPECT_TRUE(walk());
  std::vector<Piece> pieces = takePieces(a, *sa);
  std::string first, second;
  for (Piece const& p : pieces)
    (p.total == oldText.size() ? first : second) += p.bytes;
  EXPECT_TRUE(first == oldText);
  EXPECT_TRUE(second == newText);
}

// Bit 0x100000 selects local pacing, where a change sends one piece at once if the 49152 bytes are
// free. The first text is then held at 4096, and the second change must not touch that position,
// or the peer would get a text mixed from both.
TEST_F(LongString, UnderLocalPacingAHeldTextIsNeverRestartedNorSavedTwice) {
  std::string const first = text(20000, 'a');
  std::string const second = text(9000, 'A');
  sa->orv_bitSetIs(sa->orv_bitSet() | 0x100000u);
  roomIs(49152);
  e->tableToAuditIs(Orv::String8(first)); // one piece now, the rest deferred
  EXPECT_EQ(saved(), 4096u);
  e->tableToAuditIs(Orv::String8(second)); // held: only marked owed, no second position
  EXPECT_EQ(saved(), 4096u);
  EXPECT_TRUE(owed());
  roomIs(1u << 20);
  EXPECT_FALSE(walk()) << "the first text completes, the second is owed";
  // Under local pacing a fresh text goes one piece at a time; the walk resumes it.
  int walks = 0;
  // The cap ends the loop should the walk never report completion; the 9000-byte text needs three
  // pieces.
  while (!walk() && ++walks < 10) {
  }
  EXPECT_LT(walks, 10);
  std::vector<Piece> pieces = takePieces(a, *sa);
  std::string got1, got2;
  std::uint32_t next1 = 0, next2 = 0;
  for (Piece const& pc : pieces) {
    bool const isFirst = pc.total == first.size();
    EXPECT_EQ(pc.offset, isFirst ? next1 : next2) << "no piece twice, none skipped";
    (isFirst ? got1 : got2) += pc.bytes;
    (isFirst ? next1 : next2) += static_cast<std::uint32_t>(pc.bytes.size());
  }
  EXPECT_TRUE(got1 == first);
  EXPECT_TRUE(got2 == second);
}

TEST_F(LongString, AnAbortRestartsTheText) {
  (void)flowOut();
  auto fo = sa->flowOut();
  quietly(text(10000));
  roomIs(32768 + 1000);
  EXPECT_FALSE(walk());
  (void)takePieces(a, *sa);
  // The dirty bit is cleared by hand so that owed() below can be true just because the abort set
  // it.
  fo->orvDirtyBitSet0()->orvIsTableToAuditDirtyIs(false);
  fo->pendingAbortIs(259);
  EXPECT_EQ(fo->valueIter(), nullptr) << "the position is dropped";
  EXPECT_TRUE(owed());
  fo->pendingAbortIs(258); // another attribute's abort leaves a text alone
  roomIs(1u << 20);
  EXPECT_TRUE(walk());
  std::vector<Piece> pieces = takePieces(a, *sa);
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces[0].offset, 0u) << "from the start again";
}

// Sync propagation wins over echo suppression: with both bits set the result is false and 0x10
// stays. With 0x10 alone the handler returns true and uses the bit up, so it suppresses one write.
TEST_F(LongString, GatesAndTheirResults) {
  struct Case {
    char const* what;
    std::uint32_t bits;
    bool result;
    bool echoAfter;
  };
  Case const cases[] = {
      {"sync propagation", 0x2000 | 0x10, false, true},
      {"echo suppression", 0x10, true, false},
      {"stale", 0x20, true, false},
      {"muted", 0x100, true, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    quietly("x");
    sa->orv_bitSetIs(sa->orv_bitSet() | c.bits);
    EXPECT_EQ(sa->orvHandleTableToAuditSerialize(), c.result);
    EXPECT_EQ((sa->orv_bitSet() & 0x10u) != 0, c.echoAfter);
    sa->orv_bitSetIs(sa->orv_bitSet() & ~(c.bits | 0x10u));
    EXPECT_TRUE(takeRecords(a).empty());
  }
  // Read-only: refused with the attribute's name; a hook that returns lets it write.
  sa->orv_bitSetIs(sa->orv_bitSet() | 0x4u);
  try {
    (void)sa->orvHandleTableToAuditSerialize();
    ADD_FAILURE() << "no exception";
  } catch (Orv::ReadOnlyException const& x) {
    EXPECT_EQ(x.attribute(), "tableToAudit");
  }
  EXPECT_TRUE(takeRecords(a).empty());
  a.options().readOnlyErrorReturns = true;
  // With a flow-out in place the immediate call would leave the text to the walk, so it is removed
  // to let the one record go out at once.
  a.demuxer()->flowOutDel(sa.ptr());
  roomIs(1u << 20);
  EXPECT_TRUE(sa->orvHandleTableToAuditSerialize());
  EXPECT_EQ(takeRecords(a).size(), 1u);
}

// A random run of changes, walks and room under both pacings, against what the peer must end
// up with: every text sent whole, in order, no piece twice, and the last text sent last.
TEST_F(LongString, RandomChangesPacingAndRoom) {
  unsigned const seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  int const steps = std::getenv("VORN_LONG_RANDOM") ? 5000 : 300;
  std::mt19937 rng(seed);
  std::string current;
  std::string receiving;
  std::vector<std::string> received;
  // A piece with offset 0 starts a text, each later one must continue exactly where the last
  // ended, and the text counts as received when its size reaches the total. An empty text is
  // complete with its first piece.
  auto collect = [&] {
    for (Piece const& p : takePieces(a, *sa)) {
      if (p.offset == 0)
        receiving.clear();
      ASSERT_EQ(p.offset, receiving.size()) << "a piece out of order or twice";
      receiving += p.bytes;
      if (receiving.size() == p.total)
        received.push_back(receiving);
    }
  };
  // A failed ASSERT inside collect leaves just the lambda, so the loop checks HasFailure() itself
  // to stop at the first wrong piece.
  for (int i = 0; i < steps && !HasFailure(); ++i) {
    unsigned const op = rng() % 10;
    if (op < 3) {
      current = text(rng() % 20000, static_cast<char>('a' + rng() % 20));
      e->tableToAuditIs(Orv::String8(current));
    } else if (op < 5) {
      std::uint32_t const pacing = rng() % 2 ? 0x100000u : 0;
      sa->orv_bitSetIs((sa->orv_bitSet() & ~0x100000u) | pacing);
    } else if (op < 6) {
      roomIs(rng() % 80000);
    } else {
      auto fo = sa->flowOut();
      // A walk is due when a position is held or the dirty bit is set. The bit is cleared after a
      // true result alone, since false means text is still owed.
      bool const due = fo && (fo->valueIter() || fo->orvDirtyBitSet0()->bit(2));
      if (due && walk())
        fo->orvDirtyBitSet0()->orvIsTableToAuditDirtyIs(false);
    }
    collect();
  }
  // Settle: room, then walks until nothing is owed.
  roomIs(1u << 24);
  sa->orv_bitSetIs(sa->orv_bitSet() & ~0x100000u);
  for (int i = 0; i < 20; ++i) {
    auto fo = sa->flowOut();
    if (!fo || !(fo->valueIter() || fo->orvDirtyBitSet0()->bit(2)))
      break;
    if (walk())
      fo->orvDirtyBitSet0()->orvIsTableToAuditDirtyIs(false);
    collect();
  }
  // If no text but the empty one was ever set, the peer may rightly have received nothing, and
  // there is no last text to compare.
  if (!current.empty() || !received.empty()) {
    ASSERT_FALSE(received.empty());
    EXPECT_TRUE(received.back() == current) << "the last text is the present one";
  }
}

} // namespace
