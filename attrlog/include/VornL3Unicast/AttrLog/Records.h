// Record composition: the one place that writes attribute-record headers. Every writer of the
// library calls these with the header constants the generator derives for the attribute
// (RecordKind: valueIsVariable, valueSize, recordCode); the payload items follow in order.
//
//     writeRecord(out, sa.entityId(), 263, kFixed4, 5u);          // Status.numVrfs = 5
//     writeRecord(out, sa.entityId(), -288, kFixed4, 7u);         // inUseArpBanks key 7 gone
//
// The last-record flag is always false. Nothing is written between the header and the begin
// token or after the end token.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Orv/Exception.h"
#include "Orv/Ids.h"
#include "Orv/NboAttrLog.h"
#include "Orv/String8.h"

namespace Hardware::VornL3Unicast::AttrLog {

struct RecordKind {
  bool variable;
  std::uint32_t size;
  std::uint32_t code;
};

inline constexpr RecordKind kVariable{true, 0, 0};
inline constexpr RecordKind kChildInstantiation{true, 0, 151};
inline constexpr RecordKind kSingularChildDeletion{false, 0, 0};
inline constexpr Orv::AttributeId kOrphanAttrId = 136;
inline constexpr std::uint64_t kOrphanEntityId = 1;

// One payload item: a name travels as a string.
template <class T> void writeItem(Orv::Ptr<Orv::NboAttrLog::Out> const& out, T const& v) {
  if constexpr (std::is_same_v<T, Orv::Name>)
    out << Orv::String8(v);
  else
    out << v;
}

// The header of a record of `kind` for attribute `aid` of entity `id`.
inline Orv::NboAttrLog::MsgHeader recordHeader(Orv::EntityId const& id, Orv::AttributeId aid,
                                               RecordKind kind) noexcept {
  return {id, aid, kind.variable, kind.size, kind.code, false};
}

// The frame of every record: header, begin token, the payload `body` writes, end token. A
// connection's output frames it in line.
template <class Body>
void framedRecord(Orv::Ptr<Orv::NboAttrLog::Out> const& out,
                  Orv::NboAttrLog::MsgHeader const& header, Body&& body) {
  if (Orv::NboAttrLog::ConnectionOut* c = out->connection()) {
    c->recordBegins(header);
    body();
    c->recordEnds();
    return;
  }
  out->nextRecordIs(header);
  body();
  out << Orv::NboAttrLog::Out::TransactToken::end;
}

template <class... Items>
void writeRecord(Orv::Ptr<Orv::NboAttrLog::Out> const& out, Orv::EntityId const& id,
                 Orv::AttributeId aid, RecordKind kind, Items const&... items) {
  framedRecord(out, recordHeader(id, aid, kind), [&] { (writeItem(out, items), ...); });
}

// A singular value, fixed or variable as its kind says.
template <class V>
void writeSingular(Orv::Ptr<Orv::NboAttrLog::Out> const& out, Orv::EntityId const& id,
                   Orv::AttributeId aid, RecordKind kind, V const& v) {
  writeRecord(out, id, aid, kind, v);
}

// A singular child attribute without a child: -id, fixed, size 0, no payload.
inline void writeSingularChildDeletion(Orv::Ptr<Orv::NboAttrLog::Out> const& out,
                                       Orv::EntityId const& id, Orv::AttributeId aid) {
  writeRecord(out, id, -aid, kSingularChildDeletion);
}

// Announces a child: its name (or key) and the entity id of the child's own adapter.
inline void writeChildInstantiation(Orv::Ptr<Orv::NboAttrLog::Out> const& out,
                                    Orv::EntityId const& parent, Orv::AttributeId aid,
                                    Orv::String8 const& name, Orv::EntityId const& child) {
  writeRecord(out, parent, aid, kChildInstantiation, name, child);
}

// A collection entry (key, value) and a deletion (key alone), with their derived kinds.
template <class K, class V>
void writeEntry(Orv::Ptr<Orv::NboAttrLog::Out> const& out, Orv::EntityId const& id,
                Orv::AttributeId aid, RecordKind kind, K const& key, V const& value) {
  writeRecord(out, id, aid, kind, key, value);
}
template <class K>
void writeDeletion(Orv::Ptr<Orv::NboAttrLog::Out> const& out, Orv::EntityId const& id,
                   Orv::AttributeId aid, RecordKind kind, K const& key) {
  writeRecord(out, id, -aid, kind, key);
}

// A key of a child collection without a child: the key as a string.
inline void writeChildCollectionDeletion(Orv::Ptr<Orv::NboAttrLog::Out> const& out,
                                         Orv::EntityId const& id, Orv::AttributeId aid,
                                         Orv::String8 const& key) {
  writeRecord(out, id, -aid, kVariable, key);
}

// One piece of a long string from `pos`, which the piece writer advances.
inline void writePiece(Orv::Ptr<Orv::NboAttrLog::Out> const& out, Orv::EntityId const& id,
                       Orv::AttributeId aid, Orv::String8::Position& pos) {
  out->nextHeaderIs({id, aid, true, 0, 0, false});
  out << Orv::NboAttrLog::Out::TransactToken::begin;
  Orv::Ptr<Orv::Connection::Out> const base(out.ptr());
  base << pos;
  out << Orv::NboAttrLog::Out::TransactToken::end;
}

// The orphan record: entity id 1, attribute 136; the type name, the entity's name (and an
// extra key), the adapter's entity id, each in its payload section.
inline void writeOrphanRecord(Orv::Ptr<Orv::NboAttrLog::Out> const& out, Orv::String8 const& type,
                              Orv::String8 const& name, Orv::String8 const* extra,
                              Orv::EntityId const& id) {
  using Out = Orv::NboAttrLog::Out;
  out->nextHeaderIs({Orv::EntityId(kOrphanEntityId), kOrphanAttrId, true, 0, 0, false});
  out << Out::TransactToken::begin;
  out->currentPayloadSectionIs(Out::PayloadSection::type);
  out << Orv::TypeId(type);
  out->currentPayloadSectionIs(Out::PayloadSection::name);
  out << name;
  if (extra)
    out << *extra;
  out->currentPayloadSectionIs(Out::PayloadSection::entityId);
  out << id;
  out << Out::TransactToken::end;
}

} // namespace Hardware::VornL3Unicast::AttrLog
