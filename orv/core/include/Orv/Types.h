// Small vocabulary types shared by every part of the runtime.
#pragma once

#include <cstdint>

namespace Orv {

using Seconds = double;
using AttributeId = std::int32_t;

// Selects the decoding constructors of value types.
struct StreamBogon {};

class Dir;
class ActivityConfig;

} // namespace Orv
