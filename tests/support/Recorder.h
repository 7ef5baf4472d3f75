// The shared part of the recording reactors: a call log, and knobs that make a handler or
// the exception hook throw, or run a test's own action inside the call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bridging/VlanIdOrNone.h"
#include "Hardware/Vorn/FapId.h"
#include "Orv/Entity.h"
#include "Orv/GenericIf.h"
#include "Orv/String8.h"

namespace Testing {

inline std::string keyText(unsigned int k) { return std::to_string(k); }
inline std::string keyText(Hardware::Vorn::FapId k) { return std::to_string(k.value()); }
inline std::string keyText(Bridging::VlanIdOrNone k) { return std::to_string(k.value()); }
inline std::string keyText(Orv::String8 const& k) { return "'" + k.str() + "'"; }

// A log that several recorders can share, to check the order across reactors.
using Log = std::vector<std::string>;

class RecorderBase {
public:
  explicit RecorderBase(std::shared_ptr<Log> log = std::make_shared<Log>(), std::string tag = "")
      : log_(std::move(log)), tag_(std::move(tag)) {}
  RecorderBase(RecorderBase const&) = delete;
  RecorderBase& operator=(RecorderBase const&) = delete;
  virtual ~RecorderBase() = default;

  [[nodiscard]] Log const& log() const { return *log_; }
  void clear() { log_->clear(); }

  bool throwInHandler = false;
  bool throwInHook = false;
  // Runs inside every handler call, after it is logged.
  std::function<void()> action;

protected:
  void heard(std::string call) {
    log_->push_back(tag_.empty() ? call : tag_ + ":" + call);
    if (action)
      action();
    if (throwInHandler)
      throw std::runtime_error("handler failed");
  }
  void hook(Orv::AttributeId id) {
    heardException(id);
    if (throwInHook)
      throw std::logic_error("hook failed");
  }

private:
  void heardException(Orv::AttributeId id) {
    log_->push_back((tag_.empty() ? "" : tag_ + ":") + "exception(" + std::to_string(id) + ")");
  }
  std::shared_ptr<Log> log_;
  std::string tag_;
};

// Facts about an entity class for typed tests; specialised by the generated recorders.
template <class X> struct EntityInfo;

template <class X> struct SingularProbe {
  Orv::AttributeId id;
  std::string handler;
  bool counter;
  std::function<void(X&)> set;
  std::function<bool(X const&)> holdsSample;
};

// One ordered or hashed collection of X, driven through its entity operations with keys
// made from numbers and a value unequal to the one an absent key reads as.
// A generic value of `value`, const as asked (defined by the reflection tests' support).
template <class T> Orv::Ptr<Orv::GenericIf> genericOf(T const& value, bool isConst);

// One own attribute of X as the attribute operations see it.
template <class X> struct GenericAttr {
  Orv::AttributeId id;
  std::string name;
  std::string kind;    // the schema's kind: singular, counter, ordered, hashed, child, ...
  std::string keyText; // what a missing key is called; "" for the attributes without keys
  // A value operand unequal to the initial value (null for children and read-only kinds).
  std::function<Orv::Ptr<Orv::GenericIf>()> value;
  // The key operand made from i (null for the attributes without keys).
  std::function<Orv::Ptr<Orv::GenericIf const>(unsigned)> key;
};

template <class X> struct CollectionProbe {
  Orv::AttributeId id;
  std::string name;
  bool ordered;
  std::function<void(X&, unsigned)> set;         // the sample value at key i
  std::function<bool(X&, unsigned)> del;         // whether it returned the sample value
  std::function<bool(X const&, unsigned)> holds; // whether the keyed read gives the sample
  std::function<std::size_t(X const&)> size;     // through the whole-collection getter
  std::function<void(X&)> delAll;
  std::function<std::string(unsigned)> heard; // the handler call that announces key i
};

// Stands in for an attribute-log stream adapter: the link rule only looks at the type. Built
// through the runtime base on no output.
class FakeStreamAdapter : public Orv::Entity::OrvNboAttrLogSa {
public:
  FakeStreamAdapter() : OrvNboAttrLogSa(0, 0, nullptr, nullptr) {}
};

} // namespace Testing
