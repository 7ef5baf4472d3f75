// The attribute log's primitive coders: golden big-endian bytes, round trips at every width's
// limits, and refusal of truncated or malformed input.
//
// Truncation is checked by decoding every proper prefix of a full coding from an exactly
// sized copy, so a read past the range shows up under AddressSanitizer.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "Orv/Bytes.h"
#include "Orv/Exception.h"
#include "Orv/NboAttrLog.h"
#include "Orv/TextForm.h"

namespace {

using Orv::Ptr;
using Orv::String8;
using Orv::NboAttrLog::BufferOut;
using Orv::NboAttrLog::Out;
using Bytes = std::vector<std::uint8_t>;

// One primitive item, as the value coders write it.
using Item = std::variant<unsigned char, unsigned short, unsigned int, unsigned long long, bool,
                          double, String8>;

// The alternative held by the item picks the operator<< overload, so its static type alone decides
// the width written: 7u takes four bytes, an unsigned short two.
void write(Ptr<Out> const& out, Item const& item) {
  std::visit([&](auto const& v) { out << v; }, item);
}

// Each call starts with a fresh buffer, so offsets within the result count from zero. buf and out
// point to the same object; out is there because the operators take a Ptr<Out>, while takeBytes is
// called on the BufferOut.
Bytes encode(std::vector<Item> const& items) {
  Ptr<BufferOut> buf = Orv::newObject<BufferOut>();
  Ptr<Out> out = buf;
  for (Item const& item : items)
    write(out, item);
  return buf->takeBytes();
}

// Reads one item of the same kind as `like` and checks that it equals it (doubles by bits).
void readAndCompare(Orv::NboAttrLog::In& in, Item const& like) {
  // An exception from a next call passes straight out through std::visit before anything is
  // compared; the truncation test relies on that to see the refusal.
  std::visit(
      [&](auto const& want) {
        using T = std::decay_t<decltype(want)>;
        // The branches match exact types, with String8 as the fallback. Doubles are compared as
        // 64-bit patterns because == would fail for every NaN and would take -0.0 for 0.0.
        if constexpr (std::is_same_v<T, unsigned char>)
          EXPECT_EQ(in.nextU8(), want);
        else if constexpr (std::is_same_v<T, unsigned short>)
          EXPECT_EQ(in.nextU16(), want);
        else if constexpr (std::is_same_v<T, unsigned int>)
          EXPECT_EQ(in.nextU32(), want);
        else if constexpr (std::is_same_v<T, unsigned long long>)
          EXPECT_EQ(in.nextU64(), want);
        else if constexpr (std::is_same_v<T, bool>)
          EXPECT_EQ(in.nextbool(), want);
        else if constexpr (std::is_same_v<T, double>)
          EXPECT_EQ(std::bit_cast<std::uint64_t>(in.nextSeconds()),
                    std::bit_cast<std::uint64_t>(want));
        else
          EXPECT_EQ(in.nextString(), want);
      },
      like);
}

// The expected bytes are spelled out by hand, so a mistake that writer and reader share, which a
// round trip would not notice, still shows here.
struct GoldenCase {
  char const* name;
  Item item;
  Bytes bytes;
};

// The block swap of 8-byte items gives each item's big64, for any count (pairs and an odd
// last item) and any alignment of either side, and touches no byte outside the items.
TEST(ByteOrderBlocks, SwapsEveryItemAtEveryAlignment) {
  for (std::size_t count = 0; count <= 9; ++count) {
    for (std::size_t from = 0; from < 16; ++from) {
      for (std::size_t to = 0; to < 16; ++to) {
        // The 16 spare bytes keep the source range inside the vector at every offset: with from =
        // 15 the last item ends at 15 + 8 * count.
        Bytes src(16 + 8 * count);
        // Multiplying by 7 modulo 256 repeats no value within the at most 88 bytes used, so an
        // item or byte taken from the wrong place changes the result.
        for (std::size_t i = 0; i < src.size(); ++i)
          src[i] = static_cast<std::uint8_t>(i * 7 + 1);
        // With to = 15 there are still 17 filler bytes behind the last item, so a stray write on
        // either side lands inside dst and is seen by the comparison.
        Bytes dst(16 + 8 * count + 16, 0xee);
        Orv::ByteOrder::copyBig64s(dst.data() + to, src.data() + from, count);
        Bytes want(dst.size(), 0xee);
        // The reference result goes one item at a time through memcpy, since neither src + from
        // nor want + to need be aligned for a 64-bit access.
        for (std::size_t k = 0; k < count; ++k) {
          std::uint64_t x;
          std::memcpy(&x, src.data() + from + 8 * k, 8);
          x = Orv::ByteOrder::big64(x);
          std::memcpy(want.data() + to + 8 * k, &x, 8);
        }
        ASSERT_EQ(dst, want) << count << " items from +" << from << " to +" << to;
      }
    }
  }
}

// The short copy moves exactly n bytes, whatever the length and the alignment.
TEST(ByteOrderBlocks, ShortCopyMovesExactlyTheBytes) {
  // The furthest read ends at 7 + 70 = 77, within the 80 bytes. The values 1 to 80 are distinct
  // and differ from the 0xee filler.
  Bytes src(80);
  for (std::size_t i = 0; i < src.size(); ++i)
    src[i] = static_cast<std::uint8_t>(i + 1);
  for (std::size_t n = 0; n <= 70; ++n) {
    for (std::size_t at = 0; at < 8; ++at) {
      // The range has at bytes of filler before it and 16 - at behind it, so at least nine bytes
      // guard the end.
      Bytes dst(n + 16, 0xee);
      Orv::copyBytes(dst.data() + at, src.data() + at, n);
      Bytes want(n + 16, 0xee);
      std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(at), n,
                  want.begin() + static_cast<std::ptrdiff_t>(at));
      ASSERT_EQ(dst, want) << n << " bytes at +" << at;
    }
  }
}

TEST(NboAttrLogOut, WritesBigEndianGoldenBytes) {
  // A string is coded as a four-byte length followed by its bytes without a terminator. The case
  // with a NUL passes an explicit length of 3, because a plain literal would end at the NUL.
  GoldenCase const cases[] = {
      {"u8 zero", static_cast<unsigned char>(0), {0x00}},
      {"u8 max", static_cast<unsigned char>(0xff), {0xff}},
      {"u16", static_cast<unsigned short>(0x1234), {0x12, 0x34}},
      {"u32 small", 7u, {0x00, 0x00, 0x00, 0x07}},
      {"u32 pattern", 0x01020304u, {0x01, 0x02, 0x03, 0x04}},
      {"u64 pattern", 0x0102030405060708ull, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"bool false", false, {0x00}},
      {"bool true", true, {0x01}},
      {"double one", 1.0, {0x3f, 0xf0, 0, 0, 0, 0, 0, 0}},
      {"double minus zero", -0.0, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"string empty", String8(), {0, 0, 0, 0}},
      {"string ab", String8("ab"), {0, 0, 0, 2, 'a', 'b'}},
      {"string with NUL", String8(std::string_view("a\0b", 3)), {0, 0, 0, 3, 'a', 0, 'b'}},
  };
  for (GoldenCase const& c : cases)
    EXPECT_EQ(encode({c.item}), c.bytes) << c.name;
}

// Items at the limits of every width, with NaNs whose payloads must survive bit for bit.
std::vector<Item> limitItems() {
  // The literal suffixes and casts matter: they choose the variant's alternative, and with it the
  // coded width. Together the items take 413 bytes, so the truncation test makes 413 cuts.
  return {
      static_cast<unsigned char>(0),
      static_cast<unsigned char>(255),
      static_cast<unsigned short>(0),
      static_cast<unsigned short>(0xffff),
      0u,
      0xffffffffu,
      0x80000000u,
      0ull,
      0xffffffffffffffffull,
      0x8000000000000000ull,
      false,
      true,
      0.1,
      -0.0,
      std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::max(),
      -std::numeric_limits<double>::infinity(),
      std::bit_cast<double>(0x7ff0000000000001ull), // signalling NaN with payload 1
      std::bit_cast<double>(0xfff8000000000abcull), // negative quiet NaN with a payload
      String8(),
      String8("x"),
      String8(std::string(300, 'z')),
  };
}

TEST(NboAttrLogIn, RoundTripsEveryWidthAtItsLimits) {
  std::vector<Item> const items = limitItems();
  Ptr<Orv::NboAttrLog::In> in = Orv::newObject<Orv::NboAttrLog::In>(encode(items));
  for (Item const& item : items)
    readAndCompare(*in, item);
  // Catches a reader that returned the right values but left bytes over.
  EXPECT_TRUE(in->atEnd());
}

TEST(NboAttrLogIn, EveryTruncationRaisesAtTheCutItemAndNeverReadsPast) {
  std::vector<Item> const items = limitItems();
  Bytes const full = encode(items);
  // Where each item starts, to know which item a cut falls into.
  std::vector<std::size_t> starts;
  // Coding each item alone gives its size within the full coding, because items follow each other
  // with no padding or shared state.
  for (std::size_t i = 0, at = 0; i < items.size(); ++i) {
    starts.push_back(at);
    at += encode({items[i]}).size();
  }
  // The cut stays below the full size, so at least one item is always incomplete. A cut of 0 gives
  // the reader no bytes at all.
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    // An exact-size heap copy: any read at or past `cut` is an ASan error.
    Ptr<Orv::NboAttrLog::In> in =
        Orv::newObject<Orv::NboAttrLog::In>(Bytes(full.begin(), full.begin() + cut));
    std::size_t i = 0;
    // Reads the items that end at or before the cut. For cut = 3 the two one-byte items pass; the
    // first u16 covers bytes 2 and 3 and would end at 4, so i stops at 2 and the offset must stay
    // 2.
    for (; i < items.size() && starts[i] + encode({items[i]}).size() <= cut; ++i)
      readAndCompare(*in, items[i]);
    ASSERT_LT(i, items.size());
    EXPECT_THROW(readAndCompare(*in, items[i]), Orv::RangeException) << "cut at " << cut;
    // For a cut inside a string's body the length could still be read, yet the offset must return
    // to the start of that length.
    EXPECT_EQ(in->offset(), starts[i]) << "a refused item consumes nothing; cut at " << cut;
  }
}

TEST(NboAttrLogIn, TruncationMessageNamesItemOffsetAndShortfall) {
  // Six bytes: the u32 takes four, which leaves 0xaa and 0xbb for a u64 that needs eight.
  Bytes const bytes = {0, 0, 0, 1, 0xaa, 0xbb};
  Orv::NboAttrLog::In in{std::span<std::uint8_t const>(bytes)};
  EXPECT_EQ(in.nextU32(), 1u);
  try {
    (void)in.nextU64();
    // Without this a u64 that was returned instead of refused would let the test pass, as the only
    // check on the message sits in the handler.
    FAIL() << "no exception";
  } catch (Orv::RangeException const& e) {
    EXPECT_EQ(e.message(), "attribute log truncated: u64 at offset 4 needs 8 bytes, 2 left");
  }
}

TEST(NboAttrLogIn, StringLengthBeyondTheRangeIsRefusedBeforeAllocating) {
  struct Case {
    char const* name;
    Bytes bytes;
  };
  // Each length exceeds the bytes behind it. For 0xffffffff a 32-bit sum with the four length
  // bytes would wrap to 3 and seem to fit; 0x80000000 would be negative as a signed 32-bit value.
  Case const cases[] = {
      {"one byte short", {0, 0, 0, 3, 'a', 'b'}},
      {"no body", {0, 0, 0, 1}},
      {"length near 4 GiB", {0xff, 0xff, 0xff, 0xff, 'a'}},
      {"length 2^31", {0x80, 0, 0, 0}},
  };
  for (Case const& c : cases) {
    Orv::NboAttrLog::In in{std::span<std::uint8_t const>(c.bytes)};
    // Sampled after the reader is built, so the comparison covers nextString alone.
    std::uint64_t const allocationsBefore = Orv::AllocStats::allocations;
    EXPECT_THROW((void)in.nextString(), Orv::RangeException) << c.name;
    EXPECT_EQ(Orv::AllocStats::allocations, allocationsBefore) << c.name;
    // The four length bytes were readable, but a refused string gives them back too.
    EXPECT_EQ(in.offset(), 0u) << c.name;
  }
}

TEST(NboAttrLogIn, BoolByteOtherThanZeroOrOneIsRefused) {
  // The values cover a clear low bit, a lone top bit and all bits set, so testing only one bit of
  // the byte would not be enough to refuse them all.
  for (std::uint8_t byte : {std::uint8_t{2}, std::uint8_t{0x80}, std::uint8_t{0xff}}) {
    Bytes const bytes = {byte};
    Orv::NboAttrLog::In in{std::span<std::uint8_t const>(bytes)};
    EXPECT_THROW((void)in.nextbool(), Orv::RangeException) << int{byte};
    EXPECT_EQ(in.offset(), 0u);
  }
}

TEST(NboAttrLogIn, ViewsCallerBytesAndHandsOutRawRuns) {
  Bytes const bytes = {0, 5, 9, 8, 7, 0, 1};
  Orv::NboAttrLog::In in{std::span<std::uint8_t const>(bytes)};
  EXPECT_EQ(in.nextU16(), 5u);
  std::span<std::uint8_t const> run = in.nextBytes(3);
  // Equal addresses prove that the run is a view and not a copy, so the caller's bytes must
  // outlive both the reader and the run.
  EXPECT_EQ(run.data(), bytes.data() + 2);
  EXPECT_EQ(Bytes(run.begin(), run.end()), (Bytes{9, 8, 7}));
  // Only two bytes are left here. The refusal must leave them in place, since the next read takes
  // them as the u16 value 1.
  EXPECT_THROW((void)in.nextBytes(3), Orv::RangeException);
  EXPECT_EQ(in.remaining(), 2u);
  EXPECT_EQ(in.nextU16(), 1u);
  EXPECT_TRUE(in.atEnd());
  EXPECT_THROW((void)in.nextU8(), Orv::RangeException);
}

TEST(NboAttrLogBufferOut, GrowsClearsAndHandsOverItsBytes) {
  Ptr<BufferOut> buf = Orv::newObject<BufferOut>();
  Ptr<Out> out = buf;
  String8 const big(std::string(5000, 'q'));
  for (unsigned int i = 0; i < 1000; ++i)
    out << i;
  out << big;
  // A thousand u32 values give 4000 bytes; the string adds its four-byte length and 5000
  // characters.
  ASSERT_EQ(buf->size(), 4000u + 4 + 5000);
  Orv::NboAttrLog::In in{buf->bytes()};
  for (unsigned int i = 0; i < 1000; ++i)
    ASSERT_EQ(in.nextU32(), i);
  EXPECT_EQ(in.nextString(), big);

  // After clear the next write starts at the front again, so just the four bytes of the new u32
  // remain. bytes() leaves them in the buffer, whereas takeBytes() empties it.
  buf->clear();
  out << 0x0a0bu;
  EXPECT_EQ(Bytes(buf->bytes().begin(), buf->bytes().end()), (Bytes{0, 0, 0x0a, 0x0b}));
  EXPECT_EQ(buf->takeBytes(), (Bytes{0, 0, 0x0a, 0x0b}));
  EXPECT_EQ(buf->size(), 0u);
}

TEST(NboAttrLogBufferOut, OperatorsAndVirtualWritersAgree) {
  // A caller holding only an Out& reaches the buffer through its virtual writers.
  Ptr<BufferOut> buf = Orv::newObject<BufferOut>();
  // A plain reference holds no count; buf keeps the object alive while base is used.
  Out& base = *buf;
  base.u8(1);
  base.u16(2);
  base.u32(3);
  base.u64(4);
  base.boolean(true);
  base.seconds(0.5);
  base.string(String8("s"));
  std::vector<Item> const same = {static_cast<unsigned char>(1),
                                  static_cast<unsigned short>(2),
                                  3u,
                                  4ull,
                                  true,
                                  0.5,
                                  String8("s")};
  // encode goes through the operators, so equal bytes show that both routes give one coding.
  EXPECT_EQ(buf->takeBytes(), encode(same));
}

TEST(NboAttrLogRecordingOut, LogsEachTypedCallInOrder) {
  Ptr<Orv::NboAttrLog::RecordingOut> rec = Orv::newObject<Orv::NboAttrLog::RecordingOut>();
  Ptr<Out> out = rec;
  unsigned long long const big = 18446744073709551615ull;
  double const half = 0.5;
  out << static_cast<unsigned char>(200) << static_cast<unsigned short>(9) << 7u << big << true
      << half << String8("a'b");
  // The small unsigned char must appear as the number 200, not as a character. The last three
  // entries take their text from valueToStrep, so they follow its format instead of fixing it
  // here.
  std::vector<std::string> const expected = {
      "u8(200)",
      "u16(9)",
      "u32(7)",
      "u64(18446744073709551615)",
      "bool(" + Orv::valueToStrep(true).str() + ")",
      "seconds(" + Orv::valueToStrep(0.5).str() + ")",
      "string(" + Orv::valueToStrep(String8("a'b")).str() + ")",
  };
  EXPECT_EQ(rec->calls(), expected);
  // "u8(200) " has eight characters and "u16(9) " seven, which makes the 15 compared: calls are
  // joined by single spaces.
  EXPECT_EQ(rec->text().substr(0, 15), "u8(200) u16(9) ");
}

TEST(NboAttrLogOut, Uint64AliasWritesAsU64) {
  std::uint64_t const v = 0x1122334455667788u;
  // std::uint64_t may be unsigned long, a type distinct from unsigned long long. Putting v into an
  // Item would convert it first, so the lambda streams v itself to exercise the overload chosen
  // for the alias.
  EXPECT_EQ(encode({static_cast<unsigned long long>(v)}), ([&] {
              Ptr<BufferOut> buf = Orv::newObject<BufferOut>();
              Ptr<Out> out = buf;
              out << v;
              return buf->takeBytes();
            })());
}

// A string literal must not silently pick the bool writer.
template <class T>
concept Writable = requires(Ptr<Out> const& out, T v) {
  out << v;
};
static_assert(Writable<unsigned int> && Writable<std::uint64_t> && Writable<String8>);
// A pointer converts to bool by a built-in conversion, which overload resolution prefers to the
// user-defined one to String8; a literal would then be written as a single byte 1. An int is
// refused as well, so callers must state a width, as in 7u.
static_assert(!Writable<char const*> && !Writable<int>);

} // namespace
