// The flow-out state of every stream adapter: what it still owes its peer. One bit per
// logged attribute (bit n for the n-th in id order; a dirty bit for a single value, a synced
// bit for a collection) and one dirty map per collection, of the collection's own kind.
//
// The generated X::OrvNboAttrLogSa::FlowOut derives from FlowOutBits<Words> and holds its
// dirty maps as a tuple; everything here works on any word count and any tuple of maps.
// Lookups in a dirty map compare keys for equality along the key's chain or tree path, never
// by bucket position alone.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <tuple>

#include "Orv/Entity.h"
#include "Orv/HashMap.h"
#include "Orv/NboAttrLogFlow.h"
#include "Orv/RbTreeMap.h"
#include "Orv/StreamAdapter.h"

namespace Hardware::VornL3Unicast::AttrLog {

// One logged attribute of the bit table: its id, its bit and whether it is a collection.
struct LoggedBit {
  Orv::AttributeId id;
  unsigned int bit;
  bool collection;
};

template <std::size_t Words> class DirtyBits {
public:
  [[nodiscard]] std::uint32_t word(std::size_t i) const noexcept { return words_[i]; }
  [[nodiscard]] std::array<std::uint32_t, Words> const& words() const noexcept { return words_; }
  [[nodiscard]] bool bit(unsigned int n) const noexcept {
    return (words_[n / 32] >> (n % 32)) & 1u;
  }
  void bitIs(unsigned int n, bool on) noexcept {
    std::uint32_t const m = 1u << (n % 32);
    words_[n / 32] = on ? words_[n / 32] | m : words_[n / 32] & ~m;
  }

private:
  std::array<std::uint32_t, Words> words_{};
};

template <class Bits> class FlowOutBits : public Orv::NboAttrLog::FlowOut {
public:
  // Every bit starts clear; then a single value is owed from `start` on (start <= id) and a
  // collection counts as sent below it (start > id), both compared unsigned.
  FlowOutBits(Orv::Ptr<Orv::NboAttrLog::Out> const& out,
              Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> const& sa, Orv::ConnectDesc const& desc,
              bool flag, Orv::AttributeId start, std::span<LoggedBit const> table)
      : FlowOut(out, Orv::Ptr<Orv::StreamAdapter>(sa.ptr()), desc, flag, start), table_(table) {
    auto const s = static_cast<std::uint32_t>(start);
    for (LoggedBit const& l : table) {
      auto const id = static_cast<std::uint32_t>(l.id);
      bits_.bitIs(l.bit, l.collection ? s > id : s <= id);
    }
  }

  [[nodiscard]] Bits* orvDirtyBitSet0() noexcept { return &bits_; }
  [[nodiscard]] Bits const* orvDirtyBitSet0() const noexcept { return &bits_; }

protected:
  // A dirty bit set, or a synced bit clear.
  [[nodiscard]] bool bitsOwe() const noexcept {
    for (LoggedBit const& l : table_)
      if (bits_.bit(l.bit) != l.collection)
        return true;
    return false;
  }

private:
  Bits bits_;
  std::span<LoggedBit const> table_;
};

// ---- dirty maps -------------------------------------------------------------------------

template <class... Maps> bool anyMapHoldsNodes(std::tuple<Maps...> const& maps) noexcept {
  return std::apply([](auto const&... m) { return (... || (m.size() != 0)); }, maps);
}

template <class Map> void emptyMap(Map& m) noexcept {
  if constexpr (requires { m.emptyAllBuckets(); })
    m.emptyAllBuckets();
  else
    m.clear();
}

// Releases the nodes of every map, the last map first.
template <class... Maps> void emptyMapsLastFirst(std::tuple<Maps...>& maps) noexcept {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (emptyMap(std::get<sizeof...(I) - 1 - I>(maps)), ...);
  }
  (std::index_sequence_for<Maps...>{});
}

template <class Node, class Map, class K> Orv::Ptr<Node> newDirty(Map& m, K const& key, bool flag) {
  Orv::Ptr<Node> n = Orv::newObject<Node>(key, flag);
  (void)m.newMember(n);
  return n;
}

// Stores the flag in the key's node; false when the key has none.
template <class Map, class K> bool dirtyFlagIs(Map& m, K const& key, bool flag) {
  auto* n = m.find(key);
  if (!n)
    return false;
  n->value = flag;
  return true;
}

// Removes the key's node and returns its flag; false when there is none.
template <class Map, class K> bool dirtyDel(Map& m, K const& key) {
  // Most writes find nothing owed: an empty map is not searched.
  if (m.size() == 0)
    return false;
  auto n = m.del(key);
  return n && n->value;
}

// Removes the node the iterator stands on (when it is still the map's node for its key).
template <class Map, class It> bool dirtyDelAt(Map& m, It& it) {
  auto* n = it.node();
  if (!n || m.find(n->key) != n)
    return false;
  Orv::Ptr<std::remove_pointer_t<decltype(n)>> hold(n);
  m.memberDel(n);
  return hold->value;
}

// Releases the resync bookmark when the flow-out stands at one of the collections `ids`; the
// slot frees the key copy through the deleter of the key type it was stored with.
inline void freeBookmarkAt(Orv::Ptr<Orv::NboAttrLog::FlowOut> const& fo,
                           std::span<Orv::AttributeId const> ids) {
  if (!fo || !fo->bookmark())
    return;
  for (Orv::AttributeId id : ids)
    if (fo->attrId() == id) {
      fo->bookmarkIs(nullptr);
      return;
    }
}

inline void freeValueIterAt(Orv::Ptr<Orv::NboAttrLog::FlowOut> const& fo, Orv::AttributeId id) {
  if (fo && fo->valueIter() && fo->attrId() == id)
    (void)Orv::NboAttrLog::orvFlowOutValueDeq(fo);
}

} // namespace Hardware::VornL3Unicast::AttrLog
