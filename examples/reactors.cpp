// Builds a few entities, registers a reactor that prints what it hears, and changes them.
#include <iostream>

#include "VornL3Unicast/AuditStatus.h"
#include "VornL3Unicast/Status.h"

namespace vu = Hardware::VornL3Unicast;

namespace {

class PrintingReactor : public vu::Status::Notifiee {
public:
  void onNumVrfs() override { std::cout << "  heard onNumVrfs()\n"; }
  void onStatusResponseId() override { std::cout << "  heard onStatusResponseId()\n"; }
  void onNumBackupViaUpdates() override { std::cout << "  heard onNumBackupViaUpdates()\n"; }
};

} // namespace

int main() {
  Orv::Ptr<vu::Status> status = Orv::newObject<vu::Status>(Orv::Name("status"));
  Orv::Ptr<vu::AuditRequest> request = Orv::newObject<vu::AuditRequest>(Orv::Name("audit"));
  std::cout << "built " << status->name() << " and " << request->name() << "\n";

  Orv::Ptr<PrintingReactor> reactor = Orv::newObject<PrintingReactor>();
  reactor->isRegisteredNotifieeIs(true);
  reactor->notifierIs(status);
  std::cout << "reactor registered with " << reactor->name() << "\n";

  std::cout << "numVrfsIs(5):\n";
  status->numVrfsIs(5);
  std::cout << "numVrfsIs(5) again (no change, nothing heard):\n";
  status->numVrfsIs(5);
  std::cout << "statusResponseIdIs(42):\n";
  status->statusResponseIdIs(42);
  std::cout << "numBackupViaUpdatesInc(3) -> " << status->numBackupViaUpdatesInc(3) << "\n";
  std::cout << "change counter " << status->changeCount() << ", attribute 263 is \""
            << status->attributeString(263) << "\"\n";
  return 0;
}
