// The base of every entity: name, counters, parent, and the attribute-log hooks.
//
// The header fields are read and written directly by the generated entity code, so their
// order and widths are fixed: name, change counter, second counter, parent attribute word,
// parent. A child points back to its parent without a count; the parent holds the child.
#pragma once

#include <cstdint>

#include "Orv/ListRaw.h"
#include "Orv/Notifiee.h"
#include "Orv/Ptr.h"
#include "Orv/String8.h"
#include "Orv/Types.h"

namespace Orv {

class OrvAttr;
namespace NboAttrLog {
class Out;
}

class Entity : public PtrInterface {
public:
  class NotifieeConst;
  class OrvNboAttrLogSa;

  // The parent attribute word of an entity that no instantiating attribute holds.
  static constexpr std::uint32_t kNoParentAttr = 136;

  explicit Entity(Name name) noexcept : name_(std::move(name)) {}
  Entity(Entity const&) = delete;
  Entity& operator=(Entity const&) = delete;
  ~Entity() override;

  [[nodiscard]] virtual Name name() const { return name_; }
  // The stored name without a copy, for lookups that compare many names.
  [[nodiscard]] Name const& orvNameRef() const noexcept { return name_; }
  [[nodiscard]] virtual Ptr<Entity const> parent() const { return Ptr<Entity const>(parent_); }
  [[nodiscard]] virtual Ptr<Entity> parent() { return Ptr<Entity>(parent_); }
  // Stores the parent without a count and without a notification.
  virtual void parentIs(Ptr<Entity> const& p) { parent_ = p.ptr(); }
  [[nodiscard]] virtual OrvAttr const* parentAttr() const { return nullptr; }
  [[nodiscard]] virtual AttributeId parentAttrId() const {
    return static_cast<AttributeId>(parentAttrWord_);
  }
  virtual void parentAttrIdIs(AttributeId id) { parentAttrWord_ = static_cast<std::uint32_t>(id); }
  [[nodiscard]] virtual String8 uriPath() const;
  [[nodiscard]] virtual String8 fullName() const;
  // Names the ids an entity class does not name itself: the pseudo-attributes by name, any
  // other id as its decimal number.
  [[nodiscard]] virtual String8 attributeString(AttributeId id) const;
  virtual void orvNotifieeAdapterIs(Ptr<Entity const> const&) {}
  virtual void handleParent(Ptr<Entity> const&) {}
  [[nodiscard]] virtual Ptr<OrvNboAttrLogSa const>
  orvNboAttrLogSa(Ptr<NboAttrLog::Out const> const&) const;
  [[nodiscard]] virtual bool orvHasAttrLogInterface() const { return false; }
  [[nodiscard]] virtual Ptr<OrvNboAttrLogSa> orvNboAttrLogSa(Ptr<NboAttrLog::Out const> const&);
  [[nodiscard]] virtual Ptr<OrvNboAttrLogSa>
  orvNboAttrLogSaForMsgChannel(Ptr<OrvNboAttrLogSa> const&) const;
  // The adapter of this entity on `out`, found or made; never null ("null ValidPtr" for a
  // null output). `u` and `context` go to a new adapter's constructor unchanged.
  virtual ValidPtr<OrvNboAttrLogSa> orvNboAttrLogSaIs(PtrInterface::NotifieeConst::Orv_BitSet flags,
                                                      unsigned int u,
                                                      Ptr<NboAttrLog::Out> const& out,
                                                      PtrInterface* context);
  virtual Ptr<OrvNboAttrLogSa> orvNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const&);
  // The entity left its parent for good: every adapter of it and of everything below it leaves
  // its demuxer, so no connection keeps it alive or sends for it again. Never raises.
  virtual void orvNboAttrLogSaDelAll() noexcept;

  // The change counter: one step per effective change.
  [[nodiscard]] std::uint32_t changeCount() const noexcept { return changeCount_; }
  // The second counter: one step per getter read and per counter add.
  [[nodiscard]] std::uint32_t secondCount() const noexcept { return secondCount_; }
  [[nodiscard]] std::uint32_t orvParentAttrWord() const noexcept { return parentAttrWord_; }
  [[nodiscard]] Entity* orvParentRaw() const noexcept { return parent_; }
  void orvChangeCountInc(std::uint32_t n = 1) noexcept { changeCount_ += n; }
  void orvSecondCountInc() const noexcept { ++secondCount_; }

  static OrvType const* _fwkType();
  // The same descriptor, for the runtime and the registration that fill it.
  static OrvType* orvMutableFwkType();

private:
  Name name_;
  std::uint32_t changeCount_ = 0;
  mutable std::uint32_t secondCount_ = 0;
  std::uint32_t parentAttrWord_ = kNoParentAttr;
  Entity* parent_ = nullptr;
};

class Entity::NotifieeConst : public PtrInterface::NotifieeConst {
public:
  virtual void onParent() {}
  virtual void onVersion() {}
};

// Empties an entity's notifiee list at its teardown. A notifiee still linked then is weak (a
// counted one would have kept the entity alive), so it forgets its notifier without a count
// change and never reaches back into freed memory; orvNotifierGone lets a notifiee that
// forwards to an owner (a stream adapter's) make the owner forget it too.
// Each one leaves the list before it hears of it, held for the call, so whatever its owner
// does then (even let it go) touches no list.
template <class N> void orvNotifieeListTeardown(ListRaw<N>& list) noexcept {
  while (N* n = list.head()) {
    list.unlink(n);
    Ptr<N> hold(n);
    n->orvNotifierGone();
  }
}

// Called by an entity's teardown: it leaves the attribute log's table of unified entity ids.
// Declared here for the teardown; the attribute log, which keeps the table, defines it.
void orvEntityGone(PtrInterface const* entity) noexcept;

} // namespace Orv
