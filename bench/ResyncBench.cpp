// Bulk resync: one scheduled flow-out step from start 0 over a Status whose
// aradLpmBankPercentFree and inUseArpBanks hold 100,000 entries each, into an output without a
// room limit, against a memcpy of the same bytes. Bytes per second are the output's bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Orv/Endpoint.h"
#include "VornL3Unicast/Status.h"

namespace {

namespace VL = Hardware::VornL3Unicast;
constexpr unsigned int kEntries = 100000;

struct Populated {
  Orv::NboAttrLog::Endpoint ep;
  Orv::Ptr<VL::Status> e = Orv::newObject<VL::Status>(Orv::Name("bulk"));
  Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> sa;
  Populated() {
    // The output takes the whole pass: the endpoint's default room limit would end it early.
    ep.out()->roomLimitIs(SIZE_MAX);
    for (unsigned int k = 0; k < kEntries; ++k) {
      e->aradLpmBankPercentFreeIs(k, k * 7);
      e->inUseArpBanksIs(k * 2654435761u, (k & 1) != 0);
    }
    sa = e->orvNboAttrLogSaIs(0, 0, ep.output(), nullptr);
  }
  // One whole flow-out step from 0; the bytes it queued.
  std::size_t resync() {
    ep.demuxer()->flowOutDel(sa.ptr());
    (void)ep.demuxer()->createFlowOut(Orv::Ptr<Orv::StreamAdapter>(sa.ptr()), Orv::ConnectDesc(),
                                      false, 0);
    sa->orvWalkStarted();
    benchmark::DoNotOptimize(sa->handleAttrFlowOut(0));
    std::size_t const n = ep.out()->unsentBytes();
    ep.out()->clearQueue();
    return n;
  }
};

// What every pass must queue: each entry of both collections in a record of its own, and the
// same bytes each time.
bool sameEveryPass(benchmark::State& state, Populated const& p, std::uint64_t framesBefore,
                   std::size_t bytes, std::size_t first) {
  std::uint64_t const frames = p.ep.out()->framesQueued() - framesBefore;
  if (bytes != first * static_cast<std::size_t>(state.iterations()))
    state.SkipWithError("a pass queued other bytes than the first");
  else if (frames < 2u * kEntries * static_cast<std::uint64_t>(state.iterations()))
    state.SkipWithError("a pass left entries out");
  else
    return true;
  return false;
}

void Ours_Resync_Bulk(benchmark::State& state) {
  Populated p;
  std::size_t const first = p.resync();
  std::uint64_t const framesBefore = p.ep.out()->framesQueued();
  std::size_t bytes = 0;
  for (auto _ : state)
    bytes += p.resync();
  if (!sameEveryPass(state, p, framesBefore, bytes, first))
    return;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["bytesPerEntry"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations()) / (2.0 * kEntries);
}

void Base_Resync_Bulk(benchmark::State& state) {
  std::size_t n = 0;
  {
    Populated p;
    n = p.resync();
  }
  std::vector<std::uint8_t> from(n, 0x5a), to(n);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    bytes += n;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK(Ours_Resync_Bulk)->Unit(benchmark::kMillisecond);
BENCHMARK(Base_Resync_Bulk)->Unit(benchmark::kMillisecond);

} // namespace
