// The parts of value coding that do not depend on the value type: the failure texts of the
// decoders and the parser, and the stream write of a text form.
// Every failure goes through Orv::throwRangeException, so callers see one exception class.
#include <ostream>
#include <string>

#include "Orv/TextForm.h"
#include "VornL3Unicast/Values/Coding.h"

namespace Hardware::VornL3Unicast::ValueCoding {

void throwVlanTooLarge() { Orv::throwRangeException("VlanIdOrNone::value > 4094 not allowed"); }

void throwPrematureEnd(std::string_view typeName) {
  std::string message = "premature end of value type ";
  message += typeName;
  Orv::throwRangeException(message);
}

void throwNoSuchAttribute(std::string_view typeName, Orv::String8 const& name) {
  std::string message(typeName);
  message += " has no such attribute: ";
  message += Orv::excerpt(name.view());
  Orv::throwRangeException(message);
}

void throwOutOfRange(std::string_view typeName, std::string_view fieldName, unsigned long long min,
                     unsigned long long max) {
  std::string message(typeName);
  message += "::";
  message += fieldName;
  message += " < " + std::to_string(min) + " or > " + std::to_string(max) + " not allowed";
  Orv::throwRangeException(message);
}

// Unformatted, so the stream's width and fill never pad the text.
std::ostream& writeText(std::ostream& os, Orv::String8 const& text) {
  return os.write(text.c_str(), static_cast<std::streamsize>(text.size()));
}

} // namespace Hardware::VornL3Unicast::ValueCoding
