// Generic notification through a reflection wrapper beside a typed notifiee that makes the
// same observer call, and making a wrapper beside making and registering a plain notifiee.
// Every iteration makes one effective change (the value alternates). Then the attribute
// operations and a generic walk, each beside the typed call that wraps the same result
// through the same descriptor.
#include <benchmark/benchmark.h>

#include "Orv/Builtin.h"
#include "Orv/GenericIf.h"
#include "VornL3Unicast/StatusReflection.h"

namespace vu = Hardware::VornL3Unicast;

namespace {

// Sums the ids it is given instead of counting calls: three notices with id 263 leave heard at
// 789. The source argument is ignored in both overloads.
class CountingObserver : public Orv::GenericIf::Observer {
public:
  void onAttribute(Orv::GenericIf&, Orv::AttributeId id) override { heard += id; }
  void onAttribute(Orv::GenericIf&, Orv::AttributeId id,
                   Orv::Ptr<Orv::GenericIf const>& key) override {
    // The key is only passed to DoNotOptimize, so that the work of wrapping it is not dropped as
    // unused.
    heard += id;
    benchmark::DoNotOptimize(key.ptr());
  }
  long long heard = 0;
};

// The typed side: hears the change and makes the observer call a wrapper would make.
class TypedNotifiee : public vu::Status::Notifiee {
public:
  // Shares ownership of the observer but keeps only a reference to the source, so the caller must
  // keep the source alive for as long as notices can arrive. The benchmarks do this with a local
  // src declared before the notifiee.
  TypedNotifiee(Orv::Ptr<CountingObserver> o, Orv::GenericIf& source)
      : observer(std::move(o)), source_(source) {}
  // 263 is the id that the generic get and set below use for numVrfs. The observer is not checked
  // for null here or in the keyed handler.
  void onNumVrfs() override { observer->onAttribute(source_, 263); }
  void onInUseArpBanks(unsigned int key) override {
    // The key is wrapped anew for each notice, so the cost of making that wrapper is part of the
    // keyed baseline.
    Orv::Ptr<Orv::GenericIf const> k =
        Orv::Builtin<unsigned int>::_fwkType()->genericIf(static_cast<void const*>(&key), false);
    observer->onAttribute(source_, 288, k);
  }
  Orv::Ptr<CountingObserver> observer;

private:
  Orv::GenericIf& source_;
};

// Marks the notifiee as registered before giving it its notifier, and makes the reference weak
// last. The callers hold n themselves and undo this with notifierIs(nullptr).
void attachTyped(Orv::Ptr<vu::Status> const& s, Orv::Ptr<TypedNotifiee> const& n) {
  n->isRegisteredNotifieeIs(true);
  n->notifierIs(s);
  n->isWeakReferenceIs(true);
}

// Any wrapper will do as the source, since CountingObserver never looks at it; a bool is simply a
// small value to wrap.
Orv::Ptr<Orv::GenericIf> someSource() {
  bool const b = true;
  return Orv::Builtin<bool>::_fwkType()->genericIf(static_cast<void const*>(&b), false);
}

void Ours_GenericNotify(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  auto obs = Orv::newObject<CountingObserver>();
  // Nothing calls w after observerIs, but it must stay in scope through the loop, because it
  // carries the observer that is being notified.
  Orv::Ptr<Orv::GenericIf> w = vu::Status::_fwkType()->genericIf_(s.ptr(), false);
  w->observerIs(obs);
  unsigned v = 0;
  // Parsed as (++v) & 1, so the values run 1, 0, 1, 0. The alternation survives unsigned
  // wrap-around: 4294967295 gives 1 and the following 0 gives 0.
  for (auto _ : state)
    s->numVrfsIs(++v & 1);
  benchmark::DoNotOptimize(obs->heard);
}
BENCHMARK(Ours_GenericNotify);

void Base_GenericNotify(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  auto src = someSource();
  // The observer is created in the argument and reached later only through n->observer, which is
  // where the total is read.
  auto n = Orv::newObject<TypedNotifiee>(Orv::newObject<CountingObserver>(), *src);
  attachTyped(s, n);
  unsigned v = 0;
  for (auto _ : state)
    s->numVrfsIs(++v & 1);
  benchmark::DoNotOptimize(n->observer->heard);
  // Detaches explicitly while both objects are alive: n is declared after s, so it would otherwise
  // be released first while still attached.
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
    // Key 7 is used throughout, so the collection does not grow with the iteration count; only the
    // flag flips, true on odd v and false on even.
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
    // w is local to the iteration, so dropping the wrapper is timed along with making it.
    Orv::Ptr<Orv::GenericIf> w = vu::Status::_fwkType()->genericIf_(s.ptr(), false);
    benchmark::DoNotOptimize(w.ptr());
  }
}
BENCHMARK(Ours_WrapperCreate);

void Base_WrapperCreate(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  auto src = someSource();
  for (auto _ : state) {
    // A null observer is enough because the loop never changes s; a notice reaching this notifiee
    // would go through the null pointer.
    auto n = Orv::newObject<TypedNotifiee>(nullptr, *src);
    attachTyped(s, n);
    benchmark::DoNotOptimize(n.ptr());
    // Detaching is inside the loop, so each iteration pays for the whole cycle and s does not
    // gather notifiees.
    n->notifierIs(nullptr);
  }
}
BENCHMARK(Base_WrapperCreate);

// --- Attribute operations and walks --------------------------------------------------------

using Op = Orv::GenericIf::AttributeOp;

// T is deduced from the argument and selects the descriptor, so callers must pass the exact type:
// wrapped(0u) uses Builtin<unsigned int>, whereas wrapped(0) would use Builtin<int>.
template <class T> Orv::Ptr<Orv::GenericIf> wrapped(T const& v) {
  return Orv::Builtin<T>::_fwkType()->genericIf(static_cast<void const*>(&v), false);
}

void Ours_GenericGet(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  Orv::Ptr<Orv::GenericIf> w = vu::Status::_fwkType()->genericIf_(s.ptr(), false);
  for (auto _ : state) {
    // The two nulls are the key and the value: a get of a singular attribute needs neither. The
    // keyed get below fills the first and the set fills the second.
    Orv::Ptr<Orv::GenericIf> r = w->attributeOp(Op{263, Op::opGet}, nullptr, nullptr);
    benchmark::DoNotOptimize(r.ptr());
  }
}
BENCHMARK(Ours_GenericGet);

void Base_GenericGet(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  for (auto _ : state) {
    Orv::Ptr<Orv::GenericIf> r = wrapped(s->numVrfs());
    benchmark::DoNotOptimize(r.ptr());
  }
}
BENCHMARK(Base_GenericGet);

// For information: the typed getter alone.
void Info_TypedGet(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  for (auto _ : state)
    benchmark::DoNotOptimize(s->numVrfs());
}
BENCHMARK(Info_TypedGet);

// Stores keys 0 to n-1, all true. n must not be negative, as the cast to unsigned would turn it
// into a huge count.
void fillBanks(vu::Status& s, long n) {
  for (unsigned i = 0; i < static_cast<unsigned>(n); ++i)
    s.inUseArpBanksIs(i, true);
}

void Ours_GenericKeyedGet(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  fillBanks(*s, state.range(0));
  Orv::Ptr<Orv::GenericIf> w = vu::Status::_fwkType()->genericIf_(s.ptr(), false);
  // Wrapped once before the loop, so only the lookup and the wrapping of its result are timed. The
  // middle key is always present: 16 entries hold keys 0 to 15 and the lookup asks for 8.
  Orv::Ptr<Orv::GenericIf const> const key(wrapped(static_cast<unsigned>(state.range(0) / 2)));
  for (auto _ : state) {
    Orv::Ptr<Orv::GenericIf> r = w->attributeOp(Op{288, Op::opGet}, key, nullptr);
    benchmark::DoNotOptimize(r.ptr());
  }
}
BENCHMARK(Ours_GenericKeyedGet)->Arg(16)->Arg(1000)->Arg(100000);

void Base_GenericKeyedGet(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  fillBanks(*s, state.range(0));
  auto const key = static_cast<unsigned>(state.range(0) / 2);
  for (auto _ : state) {
    Orv::Ptr<Orv::GenericIf> r = wrapped(s->inUseArpBanks(key));
    benchmark::DoNotOptimize(r.ptr());
  }
}
BENCHMARK(Base_GenericKeyedGet)->Arg(16)->Arg(1000)->Arg(100000);

void Ours_GenericSet(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  Orv::Ptr<Orv::GenericIf> w = vu::Status::_fwkType()->genericIf_(s.ptr(), false);
  // Both values are wrapped in advance to keep that cost out of the loop. The first iteration
  // takes values[1], so the sets run 1, 0, 1 as in the typed baseline.
  Orv::Ptr<Orv::GenericIf> const values[2] = {wrapped(0u), wrapped(1u)};
  unsigned v = 0;
  for (auto _ : state)
    (void)w->attributeOp(Op{263, Op::opSet}, nullptr, values[++v & 1]);
  benchmark::DoNotOptimize(s->numVrfs());
}
BENCHMARK(Ours_GenericSet);

// The same entity state as Ours_GenericSet: a wrapper is attached, so both sides pay for the
// notification it forwards.
void Base_GenericSet(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  Orv::Ptr<Orv::GenericIf> w = vu::Status::_fwkType()->genericIf_(s.ptr(), false);
  unsigned v = 0;
  for (auto _ : state)
    s->numVrfsIs(++v & 1);
  benchmark::DoNotOptimize(s->numVrfs());
}
BENCHMARK(Base_GenericSet);

void Ours_GenericWalk(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  fillBanks(*s, state.range(0));
  Orv::Ptr<Orv::GenericIf> w = vu::Status::_fwkType()->genericIf_(s.ptr(), false);
  for (auto _ : state) {
    Orv::GenericIf::AttributeIteratorConst it = w->attributeIteratorConst(288);
    // The iterator is tested before each key and value is read, so an empty collection would skip
    // the body.
    for (; w->attributeIterator_nonNull(it); w->attributeIterator_iterInc(it)) {
      Orv::Ptr<Orv::GenericIf> k = w->attributeIterator_iterKey(it);
      Orv::Ptr<Orv::GenericIf> v = w->attributeIterator_iterObj(it);
      benchmark::DoNotOptimize(k.ptr());
      benchmark::DoNotOptimize(v.ptr());
    }
    // Runs once per walk, inside the timed part.
    w->attributeIterator_iterDel(it);
  }
  // fillBanks stored range(0) distinct keys, so an item is one entry visited and the rates of the
  // three sizes can be compared.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Ours_GenericWalk)->Arg(16)->Arg(1000)->Arg(100000);

void Base_GenericWalk(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  fillBanks(*s, state.range(0));
  for (auto _ : state) {
    for (auto it = s->inUseArpBanksIteratorConst(); it.node(); it.advance()) {
      // The casts fix T for wrapped, so that keys and values get the unsigned and bool descriptors
      // whatever types the iterator returns.
      Orv::Ptr<Orv::GenericIf> k = wrapped(static_cast<unsigned>(it.key()));
      Orv::Ptr<Orv::GenericIf> v = wrapped(static_cast<bool>(it.value()));
      benchmark::DoNotOptimize(k.ptr());
      benchmark::DoNotOptimize(v.ptr());
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Base_GenericWalk)->Arg(16)->Arg(1000)->Arg(100000);

// For information: the typed walk alone.
void Info_TypedWalk(benchmark::State& state) {
  auto s = vu::statusFactory(Orv::Name("s"));
  fillBanks(*s, state.range(0));
  for (auto _ : state) {
    // Uses every key and value so that neither read can be removed. For 16 entries the sum is 120
    // + 16 = 136; for 100000 it exceeds 32 bits and wraps, which is harmless for an unsigned sum.
    unsigned sum = 0;
    for (auto it = s->inUseArpBanksIteratorConst(); it.node(); it.advance())
      sum += it.key() + (it.value() ? 1u : 0u);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Info_TypedWalk)->Arg(16)->Arg(1000)->Arg(100000);

} // namespace
