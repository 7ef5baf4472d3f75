// Writes the seed corpus of the attribute-log pump fuzzer into <dir>/attrlog: the frames of
// the wire format's golden table, a run of them together, and the frames a replication of the
// Status file's entities sends (addressed to the fuzzer's mirrors), each behind the split byte.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "StatusMirrors.h"
#include "orv/AttrLogSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes drain(Orv::NboAttrLog::Endpoint& e) {
  std::span<std::uint8_t const> u = e.out()->unsent();
  Bytes b(u.begin(), u.end());
  e.out()->clearQueue();
  return b;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  std::filesystem::path const dir = std::filesystem::path(argv[1]) / "attrlog";
  std::filesystem::create_directories(dir);
  Orv::NboAttrLog::Endpoint e;
  Orv::Ptr<Orv::NboAttrLog::Out> out = e.output();
  using Token = Orv::NboAttrLog::Out::TransactToken;
  std::vector<Bytes> seeds;
  Testing::writeU32(out, Orv::EntityId(3), 263, 5);
  seeds.push_back(drain(e));
  out->nextHeaderIs({Orv::EntityId(3), 288, false, 5, 0, false});
  out << Token::begin << 7u << true << Token::end;
  seeds.push_back(drain(e));
  out->nextHeaderIs({Orv::EntityId(5), -288, false, 4, 0, false});
  out << Token::begin << 7u << Token::end;
  seeds.push_back(drain(e));
  e.out()->marker(Orv::EntityId(3), 288, 0, 0);
  e.out()->marker(Orv::EntityId(5), 288, 2, 0);
  seeds.push_back(drain(e));
  Testing::writeOrphan(out, Orv::String8("Testing::AttrLogEntity"), Orv::String8("m"),
                       Orv::EntityId(0x77));
  Testing::writeU32(out, Orv::EntityId(0x77), 263, 1);
  seeds.push_back(drain(e));
  out->pieceSizeIs(3);
  Orv::String8::Position pos{Orv::String8("abcdefgh")};
  while (!pos.atEnd()) {
    out->nextHeaderIs({Orv::EntityId(3), 259, true, 0, 0, false});
    out << Token::begin;
    Orv::Ptr<Orv::Connection::Out> cout = out;
    cout << pos;
    out << Token::end;
  }
  seeds.push_back(drain(e));
  {
    // A replication run: entities under the mirrors' ids, changed one step at a time.
    namespace VL = Hardware::VornL3Unicast;
    Orv::NboAttrLog::Endpoint src, peer;
    Orv::NboAttrLog::EndpointOptions o;
    o.initialSync = false;
    Orv::NboAttrLog::connectPair(src, peer, o);
    Fuzzing::StatusMirrors const m(src);
    (void)drain(src);
    VL::RouteStats stats;
    stats.routes = 10;
    std::function<void()> const steps[] = {
        [&] { (void)m.status->lemV4RouteStatsIs(Orv::Name("c1")); },
        [&] { m.status->numVrfsIs(5); },
        [&] { m.status->statusUpdatedTimeIs(1.5); },
        [&] { m.status->ipv4RouteStatsIs(stats); },
        [&] { m.status->inUseArpEntriesIs(Hardware::Vorn::FapId(12), 300); },
        [&] { m.status->inUseArpBanksIs(7, true); },
        [&] { m.status->lemV4RouteStats()->routeCountIs(3, 9); },
        [&] { m.lem->prefixLenInLemIs(24, true); },
        [&] { m.request->statusRequestIdIs(42); },
        [&] { m.vxlan->vxlanRoutingEnabledIs(true); },
        [&] { m.restart->restartCompleteIs(true); },
        [&] { (void)m.status->inUseArpBanksDel(7); },
        [&] { (void)m.status->lemV4RouteStatsIs(Orv::Name("c2")); },
        [&] { (void)m.status->lemV4RouteStatsDel(); },
    };
    Bytes run;
    for (auto const& step : steps) {
      step();
      Bytes const frames = drain(src);
      seeds.push_back(frames);
      run.insert(run.end(), frames.begin(), frames.end());
    }
    seeds.push_back(run);
  }
  Bytes all;
  for (Bytes const& s : seeds)
    all.insert(all.end(), s.begin(), s.end());
  seeds.push_back(all);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream f(dir / ("golden-" + std::to_string(i)), std::ios::binary);
    char const split = static_cast<char>(i * 7);
    f.write(&split, 1);
    f.write(reinterpret_cast<char const*>(seeds[i].data()),
            static_cast<std::streamsize>(seeds[i].size()));
  }
  return 0;
}
