// The generic interface: a counted object that code which does not know a type at compile time
// reads and compares through attribute ids, plus its argument list and its raisers.
//
// A generic interface answers the requests it knows and hands every other one to the base
// attributeOp here, which refuses it with an OpNotSupportedException marked "no such
// attribute". The raisers keep their arguments (name, code) in the exception object, so a
// caller tells failures apart without parsing message texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Orv/Entity.h"
#include "Orv/Exception.h"
#include "Orv/Notifiee.h"
#include "Orv/OrvType.h"
#include "Orv/Ptr.h"
#include "Orv/String8.h"
#include "Orv/Types.h"

namespace Orv {

class GenericIf : public PtrInterface::Notifiee {
public:
  // A request: which attribute, and what to do with it. Codes from opSet upward modify.
  struct AttributeOp {
    using OpId = std::int32_t;
    static constexpr OpId opGet = 0;
    static constexpr OpId opMemberCount = 1;
    static constexpr OpId opGeneration = 2;
    static constexpr OpId opIsMember = 3;
    static constexpr OpId opEqual = 100;
    static constexpr OpId opSet = 128;
    static constexpr OpId opDel = 129;

    AttributeId attr = 0;
    OpId op = opGet;

    [[nodiscard]] constexpr bool isModifying() const noexcept { return op >= opSet; }
  };

  class AttributeIteratorConst;
  class List;
  class List_;
  class Observer;

  class TypeException;
  class ConstException;
  class BadIndexAttrException;
  class OpNotSupportedException;
  class UnknownArgException;

  // What the base attributeId answers for a name no attribute has.
  static constexpr AttributeId kNoAttributeId = -1;

  explicit GenericIf(bool isConst) noexcept : isConst_(isConst ? 1 : 0) {}
  ~GenericIf() override = default;

  // A const instance refuses every modifying request.
  [[nodiscard]] bool isConst() const noexcept { return isConst_ != 0; }

  // Switching notification off keeps the registered flag in flag-word bit 19 and unregisters;
  // switching it on registers again when that bit is set.
  void hasNotificationActiveIs(bool active) override;
  [[nodiscard]] OrvType const* fwkType() const override { return type(); }

  [[nodiscard]] virtual OrvType const* type() const = 0;
  // The address of this object's value of the given type, or a TypeException.
  [[nodiscard]] virtual void* voidPtrIs(Ptr<OrvType const> const& type) const = 0;
  // The decimal id: the base knows no attribute names.
  [[nodiscard]] virtual String8 attributeString(AttributeId id) const;
  // kNoAttributeId: the base knows no attribute names.
  [[nodiscard]] virtual AttributeId attributeId(String8 name) const;
  // Answers nothing: raises OpNotSupportedException(attributeString(id), code, true).
  virtual Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& key,
                                     Ptr<GenericIf> const& value);
  // The qualified name of the type, in angle brackets.
  [[nodiscard]] virtual String8 strRep() const;
  // Follows a zombie mark: sets or clears bit 31 when it differs from the argument.
  virtual void orvDoZombieReactors(bool zombie);
  // A new instance holding a copy of the value, with the same const flag.
  [[nodiscard]] virtual Ptr<GenericIf> clone();

  // Collection iteration by attribute id. A start returns a record owned by the caller; the
  // other operations take the record back. The base iterates nothing: both starts raise
  // OpNotSupportedException(attributeString(id), opGet, true), a record is never positioned,
  // reads give null, and advancing, cloning (an empty record) and deleting change nothing.
  [[nodiscard]] virtual AttributeIteratorConst attributeIteratorConst(AttributeId id) const;
  [[nodiscard]] virtual AttributeIteratorConst
  attributeIteratorKeyConst(AttributeId id, Ptr<GenericIf const> const& key) const;
  [[nodiscard]] virtual Ptr<GenericIf> attributeIterator_iterObj(AttributeIteratorConst const& it);
  [[nodiscard]] virtual Ptr<GenericIf>
  attributeIterator_iterObj(AttributeIteratorConst const& it) const;
  virtual void attributeIterator_iterInc(AttributeIteratorConst const& it) const;
  [[nodiscard]] virtual Ptr<GenericIf>
  attributeIterator_iterKey(AttributeIteratorConst const& it) const;
  [[nodiscard]] virtual AttributeIteratorConst
  attributeIterator_iterClone(AttributeIteratorConst const& it) const;
  [[nodiscard]] virtual bool attributeIterator_nonNull(AttributeIteratorConst const& it) const;
  virtual void attributeIterator_iterDel(AttributeIteratorConst& it) const;

  // The generic notifications: a change of attribute `id` as a whole, or of the member of a
  // collection at `key`. Both pass the call on to the observer, if one is set, holding the
  // observer for the call.
  void onAttribute(AttributeId id) override;
  virtual void onAttribute(AttributeId id, Ptr<GenericIf const>& key);
  // The global activity state machine; each call is counted there (actsmCalls()).
  ActivitySm* actsm() override {
    ActivitySm& sm = ActivitySm::global();
    sm.orvActsmAsked();
    return &sm;
  }

  // Who hears this interface's generic notifications; null for nobody.
  void observerIs(Ptr<Observer> observer) noexcept;
  [[nodiscard]] Ptr<Observer> const& observer() const noexcept { return observer_; }

  [[noreturn]] static void throwTypeException(std::string_view name);
  [[noreturn]] static void throwConstException(std::string_view text);
  [[noreturn]] static void throwBadIndexAttrException(std::string_view name);
  [[noreturn]] static void
  throwOpNotSupportedException(std::string_view name, AttributeOp::OpId code, bool noSuchAttribute);
  [[noreturn]] static void throwUnknownArgException(std::string_view name);

private:
  std::uint8_t isConst_;
  Ptr<Observer> observer_;
};

// An iterator record: the interface that made it (counted), the attribute it walks and that
// interface's iterator state. Only the maker reads the state; a record without state is
// exhausted. Move-only: the state belongs to exactly one record, and a record destroyed while
// holding state frees it, so a record dropped without attributeIterator_iterDel leaks nothing.
class GenericIf::AttributeIteratorConst {
public:
  using StateFree = void (*)(void*) noexcept;

  AttributeIteratorConst() noexcept = default;
  AttributeIteratorConst(Ptr<GenericIf const> owner, AttributeId attr, void* state,
                         StateFree free) noexcept
      : owner_(std::move(owner)), attr_(attr), state_(state), free_(state ? free : nullptr) {}
  AttributeIteratorConst(AttributeIteratorConst&& other) noexcept
      : owner_(std::move(other.owner_)), attr_(other.attr_), state_(other.state_),
        free_(other.free_) {
    other.state_ = nullptr;
    other.free_ = nullptr;
  }
  AttributeIteratorConst& operator=(AttributeIteratorConst&& other) noexcept {
    if (this != &other) {
      stateDel();
      owner_ = std::move(other.owner_);
      attr_ = other.attr_;
      state_ = other.state_;
      free_ = other.free_;
      other.state_ = nullptr;
      other.free_ = nullptr;
    }
    return *this;
  }
  AttributeIteratorConst(AttributeIteratorConst const&) = delete;
  AttributeIteratorConst& operator=(AttributeIteratorConst const&) = delete;
  ~AttributeIteratorConst() { stateDel(); }

  [[nodiscard]] Ptr<GenericIf const> const& owner() const noexcept { return owner_; }
  [[nodiscard]] AttributeId attr() const noexcept { return attr_; }
  [[nodiscard]] void* state() const noexcept { return state_; }
  // How the state is freed: also tells which kind of state it is.
  [[nodiscard]] StateFree stateFree() const noexcept { return free_; }
  // Frees the state; the record is exhausted afterwards, and a second call does nothing.
  void stateDel() noexcept {
    if (state_ && free_)
      free_(state_);
    state_ = nullptr;
    free_ = nullptr;
  }

private:
  Ptr<GenericIf const> owner_;
  AttributeId attr_ = 0;
  void* state_ = nullptr;
  StateFree free_ = nullptr;
};

// Hears the generic notifications of the interfaces it is set on. It is counted: an interface
// holds its observer, and the observer may hold the interface (drop it inside a call if it
// wants: the interface is kept alive until the call returns).
class GenericIf::Observer : public PtrInterface {
public:
  virtual void onAttribute(GenericIf& source, AttributeId id) = 0;
  virtual void onAttribute(GenericIf& source, AttributeId id, Ptr<GenericIf const>& key) = 0;
};

// The generic interface of a counted object: the object is the interface's notifier.
class GenericIfPtrInterface : public GenericIf {
public:
  using GenericIf::GenericIf;
  // The object this interface stands for, without a count; null when it stands for none.
  [[nodiscard]] virtual PtrInterface* obj() = 0;
  [[nodiscard]] virtual PtrInterface const* obj() const = 0;
};

// The generic interface of an entity. It answers the requests of the ids the entity does not
// own: opGet of 154 is whether the entity has an attribute-log interface, and every other
// request raises OpNotSupportedException(attributeString(id), code, true). Attribute names
// are the entity's own (attributeString), and the text form is the entity's reference.
class GenericIfEntity : public GenericIfPtrInterface {
public:
  static constexpr AttributeId kAttrLogInterfaceId = 154;

  using GenericIfPtrInterface::GenericIfPtrInterface;
  [[nodiscard]] Entity* obj() override = 0;
  [[nodiscard]] Entity const* obj() const override = 0;

  // The entity's name of the id; the base's decimal text when there is no entity.
  [[nodiscard]] String8 attributeString(AttributeId id) const override;
  Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& key,
                             Ptr<GenericIf> const& value) override;
  // The entity's path from the root, quoted as a string ('/a/b'), or None for no entity.
  [[nodiscard]] String8 strRep() const override;
};

// Builds a generic interface and switches its notification on, as every factory of generic
// values must; the result holds the only reference.
template <class W, class... Args> [[nodiscard]] Ptr<W> newGenericIf(Args&&... args) {
  Ptr<W> w = newObject<W>(std::forward<Args>(args)...);
  w->hasNotificationActiveIs(true);
  return w;
}

// A value asked for as a type it is not, or a missing operand or argument.
class GenericIf::TypeException : public Exception {
public:
  explicit TypeException(std::string name);
  [[nodiscard]] std::string const& name() const noexcept { return name_; }

private:
  std::string name_;
};

// A modifying request on a const instance.
class GenericIf::ConstException : public Exception {
public:
  explicit ConstException(std::string text) : Exception(std::move(text)) {}
};

// A key given for an attribute that takes none.
class GenericIf::BadIndexAttrException : public Exception {
public:
  explicit BadIndexAttrException(std::string name);
  [[nodiscard]] std::string const& name() const noexcept { return name_; }

private:
  std::string name_;
};

// A request the attribute does not answer; noSuchAttribute tells that no attribute of the
// interface has the requested id at all.
class GenericIf::OpNotSupportedException : public Exception {
public:
  OpNotSupportedException(std::string name, AttributeOp::OpId code, bool noSuchAttribute);
  [[nodiscard]] std::string const& name() const noexcept { return name_; }
  [[nodiscard]] AttributeOp::OpId code() const noexcept { return code_; }
  [[nodiscard]] bool noSuchAttribute() const noexcept { return noSuchAttribute_; }

private:
  std::string name_;
  AttributeOp::OpId code_;
  bool noSuchAttribute_;
};

// More arguments than the constructed type has fields.
class GenericIf::UnknownArgException : public Exception {
public:
  explicit UnknownArgException(std::string name);
  [[nodiscard]] std::string const& name() const noexcept { return name_; }

private:
  std::string name_;
};

// A positional argument list of generic values, for constructing values generically. An
// element may be null; copies share the elements (each copy holds its own counts).
class GenericIf::List {
public:
  using Element = Ptr<GenericIf>;

  List() = default;
  List(std::initializer_list<Element> elements) : elements_(elements) {}

  void enq(Element element) { elements_.push_back(std::move(element)); }
  [[nodiscard]] std::size_t size() const noexcept { return elements_.size(); }
  [[nodiscard]] bool empty() const noexcept { return elements_.empty(); }
  [[nodiscard]] Element const& operator[](std::size_t i) const noexcept { return elements_[i]; }
  [[nodiscard]] auto begin() const noexcept { return elements_.begin(); }
  [[nodiscard]] auto end() const noexcept { return elements_.end(); }

  [[nodiscard]] static OrvType const* _fwkType();

private:
  std::vector<Element> elements_;
};

// The generic interface of an argument list; voidPtrIs(List::_fwkType()) gives the list.
class GenericIf::List_ : public GenericIf {
public:
  List_(List list, bool isConst) : GenericIf(isConst), list_(std::move(list)) {
    orvRegisteredFlagIs(true);
  }
  [[nodiscard]] static Ptr<List_> List_Is(List list, bool isConst = false) {
    return newGenericIf<List_>(std::move(list), isConst);
  }

  [[nodiscard]] OrvType const* type() const override { return List::_fwkType(); }
  [[nodiscard]] void* voidPtrIs(Ptr<OrvType const> const& type) const override;
  // "[a, b, None]": each element's own text, None for a null one.
  [[nodiscard]] String8 strRep() const override;
  [[nodiscard]] Ptr<GenericIf> clone() override { return List_Is(list_, isConst()); }

  [[nodiscard]] List const& val() const noexcept { return list_; }
  void valIs(List list) noexcept { list_ = std::move(list); }

  // A copy of the elements of `args`, which must be an argument list: anything else, null
  // included, raises a TypeException naming "Orv::GenericIf::List_". The copy holds its own
  // count on every element, so the caller's list may change or go while it is used.
  [[nodiscard]] static List elementsOf(Ptr<GenericIf const> const& args);

private:
  List list_;
};

} // namespace Orv
