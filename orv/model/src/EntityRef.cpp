// The reader of entity references.
#include "Orv/EntityRef.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "Orv/Dir.h"
#include "Orv/Exception.h"

namespace Orv {

namespace {

constexpr std::string_view kNone = "None";
constexpr char kSeparator = '/';

bool isWordChar(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the text at `it` is the word None.
bool atNone(TextIterator const& it, TextIterator const& end) noexcept {
  // The length test must come first: it keeps the four-character view from reading past `end`.
  if (end.index() - it.index() < kNone.size() || std::string_view(it.ptr(), kNone.size()) != kNone)
    return false;
  // The word has to end here too, so "None" and "None," match but "Nonesuch" does not.
  return end.index() - it.index() == kNone.size() || !isWordChar(it.ptr()[kNone.size()]);
}

[[noreturn]] void throwAt(std::size_t column, std::string const& what) {
  throw RangeException(what + " at column " + std::to_string(static_cast<long long>(column)));
}

// The entity the path names, from the root directory; null when a name is not there or a
// name before the last is not a directory.
Ptr<Entity> resolve(std::string_view path) {
  Entity* at = Dir::root();
  Ptr<Entity> found;
  // For "a/b" the first round cuts at 1, finds `a` in the root and leaves "b"; the second finds no
  // separator and returns the entity of `b`. An empty name ends the search with null, as with ""
  // or "a//b".
  while (true) {
    auto* dir = dynamic_cast<Dir*>(at);
    std::size_t const cut = path.find(kSeparator);
    std::string_view const name = path.substr(0, cut);
    if (!dir || name.empty())
      return nullptr;
    Dir::Entry const* entry = dir->entry(Name(String8(name)));
    if (!entry || !entry->entity())
      return nullptr;
    // This reference keeps the entity alive while `at`, a plain pointer, is used in the next
    // round.
    found = entry->entity();
    if (cut == std::string_view::npos)
      return found;
    at = found.ptr();
    path.remove_prefix(cut + 1);
  }
}

std::string className(std::type_info const& type) {
  int status = 0;
  // The demangler allocates its result with malloc, hence `std::free` as the deleter. If
  // demangling fails, the mangled name is used instead.
  std::unique_ptr<char, void (*)(void*)> const demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

} // namespace

Ptr<PtrInterface> sequenceToValueOfPtr(TextIterator& it, TextIterator const& end, Entity*) {
  // Parsing moves a copy, and `it` is set only at the end, so a throw leaves the caller's position
  // unchanged.
  TextIterator at = it;
  skipSpace(at, end);
  std::size_t const column = at.index();
  Ptr<PtrInterface> result;
  // None is a valid reference and returns null, whereas a quoted path that resolves to nothing
  // raises a RangeException. A null result therefore always means that None was written.
  if (atNone(at, end)) {
    at += kNone.size();
  } else if (at != end && *at == '\'') {
    String8 const path = sequenceToValue<String8>(at, end);
    result = resolve(path.view());
    if (!result)
      throwAt(column, "no entity at the path " + std::string(valueToStrep(path).view()));
  } else {
    throwAt(column, "an entity reference (None or a quoted path) expected");
  }
  skipSpace(at, end);
  it = at;
  return result;
}

void cannotConvert(TextIterator const& it, TextIterator const&, std::type_info const& target) {
  throw RangeException("the entity referred to before column " +
                       std::to_string(static_cast<long long>(it.index())) + " is not a " +
                       className(target));
}

} // namespace Orv
