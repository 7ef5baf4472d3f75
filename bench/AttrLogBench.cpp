// The attribute log's framing against plain item coding: writing N numVrfs records through
// header, tokens and item against writing the same u32 items into a plain BufferOut; and
// pumping N frames into an adapter that reads its u32 against a loop that only decodes the
// same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Orv/Endpoint.h"

namespace {

constexpr int kRecords = 1000;
using Token = Orv::NboAttrLog::Out::TransactToken;

void Ours_AttrLogWrite_NumVrfs(benchmark::State& state) {
  Orv::Ptr<Orv::NboAttrLog::ConnectionOut> conn = Orv::newObject<Orv::NboAttrLog::ConnectionOut>();
  // Two handles on one object: the records go in through the Out interface, while conn stays at
  // hand for unsent() and clearQueue().
  Orv::Ptr<Orv::NboAttrLog::Out> out = conn;
  for (auto _ : state) {
    for (unsigned int i = 0; i < kRecords; ++i) {
      // Each record needs its own header before the begin token; the plain baseline writes just
      // the item, so the gap between the two rows is the cost of framing.
      out->nextHeaderIs({Orv::EntityId(3), 263, false, 4, 0, false});
      out << Token::begin << i << Token::end;
    }
    benchmark::DoNotOptimize(conn->unsent().data());
    // Empties the queue so every iteration starts alike; without this each one would pile another
    // 1000 records onto the output.
    conn->clearQueue();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void Base_AttrLogWrite_NumVrfs(benchmark::State& state) {
  Orv::Ptr<Orv::NboAttrLog::BufferOut> buf = Orv::newObject<Orv::NboAttrLog::BufferOut>();
  Orv::Ptr<Orv::NboAttrLog::Out> out = buf;
  for (auto _ : state) {
    for (unsigned int i = 0; i < kRecords; ++i)
      out << i;
    benchmark::DoNotOptimize(buf->bytes().data());
    buf->clear();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Receiving end of the pump benchmark. The handler ignores its arguments and reads from the
// reverse log of its own output, taking exactly the one u32 that frames() writes per record; the
// two must change together.
class SumAdapter : public Orv::Entity::OrvNboAttrLogSa {
public:
  explicit SumAdapter(Orv::Ptr<Orv::NboAttrLog::Out> const& out)
      : OrvNboAttrLogSa(0, 0, out, nullptr) {}
  // Runs on across iterations: one pump adds 0 + 1 + ... + 999 = 499500, so a 32-bit sum would
  // wrap after about 8600 pumps.
  std::uint64_t sum = 0;
  void handleAttrDeserialization(Orv::AttributeId, DeserializationOptions, unsigned int,
                                 Orv::Ptr<Orv::NboAttrLog::In> const&) override {
    sum += nboAttrLogOut()->reverseLog()->nextU32();
  }
};

std::vector<std::uint8_t> frames(Orv::EntityId id) {
  Orv::NboAttrLog::Endpoint e;
  Orv::Ptr<Orv::NboAttrLog::Out> out = e.output();
  for (unsigned int i = 0; i < kRecords; ++i) {
    out->nextHeaderIs({id, 263, false, 4, 0, false});
    out << Token::begin << i << Token::end;
  }
  // The span only views the endpoint's queue, which dies with e, so the bytes are copied into the
  // returned vector.
  std::span<std::uint8_t const> u = e.out()->unsent();
  return {u.begin(), u.end()};
}

void Ours_AttrLogPump_NumVrfs(benchmark::State& state) {
  Orv::NboAttrLog::Endpoint a, b;
  Orv::NboAttrLog::connectPair(a, b);
  Orv::Ptr<SumAdapter> sa = Orv::newObject<SumAdapter>(b.output());
  // Built with the adapter's own id so that the records address sa, and built once, outside the
  // timed loop.
  std::vector<std::uint8_t> const bytes = frames(sa->entityId());
  for (auto _ : state) {
    b.receive(bytes);
    benchmark::DoNotOptimize(b.pump());
  }
  benchmark::DoNotOptimize(sa->sum);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void Base_AttrLogPump_NumVrfs(benchmark::State& state) {
  std::vector<std::uint8_t> const bytes = frames(Orv::EntityId(3));
  std::uint64_t sum = 0;
  for (auto _ : state) {
    Orv::NboAttrLog::In in{std::span<std::uint8_t const>(bytes)};
    while (!in.atEnd()) {
      // These reads mirror the record layout field by field, so their order and widths must follow
      // the framing; only the last u32 is the value.
      std::uint32_t const length = in.nextU32();
      (void)in.nextU8();
      (void)in.nextU64();
      (void)in.nextint();
      (void)in.nextBytes(9);
      (void)length;
      sum += in.nextU32();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

} // namespace

BENCHMARK(Ours_AttrLogWrite_NumVrfs);
BENCHMARK(Base_AttrLogWrite_NumVrfs);
BENCHMARK(Ours_AttrLogPump_NumVrfs);
BENCHMARK(Base_AttrLogPump_NumVrfs);
