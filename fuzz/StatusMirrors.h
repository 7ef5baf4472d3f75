// Mirrors of the Status file's five entity types on a fuzzed endpoint: real entities with
// their real stream adapters under fixed entity ids, so arbitrary frames reach the library's
// own reader. The seed writer replicates changes from entities under the same ids, so its
// frames address these mirrors.
#pragma once

#include <cstdint>
#include <vector>

#include "Orv/Endpoint.h"
#include "VornL3Unicast/Status.h"

namespace Fuzzing {

inline constexpr std::uint64_t kStatusMirrorIds[] = {0x200000003ull, 0x200000005ull, 0x200000007ull,
                                                     0x200000009ull, 0x20000000bull};

struct StatusMirrors {
  Orv::Ptr<Hardware::VornL3Unicast::Status> status;
  Orv::Ptr<Hardware::VornL3Unicast::LemRouteStats> lem;
  Orv::Ptr<Hardware::VornL3Unicast::Request> request;
  Orv::Ptr<Hardware::VornL3Unicast::AradVxlanRoutingStatus> vxlan;
  Orv::Ptr<Hardware::VornL3Unicast::RestartCompletionStatus> restart;
  std::vector<Orv::Ptr<Orv::Entity::OrvNboAttrLogSa>> adapters;

  // Makes the five entities and attaches each on the endpoint's output under its id.
  explicit StatusMirrors(Orv::NboAttrLog::Endpoint& ep) {
    namespace VL = Hardware::VornL3Unicast;
    status = Orv::newObject<VL::Status>(Orv::Name("s"));
    lem = Orv::newObject<VL::LemRouteStats>(Orv::Name("l"));
    request = Orv::newObject<VL::Request>(Orv::Name("r"));
    vxlan = Orv::newObject<VL::AradVxlanRoutingStatus>(Orv::Name("v"));
    restart = Orv::newObject<VL::RestartCompletionStatus>(Orv::Name("c"));
    Orv::Entity* const entities[] = {status.ptr(), lem.ptr(), request.ptr(), vxlan.ptr(),
                                     restart.ptr()};
    for (std::size_t i = 0; i < std::size(entities); ++i) {
      Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> sa =
          entities[i]->orvNboAttrLogSaIs(0, 0, ep.output(), nullptr);
      sa->doEntityIdIs(Orv::EntityId(kStatusMirrorIds[i]), ep.demuxer(), true);
      adapters.push_back(sa);
    }
  }
};

} // namespace Fuzzing
