// A directory: an entity that holds named entries, each an entity and a settable value.
//
// Entering an entity makes the directory its parent; removing it, or the directory's
// teardown, clears that parent again, so no entry outlives its directory with a stale link.
// There is one process-wide root, and every attribute-log endpoint has its own root too.
//     Orv::Ptr<Orv::Dir> dir = Orv::newObject<Orv::Dir>(Orv::Name("root"));
//     dir->entryIs(Orv::Name("status"), status);
//     if (Orv::Dir::Entry* e = dir->entry(Orv::Name("status"))) e->valueIs(3);
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "Orv/Entity.h"

namespace Orv {

class Dir : public Entity {
public:
  class Entry {
  public:
    explicit Entry(Ptr<Entity> entity) noexcept : entity_(std::move(entity)) {}
    [[nodiscard]] Ptr<Entity> const& entity() const noexcept { return entity_; }
    [[nodiscard]] std::uint32_t value() const noexcept { return value_; }
    // The reader hands 3 to the entry of an entity whose sync mode came from its peer.
    void valueIs(std::uint32_t v) noexcept { value_ = v; }

  private:
    Ptr<Entity> entity_;
    std::uint32_t value_ = 0;
  };

  explicit Dir(Name name) noexcept : Entity(std::move(name)) {}
  ~Dir() override;

  // The entry of `name`, or null.
  [[nodiscard]] Entry* entry(Name const& name);
  [[nodiscard]] Entry const* entry(Name const& name) const;
  // Enters `entity` under `name` (replacing an entry of that name, whose entity loses its
  // parent) and makes this directory its parent.
  Entry& entryIs(Name const& name, Ptr<Entity> const& entity);
  // Removes the entry of `name` and hands its entity back, parent cleared.
  Ptr<Entity> entryDel(Name const& name);
  [[nodiscard]] std::size_t entries() const noexcept { return entries_.size(); }
  void entriesDelAll() noexcept;

  // The process-wide root directory.
  [[nodiscard]] static Dir* root();

private:
  std::map<Name, Entry> entries_;
};

} // namespace Orv
