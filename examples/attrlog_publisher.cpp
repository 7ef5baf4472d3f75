// Publisher half of the attribute-log example: owns a Status, listens on a Unix-domain
// socket, announces the Status to the mirror that connects and sends each change of numVrfs.
// Until the adapters' writers are built, the records are written here by hand, exactly as the
// writers will frame them.
//     attrlog_publisher /tmp/vorn.sock &   attrlog_mirror /tmp/vorn.sock
#include <iostream>
#include <string>
#include <unistd.h>

#include "Orv/SocketTransport.h"
#include "VornL3Unicast/Status.h"

namespace vu = Hardware::VornL3Unicast;
namespace alog = Orv::NboAttrLog;

int main(int argc, char** argv) {
  std::string const path = argc > 1 ? argv[1] : "/tmp/vorn-attrlog.sock";
  Orv::Ptr<vu::Status> status = Orv::newObject<vu::Status>(Orv::Name("status"));
  int const listener = alog::listenUnix(path);
  std::cout << "publisher: listening on " << path << "\n";
  alog::Endpoint endpoint;
  alog::SocketLink link(endpoint, alog::acceptOne(listener, 10000));
  Orv::EntityId const id = endpoint.nextEntityId();
  Orv::Ptr<alog::Out> out = endpoint.output();

  out->nextHeaderIs({Orv::EntityId(1), 136, true, 0, 0, false});
  out << alog::Out::TransactToken::begin;
  out->currentPayloadSectionIs(alog::Out::PayloadSection::type);
  out << Orv::TypeId(Orv::String8("Hardware::VornL3Unicast::Status"));
  out->currentPayloadSectionIs(alog::Out::PayloadSection::name);
  out << Orv::String8(status->name());
  out->currentPayloadSectionIs(alog::Out::PayloadSection::entityId);
  out << id << alog::Out::TransactToken::end;

  for (unsigned int v : {1u, 5u, 9u}) {
    status->numVrfsIs(v);
    std::cout << "publisher: numVrfs = " << status->numVrfs() << "\n";
    out->nextHeaderIs({id, 263, false, 4, 0, false});
    out << alog::Out::TransactToken::begin << status->numVrfs() << alog::Out::TransactToken::end;
  }
  while (endpoint.out()->unsentBytes() && link.isOpen())
    (void)link.step(100);
  std::cout << "publisher: sent " << endpoint.out()->framesQueued() << " frames\n";
  ::close(listener);
  return 0;
}
