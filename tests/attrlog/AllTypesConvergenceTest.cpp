// Every entity type converges one way, source to mirror, under the room limits an endpoint
// accepts, from the smallest (one largest frame) upwards, kept in force through every settle.
// One run mounts each root type and drives it through its generic interface: singular values
// and counters set, entries set and deleted, collections cleared, children made, replaced,
// deleted and changed in turn, down the audit tree. The text sent in pieces changes while it
// is being sent, values near the frame limit fill the room, pacing switches, adapters remount
// in the middle of a resync, and the pair closes and joins again. After each settle that is
// checked, every mirror equals its source attribute by attribute, child by child; settle never
// reports a livelock; and nothing is left open or allocated at the end.
// VORN_CONVERGENCE_SEEDS asks for more seeds (1,000 by default); VORN_CONVERGENCE_SEED runs one.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "ConvergenceSteps.h"
#include "EntityState.h"
#include "Orv/Exception.h"
#include "support/AllEntities.h"
#include "support/AllocCounter.h"

namespace {

using namespace Testing;
namespace VL = Hardware::VornL3Unicast;
namespace Acl = Hardware::VornL3Unicast::AclRoute;
using Orv::Name;
using Orv::Ptr;
using Orv::String8;
using Orv::NboAttrLog::Endpoint;
using Orv::NboAttrLog::EndpointOptions;
using Op = Orv::GenericIf::AttributeOp;
using GPtr = Ptr<Orv::GenericIf>;

template <class... Xs> struct TypeList {};
using Roots =
    TypeList<VL::Request, VL::Status, VL::AradVxlanRoutingStatus, VL::RestartCompletionStatus,
             VL::AuditRequest, VL::AuditStatus, VL::CliConfig, Acl::Config, Acl::Status>;
using Everything = TypeList<VL::Request, VL::LemRouteStats, VL::Status, VL::AradVxlanRoutingStatus,
                            VL::RestartCompletionStatus, VL::AuditRequest, VL::TableFapAuditInfo,
                            VL::TableAuditInfo, VL::ShadowAuditInfo, VL::AuditStatus, VL::CliConfig,
                            Acl::Config, Acl::Status>;

// Calls f with the entity behind a wrapper as its own type; false when it is none of them.
template <class F, class... Xs> bool visitAs(Orv::GenericIf const& g, F&& f, TypeList<Xs...>) {
  Orv::OrvType const* const t = g.type();
  auto one = [&]<class X>(X*) {
    if (t != X::_fwkType())
      return false;
    f(*static_cast<X*>(g.voidPtrIs(Ptr<Orv::OrvType const>(t))));
    return true;
  };
  return (one(static_cast<Xs*>(nullptr)) || ...);
}

template <class F> bool visit(Ptr<Orv::Entity> const& e, F&& f) {
  return e && visitAs(*Orv::OrvType::genericIf(e.ptr(), true), f, Everything{});
}

// The key operand of a child collection's member i.
template <class X> GPtr childKey(GenericAttr<X> const& a, unsigned i) {
  std::string const k = std::to_string(i);
  if (a.keyText == "fapName")
    return genericOf(String8(k), true);
  return genericOf(Name(String8(k)), true);
}

// The whole state under an entity: its own attributes, then each child's, by path.
template <class X> void deepState(X& x, std::string const& path, std::vector<std::string>& out) {
  for (std::string& s : stateOf(Ptr<X>(&x)))
    out.push_back(path + s);
  GPtr const w = X::_fwkType()->genericIf_(&x, true);
  auto child = [&](GPtr const& g, std::string const& where) {
    if (!g)
      return;
    ASSERT_TRUE(visitAs(
        *g,
        [&](auto& c) {
          out.push_back(where + "=" + c.name().str());
          deepState(c, where + "/", out);
        },
        Everything{}));
  };
  for (GenericAttr<X> const& a : EntityInfo<X>::genericAttrs()) {
    if (a.kind == "child")
      child(w->attributeOp(Op{a.id, Op::opGet}, nullptr, nullptr), path + a.name);
    if (a.kind != "childCollection")
      continue;
    for (auto it = w->attributeIteratorConst(a.id); w->attributeIterator_nonNull(it);
         w->attributeIterator_iterInc(it))
      child(w->attributeIterator_iterObj(it),
            path + a.name + "[" + w->attributeIterator_iterKey(it)->strRep().str() + "]");
  }
}

// The entity behind a wrapper and every entity under it, as wrappers that may change them.
template <class X> void collect(X& x, std::vector<GPtr>& out) {
  GPtr const w = X::_fwkType()->genericIf_(&x, false);
  out.push_back(w);
  auto child = [&](GPtr const& g) {
    if (!g)
      return;
    ASSERT_TRUE(visitAs(
        *g, [&](auto& c) { collect(c, out); }, Everything{}));
  };
  for (GenericAttr<X> const& a : EntityInfo<X>::genericAttrs()) {
    if (a.kind == "child")
      child(w->attributeOp(Op{a.id, Op::opGet}, nullptr, nullptr));
    if (a.kind == "childCollection")
      for (auto it = w->attributeIteratorConst(a.id); w->attributeIterator_nonNull(it);
           w->attributeIterator_iterInc(it))
        child(w->attributeIterator_iterObj(it));
  }
}

std::vector<std::string> deepStateOf(Ptr<Orv::Entity> const& e) {
  std::vector<std::string> out;
  if (!visit(e, [&](auto& x) { deepState(x, "", out); }))
    out.push_back("none");
  return out;
}

// The value each singular attribute of X starts at, so a change can also go back to it. Made
// once for the process.
template <class X> std::map<Orv::AttributeId, GPtr> const& initialValues() {
  static std::map<Orv::AttributeId, GPtr> const* const cache = [] {
    auto* m = new std::map<Orv::AttributeId, GPtr>(); // NOLINT: kept for the process
    Ptr<X> const fresh = EntityInfo<X>::make(Name("fresh"));
    GPtr const w = X::_fwkType()->genericIf_(fresh.ptr(), true);
    for (GenericAttr<X> const& g : EntityInfo<X>::genericAttrs())
      if (g.value && (g.kind == "singular" || g.kind == "counter"))
        (*m)[g.id] = w->attributeOp(Op{g.id, Op::opGet}, nullptr, nullptr)->clone();
    return m;
  }();
  return *cache;
}
template <class... Xs> void makeInitialValues(TypeList<Xs...>) { (initialValues<Xs>(), ...); }

class Run {
public:
  explicit Run(unsigned seed) : rng_(seed) {
    // From the smallest room an endpoint accepts upwards; kept for the whole run.
    options_.roomLimit = pickOf<std::size_t>({Orv::NboAttrLog::kMaxFrameBytes,
                                              Orv::NboAttrLog::kMaxFrameBytes + 1 + pick(2000),
                                              48000, 100000, EndpointOptions().roomLimit});
    options_.ringCapacity = pickOf<std::size_t>({Orv::NboAttrLog::kMaxFrameBytes, 65536});
    options_.flowOutBudget = pickOf<unsigned>({1, 3, 10, UINT_MAX});
    options_.deferredMode = pick(2) == 0;
    trace_ << "room " << options_.roomLimit << ", ring " << options_.ringCapacity << ", budget "
           << options_.flowOutBudget << ": ";
    addRoots(Roots{});
    for (auto& s : sources_) // some state before the mount, for the first resyncs to slice
      for (int i = 0; i < 4; ++i)
        change(s);
    connect();
    for (auto& s : sources_)
      adapters_.push_back(a_->mount(s));
  }

  std::string trace() const { return trace_.str(); }

  ::testing::AssertionResult step() {
    unsigned const what = pick(100);
    if (what < 55)
      change(sources_[pick(static_cast<unsigned>(sources_.size()))]);
    else if (what < 77)
      partialDelivery();
    else if (what < 82)
      a_->options().flowOutBudget = pickOf<unsigned>({1, 2, 3, 10, UINT_MAX});
    else if (what < 86)
      switchMode();
    else if (what < 92)
      remount();
    else if (what < 95)
      reconnect();
    else
      return settleAndCompare();
    return ::testing::AssertionSuccess();
  }

  // Settles under the drawn room limit and compares every mirror with its source.
  ::testing::AssertionResult settleAndCompare() {
    trace_ << "settle ";
    try {
      (void)Orv::NboAttrLog::settle(*a_, *b_);
    } catch (Orv::InternalException const& e) {
      return ::testing::AssertionFailure() << e.what();
    }
    if (a_->out()->roomLimit() != options_.roomLimit)
      return ::testing::AssertionFailure() << "the room limit changed";
    if (auto r = quiet(*a_); !r)
      return r << " (source end)";
    if (auto r = quiet(*b_); !r)
      return r << " (mirror end)";
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      Orv::Dir::Entry* entry = b_->root()->entry(sources_[i]->name());
      std::vector<std::string> const want = deepStateOf(sources_[i]);
      std::vector<std::string> const got = deepStateOf(entry ? entry->entity() : nullptr);
      if (got != want)
        return ::testing::AssertionFailure()
               << sources_[i]->name().str() << ": " << ::testing::PrintToString(got) << "\n vs "
               << ::testing::PrintToString(want);
    }
    return ::testing::AssertionSuccess();
  }

private:
  unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  template <class T> T pickOf(std::initializer_list<T> xs) {
    return *(xs.begin() + pick(static_cast<unsigned>(xs.size())));
  }

  template <class... Xs> void addRoots(TypeList<Xs...>) {
    (sources_.push_back(EntityInfo<Xs>::make(Name(String8("r" + std::to_string(sources_.size()))))),
     ...);
  }

  void connect() {
    a_ = std::make_unique<Endpoint>(++nonce_, options_);
    b_ = std::make_unique<Endpoint>(++nonce_, options_);
    Orv::NboAttrLog::connectPair(*a_, *b_, options_);
    b_->options().initialSync = false; // the mirrors owe their sources nothing
    b_->options().deferredMode = false;
  }

  // One random change of the root or of any entity under it.
  void change(Ptr<Orv::Entity> const& root) {
    std::vector<GPtr> all;
    ASSERT_TRUE(visit(root, [&](auto& x) { collect(x, all); }));
    GPtr const& target = all[pick(static_cast<unsigned>(all.size()))];
    ASSERT_TRUE(visitAs(
        *target, [&](auto& x) { changeOne(x); }, Everything{}));
  }

  // One random change of x's own attributes; its children's attributes are a third of them.
  template <class X> void changeOne(X& x) {
    std::vector<GenericAttr<X>> attrs, children;
    for (GenericAttr<X> const& a : EntityInfo<X>::genericAttrs())
      if (a.kind == "child" || a.kind == "childCollection")
        children.push_back(a);
      else if (a.kind != "ctorArg")
        attrs.push_back(a);
    if (attrs.empty() || (!children.empty() && pick(3) == 0))
      attrs = children;
    if (attrs.empty())
      return;
    GenericAttr<X> const& a = attrs[pick(static_cast<unsigned>(attrs.size()))];
    GPtr const w = X::_fwkType()->genericIf_(&x, false);
    unsigned const k = pick(5);
    unsigned const how = pick(8);
    trace_ << EntityInfo<X>::name << "." << a.name << "/" << k << "/" << how << " ";
    if constexpr (std::is_same_v<X, VL::AuditRequest>)
      if (a.name == "tableToAudit" && how < 6) {
        std::size_t const n = pickOf<std::size_t>({0, 3, 4095, 4097, 20000, 70000});
        x.tableToAuditIs(String8(std::string(n, static_cast<char>('a' + pick(26)))));
        return;
      }
    if constexpr (std::is_same_v<X, VL::Status>)
      if (a.name == "aradLpmStats" && how < 4) {
        VL::LpmStats v;
        v.routes = k;
        v.tbaStats = String8(std::string(kLargestTbaStats - pick(3) * pick(9000), 'b'));
        x.aradLpmStatsIs(v);
        return;
      }
    if (a.kind == "singular" || a.kind == "counter") {
      if (a.value)
        (void)w->attributeOp(Op{a.id, Op::opSet}, nullptr,
                             how < 5 ? a.value() : initialValues<X>().at(a.id));
    } else if (a.kind == "ordered" || a.kind == "hashed") {
      for (CollectionProbe<X> const& c : EntityInfo<X>::collections())
        if (c.id == a.id)
          how < 5 ? c.set(x, k) : how < 7 ? (void)c.del(x, k) : c.delAll(x);
    } else if (a.kind == "child") {
      if (how < 6) // made, found again, or replaced by one of another name
        (void)w->attributeOp(
            Op{a.id, Op::opSet}, nullptr,
            Orv::GenericIf::List_::List_Is({genericOf(Name(String8(k % 2 ? "c1" : "c2")), true)}));
      else
        (void)w->attributeOp(Op{a.id, Op::opDel}, nullptr, nullptr);
    } else if (a.kind == "childCollection") {
      if (how < 6)
        (void)w->attributeOp(Op{a.id, Op::opSet}, nullptr,
                             Orv::GenericIf::List_::List_Is({childKey(a, k)}));
      else
        (void)w->attributeOp(Op{a.id, Op::opDel}, childKey(a, k), nullptr);
    }
  }

  void partialDelivery() { Testing::partialDelivery(*a_, *b_, pick(4), trace_); }

  void switchMode() { switchPacing(*a_, pick(2) == 0, trace_); }

  // A root's adapter remounts on the same output, cutting whatever it was sending.
  void remount() {
    std::size_t const i = pick(static_cast<unsigned>(adapters_.size()));
    trace_ << "remount" << i << " ";
    adapters_[i]->doRemountSelf(a_->output());
  }

  // The pair closes; a new one is joined, the mirrors kept by b's side under their names, the
  // sources' adapters remounted on the new output and announced again.
  void reconnect() {
    trace_ << "reconnect ";
    std::vector<Name> names;
    for (auto& s : sources_)
      names.push_back(s->name());
    reconnectPair(a_, b_, names, adapters_, [this] { connect(); });
  }

  std::mt19937 rng_;
  EndpointOptions options_;
  std::uint32_t nonce_ = 0;
  std::unique_ptr<Endpoint> a_, b_;
  std::vector<Ptr<Orv::Entity>> sources_;
  std::vector<Ptr<Orv::Entity::OrvNboAttrLogSa>> adapters_;
  std::ostringstream trace_;
};

::testing::AssertionResult runSeed(unsigned seed) {
  Run run(seed);
  ::testing::AssertionResult r = ::testing::AssertionSuccess();
  for (int i = 0; i < 60 && r; ++i)
    r = run.step();
  if (r)
    r = run.settleAndCompare();
  if (!r)
    r << "\n steps: " << run.trace();
  return r;
}

TEST(Convergence, EveryTypeConvergesUnderEveryAcceptedRoomLimit) {
  runConvergenceSeeds(
      1000,
      [] {
        // What the process keeps (descriptors, the tables of each collection type) is built
        // when a run first touches it; these seeds lie outside the range that is counted.
        for (unsigned warm = 0; warm < 20; ++warm)
          ASSERT_TRUE(runSeed(0x80000000u + warm));
        makeInitialValues(Everything{});
      },
      runSeed);
}

} // namespace
