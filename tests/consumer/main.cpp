#include <iostream>

#include <VornL3Unicast/Status.h>
#include <VornL3Unicast/Version.h>

namespace vu = Hardware::VornL3Unicast;

// A reactor: hears each effective change of the status it is registered with.
struct Printer : vu::Status::Notifiee {
  explicit Printer(vu::Status const* watched) : status(watched) {}
  void onNumVrfs() override { std::cout << "heard numVrfs " << status->numVrfs() << "\n"; }
  vu::Status const* status;
};

int main() {
  std::cout << "VornL3Unicast " << VORNL3UNICAST_VERSION_STRING << "\n";
  auto status = Orv::newObject<vu::Status>(Orv::Name("status"));
  auto printer = Orv::newObject<Printer>(status.ptr());
  printer->isRegisteredNotifieeIs(true);
  printer->notifierIs(status);

  status->numVrfsIs(5); // heard
  status->numVrfsIs(5); // the same value again: nothing to hear
  status->numVrfsIs(7); // heard

  vu::RouteStats routes;
  routes.routes = 1200;
  routes.adjs = 35;
  status->ipv4RouteStatsIs(routes);
  std::cout << status->name() << " ipv4RouteStats " << status->ipv4RouteStats() << "\n";
}
