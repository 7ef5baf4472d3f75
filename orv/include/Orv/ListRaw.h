// The intrusive notifiee list of an entity and the snapshot iterator its dispatch walks.
//
// The list owns nothing: linking and unlinking move no reference count, and each element
// carries its own `orvNext` link. Every link, unlink and emptying raises the generation.
// A snapshot holds one counted reference per element, so an element dropped by its owner
// during a walk stays alive until the walk has moved past it.
#pragma once

#include <cstdint>
#include <memory>

#include "Orv/BaseCollection.h"
#include "Orv/Ptr.h"

namespace Orv {

template <class T> class ListRaw : public BaseRefCollection<T> {
public:
  ListRaw() noexcept = default;
  ~ListRaw() override { deleteAll(); }

  [[nodiscard]] std::uint32_t generation() const noexcept { return generation_; }
  [[nodiscard]] std::uint32_t count() const noexcept { return count_; }
  [[nodiscard]] T* head() const noexcept { return head_; }
  [[nodiscard]] T* tail() const noexcept { return tail_; }
  // Restores a saved generation (the generation is a wrapping 32-bit stamp, not a count).
  void orvGenerationIs(std::uint32_t g) noexcept { generation_ = g; }

  void linkHead(T* n) noexcept {
    n->orvNext = head_;
    if (!head_)
      tail_ = n;
    head_ = n;
    ++count_;
    ++generation_;
  }

  void linkTail(T* n) noexcept {
    n->orvNext = nullptr;
    if (!head_)
      head_ = n;
    else
      tail_->orvNext = n;
    tail_ = n;
    ++count_;
    ++generation_;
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
    ++generation_;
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
    ++generation_;
  }

private:
  std::uint32_t generation_ = 0;
  std::uint32_t count_ = 0;
  T* head_ = nullptr;
  T* tail_ = nullptr;
};

template <class List> class SnapshotIterator;

template <class T> class SnapshotIterator<ListRaw<T>> {
public:
  // One allocation of exactly the list's count; each element then holds one reference until
  // it is released.
  explicit SnapshotIterator(ListRaw<T> const& list)
      : size_(list.count()), snapshot_(std::make_unique_for_overwrite<T*[]>(size_)),
        atomic_(VFPtrInterface::enableThreadSafePointers) {
    T* n = list.head();
    for (std::uint32_t i = 0; i < size_; ++i, n = n->orvNext) {
      n->referencesInc(atomic_);
      snapshot_[i] = n;
    }
  }
  SnapshotIterator(SnapshotIterator const&) = delete;
  SnapshotIterator& operator=(SnapshotIterator const&) = delete;
  ~SnapshotIterator() {
    for (std::uint32_t i = index_; i < size_; ++i)
      snapshot_[i]->referencesDec(atomic_);
  }

  [[nodiscard]] bool valid() const noexcept { return index_ < size_; }
  [[nodiscard]] T* current() const noexcept { return valid() ? snapshot_[index_] : nullptr; }
  [[nodiscard]] std::uint32_t index() const noexcept { return index_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

  // Releases the current element, then skips every following element that only this
  // snapshot still holds: its owner has let go of it during the walk.
  void advance() noexcept {
    release();
    while (index_ < size_ && snapshot_[index_]->references() == 1)
      release();
  }

private:
  // Elements below index_ are released and never looked at again.
  void release() noexcept { snapshot_[index_++]->referencesDec(atomic_); }

  std::uint32_t size_;
  std::unique_ptr<T*[]> snapshot_;
  std::uint32_t index_ = 0;
  // The counting switch, read once: a walk never mixes the two kinds of counting.
  bool atomic_;
};

} // namespace Orv
