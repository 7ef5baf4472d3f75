// Ordered and hashed collections of an entity against the standard maps (and the flat hash
// map when present), and child create/delete against a map of owned structs.
// Every pair uses the same keys (distinct pseudo-random 32-bit numbers, inserted in shuffled
// order) and visits them in the same shuffled order, so both sides miss the cache alike.
// The filled containers are built once, when the program starts, before any benchmark has
// churned the heap: where the nodes land then depends only on the build order, the same in
// every process, so a row no longer changes with the heap state its repetition happened to
// start from (at 100,000 entries that decided a walk's time by up to 3x). Every benchmark
// leaves its container as it found it, up to the values it sets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#if VORN_BENCH_ABSL
#include <absl/container/flat_hash_map.h>
#endif

#include "VornL3Unicast/AuditStatus.h"
#include "VornL3Unicast/Status.h"

namespace vu = Hardware::VornL3Unicast;

namespace {

// N distinct uniformly random 32-bit keys in the order they are inserted, and the order in
// which the timed loops visit them. Uniform keys favour no hash: a map that hashes an integer
// to itself sees them spread as well as one that mixes the bits.
struct Keys {
  std::vector<unsigned int> insertOrder;
  std::vector<unsigned int> visitOrder;
};

Keys const& keys(std::size_t n) {
  static std::map<std::size_t, Keys> made;
  auto [it, fresh] = made.try_emplace(n);
  if (fresh) {
    std::mt19937 rng(static_cast<unsigned>(n));
    std::set<unsigned int> seen;
    while (it->second.insertOrder.size() < n) {
      unsigned int const k = static_cast<unsigned int>(rng());
      if (seen.insert(k).second)
        it->second.insertOrder.push_back(k);
    }
    it->second.visitOrder = it->second.insertOrder;
    std::shuffle(it->second.visitOrder.begin(), it->second.visitOrder.end(), rng);
  }
  return it->second;
}

// Walks the visit order round and round; `pass` counts the completed rounds.
struct Cursor {
  std::vector<unsigned int> const& order;
  std::size_t i = 0;
  unsigned int pass = 0;
  unsigned int next() {
    unsigned int const k = order[i];
    if (++i == order.size()) {
      i = 0;
      ++pass;
    }
    return k;
  }
};

// Runs a set benchmark on a container that outlives its repetitions. Round r of the visit
// order gives every key the value `set` derives from r; a repetition goes on from the round the
// last one of the same benchmark and size ended with, and completes its last round untimed,
// so every timed set changes the value its key holds.
template <class Set> void setRounds(benchmark::State& state, Set set) {
  static std::map<std::int64_t, unsigned int> rounds;
  unsigned int& round = rounds[state.range(0)];
  Cursor c{keys(state.range(0)).visitOrder};
  c.pass = round;
  for (auto _ : state) {
    unsigned int const r = c.pass;
    set(c.next(), r);
  }
  while (c.i != 0) {
    unsigned int const r = c.pass;
    set(c.next(), r);
  }
  round = c.pass;
}

Orv::Ptr<vu::Status> newStatus() { return Orv::newObject<vu::Status>(Orv::Name("s")); }

void sizes(benchmark::internal::Benchmark* b) { b->Arg(16)->Arg(1000)->Arg(100000); }

// ---- the containers ---------------------------------------------------------------------
// aradLpmBankPercentFree (U32 -> U32, ordered) against std::map; inUseArpBanks (U32 -> bool,
// hashed) against std::unordered_map and the flat map.

using StdHash = std::unordered_map<unsigned int, bool>;
#if VORN_BENCH_ABSL
using FlatHash = absl::flat_hash_map<unsigned int, bool>;
#endif

// Every filled container of one size. They are filled key by key, each key going into all of
// them in turn, as in a heap several containers grow in at once: the nodes of each lie spread
// among the others', in the order the keys came, so no side finds its nodes packed together
// (filled one after another, each side's nodes would be packed in insertion order, which
// favours the map whose walk order follows the insertion order).
struct Filled {
  explicit Filled(std::size_t n) : ordered(newStatus()), hashed(newStatus()) {
    for (unsigned int k : keys(n).insertOrder) {
      ordered->aradLpmBankPercentFreeIs(k, 1);
      map[k] = 1;
      hashed->inUseArpBanksIs(k, true);
      stdHash[k] = true;
#if VORN_BENCH_ABSL
      flatHash[k] = true;
#endif
    }
  }
  Orv::Ptr<vu::Status> ordered;
  std::map<unsigned int, unsigned int> map;
  Orv::Ptr<vu::Status> hashed;
  StdHash stdHash;
#if VORN_BENCH_ABSL
  FlatHash flatHash;
#endif
};

Filled& filled(std::size_t n) {
  static std::map<std::size_t, Filled> made = [] {
    std::map<std::size_t, Filled> m;
    for (std::size_t size : {16, 1000, 100000})
      m.try_emplace(size, size);
    return m;
  }();
  return made.at(n);
}

// Built at start-up (the library's types are named by then: it is loaded first).
[[maybe_unused]] bool const builtAtStart = (filled(16), true);

template <class M> M& baseOf(std::size_t n);
template <> std::map<unsigned int, unsigned int>& baseOf(std::size_t n) { return filled(n).map; }
template <> StdHash& baseOf(std::size_t n) { return filled(n).stdHash; }
#if VORN_BENCH_ABSL
template <> FlatHash& baseOf(std::size_t n) { return filled(n).flatHash; }
#endif

// ---- ordered ---------------------------------------------------------------------------

// Sets a present key to a value it does not hold: every set is an effective change.
void Ours_OrderedSet(benchmark::State& state) {
  vu::Status* const e = filled(state.range(0)).ordered.ptr();
  setRounds(state, [e](unsigned int k, unsigned int r) { e->aradLpmBankPercentFreeIs(k, r + 2); });
}
BENCHMARK(Ours_OrderedSet)->Apply(sizes);

void Base_OrderedSet(benchmark::State& state) {
  auto& m = baseOf<std::map<unsigned int, unsigned int>>(state.range(0));
  setRounds(state, [&m](unsigned int k, unsigned int r) {
    m[k] = r + 2;
    benchmark::ClobberMemory();
  });
}
BENCHMARK(Base_OrderedSet)->Apply(sizes);

void Ours_OrderedGet(benchmark::State& state) {
  vu::Status const* const e = filled(state.range(0)).ordered.ptr();
  Cursor c{keys(state.range(0)).visitOrder};
  for (auto _ : state)
    benchmark::DoNotOptimize(e->aradLpmBankPercentFree(c.next()));
}
BENCHMARK(Ours_OrderedGet)->Apply(sizes);

void Base_OrderedGet(benchmark::State& state) {
  auto const& m = baseOf<std::map<unsigned int, unsigned int>>(state.range(0));
  Cursor c{keys(state.range(0)).visitOrder};
  for (auto _ : state) {
    auto const it = m.find(c.next());
    benchmark::DoNotOptimize(it == m.end() ? 0u : it->second);
  }
}
BENCHMARK(Base_OrderedGet)->Apply(sizes);

// Deletes a present key, then sets it back with the value it held (an insertion), so the
// container is left as it was.
void Ours_OrderedDel(benchmark::State& state) {
  vu::Status* const e = filled(state.range(0)).ordered.ptr();
  Cursor c{keys(state.range(0)).visitOrder};
  for (auto _ : state) {
    unsigned int const k = c.next();
    unsigned int const v = e->aradLpmBankPercentFreeDel(k);
    benchmark::DoNotOptimize(v);
    e->aradLpmBankPercentFreeIs(k, v);
  }
}
BENCHMARK(Ours_OrderedDel)->Apply(sizes);

void Base_OrderedDel(benchmark::State& state) {
  auto& m = baseOf<std::map<unsigned int, unsigned int>>(state.range(0));
  Cursor c{keys(state.range(0)).visitOrder};
  for (auto _ : state) {
    unsigned int const k = c.next();
    auto const it = m.find(k);
    unsigned int const v = it->second;
    m.erase(it);
    benchmark::DoNotOptimize(v);
    m.emplace(k, v);
  }
}
BENCHMARK(Base_OrderedDel)->Apply(sizes);

// One whole walk in ascending key order per iteration.
void Ours_OrderedWalk(benchmark::State& state) {
  vu::Status const* const e = filled(state.range(0)).ordered.ptr();
  for (auto _ : state) {
    unsigned int sum = 0;
    for (auto it = e->aradLpmBankPercentFreeIteratorConst(); it.node(); it.advance())
      sum += it.value();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Ours_OrderedWalk)->Apply(sizes);

void Base_OrderedWalk(benchmark::State& state) {
  auto const& m = baseOf<std::map<unsigned int, unsigned int>>(state.range(0));
  for (auto _ : state) {
    unsigned int sum = 0;
    for (auto const& kv : m)
      sum += kv.second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Base_OrderedWalk)->Apply(sizes);

// ---- hashed ----------------------------------------------------------------------------

void Ours_HashedSet(benchmark::State& state) {
  vu::Status* const e = filled(state.range(0)).hashed.ptr();
  setRounds(state, [e](unsigned int k, unsigned int r) { e->inUseArpBanksIs(k, (r & 1) != 0); });
}
BENCHMARK(Ours_HashedSet)->Apply(sizes);

template <class M> void hashSet(benchmark::State& state) {
  auto& m = baseOf<M>(state.range(0));
  setRounds(state, [&m](unsigned int k, unsigned int r) {
    m[k] = (r & 1) != 0;
    benchmark::ClobberMemory();
  });
}

void Ours_HashedGet(benchmark::State& state) {
  vu::Status const* const e = filled(state.range(0)).hashed.ptr();
  Cursor c{keys(state.range(0)).visitOrder};
  for (auto _ : state)
    benchmark::DoNotOptimize(e->inUseArpBanks(c.next()));
}
BENCHMARK(Ours_HashedGet)->Apply(sizes);

template <class M> void hashGet(benchmark::State& state) {
  auto const& m = baseOf<M>(state.range(0));
  Cursor c{keys(state.range(0)).visitOrder};
  for (auto _ : state) {
    auto const it = m.find(c.next());
    benchmark::DoNotOptimize(it == m.end() ? false : it->second);
  }
}

// Deletes a present key, then sets it back with the value it held (an insertion), so the
// container is left as it was.
void Ours_HashedDel(benchmark::State& state) {
  vu::Status* const e = filled(state.range(0)).hashed.ptr();
  Cursor c{keys(state.range(0)).visitOrder};
  for (auto _ : state) {
    unsigned int const k = c.next();
    bool const v = e->inUseArpBanksDel(k);
    benchmark::DoNotOptimize(v);
    e->inUseArpBanksIs(k, v);
  }
}
BENCHMARK(Ours_HashedDel)->Apply(sizes);

template <class M> void hashDel(benchmark::State& state) {
  auto& m = baseOf<M>(state.range(0));
  Cursor c{keys(state.range(0)).visitOrder};
  for (auto _ : state) {
    unsigned int const k = c.next();
    auto const it = m.find(k);
    bool const v = it->second;
    m.erase(it);
    benchmark::DoNotOptimize(v);
    m.emplace(k, v);
  }
}

void Ours_HashedWalk(benchmark::State& state) {
  vu::Status const* const e = filled(state.range(0)).hashed.ptr();
  for (auto _ : state) {
    unsigned int sum = 0;
    for (auto it = e->inUseArpBanksIteratorConst(); it.node(); it.advance())
      sum += it.value();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Ours_HashedWalk)->Apply(sizes);

template <class M> void hashWalk(benchmark::State& state) {
  auto const& m = baseOf<M>(state.range(0));
  for (auto _ : state) {
    unsigned int sum = 0;
    for (auto const& kv : m)
      sum += kv.second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(hashSet<StdHash>)->Name("Base_HashedSet")->Apply(sizes);
BENCHMARK(hashGet<StdHash>)->Name("Base_HashedGet")->Apply(sizes);
BENCHMARK(hashDel<StdHash>)->Name("Base_HashedDel")->Apply(sizes);
BENCHMARK(hashWalk<StdHash>)->Name("Base_HashedWalk")->Apply(sizes);
#if VORN_BENCH_ABSL
BENCHMARK(hashSet<FlatHash>)->Name("BaseAbsl_HashedSet")->Apply(sizes);
BENCHMARK(hashGet<FlatHash>)->Name("BaseAbsl_HashedGet")->Apply(sizes);
BENCHMARK(hashDel<FlatHash>)->Name("BaseAbsl_HashedDel")->Apply(sizes);
BENCHMARK(hashWalk<FlatHash>)->Name("BaseAbsl_HashedWalk")->Apply(sizes);
#endif

// ---- children: auditInfo create and delete ----------------------------------------------

std::vector<Orv::Name> childNames(std::size_t n) {
  std::vector<Orv::Name> names;
  for (std::size_t i = 0; i < n; ++i)
    names.emplace_back("shadow" + std::to_string(i));
  return names;
}

// A parent with 16 children: each iteration creates a 17th by name and deletes it again.
void Ours_ChildCreateDel(benchmark::State& state) {
  Orv::Ptr<vu::AuditStatus> const s = Orv::newObject<vu::AuditStatus>(Orv::Name("audit"));
  vu::AuditStatus* const e = s.ptr();
  for (Orv::Name const& n : childNames(16))
    (void)e->auditInfoIs(n);
  Orv::Name const extra("shadowExtra");
  for (auto _ : state) {
    benchmark::DoNotOptimize(e->auditInfoIs(extra).ptr());
    benchmark::DoNotOptimize(e->auditInfoDel(extra).ptr());
  }
}
BENCHMARK(Ours_ChildCreateDel);

// What a hand-written parent keeps for such a child: its name, counters, a back pointer, an
// empty nested table and an empty listener list.
struct PlainChild {
  PlainChild(std::string n, void* p) : name(std::move(n)), parent(p) {}
  std::string name;
  std::uint32_t changes = 0;
  std::uint32_t reads = 0;
  std::uint32_t attr = 0;
  void* parent;
  std::unordered_map<std::string, std::unique_ptr<PlainChild>> table;
  std::vector<void*> listeners;
};

void Base_ChildCreateDel(benchmark::State& state) {
  std::unordered_map<std::string, std::unique_ptr<PlainChild>> children;
  int parent = 0;
  for (Orv::Name const& n : childNames(16))
    children.emplace(n.str(), std::make_unique<PlainChild>(n.str(), &parent));
  std::string const extra("shadowExtra");
  for (auto _ : state) {
    auto [it, fresh] = children.try_emplace(extra);
    if (fresh)
      it->second = std::make_unique<PlainChild>(extra, &parent);
    benchmark::DoNotOptimize(it->second.get());
    benchmark::DoNotOptimize(children.erase(extra));
  }
}
BENCHMARK(Base_ChildCreateDel);

} // namespace
