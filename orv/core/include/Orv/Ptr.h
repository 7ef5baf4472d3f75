// Intrusive reference counting: the base of every counted object and its smart pointers.
//
// The count word sits right after the virtual-table pointer:
//   bits 0-28  the reference count
//   bit 29     notification active (set in every new object)
//   bit 30     being destroyed: set by handleZeroRef before the destructor runs, so a
//              temporary hold taken during teardown never starts a second destruction
//   bit 31     marked for deletion (a runtime mark; only read by the library)
// A new object starts with its creation reference (count 1). Orv::newObject<T> hands that
// reference to the returned Ptr, so
//     Orv::Ptr<Foo> foo = Orv::newObject<Foo>(args...);
// leaves the object with a count of exactly 1.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace Orv {

class OrvType;

// Holds the process-wide counting switch and the allocation entry points.
class VFPtrInterface {
public:
  // When set, reference counts move with atomic read-modify-write instructions.
  static inline bool enableThreadSafePointers = false;

  static void* operator new(std::size_t size);
  // Variable-size objects (string texts) are freed through this same entry point with their
  // static size, so the size is not passed on.
  static void operator delete(void* p, std::size_t size) noexcept;

  void referencesInc() const noexcept { referencesInc(enableThreadSafePointers); }
  // For loops that read the counting switch once.
  void referencesInc(bool atomic) const noexcept {
    if (atomic)
      std::atomic_ref<std::uint32_t>(references_).fetch_add(1, std::memory_order_relaxed);
    else
      ++references_;
  }

  [[nodiscard]] std::uint32_t orvReferencesWord() const noexcept { return references_; }
  [[nodiscard]] std::uint32_t references() const noexcept { return references_ & kCountMask; }

  static constexpr std::uint32_t kCountMask = 0x1fffffffu;
  static constexpr std::uint32_t kNotificationActive = 1u << 29;
  static constexpr std::uint32_t kBeingDestroyed = 1u << 30;
  static constexpr std::uint32_t kMarkedForDeletion = 1u << 31;
  static constexpr std::uint32_t kZeroTestMask = 0x5fffffffu;

protected:
  VFPtrInterface() noexcept = default;
  VFPtrInterface(VFPtrInterface const&) noexcept {}
  VFPtrInterface& operator=(VFPtrInterface const&) noexcept { return *this; }
  ~VFPtrInterface() = default;

  void orvWordSet(std::uint32_t bits, bool on) const noexcept {
    if (enableThreadSafePointers) {
      std::atomic_ref<std::uint32_t> w(references_);
      if (on)
        w.fetch_or(bits, std::memory_order_relaxed);
      else
        w.fetch_and(~bits, std::memory_order_relaxed);
    } else if (on) {
      references_ |= bits;
    } else {
      references_ &= ~bits;
    }
  }

  mutable std::uint32_t references_ = 1u | kNotificationActive;
};

class PtrInterface : public VFPtrInterface {
public:
  class NotifieeConst;
  class Notifiee;

  PtrInterface() noexcept = default;
  PtrInterface(PtrInterface const&) noexcept : VFPtrInterface() {}
  PtrInterface& operator=(PtrInterface const&) noexcept { return *this; }

  virtual void hasNotificationActiveIs(bool active);
  virtual unsigned int orvAuditErrors(unsigned int) const { return 0; }
  virtual unsigned int auditErrors(unsigned int) const { return 0; }
  virtual void zeroReferencesIs(bool) {}
  [[nodiscard]] virtual OrvType const* fwkType() const { return nullptr; }
  virtual ~PtrInterface() = default;

  void referencesDec() const noexcept { referencesDec(enableThreadSafePointers); }
  void referencesDec(bool atomic) const noexcept {
    if (referencesDecWasLast(atomic))
      handleZeroRef();
  }

  // Drops a count the caller knows is not the last (another holder keeps the object), so
  // there is no zero test. For loops that read the counting switch once.
  void referencesDecNotLast(bool atomic) const noexcept {
    if (atomic)
      std::atomic_ref<std::uint32_t>(references_).fetch_sub(1, std::memory_order_release);
    else
      --references_;
  }

  // Adds a reference that is never given back: the object lives as long as the process.
  void referencesLeak() const noexcept { referencesInc(); }

  [[nodiscard]] bool hasNotificationActive() const noexcept {
    return (references_ & kNotificationActive) != 0;
  }
  [[nodiscard]] bool orvMarkedForDeletion() const noexcept {
    return (references_ & kMarkedForDeletion) != 0;
  }
  void orvMarkedForDeletionIs(bool b) const noexcept { orvWordSet(kMarkedForDeletion, b); }
  [[nodiscard]] bool orvBeingDestroyed() const noexcept {
    return (references_ & kBeingDestroyed) != 0;
  }

  // The descriptor of counted objects as such ("Orv::PtrInterface").
  [[nodiscard]] static OrvType const* _fwkType();

protected:
  void orvNotificationActiveBitIs(bool b) const noexcept { orvWordSet(kNotificationActive, b); }

  // Drops a count; true when it was the last one and no destruction has begun, so the object
  // must go now.
  [[nodiscard]] bool referencesDecWasLast(bool atomic) const noexcept {
    std::uint32_t after;
    if (atomic)
      after =
          std::atomic_ref<std::uint32_t>(references_).fetch_sub(1, std::memory_order_acq_rel) - 1;
    else
      after = --references_;
    return (after & kZeroTestMask) == 0;
  }

private:
  void handleZeroRef() const noexcept;
};

struct AdoptRef {};
inline constexpr AdoptRef adoptRef{};

// A counted pointer. Works for const pointees (Ptr<T const>) as well.
template <class T> class Ptr {
public:
  using element_type = T;

  constexpr Ptr() noexcept = default;
  constexpr Ptr(std::nullptr_t) noexcept {}
  Ptr(T* p) noexcept : p_(p) { // NOLINT(google-explicit-constructor): raw pointers convert
    if (p_)
      p_->referencesInc();
  }
  // Takes over a reference the caller already owns.
  Ptr(T* p, AdoptRef) noexcept : p_(p) {}
  Ptr(Ptr const& o) noexcept : Ptr(o.p_) {}
  Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(Ptr<U> const& o) noexcept : Ptr(o.ptr()) {} // NOLINT(google-explicit-constructor)
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(Ptr<U>&& o) noexcept : p_(o.release()) {} // NOLINT(google-explicit-constructor)
  ~Ptr() {
    if (p_)
      p_->referencesDec();
  }

  Ptr& operator=(Ptr const& o) noexcept {
    Ptr(o).swap(*this);
    return *this;
  }
  Ptr& operator=(Ptr&& o) noexcept {
    Ptr(std::move(o)).swap(*this);
    return *this;
  }
  Ptr& operator=(std::nullptr_t) noexcept {
    Ptr().swap(*this);
    return *this;
  }

  void swap(Ptr& o) noexcept { std::swap(p_, o.p_); }
  [[nodiscard]] T* ptr() const noexcept { return p_; }
  [[nodiscard]] T* get() const noexcept { return p_; }
  // Gives up the reference without dropping it.
  [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  template <class U> bool operator==(Ptr<U> const& o) const noexcept { return p_ == o.ptr(); }
  bool operator==(T const* o) const noexcept { return p_ == o; }
  bool operator==(std::nullptr_t) const noexcept { return p_ == nullptr; }

private:
  T* p_ = nullptr;
};

[[noreturn]] void throwNullValidPtr();

// A counted pointer that is never null; building one from null raises "null ValidPtr".
template <class T> class ValidPtr : public Ptr<T> {
public:
  ValidPtr(T* p) : Ptr<T>(check(p)) {}                  // NOLINT(google-explicit-constructor)
  ValidPtr(Ptr<T> const& p) : Ptr<T>(check(p.ptr())) {} // NOLINT(google-explicit-constructor)

private:
  static T* check(T* p) {
    if (!p)
      throwNullValidPtr();
    return p;
  }
};

template <class T, class U> Ptr<T> ptr_cast(Ptr<U> const& p) noexcept {
  return Ptr<T>(dynamic_cast<T*>(p.ptr()));
}

// Allocates through the runtime's allocator, constructs, and returns the sole counted
// reference. A throwing constructor frees the storage with the sized delete.
template <class T, class... Args> [[nodiscard]] Ptr<T> newObject(Args&&... args) {
  static_assert(std::is_base_of_v<VFPtrInterface, T>, "newObject builds counted objects");
  T* raw = new T(std::forward<Args>(args)...); // NOLINT(cppcoreguidelines-owning-memory)
  return Ptr<T>(raw, adoptRef);
}

// Allocation statistics of the runtime's allocator, for tests and benchmarks.
struct AllocStats {
  static inline std::uint64_t allocations = 0;
  static inline std::uint64_t frees = 0;
};

// In line: every node, entity and text allocation passes here.
inline void* VFPtrInterface::operator new(std::size_t size) {
  ++AllocStats::allocations;
  return ::operator new(size);
}

inline void VFPtrInterface::operator delete(void* p, std::size_t) noexcept {
  if (!p)
    return;
  ++AllocStats::frees;
  ::operator delete(p);
}

} // namespace Orv
