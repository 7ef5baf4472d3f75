// Every entity type with its recorder, for typed tests over all of them.
#pragma once

#include <gtest/gtest.h>

#include "VornL3Unicast/Testing/AclIntfRecorders.h"
#include "VornL3Unicast/Testing/AuditStatusRecorders.h"
#include "VornL3Unicast/Testing/StatusRecorders.h"
#include "VornL3Unicast/Testing/VornL3CliConfigRecorders.h"

namespace Testing {

namespace vu = Hardware::VornL3Unicast;

using AllEntityTypes =
    ::testing::Types<vu::Request, vu::LemRouteStats, vu::Status, vu::AradVxlanRoutingStatus,
                     vu::RestartCompletionStatus, vu::AuditRequest, vu::TableFapAuditInfo,
                     vu::TableAuditInfo, vu::ShadowAuditInfo, vu::AuditStatus, vu::CliConfig,
                     vu::AclRoute::Config, vu::AclRoute::Status>;

// Name generator for a typed suite: GoogleTest calls GetName with each type and its index. The
// index is ignored, so test names are only as distinct as the EntityInfo names.
struct EntityTypeNames {
  template <class X> static std::string GetName(int) {
    std::string n = EntityInfo<X>::name;
    // GoogleTest names should hold only letters, digits and underscores. Each colon is replaced
    // separately, so "A::B" becomes "A__B".
    for (auto& c : n)
      if (c == ':')
        c = '_';
    return n;
  }
};

} // namespace Testing
