// Attribute descriptors: a named, numbered attribute with the descriptor of the type it holds,
// and the set of attributes a type descriptor carries (OrvTypeAttr).
//
// Type descriptors live for the process, so an attribute refers to them by plain pointer; the
// attributes themselves are counted and a set holds its members in the order they were added.
//     Ptr<OrvAttr const> a = type->type_Attr().attr(Name("level3")); // null when absent
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "Orv/Ptr.h"
#include "Orv/String8.h"
#include "Orv/Types.h"

namespace Orv {

class OrvType;

class OrvAttr : public PtrInterface {
public:
  OrvAttr(Name name, OrvType const* type, AttributeId id, OrvType const* keyType = nullptr)
      : name_(std::move(name)), type_(type), keyType_(keyType), id_(id) {}
  OrvAttr(OrvAttr const&) = delete;
  OrvAttr& operator=(OrvAttr const&) = delete;
  ~OrvAttr() override = default;

  [[nodiscard]] Name const& name() const noexcept { return name_; }
  // The descriptor of the values the attribute holds.
  [[nodiscard]] OrvType const* type() const noexcept { return type_; }
  // The descriptor of the keys of a keyed attribute; null otherwise.
  [[nodiscard]] OrvType const* keyType() const noexcept { return keyType_; }
  [[nodiscard]] AttributeId id() const noexcept { return id_; }

  // The held attribute of that name, or null.
  [[nodiscard]] Ptr<OrvAttr const> attr(Name const& name) const;
  [[nodiscard]] Ptr<OrvAttr> attr(Name const& name);
  // Removes the held attribute of that name and returns it (null when there is none).
  Ptr<OrvAttr> attrDel(Name const& name);
  // Appends an attribute; one of the same name is replaced in its place. A null attribute
  // raises InternalException.
  void attrAdd(Ptr<OrvAttr> attr);
  [[nodiscard]] std::size_t attrCount() const noexcept { return attrs_.size(); }
  [[nodiscard]] std::span<Ptr<OrvAttr> const> attrs() const noexcept { return attrs_; }

private:
  [[nodiscard]] std::size_t indexOf(Name const& name) const noexcept;

  Name name_;
  OrvType const* type_;
  OrvType const* keyType_;
  AttributeId id_;
  std::vector<Ptr<OrvAttr>> attrs_;
};

// The attribute set of one type descriptor, named after its type.
class OrvTypeAttr : public OrvAttr {
public:
  OrvTypeAttr(Name name, OrvType const* owner) : OrvAttr(std::move(name), owner, 0) {}
  [[nodiscard]] OrvType const* owner() const noexcept { return type(); }
};

} // namespace Orv
