// The stream-socket transport: non-blocking reads and writes driven by poll(2).
#include "Orv/SocketTransport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Orv/Exception.h"

namespace Orv::NboAttrLog {

namespace {

// Reads errno, so callers that clean up first must save and restore it around the cleanup.
[[noreturn]] void fail(std::string const& what) {
  throwInternalException(String8(what + ": " + std::strerror(errno)));
}

void nonBlocking(int fd) {
  int const flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    fail("socket transport: fcntl");
}

sockaddr_un unixAddress(std::string const& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // A path as long as the field is refused too, since the copy below includes the terminating
  // zero.
  if (path.size() >= sizeof a.sun_path)
    throwInternalException(String8("socket transport: path too long: " + path));
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

// The loopback address of `family` (AF_INET or AF_INET6) at `port`; returns its length.
socklen_t loopback(int family, std::uint16_t port, sockaddr_storage& s) {
  s = {};
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&s);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(port);
    return sizeof *a;
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&s);
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a->sin_port = htons(port);
  return sizeof *a;
}

} // namespace

// The link takes over the descriptor and closes it in release(). The endpoint gets its transport
// before it is set up, so whatever reacts to that already finds the link in place.
SocketLink::SocketLink(Endpoint& endpoint, int fd) : endpoint_(endpoint), fd_(fd) {
  nonBlocking(fd_);
  endpoint_.transportIs(this);
  endpoint_.upIs(true);
}

SocketLink::~SocketLink() {
  // The endpoint may have been given another transport by now, which must stay.
  if (endpoint_.transport() == this)
    endpoint_.transportIs(nullptr);
  release();
}

// A descriptor of -1 marks the link as closed. The other methods test for it, and it makes a
// second release harmless.
void SocketLink::release() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// The descriptor goes first, so endpointClosing() and endpointClosed() find nothing left to do if
// closing the endpoint calls them.
void SocketLink::shut(std::string reason) {
  release();
  endpoint_.closeFor(std::move(reason));
}

// An orderly close blocks here for up to kCloseFlushMs to send what is queued; any other close
// drops it. The deadline is fixed once, so signals and partial writes cannot stretch the wait.
void SocketLink::endpointClosing(bool orderly) noexcept {
  if (!orderly || fd_ < 0)
    return;
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseFlushMs);
  ConnectionOut& out = *endpoint_.out();
  while (out.unsentBytes()) {
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    pollfd p{fd_, POLLOUT, 0};
    int const n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR)
      break;
    if (n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
      break;
    if (n <= 0 || !(p.revents & POLLOUT))
      continue;
    std::span<std::uint8_t const> const bytes = out.unsent();
    ssize_t const w = ::send(fd_, bytes.data(), std::min(bytes.size(), maxWrite_), MSG_NOSIGNAL);
    if (w > 0)
      out.consumed(static_cast<std::size_t>(w));
    else if (w < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
      break; // the endpoint is closing anyway
  }
}

void SocketLink::endpointClosed() noexcept {
  // shutdown ends the connection itself, even if another descriptor still refers to the same
  // socket; close alone would not.
  if (fd_ >= 0)
    (void)::shutdown(fd_, SHUT_RDWR);
  release();
}

std::size_t SocketLink::flush() {
  std::size_t written = 0;
  ConnectionOut& out = *endpoint_.out();
  while (fd_ >= 0 && out.unsentBytes()) {
    // Fetched anew each round, because consumed() may compact the queue and move the bytes.
    std::span<std::uint8_t const> const bytes = out.unsent();
    std::size_t const n = bytes.size() < maxWrite_ ? bytes.size() : maxWrite_;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // could end the process.
    ssize_t const w = ::send(fd_, bytes.data(), n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        break;
      shut("peer gone: " + std::string(std::strerror(errno)));
      break;
    }
    out.consumed(static_cast<std::size_t>(w));
    written += static_cast<std::size_t>(w);
    if (maxWrite_ != SIZE_MAX)
      break; // a cut writer hands the socket one piece per step
  }
  return written;
}

// The step budget is raised to at least one largest frame with its 4-byte length, so that a big
// frame can still get through. An option of 1000 with a maximum message of 5000 gives 5004 for
// reading and the same for dispatching.
SocketLink::Budget SocketLink::budget() const noexcept {
  std::size_t const largest = 4 + endpoint_.out()->maxMessageSize();
  std::size_t const b = std::max(endpoint_.options().stepBudget, largest);
  return {b, b};
}

// Charges the budget with the bytes the endpoint dispatched, measured as the difference of its
// running total.
std::size_t SocketLink::pump(Budget& budget) {
  std::uint64_t const before = endpoint_.bytesDispatched();
  std::size_t const frames = endpoint_.pump(budget.dispatch);
  budget.dispatch -= static_cast<std::size_t>(endpoint_.bytesDispatched() - before);
  return frames;
}

std::size_t SocketLink::receive() {
  Budget b = budget();
  return receive(b);
}

// Each round dispatches before it reads, which frees room in the window. If a complete frame is
// still waiting afterwards, reading stops, so a fast peer is held back by the socket and not by
// growing memory. The budget is a reference so that step() can go on with what is left.
std::size_t SocketLink::receive(Budget& budget) {
  std::size_t got = 0;
  unread_ = false;
  while (fd_ >= 0 && endpoint_.isUp()) {
    (void)pump(budget);
    if (!endpoint_.isUp() || endpoint_.frameReady())
      break; // closed, or the frames left wait for the next step's budget
    if (budget.read == 0) {
      unread_ = true; // the socket may hold more
      break;
    }
    std::span<std::uint8_t> const window = endpoint_.receiveWindow();
    std::size_t const room = std::min({window.size(), budget.read, std::size_t{65536}});
    if (room == 0)
      break;
    ssize_t const r = ::recv(fd_, window.data(), room, 0);
    if (r < 0) {
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        shut("peer gone: " + std::string(std::strerror(errno)));
      break;
    }
    if (r == 0) { // every complete frame before the end has been dispatched
      // The pump at the top of the loop has taken the complete frames, so bytes still in the ring
      // belong to a frame that was cut off.
      shut(endpoint_.ringUsed() ? "peer closed mid-frame" : "peer closed");
      break;
    }
    std::span<std::uint8_t const> const bytes(window.data(), static_cast<std::size_t>(r));
    if (tap_)
      tapped_.insert(tapped_.end(), bytes.begin(), bytes.end());
    endpoint_.received(bytes.size());
    got += bytes.size();
    read_ += bytes.size();
    budget.read -= bytes.size();
  }
  if (fd_ >= 0 && !endpoint_.isUp()) { // a framing error closed the endpoint
    ::close(fd_);
    fd_ = -1;
  }
  return got;
}

// Runs one round of sending, receiving, dispatching and flow-outs, and returns whether anything
// moved. A link that closes while receiving counts as movement; one already closed returns false
// at once.
bool SocketLink::step(int timeoutMs) {
  if (fd_ < 0)
    return false;
  pollfd p{fd_, POLLIN, 0};
  if (endpoint_.out()->unsentBytes())
    p.events |= POLLOUT;
  bool const leftover = hasLeftover();
  // With work left from the last step the poll must not wait, since the socket itself may have
  // nothing new to wake it.
  int const n = ::poll(&p, 1, leftover ? 0 : timeoutMs);
  if (n < 0 && errno != EINTR)
    fail("socket transport: poll");
  Budget b = budget();
  std::uint64_t const dispatched = endpoint_.bytesDispatched();
  bool moved = false;
  if (n > 0 && (p.revents & POLLOUT))
    moved |= flush() > 0;
  // Hang-up and error events also go to receive(), where recv reports the end or the error and the
  // link is shut with a reason.
  if (leftover || (n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))))
    moved |= receive(b) > 0 || fd_ < 0;
  (void)pump(b);
  moved |= endpoint_.bytesDispatched() != dispatched;
  moved |= endpoint_.runFlowOuts() > 0;
  // A second flush sends what the dispatch and the flow-outs have just queued, without waiting for
  // the next step.
  if (fd_ >= 0 && endpoint_.out()->unsentBytes())
    moved |= flush() > 0;
  return moved;
}

std::pair<int, int> socketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) < 0)
    fail("socket transport: socketpair");
  return {fds[0], fds[1]};
}

// A file already at the path is removed first, because bind fails on an existing name.
int listenUnix(std::string const& path) {
  int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0)
    fail("socket transport: socket");
  ::unlink(path.c_str());
  sockaddr_un const a = unixAddress(path);
  if (::bind(fd, reinterpret_cast<sockaddr const*>(&a), sizeof a) < 0 || ::listen(fd, 4) < 0) {
    int const e = errno;
    ::close(fd);
    // close may change errno, which fail() is about to report.
    errno = e;
    fail("socket transport: listen on " + path);
  }
  return fd;
}

int connectUnix(std::string const& path) {
  int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0)
    fail("socket transport: socket");
  sockaddr_un const a = unixAddress(path);
  if (::connect(fd, reinterpret_cast<sockaddr const*>(&a), sizeof a) < 0) {
    int const e = errno;
    ::close(fd);
    errno = e;
    fail("socket transport: connect to " + path);
  }
  return fd;
}

int listenTcp(int family, std::uint16_t* port) {
  int const fd = ::socket(family, SOCK_STREAM, 0);
  if (fd < 0)
    fail("socket transport: socket");
  int const one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage s;
  // Port 0 lets the system choose a free port. getsockname then writes the chosen one back into
  // the same address, and the caller receives it in host byte order.
  socklen_t len = loopback(family, 0, s);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&s), len) < 0 || ::listen(fd, 4) < 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len) < 0) {
    int const e = errno;
    ::close(fd);
    errno = e;
    fail("socket transport: TCP listen");
  }
  *port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
  return fd;
}

int connectTcp(int family, std::uint16_t port) {
  int const fd = ::socket(family, SOCK_STREAM, 0);
  if (fd < 0)
    fail("socket transport: socket");
  sockaddr_storage s;
  socklen_t const len = loopback(family, port, s);
  // The socket is still blocking here, so connect waits for its result. It becomes non-blocking
  // when a SocketLink takes it over.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&s), len) < 0) {
    int const e = errno;
    ::close(fd);
    errno = e;
    fail("socket transport: TCP connect");
  }
  return fd;
}

// A timeout, a signal and a failed poll all end in the same exception. A negative timeout waits
// without limit, and the listener stays open for further calls.
int acceptOne(int listener, int timeoutMs) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0)
    throwInternalException("socket transport: no connection to accept");
  int const fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0)
    fail("socket transport: accept");
  return fd;
}

} // namespace Orv::NboAttrLog
