// The child attribute-log hand-off of the owner descriptors, written once: a descriptor that
// recognises an instantiating attribute by name gives the child its own adapter on the owner
// adapter's connection, through the owner adapter's operation for that attribute.
//
// Each step is checked before anything is written or made: a null child, a child without a
// parent, a parent of another type, an owner without an adapter on the output, an adapter or
// a child of another class each raise Orv::InternalException naming the descriptor and the
// attribute.
#pragma once

#include <string>

#include "Orv/Entity.h"
#include "Orv/Exception.h"
#include "Orv/NboAttrLog.h"
#include "Orv/OrvAttr.h"
#include "Orv/OrvType.h"
#include "Orv/StreamAdapter.h"

namespace Hardware::VornL3Unicast::Registration {

// Bit 10 of the owner adapter's flags is never handed on.
inline constexpr std::uint32_t kNotHandedToChild = 0x400;

[[noreturn]] inline void throwHandOff(Orv::OrvType const& desc, Orv::String8 const& attr,
                                      char const* why) {
  Orv::throwInternalException(Orv::String8(std::string(desc.qualifiedName().view()) +
                                           ": child attribute-log hand-off of \"" +
                                           std::string(attr.view()) + "\": " + why));
}

// Whether `attr` names `name`; an attribute the descriptor cannot read is refused.
inline bool childAttrNamed(Orv::OrvType const& desc, Orv::Ptr<Orv::OrvAttr const> const& attr,
                           char const* name) {
  if (!attr)
    throwHandOff(desc, Orv::String8(), "no attribute");
  return attr->name() == name;
}

// Hands `child` to the owner adapter's operation `announce` of the attribute `attr`, on the
// adapter that the child's parent (an Owner) has on `out`.
template <class Owner, class Child, class Announce>
void handChildOn(Orv::OrvType const& desc, char const* attr,
                 Orv::Ptr<Orv::PtrInterface> const& child,
                 Orv::Ptr<Orv::NboAttrLog::Out> const& out, Announce announce) {
  using OwnerSa = typename Owner::OrvNboAttrLogSa;
  Orv::String8 const name(attr);
  if (!child)
    throwHandOff(desc, name, "no child");
  auto* entity = dynamic_cast<Orv::Entity*>(child.ptr());
  Orv::Ptr<Orv::Entity> const parent = entity ? entity->parent() : nullptr;
  if (!parent)
    throwHandOff(desc, name, "the child has no parent");
  Orv::Ptr<Owner> const owner(dynamic_cast<Owner*>(parent.ptr()));
  if (!owner)
    throwHandOff(desc, name, "the child's parent is of another type");
  Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> const found =
      owner->orvNboAttrLogSa(Orv::Ptr<Orv::NboAttrLog::Out const>(out.ptr()));
  if (!found)
    throwHandOff(desc, name, "the owner has no attribute-log adapter on the output");
  Orv::Ptr<OwnerSa> const sa(dynamic_cast<OwnerSa*>(found.ptr()));
  if (!sa)
    throwHandOff(desc, name, "the owner's adapter is of another class");
  Orv::Ptr<Child> const typed(dynamic_cast<Child*>(child.ptr()));
  if (!typed)
    throwHandOff(desc, name, "the child is of another class");
  Orv::Ptr<Orv::NboAttrLog::Out> const own = sa->nboAttrLogOut();
  if (!own)
    throwHandOff(desc, name, "the owner's adapter has no output");
  Orv::PtrInterface::NotifieeConst::Orv_BitSet const flags(
      Orv::PtrInterface::NotifieeConst::Orv_BitSet::notificationBitMask() & ~kNotHandedToChild &
      sa->orv_bitSet().value());
  (void)((*sa).*announce)(flags, typed, 1, own, sa->msgChannel());
}

} // namespace Hardware::VornL3Unicast::Registration
