// What the probe library reports once the types library was loaded: the registry's call
// count then, the attribute handles the start-up filled, the 32 descriptors in declaration
// order (files in load order) fetched through their accessors, and the call count after that.
// Runtime types only, so the load tests read it without linking the types library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Orv/OrvAttr.h"
#include "Orv/OrvType.h"

namespace Testing::Load {

struct ProbeType {
  std::string name; // as written in the library's namespace: "AclRoute::Status"
  std::string file;
  Orv::OrvType const* type;
  unsigned int size; // of the type's class
};

struct ProbeHandle {
  std::string type; // qualified
  std::string attr;
  std::string reader; // "singular", "collection" or "string"
  Orv::OrvAttr const* value;
};

struct ProbeReport {
  // Set by the scenario: whether the probe fetches the descriptors (which builds any that
  // the start-up did not).
  bool fetch = true;
  std::uint64_t globalCallsAfterLoad = 0;
  std::vector<ProbeHandle> handles;
  std::vector<ProbeType> types;
  std::uint64_t globalCallsAtEnd = 0;
};

using ProbeFunction = void (*)(ProbeReport*);
inline constexpr char const* kProbeSymbol = "vornLoadProbe";

} // namespace Testing::Load
