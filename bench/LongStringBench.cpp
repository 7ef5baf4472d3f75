// A 1 MiB tableToAudit sent in pieces inside one walk of the scheduled flow-out, against a
// memcpy of the same bytes into a reused buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Orv/Endpoint.h"
#include "VornL3Unicast/AuditStatus.h"

namespace {

constexpr std::size_t kText = std::size_t{1} << 20;

void Ours_LongString_OneWalk(benchmark::State& state) {
  Orv::NboAttrLog::Endpoint ep;
  auto e = Orv::newObject<Hardware::VornL3Unicast::AuditRequest>(Orv::Name("q"));
  Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> any = e->orvNboAttrLogSaIs(0, 0, ep.output(), nullptr);
  // A plain pointer to the concrete adapter, whose serializer the loop calls directly; `any` keeps
  // the object referenced meanwhile.
  auto* sa = dynamic_cast<Hardware::VornL3Unicast::AuditRequest::OrvNboAttrLogSa*>(any.ptr());
  sa->orv_bitSetIs(sa->orv_bitSet() | 0x2000u); // the setter is not what is measured
  e->tableToAuditIs(Orv::String8(std::string(kText, 'x')));
  sa->orv_bitSetIs(sa->orv_bitSet() & ~0x2000u);
  (void)ep.demuxer()->createFlowOut(Orv::Ptr<Orv::StreamAdapter>(sa), Orv::ConnectDesc(), false,
                                    0x7fffffff);
  for (auto _ : state) {
    // Every iteration opens a new walk before it serializes, so each pass sends the text afresh.
    sa->orvWalkStarted();
    sa->orv_bitSetIs(sa->orv_bitSet() | 0x400000u);
    bool const done = sa->orvHandleTableToAuditSerialize();
    // Drops just the bit raised before the call, so the next iteration begins with the same mask.
    sa->orv_bitSetIs(sa->orv_bitSet() & ~0x400000u);
    benchmark::DoNotOptimize(done);
    benchmark::DoNotOptimize(ep.out()->unsent().data());
    // Discards the queued output, which would otherwise grow by at least the text's size per
    // iteration.
    ep.out()->clearQueue();
  }
  // Counts text bytes only, not framing: 3 iterations report 3 * 1048576 = 3145728 bytes, the same
  // measure the baseline uses.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kText));
}

void Base_LongString_OneWalk(benchmark::State& state) {
  std::string const text(kText, 'x');
  // Allocated before the loop, so the timing covers the copy alone.
  std::vector<char> buf(kText);
  for (auto _ : state) {
    std::memcpy(buf.data(), text.data(), kText);
    benchmark::DoNotOptimize(buf.data());
    // Makes the compiler assume the buffer is read, so it cannot drop the memcpy as a dead store.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kText));
}

} // namespace

BENCHMARK(Ours_LongString_OneWalk);
BENCHMARK(Base_LongString_OneWalk);
