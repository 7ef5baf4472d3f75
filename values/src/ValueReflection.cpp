// The parts of value reflection that do not depend on the value type: the text-left-over
// failure and the attribute lookup by name.
#include "VornL3Unicast/Values/Reflection.h"

#include <string>

#include "Orv/Exception.h"

namespace Hardware::VornL3Unicast::ValueReflection {

void throwTrailingText(std::size_t column, Orv::String8 const& text) {
  std::string message = "junk at column " + std::to_string(static_cast<long long>(column));
  message += " deserializing ";
  message += text.view();
  throw Orv::RangeException(message);
}

Orv::AttributeId attributeId(Orv::GenericIf const& self, Orv::String8 const& name) {
  if (Orv::OrvType const* type = self.type())
    if (Orv::Ptr<Orv::OrvAttr const> const attr = type->type_Attr().attr(Orv::Name(name)))
      return attr->id();
  return self.Orv::GenericIf::attributeId(name);
}

} // namespace Hardware::VornL3Unicast::ValueReflection
