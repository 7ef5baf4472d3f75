// Mirror half of the attribute-log example: connects to the publisher's Unix-domain socket
// and prints every frame it hears, decoded as the wire format describes it, until the
// publisher closes. Applying the records to a mirror Status is the reader's work; until it
// is built, this shows the framing.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "Orv/Exception.h"
#include "Orv/SocketTransport.h"

namespace alog = Orv::NboAttrLog;

namespace {

std::uint64_t big(std::uint8_t const* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i)
    v = (v << 8) | p[i];
  return v;
}

void print(std::vector<std::uint8_t> const& bytes, std::size_t& at) {
  while (bytes.size() - at >= 4) {
    std::size_t const length = big(&bytes[at], 4);
    if (bytes.size() - at < 4 + length)
      return;
    std::uint8_t const* f = &bytes[at + 4];
    if (f[0] == 1) {
      auto const aid = static_cast<std::int32_t>(big(f + 9, 4));
      std::size_t const n = length - 22;
      std::cout << "mirror: record entity " << big(f + 1, 8) << " attribute " << aid << ", " << n
                << " payload bytes";
      if (n == 4)
        std::cout << ", u32 " << big(f + 22, 4);
      std::cout << "\n";
    } else {
      std::cout << "mirror: marker entity " << big(f + 1, 8) << " attribute "
                << static_cast<std::int32_t>(big(f + 9, 4)) << " type " << big(f + 13, 4) << "\n";
    }
    at += 4 + length;
  }
}

} // namespace

int main(int argc, char** argv) {
  std::string const path = argc > 1 ? argv[1] : "/tmp/vorn-attrlog.sock";
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    try {
      fd = alog::connectUnix(path);
    } catch (Orv::InternalException const&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the publisher starts up
    }
  }
  if (fd < 0) {
    std::cerr << "mirror: no publisher at " << path << "\n";
    return 1;
  }
  alog::Endpoint endpoint;
  alog::SocketLink link(endpoint, fd);
  link.tapIs(true);
  std::size_t printed = 0;
  while (link.isOpen()) {
    (void)link.step(100);
    print(link.tapped(), printed);
  }
  std::cout << "mirror: connection " << endpoint.closeReason() << "\n";
  return 0;
}
