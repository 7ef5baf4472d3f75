// A child that leaves its parent (deleted, replaced, cleared, or gone with an ancestor) takes
// its adapter out of the demuxer on both ends, and the child with everything below it is freed:
// a table over the five instantiating attributes and the ways of leaving, a random run against
// the source's tree as the model (remounts and reconnects included), and a long run of
// replacements, in memory and over a socket pair, after which live allocations, adapters and
// flow-outs are where one replacement left them. VORN_CHILD_REPLACEMENTS sets the long run's
// length (2,000 by default), VORN_MODEL_SEEDS the random run's seeds.
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConvergenceSteps.h"
#include "EntityState.h"
#include "Orv/Endpoint.h"
#include "Orv/SocketTransport.h"
#include "VornL3Unicast/AuditStatus.h"
#include "VornL3Unicast/Status.h"
#include "VornL3Unicast/Testing/AuditStatusRecorders.h"
#include "support/AllocCounter.h"
#include "support/Attach.h"

namespace {

using namespace Testing;
namespace VL = Hardware::VornL3Unicast;
using Orv::Name;
using Orv::Ptr;
using Orv::String8;
using Orv::NboAttrLog::Endpoint;
using Orv::NboAttrLog::EndpointOptions;
using AnySa = Orv::Entity::OrvNboAttrLogSa;

// The two roots on one end: the source's own, or the mirrors the reader made.
struct Tree {
  Ptr<VL::Status> s;
  Ptr<VL::AuditStatus> as;
};

Tree mirrorsOn(Endpoint& ep) {
  return {mirrorOf<VL::Status>(ep, "s"), mirrorOf<VL::AuditStatus>(ep, "as")};
}

// Every entity of a subtree with its path (parents first) and the reader of its state.
using StateText = std::string (*)(Orv::Entity&);
using Visit = std::function<void(Orv::Entity&, std::string const&, StateText)>;

template <class X> std::string stateText(Orv::Entity& e) {
  std::string out;
  for (std::string const& s : stateOf(Ptr<X>(static_cast<X*>(&e))))
    out += s + ";";
  return out;
}
template <class X> void visit(X& e, std::string const& p, Visit const& f) {
  f(e, p, &stateText<X>);
}

void walk(VL::LemRouteStats& e, std::string const& p, Visit const& f) { visit(e, p, f); }
void walk(VL::TableFapAuditInfo& e, std::string const& p, Visit const& f) { visit(e, p, f); }
void walk(VL::TableAuditInfo& e, std::string const& p, Visit const& f) {
  visit(e, p, f);
  for (auto i = e.perFapInfoIteratorConst(); i; i.advance())
    walk(*i.node(), p + "/" + i.node()->orvHashKey().str(), f);
}
void walk(VL::ShadowAuditInfo& e, std::string const& p, Visit const& f) {
  visit(e, p, f);
  for (auto i = e.tableIteratorConst(); i; i.advance())
    walk(*i.node(), p + "/" + i.node()->name().str(), f);
}
void walk(VL::AuditStatus& e, std::string const& p, Visit const& f) {
  visit(e, p, f);
  for (auto i = e.auditInfoIteratorConst(); i; i.advance())
    walk(*i.node(), p + "/" + i.node()->name().str(), f);
}
void walk(VL::Status& e, std::string const& p, Visit const& f) {
  visit(e, p, f);
  if (Ptr<VL::LemRouteStats> const c = e.lemV4RouteStats())
    walk(*c, p + "/v4:" + c->name().str(), f);
  if (Ptr<VL::LemRouteStats> const c = e.lemV6RouteStats())
    walk(*c, p + "/v6:" + c->name().str(), f);
}
template <class X> bool walkAs(Orv::Entity& e, Visit const& f) {
  auto* x = dynamic_cast<X*>(&e);
  if (x)
    walk(*x, "", f);
  return x != nullptr;
}
void walk(Orv::Entity& e, Visit const& f) {
  (void)(walkAs<VL::Status>(e, f) || walkAs<VL::LemRouteStats>(e, f) ||
         walkAs<VL::AuditStatus>(e, f) || walkAs<VL::ShadowAuditInfo>(e, f) ||
         walkAs<VL::TableAuditInfo>(e, f) || walkAs<VL::TableFapAuditInfo>(e, f));
}
void walk(Tree const& t, Visit const& f) {
  if (t.s)
    walk(*t.s, "s", f);
  if (t.as)
    walk(*t.as, "as", f);
}

// The whole tree as text, path by path.
std::vector<std::string> treeState(Tree const& t) {
  std::vector<std::string> out;
  walk(t, [&](Orv::Entity& e, std::string const& p, StateText state) {
    out.push_back(p + " " + state(e));
  });
  if (!t.s || !t.as)
    out.emplace_back("(a root missing)");
  return out;
}

// The end's demuxer holds exactly the adapters of the tree's entities, one each, and nothing
// more: no adapter of an entity that left, no flow-in, no flow-out after a settle.
::testing::AssertionResult holdsExactlyTheTree(Endpoint& ep, Tree const& t) {
  std::set<Orv::Entity const*> inTree;
  walk(t, [&](Orv::Entity& e, std::string const&, StateText) { inTree.insert(&e); });
  std::set<Orv::Entity const*> adapted;
  for (Orv::EntityId const& id : ep.demuxer()->reactorIds()) {
    Orv::Entity const* e = ep.demuxer()->reactor(id)->orvEntity();
    if (!inTree.count(e))
      return ::testing::AssertionFailure()
             << "adapter " << id.value() << " of " << (e ? e->name().str() : "nothing")
             << ", which is not in the tree";
    adapted.insert(e);
  }
  if (adapted.size() != inTree.size() || ep.demuxer()->reactors() != inTree.size())
    return ::testing::AssertionFailure()
           << ep.demuxer()->reactors() << " adapters for " << inTree.size() << " entities";
  if (ep.demuxer()->flowIns() || ep.demuxer()->flowOuts())
    return ::testing::AssertionFailure() << ep.demuxer()->flowIns() << " flow-ins, "
                                         << ep.demuxer()->flowOuts() << " flow-outs left";
  if (!ep.errors().empty())
    return ::testing::AssertionFailure() << "error: " << ep.errors().front().what;
  if (!ep.transactionLog().empty())
    return ::testing::AssertionFailure() << "a transaction log nobody asked for";
  return ::testing::AssertionSuccess();
}

// A child that left: only the test's handle holds it, only its parent holds anything below
// it, and no entity of it has an adapter on either end.
::testing::AssertionResult released(Ptr<Orv::Entity> const& gone, Endpoint& a, Endpoint& b) {
  // Collected first: a collection's iterator holds the entry it stands on.
  std::vector<std::pair<Orv::Entity*, std::string>> below;
  walk(*gone, [&](Orv::Entity& e, std::string const& p, StateText) { below.emplace_back(&e, p); });
  for (auto const& [e, p] : below) {
    if (e->references() != 1)
      return ::testing::AssertionFailure()
             << gone->name().str() << p << " still held " << e->references() << " times";
    for (Endpoint* ep : {&a, &b})
      if (e->orvNboAttrLogSa(Ptr<Orv::NboAttrLog::Out const>(ep->output().ptr())))
        return ::testing::AssertionFailure() << gone->name().str() << p << " keeps an adapter";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult converged(Endpoint& a, Endpoint& b, Tree const& src) {
  Tree const m = mirrorsOn(b);
  if (treeState(m) != treeState(src))
    return ::testing::AssertionFailure() << ::testing::PrintToString(treeState(m)) << "\n vs "
                                         << ::testing::PrintToString(treeState(src));
  if (auto r = holdsExactlyTheTree(a, src); !r)
    return r << " (source)";
  if (auto r = holdsExactlyTheTree(b, m); !r)
    return r << " (mirror)";
  return ::testing::AssertionSuccess();
}

// ---- the table ---------------------------------------------------------------------------------

// One instantiating attribute: how a tree gets a child there, where it is found, the ways it
// can leave its parent.
struct Way {
  char const* what;
  std::function<void(Tree const&)> leave;
};
struct Row {
  char const* attr;
  std::function<void(Tree const&)> make;
  std::function<Ptr<Orv::Entity>(Tree const&)> child;
  std::vector<Way> ways;
};

Ptr<VL::ShadowAuditInfo> shadow(Tree const& t) { return t.as->auditInfo(Name("sh")); }
Ptr<VL::TableAuditInfo> table(Tree const& t) {
  Ptr<VL::ShadowAuditInfo> const s = shadow(t);
  return s ? s->table(Name("t")) : nullptr;
}
// The audit tree three levels deep, each level with an attribute of its own set.
void growAuditTree(Tree const& t) {
  Ptr<VL::ShadowAuditInfo> const s = t.as->auditInfoIs(Name("sh"));
  Ptr<VL::TableAuditInfo> const tb = s->tableIs(Name("t"));
  tb->perFapInfoIs(String8("f"))->lastNumEntriesFixedIs(3);
  (void)tb->perFapInfoIs(String8("g"));
}

std::vector<Row> const& rows() {
  static std::vector<Row> const r = {
      {"Status.lemV4RouteStats",
       [](Tree const& t) { t.s->lemV4RouteStatsIs(Name("v4"))->routeCountIs(1, 2); },
       [](Tree const& t) { return Ptr<Orv::Entity>(t.s->lemV4RouteStats().ptr()); },
       {{"deleted", [](Tree const& t) { (void)t.s->lemV4RouteStatsDel(); }},
        {"replaced by another name",
         [](Tree const& t) { (void)t.s->lemV4RouteStatsIs(Name("w4")); }},
        {"deleted and set again",
         [](Tree const& t) {
           (void)t.s->lemV4RouteStatsDel();
           (void)t.s->lemV4RouteStatsIs(Name("v4"));
         }}}},
      {"Status.lemV6RouteStats",
       [](Tree const& t) { t.s->lemV6RouteStatsIs(Name("v6"))->prefixLenInLemIs(4, true); },
       [](Tree const& t) { return Ptr<Orv::Entity>(t.s->lemV6RouteStats().ptr()); },
       {{"deleted", [](Tree const& t) { (void)t.s->lemV6RouteStatsDel(); }},
        {"replaced by another name",
         [](Tree const& t) { (void)t.s->lemV6RouteStatsIs(Name("w6")); }}}},
      {"AuditStatus.auditInfo",
       growAuditTree,
       [](Tree const& t) { return Ptr<Orv::Entity>(shadow(t).ptr()); },
       {{"deleted", [](Tree const& t) { (void)t.as->auditInfoDel(Name("sh")); }},
        {"deleted and set again",
         [](Tree const& t) {
           (void)t.as->auditInfoDel(Name("sh"));
           (void)t.as->auditInfoIs(Name("sh"));
         }},
        {"cleared", [](Tree const& t) { t.as->auditInfoDelAll(); }}}},
      {"ShadowAuditInfo.table",
       growAuditTree,
       [](Tree const& t) { return Ptr<Orv::Entity>(table(t).ptr()); },
       {{"deleted", [](Tree const& t) { (void)shadow(t)->tableDel(Name("t")); }},
        {"cleared", [](Tree const& t) { shadow(t)->tableDelAll(); }},
        {"its parent deleted", [](Tree const& t) { (void)t.as->auditInfoDel(Name("sh")); }}}},
      {"TableAuditInfo.perFapInfo",
       growAuditTree,
       [](Tree const& t) { return Ptr<Orv::Entity>(table(t)->perFapInfo(String8("f")).ptr()); },
       {{"deleted", [](Tree const& t) { (void)table(t)->perFapInfoDel(String8("f")); }},
        {"deleted and set again",
         [](Tree const& t) {
           (void)table(t)->perFapInfoDel(String8("f"));
           (void)table(t)->perFapInfoIs(String8("f"));
         }},
        {"cleared", [](Tree const& t) { table(t)->perFapInfoDelAll(); }},
        {"its grandparent cleared", [](Tree const& t) { t.as->auditInfoDelAll(); }}}},
  };
  return r;
}

// A source a and its mirror b, with both roots mounted and replicated.
struct Pair {
  explicit Pair(EndpointOptions const& o) : a(1, o), b(2, o) {
    Orv::NboAttrLog::connectPair(a, b, o);
    sa = a.mount(src.s);
    asa = a.mount(src.as);
    settle();
  }
  void settle() { (void)Orv::NboAttrLog::settle(a, b); }
  Endpoint a, b;
  Tree src{Orv::newObject<VL::Status>(Name("s")), Orv::newObject<VL::AuditStatus>(Name("as"))};
  Ptr<AnySa> sa, asa;
};

TEST(ChildRelease, ALeavingChildsAdapterIsGoneOnBothEndsAfterTheSettle) {
  struct Timing {
    char const* what;
    bool deferred;
    bool settledFirst; // otherwise the child still owes its whole state when it leaves
  };
  Timing const timings[] = {{"immediate", false, true},
                            {"immediate, the child's state still owed", false, false},
                            {"deferred", true, true},
                            {"deferred, the child's state still owed", true, false}};
  for (Row const& row : rows())
    for (Way const& way : row.ways)
      for (Timing const& timing : timings) {
        SCOPED_TRACE(std::string(row.attr) + " " + way.what + ", " + timing.what);
        EndpointOptions o;
        o.deferredMode = timing.deferred;
        Pair p(o);
        row.make(p.src);
        if (timing.settledFirst)
          p.settle();
        Ptr<Orv::Entity> const child = row.child(p.src);
        ASSERT_NE(child, nullptr);
        Orv::EntityId id;
        {
          Ptr<AnySa> const csa =
              child->orvNboAttrLogSa(Ptr<Orv::NboAttrLog::Out const>(p.a.output().ptr()));
          ASSERT_NE(csa, nullptr);
          id = csa->entityId();
        }
        Ptr<Orv::Entity> mirrored = timing.settledFirst ? row.child(mirrorsOn(p.b)) : nullptr;
        if (timing.settledFirst) {
          ASSERT_NE(mirrored, nullptr);
        }
        way.leave(p.src);
        p.settle();
        EXPECT_TRUE(converged(p.a, p.b, p.src));
        EXPECT_EQ(p.a.demuxer()->reactor(id), nullptr);
        EXPECT_EQ(p.b.demuxer()->reactor(id), nullptr);
        EXPECT_TRUE(released(child, p.a, p.b)) << "the source's child";
        if (mirrored) {
          EXPECT_TRUE(released(mirrored, p.a, p.b)) << "the mirror's child";
        }
        if (HasFailure())
          return;
      }
}

// A child whose adapter on the source was switched off, or made a zombie, leaves as well.
TEST(ChildRelease, AnInactiveOrZombieAdapterLeavesWithItsChild) {
  struct State {
    char const* what;
    std::function<void(AnySa&)> set;
  };
  State const states[] = {{"switched off", [](AnySa& sa) { sa.hasNotificationActiveIs(false); }},
                          {"a zombie", [](AnySa& sa) { sa.orvDoZombieReactors(true); }}};
  for (Row const& row : rows())
    for (State const& state : states) {
      SCOPED_TRACE(std::string(row.attr) + ", its adapter " + state.what);
      Pair p{EndpointOptions{}};
      row.make(p.src);
      p.settle();
      Ptr<Orv::Entity> const child = row.child(p.src);
      state.set(*child->orvNboAttrLogSa(Ptr<Orv::NboAttrLog::Out const>(p.a.output().ptr())));
      row.ways.front().leave(p.src);
      p.settle();
      EXPECT_TRUE(converged(p.a, p.b, p.src));
      EXPECT_TRUE(released(child, p.a, p.b));
    }
}

// One source published on two connections: a subtree that leaves and that its user keeps has
// no adapter left on either, at any depth, and each mirror drops its copy; also on a
// connection whose peer has gone but which this end has not closed yet.
TEST(ChildRelease, AKeptSubtreeLeavesEveryConnectionOfItsSource) {
  Endpoint a1(1), b1(2), a2(3), b2(4);
  Orv::NboAttrLog::connectPair(a1, b1);
  Orv::NboAttrLog::connectPair(a2, b2);
  Tree const src{Orv::newObject<VL::Status>(Name("s")),
                 Orv::newObject<VL::AuditStatus>(Name("as"))};
  for (Endpoint* a : {&a1, &a2}) {
    (void)a->mount(src.s);
    (void)a->mount(src.as);
  }
  growAuditTree(src);
  auto settle = [&] {
    (void)Orv::NboAttrLog::settle(a1, b1);
    (void)Orv::NboAttrLog::settle(a2, b2);
  };
  settle();
  Ptr<Orv::Entity> const kept(src.as->auditInfoDel(Name("sh")).ptr());
  settle();
  EXPECT_TRUE(converged(a1, b1, src));
  EXPECT_TRUE(converged(a2, b2, src));
  EXPECT_TRUE(released(kept, a1, b1));
  EXPECT_TRUE(released(kept, a2, b2));

  growAuditTree(src);
  settle();
  b2.close();
  ASSERT_TRUE(a2.peerDown());
  Ptr<Orv::Entity> const keptToo(src.as->auditInfoDel(Name("sh")).ptr());
  settle();
  EXPECT_TRUE(converged(a1, b1, src));
  EXPECT_TRUE(holdsExactlyTheTree(a2, src));
  EXPECT_TRUE(released(keptToo, a1, a2));
}

// A create on a present key displaces the child there silently: the displaced child leaves
// its connection all the same (the new one is announced when its parent next writes the key).
TEST(ChildRelease, ADisplacedChildLeavesItsConnectionToo) {
  Pair p{EndpointOptions{}};
  growAuditTree(p.src);
  p.settle();
  Ptr<Orv::Entity> const displaced(table(p.src)->perFapInfo(String8("f")).ptr());
  Ptr<VL::TableFapAuditInfo> const fresh = table(p.src)->newPerFapInfo(String8("f"));
  ASSERT_NE(fresh.ptr(), displaced.ptr());
  EXPECT_EQ(displaced->parent(), nullptr);
  EXPECT_TRUE(released(displaced, p.a, p.b));
}

// ---- a random run against the source's tree --------------------------------------------------

class RandomRun {
public:
  explicit RandomRun(unsigned seed) : rng_(seed) {
    connect();
    sa_ = a_->mount(src_.s);
    asa_ = a_->mount(src_.as);
  }

  void step() {
    unsigned const what = pick(20);
    if (what < 12)
      change();
    else if (what < 16)
      partial();
    else if (what < 18)
      settle();
    else if (what == 18)
      remount();
    else
      reconnect();
  }

  ::testing::AssertionResult settleAndCheck() {
    settle();
    ::testing::AssertionResult r = converged(*a_, *b_, src_);
    for (Ptr<Orv::Entity> const& g : gone_)
      if (r)
        r = released(g, *a_, *b_);
    if (!r)
      r << "\n steps: " << trace_.str();
    return r;
  }

private:
  unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  Name name(char const* prefix) { return Name((prefix + std::to_string(pick(3))).c_str()); }

  void connect() {
    EndpointOptions o;
    o.deferredMode = pick(2) == 0;
    a_ = std::make_unique<Endpoint>(++nonce_, o);
    b_ = std::make_unique<Endpoint>(++nonce_, o);
    Orv::NboAttrLog::connectPair(*a_, *b_, o);
  }
  void settle() {
    trace_ << "settle ";
    (void)Orv::NboAttrLog::settle(*a_, *b_);
  }

  // Keeps a second handle on a child that leaves, to see it released.
  template <class C> void leaving(Ptr<C> const& c) {
    if (c)
      gone_.emplace_back(c.ptr());
  }

  void change() {
    unsigned const op = pick(12);
    trace_ << "c" << op << " ";
    Ptr<VL::LemRouteStats> const v4 = src_.s->lemV4RouteStats();
    Ptr<VL::ShadowAuditInfo> const sh = src_.as->auditInfo(name("sh"));
    Ptr<VL::TableAuditInfo> const tb = sh ? sh->table(name("t")) : nullptr;
    switch (op) {
    case 0: { // made, or replaced by a child of another name
      Name const n = name("c");
      if (v4 && v4->name() != n)
        leaving(v4);
      (void)src_.s->lemV4RouteStatsIs(n);
      break;
    }
    case 1:
      leaving(src_.s->lemV4RouteStatsDel());
      break;
    case 2:
      if (v4)
        v4->routeCountIs(pick(4), pick(100));
      break;
    case 3:
      (void)src_.as->auditInfoIs(name("sh"));
      break;
    case 4:
      leaving(src_.as->auditInfoDel(name("sh")));
      break;
    case 5:
      if (sh)
        (void)sh->tableIs(name("t"));
      break;
    case 6:
      if (sh)
        leaving(sh->tableDel(name("t")));
      break;
    case 7:
      if (tb)
        tb->perFapInfoIs(String8(name("f").str()))->lastNumEntriesFixedIs(pick(9));
      break;
    case 8:
      if (tb)
        leaving(tb->perFapInfoDel(String8(name("f").str())));
      break;
    case 9:
      if (tb) {
        for (auto i = tb->perFapInfoIteratorConst(); i; i.advance())
          leaving(Ptr<VL::TableFapAuditInfo>(i.node()));
        tb->perFapInfoDelAll();
      }
      break;
    case 10: // the whole tree below the root
      for (auto i = src_.as->auditInfoIteratorConst(); i; i.advance())
        leaving(Ptr<VL::ShadowAuditInfo>(i.node()));
      src_.as->auditInfoDelAll();
      break;
    default: { // a reactor of the parent drops the new child inside the notice of its making
      if (src_.s->lemV6RouteStats())
        break;
      auto dropper = Orv::newObject<VL::StatusRecorder>();
      attach(*dropper, src_.s, true);
      dropper->action = [this, &dropper] {
        dropper->action = nullptr;
        leaving(src_.s->lemV6RouteStatsDel());
      };
      (void)src_.s->lemV6RouteStatsIs(name("d"));
    }
    }
  }

  void partial() { partialDelivery(*a_, *b_, pick(3), trace_); }

  void remount() {
    trace_ << "remount ";
    (pick(2) ? sa_ : asa_)->doRemountSelf(a_->output());
  }

  // The pair closes; a new one is joined, the mirrors kept under their names, the sources
  // remounted on the new output and announced again.
  void reconnect() {
    trace_ << "reconnect ";
    reconnectPair(a_, b_, {Name("s"), Name("as")}, {sa_, asa_}, [this] { connect(); });
  }

  std::mt19937 rng_;
  std::uint32_t nonce_ = 0;
  std::unique_ptr<Endpoint> a_, b_;
  Tree src_{Orv::newObject<VL::Status>(Name("s")), Orv::newObject<VL::AuditStatus>(Name("as"))};
  Ptr<AnySa> sa_, asa_;
  std::vector<Ptr<Orv::Entity>> gone_;
  std::ostringstream trace_;
};

TEST(ChildRelease, RandomChildrenComeAndGoAndOnlyTheLiveTreeIsHeld) {
  char const* env = std::getenv("VORN_MODEL_SEEDS");
  unsigned const seeds = env ? static_cast<unsigned>(std::stoul(env)) : 50;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    RandomRun run(seed);
    for (int i = 0; i < 120; ++i)
      run.step();
    ASSERT_TRUE(run.settleAndCheck()) << "seed " << seed;
  }
}

// ---- the long run ------------------------------------------------------------------------------

// One replacement of every kind: a child replaced by one of another name (with a member of its
// collection), one deleted and set again, and the audit tree's middle deleted with everything
// below it, then grown again.
void replaceOnce(Tree const& t, unsigned i) {
  t.s->lemV4RouteStatsIs(Name(i % 2 ? "x" : "y"))->routeCountIs(i % 3, i);
  (void)t.s->lemV6RouteStatsDel();
  t.s->lemV6RouteStatsIs(Name("v6"))->hostCountIs(i);
  (void)t.as->auditInfoDel(Name("sh"));
  growAuditTree(t);
}

struct Counts {
  std::int64_t live, bytes;
  std::size_t adaptersA, adaptersB, flowOutsA, flowOutsB, flowInsA, flowInsB;
  bool operator==(Counts const&) const = default;
};
std::ostream& operator<<(std::ostream& os, Counts const& c) {
  return os << c.live << " live allocations of " << c.bytes << " bytes, adapters " << c.adaptersA
            << "/" << c.adaptersB << ", flow-outs " << c.flowOutsA << "/" << c.flowOutsB
            << ", flow-ins " << c.flowInsA << "/" << c.flowInsB;
}
Counts countsOf(Endpoint& a, Endpoint& b) {
  return {liveAllocations(),       liveBytes(),
          a.demuxer()->reactors(), b.demuxer()->reactors(),
          a.demuxer()->flowOuts(), b.demuxer()->flowOuts(),
          a.demuxer()->flowIns(),  b.demuxer()->flowIns()};
}

// Replaces children over and over on a, settling after each replacement, and compares the
// counts with those one replacement left. The counts are taken once the peer's ring has gone
// round (the window for a frame that straddles its end is made once, then); 2,000
// replacements by default, VORN_CHILD_REPLACEMENTS for more.
template <class Settle>
void replaceOverAndOver(Endpoint& a, Endpoint& b, Tree const& src, Settle settle) {
  char const* env = std::getenv("VORN_CHILD_REPLACEMENTS");
  unsigned const n = env ? static_cast<unsigned>(std::stoul(env)) : 2000;
  constexpr unsigned kRingGoneRound = 200;
  for (unsigned i = 0; i < kRingGoneRound; ++i) {
    replaceOnce(src, i);
    settle();
  }
  Counts const one = countsOf(a, b);
  for (unsigned i = kRingGoneRound; i < kRingGoneRound + n; ++i) {
    replaceOnce(src, i);
    settle();
  }
  EXPECT_EQ(countsOf(a, b), one) << "after " << n << " more replacements";
  EXPECT_TRUE(converged(a, b, src));
}

TEST(ChildRelease, ReplacingChildrenOverAndOverLeavesTheCountsWhereOneReplacementDid) {
  Pair p{EndpointOptions{}};
  replaceOverAndOver(p.a, p.b, p.src, [&] { p.settle(); });
}

TEST(ChildRelease, OverASocketPairTooTheCountsStayWhereOneReplacementLeftThem) {
  auto [fa, fb] = Orv::NboAttrLog::socketPair();
  Endpoint a(1), b(2);
  Orv::NboAttrLog::SocketLink la(a, fa), lb(b, fb);
  // A Unix-domain socket pair: what one link writes the other reads at its next step, so a
  // round in which neither moves anything leaves nothing in flight.
  auto settle = [&] {
    while (la.step(0) | lb.step(0)) {
    }
  };
  Tree const src{Orv::newObject<VL::Status>(Name("s")),
                 Orv::newObject<VL::AuditStatus>(Name("as"))};
  (void)a.mount(src.s);
  (void)a.mount(src.as);
  settle();
  replaceOverAndOver(a, b, src, settle);
  EXPECT_TRUE(a.isUp() && b.isUp());
}

} // namespace
