// The intrusive notifiee list of an entity and the snapshot iterator its dispatch walks.
//
// The list owns nothing: linking and unlinking move no reference count, and each element
// carries its own `orvNext` link. Every link, unlink and emptying raises the generation.
// A snapshot holds one counted reference per element, so an element dropped by its owner
// during a walk stays alive until the walk has moved past it.
//
// The element pointers a snapshot walks are kept in a block the list shares: the first
// snapshot after a change copies the links into it, and every later one until the next change
// uses it as it is, so a dispatch to an unchanged list neither allocates nor follows the links
// (a chain of dependent loads). The block holds no counts on the elements; the snapshots do.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "Orv/BaseCollection.h"
#include "Orv/Ptr.h"

namespace Orv {

// The elements of a list between two of its changes, in list order, with the number of its
// holders: the list, until it changes, and each snapshot taken from it. Immutable once made.
// Entities are confined to one thread at a time, so the holder count is a plain one.
template <class T> class ListRawBlock {
public:
  ListRawBlock(ListRawBlock const&) = delete;
  ListRawBlock& operator=(ListRawBlock const&) = delete;

  // A block of `size` elements taken along the links from `head`, with one holder.
  [[nodiscard]] static ListRawBlock* make(T* head, std::uint32_t size) {
    void* raw = ::operator new(sizeof(ListRawBlock) + sizeof(T*) * size);
    auto* b = new (raw) ListRawBlock(size);
    T** items = b->items();
    for (std::uint32_t i = 0; i < size; ++i, head = head->orvNext)
      items[i] = head;
    return b;
  }
  void hold() noexcept { ++holders_; }
  static void release(ListRawBlock* b) noexcept {
    if (--b->holders_ == 0) {
      b->~ListRawBlock();
      ::operator delete(b);
    }
  }

  [[nodiscard]] std::uint32_t size() const noexcept { return size_; }
  [[nodiscard]] T** items() noexcept { return reinterpret_cast<T**>(this + 1); }

private:
  explicit ListRawBlock(std::uint32_t size) noexcept : size_(size) {}
  ~ListRawBlock() = default;

  std::uint32_t holders_ = 1;
  std::uint32_t size_;
};
static_assert(sizeof(ListRawBlock<int>) % alignof(int*) == 0, "the items follow the header");

template <class T> class ListRaw : public BaseRefCollection<T> {
public:
  ListRaw() noexcept = default;
  ~ListRaw() override { deleteAll(); }

  [[nodiscard]] std::uint32_t generation() const noexcept { return generation_; }
  [[nodiscard]] std::uint32_t count() const noexcept { return count_; }
  [[nodiscard]] T* head() const noexcept { return head_; }
  [[nodiscard]] T* tail() const noexcept { return tail_; }
  // Restores a saved generation (the generation is a wrapping 32-bit stamp, not a count).
  // The elements stay as they are, and with them the shared block.
  void orvGenerationIs(std::uint32_t g) noexcept { generation_ = g; }

  void linkHead(T* n) noexcept {
    n->orvNext = head_;
    if (!head_)
      tail_ = n;
    head_ = n;
    ++count_;
    changed();
  }

  void linkTail(T* n) noexcept {
    n->orvNext = nullptr;
    if (!head_)
      head_ = n;
    else
      tail_->orvNext = n;
    tail_ = n;
    ++count_;
    changed();
  }

  // Returns whether n was found; a notifiee that is not linked changes nothing at all.
  bool unlink(T const* n) noexcept {
    if (!head_)
      return false;
    if (head_ == n) {
      head_ = n->orvNext;
      if (!head_)
        tail_ = nullptr;
    } else {
      T* p = head_;
      while (p->orvNext && p->orvNext != n)
        p = p->orvNext;
      if (!p->orvNext)
        return false;
      p->orvNext = n->orvNext;
      if (!n->orvNext)
        tail_ = p;
    }
    --count_;
    changed();
    return true;
  }

  // Empties the list without notifying anyone: every link is cleared, the generation rises
  // by exactly one.
  void deleteAll() noexcept {
    for (T* n = head_; n;) {
      T* next = n->orvNext;
      n->orvNext = nullptr;
      n = next;
    }
    head_ = tail_ = nullptr;
    count_ = 0;
    changed();
  }

  // The block of the current elements if a walk has made it since the last change, else null.
  [[nodiscard]] ListRawBlock<T>* orvMadeBlock() const noexcept { return block_; }

  // The block of the current elements, made now when the list changed since the last one
  // (or has none); the list holds it until its next change. Null for an empty list.
  [[nodiscard]] ListRawBlock<T>* orvSnapshotBlock() const {
    if (!block_ && count_ != 0)
      block_ = ListRawBlock<T>::make(head_, count_);
    return block_;
  }

private:
  // A link, unlink or emptying: the shared block no longer lists the elements.
  void changed() noexcept {
    ++generation_;
    if (block_) {
      ListRawBlock<T>::release(block_);
      block_ = nullptr;
    }
  }

  mutable ListRawBlock<T>* block_ = nullptr;
  std::uint32_t generation_ = 0;
  std::uint32_t count_ = 0;
  T* head_ = nullptr;
  T* tail_ = nullptr;
};

template <class List> class SnapshotIterator;

template <class T> class SnapshotIterator<ListRaw<T>> {
public:
  // The list's shared block of its elements (made when the list changed since the last
  // snapshot); each element then holds one reference until it is released.
  explicit SnapshotIterator(ListRaw<T> const& list)
      : block_(list.orvSnapshotBlock()), atomic_(VFPtrInterface::enableThreadSafePointers) {
    if (!block_)
      return;
    block_->hold();
    size_ = block_->size();
    items_ = block_->items();
    for (std::uint32_t i = 0; i < size_; ++i)
      items_[i]->referencesInc(atomic_);
  }
  SnapshotIterator(SnapshotIterator const&) = delete;
  SnapshotIterator& operator=(SnapshotIterator const&) = delete;
  ~SnapshotIterator() {
    for (std::uint32_t i = index_; i < size_; ++i)
      items_[i]->referencesDec(atomic_);
    if (block_)
      ListRawBlock<T>::release(block_);
  }

  [[nodiscard]] bool valid() const noexcept { return index_ < size_; }
  [[nodiscard]] T* current() const noexcept { return valid() ? items_[index_] : nullptr; }
  [[nodiscard]] std::uint32_t index() const noexcept { return index_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

  // Releases the current element, then skips every following element that only this
  // snapshot still holds: its owner has let go of it during the walk.
  void advance() noexcept {
    release();
    while (index_ < size_ && items_[index_]->references() == 1)
      release();
  }

private:
  // Elements below index_ are released and never looked at again.
  void release() noexcept { items_[index_++]->referencesDec(atomic_); }

  // Held by this snapshot: the list drops its own hold at its next change, which a handler
  // called during the walk may make, or at its teardown.
  ListRawBlock<T>* block_;
  T** items_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t index_ = 0;
  // The counting switch, read once: a walk never mixes the two kinds of counting.
  bool atomic_;
};

namespace ListRawWalk {

// One element held across its visit.
template <bool Atomic, class T, class Visit>
[[gnu::always_inline]] inline void visitHeld(T& n, Visit& visit) {
  n.referencesInc(Atomic);
  try {
    visit(n);
  } catch (...) {
    n.referencesDec(Atomic);
    throw;
  }
  n.referencesDec(Atomic);
}

// A block of two or more elements, with one counting mode throughout. Every element is held
// before the first visit; each is let go of right after its own visit (or its skip).
template <bool Atomic, class T, class Visit>
[[gnu::always_inline]] inline void walkBlock(ListRawBlock<T>* block, Visit& visit) {
  block->hold();
  T** p = block->items();
  T** const end = p + block->size();
  for (T** q = p; q != end; ++q)
    (*q)->referencesInc(Atomic);
  try {
    T* n = *p;
    visit(*n);
    ++p;
    n->referencesDec(Atomic);
    while (p != end) {
      n = *p;
      if (n->references() != 1) [[likely]]
        visit(*n);
      ++p;
      n->referencesDec(Atomic);
    }
  } catch (...) {
    for (; p != end; ++p)
      (*p)->referencesDec(Atomic);
    ListRawBlock<T>::release(block);
    throw;
  }
  ListRawBlock<T>::release(block);
}

template <class T> using Visitor = void (*)(void const* visit, T& element);

// The walk with atomic counts: one copy per element type, the visit called through a pointer,
// so that every walk's own code has only the plain counts in it.
template <class T>
[[gnu::noinline]] void walkAtomic(ListRawBlock<T>* block, Visitor<T> call, void const* visit) {
  auto const step = [&](T& n) { call(visit, n); };
  if (block->size() == 1)
    visitHeld<true>(*block->items()[0], step);
  else
    walkBlock<true>(block, step);
}

} // namespace ListRawWalk

// Calls visit(element) for the elements of a snapshot of the list, exactly as a walk with a
// SnapshotIterator does: every element is held while the walk is before it, an element that
// only the walk still holds is skipped, and an exception from visit ends the walk (the
// elements not reached are let go) and passes on. It keeps its state in registers rather
// than in an iterator object, and a list of one element is walked without holding the block
// (the block is not read after the call, so the list may let go of it meanwhile).
template <class T, class Visit>
[[gnu::always_inline]] inline void snapshotWalk(ListRaw<T> const& list, Visit&& visit) {
  ListRawBlock<T>* const block = list.orvSnapshotBlock();
  if (!block)
    return;
  if (VFPtrInterface::enableThreadSafePointers) [[unlikely]] {
    using V = std::remove_reference_t<Visit>;
    ListRawWalk::walkAtomic<T>(
        block, [](void const* v, T& n) { (*static_cast<V*>(const_cast<void*>(v)))(n); },
        static_cast<void const*>(std::addressof(visit)));
    return;
  }
  if (block->size() == 1)
    ListRawWalk::visitHeld<false>(*block->items()[0], visit);
  else
    ListRawWalk::walkBlock<false>(block, visit);
}

// The two parts of snapshotWalk for a caller that has found the counting switch off and the
// list's block made (orvMadeBlock): the walk of a list of one element, `list.head()`, and the
// walk of the block of a longer list.
template <class T, class Visit>
[[gnu::always_inline]] inline void snapshotWalkSole(T& element, Visit&& visit) {
  ListRawWalk::visitHeld<false>(element, visit);
}
template <class T, class Visit>
[[gnu::always_inline]] inline void snapshotWalkBlock(ListRawBlock<T>* block, Visit&& visit) {
  ListRawWalk::walkBlock<false>(block, visit);
}

} // namespace Orv
