// Two processes replicating entities over a stream socket. The publisher mounts a Status on its
// endpoint and the mirror a Request on its own; each process's reactors print the changes made
// to its own entity and those heard on its copy of the other's. The mirror finds its copy of the
// Status in its endpoint's root, where the endpoint instantiated it; the publisher enters an
// empty Request in its root beforehand, and the endpoint applies the mirror's records to it.
// The mirror asks for round k by setting statusRequestId to k; the publisher makes the round (a
// number, a record, collection entries set and deleted, a child and its entries) and answers
// with k in statusResponseId. A request of 0 ends it: the publisher closes, the mirror sees the
// link down, and both print the values they hold.
//     attrlog_pair [--unix PATH | --tcp PORT]             both halves: forks the mirror
//     attrlog_pair publisher (--unix PATH | --tcp PORT)   one half each, in two terminals
//     attrlog_pair mirror (--unix PATH | --tcp PORT)
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "Orv/Exception.h"
#include "Orv/SocketTransport.h"
#include "VornL3Unicast/Status.h"

namespace vu = Hardware::VornL3Unicast;
namespace alog = Orv::NboAttrLog;
using Clock = std::chrono::steady_clock;

namespace {

char const kUsage[] =
    R"(usage: attrlog_pair [publisher | mirror] [--unix PATH | --tcp PORT] [options]
Replicates a Status from a publisher process to a mirror process, and a Request back.
With no role, runs both halves: forks the mirror and joins the two over a socket pair, or
over --unix or --tcp when given. With a role, runs that half alone: start the other half in
a second terminal with the same --unix or --tcp.
  --unix PATH        a Unix-domain socket at PATH (the publisher listens there)
  --tcp PORT         TCP on the loopback address (a publisher given 0 takes a free port)
  --rounds N         rounds of changes the mirror asks for (default 3; 0: until stopped)
  --interval MS      the mirror's pause before each further request (default 0)
  --timeout SECONDS  how long each half waits for the other to connect (default 10)
  --help             this text
Exit status: 0 when the rounds are done, 1 when the peer never came or went away early,
2 for a bad argument.
)";

// Names every line this process prints.
std::string processRole = "attrlog_pair";

// One write per line, so the lines of two processes sharing a terminal never mix.
void writeLine(int fd, std::string const& text) {
  std::string const line = processRole + "[" + std::to_string(::getpid()) + "]: " + text + "\n";
  for (std::size_t at = 0; at < line.size();) {
    ssize_t const n = ::write(fd, line.data() + at, line.size() - at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    at += static_cast<std::size_t>(n);
  }
}
void say(std::string const& text) { writeLine(1, text); }
void complain(std::string const& text) { writeLine(2, text); }

template <class V> std::string text(V const& v) {
  std::ostringstream s;
  s << std::boolalpha << v;
  return s.str();
}

// "name[key] = value", or "name[key] deleted" once the key is gone.
template <class Map, class K>
std::string entryText(std::string const& name, Map const& map, K const& key) {
  auto const* node = map.find(key);
  return name + "[" + text(key) + "]" + (node ? " = " + text(node->value) : " deleted");
}

template <class Map> void sayEntries(std::string const& prefix, Map const& map) {
  for (typename Map::IteratorConst it(&map); it.node(); it.advance())
    say(prefix + "[" + text(it.key()) + "] = " + text(it.value()));
}

// ---- reactors: the same classes print the changes made here and those heard from the peer ---

class ChildPrinter : public vu::LemRouteStats::Notifiee {
public:
  explicit ChildPrinter(std::string verb) : verb_(std::move(verb)) {}
  void watch(Orv::Ptr<vu::LemRouteStats> const& child) {
    child_ = child;
    notifierIs(child);
  }
  void onHostCount() override {
    say(verb_ + " lemV4RouteStats.hostCount = " + text(child_->hostCount()));
  }
  void onRouteCount(unsigned int key) override {
    say(verb_ + " " + entryText("lemV4RouteStats.routeCount", child_->routeCount(), key));
  }

private:
  std::string verb_;
  Orv::Ptr<vu::LemRouteStats> child_;
};

class StatusPrinter : public vu::Status::Notifiee {
public:
  explicit StatusPrinter(std::string verb)
      : verb_(std::move(verb)), child_(Orv::newObject<ChildPrinter>(verb_)) {
    child_->isRegisteredNotifieeIs(true);
  }
  void watch(vu::Status const* status) {
    status_ = status;
    notifierIs(Orv::Ptr<vu::Status const>(status));
    child_->watch(status->lemV4RouteStats());
  }
  void onStatusResponseId() override {
    say(verb_ + " statusResponseId = " + text(status_->statusResponseId()));
  }
  void onNumVrfs() override { say(verb_ + " numVrfs = " + text(status_->numVrfs())); }
  void onIpv4RouteStats() override {
    say(verb_ + " ipv4RouteStats = " + text(status_->ipv4RouteStats()));
  }
  void onAradLpmBankPercentFree(unsigned int key) override {
    say(verb_ + " " + entryText("aradLpmBankPercentFree", status_->aradLpmBankPercentFree(), key));
  }
  void onInUseArpBanks(unsigned int key) override {
    say(verb_ + " " + entryText("inUseArpBanks", status_->inUseArpBanks(), key));
  }
  // A new child gets the child's reactor before its own changes arrive.
  void onLemV4RouteStats() override {
    Orv::Ptr<vu::LemRouteStats> const child = status_->lemV4RouteStats();
    say(verb_ + " lemV4RouteStats = " + (child ? text(child->name()) : std::string("none")));
    child_->watch(child);
  }

private:
  std::string verb_;
  vu::Status const* status_ = nullptr;
  Orv::Ptr<ChildPrinter> child_;
};

class RequestPrinter : public vu::Request::Notifiee {
public:
  explicit RequestPrinter(std::string verb) : verb_(std::move(verb)) {}
  void watch(vu::Request const* request) {
    request_ = request;
    notifierIs(Orv::Ptr<vu::Request const>(request));
  }
  void onStatusRequestId() override {
    say(verb_ + " statusRequestId = " + text(request_->statusRequestId()));
  }

private:
  std::string verb_;
  vu::Request const* request_ = nullptr;
};

template <class Printer> Orv::Ptr<Printer> newPrinter(char const* verb) {
  Orv::Ptr<Printer> p = Orv::newObject<Printer>(verb);
  p->isRegisteredNotifieeIs(true);
  return p;
}

void sayValues(vu::Status const& s) {
  say("final status statusResponseId = " + text(s.statusResponseId()));
  say("final status numVrfs = " + text(s.numVrfs()));
  say("final status ipv4RouteStats = " + text(s.ipv4RouteStats()));
  sayEntries("final status aradLpmBankPercentFree", s.aradLpmBankPercentFree());
  sayEntries("final status inUseArpBanks", s.inUseArpBanks());
  Orv::Ptr<vu::LemRouteStats> const child = s.lemV4RouteStats();
  say("final status lemV4RouteStats = " + (child ? text(child->name()) : std::string("none")));
  if (child) {
    say("final status lemV4RouteStats.hostCount = " + text(child->hostCount()));
    sayEntries("final status lemV4RouteStats.routeCount", child->routeCount());
  }
}

void sayValues(vu::Request const& r) {
  say("final request statusRequestId = " + text(r.statusRequestId()));
}

// The entity the peer published, once the endpoint has instantiated it in its root.
template <class X> Orv::Ptr<X> peerEntity(alog::Endpoint& endpoint, char const* name) {
  Orv::Dir::Entry* entry = endpoint.root()->entry(Orv::Name(name));
  return Orv::Ptr<X>(entry ? dynamic_cast<X*>(entry->entity().ptr()) : nullptr);
}

// A record the endpoint refused is in its error log: a clean run leaves it empty.
int errorsReported(alog::Endpoint const& endpoint) {
  for (alog::Endpoint::Error const& e : endpoint.errors()) {
    std::ostringstream id;
    id << std::hex << "0x" << e.entityId.value();
    complain("error log: entity " + id.str() + " attribute " + text(e.attrId) + ": " + e.what);
  }
  return endpoint.errors().empty() ? 0 : 1;
}

// ---- the two halves ---------------------------------------------------------------------------

// Round k: a number, a record, entries of an ordered and a hashed collection (one deleted), the
// child made once and its entries; the answer last, so the mirror has heard the round by then.
void makeRound(vu::Status& status, unsigned long long k) {
  unsigned int const n = static_cast<unsigned int>(k % 1000000);
  status.numVrfsIs(4 * n);
  vu::RouteStats routes;
  routes.routes = 1000 * n;
  routes.adjs = 10 * n;
  routes.pendingRoutes = n % 3;
  status.ipv4RouteStatsIs(routes);
  status.aradLpmBankPercentFreeIs(n % 4, 100 - n % 100);
  (void)status.aradLpmBankPercentFreeDel((n + 2) % 4);
  status.inUseArpBanksIs(n % 8, n % 2 == 1);
  if (!status.lemV4RouteStats())
    (void)status.lemV4RouteStatsIs(Orv::Name("lemV4"));
  status.lemV4RouteStats()->hostCountIs(3 * n);
  status.lemV4RouteStats()->routeCountIs(24 + n % 9, 100 * n);
  status.statusResponseIdIs(k);
}

int publish(int fd) {
  alog::Endpoint endpoint;
  alog::SocketLink link(endpoint, fd);
  Orv::Ptr<vu::Status> const status = Orv::newObject<vu::Status>(Orv::Name("status"));
  Orv::Ptr<StatusPrinter> const changes = newPrinter<StatusPrinter>("changed");
  changes->watch(status.ptr());
  (void)endpoint.mount(status);
  say("mounted status; waits for the mirror's requests");

  // The mirror's records of its Request land on the entity of that name in the endpoint's root,
  // so this one, watched before any record is read, hears them all, the first included.
  Orv::Ptr<vu::Request> const request = Orv::newObject<vu::Request>(Orv::Name("request"));
  endpoint.root()->entryIs(request->name(), request);
  Orv::Ptr<RequestPrinter> const heard = newPrinter<RequestPrinter>("heard");
  heard->watch(request.ptr());
  unsigned long long answered = 0;
  bool goodbye = false;
  while (!goodbye && link.isOpen()) {
    (void)link.step(100);
    unsigned long long const asked = request->statusRequestId();
    if (asked == 0 && answered != 0) {
      goodbye = true;
    } else if (asked != answered) {
      say("round " + text(asked));
      makeRound(*status, asked);
      answered = asked;
    }
  }
  if (!goodbye) {
    complain("the mirror went away before it said goodbye: " + endpoint.closeReason());
    return 1;
  }
  say("closes the link");
  endpoint.close();
  sayValues(*status);
  sayValues(*request);
  return errorsReported(endpoint);
}

struct MirrorOptions {
  unsigned long long rounds = 3;
  long long intervalMs = 0;
};

int mirror(int fd, MirrorOptions const& options) {
  alog::Endpoint endpoint;
  alog::SocketLink link(endpoint, fd);
  Orv::Ptr<vu::Request> const request = Orv::newObject<vu::Request>(Orv::Name("request"));
  Orv::Ptr<RequestPrinter> const changes = newPrinter<RequestPrinter>("changed");
  changes->watch(request.ptr());
  (void)endpoint.mount(request);
  say("mounted request; waits for the publisher's status");

  Orv::Ptr<vu::Status> status;
  Orv::Ptr<StatusPrinter> const heard = newPrinter<StatusPrinter>("heard");
  unsigned long long asked = 0;
  bool answered = false;
  Clock::time_point askAt;
  bool saidGoodbye = false;
  while (link.isOpen()) {
    long long waitMs = 100;
    if (answered)
      waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(askAt - Clock::now()).count();
    (void)link.step(static_cast<int>(std::clamp(waitMs, 0LL, 100LL)));
    if (!status) {
      if (!(status = peerEntity<vu::Status>(endpoint, "status")))
        continue;
      say("found the publisher's status in the endpoint's root");
      heard->watch(status.ptr());
      asked = 1;
      request->statusRequestIdIs(asked);
      continue;
    }
    if (saidGoodbye)
      continue;
    if (!answered && status->statusResponseId() == asked) {
      answered = true;
      askAt = Clock::now() + std::chrono::milliseconds(options.intervalMs);
    }
    if (answered && options.rounds != 0 && asked == options.rounds) {
      say("has heard " + text(asked) + " rounds; says goodbye");
      request->statusRequestIdIs(0);
      saidGoodbye = true;
    } else if (answered && Clock::now() >= askAt) {
      answered = false;
      request->statusRequestIdIs(++asked);
    }
  }
  if (!saidGoodbye) {
    complain("the publisher went away before the last round: " + endpoint.closeReason());
    return 1;
  }
  say("link down: " + endpoint.closeReason());
  sayValues(*status);
  sayValues(*request);
  return errorsReported(endpoint);
}

// ---- sockets ---------------------------------------------------------------------------------

// The Unix-domain path being listened on, for a signal that stops the publisher while it waits.
std::atomic<char const*> listeningPath{nullptr};

extern "C" void removeSocketFileAndStop(int sig) {
  if (char const* path = listeningPath.load())
    ::unlink(path);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Where the two halves meet: a Unix-domain path or a TCP port on the loopback address.
struct Address {
  std::string unixPath;
  int tcpPort = -1; // -1: no TCP
  [[nodiscard]] bool given() const { return !unixPath.empty() || tcpPort >= 0; }
  [[nodiscard]] std::string where() const {
    return unixPath.empty() ? "TCP port " + std::to_string(tcpPort) : unixPath;
  }
};

// The helpers' TCP listener takes a free port only; this one takes the port asked for.
int listenTcpLoopback(std::uint16_t* port) {
  int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    Orv::throwInternalException(Orv::String8(std::string("socket: ") + std::strerror(errno)));
  int const one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(*port);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) < 0 || ::listen(fd, 4) < 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) < 0) {
    std::string const why = std::strerror(errno);
    ::close(fd);
    Orv::throwInternalException(
        Orv::String8("listening on TCP port " + std::to_string(*port) + ": " + why));
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// Listens at the address (a TCP port 0 becomes the port taken).
class Listener {
public:
  explicit Listener(Address& t) : path_(t.unixPath) {
    if (!path_.empty()) {
      fd_ = alog::listenUnix(path_);
      listeningPath = path_.c_str();
      for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction was = {};
        if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
          ::signal(sig, removeSocketFileAndStop);
      }
    } else {
      std::uint16_t port = static_cast<std::uint16_t>(t.tcpPort);
      fd_ = listenTcpLoopback(&port);
      t.tcpPort = port;
    }
    say("listening on " + t.where());
  }
  Listener(Listener const&) = delete;
  Listener& operator=(Listener const&) = delete;
  ~Listener() { stop(); }

  // The connection of the mirror, or -1 when none came in time.
  int accept(double timeoutSeconds) {
    pollfd p{fd_, POLLIN, 0};
    int const n = ::poll(&p, 1, static_cast<int>(timeoutSeconds * 1000));
    int const fd = n > 0 ? alog::acceptOne(fd_, 0) : -1;
    stop(); // one mirror per publisher
    return fd;
  }
  // Lets go of the socket without removing the file (a forked child's copy).
  void forget() {
    listeningPath = nullptr;
    ::close(fd_);
    fd_ = -1;
    path_.clear();
  }

private:
  void stop() {
    listeningPath = nullptr;
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
    if (!path_.empty())
      ::unlink(path_.c_str());
    path_.clear();
  }

  int fd_ = -1;
  std::string path_;
};

// Connects to the publisher, trying again until it listens or the time is up; -1 then.
int connectToPublisher(Address const& t, double timeoutSeconds) {
  auto const deadline =
      Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000));
  for (;;) {
    try {
      return t.unixPath.empty() ? alog::connectTcp(AF_INET, static_cast<std::uint16_t>(t.tcpPort))
                                : alog::connectUnix(t.unixPath);
    } catch (Orv::InternalException const&) {
      if (Clock::now() >= deadline)
        return -1;
      (void)::poll(nullptr, 0, 50); // the publisher is starting up
    }
  }
}

// ---- the command line -------------------------------------------------------------------------

struct Options {
  std::string role; // empty: both halves
  Address address;
  MirrorOptions mirror;
  double timeoutSeconds = 10;
};

bool parseNumber(char const* s, long long low, long long high, long long& out) {
  char* end = nullptr;
  errno = 0;
  long long const v = std::strtoll(s, &end, 10);
  if (errno || end == s || *end || v < low || v > high)
    return false;
  out = v;
  return true;
}

[[noreturn]] void refuse(std::string const& why) {
  complain(why);
  std::fputs(kUsage, stderr);
  std::exit(2);
}

// Gives the options, or exits: 0 after --help, 2 with the usage for anything it does not take.
Options parse(int argc, char** argv) {
  Options o;
  bool mirrorOptions = false;
  for (int i = 1; i < argc; ++i) {
    std::string const arg = argv[i];
    auto value = [&]() -> char const* {
      if (i + 1 >= argc)
        refuse(arg + " needs a value");
      return argv[++i];
    };
    long long n = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if ((arg == "publisher" || arg == "mirror") && o.role.empty()) {
      o.role = arg;
    } else if (arg == "--unix" && !o.address.given()) {
      o.address.unixPath = value();
      if (o.address.unixPath.empty())
        refuse("--unix needs a path");
    } else if (arg == "--tcp" && !o.address.given()) {
      if (!parseNumber(value(), 0, 65535, n))
        refuse("--tcp takes a port number, 0 to 65535");
      o.address.tcpPort = static_cast<int>(n);
    } else if (arg == "--rounds") {
      if (!parseNumber(value(), 0, 1000000000, n))
        refuse("--rounds takes a count, 0 for no end");
      o.mirror.rounds = static_cast<unsigned long long>(n);
      mirrorOptions = true;
    } else if (arg == "--interval") {
      if (!parseNumber(value(), 0, 3600000, n))
        refuse("--interval takes milliseconds");
      o.mirror.intervalMs = n;
      mirrorOptions = true;
    } else if (arg == "--timeout") {
      char const* s = value();
      char* end = nullptr;
      o.timeoutSeconds = std::strtod(s, &end);
      if (end == s || *end || !(o.timeoutSeconds > 0 && o.timeoutSeconds <= 86400))
        refuse("--timeout takes seconds, more than 0");
    } else if (arg == "--unix" || arg == "--tcp") {
      refuse("one of --unix and --tcp, once");
    } else {
      refuse("unknown argument: " + arg);
    }
  }
  if (!o.role.empty() && !o.address.given())
    refuse("the " + o.role + " alone needs --unix PATH or --tcp PORT to meet the other half");
  if (o.role == "publisher" && mirrorOptions)
    refuse("--rounds and --interval are the mirror's");
  if (o.role == "mirror" && o.address.tcpPort == 0)
    refuse("the mirror needs the publisher's TCP port");
  return o;
}

int runMirror(Options const& o) {
  int const fd = connectToPublisher(o.address, o.timeoutSeconds);
  if (fd < 0) {
    complain("no publisher at " + o.address.where() + " within " + text(o.timeoutSeconds) +
             " s; gives up");
    return 1;
  }
  say("connected to " + o.address.where());
  return mirror(fd, o.mirror);
}

int runPublisher(Listener& listener, double timeoutSeconds) {
  int const fd = listener.accept(timeoutSeconds);
  if (fd < 0) {
    complain("no mirror connected within " + text(timeoutSeconds) + " s; gives up");
    return 1;
  }
  say("a mirror connected");
  return publish(fd);
}

// Runs `half`, turning an exception into its one-line reason and exit status 1.
template <class F> int guarded(F const& half) {
  try {
    return half();
  } catch (std::exception const& e) {
    complain(std::string("stops: ") + e.what());
    return 1;
  }
}

// Both halves: the mirror in a child process. Fails when either half fails.
int runBoth(Options& o) {
  std::optional<Listener> listener; // before the fork, so that the child knows the port
  std::pair<int, int> pair{-1, -1};
  if (o.address.given())
    listener.emplace(o.address);
  else
    pair = alog::socketPair();
  pid_t const child = ::fork();
  if (child < 0) {
    complain(std::string("fork: ") + std::strerror(errno));
    return 1;
  }
  if (child == 0) {
    processRole = "mirror";
    if (listener)
      listener->forget();
    else
      ::close(pair.first);
    ::_exit(guarded([&] { return listener ? runMirror(o) : mirror(pair.second, o.mirror); }));
  }
  if (!listener)
    ::close(pair.second);
  int const rc = guarded(
      [&] { return listener ? runPublisher(*listener, o.timeoutSeconds) : publish(pair.first); });
  int status = 0;
  (void)::waitpid(child, &status, 0);
  int const mirrorRc = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  return rc != 0 ? rc : mirrorRc;
}

} // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  processRole = o.role.empty() ? "publisher" : o.role;
  return guarded([&] {
    if (o.role.empty())
      return runBoth(o);
    if (o.role == "mirror")
      return runMirror(o);
    Listener listener(o.address);
    return runPublisher(listener, o.timeoutSeconds);
  });
}
