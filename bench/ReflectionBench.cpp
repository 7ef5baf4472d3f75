// Generic notification through a reflection wrapper beside a typed notifiee that makes the
// same observer call, and making a wrapper beside making and registering a plain notifiee.
// Every iteration makes one effective change (the value alternates).
#include <benchmark/benchmark.h>

#include "Orv/Builtin.h"
#include "Orv/GenericIf.h"
#include "VornL3Unicast/StatusReflection.h"

namespace vu = Hardware::VornL3Unicast;

namespace {

class CountingObserver : public Orv::GenericIf::Observer {
public:
  void onAttribute(Orv::GenericIf&, Orv::AttributeId id) override { heard += id; }
  void onAttribute(Orv::GenericIf&, Orv::AttributeId id,
                   Orv::Ptr<Orv::GenericIf const>& key) override {
    heard += id;
    benchmark::DoNotOptimize(key.ptr());
  }
  long long heard = 0;
};

// The typed side: hears the change and makes the observer call a wrapper would make.
class TypedNotifiee : public vu::Status::Notifiee {
public:
  TypedNotifiee(Orv::Ptr<CountingObserver> o, Orv::GenericIf& source)
      : observer(std::move(o)), source_(source) {}
  void onNumVrfs() override { observer->onAttribute(source_, 263); }
  void onInUseArpBanks(unsigned int key) override {
    Orv::Ptr<Orv::GenericIf const> k =
        Orv::Builtin<unsigned int>::_fwkType()->genericIf(static_cast<void const*>(&key), false);
    observer->onAttribute(source_, 288, k);
  }
  Orv::Ptr<CountingObserver> observer;

private:
  Orv::GenericIf& source_;
};

void attachTyped(Orv::Ptr<vu::Status> const& s, Orv::Ptr<TypedNotifiee> const& n) {
  n->isRegisteredNotifieeIs(true);
  n->notifierIs(s);
  n->isWeakReferenceIs(true);
}

Orv::Ptr<Orv::GenericIf> someSource() {
  bool const b = true;
  return Orv::Builtin<bool>::_fwkType()->genericIf(static_cast<void const*>(&b), false);
}

void Ours_GenericNotify(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  auto obs = Orv::newObject<CountingObserver>();
  Orv::Ptr<Orv::GenericIf> w = vu::Status::_fwkType()->genericIf_(s.ptr(), false);
  w->observerIs(obs);
  unsigned v = 0;
  for (auto _ : state)
    s->numVrfsIs(++v & 1);
  benchmark::DoNotOptimize(obs->heard);
}
BENCHMARK(Ours_GenericNotify);

void Base_GenericNotify(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  auto src = someSource();
  auto n = Orv::newObject<TypedNotifiee>(Orv::newObject<CountingObserver>(), *src);
  attachTyped(s, n);
  unsigned v = 0;
  for (auto _ : state)
    s->numVrfsIs(++v & 1);
  benchmark::DoNotOptimize(n->observer->heard);
  n->notifierIs(nullptr);
}
BENCHMARK(Base_GenericNotify);

void Ours_GenericKeyedNotify(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  auto obs = Orv::newObject<CountingObserver>();
  Orv::Ptr<Orv::GenericIf> w = vu::Status::_fwkType()->genericIf_(s.ptr(), false);
  w->observerIs(obs);
  unsigned v = 0;
  for (auto _ : state) {
    ++v;
    s->inUseArpBanksIs(7, (v & 1) != 0);
  }
  benchmark::DoNotOptimize(obs->heard);
}
BENCHMARK(Ours_GenericKeyedNotify);

void Base_GenericKeyedNotify(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  auto src = someSource();
  auto n = Orv::newObject<TypedNotifiee>(Orv::newObject<CountingObserver>(), *src);
  attachTyped(s, n);
  unsigned v = 0;
  for (auto _ : state) {
    ++v;
    s->inUseArpBanksIs(7, (v & 1) != 0);
  }
  benchmark::DoNotOptimize(n->observer->heard);
  n->notifierIs(nullptr);
}
BENCHMARK(Base_GenericKeyedNotify);

void Ours_WrapperCreate(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  for (auto _ : state) {
    Orv::Ptr<Orv::GenericIf> w = vu::Status::_fwkType()->genericIf_(s.ptr(), false);
    benchmark::DoNotOptimize(w.ptr());
  }
}
BENCHMARK(Ours_WrapperCreate);

void Base_WrapperCreate(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  auto src = someSource();
  for (auto _ : state) {
    auto n = Orv::newObject<TypedNotifiee>(nullptr, *src);
    attachTyped(s, n);
    benchmark::DoNotOptimize(n.ptr());
    n->notifierIs(nullptr);
  }
}
BENCHMARK(Base_WrapperCreate);

} // namespace
