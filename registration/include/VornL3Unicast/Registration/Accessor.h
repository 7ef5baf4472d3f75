// The descriptor accessor of every library type, written once. A generated line binds a
// type's descriptor class to its file's registration function:
//     Orv::OrvType const* Status::_fwkType() {
//       return Registration::Accessor<Status::_Type, &orvInitStatus, true>::type();
//     }
//
// The registration runs outside the one-time build: it fetches the same accessors again, and
// those nested calls build the descriptors. So the pointer is an atomic read with acquire on
// the fast path, and the slow path runs under one library-wide recursive lock, taken only
// while the pointer is still null. A function-local static could hold neither the nested
// call nor the retry after a throwing constructor.
#pragma once

#include <atomic>
#include <mutex>
#include <new>

#include "Orv/OrvType.h"
#include "Orv/Ptr.h"

namespace Hardware::VornL3Unicast::Registration {

// The lock of every accessor's slow path and of every registration function.
[[nodiscard]] std::recursive_mutex& buildMutex() noexcept;

// Stand-ins for the two pointer accesses of Orv::Ptr<X> that the registration reports to
// Orv::forcePointerAccessH: one object per type and access, so each has its own address.
template <class X> struct PtrAccessToken {
  static inline char const deref = 0;
  static inline char const arrow = 0;
};

// D is the descriptor class; Register the registration function of its file; Derived says
// whether the new descriptor is entered into its base type's derived-type queue (entities).
template <class D, void (*Register)(), bool Derived> class Accessor {
public:
  // The descriptor, built on first use. The registration works on it mutable; the type's
  // public accessor hands it out const.
  [[nodiscard]] static D* type() {
    if (D* d = ptr_.load(std::memory_order_acquire))
      return d;
    return build();
  }
  // The same, as the registration tables hold it.
  [[nodiscard]] static Orv::OrvType* own() { return type(); }

private:
  static D* build() {
    std::lock_guard<std::recursive_mutex> const lock(buildMutex());
    if (D* d = ptr_.load(std::memory_order_relaxed))
      return d;
    Register();
    // A nested call inside the registration may have built it.
    if (D* d = ptr_.load(std::memory_order_relaxed))
      return d;
    void* storage = Orv::VFPtrInterface::operator new(sizeof(D));
    D* d = nullptr;
    try {
      d = ::new (storage) D();
    } catch (...) {
      Orv::VFPtrInterface::operator delete(storage, sizeof(D));
      throw;
    }
    // Stored before the enqueue: code inside it that asks for D gets this descriptor, and a
    // throwing enqueue is never repeated.
    ptr_.store(d, std::memory_order_release);
    d->referencesLeak();
    if constexpr (Derived)
      d->baseType()->derivedTypeQEnq(Orv::Ptr<Orv::OrvType>(d));
    return d;
  }

  static inline std::atomic<D*> ptr_{nullptr};
};

} // namespace Hardware::VornL3Unicast::Registration
