// Reading one field of a value through its descriptor's generic interface beside reading the
// field directly. The generic side makes a wrapper holding a copy of the value, asks it for
// field 2 (a wrapper of the field's value) and takes the field's address.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Orv/Builtin.h"
#include "Orv/GenericIf.h"
#include "VornL3Unicast/Status.h"

namespace vu = Hardware::VornL3Unicast;

namespace {

vu::RouteStats sample() {
  vu::RouteStats v;
  v.routes = 12345;
  v.adjs = 6;
  return v;
}

void Ours_GenericFieldRead(benchmark::State& state) {
  vu::RouteStats const v = sample();
  Orv::Ptr<Orv::OrvType const> const u64(Orv::Builtin<unsigned long long>::_fwkType());
  for (auto _ : state) {
    Orv::Ptr<Orv::GenericIf> const w = vu::RouteStats::_fwkType()->genericIf(&v, true);
    Orv::Ptr<Orv::GenericIf> const field =
        w->attributeOp({2, Orv::GenericIf::AttributeOp::opGet}, nullptr, nullptr);
    std::uint64_t const routes = *static_cast<std::uint64_t const*>(field->voidPtrIs(u64));
    benchmark::DoNotOptimize(routes);
  }
}
BENCHMARK(Ours_GenericFieldRead);

void Base_GenericFieldRead(benchmark::State& state) {
  vu::RouteStats v = sample();
  for (auto _ : state) {
    benchmark::DoNotOptimize(&v);
    std::uint64_t const routes = v.routes;
    benchmark::DoNotOptimize(routes);
  }
}
BENCHMARK(Base_GenericFieldRead);

} // namespace
