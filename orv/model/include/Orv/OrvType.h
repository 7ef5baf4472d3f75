// The runtime's type descriptor: the base of every generated `_Type`, and the runtime's table
// of qualified type names.
//
// A descriptor is an entity named with the type's short name. It lives for the whole process
// (built once, on first use, and never freed), so code passes it around as a plain pointer.
// The registration fills it: size, flags, constructor arguments, attributes. Its hand-offs
// reach the per-type code of the library that describes the type; the defaults here refuse.
//     Orv::OrvType const* t = Orv::OrvType::typeNode(Orv::Name("Hardware::VornL3Unicast::Status"));
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "Orv/Entity.h"
#include "Orv/Notifiee.h"
#include "Orv/OrvAttr.h"
#include "Orv/Ptr.h"
#include "Orv/String8.h"
#include "Orv/Types.h"

namespace Orv {

class GenericIf;
namespace NboAttrLog {
class In;
class Out;
} // namespace NboAttrLog

class OrvType : public Entity {
public:
  // The 64-bit type flag set, as two 32-bit words.
  struct OrvTypeFlags {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    [[nodiscard]] constexpr std::uint64_t value() const noexcept {
      return (std::uint64_t{high} << 32) | low;
    }
    [[nodiscard]] constexpr bool bit(unsigned n) const noexcept { return (value() >> n) & 1u; }
    friend constexpr bool operator==(OrvTypeFlags const&, OrvTypeFlags const&) = default;
  };
  static constexpr unsigned kValueBit = 0;
  static constexpr unsigned kEntityBit = 59;
  static constexpr unsigned kGenericIfSupportBit = 61;

  // The first type pointer is not used by this runtime.
  OrvType(Name shortName, OrvType* unused, OrvType* base, OrvTypeFlags const& flags);
  explicit OrvType(String8 shortName) : OrvType(Name(shortName), nullptr, nullptr, {}) {}
  ~OrvType() override;

  [[nodiscard]] String8 const& shortName() const noexcept { return orvNameRef(); }

  // The base type (null for a value type). Reading it counts as a read of the descriptor.
  [[nodiscard]] OrvType* baseType() const noexcept {
    orvSecondCountInc();
    return base_;
  }
  // Construction order of descriptors, from 1; tests read the order in which types were built.
  [[nodiscard]] std::uint64_t orvSerial() const noexcept { return serial_; }

  // Flags. Each operation changes only its own bit and runs the constraints hook only when the
  // bit actually changes.
  [[nodiscard]] OrvTypeFlags const& typeFlags() const noexcept { return flags_; }
  void isValueIs(bool b) { flagBitIs(kValueBit, b); }
  void isEntityIs(bool b) { flagBitIs(kEntityBit, b); }
  void hasGenericIfSupportIs(bool b) { flagBitIs(kGenericIfSupportBit, b); }
  [[nodiscard]] bool isValue() const noexcept { return flags_.bit(kValueBit); }
  [[nodiscard]] bool isEntity() const noexcept { return flags_.bit(kEntityBit); }
  [[nodiscard]] bool hasGenericIfSupport() const noexcept {
    return flags_.bit(kGenericIfSupportBit);
  }
  virtual void typeFlagsDoEmbeddedWriteConstraints() { ++constraintCalls_; }
  [[nodiscard]] unsigned constraintHookCalls() const noexcept { return constraintCalls_; }

  // The size of the described type's class; 0 until registered.
  void sizeIs(unsigned int size) noexcept { size_ = size; }
  [[nodiscard]] unsigned int size() const noexcept { return size_; }

  virtual void constructorArgNameQEnq(Name name) { ctorNames_.push_back(std::move(name)); }
  virtual void constructorArgTypeQEnq(Name type) { ctorTypes_.push_back(std::move(type)); }
  [[nodiscard]] std::span<Name const> constructorArgNames() const noexcept { return ctorNames_; }
  [[nodiscard]] std::span<Name const> constructorArgTypes() const noexcept { return ctorTypes_; }

  // Appends to the attribute queue, which iterates in append order, and enters the attribute
  // into the type attribute when that holds none of its name. A null attribute raises
  // InternalException.
  virtual void attributeQEnq(Ptr<OrvAttr> const& attr);
  [[nodiscard]] std::span<Ptr<OrvAttr> const> attributeQ() const noexcept { return attrQ_; }

  // The attribute that stands for the whole value, if the type names one.
  virtual void valAttrIs(OrvAttr* attr) const { valAttr_ = attr; }
  [[nodiscard]] OrvAttr const* valAttr() const noexcept { return valAttr_.ptr(); }

  virtual void derivedTypeQEnq(Ptr<OrvType> const& type);
  [[nodiscard]] std::span<Ptr<OrvType> const> derivedTypeQ() const noexcept { return derived_; }

  // The type's attributes by name, with their ids and types. Never null.
  [[nodiscard]] OrvTypeAttr const& type_Attr() const noexcept { return *typeAttr_; }
  [[nodiscard]] OrvTypeAttr& type_Attr() noexcept { return *typeAttr_; }
  virtual void type_AttrIs(Ptr<OrvTypeAttr> const& typeAttr);

  // Gives a descriptor its qualified name in the runtime's table. Refuses (InternalException,
  // nothing changed) a null descriptor, an empty name, a name another descriptor holds, and a
  // second, different name for a named descriptor; naming it again alike does nothing.
  static void typeNodeIs(OrvType const* type, Name const& qualifiedName);
  // The descriptor of that qualified name, or null.
  [[nodiscard]] static OrvType const* typeNode(Name const& qualifiedName) noexcept;
  // The named descriptors in the order they were named.
  [[nodiscard]] static std::vector<OrvType const*> typeNodes();
  // The qualified name, or the short name while the type has none.
  [[nodiscard]] String8 const& qualifiedName() const noexcept {
    return qualifiedName_.empty() ? shortName() : qualifiedName_;
  }
  void qualifiedNameIs(String8 const& name) const { typeNodeIs(this, Name(name)); }

  // The hand-offs. A descriptor that cannot do one raises an exception naming its type; none
  // returns null.
  [[nodiscard]] virtual Ptr<Entity> newEntity(Name const& name, Dir* dir) const;
  [[nodiscard]] virtual Ptr<Entity> newEntity(Ptr<NboAttrLog::In> const& in,
                                              PtrInterface::NotifieeConst::Orv_BitSet bits,
                                              unsigned int entityId, PtrInterface* context) const;
  // Gives a child entity its attribute-log adapter on its owner's output; the base does nothing.
  virtual void childAttrLogIs(Ptr<OrvAttr const> const& attr, Ptr<PtrInterface> const& child,
                              Ptr<NboAttrLog::Out> const& out) const;
  // For tests: sees every call that reaches the base childAttrLogIs, with its descriptor and
  // arguments (an empty function: none).
  using ChildAttrLogObserver =
      std::function<void(OrvType const&, Ptr<OrvAttr const> const&, Ptr<PtrInterface> const&,
                         Ptr<NboAttrLog::Out> const&)>;
  static void childAttrLogObserverIs(ChildAttrLogObserver observer);
  // A new generic interface of a value of this type: of the value at `value` (the type's
  // default value when null), built from an argument list (an Orv::GenericIf::List_), or of
  // the value a text describes. A type without generic values raises a TypeException naming it.
  [[nodiscard]] virtual Ptr<GenericIf> genericIf(void const* value, bool isConst) const;
  [[nodiscard]] virtual Ptr<GenericIf> genericIf(GenericIf const* args, bool isConst) const;
  [[nodiscard]] virtual Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const;
  // A text literal would otherwise convert to the address form.
  Ptr<GenericIf> genericIf(char const* text, bool isConst) const = delete;
  // The generic interface of an object of this type.
  [[nodiscard]] virtual Ptr<GenericIf> genericIf_(PtrInterface* obj, bool isConst) const;
  // The generic interface of any counted object, through its own descriptor; null for null.
  [[nodiscard]] static Ptr<GenericIf> genericIf(PtrInterface* obj, bool isConst);

private:
  void flagBitIs(unsigned n, bool b);

  OrvType* base_;
  std::uint64_t serial_;
  OrvTypeFlags flags_;
  unsigned constraintCalls_ = 0;
  unsigned int size_ = 0;
  std::vector<Name> ctorNames_;
  std::vector<Name> ctorTypes_;
  std::vector<Ptr<OrvAttr>> attrQ_;
  mutable Ptr<OrvAttr> valAttr_;
  std::vector<Ptr<OrvType>> derived_;
  Ptr<OrvTypeAttr> typeAttr_;
  mutable Name qualifiedName_;
};

// Passed the address of a pointer access the library makes sure is linked in. It only
// returns; the runtime counts the calls.
void forcePointerAccessH(void const* access);
[[nodiscard]] std::uint64_t forcePointerAccessCalls() noexcept;

} // namespace Orv
