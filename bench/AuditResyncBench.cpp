// A resync of VLAN-keyed entries: N entries of egrRaclVlanToFapmask, spread over as many ACL
// entities as the 4094 VLAN ids need, each sent by its whole-collection writer in one pass
// (no flow-out: every member, no markers) into one reused connection output (a plain
// BufferOut takes items only, no record headers); against a loop over
// std::unordered_maps of the same entries writing the same records with the same coders.
// Counters: bytes per entry.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Orv/Endpoint.h"
#include "VornL3Unicast/AclIntf.h"
#include "VornL3Unicast/AttrLog/Records.h"

namespace {

namespace VL = Hardware::VornL3Unicast;
namespace Acl = Hardware::VornL3Unicast::AclRoute;
using Vlan = Bridging::VlanIdOrNone;
constexpr unsigned int kPerEntity = 4000;
constexpr Orv::AttributeId kMask = 259;

Dravel::Fapmask maskOf(unsigned int i) {
  return Dravel::Fapmask({static_cast<unsigned char>(i % 200), static_cast<unsigned char>(7)});
}

struct Entities {
  Orv::Ptr<Orv::NboAttrLog::ConnectionOut> buf = Orv::newObject<Orv::NboAttrLog::ConnectionOut>();
  std::vector<Orv::Ptr<Acl::Config>> es;
  std::vector<Orv::Ptr<Orv::Entity::OrvNboAttrLogSa>> sas;
  explicit Entities(unsigned int n) {
    for (unsigned int done = 0; done < n; done += kPerEntity) {
      auto e = Orv::newObject<Acl::Config>(Orv::Name("acl" + std::to_string(done)));
      for (unsigned int i = done; i < n && i < done + kPerEntity; ++i)
        e->egrRaclVlanToFapmaskIs(Vlan(static_cast<std::uint16_t>(1 + i - done)), maskOf(i));
      sas.push_back(e->orvNboAttrLogSaIs(0, 0, Orv::Ptr<Orv::NboAttrLog::Out>(buf), nullptr));
      es.push_back(e);
    }
  }
  std::size_t pass() {
    buf->clearQueue();
    for (auto const& any : sas)
      benchmark::DoNotOptimize(static_cast<Acl::Config::OrvNboAttrLogSa*>(any.ptr())
                                   ->orvHandleEgrRaclVlanToFapmaskSerializeColl());
    benchmark::DoNotOptimize(buf->unsent().data());
    return buf->unsentBytes();
  }
};

void Ours_Resync_Vlan(benchmark::State& state) {
  auto const n = static_cast<unsigned int>(state.range(0));
  Entities p(n);
  std::size_t bytes = 0;
  for (auto _ : state)
    bytes = p.pass();
  if (bytes == 0)
    state.SkipWithError("the writer sent nothing");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["bytesPerEntry"] = static_cast<double>(bytes) / n;
}

void Base_Resync_Vlan(benchmark::State& state) {
  auto const n = static_cast<unsigned int>(state.range(0));
  std::vector<std::unordered_map<std::uint16_t, Dravel::Fapmask>> maps;
  std::vector<Orv::EntityId> ids;
  for (unsigned int done = 0; done < n; done += kPerEntity) {
    auto& m = maps.emplace_back();
    for (unsigned int i = done; i < n && i < done + kPerEntity; ++i)
      m.emplace(static_cast<std::uint16_t>(1 + i - done), maskOf(i));
    ids.emplace_back(static_cast<std::uint64_t>(2 * maps.size() + 1));
  }
  Orv::Ptr<Orv::NboAttrLog::ConnectionOut> buf = Orv::newObject<Orv::NboAttrLog::ConnectionOut>();
  Orv::Ptr<Orv::NboAttrLog::Out> const out(buf);
  std::size_t bytes = 0;
  for (auto _ : state) {
    buf->clearQueue();
    for (std::size_t e = 0; e < maps.size(); ++e)
      for (auto const& [k, v] : maps[e])
        VL::AttrLog::writeEntry(out, ids[e], kMask, VL::AttrLog::kVariable, Vlan(k), v);
    benchmark::DoNotOptimize(buf->unsent().data());
    bytes = buf->unsentBytes();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["bytesPerEntry"] = static_cast<double>(bytes) / n;
}

BENCHMARK(Ours_Resync_Vlan)->Arg(16)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Base_Resync_Vlan)->Arg(16)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace
