// The small identifiers of the attribute log: entity ids, type ids, entity paths and the
// description of a connection.
//
// An entity id names one entity on a connection. 0 and 1 are reserved (1 addresses the
// orphan record); the runtime gives out odd ids of the form (nonce << 32) | (counter << 1) | 1.
#pragma once

#include <cstdint>
#include <utility>

#include "Orv/String8.h"

namespace Orv {

class EntityId {
public:
  constexpr EntityId() noexcept = default;
  constexpr EntityId(std::uint64_t v) noexcept : value_(v) {} // NOLINT: ids are numbers
  [[nodiscard]] constexpr std::uint64_t value() const noexcept { return value_; }
  // The id is one of the reserved ones that no adapter can hold.
  [[nodiscard]] constexpr bool isReserved() const noexcept { return value_ <= 1; }
  // Bit 0: the id was given out by the runtime for the entity, shared by all its adapters.
  [[nodiscard]] constexpr bool isUnified() const noexcept { return (value_ & 1u) != 0; }
  constexpr bool operator==(EntityId const& o) const noexcept { return value_ == o.value_; }
  constexpr bool operator<(EntityId const& o) const noexcept { return value_ < o.value_; }

  static constexpr std::uint64_t kNone = 0;
  static constexpr std::uint64_t kOrphan = 1;

private:
  std::uint64_t value_ = 0;
};

// A type named by its qualified name, as the orphan record carries it.
class TypeId {
public:
  TypeId() noexcept = default;
  explicit TypeId(String8 name) noexcept : name_(std::move(name)) {}
  [[nodiscard]] String8 const& name() const noexcept { return name_; }
  bool operator==(TypeId const& o) const noexcept { return name_ == o.name_; }

private:
  String8 name_;
};

// A path of an entity from a root directory.
class EntityUriPath {
public:
  EntityUriPath() noexcept = default;
  explicit EntityUriPath(String8 path) noexcept : path_(std::move(path)) {}
  [[nodiscard]] String8 const& path() const noexcept { return path_; }

private:
  String8 path_;
};

// The two ends a flow-out was asked for; the runtime keeps it with the flow-out only.
class ConnectDesc {
public:
  ConnectDesc() noexcept = default;
  ConnectDesc(EntityUriPath local, EntityUriPath remote) noexcept
      : local_(std::move(local)), remote_(std::move(remote)) {}
  [[nodiscard]] EntityUriPath const& local() const noexcept { return local_; }
  [[nodiscard]] EntityUriPath const& remote() const noexcept { return remote_; }

private:
  EntityUriPath local_;
  EntityUriPath remote_;
};

} // namespace Orv
