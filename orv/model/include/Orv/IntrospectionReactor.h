// The introspection registry: the process's catalogue of types, told by each type library as
// it registers.
//
// The registry is active while it refers to an activity object whose flag byte is non-zero;
// a library registers only then. The default registry is active and records nothing beyond
// what the descriptors keep. Tests install a registry of their own (a subclass that records
// the calls) with globalIs before the library that registers is loaded.
//     Orv::IntrospectionReactor::globalIs(Orv::newObject<MyRegistry>());
#pragma once

#include <cstdint>
#include <vector>

#include "Orv/OrvAttr.h"
#include "Orv/OrvType.h"
#include "Orv/Ptr.h"
#include "Orv/String8.h"
#include "Orv/Types.h"

namespace Orv {

class IntrospectionReactor : public PtrInterface {
public:
  // The second object of the activity test: the registry is active while its flag is set.
  class Activity : public PtrInterface {
  public:
    explicit Activity(std::uint8_t on = 1) noexcept : flag(on) {}
    std::uint8_t flag;
  };

  IntrospectionReactor() : activity_(newObject<Activity>()) {}
  ~IntrospectionReactor() override = default;

  // The process's registry; never null. Each call is counted.
  [[nodiscard]] static Ptr<IntrospectionReactor> global();
  // Installs a registry; null puts back a fresh default one.
  static void globalIs(Ptr<IntrospectionReactor> const& registry);
  [[nodiscard]] static std::uint64_t globalCalls() noexcept;

  [[nodiscard]] Activity* activity() const noexcept { return activity_.ptr(); }
  void activityIs(Ptr<Activity> const& a) noexcept { activity_ = a; }

  // Open a scope: a namespace, or a type with its base (null for a value type).
  virtual void handleNameSpace(char const* name);
  virtual void handleType(Ptr<OrvType const> const& type, Ptr<OrvType const> const& base);
  // Defines an attribute that creates nothing: enters it into the owner's type attribute,
  // appends it to the owner's attribute queue and returns it. A null owner or an empty name
  // raises InternalException and changes nothing.
  virtual Ptr<OrvAttr>
  defNoninstantiatingAttr(Ptr<OrvType> const& owner, Name name, Ptr<OrvType> const& type,
                          Ptr<OrvType> const& keyType, OrvAttr::AttrFlags const& flags,
                          OrvAttr::OrvAttrIntrospectionFlags introspection, AttributeId id);
  // Reports an attribute that the caller appended itself, then closes its context.
  virtual void handleAttr(Ptr<OrvAttr> const& attr);
  virtual void handleAttrContextExit();
  // Closes the innermost scope.
  virtual void handleScopeExit();

  // A type library's start-up that failed part-way: the type-definition file whose start-up
  // stopped, and the failure's message. Told once per failure; the default ignores it.
  virtual void handleLoadFailure(String8 const& file, String8 const& message);

  // The start-up failures of this process, kept for its life. A library's start-up code runs
  // without a caller, so it records what stopped it here instead of raising.
  struct LoadFailure {
    String8 file;
    String8 message;
  };
  // Records a failure and tells the process's registry, once. Never raises: whatever fails
  // while recording or telling is dropped, since the caller has nobody to raise it to.
  static void loadFailureIs(char const* file, char const* message) noexcept;
  [[nodiscard]] static std::vector<LoadFailure> loadFailures();

private:
  Ptr<Activity> activity_;
};

} // namespace Orv
