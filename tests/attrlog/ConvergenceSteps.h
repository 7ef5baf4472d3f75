// What the randomised convergence runs share: a partial delivery between a source end and a
// mirror end, a switch of the source's pacing, the check that an end is left quiet (no error,
// flow-in or flow-out, no adapter applying or propagating) once settled, and the seed loop.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orv/Dir.h"
#include "Orv/Endpoint.h"
#include "Orv/StreamAdapter.h"
#include "support/AllocCounter.h"

namespace Testing {

// Some frames one way or the other, some pumping, or one round of the source's flow-outs:
// `what` chooses (0..3) and is written to the trace.
inline void partialDelivery(Orv::NboAttrLog::Endpoint& a, Orv::NboAttrLog::Endpoint& b,
                            unsigned what, std::ostream& trace) {
  trace << "d" << what << " ";
  switch (what) {
  case 0:
    (void)Orv::NboAttrLog::deliver(a, b);
    (void)b.pump();
    break;
  case 1:
    (void)a.runFlowOuts();
    break;
  case 2:
    (void)Orv::NboAttrLog::deliver(b, a);
    (void)a.pump();
    break;
  default:
    (void)a.runFlowOuts();
    (void)Orv::NboAttrLog::deliver(a, b);
  }
}

// The pair closes and `connect` joins a new one into `a` and `b`: what b's root held under
// each of `names` (the mirrors) is put back there, and each of the `sources`' adapters is
// remounted on a's new output and announces itself again.
template <class Connect>
void reconnectPair(std::unique_ptr<Orv::NboAttrLog::Endpoint>& a,
                   std::unique_ptr<Orv::NboAttrLog::Endpoint>& b,
                   std::vector<Orv::Name> const& names,
                   std::vector<Orv::Ptr<Orv::Entity::OrvNboAttrLogSa>> const& sources,
                   Connect&& connect) {
  std::vector<Orv::Ptr<Orv::Entity>> mirrors;
  for (Orv::Name const& name : names) {
    Orv::Dir::Entry* entry = b->root()->entry(name);
    mirrors.push_back(entry ? entry->entity() : nullptr);
  }
  a->close();
  b->close();
  // The old ends outlive the joining of the new ones, as a process's would.
  std::unique_ptr<Orv::NboAttrLog::Endpoint> const oldA = std::move(a), oldB = std::move(b);
  connect();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (mirrors[i])
      (void)b->root()->entryIs(names[i], mirrors[i]);
  for (Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> const& sa : sources) {
    sa->doRemountSelf(a->output());
    sa->doSerializeOrphan();
    sa->orvInstantiateSerialize();
  }
}

// The endpoint's new adapters and every adapter it has write deferred, or immediately.
inline void switchPacing(Orv::NboAttrLog::Endpoint& a, bool deferred, std::ostream& trace) {
  trace << (deferred ? "deferred " : "immediate ");
  a.options().deferredMode = deferred;
  for (Orv::EntityId const& id : a.demuxer()->reactorIds()) {
    Orv::StreamAdapter& sa = *a.demuxer()->reactor(id);
    std::uint32_t const bits = sa.orv_bitSet();
    sa.orv_bitSetIs(deferred ? bits | Orv::StreamAdapter::kDeferredMode
                             : bits & ~Orv::StreamAdapter::kDeferredMode);
  }
}

inline ::testing::AssertionResult quiet(Orv::NboAttrLog::Endpoint& ep) {
  if (!ep.errors().empty())
    return ::testing::AssertionFailure() << "error: " << ep.errors().front().what;
  if (ep.demuxer()->flowIns() != 0) {
    auto r = ::testing::AssertionFailure();
    r << ep.demuxer()->flowIns() << " flow-ins left:";
    for (Orv::EntityId const& id : ep.demuxer()->reactorIds())
      if (auto fi = ep.demuxer()->flowIn(id))
        r << " " << id.value() << "@" << fi->aid();
    return r;
  }
  if (ep.demuxer()->flowOuts() != 0)
    return ::testing::AssertionFailure() << ep.demuxer()->flowOuts() << " flow-outs kept";
  for (Orv::EntityId const& id : ep.demuxer()->reactorIds())
    if (ep.demuxer()->reactor(id)->orv_bitSet() & 0x2010u)
      return ::testing::AssertionFailure() << "0x10 or 0x2000 set on " << id.value();
  return ::testing::AssertionSuccess();
}

// The largest aradLpmStats text a frame carries: a record's payload is at most the 32768 of
// a frame less the kind byte and the 21-byte head, and an LpmStats puts 20 bytes before it.
inline constexpr std::size_t kLargestTbaStats = 32768 - 1 - 21 - 20;

// Runs `run(seed)`, which gives an AssertionResult, for seeds 1 to VORN_CONVERGENCE_SEEDS
// (`defaultSeeds` without it), or for the one seed VORN_CONVERGENCE_SEED names, after
// `warmUp()` has built what the process keeps; the allocations end where they began.
template <class WarmUp, class RunSeed>
void runConvergenceSeeds(unsigned defaultSeeds, WarmUp&& warmUp, RunSeed&& run) {
  char const* env = std::getenv("VORN_CONVERGENCE_SEEDS");
  unsigned const seeds = env ? static_cast<unsigned>(std::stoul(env)) : defaultSeeds;
  warmUp();
  std::int64_t const live = liveAllocations();
  char const* one = std::getenv("VORN_CONVERGENCE_SEED");
  unsigned const first = one ? static_cast<unsigned>(std::stoul(one)) : 1;
  unsigned const last = one ? first : seeds;
  for (unsigned seed = first; seed <= last; ++seed) {
    ::testing::AssertionResult const r = run(seed);
    ASSERT_TRUE(r) << "seed " << seed;
  }
  EXPECT_EQ(liveAllocations(), live) << "allocations back at their baseline";
}

} // namespace Testing
