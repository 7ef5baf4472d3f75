// A hostile peer on one connection of a server that publishes an entity to a well-behaved
// client on another, both driven by one loop over sockets. Whatever the peer sends (random
// bytes, impossible lengths, half a frame, floods of refused records, orphans without end,
// names of 30,000 escape-laden bytes), the server's memory stays within the limits, every
// message it keeps is short and printable, no step reads or dispatches more than its budget,
// and the client keeps being served and ends with the publisher's state.
// VORN_HOSTILE_FULL=1 sends 5,000 instead of 300 records with the 30,000-byte type name.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "EntityState.h"
#include "Orv/SocketTransport.h"
#include "Orv/TextForm.h"
#include "RawFrames.h"
#include "VornL3Unicast/Status.h"
#include "support/AllocCounter.h"

namespace {

using namespace Testing;
namespace VL = Hardware::VornL3Unicast;
using Hardware::Vorn::FapId;
using Orv::Name;
using Orv::Ptr;
using Orv::NboAttrLog::Endpoint;
using Orv::NboAttrLog::EndpointOptions;
using Orv::NboAttrLog::SocketLink;

constexpr std::size_t kStepBudget = 64 * 1024;
constexpr char kStatusType[] = "Hardware::VornL3Unicast::Status";
// What the kept errors may hold at most: 256 entries of a few hundred bytes each.
constexpr std::int64_t kErrorLogBytes = 256 * 1024;
// What one entity made from an orphan may hold at most, its name aside.
constexpr std::int64_t kOrphanBytes = 8 * 1024;
// Room for what the loop itself allocates and frees (queues, windows, snapshots).
constexpr std::int64_t kSlack = 512 * 1024;

// The server's published entity on two connections and the client's mirror of it, all on one
// loop; the hostile peer is a raw socket the test writes to and reads from.
class Loop {
public:
  Loop(std::uint32_t hostileAdapterFlags, bool peerWrites) {
    auto [g1, g2] = Orv::NboAttrLog::socketPair();
    auto [h1, h2] = Orv::NboAttrLog::socketPair();
    EndpointOptions o;
    o.stepBudget = kStepBudget;
    o.adapterFlags = hostileAdapterFlags;
    o.peerWrites = peerWrites;
    o.peerName = Orv::String8("hostile");
    bad = std::make_unique<Endpoint>(o);
    good = std::make_unique<Endpoint>();
    client = std::make_unique<Endpoint>();
    lGood = std::make_unique<SocketLink>(*good, g1);
    lClient = std::make_unique<SocketLink>(*client, g2);
    lBad = std::make_unique<SocketLink>(*bad, h1);
    peer = h2;
    s = Orv::newObject<VL::Status>(Name("s"));
    for (unsigned k = 0; k < 8; ++k)
      s->inUseArpEntriesIs(FapId(k), k);
    s->lemV6RouteStatsIs(Name("v6"))->routeCountIs(2, 2);
    (void)good->mount(s);
    statusId = bad->mount(s)->entityId().value();
  }
  Loop(Loop const&) = delete;
  Loop& operator=(Loop const&) = delete;
  ~Loop() {
    lBad.reset();
    lGood.reset();
    lClient.reset();
    if (peer >= 0)
      ::close(peer);
  }

  // The server changes its entity, then every link takes one step; what the server sends the
  // hostile peer is read and dropped.
  void round() {
    s->inUseArpEntriesIs(FapId(changes % 8), 100 + changes);
    ++changes;
    drainPeer();
    (void)lGood->step(0);
    (void)lClient->step(0);
    stepHostile(0);
  }
  void stepHostile(int timeoutMs) {
    if (!lBad)
      return;
    std::uint64_t const read = lBad->bytesRead(), dispatched = bad->bytesDispatched();
    (void)lBad->step(timeoutMs);
    EXPECT_LE(lBad->bytesRead() - read, kStepBudget);
    EXPECT_LE(bad->bytesDispatched() - dispatched, kStepBudget);
    ++hostileSteps;
  }
  void drainPeer() {
    std::uint8_t buf[65536];
    while (peer >= 0 && ::recv(peer, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }
  // Writes `bytes` as the socket takes them, a round between writes, until all went or the
  // server closed the connection; then lets the server read what is left.
  void feed(Bytes const& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t const w =
          ::send(peer, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0)
        sent += static_cast<std::size_t>(w);
      else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        break; // the server closed the connection
      round();
    }
    for (int i = 0; i < 100000 && lBad->hasLeftover(); ++i)
      round();
  }
  [[nodiscard]] bool converged() const {
    Ptr<VL::Status> const m = mirrorOf<VL::Status>(*client, "s");
    return m && stateOf(m) == stateOf(s) && good->out()->unsentBytes() == 0;
  }
  // Rounds without a change until the client holds the server's state.
  bool settle(int maxRounds = 2000) {
    for (int i = 0; i < maxRounds; ++i) {
      drainPeer();
      (void)lGood->step(1);
      (void)lClient->step(1);
      stepHostile(0);
      if (converged())
        return true;
    }
    return false;
  }

  Ptr<VL::Status> s;
  std::unique_ptr<Endpoint> bad, good, client;
  std::unique_ptr<SocketLink> lGood, lClient, lBad;
  int peer = -1;
  std::uint64_t statusId = 0;
  int changes = 0;
  int hostileSteps = 0;
};

void expectShortAndPrintable(std::string const& message) {
  EXPECT_LE(message.size(), 700u) << message.substr(0, 200);
  for (char c : message)
    if (c < 0x20 || c >= 0x7f) {
      ADD_FAILURE() << "raw byte " << unsigned(static_cast<unsigned char>(c)) << " in "
                    << message.substr(0, 200);
      return;
    }
}

// Text of terminal escapes, as long as a frame nearly holds.
std::string escapeLaden(std::size_t n) {
  std::string const unit = "\x1b[2J\x1b]0;owned\x07\r\n\t\\";
  std::string text;
  while (text.size() < n)
    text += unit;
  text.resize(n);
  return text;
}

std::size_t count(std::size_t dev, std::size_t full) {
  return std::getenv("VORN_HOSTILE_FULL") ? full : dev;
}

struct Row {
  char const* what;
  std::function<Bytes(std::uint64_t statusId)> stream;
  std::uint32_t adapterFlags = 0;
  bool peerWrites = false; // the server takes the hostile peer's writes to what it publishes
  // The connection ends, with a reason holding this; null: it stays up.
  char const* closes = nullptr;
  std::uint64_t errors = UINT64_MAX; // errors counted, when known
  std::size_t entities = 0;          // entities the orphans made
  std::int64_t maxGrowth = kErrorLogBytes + kSlack;
  std::function<void(Loop&)> check;
  bool fromAnotherProcess = false; // sent without pause by a child process, during the rounds
};

Bytes repeated(std::size_t n, std::function<Bytes(std::size_t)> const& frame) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) {
    Bytes const f = frame(i);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// Refused twice over: at the pump (a fixed record of the wrong size) and in the reader (a FAP
// id out of range).
Bytes refusedRecord(std::uint64_t statusId, std::size_t i) {
  if (i % 2)
    return record(statusId, 263, u32s({5, 6}), false, 4);
  Bytes p;
  put16(p, 2049);
  put32(p, 7);
  return record(statusId, 283, p);
}

std::vector<Row> rows() {
  std::string const longName = escapeLaden(30000);
  std::vector<Row> r;
  auto add = [&r](char const* what, std::function<Bytes(std::uint64_t)> stream) {
    Row& row = r.emplace_back();
    row.what = what;
    row.stream = std::move(stream);
  };
  add("random bytes", [](std::uint64_t) {
    std::mt19937 rng(43);
    Bytes b(256 * 1024);
    for (std::uint8_t& x : b)
      x = static_cast<std::uint8_t>(rng());
    return b;
  });
  r.back().closes = "";
  add("impossible lengths after good frames", [](std::uint64_t id) {
    Bytes b = repeated(10, [&](std::size_t i) { return refusedRecord(id, i); });
    put32(b, 0xfffffff0u);
    b.resize(b.size() + 64, 0xee);
    return b;
  });
  r.back().closes = "impossible length";
  r.back().errors = 10;
  add("half a frame, then silence", [](std::uint64_t id) {
    Bytes p;
    put32(p, 20000);
    p.resize(4 + 20000, 'h');
    Bytes f = record(id, 259, p, true, 0);
    f.resize(f.size() / 2);
    return f;
  });
  r.back().errors = 0;
  r.back().check = [](Loop& l) {
    EXPECT_EQ(l.bad->framesDispatched(), 0u);
    EXPECT_GT(l.bad->ringUsed(), 0u) << "the half frame waits";
    EXPECT_FALSE(l.lBad->hasLeftover()) << "and the loop does not spin on it";
  };
  add("10^5 refused records", [](std::uint64_t id) {
    return repeated(100000, [&](std::size_t i) { return refusedRecord(id, i); });
  });
  r.back().errors = 100000;
  add("10^5 orphans with new names", [](std::uint64_t) {
    return repeated(100000, [](std::size_t i) {
      return orphan(kStatusType, "o" + std::to_string(i),
                    (std::uint64_t{0x7777} << 32) | (2 * i + 1));
    });
  });
  r.back().closes = "orphan records past the cap of 1024 entities";
  r.back().entities = 1024;
  r.back().errors = 0;
  r.back().maxGrowth = kErrorLogBytes + 1024 * kOrphanBytes + kSlack;
  std::size_t const typeNames = count(300, 5000);
  add("30,000-byte type names with escape bytes", [=](std::uint64_t) {
    return repeated(typeNames, [&](std::size_t i) { return orphan(longName, "n", 2 * i + 0x101); });
  });
  r.back().errors = typeNames;
  r.back().check = [](Loop& l) {
    std::string const want =
        "orphan record of unknown type " + Orv::peerText(escapeLaden(Orv::kPeerTextMax)) + "...";
    EXPECT_EQ(l.bad->errors().back().what, want);
  };
  // A read-only proxy refuses every record and marker of the entity, naming it.
  add("a 30,000-byte entity name with escape bytes, then writes to it", [=](std::uint64_t) {
    Bytes b = orphan(kStatusType, longName, 0x10001);
    Bytes const writes = repeated(1000, [](std::size_t i) {
      return i % 2 ? marker(0x10001, 283, 0) : record(0x10001, 263, u32s({5}));
    });
    b.insert(b.end(), writes.begin(), writes.end());
    return b;
  });
  r.back().adapterFlags = Orv::StreamAdapter::kReadOnlyProxy;
  r.back().errors = 1000;
  r.back().entities = 1;
  r.back().maxGrowth = kErrorLogBytes + kOrphanBytes + 2 * 30000 + kSlack;
  r.back().check = [=](Loop& l) {
    Orv::Dir::Entry* const entry = l.bad->root()->entry(Name(longName));
    ASSERT_NE(entry, nullptr);
    std::string const want =
        "write-update from readonly proxy: " + Orv::peerText(entry->entity()->fullName().view()) +
        " peerName: hostile";
    for (Endpoint::Error const& e : l.bad->errors())
      EXPECT_EQ(e.what, want);
    // The server's own change of the mirror is kept and logged, naming it just as briefly.
    auto* const m = dynamic_cast<VL::Status*>(entry->entity().ptr());
    ASSERT_NE(m, nullptr);
    m->inUseArpEntriesIs(FapId(7), 31337);
    EXPECT_EQ(l.bad->errors().back().what, "write to read-only attribute inUseArpEntries of " +
                                               Orv::peerText(m->fullName().view()) +
                                               ", a mirror: not sent, its peer takes no writes");
  };
  auto randomFrames = [](std::uint64_t id) {
    std::mt19937 rng(4343);
    return repeated(20000, [&](std::size_t) {
      std::uint64_t const eid = rng() % 3 == 0 ? 1 : rng() % 8 ? id : rng() | 1;
      auto const aid = eid == 1 ? 136 : static_cast<std::int32_t>(rng() % 100) - 50 + 280;
      if (rng() % 8 == 0)
        return marker(eid, aid, rng() % 4);
      Bytes p(rng() % 48);
      for (std::uint8_t& x : p)
        x = static_cast<std::uint8_t>(rng() % 3 ? rng() : rng() % 4);
      return record(eid, aid, p, rng() % 2);
    });
  };
  add("random frames for the published entity and the orphan address", randomFrames);
  add("the same, to a server that takes the peer's writes", randomFrames);
  r.back().peerWrites = true;
  r.back().maxGrowth = 8 * 1024 * 1024; // what the peer writes is state
  add("a flood beside a well-behaved peer", [](std::uint64_t id) {
    return repeated(4096, [&](std::size_t i) { return refusedRecord(id, i); });
  });
  r.back().fromAnotherProcess = true;
  return r;
}

// Sends `bytes` again and again until the connection closes or 64 MiB went; never returns.
[[noreturn]] void flood(int fd, Bytes const& bytes) {
  std::size_t total = 0;
  while (total < (std::size_t{64} << 20)) {
    ssize_t const w = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (w <= 0)
      break;
    total += static_cast<std::size_t>(w);
  }
  ::_exit(0);
}

TEST(HostilePeer, LeavesTheServerBoundedAndTheOtherPeerServed) {
  for (Row const& row : rows()) {
    SCOPED_TRACE(row.what);
    Loop loop(row.adapterFlags, row.peerWrites);
    ASSERT_TRUE(loop.settle()) << "the client mirrors the entity before the peer starts";
    Bytes const bytes = row.stream(loop.statusId);
    std::int64_t const before = Testing::liveBytes();

    if (row.fromAnotherProcess) {
      pid_t const child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(loop.lBad->fd()); // so the server's close reaches this process's writes
        flood(loop.peer, bytes);
      }
      // The server's changes keep reaching the client while the flood goes on.
      for (int i = 0; i < 50; ++i)
        loop.round();
      EXPECT_TRUE(loop.settle(200));
      std::uint64_t const read = loop.lBad->bytesRead();
      loop.stepHostile(100);
      EXPECT_GT(loop.lBad->bytesRead(), read) << "the flood was still going on";
      EXPECT_TRUE(loop.bad->isUp());
      EXPECT_GT(loop.bad->errorCount(), Endpoint::kErrorsKept);
      loop.lBad.reset(); // the child's next write fails and it ends
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    } else {
      loop.feed(bytes);
      for (int i = 0; i < 20; ++i) // then silence
        loop.round();
    }
    ASSERT_TRUE(loop.settle()) << "the client ends with the server's state";

    std::int64_t const growth = Testing::liveBytes() - before;
    EXPECT_LE(growth, row.maxGrowth) << "bytes held after the peer's traffic";
    std::printf("[   info   ] %s: %d hostile steps, %llu errors, %zu kept, %zu entities, "
                "%lld bytes held\n",
                row.what, loop.hostileSteps,
                static_cast<unsigned long long>(loop.bad->errorCount()), loop.bad->errors().size(),
                static_cast<std::size_t>(loop.bad->root()->entries()),
                static_cast<long long>(growth));
    EXPECT_LE(loop.bad->errors().size(), Endpoint::kErrorsKept);
    if (row.errors != UINT64_MAX) {
      EXPECT_EQ(loop.bad->errorCount(), row.errors);
    }
    EXPECT_EQ(loop.bad->root()->entries(), row.entities);
    for (Endpoint::Error const& e : loop.bad->errors())
      expectShortAndPrintable(e.what);
    expectShortAndPrintable(loop.bad->closeReason());
    if (row.closes) {
      EXPECT_FALSE(loop.bad->isUp());
      EXPECT_NE(loop.bad->closeReason().find(row.closes), std::string::npos)
          << loop.bad->closeReason();
    } else if (!row.fromAnotherProcess) {
      EXPECT_TRUE(loop.bad->isUp()) << loop.bad->closeReason();
    }
    EXPECT_TRUE(loop.good->errors().empty()) << loop.good->errors().front().what;
    EXPECT_TRUE(loop.client->errors().empty()) << loop.client->errors().front().what;
    EXPECT_TRUE(loop.good->isUp() && loop.client->isUp());
    if (row.check)
      row.check(loop);
  }
}

} // namespace
