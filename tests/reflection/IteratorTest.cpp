// Collection iterators by attribute id over the 26 collections of the 13 entity types: starts,
// exact key starts, walks across changes, clones, record safety, and a randomised walk against
// a model. No iterator operation moves a counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Orv/Builtin.h"
#include "reflection/ReflectionTestSupport.h"

namespace {

using namespace Testing;
namespace vu = Hardware::VornL3Unicast;
using Op = Orv::GenericIf::AttributeOp;
using List = Orv::GenericIf::List;
using GPtr = Orv::Ptr<Orv::GenericIf>;
using KeyPtr = Orv::Ptr<Orv::GenericIf const>;
using Record = Orv::GenericIf::AttributeIteratorConst;

template <class F> std::string failure(F&& f) {
  try {
    f();
  } catch (Orv::GenericIf::TypeException const& e) {
    return "type:" + e.name();
  } catch (Orv::GenericIf::OpNotSupportedException const& e) {
    return "notSupported:" + e.name() + (e.noSuchAttribute() ? "!" : "");
  }
  return "";
}

// Adds and removes members of one collection attribute through the attribute operations.
template <class X> struct Members {
  GenericAttr<X> const& a;
  GPtr w;
  void add(unsigned i) const {
    if (a.kind == "childCollection") {
      std::string const k = std::to_string(i);
      GPtr const key = a.keyText == "fapName" ? genericOf(Orv::String8(k), false)
                                              : genericOf(Orv::Name(Orv::String8(k)), false);
      (void)w->attributeOp(Op{a.id, Op::opSet}, nullptr, Orv::GenericIf::List_::List_Is(List{key}));
    } else {
      (void)w->attributeOp(Op{a.id, Op::opSet}, a.key(i), a.value());
    }
  }
  void del(unsigned i) const { (void)w->attributeOp(Op{a.id, Op::opDel}, a.key(i), nullptr); }
  [[nodiscard]] std::string keyText(unsigned i) const { return a.key(i)->strRep().view().data(); }
};

std::string text(GPtr const& g) { return g ? std::string(g->strRep().view()) : "<null>"; }

// The keys of a whole walk from `it`, in order.
std::vector<std::string> walk(GPtr const& w, Record const& it) {
  std::vector<std::string> keys;
  for (; w->attributeIterator_nonNull(it); w->attributeIterator_iterInc(it))
    keys.push_back(text(w->attributeIterator_iterKey(it)));
  return keys;
}

template <class X> class Iterators : public ::testing::Test {};
TYPED_TEST_SUITE(Iterators, AllEntityTypes, EntityTypeNames);

TYPED_TEST(Iterators, EveryCollectionWalksExactlyAndSurvivesChanges) {
  using X = TypeParam;
  for (GenericAttr<X> const& a : EntityInfo<X>::genericAttrs()) {
    if (!isCollection(a.kind))
      continue;
    SCOPED_TRACE(a.name);
    Orv::Ptr<X> const e = EntityInfo<X>::make(Orv::Name("e"));
    GPtr const w = wrapperOf(e, false);
    GPtr const c = wrapperOf(e, true);
    Members<X> const m{a, w};

    // Empty: exhausted from the start, and it stays so.
    {
      auto const before = EntityInfo<X>::snapshot(*e);
      Record it = w->attributeIteratorConst(a.id);
      EXPECT_FALSE(w->attributeIterator_nonNull(it));
      EXPECT_FALSE(w->attributeIterator_iterKey(it));
      EXPECT_FALSE(w->attributeIterator_iterObj(it));
      w->attributeIterator_iterInc(it);
      EXPECT_FALSE(w->attributeIterator_nonNull(it));
      w->attributeIterator_iterDel(it);
      EXPECT_EQ(EntityInfo<X>::snapshot(*e), before);
    }
    // Key starts: the missing-key text, and exact positioning only.
    EXPECT_EQ(failure([&] { (void)w->attributeIteratorKeyConst(a.id, nullptr); }),
              "type:" + a.keyText);
    EXPECT_EQ(failure([&] {
                (void)w->attributeIteratorKeyConst(a.id, KeyPtr(Orv::newObject<Hollow>()));
              }),
              "type:" + a.keyText);
    m.add(3);
    m.add(8);
    auto const before = EntityInfo<X>::snapshot(*e);
    {
      Record it = w->attributeIteratorKeyConst(a.id, a.key(5));
      EXPECT_FALSE(w->attributeIterator_nonNull(it));
      Record at8 = c->attributeIteratorKeyConst(a.id, a.key(8));
      ASSERT_TRUE(c->attributeIterator_nonNull(at8));
      EXPECT_EQ(text(c->attributeIterator_iterKey(at8)), m.keyText(8));
    }
    // Keys are const always, values exactly with the wrapper; nothing counts.
    for (GPtr const& on : {w, c}) {
      Record it = on->attributeIteratorConst(a.id);
      std::vector<std::string> keys;
      for (; on->attributeIterator_nonNull(it); on->attributeIterator_iterInc(it)) {
        GPtr const k = on->attributeIterator_iterKey(it);
        GPtr const v = on->attributeIterator_iterObj(it);
        ASSERT_TRUE(k && v);
        EXPECT_TRUE(k->isConst());
        EXPECT_EQ(v->isConst(), on->isConst());
        keys.push_back(text(k));
      }
      std::multiset<std::string> const got(keys.begin(), keys.end());
      EXPECT_EQ(got, (std::multiset<std::string>{m.keyText(3), m.keyText(8)}));
      if (a.kind == "ordered") {
        EXPECT_EQ(keys, (std::vector<std::string>{m.keyText(3), m.keyText(8)}));
      }
      on->attributeIterator_iterDel(it);
      on->attributeIterator_iterDel(it); // a second delete does nothing
      EXPECT_FALSE(on->attributeIterator_nonNull(it));
    }
    EXPECT_EQ(EntityInfo<X>::snapshot(*e), before);

    // The current member removed: it still reads; the walk goes on to the rest.
    {
      Record it = w->attributeIteratorConst(a.id);
      std::string const first = text(w->attributeIterator_iterKey(it));
      unsigned const firstKey = first == m.keyText(3) ? 3 : 8;
      m.del(firstKey);
      EXPECT_EQ(text(w->attributeIterator_iterKey(it)), first);
      EXPECT_TRUE(w->attributeIterator_iterObj(it));
      w->attributeIterator_iterInc(it);
      EXPECT_EQ(walk(w, it), std::vector<std::string>{m.keyText(firstKey == 3 ? 8 : 3)});
      m.add(firstKey);
    }
    // Everything removed while on the first member, then an advance: the end, and it stays.
    {
      Record it = w->attributeIteratorConst(a.id);
      Record clone = w->attributeIterator_iterClone(it);
      std::string const first = text(w->attributeIterator_iterKey(it));
      m.del(3);
      m.del(8);
      w->attributeIterator_iterInc(it);
      EXPECT_FALSE(w->attributeIterator_nonNull(it));
      w->attributeIterator_iterInc(it);
      EXPECT_FALSE(w->attributeIterator_nonNull(it));
      // The clone survives its source's advance and deletion.
      w->attributeIterator_iterDel(it);
      EXPECT_EQ(text(w->attributeIterator_iterKey(clone)), first);
      // A record this wrapper did not make is refused.
      GPtr const other = wrapperOf(e, false);
      EXPECT_EQ(failure([&] { (void)other->attributeIterator_nonNull(clone); }),
                "type:" + shortName<X>());
      EXPECT_EQ(failure([&] { other->attributeIterator_iterInc(clone); }),
                "type:" + shortName<X>());
      // The clone is dropped without a delete: the record frees its state.
    }
    // Insertions during a hashed walk: exactly those after the current member in hash order
    // are visited (the order a fresh walk shows afterwards).
    if (a.kind != "ordered") {
      m.add(40);
      Record it = w->attributeIteratorConst(a.id);
      std::string const first = text(w->attributeIterator_iterKey(it));
      for (unsigned i = 41; i < 60; ++i)
        m.add(i);
      w->attributeIterator_iterInc(it);
      std::vector<std::string> const fresh = walk(w, w->attributeIteratorConst(a.id));
      auto const pos = std::find(fresh.begin(), fresh.end(), first);
      ASSERT_NE(pos, fresh.end());
      EXPECT_EQ(walk(w, it), std::vector<std::string>(pos + 1, fresh.end()));
      for (unsigned i = 40; i < 60; ++i)
        m.del(i);
    }
    // Insertions during an ordered walk: greater keys visited, smaller ones not.
    if (a.kind == "ordered") {
      m.add(5);
      Record it = w->attributeIteratorConst(a.id);
      m.add(2);
      m.add(9);
      EXPECT_EQ(walk(w, it), (std::vector<std::string>{m.keyText(5), m.keyText(9)}));
    }
  }
}

TYPED_TEST(Iterators, OtherIdsGoToTheBase) {
  using X = TypeParam;
  GPtr const w = wrapperOf(EntityInfo<X>::make(Orv::Name("e")), false);
  std::vector<Orv::AttributeId> ids{154, 0, -1, EntityInfo<X>::lastId + 1};
  for (GenericAttr<X> const& a : EntityInfo<X>::genericAttrs())
    if (!isCollection(a.kind))
      ids.push_back(a.id);
  for (Orv::AttributeId id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(failure([&] { (void)w->attributeIteratorConst(id); }).back(), '!');
    EXPECT_EQ(failure([&] {
                (void)w->attributeIteratorKeyConst(id, KeyPtr(genericOf(1u, true)));
              }).back(),
              '!');
    Record const r(KeyPtr(w), id, nullptr, nullptr);
    EXPECT_FALSE(w->attributeIterator_nonNull(r));
    EXPECT_FALSE(w->attributeIterator_iterKey(r));
  }
}

TEST(IteratorsStatus, UnsignedOrderValueCopiesAndLiveChildren) {
  Orv::Ptr<vu::Status> const s = EntityInfo<vu::Status>::make(Orv::Name("s"));
  GPtr const w = wrapperOf(s, false);
  s->aradLpmBankPercentFreeIs(7, 1);
  s->aradLpmBankPercentFreeIs(0, 2);
  s->aradLpmBankPercentFreeIs(0xffffffffu, 3);
  Record it = w->attributeIteratorConst(275);
  EXPECT_EQ(walk(w, it), (std::vector<std::string>{"0", "7", "4294967295"}));
  Record at7 = w->attributeIteratorKeyConst(275, KeyPtr(genericOf(7u, true)));
  GPtr const v = w->attributeIterator_iterObj(at7);
  s->aradLpmBankPercentFreeIs(7, 9);
  EXPECT_EQ(text(v), "1") << "a value is a copy";

  Orv::Ptr<vu::AuditStatus> const as = EntityInfo<vu::AuditStatus>::make(Orv::Name("a"));
  GPtr const aw = wrapperOf(as, false);
  Orv::Ptr<vu::ShadowAuditInfo> const child = as->auditInfoIs(Orv::Name("x"));
  Record ci = aw->attributeIteratorConst(261);
  GPtr const live = aw->attributeIterator_iterObj(ci);
  ASSERT_TRUE(live);
  EXPECT_FALSE(live->isConst());
  (void)child->tableIs(Orv::Name("t"));
  EXPECT_EQ(text(live->attributeOp(Op{258, Op::opMemberCount}, nullptr, nullptr)), "1")
      << "a child is live";
}

TEST(IteratorsRecords, ARecordOfAnotherTypeOrAttributeIsRefused) {
  Orv::Ptr<vu::AclRoute::Config> const cfg = EntityInfo<vu::AclRoute::Config>::make(Orv::Name("c"));
  GPtr const cw = wrapperOf(cfg, false);
  (void)cw->attributeOp(Op{258, Op::opSet}, KeyPtr(genericOf(Bridging::VlanIdOrNone(3), true)),
                        genericOf(true, false));
  Record acl = cw->attributeIteratorConst(258);
  Orv::Ptr<vu::ShadowAuditInfo> const sh = EntityInfo<vu::ShadowAuditInfo>::make(Orv::Name("s"));
  GPtr const sw = wrapperOf(sh, false);
  EXPECT_EQ(failure([&] { (void)sw->attributeIterator_iterKey(acl); }), "type:ShadowAuditInfo");
  EXPECT_EQ(failure([&] { sw->attributeIterator_iterDel(acl); }), "type:ShadowAuditInfo");
  EXPECT_TRUE(cw->attributeIterator_nonNull(acl)) << "the refused delete left the record alone";
  // The same wrapper, a state that is not this attribute's.
  Record const forged(KeyPtr(cw), 259, acl.state(), nullptr);
  EXPECT_EQ(failure([&] { (void)cw->attributeIterator_iterObj(forged); }), "type:Config");
  acl = Record();
}

// A randomised walk: the collection changes between steps; every entry present throughout is
// visited exactly once, nothing twice, ordered walks ascend, and no counter moves.
template <class X> void randomWalks(Orv::AttributeId id, unsigned seed) {
  Orv::Ptr<X> const e = EntityInfo<X>::make(Orv::Name("e"));
  GPtr const w = wrapperOf(e, false);
  auto const attrs = EntityInfo<X>::genericAttrs();
  GenericAttr<X> const& a = attrs[static_cast<std::size_t>(id - 258)];
  Members<X> const m{a, w};
  std::mt19937 rng(seed);
  std::set<unsigned> model;
  for (int round = 0; round < 40; ++round) {
    for (int k = 0; k < 20; ++k) {
      unsigned const i = rng() % 64;
      if (rng() % 3) {
        m.add(i);
        model.insert(i);
      }
    }
    std::set<unsigned> throughout = model;
    std::map<std::string, int> seen;
    Record it = w->attributeIteratorConst(id);
    std::string last;
    while (w->attributeIterator_nonNull(it)) {
      auto const second = e->secondCount();
      std::string const key = text(w->attributeIterator_iterKey(it));
      (void)w->attributeIterator_iterObj(it);
      EXPECT_EQ(e->secondCount(), second);
      ++seen[key];
      if (a.kind == "ordered" && !last.empty()) {
        EXPECT_LT(std::stoull(last), std::stoull(key));
      }
      last = key;
      // Change the collection between steps.
      unsigned const i = rng() % 64;
      if (rng() % 2) {
        m.add(i);
        model.insert(i);
      } else {
        m.del(i);
        model.erase(i);
        throughout.erase(i);
      }
      w->attributeIterator_iterInc(it);
    }
    for (auto const& [key, n] : seen)
      EXPECT_EQ(n, 1) << key;
    for (unsigned i : throughout)
      EXPECT_EQ(seen.count(m.keyText(i)), 1u) << i;
  }
}

TEST(IteratorsRandom, WalksAgainstAModel) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    randomWalks<vu::Status>(275, seed);           // ordered, U32 keys
    randomWalks<vu::Status>(288, seed);           // hashed, U32 keys
    randomWalks<vu::AuditStatus>(262, seed);      // hashed, string keys
    randomWalks<vu::TableAuditInfo>(258, seed);   // child entities by fapName
    randomWalks<vu::AclRoute::Status>(259, seed); // hashed, VLAN keys
  }
}

} // namespace
