// Everything a generated entity class builds on: the runtime's entity base, the dispatch,
// the notifiee registration, and the generic attribute, collection and child operations.
#pragma once

#include "Orv/Entity.h"
#include "Orv/Exception.h"
#include "Orv/ListRaw.h"
#include "Orv/Notifiee.h"
#include "Orv/OrvType.h"
#include "Orv/Ptr.h"
#include "Orv/String8.h"
#include "Orv/Types.h"
#include "VornL3Unicast/Entities/Children.h"
#include "VornL3Unicast/Entities/Collections.h"
#include "VornL3Unicast/Entities/Dispatch.h"
#include "VornL3Unicast/Entities/NotifieeOps.h"
#include "VornL3Unicast/Entities/Singular.h"
