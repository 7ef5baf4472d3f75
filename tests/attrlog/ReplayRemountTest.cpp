// Replaying a change notification by attribute id and key, and remounting an adapter: the
// children's adapters detached after the adapter's own step, depth first down the audit tree;
// a remount on the same connection that cuts a resync owes the peer an abort.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AttrLogFixture.h"
#include "Orv/Exception.h"
#include "VornL3Unicast/AttrLog/Replay.h"
#include "support/AllEntities.h"

namespace {

using namespace Testing;
using Orv::AttributeId;
using Orv::StreamAdapter;
using Out = Orv::NboAttrLog::Out;
using Hardware::Vorn::FapId;
using VL::LemRouteStats;
using VL::Status;
using LSa = LemRouteStats::OrvNboAttrLogSa;
using SSa = Status::OrvNboAttrLogSa;

// The entity supplies the adapter for this output and the cast narrows it to the entity's own
// adapter type. An adapter of another class gives a null pointer, because dynamic_cast does not
// throw on pointers.
template <class X> Ptr<typename X::OrvNboAttrLogSa> adapterOf(Ptr<X> const& e, Ptr<Out> const& o) {
  Ptr<AnySa> sa = e->orvNboAttrLogSaIs(0, 0, o, nullptr);
  return Ptr<typename X::OrvNboAttrLogSa>(dynamic_cast<typename X::OrvNboAttrLogSa*>(sa.ptr()));
}

// Adapters whose reactors say which key they were given.
class KeyedStatusSa : public SSa {
public:
  using SSa::SSa;
  // Reactor calls in the order they came. The key is part of the text, so a key read as the wrong
  // type shows as a wrong value, not just a wrong call.
  std::vector<std::string> heard;
  void onNumVrfs() override { heard.push_back("onNumVrfs()"); }
  void onLemV4RouteStats() override { heard.push_back("onLemV4RouteStats()"); }
  void onAradLpmBankPercentFree(unsigned int k) override {
    heard.push_back("onAradLpmBankPercentFree(" + std::to_string(k) + ")");
  }
  void onInUseArpEntries(FapId k) override {
    heard.push_back("onInUseArpEntries(" + std::to_string(k.value()) + ")");
  }
  void onInUseMplsHeadBanks(unsigned int k) override {
    heard.push_back("onInUseMplsHeadBanks(" + std::to_string(k) + ")");
  }
};

// Covers two text-like key types side by side, Orv::Name and Orv::String8, plus one attribute
// without a key.
class KeyedAuditStatusSa : public VL::AuditStatus::OrvNboAttrLogSa {
public:
  using VL::AuditStatus::OrvNboAttrLogSa::OrvNboAttrLogSa;
  std::vector<std::string> heard;
  void onAuditInfo(Orv::Name k) override { heard.push_back("onAuditInfo(" + k.str() + ")"); }
  void onAuditDone(Orv::String8 k) override { heard.push_back("onAuditDone(" + k.str() + ")"); }
  void onNumAudits() override { heard.push_back("onNumAudits()"); }
};

class KeyedAclSa : public VL::AclRoute::Config::OrvNboAttrLogSa {
public:
  using VL::AclRoute::Config::OrvNboAttrLogSa::OrvNboAttrLogSa;
  std::vector<std::string> heard;
  void onIpv4EgAclLabel(Bridging::VlanIdOrNone k) override {
    heard.push_back("onIpv4EgAclLabel(" + std::to_string(k.value()) + ")");
  }
};

// Constructs the adapter class directly instead of asking the entity for one, so that the
// overriding reactors of Sa are the ones called. Notification is switched on only once the object
// is complete.
template <class Sa, class X> Ptr<Sa> keyedAdapter(Ptr<X> const& e, Ptr<Out> const& o) {
  Ptr<Sa> sa = Orv::newObject<Sa>(0, e, 0, o, nullptr);
  sa->hasNotificationActiveIs(true);
  return sa;
}

// One value for each key type the replays use. Replays take the address of a member as void*, so
// this object must outlive the calls, and the pointer chosen must match the collection's key type.
struct Keys {
  unsigned int u32 = 7;
  FapId fap{12};
  Bridging::VlanIdOrNone vlan{5};
  Orv::String8 text{"done"};
  Orv::Name name{"shadow"};
  // A pointer a reactor without a key must never read.
  void* poison = reinterpret_cast<void*>(std::uintptr_t{1}); // NOLINT
};

struct KeyedRow {
  AttributeId id;
  // The address of a Keys member, the poison pointer where no key may be read, or null.
  void* key;
  char const* heard; // "" for nothing
};

// For a keyed attribute, id and -id both call the reactor with the key, as 275 and -275 both give
// 7. For an attribute without a key, only the positive id calls it: 263 is heard, -263 is not.
TEST_F(AttrLogPair, AReplayReadsTheKeyAsTheCollectionsKeyTypeWhateverTheSign) {
  Keys k;
  Ptr<Status> s = make<Status>("s");
  Ptr<KeyedStatusSa> ssa = keyedAdapter<KeyedStatusSa>(s, a.output());
  // The last rows reach no reactor: 0, 319 and 257 select none, and 283 is a keyed attribute
  // replayed with a null key, which must be ignored and not dereferenced.
  std::vector<KeyedRow> const statusRows{
      {263, k.poison, "onNumVrfs()"},
      {-263, k.poison, ""},
      {275, &k.u32, "onAradLpmBankPercentFree(7)"},
      {-275, &k.u32, "onAradLpmBankPercentFree(7)"},
      {283, &k.fap, "onInUseArpEntries(12)"},
      {-283, &k.fap, "onInUseArpEntries(12)"},
      {292, &k.u32, "onInUseMplsHeadBanks(7)"},
      {308, k.poison, "onLemV4RouteStats()"},
      {-308, k.poison, ""},
      {0, k.poison, ""},
      {319, k.poison, ""},
      {257, k.poison, ""},
      {283, nullptr, ""},
  };
  for (KeyedRow const& row : statusRows) {
    SCOPED_TRACE("Status " + std::to_string(row.id));
    // One adapter serves all the rows, so the calls of the previous row have to go first.
    ssa->heard.clear();
    ssa->doNotification(row.id, row.key);
    // An empty string in the row means an empty list is expected, not a list holding one empty
    // string.
    EXPECT_EQ(ssa->heard,
              *row.heard ? std::vector<std::string>{row.heard} : std::vector<std::string>{});
  }
  Ptr<VL::AuditStatus> as = make<VL::AuditStatus>("as");
  Ptr<KeyedAuditStatusSa> asa = keyedAdapter<KeyedAuditStatusSa>(as, a.output());
  // 261 takes an Orv::Name and 262 an Orv::String8, so swapping the two casts would be caught
  // here. 258 has no key, and its negative id is silent.
  std::vector<KeyedRow> const auditRows{
      {258, k.poison, "onNumAudits()"},       {261, &k.name, "onAuditInfo(shadow)"},
      {-261, &k.name, "onAuditInfo(shadow)"}, {262, &k.text, "onAuditDone(done)"},
      {-262, &k.text, "onAuditDone(done)"},   {-258, k.poison, ""},
  };
  for (KeyedRow const& row : auditRows) {
    SCOPED_TRACE("AuditStatus " + std::to_string(row.id));
    asa->heard.clear();
    asa->doNotification(row.id, row.key);
    EXPECT_EQ(asa->heard,
              *row.heard ? std::vector<std::string>{row.heard} : std::vector<std::string>{});
  }
  Ptr<VL::AclRoute::Config> acl = make<VL::AclRoute::Config>("acl");
  Ptr<KeyedAclSa> csa = keyedAdapter<KeyedAclSa>(acl, a.output());
  // The same VLAN key must come through for both signs.
  for (AttributeId id : {260, -260}) {
    csa->heard.clear();
    csa->doNotification(id, &k.vlan);
    EXPECT_EQ(csa->heard, std::vector<std::string>{"onIpv4EgAclLabel(5)"});
  }
}

// A type, an id and a key; the reactor the replay reaches, or none.
struct ReachRow {
  char const* type;
  AttributeId id;
  int key; // 0: none; 1 u32; 2 VLAN; 3 text; 4 name
  // False means that no reactor at all may be called, not merely that a different one is.
  bool reaches;
};

TEST_F(AttrLogPair, EveryTypeReplaysItsLoggedAttributesAndNothingElse) {
  Keys k;
  // Ids are local to a type: 258 reaches a reactor on Request but none on CliConfig. The sign rule
  // holds here too: on LemRouteStats, -259 has no key and is silent, while -260 has a u32 key and
  // is heard.
  std::vector<ReachRow> const rows{
      {"Request", 258, 0, true},
      {"Request", -258, 0, false},
      {"AradVxlanRoutingStatus", 258, 0, true},
      {"RestartCompletionStatus", 258, 0, true},
      {"RestartCompletionStatus", 259, 0, false},
      {"LemRouteStats", 259, 0, true},
      {"LemRouteStats", -259, 0, false},
      {"LemRouteStats", -260, 1, true},
      {"LemRouteStats", 261, 1, true},
      {"AuditRequest", 259, 0, true},
      {"AuditRequest", 261, 0, true},
      {"TableFapAuditInfo", 258, 0, false},
      {"TableFapAuditInfo", 263, 0, true},
      {"TableAuditInfo", 258, 3, true},
      {"TableAuditInfo", -258, 3, true},
      {"ShadowAuditInfo", -258, 4, true},
      {"CliConfig", 258, 0, false},
      {"CliConfig", 259, 0, true},
      {"CliConfig", -259, 0, false},
      {"AclRoute::Status", 261, 0, true},
      {"AclRoute::Status", -258, 2, true},
      {"AclRoute::Status", 262, 0, false},
  };
  // Each call makes a new entity and adapter, so rows share no adapter state. The result is
  // narrowed to the common base so that one loop can replay on every type.
  std::map<std::string, std::function<Ptr<AnySa>()>> const makers{
      {"Request", [&] { return Ptr<AnySa>(adapterOf(make<VL::Request>(), a.output()).ptr()); }},
      {"AradVxlanRoutingStatus",
       [&] { return Ptr<AnySa>(adapterOf(make<VL::AradVxlanRoutingStatus>(), a.output()).ptr()); }},
      {"RestartCompletionStatus",
       [&] {
         return Ptr<AnySa>(adapterOf(make<VL::RestartCompletionStatus>(), a.output()).ptr());
       }},
      {"LemRouteStats",
       [&] { return Ptr<AnySa>(adapterOf(make<LemRouteStats>(), a.output()).ptr()); }},
      {"AuditRequest",
       [&] { return Ptr<AnySa>(adapterOf(make<VL::AuditRequest>(), a.output()).ptr()); }},
      {"TableFapAuditInfo",
       [&] {
         return Ptr<AnySa>(
             adapterOf(EntityInfo<VL::TableFapAuditInfo>::make(Orv::Name("f")), a.output()).ptr());
       }},
      {"TableAuditInfo",
       [&] { return Ptr<AnySa>(adapterOf(make<VL::TableAuditInfo>(), a.output()).ptr()); }},
      {"ShadowAuditInfo",
       [&] { return Ptr<AnySa>(adapterOf(make<VL::ShadowAuditInfo>(), a.output()).ptr()); }},
      {"CliConfig", [&] { return Ptr<AnySa>(adapterOf(make<VL::CliConfig>(), a.output()).ptr()); }},
      {"AclRoute::Status",
       [&] { return Ptr<AnySa>(adapterOf(make<VL::AclRoute::Status>(), a.output()).ptr()); }},
  };
  for (ReachRow const& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " " + std::to_string(row.id));
    // A row whose type has no maker fails with an exception from at(), so a misspelt name cannot
    // pass unnoticed.
    Ptr<AnySa> sa = makers.at(row.type)();
    // The number in the row picks the address whose type matches the collection's key. Rows
    // without a key pass the poison pointer, so a reactor path that reads it anyway does not see a
    // plausible value.
    void* key = row.key == 1   ? static_cast<void*>(&k.u32)
                : row.key == 2 ? static_cast<void*>(&k.vlan)
                : row.key == 3 ? static_cast<void*>(&k.text)
                : row.key == 4 ? static_cast<void*>(&k.name)
                               : k.poison;
    // Cleared after the adapter is made, so that anything recorded during its creation is not
    // counted as part of the replay.
    reached.clear();
    sa->doNotification(row.id, key);
    std::vector<AttributeId> ids;
    for (Reached const& r : reached) {
      // The call must come from the adapter under test, not from another one that happens to be
      // alive.
      EXPECT_EQ(r.sa, sa.ptr());
      ids.push_back(r.id);
    }
    // Reactors are recorded under the positive id, so a replay of -260 is expected as 260.
    AttributeId const abs = row.id < 0 ? -row.id : row.id;
    EXPECT_EQ(ids, row.reaches ? std::vector<AttributeId>{abs} : std::vector<AttributeId>{});
  }
}

// ---- remount ---------------------------------------------------------------------------------

TEST_F(AttrLogPair, AStatusRemountDetachesBothChildrenAfterItsOwnStep) {
  struct Row {
    char const* name;
    bool children;
    int to; // 0 the same output, 1 the other connection, 2 none
    // Applies to the children's adapters only; the parent's own output is checked against the
    // target in every row.
    bool childrenDetached;
  };
  // The children's adapters live on connection a. A remount to b looks for them on b and finds
  // none there, so they stay attached to a; the same output or no output does find and detach
  // them.
  for (Row row :
       {Row{"no children, same output", false, 0, false},
        Row{"no children, no output", false, 2, false}, Row{"children, same output", true, 0, true},
        Row{"children, other connection: looked up there", true, 1, false},
        Row{"children, no output: the adapters their lookup finds for none", true, 2, true}}) {
    SCOPED_TRACE(row.name);
    Ptr<Status> s = make<Status>("s");
    Ptr<SSa> ssa = adapterOf(s, a.output());
    std::vector<Ptr<LSa>> kids;
    // The second character chooses the collection: "v4" goes to the v4 child and "v6" to the v6
    // child.
    if (row.children)
      for (char const* n : {"v4", "v6"}) {
        Ptr<LemRouteStats> c =
            n[1] == '4' ? s->lemV4RouteStatsIs(Orv::Name(n)) : s->lemV6RouteStatsIs(Orv::Name(n));
        kids.push_back(n[1] == '4'
                           ? ssa->lemV4RouteStatsNboAttrLogAdapterIs(0, c, 1, a.output(), nullptr)
                           : ssa->lemV6RouteStatsNboAttrLogAdapterIs(0, c, 1, a.output(), nullptr));
      }
    Ptr<Out> to = row.to == 0 ? a.output() : row.to == 1 ? b.output() : nullptr;
    // Taken after the children are created, so that only the fetches made by the remount are
    // counted.
    auto const second = s->secondCount();
    ssa->doRemountSelf(to);
    EXPECT_EQ(s->secondCount() - second, 2u) << "each child fetched again, present or not";
    EXPECT_EQ(ssa->nboAttrLogOut(), to) << "the adapter's own step";
    for (Ptr<LSa> const& kid : kids) {
      EXPECT_EQ(kid->nboAttrLogOut() == nullptr, row.childrenDetached);
      // Detaching has two effects that must agree: the adapter loses its output, and the demuxer
      // no longer finds it under its entity id.
      EXPECT_EQ(a.demuxer()->reactor(kid->entityId()) == nullptr, row.childrenDetached);
    }
  }
}

// Here the fetches follow the number of members, unlike the two fixed ones of Status: none for an
// empty collection, three for three children.
TEST_F(AttrLogPair, ATableAuditInfoRemountFetchesEachChildOnce) {
  Ptr<VL::TableAuditInfo> t = make<VL::TableAuditInfo>("t");
  Ptr<VL::TableAuditInfo::OrvNboAttrLogSa> tsa = adapterOf(t, a.output());
  auto const second = t->secondCount();
  tsa->doRemountSelf(a.output());
  EXPECT_EQ(t->secondCount(), second) << "an empty collection: only the adapter's own step";
  // A remount on the same output leaves the adapter itself registered with that connection's
  // demuxer.
  EXPECT_EQ(a.demuxer()->reactor(tsa->entityId()), tsa);
  std::vector<Ptr<VL::TableFapAuditInfo::OrvNboAttrLogSa>> kids;
  for (char const* f : {"f1", "f2", "f3"})
    kids.push_back(adapterOf(t->perFapInfoIs(Orv::String8(f)), a.output()));
  // A new baseline, because the children were added after the first one was taken.
  auto const before = t->secondCount();
  tsa->doRemountSelf(a.output());
  EXPECT_EQ(t->secondCount() - before, 3u);
  for (auto const& kid : kids)
    EXPECT_EQ(kid->nboAttrLogOut(), nullptr);
}

// An adapter class that says when it is remounted, and can refuse.
template <class Base> class Logged : public Base {
public:
  using Base::Base;
  std::function<void()> onRemount;
  // The hook runs before the base class does anything. If it throws, the base step is skipped and
  // this adapter keeps its output.
  void doRemountSelf(Ptr<Out> const& out) override {
    if (onRemount)
      onRemount();
    Base::doRemountSelf(out);
  }
};

// Builds a tree of seven adapters: the root, then under each of s1 and s2 a shadow info, a table
// and a per-FAP info. Each adapter logs its name when it is remounted.
class AuditTree : public AttrLogPair {
protected:
  using AsSa = Logged<VL::AuditStatus::OrvNboAttrLogSa>;
  using ShSa = Logged<VL::ShadowAuditInfo::OrvNboAttrLogSa>;
  using TaSa = Logged<VL::TableAuditInfo::OrvNboAttrLogSa>;
  using TfSa = Logged<VL::TableFapAuditInfo::OrvNboAttrLogSa>;

  Ptr<VL::AuditStatus> root = make<VL::AuditStatus>("root");
  std::vector<std::string> log;
  std::vector<Ptr<AnySa>> all; // every adapter of the tree, the root first
  // Plain pointers, valid because the list of all adapters above holds a count on each of them.
  std::map<std::string, AnySa*> byName;
  std::vector<std::function<void()>*> hooks;

  // The tree's teardown detaches what is left of its adapters: nothing is logged by then.
  ~AuditTree() override {
    // The hooks use this fixture and a plain pointer to the parent adapter. Emptying them here,
    // before the members are destroyed, keeps a late detach from calling into them.
    for (std::function<void()>* h : hooks)
      *h = nullptr;
  }

  // Creates one adapter of the tree and registers it in all three lookup structures. The parent is
  // null for the root and must already exist for the others.
  template <class Sa, class X> Ptr<Sa> logged(Ptr<X> const& e, std::string name, AnySa* parent) {
    Ptr<Sa> sa = keyedAdapter<Sa>(e, a.output());
    // The parent's output is tested when the hook fires, not when it is set. The suffix thus
    // appears only if the parent has already let go of its output, which happens on a remount to
    // none but not on one to the same output.
    sa->onRemount = [this, name, parent] {
      log.push_back(name + (parent && !parent->nboAttrLogOut() ? " after its parent's step" : ""));
    };
    all.push_back(Ptr<AnySa>(sa.ptr()));
    byName[name] = sa.ptr();
    hooks.push_back(&sa->onRemount);
    return sa;
  }
  void SetUp() override {
    // The tree is built before its adapters: a parent's writer would otherwise announce each
    // new child with an adapter of its own making, not one of these.
    for (char const* s : {"s1", "s2"})
      (void)root->auditInfoIs(Orv::Name(s))
          ->tableIs(Orv::Name(std::string(s) + ".t"))
          ->perFapInfoIs(Orv::String8(std::string(s) + ".f"));
    // The root goes first because the tests take all.front() as the root, and each level needs its
    // parent's pointer.
    Ptr<AsSa> r = logged<AsSa>(root, "root", nullptr);
    for (char const* s : {"s1", "s2"}) {
      // Looks up what was created above; creating a child at this point would bring in an unwanted
      // adapter.
      Ptr<VL::ShadowAuditInfo> sh = root->auditInfo(Orv::Name(s));
      Ptr<ShSa> ssa = logged<ShSa>(sh, s, r.ptr());
      Ptr<VL::TableAuditInfo> ta = sh->table(Orv::Name(std::string(s) + ".t"));
      Ptr<TaSa> tsa = logged<TaSa>(ta, std::string(s) + ".t", ssa.ptr());
      Ptr<VL::TableFapAuditInfo> tf = ta->perFapInfo(Orv::String8(std::string(s) + ".f"));
      (void)logged<TfSa>(tf, std::string(s) + ".t.f", tsa.ptr());
    }
  }
  // The first and second child of the root in its collection's iteration order.
  [[nodiscard]] std::pair<std::string, std::string> order() const {
    // The walk visits children in the collection's own order, which need not be the order of
    // insertion. Tests ask for it instead of assuming that s1 comes first. Fewer than two children
    // make at() throw.
    std::vector<std::string> names;
    auto const& m = root->orvAuditInfoMap();
    for (VL::AuditStatus::AuditInfoMap::IteratorConst it(&m); it.node(); it.advance())
      names.push_back(it.key().str());
    return {names.at(0), names.at(1)};
  }
};

// The first child's whole subtree is logged before the second child appears. The suffix on each
// entry below the root shows that a parent finishes its own step before going down.
TEST_F(AuditTree, ARemountOnNoOutputDescendsTheTreeDepthFirst) {
  auto const [first, second] = order();
  all.front()->doRemountSelf(nullptr);
  EXPECT_EQ(log,
            (std::vector<std::string>{
                "root", first + " after its parent's step", first + ".t after its parent's step",
                first + ".t.f after its parent's step", second + " after its parent's step",
                second + ".t after its parent's step", second + ".t.f after its parent's step"}));
  for (Ptr<AnySa> const& sa : all)
    EXPECT_EQ(sa->nboAttrLogOut(), nullptr);
  // No adapter is left registered, so the demuxer of a is empty.
  EXPECT_EQ(a.demuxer()->reactors(), 0u);
}

TEST_F(AuditTree, ARemountOnTheSameOutputDetachesTheChildrenAndKeepsTheAdapter) {
  all.front()->doRemountSelf(a.output());
  EXPECT_EQ(all.front()->nboAttrLogOut(), a.output());
  // Starts at 1 to skip the root, which keeps its output while its six descendants lose theirs.
  for (std::size_t i = 1; i < all.size(); ++i)
    EXPECT_EQ(all[i]->nboAttrLogOut(), nullptr);
}

TEST_F(AuditTree, ADetachThatThrowsLeavesTheLaterChildrenAttached) {
  auto const [first, second] = order();
  // Replaces the logging hook with one that refuses. The cast holds because order() returns names
  // of shadow infos, and those are registered with adapters of this class.
  static_cast<ShSa*>(byName.at(first))->onRemount = [] { throw std::runtime_error("refused"); };
  EXPECT_THROW(all.front()->doRemountSelf(nullptr), std::runtime_error);
  EXPECT_EQ(all.front()->nboAttrLogOut(), nullptr) << "the root's own step came first";
  // The exception leaves the root's loop over its children, so the second child and everything
  // under it are never visited.
  EXPECT_EQ(byName.at(second)->nboAttrLogOut(), a.output());
  EXPECT_EQ(byName.at(second + ".t.f")->nboAttrLogOut(), a.output());
  EXPECT_EQ(byName.at(first)->nboAttrLogOut(), a.output()) << "the refusing one stays too";
}

// Moves what a has written to b and applies it there. (Not settle(): the scheduled walk is
// not part of this test.)
void ship(Endpoint& from, Endpoint& to) {
  (void)Orv::NboAttrLog::deliver(from, to);
  (void)to.pump();
}

// A remount on the same connection in the middle of a resync: the peer's open refresh is
// aborted (its marks stay, its writer is no longer muted) before the new one begins.
TEST_F(AttrLogPair, ARemountThatCutsAResyncOwesThePeerAnAbort) {
  Ptr<Status> s = make<Status>("s");
  Ptr<AnySa> sa = a.mount(s);
  // Delivers the mount to b, which is where the mirror adapter looked up next comes from.
  ship(a, b);
  Ptr<SSa> mirror(dynamic_cast<SSa*>(b.demuxer()->reactor(sa->entityId()).ptr()));
  ASSERT_TRUE(mirror);
  Ptr<Status> replica = mirror->notifier();
  // These entries exist on the replica only. The sender never has them, so whether they survive
  // shows what an abort and a completed refresh each do.
  for (unsigned k : {1u, 2u})
    replica->inUseArpEntriesIs(FapId(k), k);

  // The resync of 283 has begun and stopped at a bookmark.
  sa->sendTransactionMarker(283, StreamAdapter::transactionBegin, 0);
  // The begin marker has to arrive before the remount, or the peer would have no open refresh to
  // abort.
  ship(a, b);
  EXPECT_TRUE(mirror->handlingFlowInFor(283));
  // Sets up by hand the sender's half of an interrupted resync: a flow working on attribute 283
  // with a bookmark queued at key 2.
  Ptr<Orv::NboAttrLog::FlowOut> fo = a.demuxer()->createFlowOut(sa, Orv::ConnectDesc(), false, 0);
  fo->attrIdIs(283);
  Orv::NboAttrLog::orvFlowOutBookmarkEnq<FapId>(fo, FapId(2));

  sa->doRemountSelf(a.output());
  // Fetched again after the remount, since the flow to look at is the one the adapter now has. It
  // must list 283 as owed.
  Ptr<Orv::NboAttrLog::FlowOut> fresh = sa->flowOut();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->pendingAborts().find(283));
  // What the scheduled walk sends first: the owed aborts.
  for (Orv::NboAttrLog::FlowOut::PendingAborts::IteratorConst it(&fresh->pendingAborts());
       it.node(); it.advance())
    sa->sendTransactionMarker(it.key(), StreamAdapter::transactionAbort, 0);
  ship(a, b);
  EXPECT_FALSE(mirror->handlingFlowInFor(283)) << "the peer's writer is no longer muted";
  EXPECT_EQ(replica->orvInUseArpEntriesMap().members(), 2u) << "an abort deletes nothing";
  // The new refresh: everything not sent again goes at its end.
  sa->sendTransactionMarker(283, StreamAdapter::transactionBegin, 0);
  sa->sendTransactionMarker(283, StreamAdapter::transactionEnd, 0);
  ship(a, b);
  EXPECT_EQ(replica->orvInUseArpEntriesMap().members(), 0u);
  // With the refresh ended, the receiving side keeps no incoming flow.
  EXPECT_EQ(b.demuxer()->flowIns(), 0u);

  // On another connection nothing is owed.
  sa->flowOut()->attrIdIs(283);
  Orv::NboAttrLog::orvFlowOutBookmarkEnq<FapId>(sa->flowOut(), FapId(1));
  // A second, separate pair: the peer behind c never saw a begin marker for 283, so there is
  // nothing to abort.
  Endpoint c, d;
  Orv::NboAttrLog::connectPair(c, d);
  sa->doRemountSelf(c.output());
  ASSERT_TRUE(sa->flowOut());
  EXPECT_FALSE(sa->flowOut()->pendingAborts().find(283));
}

} // namespace

namespace {

// The demuxer may hold the only count on an adapter: leaving it inside the remount must not
// end the adapter before the remount is over.
TEST_F(AttrLogPair, AnAdapterHeldOnlyByItsDemuxerOutlivesItsRemount) {
  // Both entities get one child, so each remount still has children to visit after the adapter has
  // left its demuxer. That is when an early release would do harm.
  Ptr<Status> s = make<Status>("s");
  (void)s->lemV4RouteStatsIs(Orv::Name("v4"));
  Ptr<VL::TableAuditInfo> t = make<VL::TableAuditInfo>("t");
  (void)t->perFapInfoIs(Orv::String8("f"));
  auto check = [&](auto const& e) {
    SCOPED_TRACE(e->name().str());
    // The returned counted pointer is a temporary and ends with this statement; from here the test
    // holds no count of its own.
    AnySa* raw = e->orvNboAttrLogSaIs(0, 0, a.output(), nullptr).ptr();
    raw->doRemountSelf(b.output());
    // After the move, the demuxer of b finds the same object, so the adapter was moved and not
    // replaced.
    EXPECT_EQ(b.demuxer()->reactor(raw->entityId()).ptr(), raw);
    raw->doRemountSelf(nullptr); // the remount's own count was the last: it goes on return
    // An empty notifiee list shows that the adapter is gone from its entity. The plain pointer
    // must not be used after the remount above.
    EXPECT_EQ(e->orvNotifieeList().count(), 0u);
  };
  check(s);
  check(t);
}

} // namespace
