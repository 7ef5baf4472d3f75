// The runtime's type descriptor: the base of every generated `_Type`.
//
// A descriptor lives for the whole process (built once, on first use, and never freed), so
// code passes it around as a plain pointer.
#pragma once

#include "Orv/Notifiee.h"
#include "Orv/OrvAttr.h"
#include "Orv/Ptr.h"
#include "Orv/String8.h"

namespace Orv {

class Dir;
class Entity;
class GenericIf;
namespace NboAttrLog {
class In;
}

class OrvType : public PtrInterface {
public:
  explicit OrvType(String8 shortName)
      : shortName_(std::move(shortName)),
        typeAttr_(newObject<OrvTypeAttr>(Name(shortName_), this)) {}
  OrvType(OrvType const&) = delete;
  OrvType& operator=(OrvType const&) = delete;
  ~OrvType() override = default;

  [[nodiscard]] String8 const& shortName() const noexcept { return shortName_; }
  [[nodiscard]] String8 const& qualifiedName() const noexcept {
    return qualifiedName_.empty() ? shortName_ : qualifiedName_;
  }
  void qualifiedNameIs(String8 name) { qualifiedName_ = std::move(name); }

  // The runtime's table of qualified type names: names a descriptor, and finds one.
  static void typeNodeIs(OrvType const* type, Name const& qualifiedName);
  [[nodiscard]] static OrvType const* typeNode(Name const& qualifiedName) noexcept;

  // A new entity of this type by name, or read from an attribute-log input; a descriptor
  // that cannot make one raises an exception naming its type.
  [[nodiscard]] virtual Ptr<Entity> newEntity(Name const& name, Dir* dir) const;
  [[nodiscard]] virtual Ptr<Entity> newEntity(Ptr<NboAttrLog::In> const& in,
                                              PtrInterface::NotifieeConst::Orv_BitSet bits,
                                              unsigned int entityId, PtrInterface* context) const;

  // The type's attributes by name, with their ids and types.
  [[nodiscard]] OrvTypeAttr const& type_Attr() const noexcept { return *typeAttr_; }
  [[nodiscard]] OrvTypeAttr& type_Attr() noexcept { return *typeAttr_; }

  // A new generic interface of a value of this type: of the value at `value` (the type's
  // default value when null), of the value a text describes, or built from an argument list
  // (an Orv::GenericIf::List_). A type without generic values raises a TypeException naming it.
  [[nodiscard]] virtual Ptr<GenericIf> genericIf(void const* value, bool isConst) const;
  [[nodiscard]] virtual Ptr<GenericIf> genericIf(GenericIf const* args, bool isConst) const;
  [[nodiscard]] virtual Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const;
  // A text literal would otherwise convert to the address form.
  Ptr<GenericIf> genericIf(char const* text, bool isConst) const = delete;

private:
  String8 shortName_;
  String8 qualifiedName_;
  Ptr<OrvTypeAttr> typeAttr_;
};

} // namespace Orv
