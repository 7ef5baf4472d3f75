// Records on a connection output (frame rules, discard and recovery), the record window an
// input gives its reader (reads, seeks, narrowing, write-back), and text pieces.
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
  void (*write)(Ptr<Out> const&);
  bool leavesRecordOpen; // whether a record was open when the fault hit (it is counted)
};

BadRecord const kBadRecords[] = {
    {"FixedRecordOneByteShort",
     [](Ptr<Out> const& o) {
       o->nextHeaderIs({EntityId(3), 263, false, 4, 0, false});
       o << Token::begin << static_cast<unsigned short>(5) << Token::end;
     },
     true},
    {"FixedRecordOneByteLong",
     [](Ptr<Out> const& o) {
       o->nextHeaderIs({EntityId(3), 263, false, 4, 0, false});
       o << Token::begin << 5u << true << Token::end;
     },
     true},
    {"ItemOutsideAnyRecord", [](Ptr<Out> const& o) { o << 5u; }, false},
    {"ItemBetweenHeaderAndBegin",
     [](Ptr<Out> const& o) {
       o->nextHeaderIs({EntityId(3), 263, false, 4, 0, false});
       o << 5u;
     },
     true},
    {"ItemAfterEnd",
     [](Ptr<Out> const& o) {
       o->nextHeaderIs({EntityId(3), 263, false, 4, 0, false});
       o << Token::begin << 5u << Token::end << 6u;
     },
     false},
    {"SecondHeaderWhileOpen",
     [](Ptr<Out> const& o) {
       o->nextHeaderIs({EntityId(3), 263, true, 0, 0, false});
       o << Token::begin << 5u;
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
       o << Token::begin << String8(std::string(40000, 'x')) << Token::end;
     },
     true},
};

class BadRecords : public ::testing::TestWithParam<BadRecord> {};

TEST_P(BadRecords, RaiseQueueNothingAndTheNextRecordGoesThroughWhole) {
  Ptr<ConnectionOut> conn = Orv::newObject<ConnectionOut>();
  Ptr<Out> out = conn;
  Testing::writeU32(out, EntityId(3), 263, 1);
  std::size_t const before = conn->unsentBytes();
  bool const afterEnd = std::string(GetParam().name) == "ItemAfterEnd";
  EXPECT_THROW(GetParam().write(out), Orv::AttrLogRecordException);
  EXPECT_EQ(conn->unsentBytes(), before + (afterEnd ? 30 : 0)) << "nothing half-written queued";
  EXPECT_EQ(conn->discardedRecords(), GetParam().leavesRecordOpen ? 1u : 0u);
  EXPECT_FALSE(conn->recordOpen());
  EXPECT_EQ(out->bufferOut(), nullptr) << "no payload buffer outside a record";
  Testing::writeU32(out, EntityId(3), 263, 5);
  std::span<std::uint8_t const> all = conn->unsent();
  Bytes const last(all.end() - 30, all.end());
  Bytes const golden{0, 0, 0, 0x1a, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0,
                     1, 7, 0, 0,    0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 5};
  EXPECT_EQ(last, golden);
}

INSTANTIATE_TEST_SUITE_P(Out, BadRecords, ::testing::ValuesIn(kBadRecords),
                         [](auto const& p) { return std::string(p.param.name); });

TEST(ConnectionOut, HandsOutItsPayloadBufferOnlyInsideARecord) {
  Ptr<ConnectionOut> conn = Orv::newObject<ConnectionOut>();
  Ptr<Out> out = conn;
  EXPECT_EQ(out->bufferOut(), nullptr);
  out->nextHeaderIs({EntityId(3), 263, false, 4, 0, false});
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
  conn->failNextHeadersIs(2);
  EXPECT_THROW(Testing::writeU32(out, EntityId(3), 263, 5), Orv::AttrLogRecordException);
  EXPECT_THROW(Testing::writeU32(out, EntityId(3), 263, 5), Orv::AttrLogRecordException);
  Testing::writeU32(out, EntityId(3), 263, 5);
  EXPECT_EQ(conn->framesQueued(), 1u);
}

TEST(PlainOutputs, RefuseRecordsButTakeTheNewItems) {
  Ptr<Orv::NboAttrLog::BufferOut> buf = Orv::newObject<Orv::NboAttrLog::BufferOut>();
  Ptr<Out> out = buf;
  EXPECT_THROW(out->nextHeaderIs({}), Orv::AttrLogRecordException);
  EXPECT_THROW(out << Token::begin, Orv::AttrLogRecordException);
  out << EntityId(0x0102030405060708ull) << Orv::TypeId(String8("T"));
  out->currentPayloadSectionIs(Out::PayloadSection::name);
  EXPECT_EQ(Bytes(buf->bytes().begin(), buf->bytes().end()),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 1, 'T', 0xf3}));
}

// ---- the record window -------------------------------------------------------------------

Ptr<Orv::NboAttrLog::In> window(Bytes b) {
  return Orv::newObject<Orv::NboAttrLog::In>(std::move(b));
}

TEST(RecordWindow, ReadsStayInside) {
  Ptr<Orv::NboAttrLog::In> in = window({0xff, 0xff, 0xfe, 0xe0, 0, 0, 0, 0, 0, 0, 0, 9});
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
  in->lastU64Is(0x1122334455667788ull);
  in->readPositionIs(4);
  EXPECT_EQ(in->nextU64(), 0x1122334455667788ull) << "written back big-endian in place";
  in->readPositionIs(0);
  in->endPositionIs(4);
  EXPECT_EQ(in->remaining(), 4u);
  EXPECT_THROW((void)in->nextU64(), Orv::RangeException) << "the narrowed end bounds reads";
  EXPECT_EQ(in->nextU32(), 1u);
  EXPECT_THROW(in->readPositionIs(5), Orv::RangeException);
  in->endPositionIs(13);
  EXPECT_THROW(in->endPositionIs(14), Orv::RangeException) << "never past the record";
  EXPECT_THROW(in->endPositionIs(3), Orv::RangeException) << "never before the read position";
  EXPECT_EQ(in->readPosition(), 4u);
}

TEST(RecordWindow, RefusesAWriteBackOutsideTheRecord) {
  Ptr<Orv::NboAttrLog::In> in = window({0, 0, 0, 0, 0, 0, 0, 1});
  (void)in->nextU32();
  EXPECT_THROW(in->lastU64Is(5), Orv::RangeException) << "fewer than 8 bytes read";
  Bytes keep{0, 0, 0, 0, 0, 0, 0, 1};
  Ptr<Orv::NboAttrLog::In> view =
      Orv::newObject<Orv::NboAttrLog::In>(std::span<std::uint8_t const>(keep));
  (void)view->nextU64();
  EXPECT_THROW(view->lastU64Is(5), Orv::RangeException) << "a read-only view is not written";
  EXPECT_EQ(keep[7], 1u);
}

// ---- text pieces -------------------------------------------------------------------------

Bytes pieceBytes(std::uint32_t total, std::uint32_t offset, std::string const& text) {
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
    if (!c.before.empty()) {
      text.startIs(10);
      text.append(c.before.data(), static_cast<std::uint32_t>(c.before.size()));
    }
    Ptr<Orv::Connection::In> in = Orv::newObject<Orv::NboAttrLog::In>(Bytes(c.bytes));
    EXPECT_THROW(in >> text, Orv::RangeException) << c.name;
    EXPECT_EQ(in->offset(), 0u) << c.name;
    EXPECT_EQ(std::string(text.received()), c.before) << c.name;
  }
}

TEST(TextPieces, AFirstPieceRestartsTheText) {
  String8::Iterator text;
  text.startIs(10);
  text.append("abcd", 4);
  Ptr<Orv::Connection::In> in = Orv::newObject<Orv::NboAttrLog::In>(pieceBytes(3, 0, "xyz"));
  in >> text;
  EXPECT_TRUE(text.isComplete());
  EXPECT_EQ(std::string(text.received()), "xyz");
}

} // namespace
