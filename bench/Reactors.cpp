// The concrete reactors of the dispatch benchmarks, kept apart from the loops that call them
// (the build has no link-time optimisation), so every notice is a real indirect call.
#include "Reactors.h"

namespace VornBench {

namespace {

class CountingStatusReactor final : public StatusReactor {
public:
  void onNumVrfs() override { ++heard; }
  void onAradLpmBankPercentFree(unsigned int) override { ++heard; }
  void onInUseArpBanks(unsigned int) override { ++heard; }
};

struct CountingListener final : Listener {
  void onNumVrfs() override { ++heard; }
};

} // namespace

Orv::Ptr<StatusReactor> newStatusReactor() { return Orv::newObject<CountingStatusReactor>(); }

std::unique_ptr<Listener> newListener() { return std::make_unique<CountingListener>(); }

} // namespace VornBench
