// The descriptor base, the table of qualified type names, the built-in entity descriptor and
// the introspection registry.
//
// The name table and the registry slot are built on first use and never freed: descriptors
// outlive every static destructor, and a descriptor of a test that dies first takes its own
// entry out of the table.
#include "Orv/OrvType.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "Orv/Exception.h"
#include "Orv/GenericIf.h"
#include "Orv/IntrospectionReactor.h"

namespace Orv {

namespace {

// Gives type descriptors unique qualified names, finds them by name, and supplies the default
// answers of a descriptor that makes no entities and has no generic values: those calls throw.
// Names enter through typeNodeIs, which fills a hash index and an ordered list together, and the
// destructor takes the descriptor out of both. The static genericIf goes from an object to its
// descriptor and on to that descriptor's genericIf_. The introspection part keeps one replaceable
// global registry, whose handlers here do nothing, and a separate list of load failures that does
// not depend on which registry is installed.
std::uint64_t lastSerial = 0;
std::uint64_t pointerAccessCalls = 0;

// Both containers hold the same descriptors, by plain pointer. The map serves lookups; the vector
// exists because a hash map keeps no registration order.
struct NameTable {
  // Keys view the names the descriptors hold.
  std::unordered_map<std::string_view, OrvType const*> byName;
  std::vector<OrvType const*> inOrder;
};

NameTable& nameTable() {
  static NameTable& table = *new NameTable; // NOLINT(cppcoreguidelines-owning-memory)
  return table;
}

std::string typeText(OrvType const& t) { return std::string(t.qualifiedName().view()); }

} // namespace

// The name is read back through orvNameRef() because shortName has already been moved into the
// base. Serials start at 1, since the counter is raised before it is read. No qualified name is
// set here, so the descriptor stays out of the name table until typeNodeIs is called for it.
OrvType::OrvType(Name shortName, OrvType*, OrvType* base, OrvTypeFlags const& flags)
    : Entity(std::move(shortName)), base_(base), serial_(++lastSerial), flags_(flags),
      typeAttr_(newObject<OrvTypeAttr>(orvNameRef(), this)) {}

OrvType::~OrvType() {
  if (qualifiedName_.empty())
    return;
  NameTable& table = nameTable();
  // The map key views the text of qualifiedName_, so the entry has to go here, while that member
  // is still alive.
  table.byName.erase(qualifiedName_.view());
  std::erase(table.inOrder, this);
}

void OrvType::flagBitIs(unsigned n, bool b) {
  // n must be below 64, or the shift is undefined. Setting n = 35 leaves the low word alone and
  // sets bit 3 of the high word, because the upper half is stored shifted down by 32.
  std::uint64_t const mask = std::uint64_t{1} << n;
  std::uint64_t v = flags_.value();
  // A bit that already has the wanted value ends the call, so the constraint hook below runs only
  // after a real change.
  if (((v & mask) != 0) == b)
    return;
  v = b ? (v | mask) : (v & ~mask);
  flags_.low = static_cast<std::uint32_t>(v);
  flags_.high = static_cast<std::uint32_t>(v >> 32);
  typeFlagsDoEmbeddedWriteConstraints();
}

void OrvType::attributeQEnq(Ptr<OrvAttr> const& attr) {
  if (!attr)
    throw InternalException("OrvType::attributeQEnq: null attribute for " + typeText(*this));
  attrQ_.push_back(attr);
  // The queue takes every attribute, but the type attribute takes one only if it has none of that
  // name yet; an earlier one stays in place.
  if (!typeAttr_->attr(attr->orvNameRef()))
    typeAttr_->attrAdd(attr);
}

void OrvType::derivedTypeQEnq(Ptr<OrvType> const& type) {
  if (!type)
    throw InternalException("OrvType::derivedTypeQEnq: null type for " + typeText(*this));
  derived_.push_back(type);
}

// Swaps the whole attribute set. Attributes already in attrQ_ are not added to the replacement.
void OrvType::type_AttrIs(Ptr<OrvTypeAttr> const& typeAttr) {
  if (!typeAttr)
    throw InternalException("OrvType::type_AttrIs: null type attribute for " + typeText(*this));
  typeAttr_ = typeAttr;
}

// Keeps names and descriptors one to one. Registering a descriptor twice under the same name is
// harmless: the second call returns early. Giving it a second name throws, and so does giving its
// name to another descriptor.
void OrvType::typeNodeIs(OrvType const* type, Name const& qualifiedName) {
  if (!type)
    throw InternalException("OrvType::typeNodeIs: null descriptor for " + qualifiedName.str());
  if (qualifiedName.empty())
    throw InternalException("OrvType::typeNodeIs: empty name for " + typeText(*type));
  NameTable& table = nameTable();
  auto const found = table.byName.find(qualifiedName.view());
  if (found != table.byName.end()) {
    if (found->second == type)
      return;
    throw InternalException("OrvType::typeNodeIs: " + qualifiedName.str() +
                            " already names another descriptor");
  }
  if (!type->qualifiedName_.empty())
    throw InternalException("OrvType::typeNodeIs: " + typeText(*type) + " cannot be renamed " +
                            qualifiedName.str());
  // Room is made before anything changes, so the push_back at the end cannot fail after the map
  // already has the entry.
  table.inOrder.reserve(table.inOrder.size() + 1);
  // The descriptor takes its copy first, so that the map key views text that lives as long as the
  // descriptor and not the caller's argument.
  type->qualifiedName_ = qualifiedName;
  try {
    table.byName.emplace(type->qualifiedName_.view(), type);
  } catch (...) {
    // With the name cleared the descriptor counts as unregistered again: its destructor skips the
    // table, and a later registration can succeed.
    type->qualifiedName_ = Name();
    throw;
  }
  table.inOrder.push_back(type);
}

OrvType const* OrvType::typeNode(Name const& qualifiedName) noexcept {
  NameTable const& table = nameTable();
  auto const found = table.byName.find(qualifiedName.view());
  return found == table.byName.end() ? nullptr : found->second;
}

// Returns a copy in registration order, so registering or destroying descriptors during a caller's
// loop does not disturb the loop. The pointers in it hold no count.
std::vector<OrvType const*> OrvType::typeNodes() { return nameTable().inOrder; }

Ptr<Entity> OrvType::newEntity(Name const&, Dir*) const {
  throw InternalException(typeText(*this) + ": this type does not create entities by name");
}

Ptr<Entity> OrvType::newEntity(Ptr<NboAttrLog::In> const&, PtrInterface::NotifieeConst::Orv_BitSet,
                               unsigned int, PtrInterface*) const {
  throw InternalException(typeText(*this) +
                          ": this type does not create entities from an attribute log");
}

namespace {
// Built on first call, so an observer can be installed from another file's static initialiser.
OrvType::ChildAttrLogObserver& childAttrLogObserver() {
  static OrvType::ChildAttrLogObserver observer;
  return observer;
}
} // namespace

void OrvType::childAttrLogIs(Ptr<OrvAttr const> const& attr, Ptr<PtrInterface> const& child,
                             Ptr<NboAttrLog::Out> const& out) const {
  if (ChildAttrLogObserver const& o = childAttrLogObserver())
    o(*this, attr, child, out);
}

// There is one observer for all descriptors and no chaining: a new one displaces the old, and a
// caller who wants the old one back must keep its own copy.
void OrvType::childAttrLogObserverIs(ChildAttrLogObserver observer) {
  childAttrLogObserver() = std::move(observer);
}

// No return statement follows because throwTypeException does not come back; the same holds for
// the overloads below.
Ptr<GenericIf> OrvType::genericIf(void const*, bool) const {
  GenericIf::throwTypeException(qualifiedName().view());
}

Ptr<GenericIf> OrvType::genericIf(GenericIf const*, bool) const {
  GenericIf::throwTypeException(qualifiedName().view());
}

Ptr<GenericIf> OrvType::genericIf(String8 const&, bool) const {
  GenericIf::throwTypeException(qualifiedName().view());
}

Ptr<GenericIf> OrvType::genericIf_(PtrInterface*, bool) const {
  GenericIf::throwTypeException(qualifiedName().view());
}

// A null object gives a null result and no error, so callers can pass an absent child straight
// through.
Ptr<GenericIf> OrvType::genericIf(PtrInterface* obj, bool isConst) {
  if (!obj)
    return nullptr;
  OrvType const* type = obj->fwkType();
  // An object that names no descriptor has no generic interface either.
  if (!type)
    GenericIf::throwTypeException("Orv::PtrInterface");
  return type->genericIf_(obj, isConst);
}

void forcePointerAccessH(void const*) { ++pointerAccessCalls; }
std::uint64_t forcePointerAccessCalls() noexcept { return pointerAccessCalls; }

// The entity base's descriptor. Its attribute queue is empty unless a program fills it before
// the entity types register; they copy what it holds.
OrvType* Entity::orvMutableFwkType() {
  // release() gives up the Ptr's count without dropping it, so the descriptor lives as long as the
  // process.
  static OrvType* const type =
      newObject<OrvType>(Name(String8("Entity")), nullptr, nullptr, OrvType::OrvTypeFlags{})
          .release();
  return type;
}

OrvType const* Entity::_fwkType() { return orvMutableFwkType(); }

OrvType const* PtrInterface::_fwkType() {
  // Naming happens inside the static's initialiser, so no caller gets the descriptor unnamed. If
  // naming throws, the Ptr frees the object and the next call starts over.
  static OrvType const* const type = [] {
    Ptr<OrvType> t = newObject<OrvType>(String8("PtrInterface"));
    t->qualifiedNameIs(String8("Orv::PtrInterface"));
    return t.release();
  }();
  return type;
}

namespace {

std::uint64_t registryCalls = 0;

Ptr<IntrospectionReactor>& registrySlot() {
  static Ptr<IntrospectionReactor>& slot = // NOLINT(cppcoreguidelines-owning-memory)
      *new Ptr<IntrospectionReactor>(newObject<IntrospectionReactor>());
  return slot;
}

} // namespace

// Returns a counted reference, so a caller's registry survives a globalIs made in the meantime.
// The counter also includes the call made by loadFailureIs.
Ptr<IntrospectionReactor> IntrospectionReactor::global() {
  ++registryCalls;
  return registrySlot();
}

// Null installs a fresh do-nothing registry, which keeps the slot filled; loadFailureIs relies on
// that when it uses global() without a check.
void IntrospectionReactor::globalIs(Ptr<IntrospectionReactor> const& registry) {
  registrySlot() = registry ? registry : newObject<IntrospectionReactor>();
}

std::uint64_t IntrospectionReactor::globalCalls() noexcept { return registryCalls; }

void IntrospectionReactor::handleNameSpace(char const*) {}
void IntrospectionReactor::handleType(Ptr<OrvType const> const&, Ptr<OrvType const> const&) {}
void IntrospectionReactor::handleAttr(Ptr<OrvAttr> const&) {}
void IntrospectionReactor::handleAttrContextExit() {}
void IntrospectionReactor::handleScopeExit() {}
void IntrospectionReactor::handleLoadFailure(String8 const&, String8 const&) {}

namespace {
// Never freed, like the name table: a library's start-up may run before this file's static
// objects would be built, and its records are read until the process ends.
std::vector<IntrospectionReactor::LoadFailure>& loadFailureRecords() {
  static auto& records = *new std::vector<IntrospectionReactor::LoadFailure>; // NOLINT
  return records;
}
} // namespace

void IntrospectionReactor::loadFailureIs(char const* file, char const* message) noexcept {
  try {
    LoadFailure failure{String8(file), String8(message)};
    // Recorded before the registry is told, so a handler that throws still leaves the failure in
    // loadFailures().
    loadFailureRecords().push_back(failure);
    global()->handleLoadFailure(failure.file, failure.message);
  } catch (...) { // NOLINT(bugprone-empty-catch): out of memory, or a registry that fails to
                  // listen; neither is told twice
  }
}

std::vector<IntrospectionReactor::LoadFailure> IntrospectionReactor::loadFailures() {
  return loadFailureRecords();
}

Ptr<OrvAttr> IntrospectionReactor::defNoninstantiatingAttr(
    Ptr<OrvType> const& owner, Name name, Ptr<OrvType> const& type, Ptr<OrvType> const& keyType,
    OrvAttr::AttrFlags const& flags, OrvAttr::OrvAttrIntrospectionFlags introspection,
    AttributeId id) {
  if (!owner)
    throw InternalException("IntrospectionReactor::defNoninstantiatingAttr: null owner for " +
                            name.str());
  if (name.empty())
    throw InternalException("IntrospectionReactor::defNoninstantiatingAttr: empty name in " +
                            typeText(*owner));
  // The name is moved away here, so the checks that quote it have to come first. A null type or
  // key type is passed on as a null pointer.
  Ptr<OrvAttr> attr = newObject<OrvAttr>(std::move(name), owner.ptr(), type.ptr(), keyType.ptr(),
                                         flags, introspection, id, false);
  // attributeQEnq fills the type attribute only when the name is missing there, so this direct
  // call is what hands over a second definition of a name already present.
  owner->type_Attr().attrAdd(attr);
  owner->attributeQEnq(attr);
  return attr;
}

} // namespace Orv
