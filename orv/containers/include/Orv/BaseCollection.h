// The collection base of the runtime: Orv::BaseCollection, its iterator part StrepIterator,
// the reference-collection base Orv::BaseRefCollection<T> and the iterator base
// Orv::BaseIteratorConst<Node, true>.
//
// The one thing to know: an iterator of a collection holds one counted reference on the
// element it stands on (StrepIterator::current), and gives it back through its collection's
// iteratorDelete when it dies, so a collection must outlive its iterators. The notifiee list
// (ListRaw) and the ordered map (RbTreeMap) both build on these classes.
#pragma once

#include <cstdint>

#include "Orv/Ptr.h"

namespace Orv {

class BaseCollection {
public:
  // The part of a collection iterator that the collection's reference operations work on.
  // It has no virtual operations; the iterator classes place it after their vtable pointer.
  struct StrepIterator {
    BaseCollection const* collection = nullptr; // not counted; null: bound to no collection
    PtrInterface* current = nullptr;            // counted (one reference); null at the end
    std::uint32_t generation = 0;               // the collection's generation when positioned
    std::uintptr_t orvWord = 0;                 // the runtime's word; the ordered map keeps 0
  };

  BaseCollection() noexcept = default;
  BaseCollection(BaseCollection const&) = delete;
  BaseCollection& operator=(BaseCollection const&) = delete;
  virtual ~BaseCollection() = default;

  // Drops the reference that `it` holds on its current element (the element is destroyed
  // when its count word masked with 0x5fffffff reaches 0); leaves the pointer in place.
  // Declared here, not only in BaseRefCollection, so an iterator can release its element
  // through the untyped collection pointer it keeps.
  virtual void iteratorDelete(StrepIterator& it) const {
    if (it.current)
      it.current->referencesDec();
  }
};

// A collection whose elements are counted objects of type T (derived from PtrInterface).
template <class T> class BaseRefCollection : public BaseCollection {
public:
  void iteratorDelete(StrepIterator& it) const override {
    if (it.current)
      it.current->referencesDec();
  }
  // Returns the iterator's current element with one reference added, which the caller then
  // owns (adopt it with Ptr<T>(p, adoptRef)); null when the iterator has none.
  [[nodiscard]] virtual T* iteratorSpaceCopy(StrepIterator const& it) const {
    if (!it.current)
      return nullptr;
    it.current->referencesInc();
    return static_cast<T*>(it.current);
  }
};

// Base of the counted iterators. Copying takes a further reference on the current element;
// destruction hands the StrepIterator part to the collection's iteratorDelete.
template <class Node, bool Counted = true>
class BaseIteratorConst : public BaseCollection::StrepIterator {
  static_assert(Counted, "only counted iterators exist");

public:
  BaseIteratorConst() noexcept = default;
  BaseIteratorConst(BaseIteratorConst const& o) noexcept : StrepIterator(o) {
    if (current)
      current->referencesInc();
  }
  BaseIteratorConst(BaseIteratorConst&& o) noexcept : StrepIterator(o) { o.current = nullptr; }
  BaseIteratorConst& operator=(BaseIteratorConst const& o) noexcept {
    if (this != &o) {
      if (o.current)
        o.current->referencesInc();
      release();
      static_cast<StrepIterator&>(*this) = o;
    }
    return *this;
  }
  BaseIteratorConst& operator=(BaseIteratorConst&& o) noexcept {
    if (this != &o) {
      release();
      static_cast<StrepIterator&>(*this) = o;
      o.current = nullptr;
    }
    return *this;
  }
  virtual ~BaseIteratorConst() { release(); }

protected:
  void release() noexcept {
    if (collection)
      collection->iteratorDelete(*this);
    else if (current)
      current->referencesDec();
    current = nullptr;
  }
};

} // namespace Orv
