// The generic interface base: notification switching, the requests it refuses, the raisers,
// and the argument list's generic interface and descriptor.
#include "Orv/GenericIf.h"

#include <string>

#include "Orv/Builtin.h"
#include "Orv/OrvType.h"
#include "Orv/TextForm.h"

namespace Orv {

namespace {

// The descriptor of argument lists; it wraps a copy of a list (the empty list for null).
class ListType final : public OrvType {
public:
  // The qualified name is entered while the descriptor is being built, so `OrvType::typeNode`
  // finds it only after `List::_fwkType` has run once.
  ListType() : OrvType(String8("List")) { qualifiedNameIs(String8("Orv::GenericIf::List")); }
  using OrvType::genericIf;
  [[nodiscard]] Ptr<GenericIf> genericIf(void const* value, bool isConst) const override {
    return GenericIf::List_::List_Is(
        value ? *static_cast<GenericIf::List const*>(value) : GenericIf::List(), isConst);
  }
};

} // namespace

void GenericIf::hasNotificationActiveIs(bool active) { (void)orvNotificationSwitch(active); }

String8 GenericIf::attributeString(AttributeId id) const { return String8(std::to_string(id)); }

// The base has no attributes to iterate, so every id is refused and reported as no such attribute.
// The keyed form below does the same and ignores its key.
GenericIf::AttributeIteratorConst GenericIf::attributeIteratorConst(AttributeId id) const {
  throwOpNotSupportedException(attributeString(id).view(), AttributeOp::opGet, true);
}
GenericIf::AttributeIteratorConst
GenericIf::attributeIteratorKeyConst(AttributeId id, Ptr<GenericIf const> const&) const {
  throwOpNotSupportedException(attributeString(id).view(), AttributeOp::opGet, true);
}
// Together the base iterator hooks describe an iteration that is already over:
// `attributeIterator_nonNull` is false, object and key are null, and advancing does nothing.
Ptr<GenericIf> GenericIf::attributeIterator_iterObj(AttributeIteratorConst const&) {
  return nullptr;
}
// Forwards to the non-const overload, so both give the same object for an iterator.
Ptr<GenericIf> GenericIf::attributeIterator_iterObj(AttributeIteratorConst const& it) const {
  return const_cast<GenericIf*>(this)->attributeIterator_iterObj(it);
}
void GenericIf::attributeIterator_iterInc(AttributeIteratorConst const&) const {}
Ptr<GenericIf> GenericIf::attributeIterator_iterKey(AttributeIteratorConst const&) const {
  return nullptr;
}
// The copy keeps the attribute and refers to this interface, but its last two arguments are null,
// so nothing else of `it` is carried over.
GenericIf::AttributeIteratorConst
GenericIf::attributeIterator_iterClone(AttributeIteratorConst const& it) const {
  return AttributeIteratorConst(Ptr<GenericIf const>(this), it.attr(), nullptr, nullptr);
}
bool GenericIf::attributeIterator_nonNull(AttributeIteratorConst const&) const { return false; }
void GenericIf::attributeIterator_iterDel(AttributeIteratorConst&) const {}

AttributeId GenericIf::attributeId(String8) const { return kNoAttributeId; }

Ptr<GenericIf> GenericIf::attributeOp(AttributeOp const& op, Ptr<GenericIf const> const&,
                                      Ptr<GenericIf> const&) {
  throwOpNotSupportedException(attributeString(op.attr).view(), op.op, true);
}

// Gives the type's name in angle brackets, falling back from qualified to short name, and "<?>"
// when there is no type.
String8 GenericIf::strRep() const {
  OrvType const* t = type();
  std::string text = "<";
  text += t ? t->qualifiedName().view() : std::string_view("?");
  text += '>';
  return String8(text);
}

// Sets the mark only when it differs, so repeating a call with the same state has no effect.
void GenericIf::orvDoZombieReactors(bool zombie) {
  if (zombie != orvMarkedForDeletion())
    orvMarkedForDeletionIs(zombie);
}

Ptr<GenericIf> GenericIf::clone() {
  throwOpNotSupportedException("clone", AttributeOp::opGet, true);
}

// The local reference keeps the observer alive for the whole call, even if its handler replaces it
// through `observerIs`. Without an observer the notification is dropped.
void GenericIf::onAttribute(AttributeId id) {
  if (Ptr<Observer> const o = observer_)
    o->onAttribute(*this, id);
}

void GenericIf::onAttribute(AttributeId id, Ptr<GenericIf const>& key) {
  if (Ptr<Observer> const o = observer_)
    o->onAttribute(*this, id, key);
}

void GenericIf::observerIs(Ptr<Observer> observer) noexcept { observer_ = std::move(observer); }

// The entity names its own attributes. With no object the base form gives the bare number, so id
// 154 reads "154" instead of a name.
String8 GenericIfEntity::attributeString(AttributeId id) const {
  Entity const* e = obj();
  return e ? e->attributeString(id) : GenericIf::attributeString(id);
}

// Serves a single request, the get of `kAttrLogInterfaceId`, and refuses every other attribute or
// operation. The answer is read from the entity, so a null object raises a TypeException naming
// the type.
Ptr<GenericIf> GenericIfEntity::attributeOp(AttributeOp const& op, Ptr<GenericIf const> const&,
                                            Ptr<GenericIf> const&) {
  if (op.attr == kAttrLogInterfaceId && op.op == AttributeOp::opGet) {
    Entity const* e = obj();
    if (!e)
      throwTypeException(type()->shortName().view());
    bool const has = e->orvHasAttrLogInterface();
    return Builtin<bool>::_fwkType()->genericIf(static_cast<void const*>(&has), isConst());
  }
  throwOpNotSupportedException(attributeString(op.attr).view(), op.op, true);
}

// A null object is written as None, the word `sequenceToValueOfPtr` reads back as a null
// reference.
String8 GenericIfEntity::strRep() const {
  Entity const* e = obj();
  return e ? valueToStrep(e->fullName()) : String8("None");
}

void GenericIf::throwTypeException(std::string_view name) {
  throw TypeException(std::string(name));
}

void GenericIf::throwConstException(std::string_view text) {
  throw ConstException(std::string(text));
}

void GenericIf::throwBadIndexAttrException(std::string_view name) {
  throw BadIndexAttrException(std::string(name));
}

void GenericIf::throwOpNotSupportedException(std::string_view name, AttributeOp::OpId code,
                                             bool noSuchAttribute) {
  throw OpNotSupportedException(std::string(name), code, noSuchAttribute);
}

void GenericIf::throwUnknownArgException(std::string_view name) {
  throw UnknownArgException(std::string(name));
}

// The base is initialized before `name_`, so the message is built while `name` still holds its
// text and only then is it moved from. The other exception constructors here depend on the same
// order.
GenericIf::TypeException::TypeException(std::string name)
    : Exception("generic interface type error: " + name), name_(std::move(name)) {}

GenericIf::BadIndexAttrException::BadIndexAttrException(std::string name)
    : Exception("attribute " + name + " takes no key"), name_(std::move(name)) {}

// With name "x", code 3 and the flag set, the message is "operation 3 not supported on attribute x
// (no such attribute)"; without the flag the part in brackets is left out.
GenericIf::OpNotSupportedException::OpNotSupportedException(std::string name,
                                                            AttributeOp::OpId code,
                                                            bool noSuchAttribute)
    : Exception("operation " + std::to_string(code) + " not supported on attribute " + name +
                (noSuchAttribute ? " (no such attribute)" : "")),
      name_(std::move(name)), code_(code), noSuchAttribute_(noSuchAttribute) {}

GenericIf::UnknownArgException::UnknownArgException(std::string name)
    : Exception("too many arguments constructing " + name), name_(std::move(name)) {}

// Built once and never freed. `voidPtrIs` compares descriptors by address, so there must be
// exactly one for lists.
OrvType const* GenericIf::List::_fwkType() {
  static OrvType const* const type = newObject<ListType>().release();
  return type;
}

// Accepts only the list descriptor itself; null or any other type raises a TypeException. The
// pointer leads to this object's own `list_`, so it must not be used after the object is gone.
void* GenericIf::List_::voidPtrIs(Ptr<OrvType const> const& type) const {
  if (!type || type.ptr() != List::_fwkType())
    throwTypeException("Orv::GenericIf::List");
  return const_cast<List*>(&list_);
}

// A null `args` fails the cast as well, so it raises the same TypeException as an interface of
// another kind. The elements are returned as a new list, which stays valid after `args` is
// released.
GenericIf::List GenericIf::List_::elementsOf(Ptr<GenericIf const> const& args) {
  if (!dynamic_cast<List_ const*>(args.ptr()))
    throwTypeException("Orv::GenericIf::List_");
  void const* raw = args->voidPtrIs(Ptr<OrvType const>(List::_fwkType()));
  if (!raw)
    throwTypeException("Orv::GenericIf::List_");
  return *static_cast<List const*>(raw);
}

// An empty list gives "[]", and a null element is written as None: a list of an element reading 1
// and a null gives "[1, None]".
String8 GenericIf::List_::strRep() const {
  std::string text = "[";
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (i)
      text += ", ";
    // The string returned by `strRep` lives until the end of this statement, long enough for the
    // append to copy it. Keeping the view in a variable would leave it dangling.
    text += list_[i] ? list_[i]->strRep().view() : std::string_view("None");
  }
  text += ']';
  return String8(text);
}

} // namespace Orv
