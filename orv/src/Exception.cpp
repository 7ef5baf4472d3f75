// Raisers of the runtime's exceptions.
#include "Orv/Exception.h"

namespace Orv {

void throwRangeException(std::string_view message) { throw RangeException(std::string(message)); }

} // namespace Orv
