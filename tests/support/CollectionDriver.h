// Drives one ordered, u32-hashed, string-hashed or child collection through its entity's
// operations with small numbers for keys and values, and attaches reactors to the entity
// that record what they hear and misbehave on request (throw, unregister, detach, drop
// their own or the entity's last reference) during a notice. The randomised model tests
// and the operation-sequence fuzz target share it, so both check the same rules.
//
// Values read back as numbers: the stored U32, 0 or 1 for a bool, a child's address (only
// ever compared, never followed). Keys of string collections are the decimal text of i.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Orv/Ptr.h"
#include "Orv/String8.h"
#include "VornL3Unicast/AuditStatus.h"
#include "VornL3Unicast/Status.h"

namespace Testing {

// What a reactor does in each notice it hears, after recording it.
enum class Misbehaviour : std::uint8_t {
  None,
  Throw,
  Unregister, // isRegisteredNotifieeIs(false)
  Detach,     // notifierIs(null)
  DropSelf,   // its owner lets go of it
  DropEntity, // its owner lets go of the entity
};
inline constexpr int kMisbehaviours = 6;

// The part of a driver's reactor that does not depend on the entity class.
struct ReactorCore {
  std::vector<unsigned> heard;
  unsigned exceptions = 0;
  Misbehaviour misbehaviour = Misbehaviour::None;
  std::function<void(Misbehaviour)> act; // set by the driver: does what the notifiee cannot

  void hear(unsigned key) {
    heard.push_back(key);
    switch (misbehaviour) {
    case Misbehaviour::None:
      return;
    case Misbehaviour::Throw:
      throw std::runtime_error("reactor failed");
    default:
      act(misbehaviour);
    }
  }
};

class CollectionDriver {
public:
  static constexpr int kIterators = 4;
  using Contents = std::map<unsigned, std::uintptr_t>;

  virtual ~CollectionDriver() = default;
  [[nodiscard]] virtual char const* name() const = 0;
  // Iteration in ascending keys (a tree), else in the hash map's own order.
  [[nodiscard]] virtual bool ordered() const = 0;
  [[nodiscard]] virtual bool children() const = 0;
  // Whether the entity is still held; a reactor may have dropped it.
  [[nodiscard]] virtual bool alive() const = 0;
  [[nodiscard]] virtual std::uint32_t changeCount() const = 0;
  // Makes a fresh entity with no reactors and no iterators.
  virtual void reset() = 0;
  // Lets the entity die (the iterators and the counted reactors go first) and checks that
  // every weak reactor lost its notifier and can still be used; then resets. Returns what
  // broke, or an empty text.
  [[nodiscard]] virtual std::string endEntity() = 0;
  // The value the collection stores for v: v itself, or v's lowest bit for a bool.
  [[nodiscard]] virtual std::uintptr_t stored(unsigned v) const = 0;

  virtual void set(unsigned k, unsigned v) = 0;
  virtual std::uintptr_t del(unsigned k) = 0;
  virtual void create(unsigned k, unsigned v) = 0;
  virtual void delAll() = 0;
  [[nodiscard]] virtual std::uintptr_t get(unsigned k) = 0;
  // The whole collection, walked with a fresh iterator.
  [[nodiscard]] virtual Contents contents() const = 0;
  // The map's own invariants; for children also that each has this entity as its parent.
  [[nodiscard]] virtual bool check() const = 0;
  // Whether every child the driver saw leave the collection had its parent cleared.
  [[nodiscard]] bool detachedRight() const { return detachedRight_; }

  virtual void iteratorBegin(int slot) = 0;
  virtual void iteratorAt(int slot, unsigned k) = 0;
  virtual void advance(int slot) = 0;
  // The key the iterator stands on, none at the end or when unset.
  [[nodiscard]] virtual std::optional<unsigned> iteratorKey(int slot) const = 0;
  [[nodiscard]] virtual bool iteratorSet(int slot) const = 0;
  virtual std::uintptr_t delAt(int slot) = 0;

  // Reactors, by index; a dropped one leaves an empty place until added again.
  [[nodiscard]] virtual int reactors() const = 0;
  virtual void addReactor(int i, bool weak) = 0;
  [[nodiscard]] virtual Orv::PtrInterface::NotifieeConst* notifiee(int i) const = 0;
  [[nodiscard]] virtual ReactorCore* core(int i) const = 0;
  // Attaches reactor i to the entity (registered, with this entity as notifier).
  virtual void attach(int i) = 0;

protected:
  bool detachedRight_ = true;
};

// Ops describes one collection: its entity, map, iterator and the calls on them.
template <class Ops> class CollectionDriverOf final : public CollectionDriver {
  using X = typename Ops::X;
  using Iterator = typename Ops::Iterator;

  using Reactor = typename Ops::Reactor;

public:
  explicit CollectionDriverOf(int reactorPlaces) : reactors_(reactorPlaces) { reset(); }
  ~CollectionDriverOf() override { dropEntity(); }

  [[nodiscard]] char const* name() const override { return Ops::name; }
  [[nodiscard]] bool ordered() const override { return Ops::ordered; }
  [[nodiscard]] bool children() const override { return Ops::children; }
  [[nodiscard]] bool alive() const override { return static_cast<bool>(e_); }
  [[nodiscard]] std::uint32_t changeCount() const override { return e_->changeCount(); }

  void reset() override {
    dropEntity();
    for (auto& r : reactors_)
      r = nullptr;
    e_ = Orv::newObject<X>(Orv::Name("e"));
  }

  [[nodiscard]] std::string endEntity() override {
    dropEntity();
    for (auto& r : reactors_)
      if (r && !r->isWeakReference())
        r = nullptr;
    std::string broke;
    for (auto& r : reactors_) {
      if (!r)
        continue;
      if (r->orvNotifierRaw())
        broke = "a weak reactor kept the notifier of a dead entity";
      r->misbehaviour = Misbehaviour::None;
      r->isRegisteredNotifieeIs(!r->isRegisteredNotifiee());
      (void)r->name();
      r->notifierIs(nullptr);
    }
    reset();
    return broke;
  }
  [[nodiscard]] std::uintptr_t stored(unsigned v) const override { return Ops::stored(v); }

  void set(unsigned k, unsigned v) override { Ops::set(*e_, k, v); }
  std::uintptr_t del(unsigned k) override { return seen(Ops::del(*e_, k)); }
  void create(unsigned k, unsigned v) override {
    if constexpr (Ops::children) {
      Orv::Ptr<typename Ops::Child> const old(Ops::find(*e_, k));
      Ops::create(*e_, k, v);
      if (old && old->orvParentRaw())
        detachedRight_ = false;
    } else {
      Ops::create(*e_, k, v);
    }
  }
  void delAll() override { Ops::delAll(*e_); }
  [[nodiscard]] std::uintptr_t get(unsigned k) override { return Ops::value(Ops::get(*e_, k)); }

  [[nodiscard]] Contents contents() const override {
    Contents c;
    for (typename Ops::Map::IteratorConst it(&Ops::map(*e_)); it.node(); it.advance())
      c.emplace(Ops::keyOf(it.key()), Ops::value(*it.node()));
    return c;
  }
  [[nodiscard]] bool check() const override {
    auto const& map = Ops::map(*e_);
    if (!map.orvCheck())
      return false;
    if constexpr (Ops::children) {
      for (typename Ops::Map::IteratorConst it(&map); it.node(); it.advance())
        if (it.node()->orvParentRaw() != e_.ptr())
          return false;
    }
    return true;
  }

  void iteratorBegin(int slot) override { its_[slot].emplace(Ops::begin(*e_)); }
  void iteratorAt(int slot, unsigned k) override { its_[slot].emplace(Ops::at(*e_, k)); }
  void advance(int slot) override {
    if (its_[slot])
      its_[slot]->advance();
  }
  [[nodiscard]] std::optional<unsigned> iteratorKey(int slot) const override {
    if (!its_[slot] || !its_[slot]->node())
      return std::nullopt;
    return Ops::keyOf(its_[slot]->key());
  }
  [[nodiscard]] bool iteratorSet(int slot) const override { return its_[slot].has_value(); }
  std::uintptr_t delAt(int slot) override {
    if (!its_[slot])
      return 0;
    return seen(Ops::delAt(*e_, *its_[slot]));
  }

  [[nodiscard]] int reactors() const override { return static_cast<int>(reactors_.size()); }
  void addReactor(int i, bool weak) override {
    Orv::Ptr<Reactor> r = Orv::newObject<Reactor>();
    r->act = [this, raw = r.ptr(), i](Misbehaviour m) { misbehave(raw, i, m); };
    if (weak)
      r->isWeakReferenceIs(true);
    reactors_[i] = std::move(r);
  }
  [[nodiscard]] Orv::PtrInterface::NotifieeConst* notifiee(int i) const override {
    return reactors_[i].ptr();
  }
  [[nodiscard]] ReactorCore* core(int i) const override { return reactors_[i].ptr(); }
  void attach(int i) override {
    if (Reactor* r = reactors_[i].ptr()) {
      r->isRegisteredNotifieeIs(true);
      r->notifierIs(e_);
    }
  }

private:
  // Each value a delete returns; a child handed back must have left its parent.
  template <class V> std::uintptr_t seen(V const& v) {
    if constexpr (Ops::children) {
      if (v && v->orvParentRaw())
        detachedRight_ = false;
      return reinterpret_cast<std::uintptr_t>(v.ptr());
    } else {
      return static_cast<std::uintptr_t>(v);
    }
  }

  void misbehave(Reactor* r, int i, Misbehaviour m) {
    switch (m) {
    case Misbehaviour::Unregister:
      r->isRegisteredNotifieeIs(false);
      break;
    case Misbehaviour::Detach:
      r->notifierIs(nullptr);
      break;
    case Misbehaviour::DropSelf:
      if (reactors_[i].ptr() == r)
        reactors_[i] = nullptr;
      break;
    case Misbehaviour::DropEntity:
      dropEntity();
      break;
    default:
      break;
    }
  }

  // Iterators go first: they give their entries back through the entity's map.
  void dropEntity() {
    for (auto& it : its_)
      it.reset();
    e_ = nullptr;
  }

  std::vector<Orv::Ptr<Reactor>> reactors_;
  std::array<std::optional<Iterator>, kIterators> its_;
  Orv::Ptr<X> e_;
};

// ---- the four collections ---------------------------------------------------------------

namespace driver {
namespace vu = Hardware::VornL3Unicast;

// A recording reactor of an entity class; each collection adds its one handler.
template <class Notifiee> struct Reactor : Notifiee, ReactorCore {
  void onNotificationException(Orv::AttributeId) override { ++exceptions; }
};

inline Orv::String8 text(unsigned k) { return Orv::String8(std::to_string(k)); }
inline unsigned number(Orv::String8 const& s) { return static_cast<unsigned>(std::stoul(s.str())); }

struct RouteCount { // ordered, U32 -> U32
  using X = vu::LemRouteStats;
  using Map = X::RouteCountMap;
  using Iterator = X::RouteCountIterator;
  static constexpr char const* name = "routeCount";
  static constexpr bool ordered = true, children = false;
  struct Reactor final : driver::Reactor<X::Notifiee> {
    void onRouteCount(unsigned int k) override { hear(k); }
  };
  static Map const& map(X const& x) { return x.routeCount(); }
  static void set(X& x, unsigned k, unsigned v) { x.routeCountIs(k, v); }
  static unsigned del(X& x, unsigned k) { return x.routeCountDel(k); }
  static unsigned delAt(X& x, Iterator& it) { return x.routeCountDel(it); }
  static void create(X& x, unsigned k, unsigned v) { (void)x.newRouteCount(k, v); }
  static void delAll(X& x) { x.routeCountDelAll(); }
  static unsigned get(X& x, unsigned k) { return x.routeCount(k); }
  static Iterator begin(X& x) { return x.routeCountIterator(); }
  static Iterator at(X& x, unsigned k) { return x.routeCountIterator(k); }
  static unsigned keyOf(unsigned k) { return k; }
  static std::uintptr_t stored(unsigned v) { return v; }
  static std::uintptr_t value(unsigned v) { return v; }
  template <class N> static std::uintptr_t value(N const& n) { return n.value; }
};

struct PrefixLenInLem { // hashed, U32 -> bool
  using X = vu::LemRouteStats;
  using Map = X::PrefixLenInLemMap;
  using Iterator = X::PrefixLenInLemIterator;
  static constexpr char const* name = "prefixLenInLem";
  static constexpr bool ordered = false, children = false;
  struct Reactor final : driver::Reactor<X::Notifiee> {
    void onPrefixLenInLem(unsigned int k) override { hear(k); }
  };
  static Map const& map(X const& x) { return x.prefixLenInLem(); }
  static void set(X& x, unsigned k, unsigned v) { x.prefixLenInLemIs(k, (v & 1) != 0); }
  static bool del(X& x, unsigned k) { return x.prefixLenInLemDel(k); }
  static bool delAt(X& x, Iterator& it) { return x.prefixLenInLemDel(it); }
  static void create(X& x, unsigned k, unsigned v) { (void)x.newPrefixLenInLem(k, (v & 1) != 0); }
  static void delAll(X& x) { x.prefixLenInLemDelAll(); }
  static bool get(X& x, unsigned k) { return x.prefixLenInLem(k); }
  static Iterator begin(X& x) { return x.prefixLenInLemIterator(); }
  static Iterator at(X& x, unsigned k) { return x.prefixLenInLemIterator(k); }
  static unsigned keyOf(unsigned k) { return k; }
  static std::uintptr_t stored(unsigned v) { return v & 1; }
  static std::uintptr_t value(bool v) { return v ? 1 : 0; }
  template <class N> static std::uintptr_t value(N const& n) { return n.value ? 1 : 0; }
};

struct AuditDone { // hashed, string -> bool
  using X = vu::AuditStatus;
  using Map = X::AuditDoneMap;
  using Iterator = X::AuditDoneIterator;
  static constexpr char const* name = "auditDone";
  static constexpr bool ordered = false, children = false;
  struct Reactor final : driver::Reactor<X::Notifiee> {
    void onAuditDone(Orv::String8 k) override { hear(number(k)); }
  };
  static Map const& map(X const& x) { return x.auditDone(); }
  static void set(X& x, unsigned k, unsigned v) { x.auditDoneIs(text(k), (v & 1) != 0); }
  static bool del(X& x, unsigned k) { return x.auditDoneDel(text(k)); }
  static bool delAt(X& x, Iterator& it) { return x.auditDoneDel(it); }
  static void create(X& x, unsigned k, unsigned v) { (void)x.newAuditDone(text(k), (v & 1) != 0); }
  static void delAll(X& x) { x.auditDoneDelAll(); }
  static bool get(X& x, unsigned k) { return x.auditDone(text(k)); }
  static Iterator begin(X& x) { return x.auditDoneIterator(); }
  static Iterator at(X& x, unsigned k) { return x.auditDoneIterator(text(k)); }
  static unsigned keyOf(Orv::String8 const& k) { return number(k); }
  static std::uintptr_t stored(unsigned v) { return v & 1; }
  static std::uintptr_t value(bool v) { return v ? 1 : 0; }
  template <class N> static std::uintptr_t value(N const& n) { return n.value ? 1 : 0; }
};

struct AuditInfo { // child collection keyed by name
  using X = vu::AuditStatus;
  using Map = X::AuditInfoMap;
  using Iterator = X::AuditInfoIterator;
  static constexpr char const* name = "auditInfo";
  static constexpr bool ordered = false, children = true;
  using Child = vu::ShadowAuditInfo;
  struct Reactor final : driver::Reactor<X::Notifiee> {
    void onAuditInfo(Orv::Name k) override { hear(number(k)); }
  };
  static Map const& map(X const& x) { return x.auditInfo(); }
  static void set(X& x, unsigned k, unsigned) { (void)x.auditInfoIs(Orv::Name(text(k))); }
  static auto del(X& x, unsigned k) { return x.auditInfoDel(Orv::Name(text(k))); }
  static auto delAt(X& x, Iterator& it) { return x.auditInfoDel(it); }
  static void create(X& x, unsigned k, unsigned) { (void)x.newAuditInfo(Orv::Name(text(k))); }
  static vu::ShadowAuditInfo* find(X const& x, unsigned k) {
    return x.auditInfo().find(Orv::Name(text(k)));
  }
  static void delAll(X& x) { x.auditInfoDelAll(); }
  static auto get(X& x, unsigned k) { return x.auditInfo(Orv::Name(text(k))); }
  static Iterator begin(X& x) { return x.auditInfoIterator(); }
  static Iterator at(X& x, unsigned k) { return x.auditInfoIterator(Orv::Name(text(k))); }
  static unsigned keyOf(Orv::String8 const& k) { return number(k); }
  static std::uintptr_t stored(unsigned) { return 0; } // a child's value is its address
  static std::uintptr_t value(Orv::Ptr<vu::ShadowAuditInfo> const& c) {
    return reinterpret_cast<std::uintptr_t>(c.ptr());
  }
  static std::uintptr_t value(vu::ShadowAuditInfo const& c) {
    return reinterpret_cast<std::uintptr_t>(&c);
  }
};

} // namespace driver

// One driver of each collection, in the order ordered, u32-hashed, string-hashed, children.
inline std::unique_ptr<CollectionDriver> makeCollectionDriver(int which, int reactorPlaces) {
  switch (which) {
  case 0:
    return std::make_unique<CollectionDriverOf<driver::RouteCount>>(reactorPlaces);
  case 1:
    return std::make_unique<CollectionDriverOf<driver::PrefixLenInLem>>(reactorPlaces);
  case 2:
    return std::make_unique<CollectionDriverOf<driver::AuditDone>>(reactorPlaces);
  default:
    return std::make_unique<CollectionDriverOf<driver::AuditInfo>>(reactorPlaces);
  }
}
inline constexpr int kCollectionDrivers = 4;

} // namespace Testing
