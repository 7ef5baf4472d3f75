// Fuzzes the attribute log from the peer's side of a connection, in two ways that the first
// input byte picks (its low bit).
//
// Peer bytes (bit set): the rest of the input, after a byte that seeds where it is cut, reaches
// an endpoint either straight into its ring or through a SocketLink over a socket pair (bit 1;
// bit 2 then closes the writing end afterwards). The endpoint holds recording adapters under a
// few ids (one a read-only proxy) beside mirrors of all 13 entity types with their real
// adapters, writable and read-only, and knows a test type, so records, markers, orphans of
// every type, text pieces and framing errors all reach their handlers. Checks: a closed
// endpoint holds no adapter, flow-in or flow-out; an open one dispatched exactly the complete
// frames of the stream and keeps exactly the bytes after them; no read-only mirror changed; no
// mirror's adapter is left with echo suppression.
//
// Replication (bit clear; the other bits pick which root types take part): every following
// three bytes are one step on a source endpoint that
// publishes an entity of each root type (with the children that changes make below them) to a
// mirror endpoint behind a real SocketLink: changes through the library's writers, long texts
// in small pieces changed mid-send, attributes sent again (replayed notifications, records
// handed to the source's adapter with an input), the source's bytes written in cuts of any size,
// room taken away, step budgets, deferred writing, remounts, reconnects, a writer that stops
// mid-frame, and corrupted bytes. After the last step the pair settles; unless a corrupted byte
// went out since the last reconnect, every mirror then equals its source, child by child, both ends
// are quiet, and no error was logged. After a cut-off writer, the mirror's end is down and empty.
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "EntityTrees.h"
#include "Orv/SocketTransport.h"
#include "orv/AttrLogSupport.h"

namespace {

namespace NAL = Orv::NboAttrLog;
using Fuzzing::kEntityTypes;

struct Input {
  std::span<std::uint8_t const> bytes;
  std::size_t at = 0;
  [[nodiscard]] bool more() const { return at < bytes.size(); }
  std::uint8_t next() { return at < bytes.size() ? bytes[at++] : 0; }
};

// Cut lengths from a seed: mostly short, now and then the rest at once.
struct Cuts {
  std::uint32_t s;
  explicit Cuts(std::uint8_t seed) : s(0x9e3779b9u ^ seed) {}
  std::size_t next(std::size_t left) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    std::size_t const n = (s & 7u) == 0 ? left : 1 + (s >> 8) % 64;
    return n < left ? n : left;
  }
};

[[noreturn]] void broke(std::string const& what) { Fuzz::finding(what.c_str()); }

bool demuxerEmpty(NAL::Endpoint const& e) {
  auto const& d = e.demuxer();
  return !d->reactors() && !d->flowIns() && !d->flowOuts();
}

// ---- peer bytes ---------------------------------------------------------------------------

// The frames the endpoint must have dispatched from `stream`, and the bytes after them; false
// when the stream holds a length the endpoint must refuse.
bool frameModel(std::span<std::uint8_t const> stream, std::size_t& frames, std::size_t& tail) {
  std::size_t at = 0;
  frames = 0;
  while (stream.size() - at >= 4) {
    std::size_t const length = std::size_t{stream[at]} << 24 | std::size_t{stream[at + 1]} << 16 |
                               std::size_t{stream[at + 2]} << 8 | stream[at + 3];
    if (length < 1 + 20 || length > 32768)
      return false;
    if (stream.size() - at < 4 + length)
      break;
    at += 4 + length;
    ++frames;
  }
  tail = stream.size() - at;
  return true;
}

void peerBytes(std::uint8_t mode, std::span<std::uint8_t const> rest) {
  if (rest.empty())
    return;
  (void)Testing::AttrLogEntityType::instance();
  NAL::EndpointOptions o;
  o.ringCapacity = NAL::kMaxFrameBytes;
  o.maxTextSize = 4096;
  o.initialSync = false;
  o.peerWrites = true; // the fuzzed bytes are the peer's writes to b's entities
  NAL::Endpoint a(1, o), b(0x7e, o);
  bool const viaSocket = mode & 2;
  if (!viaSocket)
    NAL::connectPair(a, b);
  for (std::uint64_t id : {std::uint64_t{3}, std::uint64_t{5}, std::uint64_t{0x100000003}}) {
    std::uint32_t const flags = id == 5 ? Orv::StreamAdapter::kReadOnlyProxy : 0;
    Orv::Ptr<Testing::RecordingAdapter> sa =
        Orv::newObject<Testing::RecordingAdapter>(flags, b.output());
    sa->doEntityIdIs(Orv::EntityId(id), b.demuxer(), true);
    sa->orvOnInit();
  }
  Fuzzing::Mirrors const mirrors(b);
  std::array<std::vector<std::uint64_t>, kEntityTypes> readOnlyBefore;
  for (std::size_t i = 0; i < kEntityTypes; ++i)
    readOnlyBefore[i] = mirrors.snapshot(i, true);

  Cuts cuts(rest[0]);
  std::span<std::uint8_t const> const stream = rest.subspan(1);
  if (viaSocket) {
    auto [fa, fb] = NAL::socketPair();
    NAL::SocketLink link(b, fb);
    for (std::size_t at = 0; at < stream.size();) {
      std::size_t const n = cuts.next(stream.size() - at);
      ssize_t const w = ::send(fa, stream.data() + at, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w <= 0)
        break;
      at += static_cast<std::size_t>(w);
      (void)link.step(0);
    }
    if (mode & 4)
      ::close(fa);
    for (int i = 0; i < 4 && link.step(0); ++i) {
    }
    if ((mode & 4) == 0)
      ::close(fa);
    if ((mode & 4) && b.isUp())
      broke("the link stayed up after its peer closed");
  } else {
    for (std::size_t at = 0; at < stream.size();) {
      std::size_t const n = cuts.next(stream.size() - at);
      b.receive(stream.subspan(at, n));
      (void)b.pump();
      at += n;
    }
  }
  (void)b.runFlowOuts();

  for (std::size_t i = 0; i < kEntityTypes; ++i)
    if (mirrors.snapshot(i, true) != readOnlyBefore[i])
      broke("a peer changed the read-only mirror of type " + std::to_string(i));
  for (auto const& sa : mirrors.adapters)
    if (sa->orv_bitSet() & Orv::StreamAdapter::kEchoSuppression)
      broke("a mirror's adapter kept echo suppression");
  if (!b.isUp()) {
    if (!demuxerEmpty(b) || (!viaSocket && !a.peerDown()))
      broke("a closed endpoint kept its adapters, or its peer did not see it close");
    return;
  }
  std::size_t frames = 0, tail = 0;
  if (!frameModel(stream, frames, tail))
    broke("a frame of impossible length left the endpoint up");
  if (b.framesDispatched() != frames || b.ringUsed() != tail)
    broke("dispatched " + std::to_string(b.framesDispatched()) + " frames keeping " +
          std::to_string(b.ringUsed()) + " bytes; the stream holds " + std::to_string(frames) +
          " complete frames and " + std::to_string(tail) + " bytes after them");
}

// ---- replication --------------------------------------------------------------------------

class Replication {
public:
  // Publishes the roots that `pick` names (bit i % 7 for the i-th root type; 0: all of them).
  explicit Replication(unsigned pick) {
    std::size_t i = 0;
    for (std::size_t t : Fuzzing::kRootTypes)
      if (pick == 0 || (pick >> (i++ % 7) & 1))
        Fuzzing::withEntityType(t, [&]<class X>(std::type_identity<X>) {
          roots_.push_back({Testing::EntityInfo<X>::make(Fuzzing::rootName(t)), t, nullptr});
        });
    connect(false);
  }
  Replication(Replication const&) = delete;
  Replication& operator=(Replication const&) = delete;
  ~Replication() {
    if (fa_ >= 0)
      ::close(fa_);
  }

  void step(std::uint8_t what, std::uint8_t x, std::uint8_t y) {
    if (trace_)
      std::fprintf(stderr, "step %u %u %u\n", what % 16u, x, y);
    switch (what % 16) {
    case 0:
    case 1:
    case 2:
    case 3: {
      // Any entity of any tree; x is the key, y the change.
      Fuzzing::TreeEntities all;
      for (Root const& r : roots_) {
        auto const tree = Fuzzing::treeEntities(r.entity.ptr(), r.type);
        all.insert(all.end(), tree.begin(), tree.end());
      }
      auto const& [e, type] = all[((what >> 4) * 5u + what % 16) % all.size()];
      Fuzzing::change(type, *e, y, x);
      break;
    }
    case 4:
      resend(roots_[x % roots_.size()], what >> 4, y);
      break;
    case 5:
    case 6:
      (void)send(std::size_t{1} + x * (y % 8 == 0 ? 256u : 1u));
      (void)b_->link->step(0);
      break;
    case 7:
      (void)a_->runFlowOuts();
      break;
    case 8:
      (void)readBack();
      break;
    case 9: {
      std::size_t const limits[] = {40, 120, 400, 4000, SIZE_MAX};
      a_->out()->roomLimitIs(limits[x % 5]);
      a_->options().flowOutBudget = x / 5 % 4 == 3 ? UINT_MAX : 1 + x / 5 % 4;
      break;
    }
    case 10:
      a_->out()->pieceSizeIs(std::size_t{1} + x * (y % 2 ? 16u : 1u));
      break;
    case 11: {
      bool const deferred = x & 1;
      a_->options().deferredMode = deferred;
      for (Orv::EntityId const& id : a_->demuxer()->reactorIds()) {
        Orv::StreamAdapter& sa = *a_->demuxer()->reactor(id);
        sa.orv_bitSetIs(deferred ? sa.orv_bitSet() | Orv::StreamAdapter::kDeferredMode
                                 : sa.orv_bitSet() & ~Orv::StreamAdapter::kDeferredMode);
      }
      break;
    }
    case 12:
      if (Root& r = roots_[x % roots_.size()]; r.sa)
        r.sa->doRemountSelf(a_->output());
      break;
    case 13:
      reconnect();
      break;
    case 14:
      cutOff(std::size_t{x} * 8 + y);
      break;
    default:
      corruptAt_ = std::size_t{x} * 64 + y;
      corruptBit_ = static_cast<std::uint8_t>(1u << (what >> 4 & 7));
      break;
    }
  }

  void settleAndCompare() {
    a_->out()->roomLimitIs(a_->options().roomLimit);
    a_->options().flowOutBudget = UINT_MAX;
    corruptAt_ = SIZE_MAX;
    settle();
    if (!b_->ep.isUp()) {
      if (!corrupted_)
        broke("the mirror's end went down on a clean stream: " + b_->ep.closeReason());
      if (!demuxerEmpty(b_->ep))
        broke("the mirror's closed end kept its adapters");
      return;
    }
    if (corrupted_)
      return;
    quiet(*a_, "source");
    quiet(b_->ep, "mirror");
    for (Root const& r : roots_) {
      Orv::Dir::Entry* const entry = b_->ep.root()->entry(Fuzzing::rootName(r.type));
      std::string const want = Fuzzing::treeOf(r.type, r.entity.ptr());
      std::string const got = Fuzzing::treeOf(r.type, entry ? entry->entity().ptr() : nullptr);
      if (got != want) {
        std::fprintf(stderr, "source:\n%smirror:\n%s", want.c_str(), got.c_str());
        broke("the mirror of type " + std::to_string(r.type) + " differs from its source");
      }
    }
  }

private:
  struct Root {
    Orv::Ptr<Orv::Entity> entity;
    std::size_t type;
    Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> sa;
  };
  // The mirror's end: its endpoint behind a real link.
  struct MirrorEnd {
    MirrorEnd(std::uint32_t nonce, int fd)
        : ep(nonce), link(std::make_unique<NAL::SocketLink>(ep, fd)) {}
    NAL::Endpoint ep;
    std::unique_ptr<NAL::SocketLink> link;
  };

  // Joins a new pair and mounts every root on it; the mirror's end keeps the mirrors it had
  // unless a corrupted byte may have reached them.
  void connect(bool keepMirrors) {
    std::vector<std::pair<Orv::Name, Orv::Ptr<Orv::Entity>>> kept;
    if (b_ && keepMirrors)
      for (Root const& r : roots_)
        if (Orv::Dir::Entry* e = b_->ep.root()->entry(Fuzzing::rootName(r.type)))
          kept.emplace_back(Fuzzing::rootName(r.type), e->entity());
    if (a_)
      a_->close();
    if (fa_ >= 0)
      ::close(fa_);
    std::unique_ptr<NAL::Endpoint> const oldA = std::move(a_);
    b_.reset();
    auto [fa, fb] = NAL::socketPair();
    fa_ = fa;
    a_ = std::make_unique<NAL::Endpoint>(nonce_ += 2);
    a_->upIs(true);
    b_ = std::make_unique<MirrorEnd>(nonce_ + 1, fb);
    for (auto const& [name, entity] : kept)
      (void)b_->ep.root()->entryIs(name, entity);
    corrupted_ = false;
    for (Root& r : roots_) {
      if (!r.sa) {
        r.sa = a_->mount(r.entity);
        continue;
      }
      r.sa->doRemountSelf(a_->output());
      r.sa->doSerializeOrphan();
      r.sa->orvInstantiateSerialize();
    }
  }

  void reconnect() { connect(!corrupted_); }

  // The source's adapter sends an attribute's state again: a replayed notification, or a
  // record handed to it with an input (decoded, not applied: it answers with what it holds).
  void resend(Root const& r, unsigned how, std::uint8_t pick) {
    if (!r.sa || !r.sa->nboAttrLogOut())
      return;
    std::vector<Orv::AttributeId> ids;
    Fuzzing::withEntityType(r.type, [&]<class X>(std::type_identity<X>) {
      for (auto const& a : Testing::EntityInfo<X>::genericAttrs())
        ids.push_back(a.id);
    });
    Orv::AttributeId const id = ids[pick % ids.size()] * (pick & 0x80 ? -1 : 1);
    if (how & 1) {
      r.sa->doNotification(id, nullptr);
      return;
    }
    auto const in = Orv::newObject<NAL::In>(std::vector<std::uint8_t>(64, how & 2 ? 0 : 1));
    try {
      r.sa->handleAttrDeserialization(id, Orv::StreamAdapter::deserializationDefault, 64, in);
    } catch (Orv::Exception const&) {
    }
  }

  // Writes up to n of the source's queued bytes to the socket, flipping the armed bit.
  std::size_t send(std::size_t n) {
    if (fa_ < 0)
      return 0;
    std::span<std::uint8_t const> const u = a_->out()->unsent();
    n = std::min(n, u.size());
    if (n == 0)
      return 0;
    chunk_.assign(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(n));
    if (corruptAt_ < n) {
      chunk_[corruptAt_] ^= corruptBit_;
      corrupted_ = true;
      corruptAt_ = SIZE_MAX;
    } else if (corruptAt_ != SIZE_MAX) {
      corruptAt_ -= n;
    }
    ssize_t const w = ::send(fa_, chunk_.data(), n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w <= 0)
      return 0;
    a_->out()->consumed(static_cast<std::size_t>(w));
    return static_cast<std::size_t>(w);
  }

  // Reads what the mirror's end sent into the source's ring and pumps it.
  std::size_t readBack() {
    if (fa_ < 0 || !a_->isUp())
      return 0;
    std::size_t got = 0;
    for (;;) {
      std::size_t const room = std::min<std::size_t>(a_->ringSpace(), sizeof buf_);
      if (room == 0)
        break;
      ssize_t const r = ::recv(fa_, buf_, room, MSG_DONTWAIT);
      if (r <= 0)
        break;
      a_->receive(std::span<std::uint8_t const>(buf_, static_cast<std::size_t>(r)));
      got += static_cast<std::size_t>(r);
      (void)a_->pump();
    }
    return got;
  }

  // The source's writer stops after n more bytes, mid-frame or not: the mirror's end must go
  // down and let go of everything. The pair is joined again.
  void cutOff(std::size_t n) {
    while (n)
      if (std::size_t const w = send(n); w)
        n -= w;
      else
        break;
    ::close(fa_);
    fa_ = -1;
    for (int i = 0; i < 8 && b_->link->isOpen(); ++i)
      (void)b_->link->step(0);
    if (b_->ep.isUp() || !demuxerEmpty(b_->ep))
      broke("the mirror's end stayed up, or kept adapters, after its peer stopped");
    reconnect();
  }

  void settle() {
    for (int round = 0;; ++round) {
      if (round == 20000)
        broke("still moving after 20000 rounds");
      bool moved = false;
      while (std::size_t const n = send(SIZE_MAX))
        moved |= n > 0;
      moved |= b_->link->step(0);
      moved |= readBack() > 0;
      moved |= a_->pump() > 0;
      moved |= a_->runFlowOuts() > 0;
      if (!moved && !a_->out()->unsentBytes() && !b_->ep.out()->unsentBytes())
        return;
      if (!moved && !b_->link->isOpen())
        return;
    }
  }

  static void quiet(NAL::Endpoint& e, char const* end) {
    if (!e.errors().empty())
      broke(std::string(end) + " logged: " + e.errors().back().what);
    if (e.demuxer()->flowIns() || e.demuxer()->flowOuts())
      broke(std::string(end) + " kept " + std::to_string(e.demuxer()->flowIns()) +
            " flow-ins and " + std::to_string(e.demuxer()->flowOuts()) + " flow-outs");
    for (Orv::EntityId const& id : e.demuxer()->reactorIds())
      if (e.demuxer()->reactor(id)->orv_bitSet() & (Orv::StreamAdapter::kEchoSuppression | 0x2000u))
        broke(std::string(end) + " left an adapter applying or propagating");
  }

  // VORN_FUZZ_TRACE set: each step is printed, to follow a finding by hand.
  bool const trace_ = std::getenv("VORN_FUZZ_TRACE") != nullptr;
  std::unique_ptr<NAL::Endpoint> a_;
  std::uint32_t nonce_ = 0;
  int fa_ = -1;
  std::unique_ptr<MirrorEnd> b_;
  std::vector<Root> roots_;
  std::vector<std::uint8_t> chunk_;
  std::uint8_t buf_[65536];
  std::size_t corruptAt_ = SIZE_MAX;
  std::uint8_t corruptBit_ = 1;
  bool corrupted_ = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0)
    return 0;
  if (data[0] & 1) {
    peerBytes(data[0], std::span<std::uint8_t const>(data + 1, size - 1));
    return 0;
  }
  Replication run(data[0] >> 1);
  Input in{std::span<std::uint8_t const>(data + 1, size - 1)};
  while (in.more()) {
    std::uint8_t const what = in.next(), x = in.next(), y = in.next();
    run.step(what, x, y);
  }
  run.settleAndCompare();
  return 0;
}
