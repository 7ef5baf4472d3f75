// The stream-socket transport of an endpoint: the same frames as the in-memory pair, over a
// connected, non-blocking stream socket (a socketpair, Unix-domain or TCP over IPv4 or IPv6).
//
// A link moves the endpoint's queued frames to the socket and the socket's bytes into the
// endpoint's ring, then pumps. Partial reads and writes are carried over; the room limit
// counts the bytes not yet written to the socket. A peer that closes, mid-frame or not, and a
// frame of impossible length close the endpoint cleanly. Nothing blocks except poll(2). One
// step reads and dispatches at most the endpoint's stepBudget bytes, so a flooding peer cannot
// hold the loop; what is left waits for the next step, which then does not wait in poll.
// The link is the endpoint's transport: when the endpoint closes, the link sends what is
// queued (close() only, for at most kCloseFlushMs), shuts the socket down and closes it, so
// the peer sees the link down at its next step.
//     auto [fa, fb] = Orv::NboAttrLog::socketPair();
//     Orv::NboAttrLog::SocketLink la(a, fa), lb(b, fb);
//     while (la.step(10) | lb.step(10)) {}
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Orv/Endpoint.h"

namespace Orv::NboAttrLog {

class SocketLink final : public Transport {
public:
  static constexpr int kCloseFlushMs = 100;

  // Takes over `fd` (made non-blocking), becomes the endpoint's transport and marks it up.
  SocketLink(Endpoint& endpoint, int fd);
  SocketLink(SocketLink const&) = delete;
  SocketLink& operator=(SocketLink const&) = delete;
  ~SocketLink();

  [[nodiscard]] int fd() const noexcept { return fd_; }
  [[nodiscard]] Endpoint& endpoint() const noexcept { return endpoint_; }
  // Writes at most this many bytes per write call (tests cut writes to one byte).
  void maxWriteIs(std::size_t n) noexcept { maxWrite_ = n ? n : 1; }
  // Keeps a copy of every byte read, for tests that compare the stream.
  void tapIs(bool on) noexcept { tap_ = on; }
  [[nodiscard]] std::vector<std::uint8_t> const& tapped() const noexcept { return tapped_; }

  // Writes what the socket takes now; returns the bytes written.
  std::size_t flush();
  // Reads what the socket has and the ring can take, pumping as it goes, within one step's
  // budget; returns the bytes read.
  std::size_t receive();
  // One poll of at most `timeoutMs` (none while bytes are left over from the last step), then
  // flush, receive, pump and the scheduled flow-outs. Returns whether anything moved.
  bool step(int timeoutMs);
  [[nodiscard]] bool isOpen() const noexcept { return fd_ >= 0; }
  // Whether the last step stopped at its budget with bytes still to read or dispatch.
  [[nodiscard]] bool hasLeftover() const noexcept {
    return fd_ >= 0 && (unread_ || endpoint_.frameReady());
  }
  // Every byte read from the socket.
  [[nodiscard]] std::uint64_t bytesRead() const noexcept { return read_; }

  void endpointClosing(bool orderly) noexcept override;
  void endpointClosed() noexcept override;

private:
  // What is left of one step's budget.
  struct Budget {
    std::size_t read;
    std::size_t dispatch;
  };
  [[nodiscard]] Budget budget() const noexcept;
  std::size_t receive(Budget& budget);
  std::size_t pump(Budget& budget);
  void shut(std::string reason);
  void release() noexcept;

  Endpoint& endpoint_;
  int fd_;
  std::size_t maxWrite_ = SIZE_MAX;
  bool tap_ = false;
  bool unread_ = false;
  std::uint64_t read_ = 0;
  std::vector<std::uint8_t> tapped_;
};

// A connected pair of Unix-domain stream sockets. Raises Orv::InternalException on failure.
[[nodiscard]] std::pair<int, int> socketPair();
// A listening socket: Unix-domain at `path` (an existing file there is replaced), or TCP on
// the loopback address of the family (AF_INET or AF_INET6) at an ephemeral port.
[[nodiscard]] int listenUnix(std::string const& path);
[[nodiscard]] int listenTcp(int family, std::uint16_t* port);
[[nodiscard]] int connectUnix(std::string const& path);
[[nodiscard]] int connectTcp(int family, std::uint16_t port);
// Accepts one connection, waiting up to `timeoutMs`.
[[nodiscard]] int acceptOne(int listener, int timeoutMs);

} // namespace Orv::NboAttrLog
