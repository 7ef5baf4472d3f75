// Setters, counter adds and dispatch, each beside the plain C++ that does the same work.
// Both sides keep their object on the heap and reach it through a pointer held in a register,
// so neither pays for the harness (a Ptr or a struct on the stack) inside the timed loop.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Reactors.h"
#include "VornL3Unicast/Status.h"

namespace vu = Hardware::VornL3Unicast;

namespace {

// The plain struct the baselines store to: the field and the change counter a setter moves.
struct Plain {
  unsigned int numVrfs = 0;
  unsigned int changes = 0;
};

// A setter with nobody listening against a plain compare-and-store on a struct field.
void Ours_SetterNoNotifiee(benchmark::State& state) {
  Orv::Ptr<vu::Status> const s = Orv::newObject<vu::Status>(Orv::Name("s"));
  vu::Status* const e = s.ptr();
  unsigned int v = 0;
  for (auto _ : state) {
    e->numVrfsIs(++v);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(e->changeCount());
}
BENCHMARK(Ours_SetterNoNotifiee);

void Base_SetterNoNotifiee(benchmark::State& state) {
  auto const owner = std::make_unique<Plain>();
  Plain* const p = owner.get();
  benchmark::DoNotOptimize(p);
  unsigned int v = 0;
  for (auto _ : state) {
    unsigned int const next = ++v;
    if (p->numVrfs != next) {
      p->numVrfs = next;
      ++p->changes;
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(p->changes);
}
BENCHMARK(Base_SetterNoNotifiee);

// A setter heard by N reactors: the change, one snapshot of the list and N handler calls.
void Ours_SetterDispatch(benchmark::State& state) {
  Orv::Ptr<vu::Status> const s = Orv::newObject<vu::Status>(Orv::Name("s"));
  vu::Status* const e = s.ptr();
  std::vector<Orv::Ptr<VornBench::StatusReactor>> reactors;
  for (int i = 0; i < state.range(0); ++i) {
    reactors.push_back(VornBench::newStatusReactor());
    reactors.back()->isRegisteredNotifieeIs(true);
    reactors.back()->notifierIs(s);
    reactors.back()->isWeakReferenceIs(true);
  }
  unsigned int v = 0;
  for (auto _ : state)
    e->numVrfsIs(++v);
  if (reactors.front()->heard != state.iterations())
    state.SkipWithError("a reactor missed a notice");
}
BENCHMARK(Ours_SetterDispatch)->Arg(1)->Arg(2)->Arg(8);

// The dispatch's inherent work: the same change, a snapshot of the N listeners refilled into
// a kept vector (no allocation once it has grown) and N virtual calls the compiler cannot
// resolve.
void Base_SetterDispatch(benchmark::State& state) {
  auto const owner = std::make_unique<Plain>();
  Plain* const p = owner.get();
  std::vector<std::unique_ptr<VornBench::Listener>> listeners;
  for (int i = 0; i < state.range(0); ++i)
    listeners.push_back(VornBench::newListener());
  std::vector<VornBench::Listener*> snapshot;
  unsigned int v = 0;
  for (auto _ : state) {
    unsigned int const next = ++v;
    if (p->numVrfs != next) {
      p->numVrfs = next;
      ++p->changes;
      snapshot.clear();
      for (auto& l : listeners)
        snapshot.push_back(l.get());
      for (VornBench::Listener* l : snapshot)
        l->onNumVrfs();
    }
  }
  if (listeners.front()->heard != state.iterations())
    state.SkipWithError("a listener missed a notice");
}
BENCHMARK(Base_SetterDispatch)->Arg(1)->Arg(2)->Arg(8);

// A counter add with nobody listening against a plain add on a struct field.
void Ours_CounterAdd(benchmark::State& state) {
  Orv::Ptr<vu::Status> const s = Orv::newObject<vu::Status>(Orv::Name("s"));
  vu::Status* const e = s.ptr();
  for (auto _ : state)
    benchmark::DoNotOptimize(e->numBackupViaUpdatesInc(1));
}
BENCHMARK(Ours_CounterAdd);

void Base_CounterAdd(benchmark::State& state) {
  auto const owner = std::make_unique<Plain>();
  Plain* const p = owner.get();
  benchmark::DoNotOptimize(p);
  for (auto _ : state) {
    p->numVrfs += 1;
    benchmark::DoNotOptimize(p->numVrfs);
  }
}
BENCHMARK(Base_CounterAdd);

} // namespace
