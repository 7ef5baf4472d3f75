// The parts of entity creation that do not depend on the entity type.
#include "VornL3Unicast/Registration/Creation.h"

#include <string>

#include "Orv/Exception.h"

namespace Hardware::VornL3Unicast::Creation {

void throwNullStream(Orv::OrvType const& type) {
  throw Orv::InternalException(std::string(type.qualifiedName().view()) +
                               ": no attribute-log stream to create an entity from");
}

} // namespace Hardware::VornL3Unicast::Creation
