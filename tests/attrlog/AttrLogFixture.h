// Shared pieces of the stream-adapter tests: an endpoint pair, a log of reached reactors, and
// small helpers over the Status entity.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orv/Endpoint.h"
#include "Orv/NboAttrLog.h"
#include "VornL3Unicast/AclIntf.h"
#include "VornL3Unicast/AuditStatus.h"
#include "VornL3Unicast/Status.h"
#include "VornL3Unicast/VornL3CliConfig.h"
#include "support/AllocCounter.h"
#include "support/Attach.h"

namespace Testing {

using Orv::Ptr;
using Orv::NboAttrLog::Endpoint;
using AnySa = Orv::Entity::OrvNboAttrLogSa;
namespace VL = Hardware::VornL3Unicast;

struct Reached {
  Orv::StreamAdapter const* sa;
  Orv::AttributeId id;
};

class AttrLogPair : public ::testing::Test {
protected:
  AttrLogPair() {
    Orv::NboAttrLog::connectPair(a, b);
    reached.reserve(256); // so that tests may compare live allocations around changes
    for (Endpoint* ep : {&a, &b}) {
      ep->options().logTransactions = true;
      ep->options().reactorHook = [this](Orv::StreamAdapter& sa, Orv::AttributeId id) {
        reached.push_back({&sa, id});
        if (onReached)
          onReached(sa, id);
      };
    }
  }
  // The output of the end under test, as the lookups take it.
  [[nodiscard]] Ptr<Orv::NboAttrLog::Out const> outA() const {
    return Ptr<Orv::NboAttrLog::Out const>(a.output().ptr());
  }
  // Builds what the process builds once (function tables, the unified-id table), so a test
  // can compare live allocations around its own work. Leaves nothing behind.
  void warmUp() {
    for (Endpoint* ep : {&a, &b}) {
      Ptr<VL::Status> e = Orv::newObject<VL::Status>(Orv::Name("warm"));
      (void)e->orvNboAttrLogSaIs(0x40, 0, ep->output(), nullptr);
      e->numVrfsIs(1);
    }
    reached.clear();
  }
  [[nodiscard]] std::size_t reachedOn(Orv::StreamAdapter const* sa) const {
    std::size_t n = 0;
    for (Reached const& r : reached)
      n += r.sa == sa;
    return n;
  }

  Endpoint a, b;
  std::vector<Reached> reached;
  std::function<void(Orv::StreamAdapter&, Orv::AttributeId)> onReached;
};

template <class X> Ptr<X> make(char const* name = "e") {
  return Orv::newObject<X>(Orv::Name(name));
}

// The stream adapter behind each notifiee of the list, in list order (null for plain ones).
template <class X> std::vector<Orv::PtrInterface::NotifieeConst*> reactorsOf(X const& e) {
  std::vector<Orv::PtrInterface::NotifieeConst*> out;
  for (auto* n = e.orvNotifieeList().head(); n; n = n->orvNext)
    out.push_back(n->orvRawReactor());
  return out;
}

template <class X> bool linked(X const& e, typename X::NotifieeConst const* n) {
  for (auto* m = e.orvNotifieeList().head(); m; m = m->orvNext)
    if (m == n)
      return true;
  return false;
}

} // namespace Testing
