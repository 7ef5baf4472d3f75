// The types library's start-up, each scenario in a process of its own: an active registry
// that records every call, inactive ones, a runtime that fails at each step of the start-up
// (a descriptor's creation, a naming, a handle lookup, the registration), an entity base
// that holds attributes before load, and the library kept mapped after its last user closes.
#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include "LoadHarness.h"
#include "Orv/Builtin.h"
#include "Orv/Exception.h"
#include "Orv/GenericIf.h"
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

// The 32 qualified names in start-up order, copied by hand.
Names const kQualified = {"Hardware::VornL3Unicast::Request",
                          "Hardware::VornL3Unicast::RouteStats",
                          "Hardware::VornL3Unicast::SchanStats",
                          "Hardware::VornL3Unicast::JLpmStats",
                          "Hardware::VornL3Unicast::JLpmDetailStats",
                          "Hardware::VornL3Unicast::LpmStats",
                          "Hardware::VornL3Unicast::LpmDetailStats",
                          "Hardware::VornL3Unicast::PetraFecStats",
                          "Hardware::VornL3Unicast::FecStats",
                          "Hardware::VornL3Unicast::FecQuarantineStats",
                          "Hardware::VornL3Unicast::LemCmdsStats",
                          "Hardware::VornL3Unicast::LemRouteStats",
                          "Hardware::VornL3Unicast::InternalState",
                          "Hardware::VornL3Unicast::FecCountStats",
                          "Hardware::VornL3Unicast::Host6RouteStats",
                          "Hardware::VornL3Unicast::Host6RouteDetailStats",
                          "Hardware::VornL3Unicast::TimingMarkers",
                          "Hardware::VornL3Unicast::CmdRingStats",
                          "Hardware::VornL3Unicast::RestartHelperStats",
                          "Hardware::VornL3Unicast::Status",
                          "Hardware::VornL3Unicast::AradVxlanRoutingStatus",
                          "Hardware::VornL3Unicast::RestartCompletionStatus",
                          "Hardware::VornL3Unicast::AuditRequest",
                          "Hardware::VornL3Unicast::TableFapAuditInfo",
                          "Hardware::VornL3Unicast::TableAuditInfo",
                          "Hardware::VornL3Unicast::ShadowAuditInfo",
                          "Hardware::VornL3Unicast::AuditStatus",
                          "Hardware::VornL3Unicast::LpmLevelBits",
                          "Hardware::VornL3Unicast::CliConfig",
                          "Hardware::VornL3Unicast::AclRoute::Ipv4EgressAclLabel",
                          "Hardware::VornL3Unicast::AclRoute::Config",
                          "Hardware::VornL3Unicast::AclRoute::Status"};
constexpr std::string_view kPrefix = "Hardware::VornL3Unicast::";

// The library's names in the runtime's table, in naming order.
Names namedTypes() {
  Names out;
  for (Orv::OrvType const* t : Orv::OrvType::typeNodes())
    if (t->qualifiedName().view().starts_with(kPrefix))
      out.push_back(t->qualifiedName().str());
  return out;
}

Orv::OrvType const* named(std::string const& qualified) {
  return Orv::OrvType::typeNode(Orv::Name(Orv::String8(qualified)));
}

// The handles per entity type, in start-up order, with the number each file holds.
std::map<std::string, std::size_t> handlesPerType(ProbeReport const& r) {
  std::map<std::string, std::size_t> out;
  for (auto const& h : r.handles)
    ++out[h.type];
  return out;
}
std::map<std::string, std::size_t> const kHandlesPerType = {
    {"Hardware::VornL3Unicast::Request", 1},
    {"Hardware::VornL3Unicast::LemRouteStats", 4},
    {"Hardware::VornL3Unicast::Status", 61},
    {"Hardware::VornL3Unicast::AradVxlanRoutingStatus", 1},
    {"Hardware::VornL3Unicast::RestartCompletionStatus", 1},
    {"Hardware::VornL3Unicast::AuditRequest", 4},
    {"Hardware::VornL3Unicast::TableFapAuditInfo", 5},
    {"Hardware::VornL3Unicast::TableAuditInfo", 1},
    {"Hardware::VornL3Unicast::ShadowAuditInfo", 1},
    {"Hardware::VornL3Unicast::AuditStatus", 5},
    {"Hardware::VornL3Unicast::CliConfig", 3},
    {"Hardware::VornL3Unicast::AclRoute::Config", 4},
    {"Hardware::VornL3Unicast::AclRoute::Status", 4}};

// A handle equals what its type's attributes give for its name (null when they hold none).
void expectHandlesMatchTheirTypes(ProbeReport const& r,
                                  bool (*only)(std::string const&) = nullptr) {
  for (auto const& h : r.handles) {
    Orv::OrvType const* t = named(h.type);
    if (!t || (only && !only(h.type)))
      continue;
    EXPECT_EQ(h.value, t->type_Attr().attr(Orv::Name(Orv::String8(h.attr))).ptr())
        << h.type << "." << h.attr;
  }
}

std::vector<Orv::OrvAttr const*> handlesOf(ProbeReport const& r, std::string const& type) {
  std::vector<Orv::OrvAttr const*> out;
  for (auto const& h : r.handles)
    if (h.type == type)
      out.push_back(h.value);
  return out;
}

std::size_t nonNull(std::vector<Orv::OrvAttr const*> const& v) {
  return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](auto p) { return p; }));
}

std::string failuresText() {
  std::string out;
  for (auto const& f : Orv::IntrospectionReactor::loadFailures())
    out += f.file.str() + ": " + f.message.str() + "\n";
  return out;
}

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
  EXPECT_EQ(failuresText(), "");
  EXPECT_TRUE(reg->failures.empty());
  EXPECT_EQ(namedTypes(), kQualified);
  auto const segs = segments(*reg);
  ASSERT_EQ(segs.size(), files().size());
  std::uint64_t accesses = 0;
  std::size_t namedBefore = 0;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    expectCompleteRun(files()[i], segs[i], r, accesses);
    accesses = segs[i].front().pointerAccesses;
    // A file registers whole inside its first descriptor access, before any of its types is
    // named.
    for (auto const& c : segs[i])
      EXPECT_EQ(c.named, namedBefore) << files()[i].file << ": " << c.text;
    namedBefore += files()[i].types;
  }
  // The handles: every logged attribute of each entity, found in its own type.
  EXPECT_EQ(r.handles.size(), 95u);
  EXPECT_EQ(handlesPerType(r), kHandlesPerType);
  expectHandlesMatchTheirTypes(r);
  for (auto const& h : r.handles)
    EXPECT_NE(h.value, nullptr) << h.type << "." << h.attr;
  std::vector<Orv::AttributeId> statusIds;
  for (Orv::OrvAttr const* a : handlesOf(r, "Hardware::VornL3Unicast::Status"))
    statusIds.push_back(a ? a->id() : 0);
  std::vector<Orv::AttributeId> idOrder(61);
  std::iota(idOrder.begin(), idOrder.end(), 258);
  EXPECT_EQ(statusIds, idOrder);
  for (auto const& h : r.handles) {
    EXPECT_NE(h.attr, "fapName");
    EXPECT_NE(h.attr, "aradIp6HostRouteInLemDefault");
    EXPECT_NE(h.attr, "fwkKey");
    EXPECT_NE(h.attr, "orvHasAttrLogInterface");
    if (h.value) {
      EXPECT_NE(h.value->id(), 154) << h.type << "." << h.attr;
    }
  }
  auto const config = handlesOf(r, "Hardware::VornL3Unicast::AclRoute::Config");
  auto const status = handlesOf(r, "Hardware::VornL3Unicast::AclRoute::Status");
  ASSERT_EQ(config.size(), 4u);
  ASSERT_EQ(status.size(), 4u);
  EXPECT_NE(config[0], status[0]) << "ipv6EgrAclOnVlan of each type is its own";
  EXPECT_EQ(config[0]->owner(), named("Hardware::VornL3Unicast::AclRoute::Config"));
  EXPECT_EQ(status[0]->owner(), named("Hardware::VornL3Unicast::AclRoute::Status"));
  // Who reads each handle: 26 collections and child collections, one string, the rest singly.
  std::map<std::string, std::size_t> readers;
  for (auto const& h : r.handles)
    ++readers[h.reader];
  EXPECT_EQ(readers, (std::map<std::string, std::size_t>{
                         {"collection", 26}, {"singular", 68}, {"string", 1}}));
  for (auto const& h : r.handles)
    if (h.reader == "string") {
      EXPECT_EQ(h.type + "." + h.attr, "Hardware::VornL3Unicast::AuditRequest.tableToAudit");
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
  EXPECT_EQ(failuresText(), "");
  EXPECT_TRUE(reg.calls.empty());
  // Still every type is named, and every handle stays null.
  EXPECT_EQ(namedTypes(), kQualified);
  EXPECT_EQ(r.handles.size(), 95u);
  for (auto const& h : r.handles)
    EXPECT_EQ(h.value, nullptr) << h.type << "." << h.attr;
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
  // Each type's first access tried the registration, and each file's last step once more:
  // 23, 6, 3 and 4 tries.
  EXPECT_EQ(r.globalCallsAfterLoad - before, 23u + 6u + 3u + 4u);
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

// A start-up failure is recorded with its file and message, and the registry hears it once.
void expectOneFailure(Testing::RecordingRegistry const& reg, std::string const& file,
                      std::string const& message) {
  auto const failures = Orv::IntrospectionReactor::loadFailures();
  ASSERT_EQ(failures.size(), 1u) << failuresText();
  EXPECT_EQ(failures[0].file.str(), file);
  EXPECT_EQ(failures[0].message.str(), message);
  ASSERT_EQ(reg.failures.size(), 1u);
  EXPECT_EQ(reg.failures[0].file, file);
  EXPECT_EQ(reg.failures[0].message, message);
}

// The names the start-up gave: the first `count` types of Status, then every type of the
// other three files.
void expectStatusNamedUpTo(std::size_t count) {
  Names want(kQualified.begin(), kQualified.begin() + static_cast<long>(count));
  want.insert(want.end(), kQualified.begin() + 22, kQualified.end());
  EXPECT_EQ(namedTypes(), want);
}

bool inStatusFile(std::string const& qualified) {
  return std::find(kQualified.begin(), kQualified.begin() + 22, qualified) !=
         kQualified.begin() + 22;
}

// The three files after Status started up whole, handles included.
void expectOtherFilesComplete(Testing::RecordingRegistry const& reg, ProbeReport const& r) {
  auto const segs = segments(reg);
  ASSERT_EQ(segs.size(), 4u);
  std::uint64_t accesses = segs[0].front().pointerAccesses;
  for (std::size_t i = 1; i < segs.size(); ++i) {
    expectCompleteRun(files()[i], segs[i], r, accesses);
    accesses = segs[i].front().pointerAccesses;
  }
  EXPECT_EQ(r.handles.size(), 95u);
  for (auto const& h : r.handles)
    if (!inStatusFile(h.type)) {
      EXPECT_NE(h.value, nullptr) << h.type << "." << h.attr;
    }
  expectHandlesMatchTheirTypes(r, [](std::string const& t) { return !inStatusFile(t); });
}

// The registration fails inside the file's first descriptor access, before anything is named:
// the file stays unnamed and without handles, its registration flag stays set.
TEST(Load, AFailingRegistrationLeavesItsFileUnnamedAndTheOthersWhole) {
  VORN_LOAD_CHILD_ONLY();
  auto reg = installRecorder();
  reg->throwOwner = "Status";
  reg->throwAttr = "numVrfs";
  ProbeReport const& r = Testing::Load::load();
  expectOneFailure(*reg, "Status", "injected failure at Status.numVrfs");
  expectStatusNamedUpTo(0);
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
  // The types described before the failure stay described.
  EXPECT_EQ(typeNamed(r, "LemRouteStats").type->attributeQ().size(), 5u);
  for (auto const& h : r.handles)
    if (inStatusFile(h.type)) {
      EXPECT_EQ(h.value, nullptr) << "no lookup ran: " << h.type << "." << h.attr;
    }
  expectOtherFilesComplete(*reg, r);
  // The flag is set: later accesses and the registration return at once.
  EXPECT_EQ(r.globalCallsAtEnd, r.globalCallsAfterLoad);
}

// A descriptor cannot be built: the types before it are named, it and the later ones are not,
// and the file's last registration attempt does not run.
TEST(Load, AFailingDescriptorCreationStopsItsFileAtThatType) {
  VORN_LOAD_CHILD_ONLY();
  auto reg = installRecorder();
  reg->activityIs(Orv::newObject<Orv::IntrospectionReactor::Activity>(0));
  static_assert(sizeof(Orv::OrvType) != sizeof(Orv::OrvTypeAttr));
  (void)Orv::Entity::_fwkType(); // the runtime's own descriptor, built on first use
  // Inactive, the descriptors are built one by one in declaration order: Status is the 20th.
  auto const before = Orv::IntrospectionReactor::globalCalls();
  Testing::Load::failAllocation(sizeof(Orv::OrvType), 19);
  ProbeReport const& r = Testing::Load::load(false);
  EXPECT_FALSE(Testing::Load::allocationFailurePending());
  expectOneFailure(*reg, "Status", std::bad_alloc().what());
  expectStatusNamedUpTo(19);
  // 20 registration tries in Status (the 20th before the failing allocation), none at its
  // end; 6, 3 and 4 in the other files; one for the failure's report.
  EXPECT_EQ(r.globalCallsAfterLoad - before, 20u + 6u + 3u + 4u + 1u);
  EXPECT_TRUE(reg->calls.empty());
  EXPECT_EQ(r.handles.size(), 95u);
  for (auto const& h : r.handles)
    EXPECT_EQ(h.value, nullptr);
}

// A type cannot be named (its name is taken): the types before it are named with all their
// handles, it and the later types of its file get neither.
TEST(Load, AFailingNamingStopsItsFileAtThatType) {
  VORN_LOAD_CHILD_ONLY();
  Orv::Ptr<Orv::OrvType> const squatter = Orv::newObject<Orv::OrvType>(Orv::String8("Squatter"));
  squatter->referencesLeak();
  Orv::OrvType::typeNodeIs(squatter.ptr(),
                           Orv::Name("Hardware::VornL3Unicast::AradVxlanRoutingStatus"));
  auto reg = installRecorder();
  ProbeReport const& r = Testing::Load::load();
  expectOneFailure(*reg, "Status",
                   "OrvType::typeNodeIs: Hardware::VornL3Unicast::AradVxlanRoutingStatus already "
                   "names another descriptor");
  Names want(kQualified.begin(), kQualified.begin() + 20);
  want.insert(want.begin() + 0, "Hardware::VornL3Unicast::AradVxlanRoutingStatus");
  want.insert(want.end(), kQualified.begin() + 22, kQualified.end());
  EXPECT_EQ(namedTypes(), want);
  // The lookups of a type come right after its naming, before the next type is named.
  EXPECT_EQ(nonNull(handlesOf(r, "Hardware::VornL3Unicast::Status")), 61u);
  EXPECT_EQ(nonNull(handlesOf(r, "Hardware::VornL3Unicast::AradVxlanRoutingStatus")), 0u);
  EXPECT_EQ(nonNull(handlesOf(r, "Hardware::VornL3Unicast::RestartCompletionStatus")), 0u);
  // The registration had run whole inside the first access.
  EXPECT_EQ(count(segments(*reg)[0], "handleType("), 22u);
  expectOtherFilesComplete(*reg, r);
}

// A handle lookup fails: the handles before it are filled, the later ones and the later types
// are not.
TEST(Load, AFailingHandleLookupStopsItsFileAtThatHandle) {
  VORN_LOAD_CHILD_ONLY();
  // What the lookup of Status's second handle allocates for its name.
  { Orv::String8 const probe("statusUpdatedTime"); }
  std::size_t const nameSize = Testing::Load::lastAllocationSize();
  auto reg = installRecorder();
  // Armed once the Status file's registration closed its last scope: the next allocation of
  // that size is the lookup's name (no other name of 17 characters is built in between).
  reg->afterEachCall = [nameSize](Testing::RecordingRegistry& rr) {
    if (rr.calls.back().text == "handleScopeExit()" && rr.openScopes() == 1 &&
        segments(rr).size() == 1)
      Testing::Load::failAllocation(nameSize);
  };
  ProbeReport const& r = Testing::Load::load();
  reg->afterEachCall = nullptr;
  EXPECT_FALSE(Testing::Load::allocationFailurePending());
  expectOneFailure(*reg, "Status", std::bad_alloc().what());
  expectStatusNamedUpTo(20);
  auto const status = handlesOf(r, "Hardware::VornL3Unicast::Status");
  ASSERT_EQ(status.size(), 61u);
  EXPECT_NE(status[0], nullptr);
  EXPECT_EQ(nonNull(status), 1u);
  EXPECT_EQ(nonNull(handlesOf(r, "Hardware::VornL3Unicast::LemRouteStats")), 4u);
  EXPECT_EQ(nonNull(handlesOf(r, "Hardware::VornL3Unicast::AradVxlanRoutingStatus")), 0u);
  expectOtherFilesComplete(*reg, r);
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
  EXPECT_EQ(failuresText(), "");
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

namespace {

constexpr char const* kRouteStatsText =
    "Value('Hardware::VornL3Unicast::RouteStats', ** {'routes': 7})";

// Field 2 of a value wrapper, read by id.
std::uint64_t routesOf(Orv::Ptr<Orv::GenericIf> const& w) {
  Orv::Ptr<Orv::GenericIf> const field =
      w->attributeOp({2, Orv::GenericIf::AttributeOp::opGet}, nullptr, nullptr);
  return *static_cast<std::uint64_t const*>(
      field->voidPtrIs(Orv::Builtin<unsigned long long>::_fwkType()));
}

// Unregistered, a value descriptor has no field attributes: a field is not found by name (the
// base's answer), while a read by id still goes to the field.
TEST(Load, WithTheRegistryInactiveAValueKnowsNoFieldNameButReadsById) {
  VORN_LOAD_CHILD_ONLY();
  auto reg = installRecorder();
  reg->activityIs(Orv::newObject<Orv::IntrospectionReactor::Activity>(0));
  (void)Testing::Load::load();
  Orv::OrvType const* routeStats = named("Hardware::VornL3Unicast::RouteStats");
  ASSERT_NE(routeStats, nullptr);
  Orv::Ptr<Orv::GenericIf> const w = routeStats->genericIf(Orv::String8(kRouteStatsText), false);
  EXPECT_EQ(w->attributeId(Orv::String8("routes")), Orv::GenericIf::kNoAttributeId);
  EXPECT_EQ(routesOf(w), 7u);
}

// The types library is marked to stay: once its last user closed it, the runtime's descriptors
// still reach working code.
TEST(Load, TheLibraryStaysMappedAfterItsLastUserClosesIt) {
  VORN_LOAD_CHILD_ONLY();
  (void)Testing::Load::load();
  Testing::Load::closeProbe();
  EXPECT_TRUE(Testing::Load::typesLibraryLoaded());
  Orv::OrvType const* status = named("Hardware::VornL3Unicast::Status");
  ASSERT_NE(status, nullptr);
  Orv::Ptr<Orv::Entity> e = status->newEntity(Orv::Name("after"), nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->fwkType(), status);
  EXPECT_EQ(e->name(), Orv::Name("after"));
  e = nullptr; // the entity's destructor is the library's too
  Orv::Ptr<Orv::GenericIf> const w =
      named("Hardware::VornL3Unicast::RouteStats")->genericIf(Orv::String8(kRouteStatsText), true);
  EXPECT_EQ(w->attributeId(Orv::String8("routes")), 2);
  EXPECT_EQ(routesOf(w), 7u);
}

} // namespace
