// Records on a connection output (frame rules, discard and recovery), the record window an
// input gives its reader (reads, seeks, narrowing, write-back), and text pieces.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AttrLogSupport.h"
#include "Orv/Exception.h"

namespace {

using Orv::EntityId;
using Orv::Ptr;
using Orv::String8;
using Orv::NboAttrLog::ConnectionOut;
using Orv::NboAttrLog::MsgHeader;
using Orv::NboAttrLog::Out;
using Token = Out::TransactToken;
using Bytes = std::vector<std::uint8_t>;

struct BadRecord {
  char const* name;
  // A plain function pointer, so the lambdas in the table can't capture anything; each gets the
  // output as its argument.
  void (*write)(Ptr<Out> const&);
  bool leavesRecordOpen; // whether a record was open when the fault hit (it is counted)
};

BadRecord const kBadRecords[] = {
    {"FixedRecordOneByteShort",
     [](Ptr<Out> const& o) {
       // The initialiser gives entity, attribute, whether the value is variable, its fixed size,
       // the record code and the last-record flag. Here the payload must be exactly 4 bytes.
       o->nextHeaderIs({EntityId(3), 263, false, 4, 0, false});
       o << Token::begin << static_cast<unsigned short>(5) << Token::end;
     },
     true},
    {"FixedRecordOneByteLong",
     [](Ptr<Out> const& o) {
       o->nextHeaderIs({EntityId(3), 263, false, 4, 0, false});
       // An unsigned and a bool make 4 + 1 = 5 bytes against the declared 4.
       o << Token::begin << 5u << true << Token::end;
     },
     true},
    {"ItemOutsideAnyRecord", [](Ptr<Out> const& o) { o << 5u; }, false},
    {"ItemBetweenHeaderAndBegin",
     [](Ptr<Out> const& o) {
       o->nextHeaderIs({EntityId(3), 263, false, 4, 0, false});
       // The header alone already counts as an open record, so the refused item costs a discarded
       // record even though no payload was begun.
       o << 5u;
     },
     true},
    {"ItemAfterEnd",
     [](Ptr<Out> const& o) {
       o->nextHeaderIs({EntityId(3), 263, false, 4, 0, false});
       // The first record is complete and queued before the stray item arrives. Nothing is open at
       // the fault, so nothing is discarded and the finished frame stays.
       o << Token::begin << 5u << Token::end << 6u;
     },
     false},
    {"SecondHeaderWhileOpen",
     [](Ptr<Out> const& o) {
       o->nextHeaderIs({EntityId(3), 263, true, 0, 0, false});
       o << Token::begin << 5u;
       // The refused header also costs the record already open: it is discarded rather than left
       // waiting for its end.
       o->nextHeaderIs({EntityId(3), 264, true, 0, 0, false});
     },
     true},
    {"EndWithoutBegin",
     [](Ptr<Out> const& o) {
       o->nextHeaderIs({EntityId(3), 263, true, 0, 0, false});
       o << Token::end;
     },
     true},
    {"BeginWithoutHeader", [](Ptr<Out> const& o) { o << Token::begin; }, false},
    {"BeginTwice",
     [](Ptr<Out> const& o) {
       o->nextHeaderIs({EntityId(3), 263, true, 0, 0, false});
       o << Token::begin << 1u << Token::begin;
     },
     true},
    {"MarkerInsideRecord",
     [](Ptr<Out> const& o) {
       o->nextHeaderIs({EntityId(3), 263, true, 0, 0, false});
       o << Token::begin;
       o->marker(EntityId(3), 288, 0, 0);
     },
     true},
    {"PayloadAboveTheFrameMaximum",
     [](Ptr<Out> const& o) {
       o->nextHeaderIs({EntityId(3), 263, true, 0, 0, false});
       // The value is declared variable, so its size can't conflict with the header; only the
       // limit on the whole frame can refuse it.
       o << Token::begin << String8(std::string(40000, 'x')) << Token::end;
     },
     true},
};

class BadRecords : public ::testing::TestWithParam<BadRecord> {};

TEST_P(BadRecords, RaiseQueueNothingAndTheNextRecordGoesThroughWhole) {
  Ptr<ConnectionOut> conn = Orv::newObject<ConnectionOut>();
  Ptr<Out> out = conn;
  // Puts one good frame in the queue first, so the test can see that a fault leaves earlier bytes
  // alone.
  Testing::writeU32(out, EntityId(3), 263, 1);
  std::size_t const before = conn->unsentBytes();
  // This case alone queues a whole record before its fault, which adds 30 bytes. It is recognised
  // by its name, so renaming the table entry means changing this string too.
  bool const afterEnd = std::string(GetParam().name) == "ItemAfterEnd";
  EXPECT_THROW(GetParam().write(out), Orv::AttrLogRecordException);
  EXPECT_EQ(conn->unsentBytes(), before + (afterEnd ? 30 : 0)) << "nothing half-written queued";
  EXPECT_EQ(conn->discardedRecords(), GetParam().leavesRecordOpen ? 1u : 0u);
  EXPECT_FALSE(conn->recordOpen());
  EXPECT_EQ(out->bufferOut(), nullptr) << "no payload buffer outside a record";
  Testing::writeU32(out, EntityId(3), 263, 5);
  std::span<std::uint8_t const> all = conn->unsent();
  // The frame is a 4-byte length of 0x1a = 26, then kind 1, entity 3 in 8 bytes, attribute 0x0107
  // = 263, a flag byte, size 4, record code 0 and the value 5. The length doesn't count itself,
  // hence 30 bytes in all.
  Bytes const last(all.end() - 30, all.end());
  Bytes const golden{0, 0, 0, 0x1a, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0,
                     1, 7, 0, 0,    0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 5};
  EXPECT_EQ(last, golden);
}

// The table names become test names, so they have to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Out, BadRecords, ::testing::ValuesIn(kBadRecords),
                         [](auto const& p) { return std::string(p.param.name); });

TEST(ConnectionOut, HandsOutItsPayloadBufferOnlyInsideARecord) {
  Ptr<ConnectionOut> conn = Orv::newObject<ConnectionOut>();
  Ptr<Out> out = conn;
  EXPECT_EQ(out->bufferOut(), nullptr);
  out->nextHeaderIs({EntityId(3), 263, false, 4, 0, false});
  // Announcing a header isn't enough; the buffer is available only from begin to end.
  EXPECT_EQ(out->bufferOut(), nullptr);
  out << Token::begin;
  EXPECT_NE(out->bufferOut(), nullptr);
  out << 5u << Token::end;
  EXPECT_EQ(out->bufferOut(), nullptr);
  EXPECT_EQ(conn->framesQueued(), 1u);
}

TEST(ConnectionOut, TestHookRefusesTheNextHeaders) {
  Ptr<ConnectionOut> conn = Orv::newObject<ConnectionOut>();
  Ptr<Out> out = conn;
  // Each refused header uses up one of the two failures, so the third record passes without any
  // reset.
  conn->failNextHeadersIs(2);
  EXPECT_THROW(Testing::writeU32(out, EntityId(3), 263, 5), Orv::AttrLogRecordException);
  EXPECT_THROW(Testing::writeU32(out, EntityId(3), 263, 5), Orv::AttrLogRecordException);
  Testing::writeU32(out, EntityId(3), 263, 5);
  EXPECT_EQ(conn->framesQueued(), 1u);
}

TEST(PlainOutputs, RefuseRecordsButTakeTheNewItems) {
  Ptr<Orv::NboAttrLog::BufferOut> buf = Orv::newObject<Orv::NboAttrLog::BufferOut>();
  Ptr<Out> out = buf;
  // A plain buffer has no framing, so it refuses the header and the begin token, yet items can be
  // written to it without either.
  EXPECT_THROW(out->nextHeaderIs({}), Orv::AttrLogRecordException);
  EXPECT_THROW(out << Token::begin, Orv::AttrLogRecordException);
  out << EntityId(0x0102030405060708ull) << Orv::TypeId(String8("T"));
  out->currentPayloadSectionIs(Out::PayloadSection::name);
  EXPECT_EQ(Bytes(buf->bytes().begin(), buf->bytes().end()),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 1, 'T', 0xf3}));
}

// The output frames each record in place in its queue. The model frames the way a separate
// payload buffer would: collect the items, then append length, kind, head and payload once the
// record is accepted. Random records (some refused, some abandoned), markers, partial drains
// (also while a record is open) and clears must leave the same unsent bytes and counters.
class FramingModel {
public:
  // Starts with a fresh payload buffer, so whatever an abandoned record had collected disappears
  // without reaching the queue.
  void begin(MsgHeader const& h) {
    header_ = h;
    payload_ = Orv::newObject<Orv::NboAttrLog::BufferOut>();
  }
  Ptr<Out> payload() const { return payload_; }
  // Whether the output accepts the record; accepted records are framed into the model.
  bool end(unsigned int maxMessage) {
    std::size_t const n = payload_->size();
    // The 22 head bytes are kind 1, entity 8, attribute 4, flags 1, size 4 and record code 4. A
    // 4-byte value thus makes a message of 26. Both tests come before the first append, so a
    // refused record leaves the queue as it was.
    if ((!header_.valueIsVariable && n != header_.valueSize) || 22 + n > maxMessage) {
      ++discarded;
      return false;
    }
    put32(static_cast<std::uint32_t>(22 + n));
    queue.push_back(1);
    put64(header_.entityId.value());
    put32(static_cast<std::uint32_t>(header_.attrId));
    // Bit 0 says the value is variable and bit 1 that this is the last record, so a record that is
    // both carries 3.
    queue.push_back(static_cast<std::uint8_t>((header_.valueIsVariable ? 1 : 0) |
                                              (header_.lastRecord ? 2 : 0)));
    put32(header_.valueSize);
    put32(header_.recordCode);
    queue.insert(queue.end(), payload_->bytes().begin(), payload_->bytes().end());
    ++frames;
    return true;
  }
  void marker(std::uint64_t id, std::uint32_t aid, std::uint32_t type, std::uint32_t u) {
    // A marker has a fixed length: kind 1, entity 8 and three 4-byte fields make 21.
    put32(21);
    queue.push_back(2);
    put64(id);
    put32(aid);
    put32(type);
    put32(u);
    ++frames;
  }
  Bytes unsent() const {
    return Bytes(queue.begin() + static_cast<std::ptrdiff_t>(head), queue.end());
  }

  Bytes queue;
  // Drained bytes stay in the queue and only this index moves, so the unsent size is the queue's
  // size minus head. Clearing the queue must reset it as well.
  std::size_t head = 0;
  std::uint64_t discarded = 0;
  std::uint64_t frames = 0;

private:
  void put32(std::uint32_t v) {
    // Writes the highest byte first, with shifts 24, 16, 8 and 0. The counter has to be signed,
    // because the loop ends when it reaches -8.
    for (int s = 24; s >= 0; s -= 8)
      queue.push_back(static_cast<std::uint8_t>(v >> s));
  }
  void put64(std::uint64_t v) {
    put32(static_cast<std::uint32_t>(v >> 32));
    put32(static_cast<std::uint32_t>(v));
  }
  MsgHeader header_;
  Ptr<Orv::NboAttrLog::BufferOut> payload_;
};

TEST(ConnectionOut, FramesInPlaceAsASeparatePayloadWould) {
  unsigned const rounds = std::getenv("VORN_RANDOM_ROUNDS")
                              ? static_cast<unsigned>(std::atoi(std::getenv("VORN_RANDOM_ROUNDS")))
                              : 20;
  // Every round has its own generator, and the failure message names the seed and the operation,
  // so a failure can be repeated.
  for (unsigned seed = 1; seed <= rounds; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
    Ptr<ConnectionOut> conn = Orv::newObject<ConnectionOut>();
    Ptr<Out> out = conn;
    FramingModel model;
    auto drain = [&] {
      if (conn->unsentBytes() == 0)
        return;
      // A third of the drains take everything; the others take 1 to n bytes and so may stop in the
      // middle of a frame. The early return above matters, since pick(0) would divide by zero.
      std::size_t const k =
          pick(3) == 0 ? conn->unsentBytes() : 1 + pick(static_cast<unsigned>(conn->unsentBytes()));
      conn->consumed(k);
      model.head += k;
    };
    // One item to the output (through its buffer or its virtual writer) and to the model.
    auto item = [&] {
      Ptr<Out> const m = model.payload();
      // The same value goes to the output by one of two routes, while the model always uses the
      // operator, so both routes must produce equal bytes.
      bool const direct = pick(2) == 0;
      switch (pick(6)) {
      case 0: {
        auto const v = static_cast<std::uint32_t>(rng());
        // The cast to void gives both arms of the conditional the same type.
        direct ? (void)(out << v) : out->u32(v);
        m << v;
        break;
      }
      case 1: {
        auto const v = static_cast<unsigned char>(rng());
        direct ? (void)(out << v) : out->u8(v);
        m << v;
        break;
      }
      case 2: {
        std::uint64_t const v = (std::uint64_t{rng()} << 32) | rng();
        direct ? (void)(out << EntityId(v)) : out->entityId(EntityId(v));
        m << EntityId(v);
        break;
      }
      case 3: {
        bool const v = pick(2) != 0;
        direct ? (void)(out << v) : out->boolean(v);
        m << v;
        break;
      }
      case 4: {
        // Now and then a text too large for one frame.
        String8 const v(
            std::string(pick(8) == 0 ? 20000 + pick(20000) : pick(300), 'a' + char(pick(26))));
        direct ? (void)(out << v) : out->string(v);
        m << v;
        break;
      }
      default: {
        String8 const text(std::string(1 + pick(9000), 'q'));
        String8::Position pos(text);
        Ptr<Orv::Connection::Out> const base(out.ptr());
        base << pos;
        // Writing the position once sends only the first piece, so the model takes the text from
        // offset 0 up to the piece size, or all of it when the text is shorter.
        m->piece(text, 0, std::min<std::size_t>(text.size(), out->pieceSize()));
        break;
      }
      }
    };
    for (int op = 0; op < 400; ++op) {
      switch (pick(10)) {
      case 0:
        drain();
        break;
      case 1:
        // Only the bytes go. The model keeps its frame and discard counts, so the output's
        // counters must survive a clear too.
        conn->clearQueue();
        model.queue.clear();
        model.head = 0;
        break;
      case 2: {
        std::uint32_t const aid = pick(500), type = pick(3), u = rng();
        out->marker(EntityId(7), aid, type, u);
        model.marker(7, aid, type, u);
        break;
      }
      default: {
        // A fixed record declares 0, 4 or 8 bytes while its items are chosen independently, so
        // many records miss their size and are refused at the end.
        bool const variable = pick(2) == 0;
        MsgHeader const h{EntityId((std::uint64_t{rng()} << 32) | rng()),
                          static_cast<Orv::AttributeId>(rng()),
                          variable,
                          variable ? 0 : 4 * pick(3),
                          pick(200),
                          pick(5) == 0};
        if (pick(2) == 0) {
          // This one call stands for the header and the begin token of the other branch, and both
          // must lead to the same frame.
          out->nextRecordIs(h);
        } else {
          out->nextHeaderIs(h);
          out << Token::begin;
        }
        // Has to come before the items, which are written to the payload buffer created here.
        model.begin(h);
        unsigned const items = pick(5);
        for (unsigned i = 0; i < items; ++i) {
          item();
          if (pick(6) == 0)
            drain(); // the transport writes while the record is still open
        }
        if (pick(12) == 0) {
          // Abandoned: a marker inside a record is refused and the record discarded.
          EXPECT_THROW(out->marker(EntityId(7), 1, 0, 0), Orv::AttrLogRecordException);
          // Counted by hand because the model's end is skipped on this path; its leftover payload
          // is replaced at the next begin.
          ++model.discarded;
          break;
        }
        // The model decides first, using the connection's own limit, and the output must then
        // accept or refuse the same record.
        if (model.end(conn->maxMessageSize()))
          out << Token::end;
        else
          EXPECT_THROW(out << Token::end, Orv::AttrLogRecordException);
        break;
      }
      }
      ASSERT_FALSE(conn->recordOpen());
      Bytes const unsent(conn->unsent().begin(), conn->unsent().end());
      Bytes const want = model.unsent();
      // Finds the first differing byte for the failure message only. Passing both ends keeps it in
      // bounds when the sizes differ.
      auto const diff = std::mismatch(unsent.begin(), unsent.end(), want.begin(), want.end());
      ASSERT_EQ(unsent, want) << "seed " << seed << ", operation " << op << ": sizes "
                              << unsent.size() << " and " << want.size() << ", first difference at "
                              << (diff.first - unsent.begin());
      ASSERT_EQ(conn->unsentBytes(), model.queue.size() - model.head);
      ASSERT_EQ(conn->discardedRecords(), model.discarded);
      ASSERT_EQ(conn->framesQueued(), model.frames);
      // There is a frame to send exactly when the model still holds bytes that were not drained.
      ASSERT_EQ(conn->hasFrame(), model.head < model.queue.size());
    }
  }
}

// ---- the record window -------------------------------------------------------------------

Ptr<Orv::NboAttrLog::In> window(Bytes b) {
  return Orv::newObject<Orv::NboAttrLog::In>(std::move(b));
}

TEST(RecordWindow, ReadsStayInside) {
  Ptr<Orv::NboAttrLog::In> in = window({0xff, 0xff, 0xfe, 0xe0, 0, 0, 0, 0, 0, 0, 0, 9});
  // The first four bytes are 0xfffffee0, which as a signed 32-bit number is -288. With the 8-byte
  // id that uses up all 12 bytes, so even a single further byte is refused.
  EXPECT_EQ(in->nextint(), -288);
  EXPECT_EQ(in->nextEntityId().value(), 9u);
  EXPECT_THROW((void)in->nextU8(), Orv::RangeException);
  EXPECT_THROW((void)in->nextBytes(1), Orv::RangeException);
  EXPECT_THROW((void)in->peek(1), Orv::RangeException);
}

TEST(RecordWindow, SeekNarrowAndWriteBack) {
  Ptr<Orv::NboAttrLog::In> in = window({0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7, 0xaa});
  EXPECT_EQ(in->peek(4)[3], 1u);
  (void)in->nextBytes(4);
  EXPECT_EQ(in->nextU64(), 7u);
  // Overwrites the eight bytes just read, positions 4 to 11. Reading them again needs the seek
  // back to 4.
  in->lastU64Is(0x1122334455667788ull);
  in->readPositionIs(4);
  EXPECT_EQ(in->nextU64(), 0x1122334455667788ull) << "written back big-endian in place";
  in->readPositionIs(0);
  in->endPositionIs(4);
  EXPECT_EQ(in->remaining(), 4u);
  EXPECT_THROW((void)in->nextU64(), Orv::RangeException) << "the narrowed end bounds reads";
  // The refused 8-byte read did not move the position, so this still reads the first four bytes.
  EXPECT_EQ(in->nextU32(), 1u);
  EXPECT_THROW(in->readPositionIs(5), Orv::RangeException);
  // The end can be widened again after narrowing, up to the record's full 13 bytes.
  in->endPositionIs(13);
  EXPECT_THROW(in->endPositionIs(14), Orv::RangeException) << "never past the record";
  EXPECT_THROW(in->endPositionIs(3), Orv::RangeException) << "never before the read position";
  // Position 4 comes from the last successful read; none of the refused seeks and end changes
  // moved it.
  EXPECT_EQ(in->readPosition(), 4u);
}

TEST(RecordWindow, RefusesAWriteBackOutsideTheRecord) {
  Ptr<Orv::NboAttrLog::In> in = window({0, 0, 0, 0, 0, 0, 0, 1});
  (void)in->nextU32();
  EXPECT_THROW(in->lastU64Is(5), Orv::RangeException) << "fewer than 8 bytes read";
  Bytes keep{0, 0, 0, 0, 0, 0, 0, 1};
  // Built from a span of const bytes, the input only looks at the vector, which must outlive it.
  // Eight bytes have been read this time, so the refusal below is due to the view being read-only.
  Ptr<Orv::NboAttrLog::In> view =
      Orv::newObject<Orv::NboAttrLog::In>(std::span<std::uint8_t const>(keep));
  (void)view->nextU64();
  EXPECT_THROW(view->lastU64Is(5), Orv::RangeException) << "a read-only view is not written";
  EXPECT_EQ(keep[7], 1u);
}

// ---- text pieces -------------------------------------------------------------------------

Bytes pieceBytes(std::uint32_t total, std::uint32_t offset, std::string const& text) {
  // A piece is three 4-byte numbers, the whole text's size, this piece's offset and its length,
  // followed by the characters. Taking the numbers as given lets callers build pieces that
  // contradict each other.
  Ptr<Orv::NboAttrLog::BufferOut> buf = Orv::newObject<Orv::NboAttrLog::BufferOut>();
  buf->appendU32(total);
  buf->appendU32(offset);
  buf->appendU32(static_cast<std::uint32_t>(text.size()));
  for (char c : text)
    buf->appendU8(static_cast<std::uint8_t>(c));
  return buf->takeBytes();
}

TEST(TextPieces, RoundTripInPieces) {
  Ptr<Orv::NboAttrLog::BufferOut> buf = Orv::newObject<Orv::NboAttrLog::BufferOut>();
  Ptr<Orv::Connection::Out> out = buf;
  // Ten characters in pieces of at most 4 go out as 4, 4 and 2, hence the three pieces counted
  // below.
  out->pieceSizeIs(4);
  String8::Position pos{String8("0123456789")};
  while (!pos.atEnd())
    out << pos;
  Ptr<Orv::Connection::In> in = Orv::newObject<Orv::NboAttrLog::In>(buf->takeBytes());
  String8::Iterator text;
  int pieces = 0;
  while (!in->atEnd()) {
    in >> text;
    ++pieces;
  }
  EXPECT_EQ(pieces, 3);
  EXPECT_TRUE(text.isComplete());
  EXPECT_EQ(String8(text), String8("0123456789"));
}

struct BadPiece {
  char const* name;
  Bytes bytes;
  std::string before; // the text received so far (total 10)
};

TEST(TextPieces, RefuseInconsistentPiecesAndChangeNothing) {
  // Each case breaks one rule for a text of 10: offset 5 or 1 when 2 characters have arrived,
  // total 11 instead of 10, offset 2 with no text begun, 8 + 3 = 11 running past the total, a
  // total of 2097152 above the cap, and a length of 3 with only 2 characters left.
  std::vector<BadPiece> const cases = {
      {"OffsetAheadOfText", pieceBytes(10, 5, "abc"), "ab"},
      {"OffsetBehindText", pieceBytes(10, 1, "abc"), "ab"},
      {"OtherTotal", pieceBytes(11, 2, "abc"), "ab"},
      {"ContinuesNothing", pieceBytes(10, 2, "abc"), ""},
      {"PastTotal", pieceBytes(10, 8, "abc"), "abcdefgh"},
      {"TotalAboveCap", pieceBytes(2u << 20, 0, "abc"), ""},
      {"LongerThanRecord",
       [] {
         Bytes b = pieceBytes(10, 2, "abc");
         b.pop_back();
         return b;
       }(),
       "ab"},
  };
  for (BadPiece const& c : cases) {
    String8::Iterator text;
    // An empty string means the text was never started, which differs from a started text that has
    // received nothing.
    if (!c.before.empty()) {
      text.startIs(10);
      text.append(c.before.data(), static_cast<std::uint32_t>(c.before.size()));
    }
    Ptr<Orv::Connection::In> in = Orv::newObject<Orv::NboAttrLog::In>(Bytes(c.bytes));
    EXPECT_THROW(in >> text, Orv::RangeException) << c.name;
    // The sizes at the front of the piece have to be read before they can be judged, so a refusal
    // must put the read offset back to 0.
    EXPECT_EQ(in->offset(), 0u) << c.name;
    EXPECT_EQ(std::string(text.received()), c.before) << c.name;
  }
}

TEST(TextPieces, AFirstPieceRestartsTheText) {
  String8::Iterator text;
  text.startIs(10);
  text.append("abcd", 4);
  // Offset 0 is accepted although 4 of 10 characters had arrived: the old text and its total are
  // dropped, and the new total of 3 is met by this single piece.
  Ptr<Orv::Connection::In> in = Orv::newObject<Orv::NboAttrLog::In>(pieceBytes(3, 0, "xyz"));
  in >> text;
  EXPECT_TRUE(text.isComplete());
  EXPECT_EQ(std::string(text.received()), "xyz");
}

} // namespace
