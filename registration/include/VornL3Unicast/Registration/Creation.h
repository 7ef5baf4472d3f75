// Entity creation, written once for every entity class X: the factories and the descriptors'
// creation by name and from an attribute-log stream all end in newEntity<X>.
//
// Creating an entity allocates it with the runtime's allocator and runs its constructor, and
// nothing else: it enters no directory and gets no parent, adapter or reactor, so the caller's
// pointer is its only reference. A throwing constructor gives the storage back through the
// sized delete of X's allocator. From a stream, every constructor argument is read before
// anything is allocated, so a refused read leaves nothing behind.
//     Orv::NboAttrLog::In in(bytes);
//     Orv::Ptr<TableFapAuditInfo> t = Creation::newEntityFromStream<TableFapAuditInfo>(in);
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "Orv/NboAttrLog.h"
#include "Orv/OrvType.h"
#include "Orv/Ptr.h"
#include "Orv/String8.h"

namespace Hardware::VornL3Unicast::Creation {

// A new X built from `args` (the name, then any further constructor arguments).
template <class X, class... Args> [[nodiscard]] Orv::Ptr<X> newEntity(Args&&... args) {
  return Orv::newObject<X>(std::forward<Args>(args)...);
}

namespace detail {
template <std::size_t> using StringArg = Orv::String8;

template <class X, class Seq> struct BuiltFromStrings;
template <class X, std::size_t... I>
struct BuiltFromStrings<X, std::index_sequence<I...>>
    : std::is_constructible<X, Orv::Name, StringArg<I>...> {};

// How many strings X's constructor takes after the name (fapName for a per-FAP audit entry).
template <class X, std::size_t N = 0> consteval std::size_t stringsAfterName() {
  static_assert(N < 4, "an entity constructor takes a name and at most a few strings");
  if constexpr (BuiltFromStrings<X, std::make_index_sequence<N>>::value)
    return N;
  else
    return stringsAfterName<X, N + 1>();
}
} // namespace detail

// The constructor arguments of X, one string each and in the constructor's order (the name
// first), read from `in`, then a new X built from them. The name is taken as it stands: an
// empty name is a name. Nothing after the arguments is read. A truncated or overlong string
// raises Orv::RangeException from the reader before anything is allocated.
template <class X> [[nodiscard]] Orv::Ptr<X> newEntityFromStream(Orv::ByteConnection::In& in) {
  constexpr std::size_t more = detail::stringsAfterName<X>();
  Orv::Name name(in.nextString());
  std::array<Orv::String8, more> args;
  for (Orv::String8& a : args)
    a = in.nextString();
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return newEntity<X>(std::move(name), std::move(args[I])...);
  }
  (std::make_index_sequence<more>{});
}

// The same for a descriptor's creation from a stream it is handed as a counted pointer. A null
// stream is refused with Orv::InternalException naming the type, never read through.
[[noreturn]] void throwNullStream(Orv::OrvType const& type);
template <class X>
[[nodiscard]] Orv::Ptr<X> newEntityFromStream(Orv::Ptr<Orv::NboAttrLog::In> const& in,
                                              Orv::OrvType const& type) {
  if (!in)
    throwNullStream(type);
  return newEntityFromStream<X>(*in);
}

} // namespace Hardware::VornL3Unicast::Creation
