// Reactors for the dispatch benchmarks, ours and the baseline's, built in another translation
// unit: neither side's calls can then be devirtualised or inlined, as a real reactor's cannot.
// Each heard notice is counted, so a call that did not happen would show.
#pragma once

#include <memory>

#include "VornL3Unicast/AuditStatus.h"
#include "VornL3Unicast/Status.h"

namespace VornBench {

// A Status notifiee that counts the notices of numVrfs, of one ordered and of one hashed
// collection; its handlers live in Reactors.cpp.
class StatusReactor : public Hardware::VornL3Unicast::Status::Notifiee {
public:
  unsigned int heard = 0;
};
[[nodiscard]] Orv::Ptr<StatusReactor> newStatusReactor();

// The baseline's listener interface: one virtual call per notice, like a notifiee handler.
struct Listener {
  virtual ~Listener() = default;
  virtual void onNumVrfs() = 0;
  unsigned int heard = 0;
};
[[nodiscard]] std::unique_ptr<Listener> newListener();

} // namespace VornBench
