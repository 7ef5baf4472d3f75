// Test doubles of the attribute-log runtime: an entity type with a recording stream adapter,
// its descriptor in the type-name table, and the typed-call text of a record.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Orv/Endpoint.h"
#include "Orv/OrvType.h"
#include "Orv/TextForm.h"

namespace Testing {

// The typed calls of one record payload, read the way the test's readers know it: attribute
// 263 a u32, 288 a u32 and a bool, -288 a u32, 259 one text piece, 136 the orphan sections.
inline std::string payloadCalls(Orv::AttributeId aid, Orv::Ptr<Orv::NboAttrLog::In> const& in,
                                Orv::String8::Iterator& text) {
  std::string calls;
  auto add = [&](std::string c) {
    calls += ' ';
    calls += c;
  };
  switch (aid) {
  case 263:
  case -288:
    add("u32(" + std::to_string(in->nextU32()) + ")");
    break;
  case 288:
    add("u32(" + std::to_string(in->nextU32()) + ")");
    add(std::string("bool(") + (in->nextbool() ? "True" : "False") + ")");
    break;
  case 259: {
    std::size_t const had = text.received().size();
    Orv::Ptr<Orv::Connection::In> cin = in;
    cin >> text;
    add("piece(" + std::to_string(text.total()) + ", " + std::to_string(had) + ", '" +
        std::string(text.received().substr(had)) + "')");
    break;
  }
  case 136: {
    for (int s = 0; s < 3; ++s) {
      unsigned const mark = in->nextU8() & 0x0fu;
      add("section(" + std::to_string(mark) + ")");
      if (mark == 1)
        add("typeId('" + in->nextString().str() + "')");
      else if (mark == 3)
        add("string('" + in->nextString().str() + "')");
      else
        add("entityId(" + std::to_string(in->nextEntityId().value()) + ")");
    }
    break;
  }
  default:
    break;
  }
  return calls;
}

inline std::string headerCall(Orv::NboAttrLog::MsgHeader const& h) {
  return "header(" + std::to_string(h.entityId.value()) + ", " + std::to_string(h.attrId) + ", " +
         (h.valueIsVariable ? "true" : "false") + ", " + std::to_string(h.valueSize) + ", " +
         std::to_string(h.recordCode) + ", " + (h.lastRecord ? "true" : "false") + ")";
}

// A stream adapter that logs what the runtime hands it, reading each payload as payloadCalls
// knows it (or with the test's own reader).
class RecordingAdapter : public Orv::Entity::OrvNboAttrLogSa {
public:
  RecordingAdapter(Orv::PtrInterface::NotifieeConst::Orv_BitSet flags,
                   Orv::Ptr<Orv::NboAttrLog::Out> const& out)
      : OrvNboAttrLogSa(flags, 0, out, nullptr) {}

  std::vector<std::string> log;
  std::function<void(Orv::AttributeId, unsigned int, Orv::Ptr<Orv::NboAttrLog::In> const&)> reader;
  std::function<Orv::AttributeId(Orv::AttributeId)> flowOutStep;
  bool callBaseTransaction = true;
  Orv::String8::Iterator text;
  int flowOutCalls = 0;

  void handleAttrDeserialization(Orv::AttributeId id, DeserializationOptions, unsigned int n,
                                 Orv::Ptr<Orv::NboAttrLog::In> const& in) override {
    Orv::Ptr<Orv::NboAttrLog::In> r = in ? in : nboAttrLogOut()->reverseLog();
    if (reader) {
      log.push_back("record(" + std::to_string(id) + ", " + std::to_string(n) + ")");
      reader(id, n, r);
      return;
    }
    std::string line;
    if (Orv::NboAttrLog::Endpoint* ep = endpoint())
      line = headerCall(ep->currentHeader());
    line += " begin" + payloadCalls(id, r, text) + " end";
    log.push_back(line);
  }
  void handleAttrTransaction(Orv::AttributeId id, AttrTransactionType type,
                             unsigned int u) override {
    log.push_back("marker(" + std::to_string(entityId().value()) + ", " + std::to_string(id) +
                  ", " + std::to_string(unsigned(type)) + ", " + std::to_string(u) + ")");
    if (callBaseTransaction)
      OrvNboAttrLogSa::handleAttrTransaction(id, type, u);
  }
  Orv::AttributeId handleAttrFlowOut(Orv::AttributeId start) override {
    ++flowOutCalls;
    return flowOutStep ? flowOutStep(start) : 0;
  }
};

// An entity type whose adapter is a RecordingAdapter, one per output.
class AttrLogEntity : public Orv::Entity {
public:
  using Entity::Entity;
  std::map<Orv::NboAttrLog::Out const*, Orv::Ptr<RecordingAdapter>> adapters;
  std::uint32_t lastCreationFlags = 0;

  Orv::ValidPtr<OrvNboAttrLogSa>
  orvNboAttrLogSaIs(Orv::PtrInterface::NotifieeConst::Orv_BitSet bits, unsigned int,
                    Orv::Ptr<Orv::NboAttrLog::Out> const& out, Orv::PtrInterface*) override {
    Orv::Ptr<RecordingAdapter>& sa = adapters[out.ptr()];
    if (!sa) {
      lastCreationFlags = bits;
      sa = Orv::newObject<RecordingAdapter>(bits, out);
      sa->notifierIs(Orv::Ptr<Orv::PtrInterface const>(this));
      sa->isWeakReferenceIs(true); // the entity holds its adapters, not the other way round
    }
    return Orv::Ptr<OrvNboAttrLogSa>(sa.ptr());
  }
  ~AttrLogEntity() override {
    for (auto& [out, sa] : adapters)
      sa->orvNotifierForget();
  }
};

// Its descriptor, named "Testing::AttrLogEntity" in the type-name table; it reads the name
// from a stream.
class AttrLogEntityType : public Orv::OrvType {
public:
  AttrLogEntityType() : OrvType(Orv::String8("AttrLogEntity")) {}
  static AttrLogEntityType const* instance() {
    static AttrLogEntityType const* const t = [] {
      auto* type = Orv::newObject<AttrLogEntityType>().release();
      Orv::OrvType::typeNodeIs(type, Orv::Name("Testing::AttrLogEntity"));
      return type;
    }();
    return t;
  }
  Orv::Ptr<Orv::Entity> newEntity(Orv::Ptr<Orv::NboAttrLog::In> const& in,
                                  Orv::PtrInterface::NotifieeConst::Orv_BitSet, unsigned int,
                                  Orv::PtrInterface*) const override {
    Orv::Name name(in->nextString());
    return Orv::newObject<AttrLogEntity>(name);
  }
};

// Writes the orphan record of `entity` on `out`, as the library's adapters do.
inline void writeOrphan(Orv::Ptr<Orv::NboAttrLog::Out> const& out, Orv::String8 const& type,
                        Orv::String8 const& name, Orv::EntityId const& id) {
  using Orv::NboAttrLog::Out;
  out->nextHeaderIs({Orv::EntityId(1), 136, true, 0, 0, false});
  out << Out::TransactToken::begin;
  out->currentPayloadSectionIs(Out::PayloadSection::type);
  out << Orv::TypeId(type);
  out->currentPayloadSectionIs(Out::PayloadSection::name);
  out << name;
  out->currentPayloadSectionIs(Out::PayloadSection::entityId);
  out << id;
  out << Out::TransactToken::end;
}

// Writes one fixed u32 record.
inline void writeU32(Orv::Ptr<Orv::NboAttrLog::Out> const& out, Orv::EntityId const& id,
                     Orv::AttributeId aid, unsigned int v) {
  out->nextHeaderIs({id, aid, false, 4, 0, false});
  out << Orv::NboAttrLog::Out::TransactToken::begin << v
      << Orv::NboAttrLog::Out::TransactToken::end;
}

} // namespace Testing
