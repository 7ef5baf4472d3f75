// Value coding against the baselines: the attribute-log encode and decode of three value
// types against memcpy of the same number of bytes and against protobuf encoding and parsing
// of an equivalent message; the text print and parse against snprintf and strtoull/strtod of
// the same fields. Every loop reuses its buffers, as a steady-state writer or reader would.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "Orv/NboAttrLog.h"
#include "VornL3Unicast/Status.h"

#if VORN_BENCH_PROTOBUF
#include "ProtoValues.h"
#endif

namespace vu = Hardware::VornL3Unicast;

namespace {

// Realistic values: every field non-zero, so no coding can skip one.
vu::RouteStats routeStats() {
  vu::RouteStats v;
  v.routes = 812345;
  v.adjs = 40960;
  v.pendingRoutes = 1234;
  v.pendingAdjs = 56;
  v.unprogrammedRoutes = 7;
  v.unprogrammedAdjs = 3;
  return v;
}

vu::TimingMarkers timingMarkers() {
  vu::TimingMarkers v;
  // The start and the step are both multiples of 1/16, so repeated addition stays exact in a
  // double. The sixteen markers run from 1766745600.125 to 1766745856.0625, each with a different
  // value and at most four decimals.
  Orv::Seconds t = 1766745600.125;
  // Pointers to the members let one loop fill them all. A marker missing from this list gets no
  // time here, and the count of sixteen is also what kTimingMarkersBytes is built on.
  for (Orv::Seconds* f :
       {&v.aradLpmTableLastUpdTime, &v.aradFecTableLastUpdTime, &v.aradIp6TcamLastUpdTime,
        &v.jerichoLpmTableLastUpdTime, &v.jerichoFecTableLastUpdTime, &v.petraLpmTableLastUpdTime,
        &v.petraFecTableLastUpdTime, &v.petraIp6TcamLastUpdTime, &v.routingEnabledLastUpdTime,
        &v.routingDisabledLastUpdTime, &v.v6RoutingEnabledLastUpdTime,
        &v.v6RoutingDisabledLastUpdTime, &v.lastDefaultRouteUpdateTime,
        &v.lastV6DefaultRouteUpdateTime, &v.lastRouteUpdateTime, &v.lastV6RouteUpdateTime}) {
    *f = t;
    t += 17.0625;
  }
  return v;
}

vu::LpmStats lpmStats() {
  vu::LpmStats v;
  v.routes = 512000;
  v.unprogrammed = 12;
  v.backlog = 3456789;
  // These 25 characters are counted by hand in kLpmStatsBytes and in the text argument of
  // swappedCopy, so a text of another length means changing both. It must also hold no single
  // quote: the baseline parser ends the text at the first one, and the baseline printers write it
  // without escaping.
  v.tbaStats = Orv::String8("banks 0-3: 41% 37% 12% 9%");
  return v;
}

template <class V> std::vector<std::uint8_t> encoded(V const& v) {
  Orv::Ptr<Orv::NboAttrLog::BufferOut> buf = Orv::newObject<Orv::NboAttrLog::BufferOut>();
  // Both handles refer to the same object: the value is written through the Out handle, and the
  // finished bytes are fetched through the BufferOut one.
  Orv::Ptr<Orv::NboAttrLog::Out> const out = buf;
  out << v;
  return buf->takeBytes();
}

// ---- attribute-log coding ----------------------------------------------------------------

template <class V> void logEncode(benchmark::State& state, V const& value) {
  // The address of this local copy is handed to DoNotOptimize, so after each ClobberMemory the
  // compiler must assume the fields have changed and load them again. Without that it could work
  // out the encoding once and reuse it.
  V v = value;
  benchmark::DoNotOptimize(&v);
  Orv::Ptr<Orv::NboAttrLog::BufferOut> const buf = Orv::newObject<Orv::NboAttrLog::BufferOut>(256);
  Orv::Ptr<Orv::NboAttrLog::Out> const out = buf;
  for (auto _ : state) {
    // Emptying the buffer first keeps it at one encoded value per pass. Otherwise it would grow
    // with the iteration count, and the size read after the loop would cover all passes together.
    buf->clear();
    out << v;
    benchmark::DoNotOptimize(buf->bytes().data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(buf->size()));
}

template <class V> void logDecode(benchmark::State& state, V const& value) {
  std::vector<std::uint8_t> const bytes = encoded(value);
  for (auto _ : state) {
    // A new reader per pass starts again at the first byte. It gets a span over `bytes`, which
    // therefore has to stay alive and unchanged for the whole loop.
    Orv::NboAttrLog::In in{std::span<std::uint8_t const>(bytes)};
    // The value is built from the stream inside the loop and destroyed at the end of the pass, so
    // the time includes making and dropping any text it owns.
    V v(&in, Orv::StreamBogon{});
    benchmark::DoNotOptimize(&v);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// The bytes a log item of the value would occupy, copied as they stand. The length reaches the
// copy through an opaque variable, as a log writer or reader learns it at run time: with a
// length the compiler can see, memcpy becomes a few fixed moves that no coder of a length
// taken from the value or the input could match.
template <std::size_t N> void memcpyBytes(benchmark::State& state) {
  std::uint8_t src[N];
  std::uint8_t dst[N];
  // The source is filled so that the copy reads defined bytes; the pattern itself has no influence
  // on the work done.
  std::memset(src, 0x5a, N);
  std::size_t n = N;
  benchmark::DoNotOptimize(&src);
  // n must not be const here. For a modifiable variable DoNotOptimize tells the compiler that the
  // value may have been changed, which is what hides N from the memcpy below.
  benchmark::DoNotOptimize(n);
  for (auto _ : state) {
    std::memcpy(dst, src, n);
    benchmark::DoNotOptimize(&dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(N));
}

// The floor the log's byte order sets: the same bytes as 8-byte words, each swapped to big
// endian on the way, the word count known only at run time. A text, when the value has one,
// is made and dropped as the decoded value's own (one String8 of its length), since a decoded
// value owns its text.
template <std::size_t N, std::size_t Text> void swappedCopy(benchmark::State& state) {
  // Rounds up to whole words: 48 bytes give 6 words and 128 give 16, while the 45 bytes of
  // LpmStats also give 6, so 48 bytes are moved there. The throughput is still reported for N
  // bytes.
  constexpr std::size_t kWords = (N + 7) / 8;
  std::uint64_t src[kWords];
  std::uint64_t dst[kWords];
  for (std::size_t i = 0; i < kWords; ++i)
    src[i] = 0x0102030405060708ull * (i + 1);
  std::size_t words = kWords;
  // Held in a variable, like the word count, so that the test and the string length below are
  // decided at run time and not folded into the code.
  std::size_t text = Text;
  char const chars[] = "banks 0-3: 41% 37% 12% 9% and some more";
  // Keeps the run-time prefix inside the array, which has 39 characters and a terminating zero.
  // With Text at 25 the prefix equals the text that lpmStats() sets.
  static_assert(Text < sizeof chars);
  benchmark::DoNotOptimize(&src);
  benchmark::DoNotOptimize(words);
  benchmark::DoNotOptimize(text);
  for (auto _ : state) {
    for (std::size_t i = 0; i < words; ++i)
      dst[i] = __builtin_bswap64(src[i]);
    // Zero stands for no text to own: the values made of numbers alone, and the encode direction,
    // which reads a text without creating one.
    if (text) {
      Orv::String8 const owned(chars, text);
      benchmark::DoNotOptimize(owned.c_str());
    }
    benchmark::DoNotOptimize(&dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(N));
}

// The sample value is built before the timed loop starts, here and in the wrappers below. The part
// of the name after the first underscore is shared with the baseline rows, so results for the same
// operation and type can be paired by it.
void Ours_LogEncode_RouteStats(benchmark::State& s) { logEncode(s, routeStats()); }
void Ours_LogDecode_RouteStats(benchmark::State& s) { logDecode(s, routeStats()); }
void Ours_LogEncode_TimingMarkers(benchmark::State& s) { logEncode(s, timingMarkers()); }
void Ours_LogDecode_TimingMarkers(benchmark::State& s) { logDecode(s, timingMarkers()); }
void Ours_LogEncode_LpmStats(benchmark::State& s) { logEncode(s, lpmStats()); }
void Ours_LogDecode_LpmStats(benchmark::State& s) { logDecode(s, lpmStats()); }
BENCHMARK(Ours_LogEncode_RouteStats);
BENCHMARK(Ours_LogDecode_RouteStats);
BENCHMARK(Ours_LogEncode_TimingMarkers);
BENCHMARK(Ours_LogDecode_TimingMarkers);
BENCHMARK(Ours_LogEncode_LpmStats);
BENCHMARK(Ours_LogDecode_LpmStats);

// 6 u64; 16 doubles; u32, u32, u64 and a string of 25 bytes after its u32 length.
constexpr std::size_t kRouteStatsBytes = 6 * 8;
constexpr std::size_t kTimingMarkersBytes = 16 * 8;
// Comes to 45 bytes. These sizes are written out by hand, so a field added to one of the value
// types has to be added here too, or the baselines would move fewer bytes than the coder.
constexpr std::size_t kLpmStatsBytes = 4 + 4 + 8 + 4 + 25;
// A plain copy costs the same in both directions, so one instance is registered twice under
// different names, giving each encode and decode row its own counterpart.
BENCHMARK(memcpyBytes<kRouteStatsBytes>)->Name("BaseMemcpy_LogEncode_RouteStats");
BENCHMARK(memcpyBytes<kRouteStatsBytes>)->Name("BaseMemcpy_LogDecode_RouteStats");
BENCHMARK(memcpyBytes<kTimingMarkersBytes>)->Name("BaseMemcpy_LogEncode_TimingMarkers");
BENCHMARK(memcpyBytes<kTimingMarkersBytes>)->Name("BaseMemcpy_LogDecode_TimingMarkers");
BENCHMARK(memcpyBytes<kLpmStatsBytes>)->Name("BaseMemcpy_LogEncode_LpmStats");
BENCHMARK(memcpyBytes<kLpmStatsBytes>)->Name("BaseMemcpy_LogDecode_LpmStats");
BENCHMARK(swappedCopy<kRouteStatsBytes, 0>)->Name("BaseSwap_LogEncode_RouteStats");
BENCHMARK(swappedCopy<kRouteStatsBytes, 0>)->Name("BaseSwap_LogDecode_RouteStats");
BENCHMARK(swappedCopy<kTimingMarkersBytes, 0>)->Name("BaseSwap_LogEncode_TimingMarkers");
BENCHMARK(swappedCopy<kTimingMarkersBytes, 0>)->Name("BaseSwap_LogDecode_TimingMarkers");
BENCHMARK(swappedCopy<kLpmStatsBytes, 0>)->Name("BaseSwap_LogEncode_LpmStats");
// The decode row alone asks for the 25-character string, because decoding has to create the text
// that encoding merely reads.
BENCHMARK(swappedCopy<kLpmStatsBytes, 25>)->Name("BaseSwap_LogDecode_LpmStats");

#if VORN_BENCH_PROTOBUF
vornbench::RouteStats protoRouteStats() { return VornBench::toProto(routeStats()); }

vornbench::TimingMarkers protoTimingMarkers() {
  vu::TimingMarkers const v = timingMarkers();
  vornbench::TimingMarkers m;
  // The times go into one repeated field in the order in which forEachField visits the members, so
  // a marker is known by its position and its name is not carried along.
  vu::ValueCoding::forEachField<vu::TimingMarkers>(
      [&](auto const& f) { m.add_markers(v.*f.member); });
  return m;
}

vornbench::LpmStats protoLpmStats() {
  vu::LpmStats const v = lpmStats();
  vornbench::LpmStats m;
  m.set_routes(v.routes);
  m.set_unprogrammed(v.unprogrammed);
  m.set_backlog(v.backlog);
  m.set_tba_stats(v.tbaStats.str());
  return m;
}

template <class M> void protoEncode(benchmark::State& state, M const& message) {
  M m = message;
  // The array serializer does not check for the end of the buffer, so a sample message that
  // encodes to more than 256 bytes would need a larger one.
  std::vector<std::uint8_t> buf(256);
  int size = 0;
  for (auto _ : state) {
    // This call has to come first, as it computes the sizes that SerializeWithCachedSizesToArray
    // then relies on. It is part of the cost of encoding and so belongs inside the loop.
    size = static_cast<int>(m.ByteSizeLong());
    m.SerializeWithCachedSizesToArray(buf.data());
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * size);
}

template <class M> void protoDecode(benchmark::State& state, M const& message) {
  std::string const bytes = message.SerializeAsString();
  // The message lives across passes. ParseFromArray clears it before reading, and protobuf keeps
  // memory it has already allocated, so later passes can reuse it, whereas logDecode builds a new
  // value each time.
  M m;
  for (auto _ : state) {
    bool const ok = m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(&m);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BaseProto_LogEncode_RouteStats(benchmark::State& s) { protoEncode(s, protoRouteStats()); }
void BaseProto_LogDecode_RouteStats(benchmark::State& s) { protoDecode(s, protoRouteStats()); }
void BaseProto_LogEncode_TimingMarkers(benchmark::State& s) {
  protoEncode(s, protoTimingMarkers());
}
void BaseProto_LogDecode_TimingMarkers(benchmark::State& s) {
  protoDecode(s, protoTimingMarkers());
}
void BaseProto_LogEncode_LpmStats(benchmark::State& s) { protoEncode(s, protoLpmStats()); }
void BaseProto_LogDecode_LpmStats(benchmark::State& s) { protoDecode(s, protoLpmStats()); }
BENCHMARK(BaseProto_LogEncode_RouteStats);
BENCHMARK(BaseProto_LogDecode_RouteStats);
BENCHMARK(BaseProto_LogEncode_TimingMarkers);
BENCHMARK(BaseProto_LogDecode_TimingMarkers);
BENCHMARK(BaseProto_LogEncode_LpmStats);
BENCHMARK(BaseProto_LogDecode_LpmStats);
#endif

// ---- text form ---------------------------------------------------------------------------

template <class V> void textPrint(benchmark::State& state, V const& value) {
  V v = value;
  benchmark::DoNotOptimize(&v);
  for (auto _ : state) {
    // The text is returned as an owned string, so creating and releasing it counts towards every
    // pass.
    Orv::String8 const text = valueToStrep(v);
    benchmark::DoNotOptimize(text.c_str());
  }
}

template <class V> void textParse(benchmark::State& state, V const& value) {
  // The input is printed once, outside the timing, by the library's own printer, so the parser
  // reads exactly the form that textPrint measures.
  Orv::String8 const text = valueToStrep(value);
  for (auto _ : state) {
    // The iterator is made anew in each pass, so parsing starts at the beginning of the text
    // wherever the previous pass ended.
    Orv::String8::IteratorConst it = text.begin();
    V v(it, text.end());
    benchmark::DoNotOptimize(&v);
  }
}

void Ours_TextPrint_RouteStats(benchmark::State& s) { textPrint(s, routeStats()); }
void Ours_TextParse_RouteStats(benchmark::State& s) { textParse(s, routeStats()); }
void Ours_TextPrint_TimingMarkers(benchmark::State& s) { textPrint(s, timingMarkers()); }
void Ours_TextParse_TimingMarkers(benchmark::State& s) { textParse(s, timingMarkers()); }
void Ours_TextPrint_LpmStats(benchmark::State& s) { textPrint(s, lpmStats()); }
void Ours_TextParse_LpmStats(benchmark::State& s) { textParse(s, lpmStats()); }
BENCHMARK(Ours_TextPrint_RouteStats);
BENCHMARK(Ours_TextParse_RouteStats);
BENCHMARK(Ours_TextPrint_TimingMarkers);
BENCHMARK(Ours_TextParse_TimingMarkers);
BENCHMARK(Ours_TextPrint_LpmStats);
BENCHMARK(Ours_TextParse_LpmStats);

// The baselines print the same text with one snprintf into a reused buffer (doubles with
// %.17g, which reads back to the same bits), and read it back field by field: each field's
// quoted name is matched, then its number taken with strtoull or strtod.
constexpr char kRouteStatsFormat[] =
    "Value('Hardware::VornL3Unicast::RouteStats', ** {'routes': %" PRIu64 ", 'adjs': %" PRIu64
    ", 'pendingRoutes': %" PRIu64 ", 'pendingAdjs': %" PRIu64 ", 'unprogrammedRoutes': %" PRIu64
    ", 'unprogrammedAdjs': %" PRIu64 "})";

// Matches `literal` at p and moves past it; null when it does not match.
char const* expect(char const* p, char const* literal) {
  // A null p gives null back, so calls can be chained and a mismatch carries through to the end.
  // For example, "'adjs': 40960" with the literal "'adjs': " returns a pointer to the 4. A text
  // shorter than the literal fails too, since strncmp stops at its terminating zero.
  std::size_t const n = std::strlen(literal);
  return p && std::strncmp(p, literal, n) == 0 ? p + n : nullptr;
}

void Base_TextPrint_RouteStats(benchmark::State& state) {
  vu::RouteStats v = routeStats();
  benchmark::DoNotOptimize(&v);
  // Six numbers of at most 20 digits and about 150 characters of fixed text stay well below 512,
  // so the output is not cut off.
  char buf[512];
  for (auto _ : state) {
    // PRIu64 expects exactly std::uint64_t, while the fields are unsigned long long, which can be
    // a different type of the same width. The braces convert them and would reject a narrowing.
    int const n = std::snprintf(buf, sizeof buf, kRouteStatsFormat, std::uint64_t{v.routes},
                                std::uint64_t{v.adjs}, std::uint64_t{v.pendingRoutes},
                                std::uint64_t{v.pendingAdjs}, std::uint64_t{v.unprogrammedRoutes},
                                std::uint64_t{v.unprogrammedAdjs});
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(&buf);
  }
}

void Base_TextParse_RouteStats(benchmark::State& state) {
  // The baseline reads the text that the library prints. The literals below must therefore follow
  // that format character by character, including field order and spacing; otherwise the matching
  // stops early and less work is timed.
  std::string const text = valueToStrep(routeStats()).str();
  // The separator is part of each name but the first, which spares the loop a special case. The
  // order has to agree with `fields` below, as the two are paired by index.
  char const* const names[] = {"'routes': ",
                               ", 'adjs': ",
                               ", 'pendingRoutes': ",
                               ", 'pendingAdjs': ",
                               ", 'unprogrammedRoutes': ",
                               ", 'unprogrammedAdjs': "};
  for (auto _ : state) {
    vu::RouteStats v;
    unsigned long long* const fields[] = {
        &v.routes,          &v.adjs, &v.pendingRoutes, &v.pendingAdjs, &v.unprogrammedRoutes,
        &v.unprogrammedAdjs};
    char const* p = expect(text.c_str(), "Value('Hardware::VornL3Unicast::RouteStats', ** {");
    for (int i = 0; i < 6 && p; ++i) {
      p = expect(p, names[i]);
      // Starting from null makes a failed name end the loop: strtoull is skipped, p becomes null
      // and the loop condition stops. After a match, p moves to the first character behind the
      // digits, for example from "812345, 'adjs'" to ", 'adjs'".
      char* end = nullptr;
      if (p)
        *fields[i] = std::strtoull(p, &end, 10);
      p = end;
    }
    p = expect(p, "})");
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(&v);
  }
}
BENCHMARK(Base_TextPrint_RouteStats);
BENCHMARK(Base_TextParse_RouteStats);

// The field names of TimingMarkers in order, and the members they name.
template <class F> void forEachMarker(vu::TimingMarkers& v, F f) {
  // The member is passed on as a modifiable reference, so the same walk serves the printer, whose
  // callback takes a copy, and the parser, whose callback writes into it.
  vu::ValueCoding::forEachField<vu::TimingMarkers>(
      [&](auto const& field) { f(field.name, v.*field.member); });
}

void Base_TextPrint_TimingMarkers(benchmark::State& state) {
  vu::TimingMarkers v = timingMarkers();
  benchmark::DoNotOptimize(&v);
  char buf[1024];
  for (auto _ : state) {
    // n counts the characters so far, and each further snprintf starts at buf + n, over the
    // previous terminating zero. The remaining size is an unsigned subtraction, so n must not
    // exceed 1024 or it would wrap round to a huge number.
    int n = std::snprintf(buf, sizeof buf, "Value('Hardware::VornL3Unicast::TimingMarkers', ** {");
    bool first = true;
    forEachMarker(v, [&](std::string_view name, double x) {
      // The name is a string_view and need not end in a zero, hence the explicit length, which
      // printf takes as an int. %g drops trailing zeros, so the first marker prints as
      // 1766745600.125 and not with all 17 digits.
      n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "%s'%.*s': %.17g",
                         first ? "" : ", ", static_cast<int>(name.size()), name.data(), x);
      first = false;
    });
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "})");
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(&buf);
  }
}

void Base_TextParse_TimingMarkers(benchmark::State& state) {
  std::string const text = valueToStrep(timingMarkers()).str();
  for (auto _ : state) {
    vu::TimingMarkers v;
    char const* p = expect(text.c_str(), "Value('Hardware::VornL3Unicast::TimingMarkers', ** {");
    bool first = true;
    // x refers to the field inside v, so the parsed number is stored directly. The walk does not
    // stop at a mismatch: p stays null, and the callback then leaves the remaining fields
    // untouched.
    forEachMarker(v, [&](std::string_view name, double& x) {
      if (!first)
        p = expect(p, ", ");
      first = false;
      // The name is compared by its own length, and the quote and colon required after it make
      // sure that it ends there, so a longer name with the same beginning does not match.
      p = expect(p, "'");
      if (p && std::strncmp(p, name.data(), name.size()) == 0)
        p = expect(p + name.size(), "': ");
      else
        p = nullptr;
      char* end = nullptr;
      if (p)
        x = std::strtod(p, &end);
      p = end;
    });
    p = expect(p, "})");
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(&v);
  }
}
BENCHMARK(Base_TextPrint_TimingMarkers);
BENCHMARK(Base_TextParse_TimingMarkers);

void Base_TextPrint_LpmStats(benchmark::State& state) {
  vu::LpmStats v = lpmStats();
  benchmark::DoNotOptimize(&v);
  char buf[512];
  for (auto _ : state) {
    // %u fits the two 32-bit counts and PRIu64 the 64-bit backlog. %s reads up to a terminating
    // zero, which is why the text is passed through c_str().
    int const n = std::snprintf(
        buf, sizeof buf,
        "Value('Hardware::VornL3Unicast::LpmStats', ** {'routes': %u, 'unprogrammed': %u, "
        "'backlog': %" PRIu64 ", 'tbaStats': '%s'})",
        v.routes, v.unprogrammed, std::uint64_t{v.backlog}, v.tbaStats.c_str());
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(&buf);
  }
}

void Base_TextParse_LpmStats(benchmark::State& state) {
  std::string const text = valueToStrep(lpmStats()).str();
  // Holds the same fields with a std::string for the text. It is created in each pass, so the
  // baseline also pays for a new string every time, as a freshly parsed value does.
  struct Plain {
    unsigned int routes = 0;
    unsigned int unprogrammed = 0;
    unsigned long long backlog = 0;
    std::string tbaStats;
  };
  for (auto _ : state) {
    Plain v;
    // Stays null if the head of the text does not match, and expect() then passes that null on.
    // After a number it marks where the next separator should begin.
    char* end = nullptr;
    char const* p =
        expect(text.c_str(), "Value('Hardware::VornL3Unicast::LpmStats', ** {'routes': ");
    if (p)
      v.routes = static_cast<unsigned int>(std::strtoul(p, &end, 10));
    p = expect(end, ", 'unprogrammed': ");
    if (p)
      v.unprogrammed = static_cast<unsigned int>(std::strtoul(p, &end, 10));
    p = expect(end, ", 'backlog': ");
    if (p)
      v.backlog = std::strtoull(p, &end, 10);
    p = expect(end, ", 'tbaStats': '");
    // strchr must not be given null, hence the test of p first. `close` points at the quote
    // itself, so assign copies the 25 characters before it, and matching resumes at the quote with
    // the closing brackets.
    if (char const* close = p ? std::strchr(p, '\'') : nullptr) {
      v.tbaStats.assign(p, close);
      p = expect(close, "'})");
    }
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(&v);
  }
}
BENCHMARK(Base_TextPrint_LpmStats);
BENCHMARK(Base_TextParse_LpmStats);

// The same texts written with std::to_chars (the shortest round-trip form of a double, as the
// library prints it) into one buffer, and handed out as one std::string, as the library hands
// out one String8. No escaping: the benchmark values have plain texts.
template <class V> void toCharsPrint(benchmark::State& state, V const& value, char const* type) {
  V v = value;
  benchmark::DoNotOptimize(&v);
  // Taking the view here measures the length of the type name once, outside the timed loop.
  std::string_view const head = type;
  for (auto _ : state) {
    char buf[1024];
    char* p = buf;
    auto put = [&](std::string_view s) {
      // Clips a piece to the space left: with 4 bytes remaining, a piece of 6 is cut to 4.
      // Together with to_chars, which is given the same end and returns it when a number does not
      // fit, this keeps p within the buffer.
      std::size_t const n = std::min(s.size(), static_cast<std::size_t>(buf + sizeof buf - p));
      std::memcpy(p, s.data(), n);
      p += n;
    };
    put("Value('Hardware::VornL3Unicast::");
    put(head);
    put("', ** {");
    bool first = true;
    vu::ValueCoding::forEachField<V>([&](auto const& f) {
      if (!first)
        put(", ");
      first = false;
      put("'");
      put(f.name);
      put("': ");
      auto const& x = v.*f.member;
      // x is a const reference, and is_arithmetic is false for any reference, so the qualifiers
      // are stripped first. The choice is made at compile time because neither branch would
      // compile for the other kind of field: to_chars takes no string, and a number has no view().
      if constexpr (std::is_arithmetic_v<std::remove_cvref_t<decltype(x)>>) {
        p = std::to_chars(p, buf + sizeof buf, x).ptr;
      } else {
        put("'");
        put(x.view());
        put("'");
      }
    });
    put("})");
    // Built from the range between buf and p, so the buffer needs no terminating zero.
    std::string const text(buf, p);
    benchmark::DoNotOptimize(text.data());
  }
}

void BaseToChars_TextPrint_RouteStats(benchmark::State& s) {
  // The type name is passed by hand, since the field walk supplies field names alone. It must be
  // the unqualified name of the value's type, as the namespace is already part of the fixed head.
  toCharsPrint(s, routeStats(), "RouteStats");
}
void BaseToChars_TextPrint_TimingMarkers(benchmark::State& s) {
  toCharsPrint(s, timingMarkers(), "TimingMarkers");
}
void BaseToChars_TextPrint_LpmStats(benchmark::State& s) {
  toCharsPrint(s, lpmStats(), "LpmStats");
}
BENCHMARK(BaseToChars_TextPrint_RouteStats);
BENCHMARK(BaseToChars_TextPrint_TimingMarkers);
BENCHMARK(BaseToChars_TextPrint_LpmStats);

} // namespace
