// Two processes replicating over the attribute log: a publisher that owns a Status and
// changes it, and a mirror that attaches over a Unix-domain socket and prints every frame it
// hears, decoded as docs/wire-format.md describes it. Until the adapters' writers and reader
// are built, the publisher writes its records by hand, exactly as the writers will frame them,
// and the mirror shows the framing.
//     attrlog_pair                      both halves: forks the mirror, then publishes
//     attrlog_pair publisher PATH       one half each, in two shells
//     attrlog_pair mirror PATH
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Orv/Exception.h"
#include "Orv/SocketTransport.h"
#include "VornL3Unicast/Status.h"

namespace vu = Hardware::VornL3Unicast;
namespace alog = Orv::NboAttrLog;

namespace {

int publish(std::string const& path) {
  Orv::Ptr<vu::Status> status = Orv::newObject<vu::Status>(Orv::Name("status"));
  int const listener = alog::listenUnix(path);
  std::cout << "publisher: listening on " << path << std::endl;
  alog::Endpoint endpoint;
  alog::SocketLink link(endpoint, alog::acceptOne(listener, 10000));
  ::close(listener);
  ::unlink(path.c_str());
  Orv::EntityId const id = endpoint.nextEntityId();
  Orv::Ptr<alog::Out> out = endpoint.output();

  // The orphan record announces the Status: type, name, the entity id of its records.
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
    std::cout << "publisher: numVrfs = " << status->numVrfs() << std::endl;
    out->nextHeaderIs({id, 263, false, 4, 0, false});
    out << alog::Out::TransactToken::begin << status->numVrfs() << alog::Out::TransactToken::end;
  }
  while (endpoint.out()->unsentBytes() && link.isOpen())
    (void)link.step(100);
  std::cout << "publisher: sent " << endpoint.out()->framesQueued() << " frames" << std::endl;
  return 0;
}

std::uint64_t big(std::uint8_t const* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i)
    v = (v << 8) | p[i];
  return v;
}

void printFrames(std::vector<std::uint8_t> const& bytes, std::size_t& at) {
  while (bytes.size() - at >= 4) {
    std::size_t const length = big(&bytes[at], 4);
    if (bytes.size() - at < 4 + length)
      return;
    std::uint8_t const* f = &bytes[at + 4];
    if (f[0] == 1) {
      std::size_t const n = length - 22;
      std::cout << "mirror: record entity " << big(f + 1, 8) << " attribute "
                << static_cast<std::int32_t>(big(f + 9, 4)) << ", " << n << " payload bytes";
      if (n == 4)
        std::cout << ", u32 " << big(f + 22, 4);
      std::cout << std::endl;
    } else {
      std::cout << "mirror: marker entity " << big(f + 1, 8) << " attribute "
                << static_cast<std::int32_t>(big(f + 9, 4)) << " type " << big(f + 13, 4)
                << std::endl;
    }
    at += 4 + length;
  }
}

int mirror(std::string const& path) {
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    try {
      fd = alog::connectUnix(path);
    } catch (Orv::InternalException const&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the publisher starts up
    }
  }
  if (fd < 0) {
    std::cerr << "mirror: no publisher at " << path << std::endl;
    return 1;
  }
  alog::Endpoint endpoint;
  alog::SocketLink link(endpoint, fd);
  link.tapIs(true);
  std::size_t printed = 0;
  while (link.isOpen()) {
    (void)link.step(100);
    printFrames(link.tapped(), printed);
  }
  std::cout << "mirror: connection " << endpoint.closeReason() << std::endl;
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  std::string const role = argc > 1 ? argv[1] : "";
  std::string const path =
      argc > 2 ? argv[2] : "/tmp/vorn-attrlog-" + std::to_string(::getpid()) + ".sock";
  if (role == "publisher")
    return publish(path);
  if (role == "mirror")
    return mirror(path);
  pid_t const child = ::fork();
  if (child < 0)
    return 1;
  if (child == 0)
    ::_exit(mirror(path));
  int const rc = publish(path);
  int status = 0;
  ::waitpid(child, &status, 0);
  return rc != 0 ? rc : (WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}
