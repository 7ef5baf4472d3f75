// The writers: a change made through the entity's setter with an attached adapter writing its
// record at once, against the same setter on an entity without an adapter plus a memcpy of the
// record's bytes (what the writer adds at the least: the bytes). Counters give the bytes on the
// wire per change and the bytes of the payload alone. And a deferred change of a key already
// marked, against a find in a std::unordered_set.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "Orv/Endpoint.h"
#include "VornL3Unicast/AuditStatus.h"
#include "VornL3Unicast/Status.h"

namespace {

namespace VL = Hardware::VornL3Unicast;
constexpr unsigned int kChanges = 1000;

template <class X> Orv::Ptr<X> make() { return Orv::newObject<X>(Orv::Name("b")); }

// An adapter of `x` on a connection output of its own, writing in immediate mode.
struct Attached {
  Orv::Ptr<Orv::NboAttrLog::ConnectionOut> conn = Orv::newObject<Orv::NboAttrLog::ConnectionOut>();
  Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> sa;
};
template <class X> Attached attach(Orv::Ptr<X> const& x) {
  Attached a;
  a.sa = x->orvNboAttrLogSaIs(0, 0, Orv::Ptr<Orv::NboAttrLog::Out>(a.conn), nullptr);
  return a;
}

// The bytes of the record that change i gives, framed as on the wire.
template <class X, class Change> std::vector<std::uint8_t> oneRecord(Change change) {
  Orv::Ptr<X> x = make<X>();
  Attached const at = attach(x);
  change(*x, 1u);
  auto const u = at.conn->unsent();
  return {u.begin(), u.end()};
}

// The frame's fixed part: length, kind, entity id, attribute id, flags, valueSize, recordCode.
constexpr double kFrameOverhead = 4 + 1 + 8 + 4 + 1 + 4 + 4;

// The change index runs on across the iterations and every change function gives each key a
// value other than the one it holds, so no change is a no-op; both sides check it through the
// entity's change counter, and ours that each change wrote as many bytes as the baseline
// copies.
template <class X> bool allEffective(benchmark::State& state, X const& x, std::uint32_t before) {
  if (x.changeCount() - before == static_cast<std::uint32_t>(state.iterations() * kChanges))
    return true;
  state.SkipWithError("a change was a no-op");
  return false;
}

template <class X, class Change> void ours(benchmark::State& state, Change change) {
  Orv::Ptr<X> x = make<X>();
  Attached const at = attach(x);
  auto const& conn = at.conn;
  std::size_t const record = oneRecord<X>(change).size();
  std::uint32_t const before = x->changeCount();
  unsigned int next = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (unsigned int i = 0; i < kChanges; ++i)
      change(*x, next++);
    bytes = conn->unsentBytes();
    benchmark::DoNotOptimize(conn->unsent().data());
    conn->clearQueue();
    if (bytes != record * kChanges) {
      state.SkipWithError("a record's size differs from the baseline's");
      break;
    }
  }
  if (state.error_occurred() || !allEffective(state, *x, before))
    return;
  state.SetItemsProcessed(state.iterations() * kChanges);
  state.counters["wire_bytes"] = static_cast<double>(bytes) / kChanges;
  state.counters["payload_bytes"] = static_cast<double>(bytes) / kChanges - kFrameOverhead;
}

template <class X, class Change> void base(benchmark::State& state, Change change) {
  Orv::Ptr<X> x = make<X>();
  std::vector<std::uint8_t> const rec = oneRecord<X>(change);
  std::vector<std::uint8_t> queue(rec.size() * kChanges);
  std::uint32_t const before = x->changeCount();
  unsigned int next = 0;
  for (auto _ : state) {
    for (unsigned int i = 0; i < kChanges; ++i) {
      change(*x, next++);
      std::memcpy(queue.data() + i * rec.size(), rec.data(), rec.size());
    }
    benchmark::DoNotOptimize(queue.data());
  }
  if (!allEffective(state, *x, before))
    return;
  state.SetItemsProcessed(state.iterations() * kChanges);
  state.counters["wire_bytes"] = static_cast<double>(rec.size());
}

// Change i of a key gives it another value than change i - n, the key's change before (n the
// key count), so each one is heard.
auto const numVrfs = [](VL::Status& s, unsigned int i) { s.numVrfsIs(i + 1); };
auto const ipv4RouteStats = [](VL::Status& s, unsigned int i) {
  VL::RouteStats v;
  v.routes = i + 1;
  s.ipv4RouteStatsIs(v);
};
auto const inUseArpBanks = [](VL::Status& s, unsigned int i) {
  s.inUseArpBanksIs(i % 64, (i / 64) % 2 == 0);
};
auto const inUseArpEntries = [](VL::Status& s, unsigned int i) {
  s.inUseArpEntriesIs(Hardware::Vorn::FapId(static_cast<std::uint16_t>(i % 64)), i + 1);
};
auto const routeCount = [](VL::LemRouteStats& l, unsigned int i) { l.routeCountIs(i % 64, i + 1); };
auto const auditDone = [](VL::AuditStatus& a, unsigned int i) {
  static Orv::String8 const keys[] = {Orv::String8("table1"), Orv::String8("table2")};
  a.auditDoneIs(keys[i % 2], (i / 2) % 2 == 0);
};

void Ours_WriterSetter_NumVrfs(benchmark::State& s) { ours<VL::Status>(s, numVrfs); }
void Base_WriterSetter_NumVrfs(benchmark::State& s) { base<VL::Status>(s, numVrfs); }
void Ours_WriterSetter_Ipv4RouteStats(benchmark::State& s) { ours<VL::Status>(s, ipv4RouteStats); }
void Base_WriterSetter_Ipv4RouteStats(benchmark::State& s) { base<VL::Status>(s, ipv4RouteStats); }
void Ours_WriterEntry_InUseArpBanks(benchmark::State& s) { ours<VL::Status>(s, inUseArpBanks); }
void Base_WriterEntry_InUseArpBanks(benchmark::State& s) { base<VL::Status>(s, inUseArpBanks); }
void Ours_WriterEntry_InUseArpEntries(benchmark::State& s) { ours<VL::Status>(s, inUseArpEntries); }
void Base_WriterEntry_InUseArpEntries(benchmark::State& s) { base<VL::Status>(s, inUseArpEntries); }
void Ours_WriterEntry_RouteCount(benchmark::State& s) { ours<VL::LemRouteStats>(s, routeCount); }
void Base_WriterEntry_RouteCount(benchmark::State& s) { base<VL::LemRouteStats>(s, routeCount); }
void Ours_EntryRecord_AuditDone(benchmark::State& s) { ours<VL::AuditStatus>(s, auditDone); }
void Base_EntryRecord_AuditDone(benchmark::State& s) { base<VL::AuditStatus>(s, auditDone); }

BENCHMARK(Ours_WriterSetter_NumVrfs);
BENCHMARK(Base_WriterSetter_NumVrfs);
BENCHMARK(Ours_WriterSetter_Ipv4RouteStats);
BENCHMARK(Base_WriterSetter_Ipv4RouteStats);
BENCHMARK(Ours_WriterEntry_InUseArpBanks);
BENCHMARK(Base_WriterEntry_InUseArpBanks);
BENCHMARK(Ours_WriterEntry_InUseArpEntries);
BENCHMARK(Base_WriterEntry_InUseArpEntries);
BENCHMARK(Ours_WriterEntry_RouteCount);
BENCHMARK(Base_WriterEntry_RouteCount);
BENCHMARK(Ours_EntryRecord_AuditDone);
BENCHMARK(Base_EntryRecord_AuditDone);

// A deferred change of a key already marked: the gates, the pacing decision and one find in
// the dirty map, which already holds the key.
void Ours_DeferredMark_InUseArpBanks(benchmark::State& state) {
  Orv::NboAttrLog::Endpoint a, b;
  Orv::NboAttrLog::connectPair(a, b);
  a.options().reactorHook = nullptr;
  Orv::Ptr<VL::Status> x = make<VL::Status>();
  Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> any = x->orvNboAttrLogSaIs(0, 0, a.output(), nullptr);
  auto* sa = static_cast<VL::Status::OrvNboAttrLogSa*>(any.ptr());
  sa->orv_bitSetIs(sa->orv_bitSet() | 0x100000 | 0x8000000); // deferred, forced
  for (unsigned int k = 0; k < 64; ++k)
    sa->orvHandleInUseArpBanksSerializeSing(k, true, false);
  unsigned int k = 0;
  for (auto _ : state) {
    sa->orvHandleInUseArpBanksSerializeSing(k, true, false);
    k = (k + 1) % 64;
  }
  benchmark::DoNotOptimize(sa->flowOut()->orvIsInUseArpBanksDirty().size());
  state.SetItemsProcessed(state.iterations());
}

void Base_DeferredMark_InUseArpBanks(benchmark::State& state) {
  std::unordered_set<unsigned int> marked;
  for (unsigned int k = 0; k < 64; ++k)
    marked.insert(k);
  unsigned int k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(marked.find(k));
    k = (k + 1) % 64;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Ours_DeferredMark_InUseArpBanks);
BENCHMARK(Base_DeferredMark_InUseArpBanks);

} // namespace
