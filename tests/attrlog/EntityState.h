// Reading an entity's whole state for comparing a replica with its source, and finding the
// replica an endpoint made: every attribute through the generic interface (singular values as
// text, collections as their sorted members, a child as present or not).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orv/Endpoint.h"
#include "Orv/GenericIf.h"
#include "VornL3Unicast/Reflection/Wrapper.h"
#include "VornL3Unicast/Testing/StatusRecorders.h"

namespace Testing {

// The generic value the attribute tables hand out (only their ids and kinds are used here).
template <class T> Orv::Ptr<Orv::GenericIf> genericOf(T const& value, bool isConst) {
  return Hardware::VornL3Unicast::Reflection::wrapValue<T>(value, isConst);
}

template <class X> std::vector<std::string> stateOf(Orv::Ptr<X> const& e) {
  using Op = Orv::GenericIf::AttributeOp;
  std::vector<std::string> out;
  if (!e)
    return out;
  Orv::Ptr<Orv::GenericIf> const w = X::_fwkType()->genericIf_(e.ptr(), true);
  for (GenericAttr<X> const& a : EntityInfo<X>::genericAttrs()) {
    if (a.kind == "child") {
      out.push_back(a.name +
                    (w->attributeOp(Op{a.id, Op::opGet}, nullptr, nullptr) ? "=child" : "=none"));
    } else if (a.kind == "ordered" || a.kind == "hashed" || a.kind == "childCollection") {
      std::vector<std::string> members;
      for (auto it = w->attributeIteratorConst(a.id); w->attributeIterator_nonNull(it);
           w->attributeIterator_iterInc(it)) {
        std::string m = w->attributeIterator_iterKey(it)->strRep().str();
        if (a.kind != "childCollection")
          m.append(":").append(w->attributeIterator_iterObj(it)->strRep().str());
        members.push_back(m);
      }
      std::sort(members.begin(), members.end());
      std::string joined;
      for (std::string const& m : members)
        joined += m + ",";
      out.push_back(a.name + "={" + joined + "}");
    } else {
      out.push_back(a.name + "=" +
                    w->attributeOp(Op{a.id, Op::opGet}, nullptr, nullptr)->strRep().str());
    }
  }
  return out;
}

// The entity the endpoint holds under `name` in its root directory, if it is an X.
template <class X> Orv::Ptr<X> mirrorOf(Orv::NboAttrLog::Endpoint& ep, char const* name) {
  Orv::Dir::Entry* entry = ep.root()->entry(Orv::Name(name));
  return Orv::Ptr<X>(entry ? dynamic_cast<X*>(entry->entity().ptr()) : nullptr);
}

// Every adapter on the endpoint has echo suppression clear.
inline ::testing::AssertionResult echoClear(Orv::NboAttrLog::Endpoint& ep) {
  for (Orv::EntityId const& id : ep.demuxer()->reactorIds())
    if (ep.demuxer()->reactor(id)->orv_bitSet() & 0x10u)
      return ::testing::AssertionFailure() << "0x10 set on the adapter of " << id.value();
  return ::testing::AssertionSuccess();
}

} // namespace Testing
