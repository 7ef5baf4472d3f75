// A recording observer of generic notifications, and the reflection headers of every entity.
// Each call is logged as text ("onAttribute(263)", "onAttribute(283, 7 const)"), prefixed
// with "actsm " when the wrapper asked for its activity state machine since the last call.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Orv/GenericIf.h"
#include "Orv/Notifiee.h"
#include "Orv/Ptr.h"
#include "VornL3Unicast/AclIntfReflection.h"
#include "VornL3Unicast/AuditStatusReflection.h"
#include "VornL3Unicast/StatusReflection.h"
#include "VornL3Unicast/VornL3CliConfigReflection.h"

namespace Testing {

class GenericObserver : public Orv::GenericIf::Observer {
public:
  GenericObserver() : actsmSeen_(Orv::ActivitySm::global().actsmCalls()) {}

  void onAttribute(Orv::GenericIf& source, Orv::AttributeId id) override {
    heard(source, "onAttribute(" + std::to_string(id) + ")");
  }
  void onAttribute(Orv::GenericIf& source, Orv::AttributeId id,
                   Orv::Ptr<Orv::GenericIf const>& key) override {
    lastKey = key;
    heard(source, "onAttribute(" + std::to_string(id) + ", " + key->strRep().str() +
                      (key->isConst() ? " const" : "") + ")");
  }

  std::vector<std::string> log;
  Orv::Ptr<Orv::GenericIf const> lastKey;
  // Runs inside every call, after it is logged.
  std::function<void(Orv::GenericIf&)> action;
  bool throwInCall = false;

private:
  void heard(Orv::GenericIf& source, std::string call) {
    std::uint64_t const now = Orv::ActivitySm::global().actsmCalls();
    log.push_back(now != actsmSeen_ ? "actsm " + call : call);
    actsmSeen_ = now;
    if (action)
      action(source);
    if (throwInCall)
      throw std::runtime_error("observer failed");
  }
  std::uint64_t actsmSeen_;
};

// Leaves the global activity state machine as a test found it: deferral off, nothing queued.
struct ActivityReset {
  ActivityReset() { Orv::ActivitySm::global().deferralIs(false); }
  ~ActivityReset() {
    Orv::ActivitySm& sm = Orv::ActivitySm::global();
    sm.deferralIs(false);
    try {
      (void)sm.pump();
    } catch (...) {
    }
  }
};

} // namespace Testing
