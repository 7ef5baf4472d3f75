// Stream output of texts.
#include "Orv/String8.h"

#include <ostream>

namespace Orv {

std::ostream& operator<<(std::ostream& os, String8 const& s) { return os << s.view(); }

} // namespace Orv
