// Everything a generated value type builds on.
#pragma once

#include "Bridging/VlanIdOrNone.h"
#include "Orv/Exception.h"
#include "Orv/String8.h"
#include "Orv/Types.h"
#include "VornL3Unicast/Values/Coding.h"
#include "VornL3Unicast/Values/Reflection.h"
