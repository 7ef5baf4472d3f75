// Creating an entity from an attribute-log stream beside creating it through its factory.
// Both sides make and drop one Status per iteration; the stream side also reads the name,
// which allocates its text, where the factory shares the caller's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "Orv/NboAttrLog.h"
#include "VornL3Unicast/Registration/Creation.h"
#include "VornL3Unicast/Status.h"

namespace vu = Hardware::VornL3Unicast;

namespace {

constexpr char kName[] = "status-entity-1";

void Ours_EntityFromStream(benchmark::State& state) {
  // The name as the log codes a string: a big-endian u32 length, then the characters.
  std::vector<std::uint8_t> bytes{0, 0, 0, sizeof kName - 1};
  bytes.insert(bytes.end(), kName, kName + sizeof kName - 1);
  for (auto _ : state) {
    Orv::NboAttrLog::In in{std::span<std::uint8_t const>(bytes)};
    Orv::Ptr<vu::Status> s = vu::Creation::newEntityFromStream<vu::Status>(in);
    benchmark::DoNotOptimize(s.ptr());
  }
}
BENCHMARK(Ours_EntityFromStream);

void Base_EntityFromStream(benchmark::State& state) {
  Orv::Name const name(kName);
  for (auto _ : state) {
    Orv::Ptr<vu::Status> s = vu::statusFactory(name);
    benchmark::DoNotOptimize(s.ptr());
  }
}
BENCHMARK(Base_EntityFromStream);

} // namespace
