// The protobuf messages equivalent to the value types, filled from a value, for the baselines
// that encode or decode the same fields with protobuf. Only built where protobuf is found.
#pragma once

#include "VornL3Unicast/Status.h"
#include "values.pb.h"

namespace VornBench {

inline vornbench::RouteStats toProto(Hardware::VornL3Unicast::RouteStats const& v) {
  vornbench::RouteStats m;
  m.set_routes(v.routes);
  m.set_adjs(v.adjs);
  m.set_pending_routes(v.pendingRoutes);
  m.set_pending_adjs(v.pendingAdjs);
  m.set_unprogrammed_routes(v.unprogrammedRoutes);
  m.set_unprogrammed_adjs(v.unprogrammedAdjs);
  return m;
}

} // namespace VornBench
