// The attribute-log coding of the value types: round trips at the limits of every width,
// the exact item sequence, golden bytes, the label's VLAN rule and refusal of short input.
//
// Short input is decoded from exactly sized copies, so a read past the range shows up under
// AddressSanitizer as well as failing the test.
#include <bit>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Orv/Exception.h"
#include "Orv/NboAttrLog.h"
#include "support/AllValues.h"

namespace {

using namespace Testing;
using AllValueTypes = WithAllValues<::testing::Types>;
using Bytes = std::vector<std::uint8_t>;
using Orv::Ptr;
using Orv::NboAttrLog::BufferOut;
using Orv::NboAttrLog::Out;
using Orv::NboAttrLog::RecordingOut;

template <class V> Bytes encode(V const& v) {
  Ptr<BufferOut> buf = Orv::newObject<BufferOut>();
  Ptr<Out> const out = buf;
  out << v;
  return buf->takeBytes();
}

template <class V> std::vector<std::string> record(V const& v) {
  Ptr<RecordingOut> rec = Orv::newObject<RecordingOut>();
  Ptr<Out> const out = rec;
  out << v;
  return rec->calls();
}

// Decodes a V from exactly `bytes` and checks that it used them all.
template <class V> V decode(Bytes bytes) {
  Ptr<Orv::NboAttrLog::In> in = Orv::newObject<Orv::NboAttrLog::In>(std::move(bytes));
  V v(in.ptr(), Orv::StreamBogon{});
  EXPECT_TRUE(in->atEnd()) << in->remaining() << " bytes left";
  return v;
}

std::size_t itemWidth(std::string const& kind) {
  if (kind == "u8" || kind == "bool")
    return 1;
  if (kind == "u16")
    return 2;
  if (kind == "u32" || kind == "string")
    return 4; // a string adds its bytes to its length word
  return 8;
}

template <class V> std::size_t expectedSize(V const& v) {
  std::size_t n = 0;
  for (std::string const& kind : expandCoders(ValueInfo<V>::coders))
    n += itemWidth(kind);
  forFields(v, [&](auto const& x, std::size_t, std::string const&) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(x)>, Orv::String8>)
      n += x.size();
  });
  return n;
}

template <class V> class ValueLog : public ::testing::Test {};
TYPED_TEST_SUITE(ValueLog, AllValueTypes, ValueTypeNames);

TYPED_TEST(ValueLog, RoundTripsAtTheLimitsOfEveryWidth) {
  using V = TypeParam;
  for (V const& v : {V(), limitValue<V>(), distinctValue<V>()}) {
    Bytes const bytes = encode(v);
    EXPECT_EQ(bytes.size(), expectedSize(v));
    V const back = decode<V>(bytes);
    EXPECT_TRUE(back == v);
    // Re-encoding gives the same bytes: doubles keep their sign bits, strings every byte.
    EXPECT_EQ(encode(back), bytes);
  }
}

TYPED_TEST(ValueLog, WritesExactlyTheFieldItemsInDeclarationOrder) {
  using V = TypeParam;
  V const v = distinctValue<V>();
  std::vector<std::string> const kinds = expandCoders(ValueInfo<V>::coders);
  std::vector<std::string> want;
  forFields(v, [&](auto const& x, std::size_t k, std::string const&) {
    want.push_back((k < kinds.size() ? kinds[k] : "?") + "(" + fieldText(x) + ")");
  });
  EXPECT_EQ(want.size(), kinds.size());
  EXPECT_EQ(record(v), want);
}

TYPED_TEST(ValueLog, EveryShortInputRaisesAndYieldsNoValue) {
  using V = TypeParam;
  Bytes const full = encode(limitValue<V>());
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    Ptr<Orv::NboAttrLog::In> in =
        Orv::newObject<Orv::NboAttrLog::In>(Bytes(full.begin(), full.begin() + cut));
    EXPECT_THROW(V(in.ptr(), Orv::StreamBogon{}), Orv::RangeException) << "cut at " << cut;
  }
}

// A buffer with room for the whole value stores it in place; one that must grow writes item
// by item. Both give the same bytes, after whatever the buffer already holds.
TYPED_TEST(ValueLog, ABufferWithRoomGetsTheBytesOfOneThatGrows) {
  using V = TypeParam;
  for (V const& v : {V(), limitValue<V>(), distinctValue<V>()}) {
    Bytes want{0xab};
    Bytes const grown = encode(v);
    want.insert(want.end(), grown.begin(), grown.end());
    struct Room {
      char const* what;
      std::size_t capacity;
    };
    Room const rooms[] = {{"ample room", 4096},
                          {"exactly the room", want.size()},
                          {"one byte short", want.size() - 1}};
    for (Room const& r : rooms) {
      Ptr<BufferOut> buf = Orv::newObject<BufferOut>(r.capacity);
      Ptr<Out> const out = buf;
      out << static_cast<unsigned char>(0xab) << v;
      EXPECT_EQ(buf->takeBytes(), want) << r.what;
    }
  }
}

// What reading the value's items one by one with the runtime's readers leaves: the failure
// message ("" when all are read) and the read position.
template <class V> std::pair<std::string, std::size_t> readItems(Bytes bytes) {
  Ptr<Orv::NboAttrLog::In> in = Orv::newObject<Orv::NboAttrLog::In>(std::move(bytes));
  try {
    for (std::string const& kind : expandCoders(ValueInfo<V>::coders)) {
      if (kind == "u8")
        (void)in->nextU8();
      else if (kind == "u16") { // the one u16 item is a VLAN id
        if (in->nextU16() > Bridging::VlanIdOrNone::max)
          Orv::throwRangeException("VlanIdOrNone::value > 4094 not allowed");
      } else if (kind == "u32")
        (void)in->nextU32();
      else if (kind == "u64")
        (void)in->nextU64();
      else if (kind == "bool")
        (void)in->nextbool();
      else if (kind == "seconds")
        (void)in->nextSeconds();
      else if (kind == "string")
        (void)in->nextString();
      else
        ADD_FAILURE() << "unknown item " << kind;
    }
  } catch (Orv::RangeException const& e) {
    return {e.what(), in->offset()};
  }
  return {"", in->offset()};
}

template <class V> std::pair<std::string, std::size_t> readValue(Bytes bytes) {
  Ptr<Orv::NboAttrLog::In> in = Orv::newObject<Orv::NboAttrLog::In>(std::move(bytes));
  try {
    V const v(in.ptr(), Orv::StreamBogon{});
    (void)v;
  } catch (Orv::RangeException const& e) {
    return {e.what(), in->offset()};
  }
  return {"", in->offset()};
}

// A value decodes in place when its bytes are all there and sound; otherwise it must fail
// exactly as its items read one by one do: same message, same read position. Every cut of
// the input, and every byte replaced by a refused bool or an oversized string length.
TYPED_TEST(ValueLog, AShortOrBadInputFailsAsItsItemsReadOneByOne) {
  using V = TypeParam;
  Bytes const full = encode(limitValue<V>());
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    Bytes const bytes(full.begin(), full.begin() + cut);
    EXPECT_EQ(readValue<V>(bytes), readItems<V>(bytes)) << "cut at " << cut;
  }
  for (std::size_t at = 0; at < full.size(); ++at) {
    for (std::uint8_t const bad : {std::uint8_t{2}, std::uint8_t{0xff}}) {
      Bytes bytes = full;
      bytes[at] = bad;
      EXPECT_EQ(readValue<V>(bytes), readItems<V>(bytes)) << "byte " << at << " = " << int{bad};
    }
  }
}

// A field value whose bytes all differ, so a coder that moves any byte to the wrong place
// (runs of 8-byte items are swapped as blocks) gives other bytes than the item writer.
template <class T> T byteDistinctField(std::size_t k) {
  std::uint64_t const bits = 0x0102030405060708ull + 0x1010101010101010ull * (k % 7);
  if constexpr (std::is_same_v<T, double>)
    return std::bit_cast<double>(bits); // top byte below 0x7f: a finite number
  else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
    return static_cast<T>(bits);
  else
    return distinctField<T>(k);
}

// At every offset from a 16-byte boundary, the in-place coders (a buffer with room, bytes at
// hand) store the item writer's bytes and read back the value.
TYPED_TEST(ValueLog, InPlaceCodingAtEveryAlignmentMatchesTheItemCoders) {
  using V = TypeParam;
  V v;
  forFields(v, [](auto& x, std::size_t k, std::string const&) {
    x = byteDistinctField<std::remove_reference_t<decltype(x)>>(k);
  });
  Bytes const items = encode(v); // a default buffer grows: item by item
  for (std::size_t offset = 0; offset < 16; ++offset) {
    Bytes want(offset, 0xab);
    want.insert(want.end(), items.begin(), items.end());
    Ptr<BufferOut> buf = Orv::newObject<BufferOut>(4096);
    Ptr<Out> const out = buf;
    for (std::size_t i = 0; i < offset; ++i)
      out << static_cast<unsigned char>(0xab);
    out << v;
    EXPECT_EQ(buf->takeBytes(), want) << "offset " << offset;

    Ptr<Orv::NboAttrLog::In> in = Orv::newObject<Orv::NboAttrLog::In>(Bytes(want));
    (void)in->nextBytes(offset);
    V const back(in.ptr(), Orv::StreamBogon{});
    EXPECT_TRUE(in->atEnd()) << "offset " << offset;
    EXPECT_TRUE(back == v) << "offset " << offset;
  }
}

TEST(ValueLogCases, GoldenBytesAreTheBareBigEndianFields) {
  vu::Host6RouteStats h;
  h.routes = 1;
  h.compressionMap = 0x01020304;
  EXPECT_EQ(encode(h), (Bytes{0, 0, 0, 1, 1, 2, 3, 4}));

  vu::InternalState s;
  s.v6RouteUpdateSuspended = true;
  EXPECT_EQ(encode(s), (Bytes{0, 1}));

  vu::LpmStats l;
  l.routes = 0xa;
  l.backlog = 0x0102030405060708ull;
  EXPECT_EQ(encode(l), (Bytes{0, 0, 0, 0xa, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}));
  l.tbaStats = Orv::String8("ab");
  Bytes const withText = encode(l);
  EXPECT_EQ(Bytes(withText.end() - 6, withText.end()), (Bytes{0, 0, 0, 2, 'a', 'b'}));

  vu::AclRoute::Ipv4EgressAclLabel label;
  label.value = Bridging::VlanIdOrNone(0x0102);
  EXPECT_EQ(encode(label), (Bytes{1, 2}));
  EXPECT_EQ(record(label), (std::vector<std::string>{"u16(258)"}));
}

TEST(ValueLogCases, AnEmptyTextReadsBackEmpty) {
  vu::LpmStats l;
  l.tbaStats = Orv::String8::sharedEmpty();
  vu::LpmStats const back = decode<vu::LpmStats>(encode(l));
  EXPECT_TRUE(back.tbaStats.empty());
  EXPECT_TRUE(back == l);
}

// The in-place writer copies a short text with fixed-size moves chosen by its length: every
// length across those choices gives the item writer's bytes and reads back equal.
TEST(ValueLogCases, EveryTextLengthStoresInPlaceAsTheItemWriterDoes) {
  std::string all;
  for (int i = 0; i < 70; ++i)
    all.push_back(static_cast<char>('!' + i));
  for (std::size_t n = 0; n <= all.size(); ++n) {
    vu::LpmStats l;
    l.routes = 7;
    l.tbaStats = Orv::String8(all.substr(0, n));
    Bytes const grown = encode(l); // a default BufferOut grows: item by item
    Ptr<BufferOut> buf = Orv::newObject<BufferOut>(4096);
    Ptr<Out> const out = buf;
    out << l;
    EXPECT_EQ(buf->takeBytes(), grown) << n << " bytes of text";
    EXPECT_TRUE(decode<vu::LpmStats>(grown) == l) << n << " bytes of text";
  }
}

TEST(ValueLogCases, TheWriterReleasesItsCopyOfTheText) {
  vu::LpmStats l;
  l.tbaStats = Orv::String8("shared text");
  std::uint32_t const before = l.tbaStats.data()->references();
  (void)encode(l);
  (void)record(l);
  EXPECT_EQ(l.tbaStats.data()->references(), before);
}

TEST(ValueLogCases, TheLabelTakesVlanIdsUpTo4094) {
  struct Case {
    Bytes bytes;
    int value; // -1: refused
  };
  Case const cases[] = {
      {{0x00, 0x00}, 0}, {{0x0f, 0xfe}, 4094}, {{0x0f, 0xff}, -1}, {{0xff, 0xff}, -1}};
  for (Case const& c : cases) {
    if (c.value >= 0) {
      EXPECT_EQ(decode<vu::AclRoute::Ipv4EgressAclLabel>(c.bytes).value.value(), c.value);
      continue;
    }
    Ptr<Orv::NboAttrLog::In> in = Orv::newObject<Orv::NboAttrLog::In>(Bytes(c.bytes));
    try {
      vu::AclRoute::Ipv4EgressAclLabel const label(in.ptr(), Orv::StreamBogon{});
      ADD_FAILURE() << "accepted " << label.value.value();
    } catch (Orv::RangeException const& e) {
      EXPECT_STREQ(e.what(), "VlanIdOrNone::value > 4094 not allowed");
    }
  }
}

TEST(ValueLogCases, LpmLevelBitsDecoderStoresAnySixBytesUnchecked) {
  Bytes const bytes{200, 0, 255, 8, 2, 15};
  vu::LpmLevelBits const v = decode<vu::LpmLevelBits>(bytes);
  std::vector<int> levels;
  forFields(v,
            [&](unsigned char const& x, std::size_t, std::string const&) { levels.push_back(x); });
  EXPECT_EQ(levels, (std::vector<int>{200, 0, 255, 8, 2, 15}));
  EXPECT_THROW(v.orvRangeCheck(), Orv::RangeException);
}

TEST(ValueLogCases, MalformedItemsRaise) {
  struct Case {
    char const* what;
    Bytes bytes;
    bool (*decodes)(Orv::NboAttrLog::In*);
  };
  auto internalState = [](Orv::NboAttrLog::In* in) {
    return vu::InternalState(in, Orv::StreamBogon{}).v4RouteUpdateSuspended;
  };
  auto lpmStats = [](Orv::NboAttrLog::In* in) {
    return vu::LpmStats(in, Orv::StreamBogon{}).tbaStats.empty();
  };
  Case const cases[] = {
      {"a bool byte of 2", {0x02, 0x00}, internalState},
      {"a second bool byte of 0xff", {0x01, 0xff}, internalState},
      {"a string length beyond the input",
       {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0xff, 0xff, 0xff, 0xff, 'a'},
       lpmStats},
  };
  for (Case const& c : cases) {
    Ptr<Orv::NboAttrLog::In> in = Orv::newObject<Orv::NboAttrLog::In>(Bytes(c.bytes));
    EXPECT_THROW((void)c.decodes(in.ptr()), Orv::RangeException) << c.what;
  }
}

} // namespace
