// A replica converges to its source whatever happens on the way: random changes at the source
// (setters, counter steps, entries set and deleted, whole collections cleared, children made,
// replaced and deleted, the children's own collections) interleaved with partial deliveries,
// changing room limits and step budgets, switches between immediate and deferred writing,
// remounts on the same connection in the middle of a resync, and the pair closed and joined
// again (the source's adapter remounted on the new output, the replica found again by name).
// After the last settle the two agree attribute by attribute and child by child, and nothing
// is left open: no flow-in, no flow-out, no adapter applying or propagating, no allocation.
// VORN_CONVERGENCE_SEEDS asks for more seeds; the seed of a failure is printed.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ConvergenceSteps.h"
#include "EntityState.h"
#include "VornL3Unicast/Status.h"
#include "support/AllocCounter.h"

namespace {

using namespace Testing;
namespace VL = Hardware::VornL3Unicast;
using Hardware::Vorn::FapId;
using Orv::Name;
using Orv::Ptr;
using Orv::NboAttrLog::Endpoint;
using Orv::NboAttrLog::EndpointOptions;

::testing::AssertionResult converged(Ptr<VL::Status> const& replica, Ptr<VL::Status> const& src) {
  if (!replica)
    return ::testing::AssertionFailure() << "no replica";
  if (stateOf(replica) != stateOf(src))
    return ::testing::AssertionFailure() << ::testing::PrintToString(stateOf(replica)) << "\n vs "
                                         << ::testing::PrintToString(stateOf(src));
  for (bool v4 : {true, false}) {
    Ptr<VL::LemRouteStats> const c = v4 ? src->lemV4RouteStats() : src->lemV6RouteStats();
    Ptr<VL::LemRouteStats> const m = v4 ? replica->lemV4RouteStats() : replica->lemV6RouteStats();
    if ((c == nullptr) != (m == nullptr))
      return ::testing::AssertionFailure() << (v4 ? "v4" : "v6") << " child on one end only";
    if (c && c->name() != m->name())
      return ::testing::AssertionFailure() << (v4 ? "v4" : "v6") << " child of another name";
    if (c && stateOf(c) != stateOf(m))
      return ::testing::AssertionFailure()
             << (v4 ? "v4" : "v6") << " child: " << ::testing::PrintToString(stateOf(m)) << "\n vs "
             << ::testing::PrintToString(stateOf(c));
  }
  return ::testing::AssertionSuccess();
}

class Run {
public:
  // The source starts large enough for its first resyncs to be sliced by small budgets.
  explicit Run(unsigned seed) : rng_(seed) {
    for (unsigned k = 0; k < 12; ++k) {
      s_->inUseArpEntriesIs(FapId(k * 100), k + 1);
      s_->inUseArpBanksIs(k * 2654435761u, k % 2 == 0);
      s_->aradLpmBankPercentFreeIs(k, k);
    }
    s_->lemV4RouteStatsIs(Name("c1"))->routeCountIs(1, 1);
    connect();
    a_->options().flowOutBudget = pickOf<unsigned>({1, 2, 3});
    sa_ = a_->mount(s_);
  }

  std::string trace() const { return trace_.str(); }

  void step() {
    if (sa_->flowOut() && sa_->flowOut()->bookmark() && pick(6) == 0)
      return remount(); // cuts a resync: the peer is owed an abort
    unsigned const what = pick(100);
    if (what < 55)
      change();
    else if (what < 75)
      partialDelivery();
    else if (what < 83)
      a_->out()->roomLimitIs(pickOf<std::size_t>({40, 120, 400, 4000, SIZE_MAX}));
    else if (what < 90)
      a_->options().flowOutBudget = pickOf<unsigned>({1, 2, 3, 10, UINT_MAX});
    else if (what < 94)
      switchMode();
    else if (what < 98)
      remount();
    else
      reconnect();
  }

  ::testing::AssertionResult settleAndCompare() {
    a_->out()->roomLimitIs(SIZE_MAX);
    a_->options().flowOutBudget = UINT_MAX;
    (void)Orv::NboAttrLog::settle(*a_, *b_);
    if (auto r = quiet(*a_); !r)
      return r << " (source end)";
    if (auto r = quiet(*b_); !r)
      return r << " (replica end)";
    return converged(mirrorOf<VL::Status>(*b_, "s"), s_);
  }

private:
  unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  template <class T> T pickOf(std::initializer_list<T> xs) {
    return *(xs.begin() + pick(static_cast<unsigned>(xs.size())));
  }

  void connect() {
    EndpointOptions o;
    o.deferredMode = pick(2) == 0;
    a_ = std::make_unique<Endpoint>(++nonce_, o);
    b_ = std::make_unique<Endpoint>(++nonce_, o);
    Orv::NboAttrLog::connectPair(*a_, *b_, o);
  }

  void change() {
    unsigned const k = pick(12);
    unsigned const v = pick(4);
    Ptr<VL::LemRouteStats> const child = pick(2) ? s_->lemV4RouteStats() : s_->lemV6RouteStats();
    unsigned const op = pick(14);
    trace_ << "c" << op << "/" << k << "/" << v << " ";
    switch (op) {
    case 0:
      s_->numVrfsIs(v);
      break;
    case 1:
      s_->statusUpdatedTimeIs(v + 0.25);
      break;
    case 2:
      (void)s_->numBackupViaUpdatesInc(v + 1);
      break;
    case 3:
      v ? s_->inUseArpEntriesIs(FapId(k * 100), v) : (void)s_->inUseArpEntriesDel(FapId(k * 100));
      break;
    case 4:
      v ? s_->inUseArpBanksIs(k * 2654435761u, v == 1)
        : (void)s_->inUseArpBanksDel(k * 2654435761u);
      break;
    case 5:
      v ? s_->aradLpmBankPercentFreeIs(k, v) : (void)s_->aradLpmBankPercentFreeDel(k);
      break;
    case 6: {
      auto const cs = EntityInfo<VL::Status>::collections();
      CollectionProbe<VL::Status> const& c = cs[pick(static_cast<unsigned>(cs.size()))];
      v ? c.set(*s_, k) : (void)c.del(*s_, k);
      break;
    }
    case 7: {
      auto const cs = EntityInfo<VL::Status>::collections();
      cs[pick(static_cast<unsigned>(cs.size()))].delAll(*s_);
      break;
    }
    case 8: {
      auto const ps = EntityInfo<VL::Status>::singulars();
      ps[pick(static_cast<unsigned>(ps.size()))].set(*s_);
      break;
    }
    case 9: // a child made or replaced by one of another name
      (void)(k % 2 ? s_->lemV4RouteStatsIs(Name(v % 2 ? "c1" : "c2"))
                   : s_->lemV6RouteStatsIs(Name(v % 2 ? "c1" : "c2")));
      break;
    case 10:
      (void)(k % 2 ? s_->lemV4RouteStatsDel() : s_->lemV6RouteStatsDel());
      break;
    case 11:
      if (child)
        v ? child->routeCountIs(k, v) : (void)child->routeCountDel(k);
      break;
    case 12:
      if (child)
        v ? child->prefixLenInLemIs(k, v == 1) : (void)child->prefixLenInLemDel(k);
      break;
    default:
      if (child)
        child->hostCountIs(v);
    }
  }

  void partialDelivery() { Testing::partialDelivery(*a_, *b_, pick(4), trace_); }

  void switchMode() { switchPacing(*a_, pick(2) == 0, trace_); }

  void remount() {
    trace_ << "remount ";
    sa_->doRemountSelf(a_->output());
  }

  // The pair closes; a new one is joined, the replica kept by b's side under its name, the
  // source's adapter remounted on the new output and announced again.
  void reconnect() {
    trace_ << "reconnect ";
    reconnectPair(a_, b_, {Name("s")}, {sa_}, [this] { connect(); });
  }

  std::mt19937 rng_;
  std::uint32_t nonce_ = 0;
  std::unique_ptr<Endpoint> a_, b_;
  Ptr<VL::Status> s_ = Orv::newObject<VL::Status>(Name("s"));
  Ptr<Orv::Entity::OrvNboAttrLogSa> sa_;
  std::ostringstream trace_;
};

::testing::AssertionResult runSeed(unsigned seed) {
  Run run(seed);
  for (int i = 0; i < 80; ++i)
    run.step();
  ::testing::AssertionResult r = run.settleAndCompare();
  if (!r)
    r << "\n steps: " << run.trace();
  return r;
}

TEST(Convergence, AReplicaEqualsItsSourceAfterRandomChangesAndConnectionEvents) {
  // Seed 0 builds what the process keeps (descriptors, tables).
  runConvergenceSeeds(
      200, [] { ASSERT_TRUE(runSeed(0)); }, runSeed);
}

} // namespace
