// Replication between two processes over TCP loopback: a source process makes N effective
// changes of a Status (singular values, ordered and hashed collections, the children's own
// attributes, a child replaced now and then) and a forked mirror process applies them, each
// pinned to a CPU of its own. Timed from the first change until the mirror has dispatched the
// last frame; the mirror then sends a digest of its whole state, which must equal the
// source's. The baseline sends the same bytes between two processes pinned the same way over a
// plain TCP socket. Process start-up, the connection and the initial sync are not timed.
// VORN_BENCH_CHANGES sets N (default 1,000,000), e.g. for a profile of a shorter run;
// VORN_BENCH_MIRROR_CPU the mirror's CPU (default: the next one after the source's);
// VORN_BENCH_STATE_DIR a folder where both processes write each state text they digest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Orv/GenericIf.h"
#include "Orv/SocketTransport.h"
#include "VornL3Unicast/Status.h"

namespace {

namespace VL = Hardware::VornL3Unicast;
namespace alog = Orv::NboAttrLog;
using Clock = std::chrono::steady_clock;
using Hardware::Vorn::FapId;

std::uint64_t changesPerRun() {
  char const* n = std::getenv("VORN_BENCH_CHANGES");
  return n && *n ? std::strtoull(n, nullptr, 10) : 1000000;
}

// ---- the workload ------------------------------------------------------------------------

constexpr unsigned kOrderedKeys = 4096;
constexpr unsigned kHashedKeys = 4096;
constexpr unsigned kFapKeys = 1024;
constexpr unsigned kChildKeys = 256;
constexpr unsigned kReplaceEvery = 10000;
// A child's replacement makes two change-counter steps (the old child's removal and the new
// one's arrival); every other change one.
constexpr unsigned kReplaced = 2;
// Values before the first change stay below this; every change stores a later one.
constexpr std::uint32_t kFirstValue = 1u << 24;

std::uint32_t hashedKey(unsigned k) { return k * 2654435761u; }

// The source before the first change: every collection half full, both children present.
Orv::Ptr<VL::Status> newSource() {
  Orv::Ptr<VL::Status> s = Orv::newObject<VL::Status>(Orv::Name("s"));
  for (unsigned k = 0; k < kOrderedKeys; k += 2)
    s->aradLpmBankPercentFreeIs(k, k + 1);
  for (unsigned k = 0; k < kHashedKeys; k += 2)
    s->inUseArpBanksIs(hashedKey(k), k % 4 == 0);
  for (unsigned k = 0; k < kFapKeys; k += 2)
    s->inUseArpEntriesIs(FapId(k), k + 1);
  for (Orv::Ptr<VL::LemRouteStats> const& c :
       {s->lemV4RouteStatsIs(Orv::Name("v4-0")), s->lemV6RouteStatsIs(Orv::Name("v6"))})
    for (unsigned k = 0; k < kChildKeys; k += 2) {
      c->routeCountIs(k, k + 1);
      c->prefixLenInLemIs(k, true);
    }
  return s;
}

// The changes, drawn from a seeded generator so the replay below makes the same ones. Each
// is effective: a set stores a value never stored before, a flag is flipped, a delete
// removes a present key, a replacement gives the child a new name.
class Workload {
public:
  // One change; returns the change-counter steps it makes.
  unsigned change(VL::Status& s) {
    std::uint64_t const r = next();
    unsigned const what = static_cast<unsigned>(r % 100);
    auto const x = static_cast<unsigned>(r >> 32);
    bool const drop = (x >> 24) % 8 == 0;
    std::uint32_t const v = ++value_;
    if (++made_ % kReplaceEvery == 0) {
      retired_ += s.lemV4RouteStats()->changeCount();
      (void)s.lemV4RouteStatsIs(Orv::Name("v4-" + std::to_string(made_ / kReplaceEvery)));
      return kReplaced;
    }
    if (what < 15)
      singular(s, x % 6, v);
    else if (what < 45)
      ordered(s, x % kOrderedKeys, v, drop);
    else if (what < 70)
      hashed(s, hashedKey(x % kHashedKeys), (x >> 16) % 2 == 0, drop);
    else if (what < 80) {
      FapId const k(x % kFapKeys);
      if (drop && s.inUseArpEntries(k) != 0)
        (void)s.inUseArpEntriesDel(k);
      else
        s.inUseArpEntriesIs(k, v);
    } else
      child(x % 2 ? *s.lemV4RouteStats() : *s.lemV6RouteStats(), x >> 1, v, drop);
    return 1;
  }

  // The change counters of the source and of every child it has had, for checking that the
  // changes made the steps they claim.
  [[nodiscard]] std::uint64_t counted(VL::Status const& s) const {
    return retired_ + s.changeCount() + s.lemV4RouteStats()->changeCount() +
           s.lemV6RouteStats()->changeCount();
  }

private:
  std::uint64_t next() { // splitmix64
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }

  static void singular(VL::Status& s, unsigned which, std::uint32_t v) {
    switch (which) {
    case 0:
      s.numVrfsIs(v);
      break;
    case 1:
      s.statusResponseIdIs(v);
      break;
    case 2: {
      VL::RouteStats st;
      st.routes = v;
      st.adjs = v / 2;
      s.ipv4RouteStatsIs(st);
      break;
    }
    case 3:
      s.displayAradStatsIs(!s.displayAradStats());
      break;
    case 4: {
      VL::TimingMarkers t = s.timingMarkers();
      t.lastRouteUpdateTime = v;
      s.timingMarkersIs(t);
      break;
    }
    default: {
      VL::LpmStats l = s.aradLpmStats();
      l.routes = v;
      if (l.tbaStats.size() == 0)
        l.tbaStats = Orv::String8("bank 0: 40% free, bank 1: 12%");
      s.aradLpmStatsIs(l);
      break;
    }
    }
  }

  static void ordered(VL::Status& s, unsigned k, std::uint32_t v, bool drop) {
    if (drop && s.aradLpmBankPercentFree(k) != 0) // a present entry is never 0
      (void)s.aradLpmBankPercentFreeDel(k);
    else
      s.aradLpmBankPercentFreeIs(k, v);
  }

  static void hashed(VL::Status& s, std::uint32_t k, bool flag, bool drop) {
    auto const* entry = s.orvInUseArpBanksMap().find(k);
    if (!entry)
      s.inUseArpBanksIs(k, flag);
    else if (drop)
      (void)s.inUseArpBanksDel(k);
    else
      s.inUseArpBanksIs(k, !s.inUseArpBanks(k));
  }

  static void child(VL::LemRouteStats& c, unsigned x, std::uint32_t v, bool drop) {
    unsigned const k = (x >> 2) % kChildKeys;
    switch (x % 4) {
    case 0:
      c.hostCountIs(v);
      break;
    case 1:
      if (drop && c.orvPrefixLenInLemMap().find(k))
        (void)c.prefixLenInLemDel(k);
      else
        c.prefixLenInLemIs(k, !c.prefixLenInLem(k));
      break;
    default:
      if (drop && c.routeCount(k) != 0)
        (void)c.routeCountDel(k);
      else
        c.routeCountIs(k, v);
      break;
    }
  }

  std::uint64_t state_ = 29;
  std::uint32_t value_ = kFirstValue;
  std::uint64_t made_ = 0;
  std::uint64_t retired_ = 0;
};

// ---- the state digest --------------------------------------------------------------------

// Every attribute of the entity through its descriptor: a value as its text, a collection as
// its members sorted (a hashed one iterates in an order its history decides); a child's
// state is appended by the caller.
void appendState(Orv::GenericIf& w, std::string& out) {
  using Op = Orv::GenericIf::AttributeOp;
  std::vector<std::string> members;
  for (Orv::Ptr<Orv::OrvAttr> const& a : w.type()->type_Attr().attrs()) {
    out += a->name().str();
    out += '=';
    if (a->keyType()) {
      members.clear();
      for (auto it = w.attributeIteratorConst(a->id()); w.attributeIterator_nonNull(it);
           w.attributeIterator_iterInc(it))
        members.push_back(w.attributeIterator_iterKey(it)->strRep().str() + ":" +
                          w.attributeIterator_iterObj(it)->strRep().str());
      std::sort(members.begin(), members.end());
      for (std::string const& m : members)
        out += m + ",";
    } else if (a->instantiating()) {
      out += "child"; // its path names the directory it lives in; its state follows
    } else if (Orv::Ptr<Orv::GenericIf> v =
                   w.attributeOp(Op{a->id(), Op::opGet}, nullptr, nullptr)) {
      out += v->strRep().str();
    }
    out += ';';
  }
}

// The state text of the Status and its children (with their names), as an FNV-1a hash.
std::uint64_t digest(VL::Status& s) {
  std::string text;
  Orv::Ptr<Orv::GenericIf> const w = VL::Status::_fwkType()->genericIf_(&s, true);
  appendState(*w, text);
  for (Orv::Ptr<VL::LemRouteStats> const& c : {s.lemV4RouteStats(), s.lemV6RouteStats()}) {
    text += c ? c->name().str() : std::string("none");
    if (c) {
      Orv::Ptr<Orv::GenericIf> const cw = VL::LemRouteStats::_fwkType()->genericIf_(c.ptr(), true);
      appendState(*cw, text);
    }
  }
  if (char const* dir = std::getenv("VORN_BENCH_STATE_DIR")) {
    static unsigned dumps = 0;
    std::string const path =
        std::string(dir) + "/state-" + std::to_string(::getpid()) + "-" + std::to_string(dumps++);
    if (std::FILE* f = std::fopen(path.c_str(), "w")) {
      (void)std::fwrite(text.data(), 1, text.size(), f);
      (void)std::fclose(f);
    }
  }
  std::uint64_t h = 1469598103934665603u;
  for (char ch : text)
    h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211u;
  return h;
}

// ---- processes ---------------------------------------------------------------------------

// The source runs on the first CPU this process may use, the mirror on the next one it may
// use, or else on the next one of the machine.
struct Cpus {
  int source = -1;
  int mirror = -1;
};

Cpus pickCpus() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  Cpus c;
  if (::sched_getaffinity(0, sizeof mask, &mask) != 0)
    return c;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &mask))
      (c.source < 0 ? c.source : c.mirror < 0 ? c.mirror : i) = i;
  if (char const* m = std::getenv("VORN_BENCH_MIRROR_CPU"); m && *m)
    c.mirror = std::atoi(m);
  else if (c.mirror < 0)
    c.mirror = (c.source + 1) % static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
  return c;
}

bool pinTo(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE)
    return false;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  CPU_SET(cpu, &mask);
  return ::sched_setaffinity(0, sizeof mask, &mask) == 0;
}

// Pins this process to one CPU for its lifetime, then gives back the CPUs it had.
class Pinned {
public:
  explicit Pinned(int cpu) {
    CPU_ZERO(&saved_);
    (void)::sched_getaffinity(0, sizeof saved_, &saved_);
    ok_ = pinTo(cpu);
  }
  Pinned(Pinned const&) = delete;
  Pinned& operator=(Pinned const&) = delete;
  ~Pinned() { (void)::sched_setaffinity(0, sizeof saved_, &saved_); }
  [[nodiscard]] bool ok() const noexcept { return ok_; }

private:
  cpu_set_t saved_;
  bool ok_ = false;
};

// The control channel between the two processes: 64-bit words on a blocking socket pair.
void put(int fd, std::uint64_t v) {
  auto const* p = reinterpret_cast<char const*>(&v);
  for (std::size_t done = 0; done < sizeof v;) {
    ssize_t const w = ::send(fd, p + done, sizeof v - done, MSG_NOSIGNAL);
    if (w <= 0 && errno != EINTR)
      throw std::runtime_error("control channel closed");
    done += w > 0 ? static_cast<std::size_t>(w) : 0;
  }
}

// The next word, waiting at most `timeoutMs`; nothing when none came in time.
std::optional<std::uint64_t> take(int fd, int timeoutMs) {
  std::uint64_t v = 0;
  auto* p = reinterpret_cast<char*>(&v);
  for (std::size_t done = 0; done < sizeof v;) {
    pollfd pf{fd, POLLIN, 0};
    if (::poll(&pf, 1, done ? 10000 : timeoutMs) <= 0)
      return std::nullopt;
    ssize_t const r = ::read(fd, p + done, sizeof v - done);
    if (r == 0 || (r < 0 && errno != EINTR))
      return std::nullopt;
    done += r > 0 ? static_cast<std::size_t>(r) : 0;
  }
  return v;
}

std::uint64_t mustTake(int fd) {
  if (std::optional<std::uint64_t> v = take(fd, 120000))
    return *v;
  throw std::runtime_error("the other process did not answer");
}

// The payload bytes the kernel has received on a TCP socket.
std::uint64_t bytesReceived(int fd) {
  tcp_info info{};
  socklen_t n = sizeof info;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &n) == 0 ? info.tcpi_bytes_received : 0;
}

// A forked process running `body`; its result is the exit status. The benchmark's own output
// is flushed first and never again by the child.
template <class Body> pid_t spawn(Body body) {
  std::fflush(nullptr);
  pid_t const pid = ::fork();
  if (pid == 0) {
    int rc = 3;
    try {
      rc = body();
    } catch (...) {
    }
    ::_exit(rc);
  }
  if (pid < 0)
    throw std::runtime_error("fork failed");
  return pid;
}

// Waits for the process (killed first when asked); true when it exited with 0.
bool reap(pid_t pid, bool kill) {
  if (kill)
    (void)::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A listening TCP socket on the loopback address, the control pair and the other process;
// whatever is left open when a run ends is closed, and a process still running is killed.
struct Peer {
  std::uint16_t port = 0;
  int listener = alog::listenTcp(AF_INET, &port);
  int control[2] = {-1, -1};
  pid_t pid = -1;
  Peer() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, control) != 0) {
      ::close(listener);
      throw std::runtime_error("socketpair failed");
    }
  }
  Peer(Peer const&) = delete;
  Peer& operator=(Peer const&) = delete;
  // Forks `body(port, control)` and accepts its connection.
  template <class Body> int start(Body body) {
    pid = spawn([&] {
      ::close(listener);
      ::close(control[0]);
      return body(port, control[1]);
    });
    ::close(control[1]);
    control[1] = -1;
    int const fd = alog::acceptOne(listener, 10000);
    ::close(listener);
    listener = -1;
    return fd;
  }
  // The other process's verdict once it is done.
  bool finish() {
    bool const ok = reap(pid, false);
    pid = -1;
    return ok;
  }
  ~Peer() {
    if (pid > 0)
      (void)reap(pid, true);
    for (int fd : {listener, control[0], control[1]})
      if (fd >= 0)
        ::close(fd);
  }
};

// ---- the mirror ----------------------------------------------------------------------------

// Steps the link until the endpoint has dispatched as many frames as the source says it
// queued (the count comes on the control channel once the source has sent everything). When
// nothing moves it waits for either channel, so the count is seen as soon as it comes. Kept
// apart, like the source's loop, for profiles.
[[gnu::noinline]] bool applyAll(alog::SocketLink& link, int control) {
  std::optional<std::uint64_t> want;
  auto idleSince = Clock::now();
  while (!want || link.endpoint().framesDispatched() < *want) {
    if (!link.isOpen())
      return false;
    if (link.step(0)) {
      idleSince = Clock::now();
      continue;
    }
    if (Clock::now() - idleSince > std::chrono::seconds(60))
      return false;
    pollfd both[2] = {{link.fd(), POLLIN, 0}, {control, POLLIN, 0}};
    if (::poll(both, 2, 100) > 0 && !want && both[1].revents != 0)
      want = take(control, 0);
  }
  return true;
}

// The mirror process: applies the initial sync, then the changes; after each it answers
// "applied" at once, then the digest of its state and the bytes it received since the sync.
int mirror(std::uint16_t port, int control, int cpu) {
  (void)pinTo(cpu);
  alog::Endpoint ep;
  alog::SocketLink link(ep, alog::connectTcp(AF_INET, port));
  std::uint64_t atSync = 0;
  for (int phase = 0; phase < 2; ++phase) {
    if (!applyAll(link, control))
      return 4;
    put(control, 1);
    std::uint64_t const received = bytesReceived(link.fd());
    Orv::Dir::Entry* e = ep.root()->entry(Orv::Name("s"));
    auto* m = e ? dynamic_cast<VL::Status*>(e->entity().ptr()) : nullptr;
    if (!m)
      return 5;
    put(control, digest(*m));
    put(control, received - atSync);
    put(control, ep.errors().size());
    atSync = received;
  }
  auto const deadline = Clock::now() + std::chrono::seconds(60);
  while (link.isOpen() && Clock::now() < deadline)
    (void)link.step(100);
  return link.isOpen() ? 6 : 0;
}

// ---- the source ----------------------------------------------------------------------------

// The source writes to the socket whenever this much is queued, and waits for the socket to
// take what it has once a little more is queued (so it never runs out of room).
constexpr std::size_t kFlushAt = 64 * 1024;
constexpr std::size_t kHighWater = 1024 * 1024;

// Runs the scheduled flow-outs until none is left. A replaced child's new adapter owes the
// peer its sync, and until its flow-out runs the child's changes are only marked, so what goes
// on the wire depends on when it runs: the source and the replay both run it right after the
// replacement.
void finishFlowOuts(alog::Endpoint& ep) {
  for (int rounds = 0; ep.demuxer()->flowOuts() != 0; ++rounds) {
    if (rounds == 100000)
      throw std::runtime_error("the flow-outs do not finish");
    (void)ep.runFlowOuts();
  }
}

// The same changes replayed into an endpoint of this process: the bytes the source puts on
// the wire after its initial sync, for the baseline to send.
std::vector<std::uint8_t> const& replay() {
  static std::vector<std::uint8_t> const r = [] {
    std::vector<std::uint8_t> out;
    alog::Endpoint ep;
    ep.upIs(true);
    Orv::Ptr<VL::Status> s = newSource();
    (void)ep.mount(s);
    finishFlowOuts(ep);
    ep.out()->clearQueue();
    auto const collect = [&] {
      std::span<std::uint8_t const> const u = ep.out()->unsent();
      out.insert(out.end(), u.begin(), u.end());
      ep.out()->clearQueue();
    };
    Workload w;
    std::uint64_t const n = changesPerRun();
    for (std::uint64_t i = 0; i < n; ++i) {
      if (w.change(*s) == kReplaced)
        finishFlowOuts(ep);
      if (ep.out()->unsentBytes() >= kFlushAt) {
        (void)ep.runFlowOuts();
        collect();
      }
    }
    finishFlowOuts(ep);
    collect();
    return out;
  }();
  return r;
}

struct Result {
  double seconds = 0;
  std::uint64_t wireBytes = 0;
  std::string error;
};

// Steps until everything queued is on the socket and no flow-out is left.
bool drain(alog::SocketLink& link) {
  alog::Endpoint& ep = link.endpoint();
  auto const deadline = Clock::now() + std::chrono::seconds(60);
  while (ep.out()->unsentBytes() != 0 || ep.demuxer()->flowOuts() != 0) {
    if (!link.isOpen() || Clock::now() > deadline)
      return false;
    (void)link.step(10);
  }
  return true;
}

// Reads the mirror's answer to a phase: "applied", then its digest, bytes and errors.
std::string checkMirror(int control, VL::Status& s, std::uint64_t* wireBytes) {
  std::uint64_t const mirrored = mustTake(control);
  std::uint64_t const bytes = mustTake(control);
  std::uint64_t const errors = mustTake(control);
  if (wireBytes)
    *wireBytes = bytes;
  if (errors != 0)
    return "the mirror logged errors";
  if (mirrored != digest(s))
    return "the mirror differs from the source";
  return {};
}

// The source's timed loop, apart so that a profile can be limited to it; returns the
// change-counter steps the changes claim.
[[gnu::noinline]] std::uint64_t makeChanges(Workload& w, VL::Status& s, alog::SocketLink& link,
                                            std::uint64_t n) {
  alog::ConnectionOut const& out = *link.endpoint().out();
  std::uint64_t steps = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    unsigned const made = w.change(s);
    steps += made;
    if (made == kReplaced)
      finishFlowOuts(link.endpoint());
    if (out.unsentBytes() >= kFlushAt) {
      (void)link.step(0);
      while (out.unsentBytes() >= kHighWater && link.isOpen())
        (void)link.step(10);
    }
  }
  return steps;
}

Result runOurs(Cpus const& cpus, std::uint64_t n) {
  Result r;
  Peer peer;
  int const fd = peer.start(
      [&](std::uint16_t port, int control) { return mirror(port, control, cpus.mirror); });
  int const control = peer.control[0];
  {
    Pinned const pin(cpus.source);
    alog::Endpoint ep;
    alog::SocketLink link(ep, fd);
    Orv::Ptr<VL::Status> s = newSource();
    (void)ep.mount(s);
    if (!drain(link))
      return {0, 0, "the initial sync did not go out"};
    put(control, ep.out()->framesQueued());
    (void)mustTake(control);
    if (r.error = checkMirror(control, *s, nullptr); !r.error.empty())
      return r;

    Workload w;
    std::uint64_t const counted = w.counted(*s);
    auto const t0 = Clock::now();
    std::uint64_t const steps = makeChanges(w, *s, link, n);
    if (!drain(link))
      return {0, 0, "the changes did not go out"};
    put(control, ep.out()->framesQueued());
    (void)mustTake(control);
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (r.error = checkMirror(control, *s, &r.wireBytes); !r.error.empty())
      return r;
    if (w.counted(*s) - counted != steps)
      return {0, 0, "a change was not effective"};
    if (!ep.errors().empty())
      return {0, 0, "the source logged errors"};
  }
  if (!peer.finish())
    return {0, 0, "the mirror failed"};
  return r;
}

// ---- the plain TCP baseline ----------------------------------------------------------------

constexpr std::size_t kChunk = 64 * 1024;

int sink(std::uint16_t port, int control, int cpu) {
  (void)pinTo(cpu);
  int const fd = alog::connectTcp(AF_INET, port);
  std::uint64_t const want = mustTake(control);
  put(control, 1);
  std::vector<std::uint8_t> buf(kChunk);
  std::uint64_t got = 0;
  while (got < want) {
    ssize_t const r = ::recv(fd, buf.data(), buf.size(), 0);
    if (r <= 0 && errno != EINTR)
      return 4;
    got += r > 0 ? static_cast<std::uint64_t>(r) : 0;
  }
  put(control, got);
  ::close(fd);
  return 0;
}

Result runPlain(Cpus const& cpus, std::vector<std::uint8_t> const& bytes) {
  Result r;
  Peer peer;
  int const fd =
      peer.start([&](std::uint16_t port, int control) { return sink(port, control, cpus.mirror); });
  int const control = peer.control[0];
  {
    Pinned const pin(cpus.source);
    put(control, bytes.size());
    (void)mustTake(control);
    auto const t0 = Clock::now();
    for (std::size_t at = 0; at < bytes.size();) {
      std::size_t const n = std::min(kChunk, bytes.size() - at);
      ssize_t const w = ::send(fd, bytes.data() + at, n, MSG_NOSIGNAL);
      if (w < 0 && errno != EINTR) {
        ::close(fd);
        return {0, 0, "the plain socket failed"};
      }
      at += w > 0 ? static_cast<std::size_t>(w) : 0;
    }
    r.wireBytes = mustTake(control);
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ::close(fd);
  }
  if (!peer.finish() || r.wireBytes != bytes.size())
    return {0, 0, "the plain receiver failed"};
  return r;
}

template <class Run> void measure(benchmark::State& state, Run run) {
  Cpus const cpus = pickCpus();
  for (int cpu : {cpus.source, cpus.mirror})
    if (!Pinned(cpu).ok()) {
      state.SkipWithError(("cannot pin a process to CPU " + std::to_string(cpu)).c_str());
      return;
    }
  std::uint64_t const n = changesPerRun();
  std::vector<std::uint8_t> const* replayed = nullptr;
  try {
    replayed = &replay();
  } catch (std::exception const& e) {
    state.SkipWithError(e.what());
    return;
  }
  std::vector<std::uint8_t> const& expected = *replayed;
  std::uint64_t bytes = 0;
  std::string error; // outlives the loop, as the message handed to SkipWithError must
  for (auto _ : state) {
    Result r;
    try {
      r = run(cpus, n, expected);
    } catch (std::exception const& e) {
      r.error = e.what();
    }
    if (r.error.empty() && r.wireBytes != expected.size())
      r.error = "the wire bytes differ from the replay's";
    if (!r.error.empty()) {
      error = std::move(r.error);
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(r.seconds);
    bytes += r.wireBytes;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["wire_bytes_per_change"] =
      static_cast<double>(expected.size()) / static_cast<double>(n);
  state.counters["mirror_cpu"] = cpus.mirror;
}

void Ours_TwoProcess_Status(benchmark::State& state) {
  measure(state, [](Cpus const& c, std::uint64_t n, auto const&) { return runOurs(c, n); });
}

void Base_TwoProcess_Status(benchmark::State& state) {
  measure(state,
          [](Cpus const& c, std::uint64_t, auto const& bytes) { return runPlain(c, bytes); });
}

BENCHMARK(Ours_TwoProcess_Status)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Base_TwoProcess_Status)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
