// The reflection wrappers of the entity types, written once: a wrapper W = X::GenericIf_
// stands for one entity of type X (or for none) and turns the entity's changes into generic
// attribute notifications; its notifiee adapter A = W::GenericIf_Adapter_ is what the entity
// notifies. The generated members are one-line calls into this header.
//
// Ownership: the wrapper holds its entity counted and its adapter counted; the adapter holds
// the entity weakly and points back to the wrapper without a count. Every forwarded call
// holds the wrapper for its length, so an observer may drop the last reference to it from
// inside a notification.
//
// Each wrapper class has one row per own attribute, in id order (W::orvRows()): its name, how
// a deferred delivery reaches it (a singular reactor or a collection's rule; none for the
// attributes that are never announced) and, where one is built, its attribute operation.
// handleNotification and attributeOp find the row by id.
//     Orv::Ptr<Orv::GenericIf> w = Orv::OrvType::genericIf(static_cast<Orv::PtrInterface*>(s),
//     false); w->observerIs(myObserver);   // hears onAttribute(263) after s->numVrfsIs(3)
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Bridging/VlanIdOrNone.h"
#include "Dravel/Fapmask.h"
#include "Hardware/Vorn/FapId.h"
#include "Orv/Builtin.h"
#include "Orv/GenericIf.h"
#include "Orv/HashMap.h"
#include "Orv/Notifiee.h"
#include "Orv/OrvAttr.h"
#include "Orv/OrvType.h"
#include "Orv/Ptr.h"
#include "Orv/String8.h"
#include "Orv/Types.h"

namespace Hardware::VornL3Unicast::Reflection {

inline constexpr Orv::AttributeId kFirstAttrId = 258;

using Op = Orv::GenericIf::AttributeOp;

template <class W> struct IterOps;

template <class W> struct Row {
  Orv::AttributeId id;
  char const* name;
  // What a missing key is called: "orv_index" for a value collection, the child's key
  // attribute for a child collection; null for the attributes without keys.
  char const* keyText;
  // Delivers what is pending for this attribute; forceKeyless announces a collection whole.
  void (*deliver)(W& w, bool forceKeyless);
  Orv::Ptr<Orv::GenericIf> (*op)(W& w, Row const& row, Op const& op,
                                 Orv::Ptr<Orv::GenericIf const> const& key,
                                 Orv::Ptr<Orv::GenericIf> const& operand);
  // The iterator operations of a collection; null for every other attribute.
  IterOps<W> const* iter;
};

// The row of an own attribute id, or null.
template <class W> [[nodiscard]] Row<W> const* row(Orv::AttributeId id) noexcept {
  std::span<Row<W> const> const rows = W::orvRows();
  if (id < kFirstAttrId || id - kFirstAttrId >= static_cast<Orv::AttributeId>(rows.size()))
    return nullptr;
  return &rows[static_cast<std::size_t>(id - kFirstAttrId)];
}

// The descriptor a value of type T is handed out and converted through: the type's own when it
// has one (the library's value types, FAP id and mask, VLAN id, Orv::Name), else the built-in.
template <class T> [[nodiscard]] Orv::OrvType const* valueType() {
  if constexpr (requires { T::_fwkType(); })
    return T::_fwkType();
  else
    return Orv::Builtin<T>::_fwkType();
}

// --- Identity ---------------------------------------------------------------------------

// The entity as an object of one of the three types it is: its own, Orv::Entity and
// Orv::PtrInterface. Any other descriptor, or none, raises the short type name.
template <class W>
[[nodiscard]] void* voidPtrIs(W const& w, Orv::Ptr<Orv::OrvType const> const& type) {
  Orv::OrvType const* t = type.ptr();
  if (!t || (t != w.type() && t != Orv::Entity::_fwkType() && t != Orv::PtrInterface::_fwkType()))
    Orv::GenericIf::throwTypeException(W::orvTypeName);
  return const_cast<void*>(static_cast<void const*>(w.obj()));
}

// An own attribute's id by name; the base answers any other name.
template <class W>
[[nodiscard]] Orv::AttributeId attributeId(W const& w, Orv::String8 const& name) {
  if (Orv::Ptr<Orv::OrvAttr const> const attr = w.type()->type_Attr().attr(Orv::Name(name)))
    return attr->id();
  return w.Orv::GenericIfEntity::attributeId(name);
}

// A new wrapper of `obj` viewed as an X (null, or an object of another class, gives none),
// with notification on.
template <class X>
[[nodiscard]] Orv::Ptr<Orv::GenericIf> wrap(Orv::PtrInterface* obj, bool isConst) {
  Orv::Ptr<X> const entity(dynamic_cast<X*>(obj));
  return Orv::newGenericIf<typename X::GenericIf_>(entity, isConst);
}

// --- Wrapper life cycle -----------------------------------------------------------------

// Construction: the adapter registers itself with the entity; the wrapper never registers.
template <class W, class X> void construct(W& w, Orv::Ptr<X> const& entity) {
  w.orvAdapterIs(W::GenericIf_Adapter_::GenericIf_Adapter_Is(entity, Orv::Ptr<W>(&w)));
  w.orvRegisteredFlagIs(false);
  w.notifierIs(entity);
}

// Detaches the adapter before the entity reference goes: no change reaches either afterwards.
template <class W> void destroy(W& w) noexcept {
  w.isWeakReferenceIs(false);
  if (auto const& a = w.adapter()) {
    a->notifierIs(nullptr);
    if (a->orvRawReactor())
      a->orvReactorAdapterIs(nullptr);
  }
  w.orvAdapterIs(nullptr);
}

// Retargeting: an object of another class counts as none (the adapter converts alike).
template <class W, class X>
void notifierIs(W& w, Orv::Ptr<Orv::PtrInterface const> const& notifier) {
  Orv::Ptr<Orv::PtrInterface const> const next(dynamic_cast<X const*>(notifier.ptr()));
  if (auto const& a = w.adapter())
    a->notifierIs(next);
  Orv::PtrInterface const* const old = w.orvNotifierRaw();
  if (old != next.ptr()) {
    Orv::Ptr<Orv::PtrInterface const> const holdOld(old);
    w.Orv::PtrInterface::NotifieeConst::notifierIs(next);
    if (w.isWeakReference()) {
      // The counted store moved one count from the old notifier to the new one; give it back.
      if (old)
        old->referencesInc();
      if (next)
        next->referencesDec();
    }
  }
  w.isRegisteredNotifieeIs(false);
}

template <class W> void hasNotificationActiveIs(W& w, bool active) {
  if (!w.orvNotificationSwitch(active))
    return;
  if (auto const& a = w.adapter())
    a->hasNotificationActiveIs(active);
}

template <class W> void orvDoZombieReactors(W& w, bool zombie) {
  if (zombie == w.orvMarkedForDeletion())
    return;
  if (auto const& a = w.adapter())
    a->orvDoZombieReactors(zombie);
  w.orvMarkedForDeletionIs(zombie);
}

// --- Adapter ----------------------------------------------------------------------------

template <class A> void adapterHasNotificationActiveIs(A& a, bool active) {
  if (!a.orvNotificationSwitch(active))
    return;
  if (auto* w = a.orvRawOwner(); w && !a.orvMarkedForDeletion())
    w->hasNotificationActiveIs(active);
}

template <class A> void adapterOrvDoZombieReactors(A& a, bool zombie) {
  if (zombie == a.orvMarkedForDeletion())
    return;
  if (a.orvNotifierRaw())
    a.hasNotificationActiveIs(!zombie);
  a.orvMarkedForDeletionIs(zombie);
}

template <class A> void adapterOnZeroReferences(A& a) {
  if (auto* w = a.orvRawOwner())
    w->Orv::PtrInterface::NotifieeConst::onZeroReferences();
  a.hasNotificationActiveIs(false);
}

template <class A> void adapterOnNotificationException(A& a, Orv::AttributeId id) {
  if (auto* w = a.orvRawOwner())
    w->Orv::PtrInterface::NotifieeConst::onNotificationException(id);
}

// Runs `f` on the adapter's wrapper, holding it for the call; nothing when detached.
template <class W, class F> void forward(W* owner, F&& f) {
  if (!owner)
    return;
  Orv::Ptr<W> const hold(owner);
  f(*owner);
}

// --- Notification forwarding ------------------------------------------------------------

// A singular or child attribute changed: announce it unless the runtime defers it.
template <class W> void singular(W& w, Orv::AttributeId id) {
  if (w.orvOnAttribute(id, nullptr))
    return;
  (void)w.actsm();
  static_cast<Orv::GenericIf&>(w).onAttribute(id);
}

// A member of a collection changed: the key becomes the collection's pending key; announced
// with the key unless the runtime defers it. The key is wrapped const exactly when w is.
template <class W, class K>
void keyed(W& w, Orv::AttributeId id, K& pendingKey, unsigned char& pending, K const& key) {
  pendingKey = key;
  if (w.orvOnAttribute(id, &pending))
    return;
  (void)w.actsm();
  K const copy = key;
  Orv::Ptr<Orv::GenericIf const> wrapped =
      valueType<K>()->genericIf(static_cast<void const*>(&copy), w.isConst());
  static_cast<Orv::GenericIf&>(w).onAttribute(id, wrapped);
}

// A collection announced as a whole: never deferred, pending state left alone.
template <class W> void whole(W& w, Orv::AttributeId id) {
  static_cast<Orv::GenericIf&>(w).onAttribute(id);
}

// A collection's part of a deferred delivery: one pending change is announced with its key
// (asking the runtime again), several as the whole collection, none not at all.
template <class W, class K>
void collectionRule(W& w, Orv::AttributeId id, K& pendingKey, unsigned char& pending,
                    bool forceKeyless, void (W::*keyedReactor)(K)) {
  K const key = pendingKey;
  unsigned char const n = pending;
  pending = 0;
  if (forceKeyless || n >= 2)
    static_cast<Orv::GenericIf&>(w).onAttribute(id);
  else if (n == 1)
    (w.*keyedReactor)(key);
}

// The deferred delivery. An own attribute with a reactor gets its part; -1 and -2 (several
// pending) go to the runtime first and then walk every such attribute in id order, with a
// redispatch before each; any other id goes to the runtime with the id put back.
template <class W> void handleNotification(W& w, Orv::ActivityConfig* config) {
  Orv::Ptr<W> const hold(&w);
  Orv::AttributeId const p = w.orvPendingAttrId();
  w.orvPendingAttrIdIs(0);
  Orv::ActivitySm* const sm = w.actsm();
  if (Row<W> const* r = row<W>(p); r && r->deliver) {
    r->deliver(w, false);
    return;
  }
  w.orvPendingAttrIdIs(p);
  w.Orv::PtrInterface::NotifieeConst::handleNotification(config);
  if (p != -1 && p != -2)
    return;
  bool const forceKeyless = p == -2;
  for (Row<W> const& r : W::orvRows()) {
    if (!r.deliver)
      continue;
    w.redispatch(sm);
    r.deliver(w, forceKeyless);
  }
}

// --- Construction from an argument list --------------------------------------------------

// A new root entity named by the only element of an Orv::GenericIf::List_, wrapped non-const.
// Every check comes before the entity is made; the caller's list is left as it was.
template <class X, Orv::Ptr<X> (*Factory)(Orv::Name)>
[[nodiscard]] Orv::Ptr<Orv::GenericIf> listConstruct(Orv::Ptr<Orv::GenericIf const> const& args) {
  // The copy holds every element until the entity is built.
  Orv::GenericIf::List const elements = Orv::GenericIf::List_::elementsOf(args);
  if (elements.empty() || !elements[0])
    Orv::GenericIf::throwTypeException("name");
  void const* name = elements[0]->voidPtrIs(Orv::Ptr<Orv::OrvType const>(Orv::Name::_fwkType()));
  if (!name)
    Orv::GenericIf::throwTypeException("name");
  if (elements.size() > 1)
    Orv::GenericIf::throwUnknownArgException(X::GenericIf_::orvTypeName);
  Orv::Ptr<X> const entity = Factory(*static_cast<Orv::Name const*>(name));
  return Orv::OrvType::genericIf(static_cast<Orv::PtrInterface*>(entity.ptr()), false);
}

// --- Attribute operations -----------------------------------------------------------------

// One entry point for every attribute operation: the const check first, then the row's
// operation, or the runtime's answer for every id the wrapper does not handle.
template <class W>
Orv::Ptr<Orv::GenericIf> attributeOp(W& w, Op const& op, Orv::Ptr<Orv::GenericIf const> const& key,
                                     Orv::Ptr<Orv::GenericIf> const& operand) {
  if (op.isModifying() && w.isConst())
    Orv::GenericIf::throwConstException("attempting to modify a const instance");
  if (Row<W> const* r = row<W>(op.attr); r && r->op)
    return r->op(w, *r, op, key, operand);
  return w.Orv::GenericIfEntity::attributeOp(op, key, operand);
}

// A constant attribute: read only, no key, no entity needed, no counter moved.
template <class W, auto Value>
Orv::Ptr<Orv::GenericIf> constantOp(W& w, Row<W> const& row, Op const& op,
                                    Orv::Ptr<Orv::GenericIf const> const& key,
                                    Orv::Ptr<Orv::GenericIf> const&) {
  if (key)
    Orv::GenericIf::throwBadIndexAttrException(row.name);
  if (op.op != Op::opGet)
    Orv::GenericIf::throwOpNotSupportedException(row.name, op.op, false);
  using T = decltype(Value);
  T const value = Value;
  return Orv::Builtin<T>::_fwkType()->genericIf(static_cast<void const*>(&value), w.isConst());
}

// --- Attribute operations of the kinds -----------------------------------------------------
//
// Each kind's handler takes the generated per-attribute traits A: the declared types and the
// entity operations of one attribute (A::get, A::set, A::del, A::map; the map accessor moves
// no counter). Every check comes before the entity is reached, and the entity is reached
// before the first call that changes it, so a failure leaves everything as it was.

// The wrapper's entity; a wrapper over no entity raises the short type name.
template <class W> [[nodiscard]] auto& entity(W& w) {
  auto* e = w.obj();
  if (!e)
    Orv::GenericIf::throwTypeException(W::orvTypeName);
  return *e;
}

// A copy of `value` as a new generic value, const as asked.
template <class T> [[nodiscard]] Orv::Ptr<Orv::GenericIf> wrapValue(T const& value, bool isConst) {
  T const copy = value;
  return valueType<T>()->genericIf(static_cast<void const*>(&copy), isConst);
}

// A child entity (or none) as its own wrapper.
template <class C>
[[nodiscard]] Orv::Ptr<Orv::GenericIf> wrapChild(Orv::Ptr<C> const& c, bool isConst) {
  return Orv::OrvType::genericIf(static_cast<Orv::PtrInterface*>(c.ptr()), isConst);
}

// The T an operand holds; a null operand, or one that yields no address, raises `missing`.
// An operand of another type raises its own failure.
template <class T, class G>
[[nodiscard]] T operandValue(Orv::Ptr<G> const& operand, char const* missing) {
  Orv::OrvType const* const type = valueType<T>();
  if (!operand)
    Orv::GenericIf::throwTypeException(missing);
  void const* const p = operand->voidPtrIs(Orv::Ptr<Orv::OrvType const>(type));
  if (!p)
    Orv::GenericIf::throwTypeException(missing);
  return *static_cast<T const*>(p);
}

// The key of a child named by an argument list holding only that key.
template <class K>
[[nodiscard]] K listKey(Orv::Ptr<Orv::GenericIf> const& operand, char const* missing,
                        char const* attr) {
  // The copy holds every element until the key is taken.
  Orv::GenericIf::List const elements =
      Orv::GenericIf::List_::elementsOf(Orv::Ptr<Orv::GenericIf const>(operand));
  if (elements.empty() || !elements[0])
    Orv::GenericIf::throwTypeException(missing);
  K key = operandValue<K>(elements[0], missing);
  if (elements.size() > 1)
    Orv::GenericIf::throwUnknownArgException(attr);
  return key;
}

[[noreturn]] inline void notSupported(char const* attr, Op const& op) {
  Orv::GenericIf::throwOpNotSupportedException(attr, op.op, false);
}

// A singular attribute (plain, counter or value type): read through the counting getter,
// written through the setter.
template <class W, class A>
Orv::Ptr<Orv::GenericIf> singularOp(W& w, Row<W> const& row, Op const& op,
                                    Orv::Ptr<Orv::GenericIf const> const& key,
                                    Orv::Ptr<Orv::GenericIf> const& operand) {
  if (key)
    Orv::GenericIf::throwBadIndexAttrException(row.name);
  if (op.op == Op::opGet)
    return wrapValue<typename A::T>(A::get(entity(w)), w.isConst());
  if (op.op != Op::opSet)
    notSupported(row.name, op);
  typename A::T const value = operandValue<typename A::T>(operand, row.name);
  A::set(entity(w), value);
  return nullptr;
}

// The constructor argument: read only, through its counting getter.
template <class W, class A>
Orv::Ptr<Orv::GenericIf> ctorArgOp(W& w, Row<W> const& row, Op const& op,
                                   Orv::Ptr<Orv::GenericIf const> const& key,
                                   Orv::Ptr<Orv::GenericIf> const&) {
  if (key)
    Orv::GenericIf::throwBadIndexAttrException(row.name);
  if (op.op != Op::opGet)
    notSupported(row.name, op);
  return wrapValue<typename A::T>(A::get(entity(w)), w.isConst());
}

// A singular child: read through the counting getter, made or found from a one-name list,
// removed with its parent cleared.
template <class W, class A>
Orv::Ptr<Orv::GenericIf> childOp(W& w, Row<W> const& row, Op const& op,
                                 Orv::Ptr<Orv::GenericIf const> const& key,
                                 Orv::Ptr<Orv::GenericIf> const& operand) {
  if (key)
    Orv::GenericIf::throwBadIndexAttrException(row.name);
  switch (op.op) {
  case Op::opGet:
    return wrapChild(A::get(entity(w)), w.isConst());
  case Op::opSet: {
    Orv::Name const name = listKey<Orv::Name>(operand, "name", row.name);
    return wrapChild(A::set(entity(w), name), w.isConst());
  }
  case Op::opDel:
    return wrapChild(A::del(entity(w)), w.isConst());
  default:
    notSupported(row.name, op);
  }
}

// The codes a collection answers; any other is refused before the operands are looked at.
[[nodiscard]] constexpr bool collectionCode(Op::OpId code) noexcept {
  return (code >= Op::opGet && code <= Op::opIsMember) || code == Op::opSet || code == Op::opDel;
}

// A value collection, ordered or hashed. An ordered read counts here; a hashed one goes
// through the keyed getter, which counts itself. Members are found by key equality.
template <class W, class A>
Orv::Ptr<Orv::GenericIf> valueCollectionOp(W& w, Row<W> const& row, Op const& op,
                                           Orv::Ptr<Orv::GenericIf const> const& key,
                                           Orv::Ptr<Orv::GenericIf> const& operand) {
  using K = typename A::K;
  using V = typename A::V;
  if (!collectionCode(op.op))
    notSupported(row.name, op);
  bool const isConst = w.isConst();
  if (op.op == Op::opMemberCount)
    return wrapValue<unsigned int>(A::map(entity(w)).size(), isConst);
  if (op.op == Op::opGeneration)
    return wrapValue<unsigned int>(A::map(entity(w)).generation(), isConst);
  K const k = operandValue<K>(key, row.keyText);
  switch (op.op) {
  case Op::opGet: {
    auto& e = entity(w);
    if constexpr (std::is_base_of_v<Orv::HashMapGeneric,
                                    std::remove_cvref_t<decltype(A::map(e))>>) {
      return wrapValue<V>(A::get(e, k), isConst);
    } else {
      e.orvSecondCountInc();
      auto const* node = A::map(e).find(k);
      return wrapValue<V>(node ? V(node->value) : V{}, isConst);
    }
  }
  case Op::opIsMember:
    return wrapValue<bool>(A::map(entity(w))[k] != nullptr, isConst);
  case Op::opSet: {
    V const value = operandValue<V>(operand, row.name);
    A::set(entity(w), k, value);
    return nullptr;
  }
  default:
    return wrapValue<V>(A::del(entity(w), k), isConst);
  }
}

// A child-entity collection: children found by key, made or found from a one-key list,
// removed with their parent cleared.
template <class W, class A>
Orv::Ptr<Orv::GenericIf> childCollectionOp(W& w, Row<W> const& row, Op const& op,
                                           Orv::Ptr<Orv::GenericIf const> const& key,
                                           Orv::Ptr<Orv::GenericIf> const& operand) {
  using K = typename A::K;
  if (!collectionCode(op.op))
    notSupported(row.name, op);
  bool const isConst = w.isConst();
  switch (op.op) {
  case Op::opMemberCount:
    return wrapValue<unsigned int>(A::map(entity(w)).size(), isConst);
  case Op::opGeneration:
    return wrapValue<unsigned int>(A::map(entity(w)).generation(), isConst);
  case Op::opSet: {
    if (key)
      Orv::GenericIf::throwBadIndexAttrException(row.name);
    K const k = listKey<K>(operand, row.keyText, row.name);
    return wrapChild(A::set(entity(w), k), isConst);
  }
  default:
    break;
  }
  K const k = operandValue<K>(key, row.keyText);
  switch (op.op) {
  case Op::opGet:
    return wrapChild(A::get(entity(w), k), isConst);
  case Op::opIsMember:
    return wrapValue<bool>(A::map(entity(w))[k] != nullptr, isConst);
  default:
    return wrapChild(A::del(entity(w), k), isConst);
  }
}

// --- Collection iterators ---------------------------------------------------------------
//
// A record's state is a heap copy of the collection's own const iterator; the record's free
// function tells which attribute's iterator it is. A wrapper acts only on records it made for
// that attribute and raises its short type name for any other.

using Record = Orv::GenericIf::AttributeIteratorConst;

template <class W> struct IterOps {
  Record (*start)(W const& w, Orv::AttributeId id, Row<W> const& row,
                  Orv::Ptr<Orv::GenericIf const> const* key);
  Record::StateFree free;
  bool (*nonNull)(void* state);
  Orv::Ptr<Orv::GenericIf> (*key)(void* state);
  Orv::Ptr<Orv::GenericIf> (*obj)(void* state, bool isConst);
  void (*inc)(void* state);
  void* (*clone)(void* state);
};

template <class S> void freeState(void* state) noexcept { delete static_cast<S*>(state); }

template <class A>
using MapOf = std::remove_cvref_t<decltype(A::map(std::declval<typename A::X const&>()))>;

template <class W, class A> struct Iteration {
  using Map = MapOf<A>;
  using S = typename Map::IteratorConst;
  using K = typename A::K;

  static Record start(W const& w, Orv::AttributeId id, Row<W> const& row,
                      Orv::Ptr<Orv::GenericIf const> const* key) {
    if (!key) {
      Map const& map = A::map(entity(w));
      return Record(Orv::Ptr<Orv::GenericIf const>(&w), id, new S(&map), &freeState<S>);
    }
    K const k = operandValue<K>(*key, row.keyText);
    Map const& map = A::map(entity(w));
    S it(&map, k);
    // The containers position at the key or past it; a walk starts exactly at the key.
    if (it.node() && !(K(it.key()) == k))
      it = S();
    return Record(Orv::Ptr<Orv::GenericIf const>(&w), id, new S(std::move(it)), &freeState<S>);
  }
  static S& at(void* state) { return *static_cast<S*>(state); }
  static bool nonNull(void* state) { return at(state).node() != nullptr; }
  static Orv::Ptr<Orv::GenericIf> key(void* state) {
    S const& it = at(state);
    return it.node() ? wrapValue<K>(K(it.key()), true) : nullptr;
  }
  static Orv::Ptr<Orv::GenericIf> obj(void* state, bool isConst) {
    S const& it = at(state);
    if (!it.node())
      return nullptr;
    if constexpr (requires { typename A::V; })
      return wrapValue<typename A::V>(it.value(), isConst);
    else
      return wrapChild(Orv::Ptr<std::remove_cvref_t<decltype(*it.node())>>(it.node()), isConst);
  }
  static void inc(void* state) { at(state).advance(); }
  static void* clone(void* state) { return new S(at(state)); }

  static constexpr IterOps<W> ops{&start, &freeState<S>, &nonNull, &key, &obj, &inc, &clone};
};

// The row of an iterable own id, or null: every other id goes to the base.
template <class W> [[nodiscard]] Row<W> const* iterRow(Orv::AttributeId id) noexcept {
  Row<W> const* r = row<W>(id);
  return r && r->iter ? r : nullptr;
}

// The state of a record this wrapper made for the row's attribute; null when it has none.
template <class W> [[nodiscard]] void* stateOf(W const& w, Row<W> const& r, Record const& it) {
  if (it.owner().ptr() != &w || (it.state() && it.stateFree() != r.iter->free))
    Orv::GenericIf::throwTypeException(W::orvTypeName);
  return it.state();
}

template <class W> Record iterStart(W const& w, Orv::AttributeId id) {
  if (Row<W> const* r = iterRow<W>(id))
    return r->iter->start(w, id, *r, nullptr);
  return w.Orv::GenericIfEntity::attributeIteratorConst(id);
}

template <class W>
Record iterStartAt(W const& w, Orv::AttributeId id, Orv::Ptr<Orv::GenericIf const> const& key) {
  if (Row<W> const* r = iterRow<W>(id))
    return r->iter->start(w, id, *r, &key);
  return w.Orv::GenericIfEntity::attributeIteratorKeyConst(id, key);
}

template <class W> bool iterNonNull(W const& w, Record const& it) {
  if (Row<W> const* r = iterRow<W>(it.attr())) {
    void* const s = stateOf(w, *r, it);
    return s && r->iter->nonNull(s);
  }
  return w.Orv::GenericIfEntity::attributeIterator_nonNull(it);
}

template <class W> Orv::Ptr<Orv::GenericIf> iterKey(W const& w, Record const& it) {
  if (Row<W> const* r = iterRow<W>(it.attr())) {
    void* const s = stateOf(w, *r, it);
    return s ? r->iter->key(s) : nullptr;
  }
  return w.Orv::GenericIfEntity::attributeIterator_iterKey(it);
}

template <class W> Orv::Ptr<Orv::GenericIf> iterObj(W& w, Record const& it) {
  if (Row<W> const* r = iterRow<W>(it.attr())) {
    void* const s = stateOf(w, *r, it);
    return s ? r->iter->obj(s, w.isConst()) : nullptr;
  }
  return w.Orv::GenericIfEntity::attributeIterator_iterObj(it);
}

template <class W> void iterInc(W const& w, Record const& it) {
  if (Row<W> const* r = iterRow<W>(it.attr())) {
    if (void* const s = stateOf(w, *r, it))
      r->iter->inc(s);
    return;
  }
  w.Orv::GenericIfEntity::attributeIterator_iterInc(it);
}

template <class W> Record iterClone(W const& w, Record const& it) {
  if (Row<W> const* r = iterRow<W>(it.attr())) {
    void* const s = stateOf(w, *r, it);
    return Record(Orv::Ptr<Orv::GenericIf const>(&w), it.attr(), s ? r->iter->clone(s) : nullptr,
                  r->iter->free);
  }
  return w.Orv::GenericIfEntity::attributeIterator_iterClone(it);
}

template <class W> void iterDel(W const& w, Record& it) {
  if (Row<W> const* r = iterRow<W>(it.attr())) {
    (void)stateOf(w, *r, it);
    it.stateDel();
    return;
  }
  w.Orv::GenericIfEntity::attributeIterator_iterDel(it);
}

} // namespace Hardware::VornL3Unicast::Reflection
