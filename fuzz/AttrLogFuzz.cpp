// Fuzzes the attribute-log pump: arbitrary bytes arrive on an endpoint whose demuxer holds
// recording adapters under a few entity ids (one of them a read-only proxy), and whose type
// table knows a test type, so records, markers, orphans, text pieces and framing errors all
// reach their handlers. The first byte splits the input into two deliveries, so frames also
// arrive in parts.
// The same endpoint keeps mirrors of the Status file's five types with their real adapters,
// so records reach the library's reader too.
// Besides not crashing: a closed endpoint holds no adapter, flow-in or flow-out, and an open
// one has consumed every complete frame; no mirror's adapter is left with echo suppression.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "StatusMirrors.h"
#include "orv/AttrLogSupport.h"

namespace {

struct World {
  World() {
    (void)Testing::AttrLogEntityType::instance();
    Orv::NboAttrLog::EndpointOptions o;
    o.ringCapacity = Orv::NboAttrLog::kMaxFrameBytes; // the smallest ring
    o.maxTextSize = 4096;
    o.initialSync = false;
    o.peerWrites = true; // the fuzzed bytes are the peer's writes to b's entities
    b.optionsIs(o);
    Orv::NboAttrLog::connectPair(a, b);
  }
  Orv::NboAttrLog::Endpoint a, b;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0)
    return 0;
  World w;
  std::uint64_t const ids[] = {3, 5, 0x100000003ull};
  for (std::uint64_t id : ids) {
    std::uint32_t const flags = id == 5 ? Orv::StreamAdapter::kReadOnlyProxy : 0;
    Orv::Ptr<Testing::RecordingAdapter> sa =
        Orv::newObject<Testing::RecordingAdapter>(flags, w.b.output());
    sa->doEntityIdIs(Orv::EntityId(id), w.b.demuxer(), true);
    sa->orvOnInit();
  }
  Fuzzing::StatusMirrors const mirrors(w.b);
  std::span<std::uint8_t const> bytes(data + 1, size - 1);
  std::size_t const cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
  w.b.receive(bytes.first(cut));
  (void)w.b.pump();
  w.b.receive(bytes.subspan(cut));
  (void)w.b.pump();
  (void)w.b.runFlowOuts();
  for (auto const& sa : mirrors.adapters)
    if (sa->orv_bitSet() & Orv::StreamAdapter::kEchoSuppression)
      std::abort();
  Orv::Ptr<Orv::NboAttrLog::Demuxer> const& d = w.b.demuxer();
  if (!w.b.isUp()) {
    if (d->reactors() || d->flowIns() || d->flowOuts() || !w.a.peerDown())
      std::abort();
  } else if (w.b.ringUsed() >= 4) {
    std::size_t const have = w.b.ringUsed();
    if (have > Orv::NboAttrLog::kMaxFrameBytes)
      std::abort(); // a complete frame was left unread
  }
  return 0;
}
