// The audit, CLI and ACL entities replicated end to end: one endpoint holds the sources, the
// other the mirrors the reader builds, joined by the in-memory pair with a room limit, a small
// flow-out budget (so every resync is sliced by continueFlowOut()) and a text long enough to go
// in many pieces. Random changes to all eight types, an audit tree three levels deep grown and
// pruned, adapters that cannot get an entity id (a suspension) and remounts that cut a resync
// (an abort) all settle to a peer equal to the source, and every reactor on the peer hears each
// effective change and nothing that was not touched.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orv/Endpoint.h"
#include "Orv/GenericIf.h"
#include "VornL3Unicast/AclIntf.h"
#include "VornL3Unicast/AuditStatus.h"
#include "VornL3Unicast/Reflection/Wrapper.h"
#include "VornL3Unicast/Testing/AclIntfRecorders.h"
#include "VornL3Unicast/Testing/AuditStatusRecorders.h"
#include "VornL3Unicast/Testing/VornL3CliConfigRecorders.h"
#include "VornL3Unicast/VornL3CliConfig.h"
#include "support/Attach.h"
#include "support/Listeners.h"

namespace Testing {
// The generic value the attribute tables hand out (only their ids and kinds are used here).
template <class T> Orv::Ptr<Orv::GenericIf> genericOf(T const& value, bool isConst) {
  return Hardware::VornL3Unicast::Reflection::wrapValue<T>(value, isConst);
}
} // namespace Testing

namespace {

using namespace Testing;
namespace VL = Hardware::VornL3Unicast;
namespace Acl = Hardware::VornL3Unicast::AclRoute;
using Orv::Name;
using Orv::Ptr;
using Orv::String8;
using Orv::NboAttrLog::Endpoint;
using Op = Orv::GenericIf::AttributeOp;
using Vlan = Bridging::VlanIdOrNone;

// Every logged attribute of every entity, keyed by the reactor call that announces a change
// of it ("path:onAttr()" or "path:onAttr(key)"), valued by its text ("present" for a child).
using State = std::map<std::string, std::string>;

std::string handlerOf(std::string const& name) {
  std::string h = "on" + name;
  h[2] = static_cast<char>(std::toupper(static_cast<unsigned char>(h[2])));
  return h;
}

template <class X>
void stateOf(Ptr<X> const& e, std::string const& path, bool quoteKeys, State& out) {
  Ptr<Orv::GenericIf> const w = X::_fwkType()->genericIf_(e.ptr(), true);
  for (GenericAttr<X> const& a : EntityInfo<X>::genericAttrs()) {
    if (a.id < 258)
      continue; // not logged: the name and the key the child is made with
    std::string const on = path + ":" + handlerOf(a.name);
    if (a.kind == "ordered" || a.kind == "hashed" || a.kind == "childCollection") {
      for (auto it = w->attributeIteratorConst(a.id); w->attributeIterator_nonNull(it);
           w->attributeIterator_iterInc(it)) {
        std::string k = w->attributeIterator_iterKey(it)->strRep().str();
        if (quoteKeys)
          k = "'" + k + "'";
        out[on + "(" + k + ")"] = a.kind == "childCollection"
                                      ? "present"
                                      : w->attributeIterator_iterObj(it)->strRep().str();
      }
    } else {
      out[on + "()"] = w->attributeOp(Op{a.id, Op::opGet}, nullptr, nullptr)->strRep().str();
    }
  }
}

// The five roots on one end (sources, or the mirrors the reader made).
struct Roots {
  Ptr<VL::AuditRequest> req;
  Ptr<VL::AuditStatus> st;
  Ptr<VL::CliConfig> cli;
  Ptr<Acl::Config> cfg;
  Ptr<Acl::Status> sts;
};

template <class X> Ptr<X> mirrorOf(Endpoint& ep, char const* name) {
  Orv::Dir::Entry* entry = ep.root()->entry(Name(name));
  return Ptr<X>(entry ? dynamic_cast<X*>(entry->entity().ptr()) : nullptr);
}

Roots mirrorsOn(Endpoint& ep) {
  return {mirrorOf<VL::AuditRequest>(ep, "req"), mirrorOf<VL::AuditStatus>(ep, "st"),
          mirrorOf<VL::CliConfig>(ep, "cli"), mirrorOf<Acl::Config>(ep, "cfg"),
          mirrorOf<Acl::Status>(ep, "sts")};
}

// Visits the three levels of the audit tree below `st` with their paths.
template <class F> void forTree(Ptr<VL::AuditStatus> const& st, F&& f) {
  for (auto i = st->auditInfoIteratorConst(); i; i.advance()) {
    Ptr<VL::ShadowAuditInfo> const s(i.node());
    std::string const ps = "st/" + s->name().str();
    f(s, ps);
    for (auto j = s->tableIteratorConst(); j; j.advance()) {
      Ptr<VL::TableAuditInfo> const t(j.node());
      std::string const pt = ps + "/" + t->name().str();
      f(t, pt);
      for (auto k = t->perFapInfoIteratorConst(); k; k.advance()) {
        Ptr<VL::TableFapAuditInfo> const fap(k.node());
        f(fap, pt + "/" + fap->orvHashKey().str());
      }
    }
  }
}

State stateOf(Roots const& r) {
  State s;
  if (!r.req || !r.st || !r.cli || !r.cfg || !r.sts)
    return {{"missing", "a root"}};
  stateOf(r.req, "req", false, s);
  stateOf(r.st, "st", false, s);
  stateOf(r.cli, "cli", false, s);
  stateOf(r.cfg, "cfg", false, s);
  stateOf(r.sts, "sts", false, s);
  forTree(r.st, [&](auto const& e, std::string const& p) { stateOf(e, p, false, s); });
  return s;
}

// A tagged recorder on every mirror entity, attached once per entity; all share one log.
class Listeners : public Testing::Listeners {
public:
  void listenAll(Roots const& r) {
    listen(r.req, "req");
    listen(r.st, "st");
    listen(r.cli, "cli");
    listen(r.cfg, "cfg");
    listen(r.sts, "sts");
    if (r.st)
      forTree(r.st, [&](auto const& e, std::string const& p) { listen(e, p); });
  }
  std::set<std::string> take() {
    Log const heard = Testing::Listeners::take();
    return {heard.begin(), heard.end()};
  }
};

std::string pathPrefix(std::string const& key) { return key.substr(0, key.find(':')); }

// One seeded run. Gives a failure text, or "" when every check held.
struct SeededRun {
  explicit SeededRun(unsigned seed, int steps) : seed_(seed), steps_(steps), rng_(seed) {}

  ::testing::AssertionResult go() {
    Orv::NboAttrLog::EndpointOptions o;
    std::size_t const room = 1500 + rng_() % 3000;
    o.flowOutBudget = 1 + rng_() % 3;
    o.deferredMode = rng_() % 2 == 0;
    o.pieceSize = 256 + rng_() % 512;
    o.logTransactions = true; // aborts() counts the peer's
    Orv::NboAttrLog::connectPair(a_, b_, o);
    a_.out()->maxMessageSizeIs(1024);
    a_.out()->roomLimitIs(room);      // a few frames of the narrowed size (the test hook)
    b_.options().initialSync = false; // the mirrors owe the sources nothing
    b_.options().deferredMode = false;
    what_ = "seed " + std::to_string(seed_) + " (room " + std::to_string(room) + ", budget " +
            std::to_string(o.flowOutBudget) + (o.deferredMode ? ", deferred" : ", immediate") + ")";

    src_.req = Orv::newObject<VL::AuditRequest>(Name("req"));
    src_.st = Orv::newObject<VL::AuditStatus>(Name("st"));
    src_.cli = Orv::newObject<VL::CliConfig>(Name("cli"));
    src_.cfg = Orv::newObject<Acl::Config>(Name("cfg"));
    src_.sts = Orv::newObject<Acl::Status>(Name("sts"));
    // Some state before the mount, so the first resync has members to slice.
    for (int i = 0; i < 12; ++i)
      change();
    sas_ = {a_.mount(src_.req), a_.mount(src_.st), a_.mount(src_.cli), a_.mount(src_.cfg),
            a_.mount(src_.sts)};
    if (auto r = settle(); !r)
      return r;
    Roots const m = mirrorsOn(b_);
    if (stateOf(m) != stateOf(src_))
      return fail("after the first resync", stateOf(src_), stateOf(m));
    bFrames_ = b_.out()->framesQueued();
    heard_.listenAll(m);
    State before = stateOf(src_);
    std::set<std::string> touched;
    for (int step = 0; step < steps_; ++step) {
      step_ = step;
      int const n = 1 + static_cast<int>(rng_() % 4);
      for (int i = 0; i < n; ++i)
        touched.insert(change());
      if (rng_() % 8 == 0) {
        // A remount on the same output: a resync it cuts owes the peer an abort, and the
        // entity is sent again from the start; the audit tree's root detaches its children's
        // adapters on the way.
        Ptr<Orv::Entity::OrvNboAttrLogSa> const& sa =
            sas_[kRemountable[rng_() % std::size(kRemountable)]];
        sa->doRemountSelf(a_.output());
        touched.insert("remount");
      }
      // A few walks only, so that the next changes meet a resync or a text in the middle.
      for (int k = static_cast<int>(rng_() % 3); k > 0; --k) {
        (void)Orv::NboAttrLog::deliver(a_, b_);
        (void)b_.pump();
        (void)a_.runFlowOuts();
      }
      if (rng_() % 3 != 0)
        continue; // more changes before the peer is checked
      if (auto r = settle(); !r)
        return r << ", step " << step;
      State const now = stateOf(src_);
      Roots const mm = mirrorsOn(b_);
      State const peer = stateOf(mm);
      if (peer != now)
        return fail("step " + std::to_string(step), now, peer);
      if (auto r = heardOnly(before, now, touched); !r)
        return r << ", step " << step;
      before = now;
      touched.clear();
      heard_.listenAll(mm);
      if (b_.out()->framesQueued() != bFrames_)
        return ::testing::AssertionFailure() << what_ << ": the peer sent something back";
    }
    return ::testing::AssertionSuccess();
  }

  // What the run went through: announcements refused an entity id, and aborts the peer heard.
  [[nodiscard]] unsigned refusedIds() const { return refusedIds_; }
  [[nodiscard]] unsigned textsChangedMidSend() const { return midText_; }
  [[nodiscard]] unsigned aborts() const {
    unsigned n = 0;
    for (Endpoint::TransactionCall const& c : b_.transactionLog())
      n += c.type == Orv::StreamAdapter::transactionAbort ? 1 : 0;
    return n;
  }
  [[nodiscard]] std::string what() const { return what_ + ", step " + std::to_string(step_); }

  ~SeededRun() {
    a_.close();
    b_.close();
  }

private:
  ::testing::AssertionResult settle() {
    try {
      (void)Orv::NboAttrLog::settle(a_, b_);
    } catch (std::exception const& e) {
      return ::testing::AssertionFailure() << what_ << ": settle raised " << e.what();
    }
    for (Endpoint* ep : {&a_, &b_})
      if (!ep->errors().empty())
        return ::testing::AssertionFailure()
               << what_ << ": " << (ep == &a_ ? "a" : "b") << " logged " << ep->errors().back().what
               << " (attribute " << ep->errors().back().attrId << ")";
    for (Endpoint* ep : {&a_, &b_})
      for (Orv::EntityId const& id : ep->demuxer()->reactorIds())
        if (ep->demuxer()->reactor(id)->orv_bitSet() & 0x10u)
          return ::testing::AssertionFailure() << what_ << ": 0x10 left set";
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult fail(std::string const& when, State const& want, State const& got) {
    auto r = ::testing::AssertionFailure();
    r << what_ << ", " << when << ": the peer differs:";
    for (auto const& [k, v] : want)
      if (auto it = got.find(k); it == got.end() || it->second != v)
        r << "\n  " << k << " source " << v << " peer "
          << (it == got.end() ? "(none)" : it->second);
    for (auto const& [k, v] : got)
      if (!want.count(k))
        r << "\n  " << k << " source (none) peer " << v;
    return r;
  }

  // Every effective change was heard on the peer, and nothing that was not touched. Changes
  // inside an entity made in this round are not checked (its recorder comes after it).
  ::testing::AssertionResult heardOnly(State const& before, State const& now,
                                       std::set<std::string> const& touched) {
    std::set<std::string> const heard = heard_.take();
    std::set<std::string> changed;
    for (auto const& [k, v] : now)
      if (auto it = before.find(k); it == before.end() || it->second != v)
        changed.insert(k);
    for (auto const& [k, v] : before)
      if (!now.count(k))
        changed.insert(k);
    for (std::string const& k : changed)
      if (listenedAllRound(k, before, touched) && !heard.count(k))
        return ::testing::AssertionFailure() << what_ << ": the peer did not hear " << k;
    bool const resent = touched.count("remount") != 0;
    for (std::string const& k : heard) {
      if (k.find("onZeroReferences") != std::string::npos)
        continue;
      if (!touched.count(k) && !changed.count(k) && !resent)
        return ::testing::AssertionFailure() << what_ << ": the peer heard " << k;
    }
    return ::testing::AssertionSuccess();
  }

  // Whether the peer's entity that announces `k` had its recorder for the whole round: it
  // existed before, and no collection above it was touched (a child deleted and made again
  // is a new entity on the peer too).
  static bool listenedAllRound(std::string const& k, State const& before,
                               std::set<std::string> const& touched) {
    std::string const path = pathPrefix(k);
    if (path.find('/') == std::string::npos)
      return true;
    static char const* const collection[] = {"onAuditInfo", "onTable", "onPerFapInfo"};
    std::size_t start = 0;
    for (int level = 0; level < 3; ++level) {
      std::size_t const slash = path.find('/', start);
      if (slash == std::string::npos)
        break;
      std::size_t const next = path.find('/', slash + 1);
      std::string const parent = path.substr(0, slash);
      std::string const name =
          path.substr(slash + 1, next == std::string::npos ? next : next - slash - 1);
      std::string const announced = parent + ":" + collection[level] + "('" + name + "')";
      if (touched.count(announced) || !before.count(announced))
        return false;
      start = slash + 1;
    }
    return true;
  }

  unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  std::string key(char const* stem, unsigned n) { return stem + std::to_string(pick(n)); }

  // One random change on the source; gives the reactor call it is announced by.
  std::string change() {
    unsigned const v = pick(4);
    switch (pick(22)) {
    case 0:
      src_.req->requestIdIs(v);
      return "req:onRequestId()";
    case 1:
    case 2: {
      // Empty, short or many pieces long.
      std::size_t const len = v == 0 ? 0 : v == 1 ? 5 : 2000 + pick(5000);
      std::string text(len, 'a');
      for (char& c : text)
        c = static_cast<char>('a' + pick(26));
      if (!sas_.empty() && sas_[0]->flowOut() && sas_[0]->flowOut()->valueIter())
        ++midText_; // a text is being sent in pieces
      src_.req->tableToAuditIs(String8(text));
      return "req:onTableToAudit()";
    }
    case 3:
      src_.req->bypassReportingIs(v % 2 != 0);
      return "req:onBypassReporting()";
    case 4:
      src_.req->statusClearRequestIdIs(v);
      return "req:onStatusClearRequestId()";
    case 5:
      src_.st->numAuditsIs(v);
      return "st:onNumAudits()";
    case 6:
      src_.st->auditDoneIdIs(v);
      return "st:onAuditDoneId()";
    case 7:
      src_.st->statusClearDoneIdIs(v);
      return "st:onStatusClearDoneId()";
    case 8: {
      std::string const k = key("d", 6);
      v ? src_.st->auditDoneIs(String8(k), v % 2 != 0) : (void)src_.st->auditDoneDel(String8(k));
      return "st:onAuditDone('" + k + "')";
    }
    case 9:
    case 10:
      return tree(v);
    case 11:
      src_.cli->aradIp6HostRouteInLemIs(v % 2 != 0);
      return "cli:onAradIp6HostRouteInLem()";
    case 12: {
      VL::LpmLevelBits bits;
      bits.level0 = static_cast<unsigned char>(v);
      bits.level5 = static_cast<unsigned char>(pick(3));
      src_.cli->lpmLevelBitsIs(bits);
      return "cli:onLpmLevelBits()";
    }
    case 13:
      src_.cli->ecmpPreferLocalIs(v % 2 != 0);
      return "cli:onEcmpPreferLocal()";
    default:
      return acl(pick(2) ? "cfg" : "sts", v);
    }
  }

  template <class A> std::string aclOn(A& e, std::string const& p, unsigned v) {
    unsigned const k = 1 + pick(40);
    std::string const ks = "(" + std::to_string(k) + ")";
    Vlan const vlan(static_cast<std::uint16_t>(k));
    switch (pick(4)) {
    case 0:
      v ? e.ipv6EgrAclOnVlanIs(vlan, v % 2 != 0) : (void)e.ipv6EgrAclOnVlanDel(vlan);
      return p + ":onIpv6EgrAclOnVlan" + ks;
    case 1:
      if (v)
        e.egrRaclVlanToFapmaskIs(vlan, v == 1 ? Dravel::Fapmask({1, 2})
                                              : Dravel::Fapmask({static_cast<unsigned char>(v)}));
      else
        (void)e.egrRaclVlanToFapmaskDel(vlan);
      return p + ":onEgrRaclVlanToFapmask" + ks;
    case 2:
      if (v) {
        Acl::Ipv4EgressAclLabel label;
        label.value = Vlan(static_cast<std::uint16_t>(v));
        e.ipv4EgAclLabelIs(vlan, label);
      } else {
        (void)e.ipv4EgAclLabelDel(vlan);
      }
      return p + ":onIpv4EgAclLabel" + ks;
    default:
      e.egressRaclSharingConfiguredIs(v % 2 != 0);
      return p + ":onEgressRaclSharingConfigured()";
    }
  }
  std::string acl(std::string const& p, unsigned v) {
    return p == "cfg" ? aclOn(*src_.cfg, p, v) : aclOn(*src_.sts, p, v);
  }

  // Grows, prunes or changes the audit tree. Now and then the next adapter made cannot get an
  // entity id, so the announcement is deferred with the walk suspended.
  std::string tree(unsigned v) {
    // Armed for the one change below that makes a child, disarmed after it.
    struct Arm {
      Endpoint& ep;
      unsigned& refused;
      ~Arm() {
        if (ep.options().failNextAdapterCreations == 0 && armed)
          ++refused;
        ep.options().failNextAdapterCreations = 0;
      }
      bool armed = false;
    } arm{a_, refusedIds_};
    if (pick(6) == 0) {
      a_.options().failNextAdapterCreations = 1;
      arm.armed = true;
    }
    std::string const s = key("s", 3);
    switch (pick(4)) {
    case 0:
      if (v == 0) {
        (void)src_.st->auditInfoDel(Name(s));
        return "st:onAuditInfo('" + s + "')";
      }
      (void)src_.st->auditInfoIs(Name(s));
      return "st:onAuditInfo('" + s + "')";
    case 1: {
      Ptr<VL::ShadowAuditInfo> const si = src_.st->auditInfo(Name(s));
      if (!si)
        return "nothing";
      std::string const t = key("t", 3);
      v == 0 ? (void)si->tableDel(Name(t)) : (void)si->tableIs(Name(t));
      return "st/" + s + ":onTable('" + t + "')";
    }
    default: {
      Ptr<VL::ShadowAuditInfo> const si = src_.st->auditInfo(Name(s));
      std::string const t = key("t", 3);
      Ptr<VL::TableAuditInfo> const ti = si ? si->table(Name(t)) : nullptr;
      if (!ti)
        return "nothing";
      std::string const f = key("fap", 3);
      std::string const p = "st/" + s + "/" + t;
      if (v == 0) {
        (void)ti->perFapInfoDel(String8(f));
        return p + ":onPerFapInfo('" + f + "')";
      }
      Ptr<VL::TableFapAuditInfo> fi = ti->perFapInfo(String8(f));
      if (!fi) {
        (void)ti->perFapInfoIs(String8(f));
        return p + ":onPerFapInfo('" + f + "')";
      }
      std::string const pf = p + "/" + f;
      switch (pick(5)) {
      case 0:
        fi->lastAuditTimeIs(Orv::Seconds(v + 0.5));
        return pf + ":onLastAuditTime()";
      case 1:
        fi->lastFixedTimeIs(Orv::Seconds(v + 0.25));
        return pf + ":onLastFixedTime()";
      case 2:
        fi->lastNumEntriesFixedIs(v);
        return pf + ":onLastNumEntriesFixed()";
      case 3:
        fi->totalEntriesFixedIs(v);
        return pf + ":onTotalEntriesFixed()";
      default:
        fi->totalUnreportedFixesIs(v);
        return pf + ":onTotalUnreportedFixes()";
      }
    }
    }
  }

  static constexpr std::size_t kRemountable[] = {0, 1, 2, 3, 4};
  unsigned seed_;
  int steps_;
  int step_ = -1;
  unsigned refusedIds_ = 0;
  unsigned midText_ = 0;
  std::mt19937 rng_;
  Endpoint a_{1};
  Endpoint b_{2};
  Roots src_;
  std::vector<Ptr<Orv::Entity::OrvNboAttrLogSa>> sas_;
  Listeners heard_;
  std::uint64_t bFrames_ = 0;
  std::string what_;
};

// VORN_E2E_SEEDS asks for more seeds, VORN_E2E_STEPS for longer runs.
TEST(EndToEndAudit, RandomChangesOfTheEightTypesSettleToTheSource) {
  char const* seedsEnv = std::getenv("VORN_E2E_SEEDS");
  char const* stepsEnv = std::getenv("VORN_E2E_STEPS");
  unsigned const seeds = seedsEnv ? static_cast<unsigned>(std::stoul(seedsEnv)) : 8;
  int const steps = stepsEnv ? std::stoi(stepsEnv) : 150;
  unsigned refused = 0, aborts = 0, midText = 0;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    SeededRun run(seed, steps);
    ::testing::AssertionResult r = ::testing::AssertionSuccess();
    try {
      r = run.go();
    } catch (std::exception const& e) {
      r = ::testing::AssertionFailure() << run.what() << ": raised " << e.what();
    }
    ASSERT_TRUE(r) << "(rerun with this seed first)";
    refused += run.refusedIds();
    aborts += run.aborts();
    midText += run.textsChangedMidSend();
  }
  EXPECT_GT(midText, 0u) << "no text was changed while its pieces were going out";
  EXPECT_GT(refused, 0u) << "no announcement was refused an entity id";
  EXPECT_GT(aborts, 0u) << "no resync was cut";
}

} // namespace
