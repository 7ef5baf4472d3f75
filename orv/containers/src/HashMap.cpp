// The untyped hash table under Orv::HashMap: sorted chains, doubling, and the successor
// search that also starts from a node that has left the map.
//
// Counting: a bucket slot holds one count on its first node, every node one count on its
// successor (its chain link, written only through the function table's setNext). Every
// relink below takes the new count before the old one is dropped.
#include "Orv/HashMap.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace Orv {

namespace {

std::atomic<unsigned int> tablesBuilt{0};

PtrInterface** newBucketArray(std::uint32_t n) {
  auto** b = static_cast<PtrInterface**>(::operator new(sizeof(PtrInterface*) * n));
  std::fill(b, b + n, nullptr);
  return b;
}

} // namespace

unsigned int bitReverse(unsigned int v) noexcept { return bitReverseInline(v); }

HashMapVTableGeneric::HashMapVTableGeneric() noexcept {
  tablesBuilt.fetch_add(1, std::memory_order_relaxed);
}

unsigned int HashMapVTableGeneric::orvTablesBuilt() noexcept {
  return tablesBuilt.load(std::memory_order_relaxed);
}

HashMapGeneric::HashMapGeneric(unsigned int exponent)
    : bucketExp_(static_cast<std::int8_t>(std::min<unsigned>(exponent, kMaxBucketExponent))),
      buckets_(newBucketArray(1u << bucketExp_)) {}

HashMapGeneric::~HashMapGeneric() {
  if (buckets_) {
    emptyAllBuckets();
    ::operator delete(buckets_);
    buckets_ = nullptr;
  }
}

// Whether (r, key-or-other's key) sorts before node n in iteration order.
bool HashMapGeneric::before(std::uint32_t r, void const* key, PtrInterface const* other,
                            PtrInterface const* n) const {
  std::uint32_t const rn = vtable_->hash(n);
  if (r != rn)
    return r < rn;
  return vtable_->keyLessThan(key, n, other);
}

namespace {

// The untyped policy: every key operation goes through the function table.
struct VirtualOps {
  HashMapVTableGeneric const* vt;
  std::uint16_t pos;
  std::uint32_t hash(PtrInterface const* n) const { return vt->hash(n); }
  std::uint32_t hashNew(PtrInterface const* n) const { return vt->hashToLink(n); }
  bool equals(void const* key, PtrInterface const* n) const { return vt->keyEquals(key, n); }
  bool less(void const* key, PtrInterface const* n) const {
    return vt->keyLessThan(key, n, nullptr);
  }
  void setNext(PtrInterface* n, PtrInterface* next) const { vt->setNext(n, next); }
  PtrInterface* next(PtrInterface const* n) const {
    return reinterpret_cast<Ptr<PtrInterface> const*>(reinterpret_cast<char const*>(n) + pos)
        ->ptr();
  }
};

} // namespace

Ptr<PtrInterface> HashMapGeneric::newMemberG(Ptr<PtrInterface> const& node, void* key) {
  return newMemberG(node.ptr(), static_cast<void const*>(key));
}

Ptr<PtrInterface> HashMapGeneric::newMemberG(PtrInterface* node, void const* key) {
  return insertWith(VirtualOps{vtable_, linkPos_}, node, key);
}

void HashMapGeneric::deleteMember(Ptr<PtrInterface> const& node) { deleteMember(node.ptr()); }

void HashMapGeneric::deleteMember(PtrInterface* node) {
  if (node)
    removeWith(VirtualOps{vtable_, linkPos_}, node);
}

PtrInterface* HashMapGeneric::findNextG(PtrInterface const* node, int* bucket) const {
  int b = -1;
  PtrInterface* result = nullptr;
  if (!node) {
    result = findNextBucket(&b);
  } else {
    std::uint32_t const r = vtable_->hash(node);
    b = static_cast<int>(hashBucket(r, bucketExp_));
    for (PtrInterface* p = buckets_[b]; p; p = next(p)) {
      if (p != node && before(r, nullptr, node, p)) {
        result = p;
        break;
      }
    }
    if (!result)
      result = findNextBucket(&b);
  }
  if (bucket)
    *bucket = b;
  return result;
}

PtrInterface* HashMapGeneric::startAtHash(void const* key, unsigned int reversedHash,
                                          int* bucket) const {
  int b = static_cast<int>(hashBucket(reversedHash, bucketExp_));
  for (PtrInterface* p = buckets_[b]; p; p = next(p)) {
    std::uint32_t const rp = vtable_->hash(p);
    if (rp > reversedHash || (rp == reversedHash && (vtable_->keyEquals(key, p) ||
                                                     vtable_->keyLessThan(key, p, nullptr)))) {
      *bucket = b;
      return p;
    }
  }
  PtrInterface* p = findNextBucket(&b);
  *bucket = p ? b : static_cast<int>(buckets());
  return p;
}

void HashMapGeneric::emptyAllBuckets() noexcept {
  if (!buckets_)
    return;
  bool const had = members_ != 0;
  std::uint32_t const n = buckets();
  for (std::uint32_t b = 0; b < n; ++b) {
    PtrInterface* p = buckets_[b]; // we own the slot's count on p
    buckets_[b] = nullptr;
    while (p) {
      PtrInterface* succ = link(p).release(); // its count passes to us
      p->referencesDec();                     // p holds no link any more: no recursion
      p = succ;
    }
  }
  members_ = 0;
  if (had)
    ++generation_;
}

bool HashMapGeneric::orvCheck() const {
  std::uint64_t count = 0;
  std::uint32_t const n = buckets();
  for (std::uint32_t b = 0; b < n; ++b) {
    PtrInterface const* prev = nullptr;
    for (PtrInterface const* p = buckets_[b]; p; p = next(p)) {
      std::uint32_t const r = vtable_->hash(p);
      if (hashBucket(r, bucketExp_) != b)
        return false;
      if (prev && !before(vtable_->hash(prev), nullptr, prev, p))
        return false;
      prev = p;
      ++count;
    }
  }
  // members may exceed the buckets after a doubling that ran out of memory.
  return count == members_;
}

} // namespace Orv
