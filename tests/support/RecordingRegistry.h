// A registry that records every call as a line of text ("handleType(Status, Entity)"), with
// the state of the type being described at that moment, and that can be made to throw.
// It needs only the runtime, so the load tests use it before the types library is loaded:
//     auto registry = Orv::newObject<Testing::RecordingRegistry>();
//     Orv::IntrospectionReactor::globalIs(registry);
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Orv/IntrospectionReactor.h"
#include "Orv/OrvAttr.h"
#include "Orv/OrvType.h"

namespace Testing {

inline std::string typeLabel(Orv::OrvType const* t) { return t ? t->shortName().str() : "null"; }

inline std::string hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

class RecordingRegistry : public Orv::IntrospectionReactor {
public:
  struct Call {
    std::string text;
    // The innermost open type, and its queues and the pointer-access count at the call.
    Orv::OrvType const* type = nullptr;
    std::size_t ctorArgs = 0;
    std::size_t attrQ = 0;
    std::uint64_t pointerAccesses = 0;
    // The attribute a definition or a report is about.
    Orv::OrvAttr const* attr = nullptr;
    // How many types of the library had their qualified name at the call.
    std::size_t named = 0;
  };
  struct Failure {
    std::string file;
    std::string message;
  };

  std::vector<Call> calls;
  // defNoninstantiatingAttr of this attribute of this owner (short names) throws.
  std::string throwOwner;
  std::string throwAttr;
  // Start-up failures the runtime reported, in order.
  std::vector<Failure> failures;
  // Called after every recorded call.
  std::function<void(RecordingRegistry&)> afterEachCall;

  void handleNameSpace(char const* name) override {
    record(std::string("handleNameSpace(") + name + ")");
    open_.push_back(nullptr);
  }
  void handleType(Orv::Ptr<Orv::OrvType const> const& type,
                  Orv::Ptr<Orv::OrvType const> const& base) override {
    open_.push_back(type.ptr());
    record("handleType(" + typeLabel(type.ptr()) + ", " + typeLabel(base.ptr()) + ")");
  }
  Orv::Ptr<Orv::OrvAttr> defNoninstantiatingAttr(
      Orv::Ptr<Orv::OrvType> const& owner, Orv::Name name, Orv::Ptr<Orv::OrvType> const& type,
      Orv::Ptr<Orv::OrvType> const& keyType, Orv::OrvAttr::AttrFlags const& flags,
      Orv::OrvAttr::OrvAttrIntrospectionFlags introspection, Orv::AttributeId id) override {
    record("defNoninstantiatingAttr(" + typeLabel(owner.ptr()) + ", " + name.str() + ", " +
           typeLabel(type.ptr()) + ", " + typeLabel(keyType.ptr()) + ", " + hex32(flags.low) + " " +
           hex32(flags.high) + ", " + std::to_string(introspection) + ", " + std::to_string(id) +
           ")");
    if (owner && owner->shortName().str() == throwOwner && name.str() == throwAttr)
      throw std::runtime_error("injected failure at " + throwOwner + "." + throwAttr);
    Orv::Ptr<Orv::OrvAttr> attr = Orv::IntrospectionReactor::defNoninstantiatingAttr(
        owner, name, type, keyType, flags, introspection, id);
    calls.back().attr = attr.ptr();
    return attr;
  }
  void handleAttr(Orv::Ptr<Orv::OrvAttr> const& attr) override {
    record("handleAttr(" + (attr ? attr->orvNameRef().str() : std::string("null")) + ")");
    calls.back().attr = attr.ptr();
  }
  void handleAttrContextExit() override { record("handleAttrContextExit()"); }
  void handleScopeExit() override {
    record("handleScopeExit()");
    if (!open_.empty())
      open_.pop_back();
  }

  void handleLoadFailure(Orv::String8 const& file, Orv::String8 const& message) override {
    failures.push_back({file.str(), message.str()});
  }

  // The scopes open now (namespaces and types).
  [[nodiscard]] std::size_t openScopes() const noexcept { return open_.size(); }

  [[nodiscard]] std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (Call const& c : calls)
      out.push_back(c.text);
    return out;
  }

private:
  void record(std::string text) {
    Call c;
    c.text = std::move(text);
    for (auto it = open_.rbegin(); it != open_.rend(); ++it)
      if (*it) {
        c.type = *it;
        break;
      }
    if (c.type) {
      c.ctorArgs = c.type->constructorArgNames().size();
      c.attrQ = c.type->attributeQ().size();
    }
    c.pointerAccesses = Orv::forcePointerAccessCalls();
    for (Orv::OrvType const* t : Orv::OrvType::typeNodes())
      c.named += t->qualifiedName().view().starts_with(kLibraryPrefix);
    calls.push_back(std::move(c));
    if (afterEachCall)
      afterEachCall(*this);
  }

  static constexpr std::string_view kLibraryPrefix = "Hardware::VornL3Unicast::";

  // Open scopes, innermost last; null for a namespace.
  std::vector<Orv::OrvType const*> open_;
};

} // namespace Testing
