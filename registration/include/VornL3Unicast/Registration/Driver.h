// The registration of a type-definition file, written once and driven by the file's generated
// tables: the types, the order in which their descriptors are fetched, the namespaces, and
// every attribute definition with its kind.
//
// An attribute's kind fixes its defining call sequence, its two flag words and its
// introspection flags; those are constants of the kind here, never per-attribute data. The
// registration checks no result of the runtime and catches nothing: a failure leaves the file's
// registration-done flag set and the rest of the file undescribed.
#pragma once

#include <cstdint>
#include <span>

#include "Orv/IntrospectionReactor.h"
#include "Orv/OrvAttr.h"
#include "Orv/OrvType.h"
#include "Orv/Types.h"

namespace Hardware::VornL3Unicast::Registration {

enum class Kind : std::uint8_t {
  field,
  logInterface,
  settable,
  collection,
  child,
  childCollection,
  key,
  constant,
};

// What a kind passes, the same for every attribute of the kind.
struct KindConstants {
  Orv::OrvAttr::AttrFlags flags;
  Orv::OrvAttr::OrvAttrIntrospectionFlags introspection;
};
[[nodiscard]] KindConstants const& kindConstants(Kind kind) noexcept;

// A descriptor of the file's own types, mutable for the registration.
using OwnType = Orv::OrvType* (*)();
// Any descriptor an attribute names: its value, key or child type.
using AnyType = Orv::OrvType const* (*)();

struct AttrDef {
  char const* name;
  Kind kind;
  Orv::AttributeId id;
  AnyType type;              // the value type, or the child type of a child or child collection
  AnyType keyType = nullptr; // collections and child collections
  // A child collection: the key attribute's name, which is also the child's constructor
  // argument, and that argument's declared type.
  char const* keyName = nullptr;
  char const* keyArgType = nullptr;
};

struct CtorArg {
  char const* name;
  char const* type;
};

struct TypeDef {
  OwnType type;
  bool isEntity;
  unsigned int size;
  std::span<CtorArg const> ctorArgs;
  // Every definition in order: a value's fields; an entity's log-interface pseudo-attribute,
  // its own attributes and, for a type held in a child collection, its key pseudo-attribute.
  std::span<AttrDef const> attrs;
  char const* valueAttr = nullptr;
};

// One descriptor fetch. An entity's fetch is followed by the two pointer-access reports.
struct Fetch {
  OwnType type;
  void const* deref = nullptr;
  void const* arrow = nullptr;
};

struct FileDef {
  std::span<char const* const> namespaces;
  // The file's types in ascending byte order of their names, then the entity base.
  std::span<Fetch const> fetches;
  std::span<TypeDef const> types;
};

// Registers the file once, while the registry is active. `done` is the file's flag.
void registerFile(FileDef const& file, bool& done);

// The steps of a registration, for the driver and its tests.
void describeValue(Orv::IntrospectionReactor& registry, TypeDef const& type);
void describeEntity(Orv::IntrospectionReactor& registry, TypeDef const& type, Orv::OrvType* base);
void defineAttr(Orv::IntrospectionReactor& registry, Orv::OrvType* owner, AttrDef const& attr);

} // namespace Hardware::VornL3Unicast::Registration
