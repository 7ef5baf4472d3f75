// Hashed collections through their entities: the bucket and iteration orders, set, delete,
// delete-all, the absent values and the counting keyed read, string keys, one function
// table per instantiation, a randomised run against std::unordered_map across growth, and
// random sets with reactors acting inside their notices against a model of the setter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include "support/AllEntities.h"
#include "support/Attach.h"

namespace {

using namespace Testing;
using vu::Status;

template <class X> class EveryHashedCollection : public ::testing::Test {};
TYPED_TEST_SUITE(EveryHashedCollection, AllEntityTypes, EntityTypeNames);

// Each hashed collection of each entity announces through its own handler and id, counts
// exactly its effective changes, and counts every keyed read in the second counter.
TYPED_TEST(EveryHashedCollection, AnnouncesEveryEffectiveChangeThroughItsOwnHandler) {
  using X = TypeParam;
  using R = typename EntityInfo<X>::Recorder;
  for (auto const& p : EntityInfo<X>::collections()) {
    if (p.ordered)
      continue;
    SCOPED_TRACE(p.name);
    Orv::Ptr<X> e = EntityInfo<X>::make(Orv::Name("e"));
    auto r = Orv::newObject<R>();
    attach(*r, e, true);
    EXPECT_FALSE(p.holds(*e, 3));
    p.set(*e, 3);
    p.set(*e, 3); // the value it holds: nothing
    p.set(*e, 4);
    EXPECT_TRUE(p.holds(*e, 3));
    EXPECT_EQ(e->changeCount(), 2u);
    EXPECT_EQ(e->secondCount(), 2u) << "every keyed read counts, absent keys too";
    EXPECT_TRUE(p.del(*e, 3));
    EXPECT_FALSE(p.del(*e, 3)) << "an absent key gives the value type's default";
    p.delAll(*e);
    EXPECT_EQ(p.size(*e), 0u);
    EXPECT_EQ(e->changeCount(), 4u);
    EXPECT_EQ(r->log(), (Log{p.heard(3), p.heard(4), p.heard(3), p.heard(4)}));
    r->clear();
    r->throwInHandler = true;
    p.set(*e, 2);
    EXPECT_EQ(r->log(), (Log{p.heard(2), "exception(" + std::to_string(p.id) + ")"}));
  }
}

class StatusHashed : public ::testing::Test {
protected:
  Orv::Ptr<Status> s = Orv::newObject<Status>(Orv::Name("s"));
  Orv::Ptr<vu::StatusRecorder> r = Orv::newObject<vu::StatusRecorder>();
  void SetUp() override { attach(*r, s, true); }

  Log heard(std::vector<unsigned int> const& keys) {
    Log out;
    for (unsigned int k : keys)
      out.push_back("onInUseArpBanks(" + std::to_string(k) + ")");
    return out;
  }
};

TEST_F(StatusHashed, BucketsAreTheLowBitsReadBackwards) {
  auto const& map = s->inUseArpBanks();
  ASSERT_EQ(map.buckets(), 16u);
  EXPECT_EQ(map.bucketOf(0), 0u);
  EXPECT_EQ(map.bucketOf(16), 0u);
  EXPECT_EQ(map.bucketOf(1), 8u);
  EXPECT_EQ(map.bucketOf(2), 4u);
  EXPECT_EQ(map.bucketOf(3), 12u);

  for (unsigned int k : {3u, 1u, 2u, 0u})
    s->inUseArpBanksIs(k, true);
  r->clear();
  s->inUseArpBanksDelAll();
  EXPECT_EQ(r->log(), heard({0, 2, 1, 3}));

  for (unsigned int k = 16; k-- > 0;)
    s->inUseArpBanksIs(k, true);
  EXPECT_EQ(map.buckets(), 16u) << "16 keys fit in 16 buckets";
  std::vector<unsigned int> const order{0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  std::vector<unsigned int> walked;
  for (auto it = s->inUseArpBanksIteratorConst(); it.node(); it.advance())
    walked.push_back(it.key());
  EXPECT_EQ(walked, order);
  r->clear();
  s->inUseArpBanksDelAll();
  EXPECT_EQ(r->log(), heard(order));
}

TEST_F(StatusHashed, SetTwiceAndSetFalseOnAnAbsentKey) {
  s->inUseArpBanksIs(5, true);
  s->inUseArpBanksIs(5, true);
  EXPECT_EQ(s->changeCount(), 1u);
  EXPECT_EQ(r->log(), heard({5}));

  EXPECT_FALSE(s->inUseArpBanks(7));
  s->inUseArpBanksIs(7, false); // absent: created holding false
  EXPECT_FALSE(s->inUseArpBanks(7));
  EXPECT_EQ(s->changeCount(), 2u);
  EXPECT_EQ(r->log(), heard({5, 7}));
  std::set<unsigned int> keys;
  for (auto it = s->inUseArpBanksIteratorConst(); it.node(); it.advance())
    keys.insert(it.key());
  EXPECT_EQ(keys, (std::set<unsigned int>{5, 7}));

  EXPECT_FALSE(s->inUseArpBanksDel(9));
  auto end = s->inUseArpBanksIterator();
  while (end.node())
    end.advance();
  EXPECT_FALSE(s->inUseArpBanksDel(end));
  EXPECT_EQ(s->changeCount(), 2u);
  EXPECT_EQ(r->log().size(), 2u);
}

TEST_F(StatusHashed, HandlersSeeTheNewValueDuringASetAndTheAbsentOneDuringADelete) {
  std::vector<bool> seen;
  r->action = [&] {
    seen.push_back(s->inUseArpBanks(1));
    seen.push_back(s->inUseArpBanks().isMember(1));
  };
  s->inUseArpBanksIs(1, true);
  EXPECT_TRUE(s->inUseArpBanksDel(1));
  EXPECT_EQ(seen, (std::vector<bool>{true, true, false, false}));
}

TEST_F(StatusHashed, DeleteAtAnIteratorLeavesItOnTheRemovedEntry) {
  for (unsigned int k = 0; k < 8; ++k)
    s->inUseArpBanksIs(k, k % 2 == 0);
  auto it = s->inUseArpBanksIterator(2); // the order is 0, 4, 2, 6, 1, 5, 3, 7
  ASSERT_EQ(it.key(), 2u);
  EXPECT_TRUE(s->inUseArpBanksDel(it));
  EXPECT_EQ(it.key(), 2u);
  EXPECT_TRUE(it.value());
  EXPECT_TRUE(s->inUseArpBanksDel(6)); // the next entry goes too, by key
  it.advance();
  EXPECT_EQ(it.key(), 1u);
  it.advance();
  EXPECT_EQ(it.key(), 5u);
}

TEST(AclRouteHashed, AbsentValuesAndValueEquality) {
  auto c = Orv::newObject<vu::AclRoute::Config>(Orv::Name("c"));
  auto r = Orv::newObject<vu::AclRoute::ConfigRecorder>();
  attach(*r, c, true);
  Bridging::VlanIdOrNone const v0(0);
  EXPECT_EQ(c->egrRaclVlanToFapmaskDel(v0), Dravel::Fapmask());
  EXPECT_EQ(c->ipv4EgAclLabelDel(v0).value, Bridging::VlanIdOrNone(0));
  EXPECT_EQ(c->egrRaclVlanToFapmask(v0), Dravel::Fapmask());
  EXPECT_EQ(c->changeCount(), 0u);
  EXPECT_EQ(c->secondCount(), 1u);

  Dravel::Fapmask const mask({1, 2, 3});
  c->egrRaclVlanToFapmaskIs(v0, mask); // VLAN 0 is an ordinary key
  c->egrRaclVlanToFapmaskIs(v0, Dravel::Fapmask({1, 2, 3}));
  EXPECT_EQ(c->egrRaclVlanToFapmask(v0), mask);
  vu::AclRoute::Ipv4EgressAclLabel label;
  label.value = Bridging::VlanIdOrNone(4094);
  c->ipv4EgAclLabelIs(Bridging::VlanIdOrNone(12), label);
  c->ipv4EgAclLabelIs(Bridging::VlanIdOrNone(12), label);
  EXPECT_EQ(c->changeCount(), 2u);
  EXPECT_EQ(r->log(), (Log{"onEgrRaclVlanToFapmask(0)", "onIpv4EgAclLabel(12)"}));
  EXPECT_EQ(c->egrRaclVlanToFapmaskDel(v0), mask);
  EXPECT_EQ(c->ipv4EgAclLabelDel(Bridging::VlanIdOrNone(12)), label);
}

TEST(AuditDoneKeys, StringKeysAreTextsAndEveryHandlerGetsItsOwnCopy) {
  // The first reactor overwrites its copy of the key; the second still hears the original.
  struct Overwriting : vu::AuditStatusRecorder {
    using AuditStatusRecorder::AuditStatusRecorder;
    void onAuditDone(Orv::String8 k) override {
      AuditStatusRecorder::onAuditDone(k);
      k = Orv::String8("overwritten");
    }
  };
  auto a = Orv::newObject<vu::AuditStatus>(Orv::Name("a"));
  auto log = std::make_shared<Log>();
  auto first = Orv::newObject<Overwriting>(log, "1");
  auto second = Orv::newObject<vu::AuditStatusRecorder>(log, "2");
  attach(*first, a, true);
  attach(*second, a, true);

  a->auditDoneIs(Orv::String8("fib"), true);
  a->auditDoneIs(Orv::String8(std::string("fi") + "b"), true); // the same text: no change
  a->auditDoneIs(Orv::String8(), false);                       // the empty key is ordinary
  EXPECT_EQ(*log, (Log{"1:onAuditDone('fib')", "2:onAuditDone('fib')", "1:onAuditDone('')",
                       "2:onAuditDone('')"}));
  EXPECT_TRUE(a->auditDone(Orv::String8("fib")));
  EXPECT_EQ(a->auditDone().members(), 2u);
  EXPECT_TRUE(a->auditDone().isMember(Orv::String8("")));
  EXPECT_FALSE(a->auditDoneDel(Orv::String8("")));
  EXPECT_TRUE(a->auditDoneDel(Orv::String8("fib")));
  EXPECT_FALSE(a->auditDoneDel(Orv::String8("fib")));
  EXPECT_EQ(a->changeCount(), 4u);
}

TEST(HashedCreate, IsSilentAndReplacesAPresentKey) {
  auto s = Orv::newObject<Status>(Orv::Name("s"));
  auto r = Orv::newObject<vu::StatusRecorder>();
  attach(*r, s, true);
  Orv::Ptr<Status::OrvInUseMplsTailBanks> first = s->newInUseMplsTailBanks(4, true);
  s->inUseMplsTailBanksIs(4, true); // never announced
  Orv::Ptr<Status::OrvInUseMplsTailBanks> second = s->newInUseMplsTailBanks(4, false);
  EXPECT_TRUE(first->value) << "the holder of the replaced node keeps its value";
  EXPECT_FALSE(first->orvHashNext) << "a replaced node holds no link";
  EXPECT_FALSE(s->inUseMplsTailBanks(4));
  EXPECT_EQ(s->inUseMplsTailBanks().members(), 1u);
  EXPECT_EQ(s->changeCount(), 0u);
  EXPECT_TRUE(r->log().empty());
}

// One table per (node class, key type), shared by every map of it, made by the first
// construction of its entity type: checked in a fresh process, where nothing has been built.
TEST(HashedFunctionTables, OnePerInstantiationMadeByTheFirstConstruction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [] {
    unsigned int const before = Orv::HashMapVTableGeneric::orvTablesBuilt();
    auto a = Orv::newObject<vu::AclRoute::Status>(Orv::Name("a"));
    unsigned int const built = Orv::HashMapVTableGeneric::orvTablesBuilt() - before;
    auto b = Orv::newObject<vu::AclRoute::Status>(Orv::Name("b"));
    bool const once = Orv::HashMapVTableGeneric::orvTablesBuilt() - before == 3;
    bool const shared = a->ipv6EgrAclOnVlan().vtable() == b->ipv6EgrAclOnVlan().vtable();
    bool const distinct = static_cast<void const*>(a->ipv6EgrAclOnVlan().vtable()) !=
                          static_cast<void const*>(a->egrRaclVlanToFapmask().vtable());
    return built == 3 && once && shared && distinct;
  };
  EXPECT_EXIT(std::exit(check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Thousands of random sets, deletes and creates on one entity collection, against
// std::unordered_map, across several doublings of the table, with an iterator that stays
// alive throughout: it never repeats a key and, by its end, has met every key present
// since it started.
TEST(HashedRandomised, MatchesStdUnorderedMapAcrossGrowth) {
  auto s = Orv::newObject<Status>(Orv::Name("s"));
  auto r = Orv::newObject<vu::StatusRecorder>();
  attach(*r, s, true);
  auto const& map = s->inUseMplsTailBanks();
  std::unordered_map<unsigned int, bool> model;
  std::uint32_t changes = 0;
  std::size_t notices = 0;
  std::mt19937 rng(1234);

  auto it = s->inUseMplsTailBanksIteratorConst();
  std::set<unsigned int> visited, throughout;
  auto restart = [&] {
    it = s->inUseMplsTailBanksIteratorConst();
    visited.clear();
    throughout.clear();
    for (auto const& [k, v] : model)
      throughout.insert(k);
  };
  unsigned int walks = 0;
  for (int step = 0; step < 8000; ++step) {
    unsigned int const range = step < 6000 ? 3000 : 100; // grow, then shrink the contents
    unsigned int const key = rng() % range;
    bool const value = rng() % 2;
    unsigned int const op = rng() % 100;
    if (op < 55) {
      auto found = model.find(key);
      bool const effective = found == model.end() || found->second != value;
      s->inUseMplsTailBanksIs(key, value);
      model[key] = value;
      changes += effective;
      notices += effective;
    } else if (op < 90 || step >= 6000) {
      auto found = model.find(key);
      ASSERT_EQ(s->inUseMplsTailBanksDel(key), found != model.end() && found->second);
      if (found != model.end()) {
        model.erase(found);
        throughout.erase(key);
        ++changes;
        ++notices;
      }
    } else {
      (void)s->newInUseMplsTailBanks(key, value);
      model[key] = value;
    }
    ASSERT_EQ(s->changeCount(), changes) << "step " << step;
    ASSERT_EQ(r->log().size(), notices) << "step " << step;
    ASSERT_EQ(map.members(), model.size());
    ASSERT_TRUE(map.orvCheck()) << "step " << step;
    unsigned int const probe = rng() % range;
    auto found = model.find(probe);
    ASSERT_EQ(s->inUseMplsTailBanks(probe), found != model.end() && found->second);

    for (int n = rng() % 3; n > 0 && it.node(); --n) {
      ASSERT_TRUE(visited.insert(it.key()).second) << "key " << it.key() << " met twice";
      it.advance();
    }
    if (!it.node()) {
      for (unsigned int k : throughout)
        ASSERT_TRUE(visited.count(k)) << "key " << k << " was skipped";
      ++walks;
      restart();
    }
  }
  EXPECT_GE(walks, 2u);
  std::size_t size = 0;
  for (auto i = s->inUseMplsTailBanksIteratorConst(); i.node(); i.advance()) {
    ASSERT_EQ(i.value(), model.at(i.key()));
    ++size;
  }
  EXPECT_EQ(size, model.size());
  EXPECT_GE(map.buckets(), 2048u) << "the table doubled several times";
}

// Random sets and deletes on a hashed collection, with a reactor that reads, deletes and
// sets inside its notices, against a model of the setter: a set to the value a key holds does
// nothing at all; every other set and every delete of a present key steps the change counter
// once and is heard once, in order, with the new value already in place. A key deleted inside
// the notice of its own set stays readable to the setter (the address sanitizer's part), and
// sets inside notices double the table. U32 keys and text keys, which the setter passes on
// differently.
struct ArpBanksCase {
  using E = Status;
  using Recorder = vu::StatusRecorder;
  using K = unsigned int;
  static K key(unsigned int i) { return i * 2654435761u; }
  static void set(E& e, K const& k, bool v) { e.inUseArpBanksIs(k, v); }
  static bool del(E& e, K const& k) { return e.inUseArpBanksDel(k); }
  static auto const& map(E const& e) { return e.orvInUseArpBanksMap(); }
  static std::string heard(K const& k) { return "onInUseArpBanks(" + keyText(k) + ")"; }
};
struct AuditDoneCase {
  using E = vu::AuditStatus;
  using Recorder = vu::AuditStatusRecorder;
  using K = Orv::String8;
  static K key(unsigned int i) { return Orv::String8("table" + std::to_string(i)); }
  static void set(E& e, K const& k, bool v) { e.auditDoneIs(k, v); }
  static bool del(E& e, K const& k) { return e.auditDoneDel(k); }
  static auto const& map(E const& e) { return e.orvAuditDoneMap(); }
  static std::string heard(K const& k) { return "onAuditDone(" + keyText(k) + ")"; }
};

template <class C> class HashedSetAgainstModel : public ::testing::Test {};
using HashedSetCases = ::testing::Types<ArpBanksCase, AuditDoneCase>;
TYPED_TEST_SUITE(HashedSetAgainstModel, HashedSetCases);

TYPED_TEST(HashedSetAgainstModel, CountsNoticesAndValuesWithReactorsActingInside) {
  using C = TypeParam;
  using K = typename C::K;
  auto e = Orv::newObject<typename C::E>(Orv::Name("e"));
  auto r = Orv::newObject<typename C::Recorder>();
  attach(*r, e, true);
  std::mt19937 rng(29);

  std::map<unsigned int, bool> model; // by key index
  std::uint32_t changes = 0;
  Log expected;
  // The reactor's next act, drawn before each operation and done in its first notice.
  enum class Act { None, CheckValue, DeleteIt, SetOther } act = Act::None;
  unsigned int current = 0, other = 0;
  bool otherValue = false;
  int depth = 0;
  auto modelSet = [&](unsigned int i, bool v) {
    auto found = model.find(i);
    if (found != model.end() && found->second == v)
      return false;
    model[i] = v;
    ++changes;
    expected.push_back(C::heard(C::key(i)));
    return true;
  };
  auto modelDel = [&](unsigned int i) {
    if (!model.erase(i))
      return false;
    ++changes;
    expected.push_back(C::heard(C::key(i)));
    return true;
  };
  r->action = [&] {
    if (depth++ == 0) {
      K const k = C::key(current);
      auto const* n = C::map(*e).find(k);
      switch (act) {
      case Act::None:
        break;
      case Act::CheckValue:
        EXPECT_EQ(n != nullptr, model.count(current) != 0);
        if (n) {
          EXPECT_EQ(n->value, model.at(current)) << "the notice sees the new value";
        }
        break;
      case Act::DeleteIt:
        C::del(*e, k);
        break;
      case Act::SetOther:
        C::set(*e, C::key(other), otherValue);
        break;
      }
    }
    --depth;
  };
  // The model's side of the reactor's act, after the outer operation's own notice.
  auto modelAct = [&](bool heard) {
    if (!heard)
      return;
    if (act == Act::DeleteIt)
      modelDel(current);
    else if (act == Act::SetOther)
      modelSet(other, otherValue);
  };

  for (int step = 0; step < 6000; ++step) {
    unsigned int const range = step < 2000 ? 24 : 700;
    current = rng() % range;
    other = rng() % range;
    otherValue = rng() % 2;
    act = static_cast<Act>(rng() % 4);
    bool const value = rng() % 2;
    // The model moves first, so that a check inside the notice sees the state it announces.
    if (rng() % 100 < 70) {
      bool const heard = modelSet(current, value);
      C::set(*e, C::key(current), value);
      modelAct(heard);
    } else {
      auto found = model.find(current);
      bool const held = found != model.end() && found->second;
      bool const heard = modelDel(current);
      ASSERT_EQ(C::del(*e, C::key(current)), held);
      modelAct(heard);
    }
    ASSERT_EQ(e->changeCount(), changes) << "step " << step;
    ASSERT_EQ(r->log().size(), expected.size()) << "step " << step;
    ASSERT_EQ(C::map(*e).size(), model.size()) << "step " << step;
  }
  EXPECT_EQ(r->log(), expected);
  ASSERT_TRUE(C::map(*e).orvCheck());
  for (auto const& [i, v] : model) {
    auto const* n = C::map(*e).find(C::key(i));
    ASSERT_NE(n, nullptr) << i;
    EXPECT_EQ(n->value, v) << i;
  }
  EXPECT_GE(C::map(*e).buckets(), 512u) << "the table doubled";
}

} // namespace
