// Raisers of the runtime's exceptions.
#include "Orv/Exception.h"

#include "Orv/String8.h"

namespace Orv {

// Turns a message into a thrown exception; the string view is copied first, so the exception owns
// its text.
void throwRangeException(std::string_view message) { throw RangeException(std::string(message)); }

void throwInternalException(char const* message) { throw InternalException(message); }

void throwInternalException(String8 const& message) { throw InternalException(message.str()); }

} // namespace Orv
