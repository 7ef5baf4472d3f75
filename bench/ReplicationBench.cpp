// The receiving end: N entry records of inUseArpBanks (hashed) and of aradLpmBankPercentFree
// (ordered) pumped into a mirror, against decoding the same bytes into a std::unordered_map and
// a std::map; and a whole refresh of aradLpmBankPercentFree (begin, N entry records each
// changing a value, an end deleting the tenth of the mirror's entries not sent) against
// decoding the same frames into a kept std::map that erases what the refresh did not set.
// Items are entry records.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Orv/Endpoint.h"
#include "VornL3Unicast/Status.h"

#if VORN_BENCH_PROTOBUF
#include <string>

#include "ProtoValues.h"
#endif

namespace {

namespace VL = Hardware::VornL3Unicast;
using Orv::NboAttrLog::Endpoint;
constexpr unsigned int kRecords = 10000;

std::uint32_t be32(std::uint8_t const* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

Orv::NboAttrLog::EndpointOptions options() {
  Orv::NboAttrLog::EndpointOptions o;
  o.initialSync = false;
  o.ringCapacity = std::size_t{1} << 22;
  return o;
}

// A source and its mirror joined in immediate mode; `frames()` takes what the source queued.
struct Pair {
  Endpoint a{1, options()}, b{2, options()};
  Orv::Ptr<VL::Status> s = Orv::newObject<VL::Status>(Orv::Name("s"));
  Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> sa;
  Orv::Ptr<VL::Status> mirror;
  Pair() {
    Orv::NboAttrLog::connectPair(a, b, options());
    sa = a.mount(s);
    (void)Orv::NboAttrLog::settle(a, b);
    Orv::Dir::Entry* e = b.root()->entry(Orv::Name("s"));
    mirror = Orv::Ptr<VL::Status>(dynamic_cast<VL::Status*>(e->entity().ptr()));
  }
  std::vector<std::uint8_t> frames() {
    auto const u = a.out()->unsent();
    std::vector<std::uint8_t> bytes(u.begin(), u.end());
    a.out()->clearQueue();
    return bytes;
  }
  void apply(std::vector<std::uint8_t> const& bytes) {
    b.receive(bytes);
    benchmark::DoNotOptimize(b.pump());
    b.out()->clearQueue();
  }
};

// Two rounds of records giving every key another value, so each applied record is a change.
template <class Set>
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> rounds(Pair& p, Set set) {
  for (unsigned int k = 0; k < kRecords; ++k)
    set(*p.s, k, 0u);
  auto first = p.frames();
  p.apply(first);
  for (unsigned int k = 0; k < kRecords; ++k)
    set(*p.s, k, 1u);
  return {std::move(first), p.frames()};
}

auto const banks = [](VL::Status& s, unsigned int k, unsigned int r) {
  s.inUseArpBanksIs(k * 2654435761u, (k + r) % 2 == 0);
};
auto const percent = [](VL::Status& s, unsigned int k, unsigned int r) {
  s.aradLpmBankPercentFreeIs(k, k + r);
};

template <class Set> void ours(benchmark::State& state, Set set) {
  Pair p;
  auto const [even, odd] = rounds(p, set);
  bool flip = false;
  for (auto _ : state) {
    p.apply((flip = !flip) ? odd : even);
  }
  if (p.mirror->inUseArpBanks().members() + p.mirror->aradLpmBankPercentFree().members() !=
      kRecords)
    state.SkipWithError("the mirror does not hold the records");
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Decodes every entry record of the frames: the key and a value of `ValueBytes` bytes.
template <class Map, unsigned ValueBytes>
void decodeInto(Map& m, std::vector<std::uint8_t> const& bytes) {
  for (std::size_t i = 0; i + 5 <= bytes.size();) {
    std::uint32_t const len = be32(&bytes[i]);
    std::uint8_t const* payload = &bytes[i + 5 + 21];
    if (bytes[i + 4] == 1) {
      std::uint32_t const key = be32(payload);
      std::uint32_t const value = ValueBytes == 1 ? payload[4] : be32(payload + 4);
      m[key] = static_cast<typename Map::mapped_type>(value);
    }
    i += 4 + len;
  }
}

template <class Map, unsigned ValueBytes, class Set> void base(benchmark::State& state, Set set) {
  Pair p;
  auto const [even, odd] = rounds(p, set);
  Map m;
  decodeInto<Map, ValueBytes>(m, even);
  bool flip = false;
  for (auto _ : state) {
    decodeInto<Map, ValueBytes>(m, (flip = !flip) ? odd : even);
    benchmark::DoNotOptimize(m.size());
  }
  if (m.size() != kRecords || (m.count(2654435761u) == 0 && m.count(1) == 0))
    state.SkipWithError("the decoding missed records");
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void Ours_ApplyEntries_InUseArpBanks(benchmark::State& s) { ours(s, banks); }
void Base_ApplyEntries_InUseArpBanks(benchmark::State& s) {
  base<std::unordered_map<std::uint32_t, bool>, 1>(s, banks);
}
void Ours_ApplyEntries_AradLpmBankPercentFree(benchmark::State& s) { ours(s, percent); }
void Base_ApplyEntries_AradLpmBankPercentFree(benchmark::State& s) {
  base<std::map<std::uint32_t, std::uint32_t>, 4>(s, percent);
}

// A whole refresh of aradLpmBankPercentFree: begin, kRecords entry records, end. Two refreshes
// take turns, each giving every key the value the other does not, so every record changes a
// value; before each, the mirror is given a stale tenth more keys (as an earlier connection
// would have left them), which the end deletes.
struct Refreshes {
  Pair p;
  std::vector<std::uint8_t> round[2];
  Refreshes() {
    for (unsigned int k = 0; k < kRecords; ++k)
      percent(*p.s, k, 0u);
    p.apply(p.frames());
    for (unsigned int r : {1u, 0u}) {
      p.sa->sendTransactionMarker(275, Orv::StreamAdapter::transactionBegin, 0);
      for (unsigned int k = 0; k < kRecords; ++k)
        percent(*p.s, k, r);
      p.sa->sendTransactionMarker(275, Orv::StreamAdapter::transactionEnd, 0);
      round[r] = p.frames();
    }
  }
};

constexpr unsigned int kStale = kRecords / 10;

void Ours_ApplyRefresh_AradLpmBankPercentFree(benchmark::State& state) {
  Refreshes f;
  VL::Status& mirror = *f.p.mirror;
  unsigned int r = 0;
  std::uint64_t changes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (unsigned int k = kRecords; k < kRecords + kStale; ++k)
      mirror.aradLpmBankPercentFreeIs(k, k);
    f.p.b.out()->clearQueue();
    std::uint32_t const before = mirror.changeCount();
    state.ResumeTiming();
    f.p.apply(f.round[r = 1 - r]);
    changes += mirror.changeCount() - before;
  }
  if (mirror.aradLpmBankPercentFree().members() != kRecords)
    state.SkipWithError("the end did not delete the stale entries");
  else if (mirror.aradLpmBankPercentFree(kRecords - 1) != kRecords - 1 + r)
    state.SkipWithError("the mirror does not hold the last refresh");
  else if (changes != static_cast<std::uint64_t>(state.iterations()) * (kRecords + kStale))
    state.SkipWithError("a record did not change its value");
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Decodes the same frames into a kept std::map whose entries carry the refresh that set them:
// a begin marker starts a refresh, an end marker erases what the refresh did not set.
struct Stamped {
  std::uint32_t value;
  std::uint32_t refresh;
};

void refreshInto(std::map<std::uint32_t, Stamped>& m, std::uint32_t& refresh,
                 std::vector<std::uint8_t> const& bytes) {
  for (std::size_t i = 0; i + 5 <= bytes.size();) {
    std::uint32_t const len = be32(&bytes[i]);
    if (bytes[i + 4] == 1) {
      std::uint8_t const* payload = &bytes[i + 5 + 21];
      m[be32(payload)] = {be32(payload + 4), refresh};
    } else if (std::uint32_t const type = be32(&bytes[i + 5 + 12]);
               type == Orv::StreamAdapter::transactionBegin) {
      ++refresh;
    } else if (type == Orv::StreamAdapter::transactionEnd) {
      std::erase_if(m, [refresh](auto const& e) { return e.second.refresh != refresh; });
    }
    i += 4 + len;
  }
}

void Base_ApplyRefresh_AradLpmBankPercentFree(benchmark::State& state) {
  Refreshes f;
  std::map<std::uint32_t, Stamped> m;
  std::uint32_t refresh = 0;
  refreshInto(m, refresh, f.round[0]);
  unsigned int r = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (unsigned int k = kRecords; k < kRecords + kStale; ++k)
      m[k] = {k, refresh};
    state.ResumeTiming();
    refreshInto(m, refresh, f.round[r = 1 - r]);
    benchmark::DoNotOptimize(m.size());
  }
  if (m.size() != kRecords || m[kRecords - 1].value != kRecords - 1 + r)
    state.SkipWithError("the decoding missed records");
  state.SetItemsProcessed(state.iterations() * kRecords);
}

#if VORN_BENCH_PROTOBUF
// Beside the writer's setter rows: the same ipv4RouteStats changes on an entity without an
// adapter, each field encoded by protobuf; wire_bytes is protobuf's size of the field.
void BaseProto_WriterSetter_Ipv4RouteStats(benchmark::State& state) {
  constexpr unsigned int kChanges = 1000;
  Orv::Ptr<VL::Status> s = Orv::newObject<VL::Status>(Orv::Name("b"));
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (unsigned int i = 0; i < kChanges; ++i) {
      VL::RouteStats v;
      v.routes = i + 1;
      s->ipv4RouteStatsIs(v);
      vornbench::RouteStats const m = VornBench::toProto(v);
      out.clear();
      (void)m.AppendToString(&out);
      bytes += out.size();
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
  state.counters["wire_bytes"] = static_cast<double>(bytes) / kChanges;
}
BENCHMARK(BaseProto_WriterSetter_Ipv4RouteStats);
#endif

} // namespace

BENCHMARK(Ours_ApplyEntries_InUseArpBanks)->Unit(benchmark::kMicrosecond);
BENCHMARK(Base_ApplyEntries_InUseArpBanks)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_ApplyEntries_AradLpmBankPercentFree)->Unit(benchmark::kMicrosecond);
BENCHMARK(Base_ApplyEntries_AradLpmBankPercentFree)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_ApplyRefresh_AradLpmBankPercentFree)->Unit(benchmark::kMicrosecond);
BENCHMARK(Base_ApplyRefresh_AradLpmBankPercentFree)->Unit(benchmark::kMicrosecond);
