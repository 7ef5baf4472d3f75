// Builds a few entities, registers a reactor that prints what it hears, and changes them:
// numbers, a statistics record and a state record, with the text form of each value.
// A reactor hears only effective changes: setting the stored value again is silent.
#include <iostream>

#include "VornL3Unicast/AuditStatus.h"
#include "VornL3Unicast/Status.h"

namespace vu = Hardware::VornL3Unicast;

namespace {

// Reads the values it is told about from the status it watches, which outlives it.
class PrintingReactor : public vu::Status::Notifiee {
public:
  explicit PrintingReactor(vu::Status const* status) : status_(status) {}

  void onNumVrfs() override { std::cout << "  heard onNumVrfs(): " << status_->numVrfs() << "\n"; }
  void onStatusResponseId() override {
    std::cout << "  heard onStatusResponseId(): " << status_->statusResponseId() << "\n";
  }
  void onNumBackupViaUpdates() override { std::cout << "  heard onNumBackupViaUpdates()\n"; }
  void onIpv4RouteStats() override {
    std::cout << "  heard onIpv4RouteStats(): " << status_->ipv4RouteStats() << "\n";
  }
  void onAradInternalState() override {
    std::cout << "  heard onAradInternalState(): " << status_->aradInternalState() << "\n";
  }

private:
  vu::Status const* status_;
};

} // namespace

int main() {
  Orv::Ptr<vu::Status> status = Orv::newObject<vu::Status>(Orv::Name("status"));
  Orv::Ptr<vu::AuditRequest> request = Orv::newObject<vu::AuditRequest>(Orv::Name("audit"));
  std::cout << "built " << status->name() << " and " << request->name() << "\n";

  Orv::Ptr<PrintingReactor> reactor = Orv::newObject<PrintingReactor>(status.ptr());
  reactor->isRegisteredNotifieeIs(true);
  reactor->notifierIs(status);
  std::cout << "reactor registered with " << reactor->name() << "\n";

  std::cout << "numVrfsIs(5):\n";
  status->numVrfsIs(5);
  std::cout << "numVrfsIs(5) again (no change, nothing heard):\n";
  status->numVrfsIs(5);
  std::cout << "statusResponseIdIs(42):\n";
  status->statusResponseIdIs(42);
  std::cout << "numBackupViaUpdatesInc(3):\n";
  auto const backups = status->numBackupViaUpdatesInc(3);
  std::cout << "  now " << backups << "\n";

  vu::RouteStats routes;
  routes.routes = 1200;
  routes.adjs = 35;
  routes.pendingRoutes = 4;
  std::cout << "ipv4RouteStatsIs(routes 1200, adjs 35, pendingRoutes 4):\n";
  status->ipv4RouteStatsIs(routes);
  std::cout << "ipv4RouteStatsIs(an equal copy) (compared by value, nothing heard):\n";
  vu::RouteStats const copy = routes;
  status->ipv4RouteStatsIs(copy);

  vu::InternalState suspended;
  suspended.v6RouteUpdateSuspended = true;
  std::cout << "aradInternalStateIs(v6RouteUpdateSuspended):\n";
  status->aradInternalStateIs(suspended);

  std::cout << "text forms now held:\n";
  std::cout << "  ipv4RouteStats    " << status->ipv4RouteStats() << "\n";
  std::cout << "  ipv6RouteStats    " << status->ipv6RouteStats() << "\n";
  std::cout << "  aradInternalState " << status->aradInternalState() << "\n";
  std::cout << "change counter " << status->changeCount() << ", attribute 263 is \""
            << status->attributeString(263) << "\"\n";
  return 0;
}
