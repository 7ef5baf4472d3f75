// Directories and the process-wide root.
#include "Orv/Dir.h"

#include <utility>

namespace Orv {

namespace {
// Clears the parent only while it is still `dir`. An entity later entered in another directory has
// that one as parent, and leaving this one must not undo it.
void forget(Ptr<Entity> const& e, Dir const* dir) noexcept {
  if (e && e->orvParentRaw() == dir)
    e->parentIs(nullptr);
}
} // namespace

Dir::~Dir() { entriesDelAll(); }

Dir::Entry* Dir::entry(Name const& name) {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

Dir::Entry const* Dir::entry(Name const& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

Dir::Entry& Dir::entryIs(Name const& name, Ptr<Entity> const& entity) {
  auto it = entries_.find(name);
  if (it == entries_.end()) {
    it = entries_.emplace(name, Entry(entity)).first;
  } else if (it->second.entity() != entity) {
    // Holds the replaced entity through the assignment, which may drop the entry's reference, so
    // `forget` still has an object to work on.
    Ptr<Entity> old = it->second.entity();
    it->second = Entry(entity);
    forget(old, this);
  }
  // Also runs when the entry already held this entity, which brings back one that another
  // directory had since taken as its child.
  if (entity)
    entity->parentIs(Ptr<Entity>(this));
  return it->second;
}

Ptr<Entity> Dir::entryDel(Name const& name) {
  auto it = entries_.find(name);
  if (it == entries_.end())
    return nullptr;
  Ptr<Entity> e = std::move(it->second).entity();
  entries_.erase(it);
  forget(e, this);
  return e;
}

void Dir::entriesDelAll() noexcept {
  // The map is emptied before any parent is cleared, so the loop walks a private copy that changes
  // to `entries_` cannot disturb.
  std::map<Name, Entry> gone;
  gone.swap(entries_);
  for (auto& [name, entry] : gone)
    forget(entry.entity(), this);
}

Dir* Dir::root() {
  static Dir* const root_ = newObject<Dir>(Name("")).release(); // NOLINT: lives to the end
  return root_;
}

} // namespace Orv
