// What the registration of one type is expected to leave in its descriptor, as the generator's
// model derives it (see the generated VornL3Unicast/Testing/<File>Registry.h).
#pragma once

#include <utility>
#include <vector>

#include "Orv/OrvType.h"

namespace Testing {

using TypeAccessor = Orv::OrvType const* (*)();

struct ExpectedDef {
  char const* name;
  char const* kind;
  Orv::AttributeId id;
  TypeAccessor type;
  TypeAccessor keyType;
  char const* keyName;
};

struct ExpectedType {
  char const* qualifiedName;
  TypeAccessor type;
  bool isEntity;
  std::vector<std::pair<char const*, char const*>> ctorArgs;
  std::vector<ExpectedDef> defs;
  char const* valueAttr;
};

} // namespace Testing
