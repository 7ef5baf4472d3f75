// The registration driver: steps of a file, of a value type and of an entity type, and the
// three call sequences of the attribute kinds.
#include "VornL3Unicast/Registration/Driver.h"

#include <mutex>

#include "VornL3Unicast/Registration/Accessor.h"

namespace Hardware::VornL3Unicast::Registration {

namespace {

using Flags = Orv::OrvAttr::AttrFlags;

// Indexed by Kind.
constexpr KindConstants kKinds[] = {
    {Flags{0x00220109u, 0x40000400u}, 2},  // field
    {Flags{0x00022001u, 0x00000400u}, 8},  // log-interface
    {Flags{0x00220143u, 0x01000400u}, 2},  // settable
    {Flags{0x01A20143u, 0x01000400u}, 2},  // collection
    {Flags{0x08220143u, 0x11000400u}, 2},  // child
    {Flags{0x09A20143u, 0x11000400u}, 34}, // child collection
    {Flags{0x00200001u, 0x00000400u}, 0},  // key
    {Flags{0x00220001u, 0x40000410u}, 0},  // constant
};

// Descriptors live for the process and the registry takes them as counted, mutable pointers;
// nothing here changes a descriptor that it did not fetch as its own.
Orv::Ptr<Orv::OrvType> counted(AnyType fetch) {
  return Orv::Ptr<Orv::OrvType>(const_cast<Orv::OrvType*>(fetch()));
}

// The child's key constructor argument and how it is appended, for a singular child.
constexpr char const* kChildArgName = "name";
constexpr char const* kChildArgType = "Orv::Name";

void defineNoninstantiating(Orv::IntrospectionReactor& registry, Orv::OrvType* owner,
                            AttrDef const& a, KindConstants const& k) {
  Orv::Ptr<Orv::OrvType> key;
  if (a.kind == Kind::collection)
    key = counted(a.keyType);
  Orv::Ptr<Orv::OrvType> const value = counted(a.type);
  (void)registry.defNoninstantiatingAttr(Orv::Ptr<Orv::OrvType>(owner), Orv::Name(a.name), value,
                                         key, k.flags, k.introspection, a.id);
}

void enqueueAndReport(Orv::IntrospectionReactor& registry, Orv::OrvType* owner,
                      Orv::Ptr<Orv::OrvAttr> const& attr) {
  owner->attributeQEnq(attr);
  registry.handleAttr(attr);
  registry.handleAttrContextExit();
}

void defineChild(Orv::IntrospectionReactor& registry, Orv::OrvType* owner, AttrDef const& a,
                 KindConstants const& k) {
  Orv::OrvTypeAttr& attrs = owner->type_Attr();
  (void)attrs.attrDel(Orv::Name(a.name));
  Orv::Ptr<Orv::OrvType> const child = counted(a.type);
  Orv::Ptr<Orv::OrvAttr> const attr =
      attrs.attrIs(Orv::Name(a.name), child, nullptr, nullptr, k.flags, a.id);
  attr->constructorArgNameQEnq(Orv::Name(kChildArgName));
  attr->constructorArgTypeQEnq(Orv::Name(kChildArgType));
  attr->introspectionFlagsIs(k.introspection);
  enqueueAndReport(registry, owner, attr);
}

void defineChildCollection(Orv::IntrospectionReactor& registry, Orv::OrvType* owner,
                           AttrDef const& a, KindConstants const& k) {
  Orv::OrvTypeAttr& attrs = owner->type_Attr();
  (void)attrs.attrDel(Orv::Name(a.name));
  // Whatever the owner holds under the key's name now; often nothing.
  Orv::Ptr<Orv::OrvAttr> keyAttr = attrs.attr(Orv::Name(a.keyName));
  Orv::Ptr<Orv::OrvType> const child = counted(a.type);
  Orv::Ptr<Orv::OrvAttr> const attr =
      attrs.attrIs(Orv::Name(a.name), child, keyAttr.ptr(), nullptr, k.flags, a.id);
  keyAttr = nullptr;
  attr->keyTypeIs(a.keyType());
  attr->constructorArgNameQEnq(Orv::Name(a.keyName));
  attr->constructorArgTypeQEnq(Orv::Name(a.keyArgType));
  attr->keyAttrNameIs(Orv::Name(a.keyName));
  attr->zeroSettingIs(0);
  attr->introspectionFlagsIs(k.introspection);
  enqueueAndReport(registry, owner, attr);
}

void constructorArgs(Orv::OrvType* type, std::span<CtorArg const> args) {
  for (CtorArg const& arg : args) {
    type->constructorArgNameQEnq(Orv::Name(arg.name));
    type->constructorArgTypeQEnq(Orv::Name(arg.type));
  }
}

} // namespace

std::recursive_mutex& buildMutex() noexcept {
  static std::recursive_mutex m;
  return m;
}

KindConstants const& kindConstants(Kind kind) noexcept {
  return kKinds[static_cast<std::size_t>(kind)];
}

void defineAttr(Orv::IntrospectionReactor& registry, Orv::OrvType* owner, AttrDef const& a) {
  KindConstants const& k = kindConstants(a.kind);
  switch (a.kind) {
  case Kind::child:
    defineChild(registry, owner, a, k);
    return;
  case Kind::childCollection:
    defineChildCollection(registry, owner, a, k);
    return;
  default:
    defineNoninstantiating(registry, owner, a, k);
    return;
  }
}

void describeValue(Orv::IntrospectionReactor& registry, TypeDef const& t) {
  Orv::OrvType* const type = t.type();
  registry.handleType(Orv::Ptr<Orv::OrvType const>(type), nullptr);
  type->sizeIs(t.size);
  type->isValueIs(true);
  type->hasGenericIfSupportIs(true);
  constructorArgs(type, t.ctorArgs);
  for (AttrDef const& a : t.attrs)
    defineAttr(registry, type, a);
  if (t.valueAttr)
    type->valAttrIs(type->type_Attr().attr(Orv::Name(t.valueAttr)).ptr());
  registry.handleScopeExit();
}

void describeEntity(Orv::IntrospectionReactor& registry, TypeDef const& t, Orv::OrvType* base) {
  Orv::OrvType* const type = t.type();
  registry.handleType(Orv::Ptr<Orv::OrvType const>(type), Orv::Ptr<Orv::OrvType const>(base));
  type->sizeIs(t.size);
  type->isEntityIs(true);
  type->hasGenericIfSupportIs(true);
  constructorArgs(type, t.ctorArgs);
  // The base's attributes, copied for this type in the base's queue order. Indexed, since a
  // copy may reach code that looks at the base again.
  for (std::size_t i = 0; i < base->attributeQ().size(); ++i) {
    Orv::Ptr<Orv::OrvAttr> const copy =
        base->attributeQ()[i]->copyFor(Orv::Ptr<Orv::OrvType>(type));
    enqueueAndReport(registry, type, copy);
  }
  for (AttrDef const& a : t.attrs)
    defineAttr(registry, type, a);
  registry.handleScopeExit();
}

void registerFile(FileDef const& file, bool& done) {
  std::lock_guard<std::recursive_mutex> const lock(buildMutex());
  if (done)
    return;
  Orv::Ptr<Orv::IntrospectionReactor> const registry = Orv::IntrospectionReactor::global();
  Orv::IntrospectionReactor::Activity const* activity = registry->activity();
  if (!activity || activity->flag == 0)
    return;
  done = true;
  // The nested accessor calls build the descriptors, in this order; the last is the base.
  Orv::OrvType* base = nullptr;
  for (Fetch const& f : file.fetches) {
    base = f.type();
    if (f.deref) {
      Orv::forcePointerAccessH(f.deref);
      Orv::forcePointerAccessH(f.arrow);
    }
  }
  for (char const* ns : file.namespaces)
    registry->handleNameSpace(ns);
  for (TypeDef const& t : file.types) {
    if (t.isEntity)
      describeEntity(*registry, t, base);
    else
      describeValue(*registry, t);
  }
  for (std::size_t i = 0; i < file.namespaces.size(); ++i)
    registry->handleScopeExit();
}

} // namespace Hardware::VornL3Unicast::Registration
