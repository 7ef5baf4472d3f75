// The start-up of a type-definition file, written once and driven by the file's generated
// table: each type named in declaration order, an entity's attribute handles looked up right
// after its naming, then the file's registration.
//
// The start-up runs from the file's static initialiser, which has no caller: an exception
// there would end the process while it loads. So the start-up stops at the first failure,
// leaving the steps before it done and the later ones undone, records the failure with the
// runtime (file name and message) and returns; the next file starts up as usual.
//
// The attribute handles are what the attribute-log writer reads on its read-only path: the
// descriptor of each logged attribute, or null when the type was not registered at load.
// Each handle is written once, here, and never changed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Orv/OrvAttr.h"
#include "Orv/OrvType.h"

namespace Hardware::VornL3Unicast::Registration {

// The writer operation that reads a handle: an attribute's singular handler, both serializers
// of a collection or child collection, or the serializer of a string attribute.
enum class HandleReader : std::uint8_t { singular, collection, string };

struct Handle {
  char const* attr;
  HandleReader reader;
  Orv::OrvAttr const* value = nullptr;
};

struct StartType {
  char const* qualifiedName;
  Orv::OrvType const* (*fetch)();
  std::span<Handle> handles = {}; // empty for a value type
};

struct StartFile {
  char const* name;
  std::span<StartType const> types;
  void (*registration)();
};

// Runs the file's start-up; never raises.
void startFile(StartFile const& file) noexcept;

// For tests only: every handle of the files started so far, in start-up order.
struct HandleEntry {
  char const* type; // qualified
  char const* attr;
  HandleReader reader;
  Orv::OrvAttr const* value;
};
[[nodiscard]] std::vector<HandleEntry> attributeHandles();

// The cache entry of one attribute of a type (qualified name), or null when no file started
// with it. The writers read `value` on their read-only path; tests may clear it for a moment
// to stand for a type that was not registered at load.
[[nodiscard]] Handle* attributeHandle(char const* type, char const* attr) noexcept;

} // namespace Hardware::VornL3Unicast::Registration
