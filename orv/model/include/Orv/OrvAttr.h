// Attribute descriptors: a named, numbered attribute with the descriptor of the type it holds,
// and the set of attributes a type descriptor carries (OrvTypeAttr).
//
// An attribute is an entity named after the attribute. Type descriptors live for the process,
// so an attribute refers to them by plain pointer; the attributes themselves are counted and a
// set holds its members in the order they were added.
//     Ptr<OrvAttr const> a = type->type_Attr().attr(Name("level3")); // null when absent
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Orv/Entity.h"
#include "Orv/Ptr.h"
#include "Orv/String8.h"
#include "Orv/Types.h"

namespace Orv {

class OrvType;

class OrvAttr : public Entity {
public:
  // The attribute's flag set: the low word, then the high word.
  struct AttrFlags {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    friend constexpr bool operator==(AttrFlags const&, AttrFlags const&) = default;
  };
  using OrvAttrIntrospectionFlags = std::int32_t;

  OrvAttr(Name name, OrvType const* type, AttributeId id, OrvType const* keyType = nullptr)
      : Entity(std::move(name)), type_(type), keyType_(keyType), id_(id) {}
  // A registry attribute of `owner`; an instantiating one creates the entities it holds.
  OrvAttr(Name name, OrvType const* owner, OrvType const* type, OrvType const* keyType,
          AttrFlags const& flags, OrvAttrIntrospectionFlags introspection, AttributeId id,
          bool instantiating);
  ~OrvAttr() override = default;

  // The descriptor of the values the attribute holds (the child type of an instantiating one).
  [[nodiscard]] OrvType const* type() const noexcept { return type_; }
  // The descriptor of the keys of a keyed attribute; null otherwise.
  [[nodiscard]] OrvType const* keyType() const noexcept { return keyType_; }
  [[nodiscard]] AttributeId id() const noexcept { return id_; }
  [[nodiscard]] OrvType const* owner() const noexcept { return owner_; }
  [[nodiscard]] AttrFlags const& flags() const noexcept { return flags_; }
  [[nodiscard]] OrvAttrIntrospectionFlags introspectionFlags() const noexcept {
    return introspection_;
  }
  [[nodiscard]] bool instantiating() const noexcept { return instantiating_; }
  [[nodiscard]] OrvAttr const* keyAttr() const noexcept { return keyAttr_.ptr(); }
  [[nodiscard]] Name const& keyAttrName() const noexcept { return keyAttrName_; }
  [[nodiscard]] int zeroSetting() const noexcept { return zeroSetting_; }
  [[nodiscard]] std::span<Name const> constructorArgNames() const noexcept { return ctorNames_; }
  [[nodiscard]] std::span<Name const> constructorArgTypes() const noexcept { return ctorTypes_; }

  // The settings, in this order of slots: a copy owned by another type, the key type, the
  // introspection flags, the zero setting, the key attribute's name, and the two appends of
  // the constructor argument of the entities an instantiating attribute creates.
  [[nodiscard]] virtual Ptr<OrvAttr> copyFor(Ptr<OrvType> const& owner) const;
  virtual void keyTypeIs(OrvType const* keyType) { keyType_ = keyType; }
  virtual void introspectionFlagsIs(OrvAttrIntrospectionFlags f) { introspection_ = f; }
  virtual void zeroSettingIs(int v) { zeroSetting_ = v; }
  virtual void keyAttrNameIs(Name name) { keyAttrName_ = std::move(name); }
  virtual void constructorArgTypeQEnq(Name type) { ctorTypes_.push_back(std::move(type)); }
  virtual void constructorArgNameQEnq(Name name) { ctorNames_.push_back(std::move(name)); }

  // The held attribute of that name, or null.
  [[nodiscard]] Ptr<OrvAttr const> attr(Name const& name) const;
  [[nodiscard]] Ptr<OrvAttr> attr(Name const& name);
  // Removes the held attribute of that name and returns it (null when there is none).
  Ptr<OrvAttr> attrDel(Name const& name);
  // Appends an attribute; one of the same name is replaced in its place. A null attribute
  // raises InternalException.
  void attrAdd(Ptr<OrvAttr> attr);
  // Creates an instantiating attribute of this set's owner, holding entities of `childType`,
  // and holds it (replacing one of the same name). The key attribute may be null; the second
  // attribute argument is not used. An empty name or a null child type raises
  // InternalException and changes nothing.
  Ptr<OrvAttr> attrIs(Name name, Ptr<OrvType> const& childType, OrvAttr* keyAttr, OrvAttr* unused,
                      AttrFlags const& flags, AttributeId id);
  [[nodiscard]] std::size_t attrCount() const noexcept { return attrs_.size(); }
  [[nodiscard]] std::span<Ptr<OrvAttr> const> attrs() const noexcept { return attrs_; }

protected:
  // Builds the attribute attrIs holds (attrIs then gives it its key attribute); a set may make
  // attributes of its own class.
  [[nodiscard]] virtual Ptr<OrvAttr> instantiatingAttrNew(Name name, OrvType const* childType,
                                                          OrvAttr* keyAttr, AttrFlags const& flags,
                                                          AttributeId id) const;
  void ownerIs(OrvType const* owner) noexcept { owner_ = owner; }

private:
  [[nodiscard]] std::size_t positionOf(OrvAttr const* attr) const noexcept;

  OrvType const* type_;
  OrvType const* keyType_;
  AttributeId id_;
  OrvType const* owner_ = nullptr;
  AttrFlags flags_;
  OrvAttrIntrospectionFlags introspection_ = 0;
  bool instantiating_ = false;
  int zeroSetting_ = 0;
  Ptr<OrvAttr> keyAttr_;
  Name keyAttrName_;
  std::vector<Name> ctorNames_;
  std::vector<Name> ctorTypes_;
  std::vector<Ptr<OrvAttr>> attrs_;
  // The held attributes by name; each key views the name its attribute holds.
  std::unordered_map<std::string_view, OrvAttr*> byName_;
};

// The attribute set of one type descriptor, named after its type.
class OrvTypeAttr : public OrvAttr {
public:
  OrvTypeAttr(Name name, OrvType const* owner) : OrvAttr(std::move(name), owner, 0) {
    ownerIs(owner);
  }
};

} // namespace Orv
