// The library's 13 entity types for the attribute-log fuzz target and its seed writer: their
// mirrors under fixed entity ids, a source of every root type with the children the changes
// make below it, the change an input picks on an entity, and the whole state of an entity
// and its children as text.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "FuzzValues.h"
#include "Orv/Endpoint.h"
#include "attrlog/EntityState.h"
#include "support/AllEntities.h"

namespace Fuzzing {

namespace VL = Hardware::VornL3Unicast;

using EntityTypes =
    std::tuple<VL::Request, VL::LemRouteStats, VL::Status, VL::AradVxlanRoutingStatus,
               VL::RestartCompletionStatus, VL::AuditRequest, VL::TableFapAuditInfo,
               VL::TableAuditInfo, VL::ShadowAuditInfo, VL::AuditStatus, VL::CliConfig,
               VL::AclRoute::Config, VL::AclRoute::Status>;
inline constexpr std::size_t kEntityTypes = std::tuple_size_v<EntityTypes>;
static_assert(kEntityTypes == 13);
// The types that stand alone; the others are children of Status and AuditStatus.
inline constexpr std::size_t kRootTypes[] = {0, 2, 3, 4, 5, 9, 10, 11, 12};

template <class F> void withEntityType(std::size_t index, F&& f) {
  Fuzz::withTupleType<EntityTypes>(index, std::forward<F>(f));
}

// The entity id of the mirror of type `index`; the read-only proxies sit apart.
constexpr std::uint64_t mirrorId(std::size_t index, bool readOnly) {
  return (readOnly ? 0x300000003ull : 0x200000003ull) + 2 * index;
}

// The name of a root of type `index`, on the source and in the mirror's root directory.
inline Orv::Name rootName(std::size_t index) { return Orv::Name("e" + std::to_string(index)); }

// Appends the state of `e` (its attributes, then each child's, by path) to `out`.
template <class X> void treeOf(Orv::Ptr<X> const& e, std::string const& path, std::string& out) {
  if (!e) {
    out += path + ": none\n";
    return;
  }
  out += path + ":";
  for (std::string const& s : Testing::stateOf(e))
    out += " " + s;
  out += "\n";
  if constexpr (std::is_same_v<X, VL::Status>) {
    treeOf(e->lemV4RouteStats(), path + "/v4", out);
    treeOf(e->lemV6RouteStats(), path + "/v6", out);
  } else if constexpr (std::is_same_v<X, VL::LemRouteStats>) {
    out += path + " named " + e->name().str() + "\n";
  } else if constexpr (std::is_same_v<X, VL::AuditStatus>) {
    for (auto i = e->auditInfoIteratorConst(); i; i.advance())
      treeOf(Orv::Ptr<VL::ShadowAuditInfo>(i.node()), path + "/" + i.node()->name().str(), out);
  } else if constexpr (std::is_same_v<X, VL::ShadowAuditInfo>) {
    for (auto i = e->tableIteratorConst(); i; i.advance())
      treeOf(Orv::Ptr<VL::TableAuditInfo>(i.node()), path + "/" + i.node()->name().str(), out);
  } else if constexpr (std::is_same_v<X, VL::TableAuditInfo>) {
    for (auto i = e->perFapInfoIteratorConst(); i; i.advance())
      treeOf(Orv::Ptr<VL::TableFapAuditInfo>(i.node()), path + "/" + i.node()->orvHashKey().str(),
             out);
  }
}

// The state of an entity of type `index` (null: "none").
inline std::string treeOf(std::size_t index, Orv::Entity* e) {
  std::string out;
  withEntityType(index, [&]<class X>(std::type_identity<X>) {
    treeOf(Orv::Ptr<X>(dynamic_cast<X*>(e)), "", out);
  });
  return out;
}

// A long text whose bytes depend on `seed` and their position, so a text mixed from two sends
// differs from both.
inline Orv::String8 longText(std::size_t length, unsigned seed) {
  std::string s(length, ' ');
  for (std::size_t i = 0; i < length; ++i)
    s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return Orv::String8(s);
}

// One change that `op` and `k` pick on `x`: a settable attribute to its sample value, an entry
// or a run of entries set, an entry deleted (keys from 0 to 39, so the hashed tables double), a
// collection cleared, or a child made, replaced or deleted.
template <class X> void change(X& x, std::uint8_t op, std::uint8_t k) {
  static auto const singulars = Testing::EntityInfo<X>::singulars();
  static auto const collections = Testing::EntityInfo<X>::collections();
  unsigned const which = op >> 3;
  unsigned const key = k % 40;
  unsigned action = op & 7u;
  if (action >= 1 && action <= 4 && collections.empty())
    action = 0;
  switch (action) {
  case 1:
    collections[which % collections.size()].set(x, key);
    return;
  case 2: // up to 24 entries at once, past the 16 at which a hashed table doubles
    for (unsigned j = 0; j <= k % 24; ++j)
      collections[which % collections.size()].set(x, (key + j) % 40);
    return;
  case 3:
    (void)collections[which % collections.size()].del(x, key);
    return;
  case 4:
    collections[which % collections.size()].delAll(x);
    return;
  case 5:
  case 6:
  case 7:
    if constexpr (std::is_same_v<X, VL::Status>) {
      Orv::Name const n(k & 2 ? "c1" : "c2");
      if (action == 7)
        x.numVrfsIs(k);
      else if (action == 5)
        (void)(k & 1 ? x.lemV4RouteStatsIs(n) : x.lemV6RouteStatsIs(n));
      else
        (void)(k & 1 ? x.lemV4RouteStatsDel() : x.lemV6RouteStatsDel());
      return;
    } else if constexpr (std::is_same_v<X, VL::AuditStatus>) {
      Orv::Name const n("s" + std::to_string(k % 4));
      action == 5   ? (void)x.auditInfoIs(n)
      : action == 6 ? (void)x.auditInfoDel(n)
                    : x.auditInfoDelAll();
      return;
    } else if constexpr (std::is_same_v<X, VL::ShadowAuditInfo>) {
      Orv::Name const n("t" + std::to_string(k % 4));
      action == 5 ? (void)x.tableIs(n) : action == 6 ? (void)x.tableDel(n) : x.tableDelAll();
      return;
    } else if constexpr (std::is_same_v<X, VL::TableAuditInfo>) {
      Orv::String8 const n("f" + std::to_string(k % 24));
      action == 5   ? (void)x.perFapInfoIs(n)
      : action == 6 ? (void)x.perFapInfoDel(n)
                    : x.perFapInfoDelAll();
      return;
    } else if constexpr (std::is_same_v<X, VL::AuditRequest>) {
      // Long enough for several pieces at any piece size, short ones in between.
      x.tableToAuditIs(action == 5 ? longText(1 + std::size_t{k} * 29, which)
                                   : longText(k % 8, which));
      return;
    }
    break;
  default:
    break;
  }
  if (!singulars.empty())
    singulars[(which + k) % singulars.size()].set(x);
}

inline void change(std::size_t index, Orv::Entity& e, std::uint8_t op, std::uint8_t k) {
  withEntityType(index,
                 [&]<class X>(std::type_identity<X>) { change(dynamic_cast<X&>(e), op, k); });
}

// Every entity below `root` (of type `index`) with its type index, the root first. Each is
// held: a change to one may delete others of the list, which must stay valid to be changed.
using TreeEntities = std::vector<std::pair<Orv::Ptr<Orv::Entity>, std::size_t>>;
inline TreeEntities treeEntities(Orv::Entity* root, std::size_t index) {
  TreeEntities out{{Orv::Ptr<Orv::Entity>(root), index}};
  if (auto* s = dynamic_cast<VL::Status*>(root)) {
    for (Orv::Ptr<VL::LemRouteStats> const& c : {s->lemV4RouteStats(), s->lemV6RouteStats()})
      if (c)
        out.emplace_back(Orv::Ptr<Orv::Entity>(c.ptr()), 1);
  } else if (auto* a = dynamic_cast<VL::AuditStatus*>(root)) {
    for (auto i = a->auditInfoIteratorConst(); i; i.advance()) {
      out.emplace_back(Orv::Ptr<Orv::Entity>(const_cast<VL::ShadowAuditInfo*>(&*i.node())), 8);
      for (auto j = i.node()->tableIteratorConst(); j; j.advance()) {
        out.emplace_back(Orv::Ptr<Orv::Entity>(const_cast<VL::TableAuditInfo*>(&*j.node())), 7);
        for (auto f = j.node()->perFapInfoIteratorConst(); f; f.advance())
          out.emplace_back(Orv::Ptr<Orv::Entity>(const_cast<VL::TableFapAuditInfo*>(&*f.node())),
                           6);
      }
    }
  }
  return out;
}

// Entities of all 13 types on an endpoint's output with their real adapters under fixed ids:
// writable ones, then read-only proxies, so frames from a peer reach the library's readers.
struct Mirrors {
  std::vector<Orv::Ptr<Orv::Entity>> entities;
  std::vector<Orv::Ptr<Orv::Entity::OrvNboAttrLogSa>> adapters;

  explicit Mirrors(Orv::NboAttrLog::Endpoint& ep) {
    for (bool readOnly : {false, true})
      for (std::size_t i = 0; i < kEntityTypes; ++i)
        withEntityType(i, [&]<class X>(std::type_identity<X>) {
          Orv::Ptr<X> const e = Testing::EntityInfo<X>::make(Orv::Name("m" + std::to_string(i)));
          Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> sa = e->orvNboAttrLogSaIs(
              readOnly ? Orv::StreamAdapter::kReadOnlyProxy : 0, 0, ep.output(), nullptr);
          sa->doEntityIdIs(Orv::EntityId(mirrorId(i, readOnly)), ep.demuxer(), true);
          entities.push_back(e);
          adapters.push_back(sa);
        });
  }

  // The counters and collection generations of the mirror of type `index`: any effective
  // change moves one of them.
  [[nodiscard]] std::vector<std::uint64_t> snapshot(std::size_t index, bool readOnly) const {
    std::vector<std::uint64_t> out;
    withEntityType(index, [&]<class X>(std::type_identity<X>) {
      out = Testing::EntityInfo<X>::snapshot(
          dynamic_cast<X const&>(*entities[index + (readOnly ? kEntityTypes : 0)]));
    });
    return out;
  }
};

} // namespace Fuzzing
