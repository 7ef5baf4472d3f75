// Setters, counter adds and dispatch, each beside the plain C++ that does the same work.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "VornL3Unicast/Status.h"

namespace vu = Hardware::VornL3Unicast;

namespace {

// A setter with nobody listening against a plain compare-and-store on a struct field.
void Ours_SetterNoNotifiee(benchmark::State& state) {
  auto s = Orv::newObject<vu::Status>(Orv::Name("s"));
  unsigned int v = 0;
  for (auto _ : state) {
    s->numVrfsIs(++v);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Ours_SetterNoNotifiee);

struct Plain {
  unsigned int numVrfs = 0;
  unsigned int changes = 0;
};

void Base_SetterNoNotifiee(benchmark::State& state) {
  Plain p;
  unsigned int v = 0;
  for (auto _ : state) {
    unsigned int const next = ++v;
    if (p.numVrfs != next) {
      p.numVrfs = next;
      ++p.changes;
    }
    benchmark::DoNotOptimize(&p);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Base_SetterNoNotifiee);

struct Counting : vu::Status::Notifiee {
  void onNumVrfs() override { ++heard; }
  unsigned int heard = 0;
};

void Ours_SetterDispatch(benchmark::State& state) {
  auto s = Orv::newObject<vu::Status>(Orv::Name("s"));
  std::vector<Orv::Ptr<Counting>> reactors;
  for (int i = 0; i < state.range(0); ++i) {
    reactors.push_back(Orv::newObject<Counting>());
    reactors.back()->isRegisteredNotifieeIs(true);
    reactors.back()->notifierIs(s);
    reactors.back()->isWeakReferenceIs(true);
  }
  unsigned int v = 0;
  for (auto _ : state)
    s->numVrfsIs(++v);
  benchmark::DoNotOptimize(reactors.front()->heard);
}
BENCHMARK(Ours_SetterDispatch)->Arg(1)->Arg(2)->Arg(8);

// The dispatch's inherent work: the same number of virtual calls plus one vector of that size.
struct Listener {
  virtual ~Listener() = default;
  virtual void onNumVrfs() = 0;
};
struct CountingListener final : Listener {
  void onNumVrfs() override { ++heard; }
  unsigned int heard = 0;
};

void Base_SetterDispatch(benchmark::State& state) {
  Plain p;
  std::vector<std::unique_ptr<Listener>> listeners;
  for (int i = 0; i < state.range(0); ++i)
    listeners.push_back(std::make_unique<CountingListener>());
  unsigned int v = 0;
  for (auto _ : state) {
    unsigned int const next = ++v;
    if (p.numVrfs != next) {
      p.numVrfs = next;
      ++p.changes;
      std::vector<Listener*> snapshot;
      snapshot.reserve(listeners.size());
      for (auto& l : listeners)
        snapshot.push_back(l.get());
      for (Listener* l : snapshot)
        l->onNumVrfs();
    }
    benchmark::DoNotOptimize(&p);
  }
}
BENCHMARK(Base_SetterDispatch)->Arg(1)->Arg(2)->Arg(8);

void Ours_CounterAdd(benchmark::State& state) {
  auto s = Orv::newObject<vu::Status>(Orv::Name("s"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(s->numBackupViaUpdatesInc(1));
  }
}
BENCHMARK(Ours_CounterAdd);

void Base_CounterAdd(benchmark::State& state) {
  Plain p;
  for (auto _ : state) {
    p.numVrfs += 1;
    benchmark::DoNotOptimize(p.numVrfs);
  }
}
BENCHMARK(Base_CounterAdd);

} // namespace
