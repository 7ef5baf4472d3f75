// The registration as the types library starts up, each scenario in a process of its own:
// an active registry that records every call, inactive ones, a registry that throws part-way
// through Status, and an entity base that holds attributes before load.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LoadHarness.h"
#include "Orv/Builtin.h"
#include "Orv/IntrospectionReactor.h"
#include "Orv/OrvType.h"
#include "support/RecordingRegistry.h"

namespace {

using Names = std::vector<std::string>;
using Testing::Load::ProbeReport;
using Testing::Load::ProbeType;

// Copied by hand from the registration's tables.
struct FileRow {
  char const* file;
  std::size_t namespaces, types, scopeExits, definitions, instantiating, pointerAccesses;
  Names registrationOrder;
  Names fetchOrder;
};
std::vector<FileRow> const& files() {
  static std::vector<FileRow> const rows = {
      {"Status",
       2,
       22,
       24,
       188,
       2,
       12,
       {"Request",
        "RouteStats",
        "SchanStats",
        "JLpmStats",
        "JLpmDetailStats",
        "LpmStats",
        "LpmDetailStats",
        "PetraFecStats",
        "FecStats",
        "FecQuarantineStats",
        "LemCmdsStats",
        "LemRouteStats",
        "InternalState",
        "FecCountStats",
        "Host6RouteStats",
        "Host6RouteDetailStats",
        "TimingMarkers",
        "CmdRingStats",
        "RestartHelperStats",
        "Status",
        "AradVxlanRoutingStatus",
        "RestartCompletionStatus"},
       {"AradVxlanRoutingStatus",
        "CmdRingStats",
        "FecCountStats",
        "FecQuarantineStats",
        "FecStats",
        "Host6RouteDetailStats",
        "Host6RouteStats",
        "InternalState",
        "JLpmDetailStats",
        "JLpmStats",
        "LemCmdsStats",
        "LemRouteStats",
        "LpmDetailStats",
        "LpmStats",
        "PetraFecStats",
        "Request",
        "RestartCompletionStatus",
        "RestartHelperStats",
        "RouteStats",
        "SchanStats",
        "Status",
        "TimingMarkers"}},
      {"AuditStatus",
       2,
       5,
       7,
       22,
       3,
       12,
       {"AuditRequest", "TableFapAuditInfo", "TableAuditInfo", "ShadowAuditInfo", "AuditStatus"},
       {"AuditRequest", "AuditStatus", "ShadowAuditInfo", "TableAuditInfo", "TableFapAuditInfo"}},
      {"VornL3CliConfig",
       2,
       2,
       4,
       11,
       0,
       4,
       {"LpmLevelBits", "CliConfig"},
       {"CliConfig", "LpmLevelBits"}},
      {"AclIntf",
       3,
       3,
       6,
       11,
       0,
       6,
       {"Ipv4EgressAclLabel", "Config", "Status"},
       {"AclRoute::Config", "AclRoute::Ipv4EgressAclLabel", "AclRoute::Status"}},
  };
  return rows;
}

Names const kDerivedActive = {"AradVxlanRoutingStatus",
                              "LemRouteStats",
                              "Request",
                              "RestartCompletionStatus",
                              "Status",
                              "AuditRequest",
                              "AuditStatus",
                              "ShadowAuditInfo",
                              "TableAuditInfo",
                              "TableFapAuditInfo",
                              "CliConfig",
                              "AclRoute::Config",
                              "AclRoute::Status"};
Names const kDerivedDeclared = {"Request",
                                "LemRouteStats",
                                "Status",
                                "AradVxlanRoutingStatus",
                                "RestartCompletionStatus",
                                "AuditRequest",
                                "TableFapAuditInfo",
                                "TableAuditInfo",
                                "ShadowAuditInfo",
                                "AuditStatus",
                                "CliConfig",
                                "AclRoute::Config",
                                "AclRoute::Status"};

ProbeType const& typeNamed(ProbeReport const& r, std::string const& name) {
  for (ProbeType const& t : r.types)
    if (name == t.name)
      return t;
  throw std::runtime_error("no type " + name);
}

std::string nameOf(ProbeReport const& r, Orv::OrvType const* type) {
  for (ProbeType const& t : r.types)
    if (t.type == type)
      return t.name;
  return "?";
}

Names derivedOrder(ProbeReport const& r) {
  Names out;
  for (auto const& d : Orv::Entity::_fwkType()->derivedTypeQ())
    out.push_back(nameOf(r, d.ptr()));
  return out;
}

// The file's types in the order their descriptors were built.
Names buildOrder(ProbeReport const& r, std::string const& file) {
  std::vector<ProbeType> mine;
  for (ProbeType const& t : r.types)
    if (file == t.file)
      mine.push_back(t);
  std::sort(mine.begin(), mine.end(), [](ProbeType const& a, ProbeType const& b) {
    return a.type->orvSerial() < b.type->orvSerial();
  });
  Names out;
  for (ProbeType const& t : mine)
    out.push_back(t.name);
  return out;
}

bool isEntity(ProbeType const& t) { return t.type->baseType() != nullptr; }

using Segment = std::vector<Testing::RecordingRegistry::Call>;

// The calls of each file's run: each begins with the opening of "Hardware".
std::vector<Segment> segments(Testing::RecordingRegistry const& reg) {
  std::vector<Segment> out;
  for (auto const& c : reg.calls) {
    if (c.text == "handleNameSpace(Hardware)")
      out.emplace_back();
    if (out.empty())
      ADD_FAILURE() << "a call before any namespace: " << c.text;
    else
      out.back().push_back(c);
  }
  return out;
}

std::size_t count(Segment const& s, std::string const& prefix) {
  return std::count_if(s.begin(), s.end(),
                       [&](auto const& c) { return c.text.rfind(prefix, 0) == 0; });
}

Orv::Ptr<Testing::RecordingRegistry> installRecorder() {
  auto reg = Orv::newObject<Testing::RecordingRegistry>();
  Orv::IntrospectionReactor::globalIs(reg);
  return reg;
}

// What an active run leaves, for the files that completed.
void expectCompleteRun(FileRow const& f, Segment const& s, ProbeReport const& r,
                       std::uint64_t accessesBefore) {
  SCOPED_TRACE(f.file);
  EXPECT_EQ(count(s, "handleNameSpace("), f.namespaces);
  EXPECT_EQ(count(s, "handleType("), f.types);
  EXPECT_EQ(count(s, "handleScopeExit()"), f.scopeExits);
  EXPECT_EQ(count(s, "defNoninstantiatingAttr("), f.definitions);
  // Handled attributes: the instantiating ones (the entity base holds none here).
  EXPECT_EQ(count(s, "handleAttr("), f.instantiating);
  EXPECT_EQ(s.front().pointerAccesses - accessesBefore, f.pointerAccesses);
  // Namespaces open first; the run ends with the last type's exit and the namespaces' exits.
  for (std::size_t i = 0; i < f.namespaces; ++i)
    EXPECT_EQ(s[i].text.rfind("handleNameSpace(", 0), 0u) << s[i].text;
  ASSERT_GE(s.size(), f.namespaces + 1);
  for (std::size_t i = s.size() - f.namespaces - 1; i < s.size(); ++i)
    EXPECT_EQ(s[i].text, "handleScopeExit()");
  // Types one after the other, each closed before the next opens, in declaration order.
  Names described;
  int depth = 0;
  Orv::OrvType const* open = nullptr;
  for (auto const& c : s) {
    if (c.text.rfind("handleNameSpace(", 0) == 0) {
      ++depth;
    } else if (c.text.rfind("handleType(", 0) == 0) {
      EXPECT_EQ(depth, static_cast<int>(f.namespaces)) << c.text;
      EXPECT_EQ(open, nullptr) << c.text;
      open = c.type;
      described.push_back(c.type->shortName().str());
      EXPECT_EQ(c.pointerAccesses, s.front().pointerAccesses); // every fetch came first
    } else if (c.text == "handleScopeExit()") {
      if (open)
        open = nullptr;
      else
        --depth;
    } else {
      ASSERT_NE(open, nullptr) << c.text;
      EXPECT_EQ(c.type, open);
      if (c.attr) {
        EXPECT_EQ(c.attr->owner(), open) << c.text;
      }
      // All constructor arguments come before the first attribute.
      EXPECT_EQ(c.ctorArgs, open->constructorArgNames().size()) << c.text;
    }
  }
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(described, f.registrationOrder);
  EXPECT_EQ(buildOrder(r, f.file), f.fetchOrder);
  for (ProbeType const& t : r.types) {
    if (f.file != std::string(t.file))
      continue;
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.type->typeFlags().value(),
              isEntity(t) ? 0x2800000000000000ull : 0x2000000000000001ull);
    EXPECT_EQ(t.type->constraintHookCalls(), 2u);
    EXPECT_EQ(t.type->size(), t.size);
  }
}

TEST(Load, AnActiveRegistryHearsEachFileOnceInLoadOrder) {
  VORN_LOAD_CHILD_ONLY();
  auto reg = installRecorder();
  ProbeReport const& r = Testing::Load::load();
  EXPECT_TRUE(r.failures.empty()) << r.failures.front();
  auto const segs = segments(*reg);
  ASSERT_EQ(segs.size(), files().size());
  std::uint64_t accesses = 0;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    expectCompleteRun(files()[i], segs[i], r, accesses);
    accesses = segs[i].front().pointerAccesses;
  }
  EXPECT_EQ(derivedOrder(r), kDerivedActive);
  // A child type is described before the type that holds it.
  auto position = [&](char const* name) {
    auto const texts = reg->texts();
    return std::find(texts.begin(), texts.end(), std::string("handleType(") + name + ", Entity)") -
           texts.begin();
  };
  EXPECT_LT(position("LemRouteStats"), position("Status"));
  EXPECT_LT(position("TableFapAuditInfo"), position("TableAuditInfo"));
  EXPECT_LT(position("TableAuditInfo"), position("ShadowAuditInfo"));
  EXPECT_LT(position("ShadowAuditInfo"), position("AuditStatus"));
  // After load nothing reaches the registry any more.
  EXPECT_EQ(r.globalCallsAtEnd, r.globalCallsAfterLoad);
  auto const recorded = reg->calls.size();
  for (ProbeType const& t : r.types)
    EXPECT_NE(t.type, nullptr);
  EXPECT_EQ(reg->calls.size(), recorded);
}

void expectNothingRegistered(Testing::RecordingRegistry& reg) {
  // Counted from before the types library comes in, whose initialisers may already ask.
  auto const before = Orv::IntrospectionReactor::globalCalls();
  ProbeReport const& r = Testing::Load::load();
  EXPECT_TRUE(r.failures.empty());
  EXPECT_TRUE(reg.calls.empty());
  for (ProbeType const& t : r.types) {
    SCOPED_TRACE(t.name);
    ASSERT_NE(t.type, nullptr);
    EXPECT_EQ(t.type->typeFlags().value(), 0u);
    EXPECT_EQ(t.type->constraintHookCalls(), 0u);
    EXPECT_EQ(t.type->size(), 0u);
    EXPECT_TRUE(t.type->constructorArgNames().empty());
    EXPECT_TRUE(t.type->attributeQ().empty());
    EXPECT_EQ(t.type->type_Attr().attrCount(), 0u);
    EXPECT_EQ(t.type->valAttr(), nullptr);
  }
  // Each descriptor was built by its own first accessor call, in declaration order, and each
  // of those calls tested the registry again.
  EXPECT_EQ(derivedOrder(r), kDerivedDeclared);
  EXPECT_GE(r.globalCallsAfterLoad - before, 32u);
  EXPECT_EQ(r.globalCallsAtEnd, r.globalCallsAfterLoad);
  // A registry that becomes active after load gets nothing.
  reg.activityIs(Orv::newObject<Orv::IntrospectionReactor::Activity>(1));
  auto const calls = Orv::IntrospectionReactor::globalCalls();
  for (ProbeType const& t : r.types)
    EXPECT_EQ(t.type->typeFlags().value(), 0u);
  EXPECT_EQ(Orv::IntrospectionReactor::globalCalls(), calls);
  EXPECT_TRUE(reg.calls.empty());
}

TEST(Load, ARegistryWithoutItsActivityObjectIsInactive) {
  VORN_LOAD_CHILD_ONLY();
  auto reg = installRecorder();
  reg->activityIs(nullptr);
  expectNothingRegistered(*reg);
}

TEST(Load, ARegistryWhoseActivityFlagIsZeroIsInactive) {
  VORN_LOAD_CHILD_ONLY();
  auto reg = installRecorder();
  reg->activityIs(Orv::newObject<Orv::IntrospectionReactor::Activity>(0));
  expectNothingRegistered(*reg);
}

TEST(Load, AFailureInsideStatusLeavesTheRestOfItsFileUndescribed) {
  VORN_LOAD_CHILD_ONLY();
  auto reg = installRecorder();
  reg->throwOwner = "Status";
  reg->throwAttr = "numVrfs";
  ProbeReport const& r = Testing::Load::load();
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0], "Status: injected failure at Status.numVrfs");
  auto const segs = segments(*reg);
  ASSERT_EQ(segs.size(), 4u);
  Segment const& s = segs[0];
  EXPECT_EQ(count(s, "handleType("), 20u);
  EXPECT_EQ(count(s, "handleScopeExit()"), 19u); // Status and the namespaces stay open
  EXPECT_EQ(s.back().text.rfind("defNoninstantiatingAttr(Status, numVrfs, U32,", 0), 0u);
  Orv::OrvType const* status = typeNamed(r, "Status").type;
  std::vector<Orv::AttributeId> ids;
  for (auto const& a : status->attributeQ())
    ids.push_back(a->id());
  EXPECT_EQ(ids, (std::vector<Orv::AttributeId>{154, 258, 259, 260, 261, 262}));
  for (char const* name : {"AradVxlanRoutingStatus", "RestartCompletionStatus"}) {
    Orv::OrvType const* t = typeNamed(r, name).type;
    EXPECT_EQ(t->typeFlags().value(), 0u) << name;
    EXPECT_EQ(t->size(), 0u) << name;
    EXPECT_TRUE(t->attributeQ().empty()) << name;
  }
  // The types described before the failure stay described; the other files register whole.
  EXPECT_EQ(typeNamed(r, "LemRouteStats").type->attributeQ().size(), 5u);
  std::uint64_t accesses = segs[0].front().pointerAccesses;
  for (std::size_t i = 1; i < segs.size(); ++i) {
    expectCompleteRun(files()[i], segs[i], r, accesses);
    accesses = segs[i].front().pointerAccesses;
  }
  // Later calls of the file's accessors and registration return at once.
  EXPECT_EQ(r.globalCallsAtEnd, r.globalCallsAfterLoad);
}

TEST(Load, EveryEntityCopiesTheAttributesOfTheEntityBase) {
  VORN_LOAD_CHILD_ONLY();
  Orv::OrvType* base = Orv::Entity::orvMutableFwkType();
  Orv::OrvType const* u32 = Orv::Builtin<unsigned int>::_fwkType();
  for (auto [name, id] : {std::pair{"orvBaseOne", 150}, std::pair{"orvBaseTwo", 151}})
    base->attributeQEnq(Orv::newObject<Orv::OrvAttr>(Orv::Name(Orv::String8(name)), base, u32,
                                                     nullptr, Orv::OrvAttr::AttrFlags{1, 2}, 2, id,
                                                     false));
  auto reg = installRecorder();
  ProbeReport const& r = Testing::Load::load();
  EXPECT_TRUE(r.failures.empty());
  for (ProbeType const& t : r.types) {
    SCOPED_TRACE(t.name);
    auto const q = t.type->attributeQ();
    if (!isEntity(t)) {
      EXPECT_FALSE(t.type->type_Attr().attr(Orv::Name(Orv::String8("orvBaseOne"))));
      continue;
    }
    ASSERT_GE(q.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(q[i]->name(), base->attributeQ()[i]->name());
      EXPECT_NE(q[i].ptr(), base->attributeQ()[i].ptr());
      EXPECT_EQ(q[i]->owner(), t.type);
      EXPECT_EQ(q[i]->id(), base->attributeQ()[i]->id());
    }
    EXPECT_EQ(q[2]->id(), 154);
  }
  // Each copy is reported and closed right after the type's opening.
  auto const texts = reg->texts();
  std::size_t entities = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].rfind("handleType(", 0) != 0 || texts[i].find(", Entity)") == std::string::npos)
      continue;
    ++entities;
    ASSERT_LT(i + 5, texts.size());
    EXPECT_EQ(
        Names(texts.begin() + static_cast<long>(i) + 1, texts.begin() + static_cast<long>(i) + 5),
        (Names{"handleAttr(orvBaseOne)", "handleAttrContextExit()", "handleAttr(orvBaseTwo)",
               "handleAttrContextExit()"}));
    EXPECT_EQ(texts[i + 5].rfind("defNoninstantiatingAttr(", 0), 0u);
  }
  EXPECT_EQ(entities, 13u);
}

} // namespace
