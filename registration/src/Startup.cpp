// The start-up of a type-definition file and the enumeration of the attribute handles.
#include "VornL3Unicast/Registration/Startup.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <exception>

#include "Orv/IntrospectionReactor.h"

namespace Hardware::VornL3Unicast::Registration {

namespace {

// The files started so far. Filled during load by the initialisers, which run one after the
// other, and only read afterwards; a fixed array, so recording a file cannot fail.
struct Started {
  std::array<StartFile const*, 16> files{};
  std::size_t count = 0;
};
Started started;

void fillHandles(StartType const& t) {
  for (Handle& h : t.handles) {
    Orv::Name const name{Orv::String8(h.attr)};
    Orv::Ptr<Orv::OrvAttr const> const attr = t.fetch()->type_Attr().attr(name);
    h.value = attr.ptr();
  }
}

void run(StartFile const& file) {
  for (StartType const& t : file.types) {
    {
      Orv::Name const name{Orv::String8(t.qualifiedName)};
      Orv::OrvType::typeNodeIs(t.fetch(), name);
    }
    fillHandles(t);
  }
  file.registration();
}

} // namespace

void startFile(StartFile const& file) noexcept {
  if (started.count < started.files.size())
    started.files[started.count++] = &file;
  try {
    run(file);
  } catch (std::exception const& e) {
    Orv::IntrospectionReactor::loadFailureIs(file.name, e.what());
  } catch (...) {
    Orv::IntrospectionReactor::loadFailureIs(file.name, "unknown exception");
  }
}

std::vector<HandleEntry> attributeHandles() {
  std::vector<HandleEntry> out;
  for (std::size_t i = 0; i < started.count; ++i)
    for (StartType const& t : started.files[i]->types)
      for (Handle const& h : t.handles)
        out.push_back({t.qualifiedName, h.attr, h.reader, h.value});
  return out;
}

Handle* attributeHandle(char const* type, char const* attr) noexcept {
  for (std::size_t i = 0; i < started.count; ++i)
    for (StartType const& t : started.files[i]->types)
      if (std::strcmp(t.qualifiedName, type) == 0)
        for (Handle& h : t.handles)
          if (std::strcmp(h.attr, attr) == 0)
            return &h;
  return nullptr;
}

} // namespace Hardware::VornL3Unicast::Registration
