// The golden frames of docs/wire-format.md, both ways: the typed calls of each row written to
// a connection output give the row's bytes (and a recording output logs the same calls), and
// the bytes pumped into an endpoint give the typed calls back, also when a frame straddles
// the end of the receiving ring.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AttrLogSupport.h"

namespace {

using Orv::Ptr;
using Orv::String8;
using Orv::NboAttrLog::ConnectionOut;
using Orv::NboAttrLog::Endpoint;
using Orv::NboAttrLog::Out;
using Bytes = std::vector<std::uint8_t>;

// The calls text serves twice: it is parsed to drive an output, and it is compared word for word
// with the recorded calls, so its spacing and spelling matter.
struct GoldenRow {
  std::string name;
  std::string calls;
  Bytes bytes;
};

std::string trim(std::string s) {
  // Backquotes go with the spaces, as the cells may be Markdown code spans. A cell of nothing else
  // has no first character, and the test on b then avoids a substr from npos, which would throw.
  auto const b = s.find_first_not_of(" `");
  auto const e = s.find_last_not_of(" `");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::vector<GoldenRow> goldenRows() {
  std::ifstream doc(std::string(VORN_SOURCE_DIR) + "/docs/wire-format.md");
  std::vector<GoldenRow> rows;
  bool inTable = false;
  for (std::string line; std::getline(doc, line);) {
    if (line.find("<!-- golden frames -->") != std::string::npos) {
      inTable = true;
      continue;
    }
    if (line.find("<!-- end golden frames -->") != std::string::npos)
      break;
    if (!inTable || line.rfind("| frame", 0) == 0 || line.rfind("|---", 0) == 0)
      continue;
    std::vector<std::string> cells;
    // The line's leading bar makes cells[0] empty: "| a | b | 0a |" splits into "", "a", "b" and
    // "0a", so the name sits at index 1 and a full row has four cells.
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '|');)
      cells.push_back(trim(cell));
    if (cells.size() < 4)
      continue;
    GoldenRow row{cells[1], cells[2], {}};
    std::stringstream hex(cells[3]);
    for (std::string b; hex >> b;)
      row.bytes.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
    rows.push_back(row);
  }
  return rows;
}

struct Call {
  std::string name;
  std::vector<std::string> args;
};

std::vector<Call> parseCalls(std::string const& text) {
  std::vector<Call> calls;
  // Group 1 is the name and group 3 the argument text, empty for a bare word: "begin u32(7)" gives
  // begin without arguments and u32 with "7". Arguments end at the first closing parenthesis and
  // split at commas, so a quoted text can hold neither.
  std::regex const call(R"((\w+)(\(([^)]*)\))?)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator();
       ++it) {
    Call c{(*it)[1], {}};
    std::stringstream ss((*it)[3].str());
    for (std::string a; std::getline(ss, a, ',');)
      c.args.push_back(trim(a));
    calls.push_back(c);
  }
  return calls;
}

// Drops the first and last characters, so the argument must still carry both its quotes.
String8 quoted(std::string const& a) { return String8(a.substr(1, a.size() - 2)); }

// Replays typed calls on an output.
void replay(std::vector<Call> const& calls, Ptr<Out> const& out) {
  // The piece texts are joined first because the piece calls share one Position over the whole
  // string; each call sets the size of its own part before writing.
  std::string longText;
  for (Call const& c : calls)
    if (c.name == "piece")
      longText += quoted(c.args[2]).str();
  String8::Position pos{String8(longText)};
  for (Call const& c : calls) {
    // Spelling counts here: header flags are true for "true" but a bool call for "True", and other
    // spellings read as false.
    auto num = [&](std::size_t i) { return std::stoll(c.args[i]); };
    if (c.name == "header")
      out->nextHeaderIs({Orv::EntityId(static_cast<std::uint64_t>(num(0))),
                         static_cast<Orv::AttributeId>(num(1)), c.args[2] == "true",
                         static_cast<std::uint32_t>(num(3)), static_cast<std::uint32_t>(num(4)),
                         c.args[5] == "true"});
    else if (c.name == "begin")
      out << Out::TransactToken::begin;
    else if (c.name == "end")
      out << Out::TransactToken::end;
    else if (c.name == "u32")
      out << static_cast<unsigned int>(num(0));
    else if (c.name == "bool")
      out << (c.args[0] == "True");
    else if (c.name == "string")
      out << quoted(c.args[0]);
    else if (c.name == "section")
      out->currentPayloadSectionIs(static_cast<Out::PayloadSection>(num(0)));
    else if (c.name == "typeId")
      out << Orv::TypeId(quoted(c.args[0]));
    else if (c.name == "entityId")
      out << Orv::EntityId(static_cast<std::uint64_t>(num(0)));
    else if (c.name == "marker")
      out->marker(Orv::EntityId(static_cast<std::uint64_t>(num(0))),
                  static_cast<Orv::AttributeId>(num(1)), static_cast<std::uint32_t>(num(2)),
                  static_cast<std::uint32_t>(num(3)));
    else if (c.name == "piece") {
      out->pieceSizeIs(quoted(c.args[2]).size());
      Ptr<Orv::Connection::Out> cout = out;
      cout << pos;
    } else
      FAIL() << "unknown call " << c.name;
  }
}

std::string hex(std::span<std::uint8_t const> b) {
  std::string s;
  // Room for two digits, a space and the terminating zero: 10 becomes "0a ".
  char buf[4];
  for (std::uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02x ", x);
    s += buf;
  }
  return s;
}

class GoldenFrames : public ::testing::TestWithParam<GoldenRow> {};

// An unreadable document or a lost start marker yields no rows rather than an error, so this count
// is what notices it.
TEST(GoldenFrameTable, HasEveryFrameKind) { EXPECT_EQ(goldenRows().size(), 6u); }

TEST_P(GoldenFrames, TypedCallsGiveTheBytes) {
  GoldenRow const& row = GetParam();
  Ptr<ConnectionOut> conn = Orv::newObject<ConnectionOut>();
  replay(parseCalls(row.calls), conn);
  EXPECT_EQ(hex(conn->unsent()), hex(row.bytes));

  Ptr<Orv::NboAttrLog::RecordingOut> rec = Orv::newObject<Orv::NboAttrLog::RecordingOut>();
  replay(parseCalls(row.calls), rec);
  EXPECT_EQ(rec->text(), row.calls);
}

// Receives the row's bytes on an endpoint whose adapter for entity id 3 records the calls;
// `skew` bytes of filler first put the ring's head that far before its end.
std::string pumped(GoldenRow const& row, std::size_t skew) {
  Endpoint a, b;
  Orv::NboAttrLog::connectPair(a, b);
  b.options().peerWrites = true; // the rows' markers reach the adapter
  Ptr<Testing::RecordingAdapter> sa = Orv::newObject<Testing::RecordingAdapter>(0, b.output());
  sa->doEntityIdIs(Orv::EntityId(3), b.demuxer(), true);
  if (skew) {
    // Records to an unknown entity that leave the head `skew` bytes before the ring's end.
    std::size_t left = b.ringCapacity() - skew;
    std::size_t frames = 0;
    while (left) {
      // A remainder over 30026 gives up 30000 bytes, which leaves at least 27 for the last filler,
      // more than the 26-byte record header. With 65532 left the frames are 30000, 30000 and 5532
      // bytes.
      std::size_t const total = left > 30026 ? 30000 : left;
      Bytes filler(total, 0);
      // The length field does not count its own four bytes: a 30000-byte frame carries 29996.
      std::uint32_t len = Orv::ByteOrder::big32(static_cast<std::uint32_t>(total - 4));
      std::memcpy(filler.data(), &len, 4);
      filler[4] = 1;
      filler[12] = 99;
      filler[17] = 1; // valueIsVariable
      b.receive(filler);
      left -= total;
      ++frames;
    }
    EXPECT_EQ(b.pump(), frames);
    EXPECT_EQ(b.unknownEntityFrames(), frames);
  }
  if (row.bytes[12] == 1 && row.bytes[4] == 1) { // the orphan record: read it in place
    Ptr<Orv::NboAttrLog::In> in = Orv::newObject<Orv::NboAttrLog::In>(Bytes(row.bytes));
    (void)in->nextBytes(5);
    // Braced initialisers are evaluated left to right, so the entity id is read before the
    // attribute id, as the bytes lie. The fields after them must follow in the same order.
    Orv::NboAttrLog::MsgHeader h{in->nextEntityId(), in->nextint(), false, 0, 0, false};
    std::uint8_t const flags = in->nextU8();
    h.valueIsVariable = flags & 1;
    h.lastRecord = flags & 2;
    h.valueSize = in->nextU32();
    h.recordCode = in->nextU32();
    Orv::String8::Iterator unused;
    return Testing::headerCall(h) + " begin" + Testing::payloadCalls(136, in, unused) + " end";
  }
  std::size_t at = 0;
  while (at < row.bytes.size()) { // a frame at a time, as a transport might deliver them
    // Pieces of at most seven bytes, so a 26-byte header arrives as 7, 7, 7 and 5, and pump has to
    // leave an incomplete frame waiting.
    std::size_t n = std::min<std::size_t>(row.bytes.size() - at, 7);
    b.receive(std::span<std::uint8_t const>(row.bytes).subspan(at, n));
    at += n;
    (void)b.pump();
  }
  EXPECT_TRUE(b.errors().empty()) << (b.errors().empty() ? "" : b.errors()[0].what);
  std::string joined;
  for (std::string const& l : sa->log)
    joined += (joined.empty() ? "" : " ") + l;
  return joined;
}

TEST_P(GoldenFrames, BytesGiveTheTypedCalls) { EXPECT_EQ(pumped(GetParam(), 0), GetParam().calls); }

TEST_P(GoldenFrames, AFrameStraddlingTheRingsEndArrivesIntact) {
  // In a record frame these splits fall inside the length field, right after it, after the type
  // byte, inside the entity id and inside the record code.
  for (std::size_t skew : {1u, 4u, 5u, 10u, 23u})
    EXPECT_EQ(pumped(GetParam(), skew), GetParam().calls) << "skew " << skew;
}

INSTANTIATE_TEST_SUITE_P(Doc, GoldenFrames, ::testing::ValuesIn(goldenRows()), [](auto const& p) {
  // Test names may hold only letters, digits and underscores, and must differ, so two rows must
  // not differ by punctuation alone.
  std::string n;
  for (char c : p.param.name)
    if (std::isalnum(static_cast<unsigned char>(c)))
      n += c;
  return n;
});

} // namespace
