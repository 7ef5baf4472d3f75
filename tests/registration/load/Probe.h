// What the probe library reports after the types library was loaded: the 32 descriptors in
// declaration order (files in load order), the failures its first accessor calls raised, and
// the registry's call count around a second round of accessor calls. Runtime types only, so
// the load tests read it without linking the types library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Orv/OrvType.h"

namespace Testing::Load {

struct ProbeType {
  char const* name; // as written in the library's namespace: "AclRoute::Status"
  char const* file;
  Orv::OrvType const* type;
  unsigned int size; // of the type's class
};

struct ProbeReport {
  std::vector<ProbeType> types;
  std::vector<std::string> failures; // "File: message"
  std::uint64_t globalCallsAfterLoad = 0;
  std::uint64_t globalCallsAtEnd = 0;
};

using ProbeFunction = void (*)(ProbeReport*);
inline constexpr char const* kProbeSymbol = "vornLoadProbe";

} // namespace Testing::Load
