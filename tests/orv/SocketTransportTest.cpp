// The stream-socket transport: the golden frames arrive byte-identically to the in-memory
// pair over a socketpair, a Unix-domain socket and TCP, also when the writer is cut to one
// byte per write; a peer closing mid-frame is a clean close; two processes exchange frames;
// one step reads and dispatches at most its budget, losing and reordering nothing.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "AttrLogSupport.h"
#include "Orv/SocketTransport.h"

namespace {

using Orv::EntityId;
using Orv::Ptr;
using Orv::String8;
using Orv::NboAttrLog::Endpoint;
using Orv::NboAttrLog::SocketLink;
using Testing::RecordingAdapter;
using Bytes = std::vector<std::uint8_t>;

// The frames every transport carries: records of each size class, a marker, an orphan.
void writeFrames(Endpoint& e) {
  Ptr<Orv::NboAttrLog::Out> out = e.output();
  for (unsigned i = 0; i < 20; ++i)
    Testing::writeU32(out, EntityId(3), 263, i);
  e.out()->marker(EntityId(3), 288, 0, 0);
  out->nextHeaderIs({EntityId(3), 288, false, 5, 0, false});
  out << Orv::NboAttrLog::Out::TransactToken::begin << 7u << true
      << Orv::NboAttrLog::Out::TransactToken::end;
  out->nextHeaderIs({EntityId(3), 300, true, 0, 0, false});
  out << Orv::NboAttrLog::Out::TransactToken::begin << String8(std::string(20000, 'q'))
      << Orv::NboAttrLog::Out::TransactToken::end;
  Testing::writeOrphan(out, String8("Testing::Nothing"), String8("n"), EntityId(0x55));
}

Bytes inMemoryBytes() {
  Endpoint a;
  writeFrames(a);
  std::span<std::uint8_t const> u = a.out()->unsent();
  return Bytes(u.begin(), u.end());
}

bool waitFor(std::vector<SocketLink*> const& links, std::function<bool()> done) {
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    for (SocketLink* l : links)
      (void)l->step(1);
  }
  return true;
}

// Sends the frames from a to b over the two connected sockets and checks what b read.
void exchange(int fa, int fb, std::size_t maxWrite) {
  Orv::NboAttrLog::EndpointOptions o;
  o.peerWrites = true; // the marker reaches b's adapter
  Endpoint a(o), b(o);
  SocketLink la(a, fa), lb(b, fb);
  la.maxWriteIs(maxWrite);
  lb.tapIs(true);
  Ptr<RecordingAdapter> sa = Orv::newObject<RecordingAdapter>(0, b.output());
  sa->doEntityIdIs(EntityId(3), b.demuxer(), true);
  writeFrames(a);
  Bytes const want = inMemoryBytes();
  ASSERT_TRUE(waitFor({&la, &lb}, [&] { return lb.tapped().size() >= want.size(); }));
  EXPECT_EQ(lb.tapped(), want);
  EXPECT_EQ(sa->log.size(), 23u);
  EXPECT_EQ(b.framesDispatched(), 24u);
  EXPECT_TRUE(b.isUp());
  EXPECT_EQ(a.out()->unsentBytes(), 0u) << "all written";
}

TEST(SocketTransport, SocketPairCarriesTheFramesByteIdentically) {
  auto [fa, fb] = Orv::NboAttrLog::socketPair();
  exchange(fa, fb, SIZE_MAX);
}

TEST(SocketTransport, OneByteWritesStillGiveWholeFrames) {
  auto [fa, fb] = Orv::NboAttrLog::socketPair();
  Endpoint a, b;
  SocketLink la(a, fa), lb(b, fb);
  la.maxWriteIs(1);
  lb.tapIs(true);
  Ptr<RecordingAdapter> sa = Orv::newObject<RecordingAdapter>(0, b.output());
  sa->doEntityIdIs(EntityId(3), b.demuxer(), true);
  for (unsigned i = 0; i < 5; ++i)
    Testing::writeU32(a.output(), EntityId(3), 263, i);
  std::size_t const total = a.out()->unsentBytes();
  a.out()->roomLimitIs(total - 1); // the test hook: below what an endpoint accepts
  EXPECT_FALSE(a.output()->hasSufficientBuffer());
  ASSERT_TRUE(waitFor({&la, &lb}, [&] { return sa->log.size() == 5; }));
  EXPECT_EQ(lb.tapped().size(), total);
  EXPECT_TRUE(a.output()->hasSufficientBuffer()) << "the room counts bytes not yet written";
}

TEST(SocketTransport, UnixDomainSocket) {
  std::string const path = ::testing::TempDir() + "h15-attrlog-" + std::to_string(::getpid());
  int const listener = Orv::NboAttrLog::listenUnix(path);
  int const fa = Orv::NboAttrLog::connectUnix(path);
  int const fb = Orv::NboAttrLog::acceptOne(listener, 2000);
  ::close(listener);
  ::unlink(path.c_str());
  exchange(fa, fb, 7);
}

TEST(SocketTransport, TcpLoopback) {
  for (int family : {AF_INET, AF_INET6}) {
    std::uint16_t port = 0;
    int listener;
    try {
      listener = Orv::NboAttrLog::listenTcp(family, &port);
    } catch (Orv::InternalException const&) {
      continue; // no loopback of this family here
    }
    int const fa = Orv::NboAttrLog::connectTcp(family, port);
    int const fb = Orv::NboAttrLog::acceptOne(listener, 2000);
    ::close(listener);
    exchange(fa, fb, SIZE_MAX);
  }
}

TEST(SocketTransport, APeerClosingMidFrameIsACleanClose) {
  auto [fa, fb] = Orv::NboAttrLog::socketPair();
  Endpoint b;
  SocketLink lb(b, fb);
  Ptr<RecordingAdapter> sa = Orv::newObject<RecordingAdapter>(0, b.output());
  Bytes const frames = inMemoryBytes();
  ASSERT_EQ(::write(fa, frames.data(), 40), 40);
  ::close(fa);
  ASSERT_TRUE(waitFor({&lb}, [&] { return !lb.isOpen(); }));
  EXPECT_FALSE(b.isUp());
  EXPECT_EQ(b.closeReason(), "peer closed mid-frame");
  EXPECT_EQ(b.framesDispatched(), 1u) << "the whole first frame still arrived";
  EXPECT_EQ(b.demuxer()->reactors(), 0u);
}

TEST(SocketTransport, AFrameOfImpossibleLengthClosesTheLink) {
  auto [fa, fb] = Orv::NboAttrLog::socketPair();
  Endpoint b;
  SocketLink lb(b, fb);
  std::uint8_t const bad[8] = {0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0};
  ASSERT_EQ(::write(fa, bad, sizeof bad), 8);
  ASSERT_TRUE(waitFor({&lb}, [&] { return !lb.isOpen(); }));
  EXPECT_NE(b.closeReason().find("impossible length"), std::string::npos);
  char c;
  EXPECT_EQ(::read(fa, &c, 1), 0) << "the peer sees the connection closed";
  ::close(fa);
}

// close() reaches the peer without waiting for traffic: what was queued goes out first, then
// the socket is shut down, and the peer's very next step finds the link down. With more queued
// than the socket takes and a peer that is not reading, the flush gives up after a short while.
TEST(SocketTransport, CloseReachesThePeerAtItsNextStep) {
  struct Case {
    char const* name;
    unsigned records; // queued before close()
    std::size_t size; // bytes of each
    bool allArrive;
  };
  Case const cases[] = {
      {"nothing queued", 0, 0, true},
      {"a few records queued", 5, 100, true},
      {"more queued than the socket takes", 400, 30000, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    auto [fa, fb] = Orv::NboAttrLog::socketPair();
    Endpoint a, b;
    SocketLink la(a, fa), lb(b, fb);
    Ptr<RecordingAdapter> sa = Orv::newObject<RecordingAdapter>(0, b.output());
    sa->doEntityIdIs(EntityId(3), b.demuxer(), true);
    for (unsigned i = 0; i < c.records; ++i) {
      a.out()->nextHeaderIs({EntityId(3), 300, true, 0, 0, false});
      a.output() << Orv::NboAttrLog::Out::TransactToken::begin << String8(std::string(c.size, 'r'))
                 << Orv::NboAttrLog::Out::TransactToken::end;
    }
    a.close();
    EXPECT_FALSE(la.isOpen()) << "the endpoint's close reached its link";
    EXPECT_FALSE(a.isUp());
    EXPECT_TRUE(b.isUp());
    if (c.allArrive) {
      (void)lb.step(1000);
      EXPECT_FALSE(lb.isOpen());
      EXPECT_EQ(b.closeReason(), "peer closed");
      EXPECT_EQ(sa->log.size(), c.records) << "what was queued went out first";
    } else {
      // The peer drains what the socket held; the link is down once it has read it all.
      for (int i = 0; i < 1000 && lb.isOpen(); ++i)
        (void)lb.step(1000);
      EXPECT_FALSE(lb.isOpen());
      EXPECT_EQ(b.closeReason().rfind("peer closed", 0), 0u) << b.closeReason();
      EXPECT_GT(sa->log.size(), 0u);
      EXPECT_LT(sa->log.size(), c.records);
    }
    EXPECT_FALSE(b.isUp());
    EXPECT_FALSE(la.step(0)) << "a closed link moves nothing";
  }
}

// A flow-out waiting for room makes a step report no movement, so a loop of steps ends instead
// of spinning; once the room opens, the next steps send what it owes.
TEST(SocketTransport, AFlowOutWaitingForRoomIsNoMovementForAStep) {
  auto [fa, fb] = Orv::NboAttrLog::socketPair();
  Endpoint a, b;
  SocketLink la(a, fa), lb(b, fb);
  Ptr<RecordingAdapter> src = Orv::newObject<RecordingAdapter>(0, a.output());
  Ptr<RecordingAdapter> mirror = Orv::newObject<RecordingAdapter>(0, b.output());
  mirror->doEntityIdIs(src->entityId(), b.demuxer(), true);
  src->flowOutStep = [&](Orv::AttributeId start) {
    if (!src->continueFlowOut())
      return start ? start : 263;
    Testing::writeU32(a.output(), src->entityId(), 263, 9);
    return 0;
  };
  a.out()->roomLimitIs(0);
  src->orvOnInit();
  int steps = 0;
  while ((la.step(0) | lb.step(0)) && steps < 100)
    ++steps;
  EXPECT_LT(steps, 100) << "the steps went on moving";
  EXPECT_EQ(src->flowOutCalls, 1);
  a.out()->roomLimitIs(SIZE_MAX);
  ASSERT_TRUE(waitFor({&la, &lb}, [&] { return !mirror->log.empty(); }));
  EXPECT_EQ(src->flowOutCalls, 2);
  EXPECT_EQ(src->flowOut(), nullptr);
}

// Random frames (up to the largest) written in random pieces, read under random step budgets:
// every step stays within its budget, every frame arrives once and in order, the frames a
// closing peer sent before its end all arrive first, and a step with bytes left over never
// waits in poll (the waits below are unbounded; the alarm turns a hang into a failure).
TEST(SocketTransport, AStepReadsAndDispatchesAtMostItsBudget) {
  std::mt19937 rng(1027);
  ::alarm(120);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Orv::NboAttrLog::EndpointOptions o;
    o.stepBudget = round % 4 == 0 ? 0 : Orv::NboAttrLog::kMaxFrameBytes + rng() % 150000;
    std::size_t const budget = std::max(o.stepBudget, Orv::NboAttrLog::kMaxFrameBytes);
    auto [fa, fb] = Orv::NboAttrLog::socketPair();
    Endpoint forge, b(o);
    SocketLink lb(b, fb);
    Ptr<RecordingAdapter> sa = Orv::newObject<RecordingAdapter>(0, b.output());
    sa->doEntityIdIs(EntityId(3), b.demuxer(), true);
    std::vector<std::string> want;
    int const frames = 100 + static_cast<int>(rng() % 200);
    for (int i = 0; i < frames; ++i) {
      if (rng() % 3) {
        Testing::writeU32(forge.output(), EntityId(3), 263, static_cast<unsigned>(i));
        want.push_back("header(3, 263, false, 4, 0, false) begin u32(" + std::to_string(i) +
                       ") end");
      } else {
        std::size_t const n = rng() % 2 ? rng() % 40000 : rng() % 200;
        std::size_t const fit = std::min<std::size_t>(n, 32768 - 1 - 21 - 4);
        forge.out()->nextHeaderIs(
            {EntityId(3), 300, true, 0, static_cast<std::uint32_t>(i), false});
        forge.output() << Orv::NboAttrLog::Out::TransactToken::begin
                       << String8(std::string(fit, 'z'))
                       << Orv::NboAttrLog::Out::TransactToken::end;
        want.push_back("header(3, 300, true, 0, " + std::to_string(i) + ", false) begin end");
      }
    }
    std::span<std::uint8_t const> const u = forge.out()->unsent();
    Bytes const bytes(u.begin(), u.end());
    bool const closeAtEnd = rng() % 2;
    std::size_t sent = 0;
    auto step = [&](int timeoutMs) {
      std::uint64_t const read = lb.bytesRead(), dispatched = b.bytesDispatched();
      (void)lb.step(timeoutMs);
      EXPECT_LE(lb.bytesRead() - read, budget);
      EXPECT_LE(b.bytesDispatched() - dispatched, budget);
    };
    while (sent < bytes.size()) {
      std::size_t const piece = std::min(bytes.size() - sent, std::size_t{1} + rng() % 300000);
      ssize_t const w = ::send(fa, bytes.data() + sent, piece, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0)
        sent += static_cast<std::size_t>(w);
      step(0);
    }
    if (closeAtEnd)
      ::close(fa);
    while (b.bytesDispatched() < bytes.size() && lb.isOpen())
      step(-1);
    EXPECT_EQ(sa->log, want);
    EXPECT_EQ(b.bytesDispatched(), bytes.size());
    EXPECT_FALSE(lb.hasLeftover());
    if (closeAtEnd) {
      while (lb.isOpen())
        step(-1);
      EXPECT_EQ(b.closeReason(), "peer closed");
    } else {
      EXPECT_TRUE(b.isUp());
      ::close(fa);
    }
  }
  ::alarm(0);
}

TEST(SocketTransport, TwoProcessesExchangeTheFrames) {
  auto [fa, fb] = Orv::NboAttrLog::socketPair();
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fb);
    int rc = 0;
    {
      Endpoint a;
      SocketLink la(a, fa);
      writeFrames(a);
      if (!waitFor({&la}, [&] { return a.out()->unsentBytes() == 0; }))
        rc = 1;
    }
    ::_exit(rc);
  }
  ::close(fa);
  Endpoint b;
  SocketLink lb(b, fb);
  lb.tapIs(true);
  Bytes const want = inMemoryBytes();
  EXPECT_TRUE(waitFor({&lb}, [&] { return !lb.isOpen(); }));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(lb.tapped(), want);
  EXPECT_EQ(b.closeReason(), "peer closed");
}

} // namespace
