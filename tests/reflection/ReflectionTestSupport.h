// Shared pieces of the reflection tests: wrappers made through the descriptors, one change
// of any kind per entity type, and the number of attributes each type announces.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Orv/GenericIf.h"
#include "Orv/OrvType.h"
#include "VornL3Unicast/Reflection/Wrapper.h"
#include "support/AllEntities.h"
#include "support/GenericObserver.h"

namespace Testing {

template <class T> Orv::Ptr<Orv::GenericIf> genericOf(T const& value, bool isConst) {
  return Hardware::VornL3Unicast::Reflection::wrapValue<T>(value, isConst);
}

// A generic value whose conversion yields no address.
class Hollow : public Orv::GenericIf {
public:
  Hollow() : GenericIf(false) {}
  [[nodiscard]] Orv::OrvType const* type() const override { return Orv::Name::_fwkType(); }
  [[nodiscard]] void* voidPtrIs(Orv::Ptr<Orv::OrvType const> const&) const override {
    return nullptr;
  }
};

// Whether an attribute of the schema's kind is a collection.
inline bool isCollection(std::string const& kind) {
  return kind == "ordered" || kind == "hashed" || kind == "childCollection";
}

template <class X> using Wrapper = typename X::GenericIf_;
template <class X> using Adapter = typename X::GenericIf_::GenericIf_Adapter_;

template <class X> Orv::Ptr<Orv::GenericIf> wrapperOf(Orv::Ptr<X> const& e, bool isConst) {
  return X::_fwkType()->genericIf_(e.ptr(), isConst);
}
template <class X> Wrapper<X>& as(Orv::Ptr<Orv::GenericIf> const& g) {
  return dynamic_cast<Wrapper<X>&>(*g);
}

// The short name a wrapper's type failures carry.
template <class X> std::string shortName() {
  std::string n = EntityInfo<X>::name;
  auto const colon = n.rfind(':');
  return colon == std::string::npos ? n : n.substr(colon + 1);
}

// Makes one announced change of X and returns the id it is announced under.
template <class X> Orv::AttributeId anyChange(X& e, unsigned i = 1) {
  namespace vu = Hardware::VornL3Unicast;
  if constexpr (std::is_same_v<X, vu::TableAuditInfo>) {
    (void)e.perFapInfoIs(Orv::String8(std::to_string(i)));
    return 258;
  } else if constexpr (std::is_same_v<X, vu::ShadowAuditInfo>) {
    (void)e.tableIs(Orv::Name(std::to_string(i)));
    return 258;
  } else {
    auto const s = EntityInfo<X>::singulars();
    auto const c = EntityInfo<X>::collections();
    if (!s.empty() && (i == 1 || c.empty())) {
      s.front().set(e);
      return s.front().id;
    }
    c.front().set(e, i);
    return c.front().id;
  }
}

// Attributes with a reactor: the singular and child attributes and the keyed collections.
template <class X> constexpr std::size_t reactorCount() {
  namespace vu = Hardware::VornL3Unicast;
  if constexpr (std::is_same_v<X, vu::Status>)
    return 61;
  else if constexpr (std::is_same_v<X, vu::LemRouteStats> || std::is_same_v<X, vu::AuditRequest> ||
                     std::is_same_v<X, vu::AclRoute::Config> ||
                     std::is_same_v<X, vu::AclRoute::Status>)
    return 4;
  else if constexpr (std::is_same_v<X, vu::TableFapAuditInfo> || std::is_same_v<X, vu::AuditStatus>)
    return 5;
  else if constexpr (std::is_same_v<X, vu::CliConfig>)
    return 3;
  else
    return 1;
}

// Runs f and returns the name a generic-interface failure of type E carries ("" for none).
template <class E, class F> std::string failureName(F&& f) {
  try {
    f();
  } catch (E const& e) {
    return e.name();
  }
  return "";
}

} // namespace Testing
