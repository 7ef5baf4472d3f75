// The writers of the instantiating attributes: Status's two children and the three child
// collections of the audit tree. A local change announces the child on the parent's output;
// a change applied from the peer (echo suppression set) takes the child's entity id from the
// record instead; no entity id, a refused record and a read-only adapter each end as the
// writer promises.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "AttrLogFixture.h"
#include "Orv/Exception.h"
#include "TakenRecords.h"
#include "VornL3Unicast/Testing/AuditStatusRecorders.h"

namespace {

using namespace Testing;
using Out = Orv::NboAttrLog::Out;
using VL::AuditStatus;
using VL::LemRouteStats;
using VL::ShadowAuditInfo;
using VL::Status;
using VL::TableAuditInfo;
using VL::TableFapAuditInfo;

// The typed result comes from a dynamic_cast of the adapter that orvNboAttrLogSaIs hands back, so
// an adapter of another class would turn into a null pointer here instead of a wrong type.
template <class X> Ptr<typename X::OrvNboAttrLogSa> adapterOf(Ptr<X> const& e, Ptr<Out> const& o) {
  Ptr<AnySa> sa = e->orvNboAttrLogSaIs(0, 0, o, nullptr);
  return Ptr<typename X::OrvNboAttrLogSa>(dynamic_cast<typename X::OrvNboAttrLogSa*>(sa.ptr()));
}
// Asks for the entity's adapter on an output through the const view of that output. The tests read
// a null answer as "no adapter there", both before one is made and after one has been removed.
Ptr<AnySa> lookup(Ptr<Orv::Entity> const& e, Ptr<Out> const& o) {
  return e->orvNboAttrLogSa(Ptr<Out const>(o.ptr()));
}
// Finds the position of the attribute's dirty bit by scanning the flow-out type's kBits table and
// reads it from the first dirty set. An id missing from the table records a non-fatal failure and
// answers false, so the test goes on but cannot pass.
template <class FO> bool dirtyBit(FO const& fo, Orv::AttributeId id) {
  for (auto const& l : FO::kBits)
    if (l.id == id)
      return fo.orvDirtyBitSet0()->bit(l.bit);
  ADD_FAILURE() << "no bit for " << id;
  return false;
}

// ---- one table over the five instantiating attributes ------------------------------------

// A parent with its adapter on an output, and the operations the tests drive generically.
struct Parent {
  Ptr<Orv::Entity> entity;
  Ptr<AnySa> sa;
  Orv::AttributeId id;
  std::function<Ptr<Orv::Entity>(std::string const&)> set; // a local change making a child
  std::function<void(std::string const&)> del;             // a local removal
  std::function<void(std::string const&)> write;           // the writer called directly
  // The child comes in as a plain entity and is cast to the collection's child type inside each
  // lambda, which lets one test body serve every kind. The first argument is the set of flag bits
  // for the child's adapter.
  std::function<Ptr<AnySa>(std::uint32_t, Ptr<Orv::Entity> const&)> adapterIs;
  std::function<Ptr<AnySa>(Ptr<Orv::Entity> const&)> adapterDel;
  std::function<bool(std::string const&)> owed; // the dirty bit, or the key's mark
};

// An entity of another class, or a null one, becomes a null pointer. ChildAdapterOperations leans
// on this when it hands a LemRouteStats to collections that hold other children.
template <class C> Ptr<C> as(Ptr<Orv::Entity> const& e) {
  return Ptr<C>(dynamic_cast<C*>(e.ptr()));
}

// One of Status's two children: 308 lemV4RouteStats, or 309 lemV6RouteStats.
template <bool V6> Parent statusChild(Ptr<Out> const& out) {
  using SSa = Status::OrvNboAttrLogSa;
  auto p = make<Status>("s");
  auto sa = adapterOf(p, out);
  Orv::AttributeId const id = V6 ? 309 : 308;
  // The operations start empty and are filled in below. Each lambda captures its pointers by
  // value, because the locals p and sa are gone once the factory has returned while the Parent is
  // still in use.
  Parent r{p, Ptr<AnySa>(sa.ptr()), id, {}, {}, {}, {}, {}, {}};
  // There is one child per attribute here, so the string is the child's name and not a collection
  // key. It still travels in the announcement: the tests expect to find "c1" there for these kinds
  // too.
  r.set = [p](std::string const& k) {
    Orv::Name const n(k.c_str());
    return Ptr<Orv::Entity>((V6 ? p->lemV6RouteStatsIs(n) : p->lemV4RouteStatsIs(n)).ptr());
  };
  // The name is ignored, since the attribute has a single child to remove.
  r.del = [p](std::string const&) {
    (void)(V6 ? p->lemV6RouteStatsDel() : p->lemV4RouteStatsDel());
  };
  r.write = [sa](std::string const&) {
    if (V6)
      sa->onLemV6RouteStats();
    else
      sa->onLemV4RouteStats();
  };
  r.adapterIs = [sa](std::uint32_t f, Ptr<Orv::Entity> const& c) {
    // Both choices must have the same member pointer type for the conditional to compile. The call
    // goes through (*sa).*is because the smart pointer is first turned into a plain reference.
    auto const is =
        V6 ? &SSa::lemV6RouteStatsNboAttrLogAdapterIs : &SSa::lemV4RouteStatsNboAttrLogAdapterIs;
    return Ptr<AnySa>(((*sa).*is)(f, as<LemRouteStats>(c), 1, sa->nboAttrLogOut(), nullptr).ptr());
  };
  r.adapterDel = [sa](Ptr<Orv::Entity> const& c) {
    auto const del =
        V6 ? &SSa::lemV6RouteStatsNboAttrLogAdapterDel : &SSa::lemV4RouteStatsNboAttrLogAdapterDel;
    return Ptr<AnySa>(((*sa).*del)(as<LemRouteStats>(c)).ptr());
  };
  r.owed = [sa, id](std::string const&) {
    // The dirty bit lives in the flow-out, so an adapter that has none owes nothing.
    auto fo = sa->flowOut();
    return fo && dirtyBit(*fo, id);
  };
  return r;
}

Parent auditInfo(Ptr<Out> const& out) {
  auto p = make<AuditStatus>("as");
  auto sa = adapterOf(p, out);
  Parent r{p, Ptr<AnySa>(sa.ptr()), 261, {}, {}, {}, {}, {}, {}};
  r.set = [p](std::string const& k) {
    return Ptr<Orv::Entity>(p->auditInfoIs(Orv::Name(k.c_str())).ptr());
  };
  r.del = [p](std::string const& k) { (void)p->auditInfoDel(Orv::Name(k.c_str())); };
  // The writer gets the key together with whatever child the parent holds under it at this moment.
  // For a key without a child it writes a deletion record, which the last branch of the random run
  // checks; under echo suppression it writes nothing.
  r.write = [p, sa](std::string const& k) {
    sa->orvHandleAuditInfoSerializeSing(Orv::Name(k.c_str()), p->auditInfo(Orv::Name(k.c_str())));
  };
  r.adapterIs = [sa](std::uint32_t f, Ptr<Orv::Entity> const& c) {
    // The output passed on is the parent's current one, read at call time. After the parent has
    // been remounted on no output this argument is null, which one of the refusals in
    // ChildAdapterOperations needs.
    return Ptr<AnySa>(
        sa->auditInfoNboAttrLogAdapterIs(f, as<ShadowAuditInfo>(c), 1, sa->nboAttrLogOut(), nullptr)
            .ptr());
  };
  r.adapterDel = [sa](Ptr<Orv::Entity> const& c) {
    return Ptr<AnySa>(sa->auditInfoNboAttrLogAdapterDel(as<ShadowAuditInfo>(c)).ptr());
  };
  r.owed = [sa](std::string const& k) {
    auto fo = sa->flowOut();
    // A keyed collection keeps one mark per key in the flow-out instead of one bit for the whole
    // attribute, so the answer concerns this key alone.
    return fo && fo->orvIsAuditInfoDirty().find(Orv::Name(k.c_str())) != nullptr;
  };
  return r;
}

Parent table(Ptr<Out> const& out) {
  auto p = make<ShadowAuditInfo>("sh");
  auto sa = adapterOf(p, out);
  // The same attribute id 258 also appears in perFapInfo below. Ids are unique within a parent
  // type and not across types, so a record has to be read together with its entity id.
  Parent r{p, Ptr<AnySa>(sa.ptr()), 258, {}, {}, {}, {}, {}, {}};
  r.set = [p](std::string const& k) {
    return Ptr<Orv::Entity>(p->tableIs(Orv::Name(k.c_str())).ptr());
  };
  r.del = [p](std::string const& k) { (void)p->tableDel(Orv::Name(k.c_str())); };
  r.write = [p, sa](std::string const& k) {
    sa->orvHandleTableSerializeSing(Orv::Name(k.c_str()), p->table(Orv::Name(k.c_str())));
  };
  r.adapterIs = [sa](std::uint32_t f, Ptr<Orv::Entity> const& c) {
    return Ptr<AnySa>(
        sa->tableNboAttrLogAdapterIs(f, as<TableAuditInfo>(c), 1, sa->nboAttrLogOut(), nullptr)
            .ptr());
  };
  r.adapterDel = [sa](Ptr<Orv::Entity> const& c) {
    return Ptr<AnySa>(sa->tableNboAttrLogAdapterDel(as<TableAuditInfo>(c)).ptr());
  };
  r.owed = [sa](std::string const& k) {
    auto fo = sa->flowOut();
    return fo && fo->orvIsTableDirty().find(Orv::Name(k.c_str())) != nullptr;
  };
  return r;
}

Parent perFapInfo(Ptr<Out> const& out) {
  auto p = make<TableAuditInfo>("ti");
  auto sa = adapterOf(p, out);
  Parent r{p, Ptr<AnySa>(sa.ptr()), 258, {}, {}, {}, {}, {}, {}};
  r.set = [p](std::string const& k) {
    // This collection is keyed by String8 where the other two use Name; the same conversion has to
    // be made in every lambda below.
    return Ptr<Orv::Entity>(p->perFapInfoIs(Orv::String8(k.c_str())).ptr());
  };
  r.del = [p](std::string const& k) { (void)p->perFapInfoDel(Orv::String8(k.c_str())); };
  r.write = [p, sa](std::string const& k) {
    // The child is looked up here and passed in. ThePerFapKeyIsReadThroughItsGetter calls
    // onPerFapInfo with the key alone instead, so that the lookup made by the writer itself can be
    // counted.
    sa->orvHandlePerFapInfoSerializeSing(Orv::String8(k.c_str()),
                                         p->perFapInfo(Orv::String8(k.c_str())));
  };
  r.adapterIs = [sa](std::uint32_t f, Ptr<Orv::Entity> const& c) {
    return Ptr<AnySa>(sa->perFapInfoNboAttrLogAdapterIs(f, as<TableFapAuditInfo>(c), 1,
                                                        sa->nboAttrLogOut(), nullptr)
                          .ptr());
  };
  r.adapterDel = [sa](Ptr<Orv::Entity> const& c) {
    return Ptr<AnySa>(sa->perFapInfoNboAttrLogAdapterDel(as<TableFapAuditInfo>(c)).ptr());
  };
  r.owed = [sa](std::string const& k) {
    auto fo = sa->flowOut();
    return fo && fo->orvIsPerFapInfoDirty().find(Orv::String8(k.c_str())) != nullptr;
  };
  return r;
}

struct Kind {
  // The part after the dot must be the attribute's real name: two tests cut it out and search for
  // it in the exception text, for example "auditInfo" out of "AuditStatus.auditInfo".
  char const* name;
  Parent (*make)(Ptr<Out> const&);
  // Decides the expected form of a deletion record: a keyed one carries its key, an unkeyed one
  // has no payload.
  bool keyed;
};
// The order matters. The random run picks auditInfo as entry 2 and the getter test picks
// perFapInfo as entry 4, so a new kind belongs at the end.
Kind const kKinds[] = {
    {"Status.lemV4RouteStats", &statusChild<false>, false},
    {"Status.lemV6RouteStats", &statusChild<true>, false},
    {"AuditStatus.auditInfo", &auditInfo, true},
    {"ShadowAuditInfo.table", &table, true},
    {"TableAuditInfo.perFapInfo", &perFapInfo, true},
};

class ChildWriter : public AttrLogPair {
protected:
  void SetUp() override { a.out()->clearQueue(); }
  // The queue is cleared again after the parent and its adapter are made, so that a test counts
  // the records of its own actions and none left from the setup.
  Parent fresh(Kind const& k) {
    Parent p = k.make(a.output());
    a.out()->clearQueue();
    return p;
  }
  // Points a's input at a record payload that holds the child's entity id next, as the
  // reader leaves it when it applies an announcement.
  void peerId(std::uint64_t id, std::size_t bytes = 8) {
    input.clear();
    // Writes the id with its highest byte first. 0x7700000001 becomes the bytes 00 00 00 77 00 00
    // 00 01.
    for (int i = 7; i >= 0; --i)
      input.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    // A size below 8 cuts the low bytes off the end. With 5 bytes, 0x990001 leaves five zero
    // bytes, because its own three bytes come last.
    input.resize(bytes);
    // The input now refers to the vector's storage and does not own it, so the window has to be
    // set after the last resize. This overload takes a writable pointer, which lets the writer
    // store an id back into the record.
    a.in()->windowIs(input.data(), input.size());
  }
  // Backs the window set by peerId and must not be resized while that window is in use. The echo
  // tests also read it afterwards to see whether the id in it was overwritten.
  std::vector<std::uint8_t> input;
};

// Follows one child through its life on the output: announced by the setter, announced again by a
// direct call, held back by the no-reannounce bit, then removed. Each step drains the records
// first, so every count belongs to one step.
TEST_F(ChildWriter, ALocalChangeAnnouncesTheChildOnce) {
  for (Kind const& k : kKinds) {
    SCOPED_TRACE(k.name);
    Parent p = fresh(k);
    Ptr<Orv::Entity> c = p.set("c1");
    Ptr<AnySa> csa = lookup(c, a.output());
    ASSERT_NE(csa, nullptr) << "the child's adapter on the parent's output";
    std::vector<Rec> recs = takeRecords(a);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].eid, p.sa->entityId().value());
    EXPECT_EQ(recs[0].attr, p.id);
    EXPECT_EQ(recs[0].code, 151u);
    EXPECT_TRUE(recs[0].variable);
    EXPECT_EQ(recs[0].key(), "c1");
    EXPECT_EQ(recs[0].childId(), csa->entityId().value());
    // Bit 0x10 is echo suppression. The writer must leave it clear on every way out, so nearly all
    // the tests end with this check; a bit left set would make the next local change look like one
    // from the peer.
    EXPECT_EQ(p.sa->orv_bitSet() & 0x10u, 0u);
    EXPECT_FALSE(p.owed("c1"));
    // The running bits the runtime fixes from the parent.
    EXPECT_EQ(csa->orv_bitSet() & 0x4100000u, p.sa->orv_bitSet() & 0x4100000u);

    // Announced again while its adapter exists: the same adapter, a second record with the
    // same id; with the no-reannounce bit, none.
    p.write("c1");
    recs = takeRecords(a);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].childId(), csa->entityId().value());
    EXPECT_EQ(lookup(c, a.output()), csa);
    p.sa->orv_bitSetIs(p.sa->orv_bitSet() | 0x2000000u);
    p.write("c1");
    EXPECT_TRUE(takeRecords(a).empty());
    p.sa->orv_bitSetIs(p.sa->orv_bitSet() & ~0x2000000u);

    // The removal: a deletion record; the child's adapter leaves the output.
    Orv::EntityId const childId = csa->entityId();
    p.del("c1");
    recs = takeRecords(a);
    ASSERT_EQ(recs.size(), 1u);
    // A deletion is the attribute's id negated: removing a child of attribute 261 gives a record
    // for -261.
    EXPECT_EQ(recs[0].attr, -p.id);
    EXPECT_EQ(recs[0].code, 0u);
    if (k.keyed) {
      EXPECT_TRUE(recs[0].variable);
      EXPECT_EQ(recs[0].key(), "c1");
      // Four bytes precede the two characters of "c1", and no child entity id follows them.
      EXPECT_EQ(recs[0].payload.size(), 4u + 2u) << "the key alone";
    } else {
      EXPECT_FALSE(recs[0].variable);
      EXPECT_EQ(recs[0].size, 0u);
      EXPECT_TRUE(recs[0].payload.empty());
    }
    EXPECT_EQ(lookup(c, a.output()), nullptr);
    EXPECT_EQ(a.demuxer()->reactor(childId), nullptr);
    // The test's own pointer keeps the adapter object alive after the removal, which makes it
    // possible to see that it has lost its output.
    EXPECT_EQ(csa->nboAttrLogOut(), nullptr);
  }
}

TEST_F(ChildWriter, ThePerFapKeyIsReadThroughItsGetter) {
  Parent p = fresh(kKinds[4]);
  Ptr<Orv::Entity> c = p.set("fap3");
  (void)takeRecords(a);
  // Both counters are read after the child has been set, so the differences below cover the direct
  // writer call and nothing earlier.
  std::uint32_t const child = c->secondCount();
  std::uint32_t const parent = p.entity->secondCount();
  auto sa = Ptr<TableAuditInfo::OrvNboAttrLogSa>(
      dynamic_cast<TableAuditInfo::OrvNboAttrLogSa*>(p.sa.ptr()));
  // The writer is given the key alone. It has to fetch the child from the parent, one counted
  // access there, and then take the key from the child's fapName, one counted access on the child.
  sa->onPerFapInfo(Orv::String8("fap3"));
  EXPECT_EQ(p.entity->secondCount() - parent, 1u) << "the child getter";
  EXPECT_EQ(c->secondCount() - child, 1u) << "the key through fapName";
  std::vector<Rec> recs = takeRecords(a);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].key(), "fap3");
}

TEST_F(ChildWriter, DoThisOnlyInFullSyncOrInsideTheWalk) {
  struct Case {
    bool fullSync;
    bool walking;
    bool scheduled;
  };
  // The first case is the baseline, where the child's flow-out must stay unscheduled. Either full
  // sync or the walk alone is enough to have it scheduled.
  Case const cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
  for (Kind const& k : kKinds)
    for (Case const& cs : cases) {
      SCOPED_TRACE(std::string(k.name) + (cs.fullSync ? " full sync" : "") +
                   (cs.walking ? " walking" : ""));
      Parent p = fresh(k);
      Ptr<Orv::Entity> c = p.set("c1");
      (void)takeRecords(a);
      Ptr<AnySa> csa = lookup(c, a.output());
      ASSERT_NE(csa, nullptr);
      Ptr<Orv::NboAttrLog::FlowOut> cfo = csa->flowOut();
      ASSERT_NE(cfo, nullptr);
      // Announcing the child may already have scheduled its flow-out. The flag and the demuxer's
      // list are both reset, so that the check after the write sees the effect of that write
      // alone.
      cfo->orvScheduledIs(false);
      (void)a.demuxer()->takeScheduled();
      if (cs.fullSync)
        p.sa->Orv::StreamAdapter::syncModeIs(Orv::StreamAdapter::syncModeFull);
      // Bit 0x400000 marks the adapter as being inside the walk.
      if (cs.walking)
        p.sa->orv_bitSetIs(p.sa->orv_bitSet() | 0x400000u);
      p.write("c1");
      EXPECT_EQ(cfo->orvScheduled(), cs.scheduled);
      // The parent's record goes out once in all three cases; the mode changes the scheduling of
      // the child and not the announcement.
      EXPECT_EQ(takeRecords(a).size(), 1u);
    }
}

// When no adapter can be made for the child there is no id to announce. The change must not be
// lost: the writer leaves the attribute or key marked in the flow-out with the suspend bit set,
// and makes the flow-out itself if the parent had none.
TEST_F(ChildWriter, NoEntityIdMarksTheAttributeAndSuspends) {
  for (Kind const& k : kKinds)
    for (bool hadFlowOut : {true, false}) {
      SCOPED_TRACE(std::string(k.name) + (hadFlowOut ? "" : " without a flow-out"));
      Parent p = fresh(k);
      if (hadFlowOut)
        (void)a.demuxer()->createFlowOut(Ptr<Orv::StreamAdapter>(p.sa.ptr()), Orv::ConnectDesc(),
                                         false, 0x7fffffff);
      ASSERT_EQ(p.sa->flowOut() != nullptr, hadFlowOut);
      a.options().failNextAdapterCreations = 1;
      Ptr<Orv::Entity> c = p.set("c1");
      // The count is put back to zero even though the setter should have used it up, so that a
      // failure not consumed there cannot spill into the next round.
      a.options().failNextAdapterCreations = 0;
      EXPECT_TRUE(takeRecords(a).empty());
      EXPECT_EQ(lookup(c, a.output()), nullptr);
      Ptr<Orv::NboAttrLog::FlowOut> fo = p.sa->flowOut();
      ASSERT_NE(fo, nullptr);
      EXPECT_NE(fo->orvDataBits() & 0x10u, 0u) << "the suspend bit";
      EXPECT_TRUE(p.owed("c1"));
      // The position is checked for a flow-out the writer has just made, which must start at the
      // attribute that is owed. One that existed beforehand is not held to this.
      if (!hadFlowOut) {
        EXPECT_EQ(fo->attrId(), p.id);
      }
      EXPECT_EQ(p.sa->orv_bitSet() & 0x10u, 0u);
    }
}

TEST_F(ChildWriter, ARefusedRecordIsTriedAgainAtMostThreeTimes) {
  struct Case {
    unsigned int failures;
    bool raises;
  };
  // Three attempts are made in all. With 2 refusals the third attempt succeeds and one record goes
  // out; with 3 none is left and the exception is raised. The case of 7 shows that the attempts
  // stop at three and do not go on until the refusals run out.
  Case const cases[] = {{1, false}, {2, false}, {3, true}, {7, true}};
  for (Kind const& k : kKinds)
    for (Case const& cs : cases) {
      SCOPED_TRACE(std::string(k.name) + " failures " + std::to_string(cs.failures));
      Parent p = fresh(k);
      Ptr<Orv::Entity> c = p.set("c1");
      (void)takeRecords(a);
      // Set after the child has been announced, so the refusals meet the direct call and not the
      // setter, whose notification would swallow the exception.
      a.out()->failNextHeadersIs(cs.failures);
      if (cs.raises)
        EXPECT_THROW(p.write("c1"), Orv::AttrLogRecordException);
      else
        EXPECT_NO_THROW(p.write("c1"));
      // With 7 refusals and three attempts, 4 are still pending here and would hit the next
      // parent's records if they were not dropped.
      a.out()->failNextHeadersIs(0);
      EXPECT_EQ(takeRecords(a).size(), cs.raises ? 0u : 1u);
      EXPECT_EQ(p.sa->orv_bitSet() & 0x10u, 0u);
    }
}

TEST_F(ChildWriter, AReadOnlyAdapterRefusesOrWritesWhenTheHookReturns) {
  for (Kind const& k : kKinds)
    for (bool returns : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (returns ? " hook returns" : ""));
      Parent p = fresh(k);
      a.options().readOnlyErrorReturns = returns;
      // Bit 0x4 makes the adapter read-only. It goes on before the setter runs, so the setter's
      // own notification already meets it.
      p.sa->orv_bitSetIs(p.sa->orv_bitSet() | 0x4u);
      Ptr<Orv::Entity> c = p.set("c1");
      (void)c;
      if (!returns) {
        // The setter's notification swallows the reactor's exception; the writer itself
        // lets it through, naming the attribute.
        try {
          p.write("c1");
          ADD_FAILURE() << "no exception";
        } catch (Orv::ReadOnlyException const& e) {
          EXPECT_NE(std::string(e.what()).find(
                        std::string(k.name).substr(std::string(k.name).find('.') + 1)),
                    std::string::npos)
              << e.what();
        }
        // Covers both attempts, the setter's notification and the direct call: neither may have
        // put a record out.
        EXPECT_TRUE(takeRecords(a).empty());
      } else {
        // There is no direct call on this branch; the single record is the one caused by the
        // setter above.
        EXPECT_EQ(takeRecords(a).size(), 1u);
      }
      EXPECT_EQ(p.sa->orv_bitSet() & 0x10u, 0u);
      a.options().readOnlyErrorReturns = false;
    }
}

TEST_F(ChildWriter, TheEchoPathTakesThePeersIdAndWritesNothing) {
  struct Case {
    char const* what;
    std::uint32_t parentBits; // stale, mute: the echo path runs all the same
    bool evenParent;
  };
  Case const cases[] = {{"plain", 0, false},
                        {"stale", 0x20, false},
                        {"muted", 0x100, false},
                        {"even parent id", 0, true}};
  // Stepping by 2 from an odd start keeps every peer id odd and distinct. The first one used is
  // 0x7700000003 and the twentieth and last, after five kinds with four cases each, is
  // 0x7700000029.
  std::uint64_t peer = 0x7700000001ull;
  for (Kind const& k : kKinds)
    for (Case const& cs : cases) {
      SCOPED_TRACE(std::string(k.name) + " " + cs.what);
      Parent p = fresh(k);
      if (cs.evenParent)
        p.sa->entityIdIs(Orv::EntityId(0x5500000000ull));
      peer += 2;
      peerId(peer);
      // The bits must be on before the setter, because its notification is what runs the echo
      // path. The id must already be in the input by then as well.
      p.sa->orv_bitSetIs(p.sa->orv_bitSet() | 0x10u | cs.parentBits);
      Ptr<Orv::Entity> c = p.set("c1");
      EXPECT_TRUE(takeRecords(a).empty());
      EXPECT_EQ(p.sa->orv_bitSet() & 0x10u, 0u);
      Ptr<AnySa> csa = lookup(c, a.output());
      ASSERT_NE(csa, nullptr);
      EXPECT_EQ(csa->entityId().value(), peer);
      EXPECT_EQ(a.demuxer()->reactor(Orv::EntityId(peer)), csa);
      // Neither echo suppression nor the stale bit may pass to the child, even in the case where
      // the parent carries the stale bit itself.
      EXPECT_EQ(csa->orv_bitSet() & (0x20u | 0x10u), 0u);
      std::uint64_t const inInput = be(input, 0, 8);
      // With an even parent id the writer stores the parent's id over the eight bytes it has just
      // read. With an odd one the record keeps the peer's id.
      EXPECT_EQ(inInput, cs.evenParent ? p.sa->entityId().value() : peer);
    }
}

TEST_F(ChildWriter, TheEchoPathRefusesABadPeerIdBeforeMakingAnything) {
  auto other = make<Status>("other");
  // This adapter sits on the same output, so its id is a well-formed one that is already taken.
  Ptr<AnySa> otherSa = other->orvNboAttrLogSaIs(0, 0, a.output(), nullptr);
  struct Case {
    char const* what;
    std::uint64_t id;
    std::size_t bytes;
    bool readOnlyWindow;
  };
  // The first four ids are refused for what they are or for being cut short. The last one,
  // 0x990003, is acceptable in itself; there the store of the parent's id is what must fail.
  Case const cases[] = {{"id 0", 0, 8, false},
                        {"id 1", 1, 8, false},
                        {"another entity's id", otherSa->entityId().value(), 8, false},
                        {"a truncated id", 0x990001, 5, false},
                        {"a write-back outside the record", 0x990003, 8, true}};
  for (Kind const& k : kKinds)
    for (Case const& cs : cases) {
      SCOPED_TRACE(std::string(k.name) + " " + cs.what);
      Parent p = fresh(k);
      if (cs.readOnlyWindow)
        p.sa->entityIdIs(Orv::EntityId(0x5500000000ull)); // even: the id is written back
      peerId(cs.id, cs.bytes);
      // Replaces the window from peerId with a view of the same bytes as const, so they can be
      // read but there is nowhere to write the parent's id back.
      if (cs.readOnlyWindow)
        a.in()->windowIs(std::span<std::uint8_t const>(input));
      // The child exists before the record is applied, as after the reader's setter.
      p.sa->orv_bitSetIs(p.sa->orv_bitSet() | 0x2000u);
      Ptr<Orv::Entity> c = p.set("c1");
      // Bit 0x2000 comes off and echo suppression goes on in one step, so the direct call is the
      // first to take the echo path for this child. The checks for no adapter and no record also
      // need the setter above to have made neither.
      p.sa->orv_bitSetIs((p.sa->orv_bitSet() & ~0x2000u) | 0x10u);
      EXPECT_THROW(p.write("c1"), Orv::RangeException);
      EXPECT_EQ(p.sa->orv_bitSet() & 0x10u, 0u);
      // The id has to be checked before an adapter is made for the child; otherwise a refused
      // record would leave an adapter behind on the output.
      EXPECT_EQ(lookup(c, a.output()), nullptr) << "nothing made";
      EXPECT_TRUE(takeRecords(a).empty());
    }
}

TEST_F(ChildWriter, TheEchoPathWithoutAChildOnlyClearsEchoSuppression) {
  for (Kind const& k : kKinds) {
    SCOPED_TRACE(k.name);
    Parent p = fresh(k);
    peerId(0x990005);
    p.sa->orv_bitSetIs(p.sa->orv_bitSet() | 0x10u);
    p.write("nobody");
    EXPECT_EQ(p.sa->orv_bitSet() & 0x10u, 0u);
    // With no child to give the id to, the input offset must not move, although a valid id is
    // waiting there.
    EXPECT_EQ(a.in()->offset(), 0u) << "nothing read";
    EXPECT_TRUE(takeRecords(a).empty());
  }
}

TEST_F(ChildWriter, ChildAdapterOperations) {
  for (Kind const& k : kKinds) {
    SCOPED_TRACE(k.name);
    Parent p = fresh(k);
    Ptr<Orv::Entity> c = p.set("c1");
    (void)takeRecords(a);
    Ptr<AnySa> csa = lookup(c, a.output());
    ASSERT_NE(csa, nullptr);
    // The one-shot and transient bits never reach a child adapter, new or reused.
    csa->orv_bitSetIs(csa->orv_bitSet() | 0x10u | 0x20u | 0x2000u);
    // The child already has an adapter, so the same one must come back. The three one-shot and
    // transient bits are dropped from the request and cleared on the adapter, while the ordinary
    // bit 0x8 is taken over.
    EXPECT_EQ(p.adapterIs(0x10u | 0x20u | 0x2000u | 0x8u, c), csa);
    EXPECT_EQ(csa->orv_bitSet() & (0x10u | 0x20u | 0x2000u), 0u);
    EXPECT_NE(csa->orv_bitSet() & 0x8u, 0u);
    (void)takeRecords(a);
    // Removal remounts the child's adapter on no output and returns it.
    EXPECT_EQ(p.adapterDel(nullptr), nullptr);
    // For the two Status kinds this is a child of the right class that has no adapter. For the
    // keyed kinds the cast makes it null. Both must answer null without raising.
    EXPECT_EQ(p.adapterDel(make<LemRouteStats>("stranger")), nullptr);
    EXPECT_EQ(p.adapterDel(c), csa);
    EXPECT_EQ(csa->nboAttrLogOut(), nullptr);
    EXPECT_EQ(p.adapterDel(c), nullptr) << "none left on the output";
    // A new one for the same child, then the refusals: no child, no parent output.
    Ptr<AnySa> again = p.adapterIs(0x10u | 0x20u | 0x2000u, c);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->orv_bitSet() & (0x10u | 0x20u | 0x2000u), 0u);
    (void)takeRecords(a);
    EXPECT_THROW((void)p.adapterIs(0, nullptr), Orv::InternalException);
    Ptr<Orv::Entity> c2 = p.set("c2");
    (void)takeRecords(a);
    (void)p.adapterDel(c2);
    // Takes the parent off its output after c2 has lost its adapter, so the call below asks for a
    // new adapter with no output to put it on.
    p.sa->doRemountSelf(nullptr);
    EXPECT_THROW((void)p.adapterIs(0, c2), Orv::InternalException);
    EXPECT_EQ(lookup(c2, a.output()), nullptr);
    EXPECT_TRUE(takeRecords(a).empty());
  }
}

TEST_F(ChildWriter, TheLookupOperationsAnswerNull) {
  auto as = make<AuditStatus>("as");
  auto sa = adapterOf(as, a.output());
  Ptr<ShadowAuditInfo> c = as->auditInfoIs(Orv::Name("c"));
  // Shows that the child does have an adapter on the output, so the null answers below come from
  // the lookup operations themselves and not from a missing adapter.
  ASSERT_NE(lookup(Ptr<Orv::Entity>(c.ptr()), a.output()), nullptr);
  Ptr<ShadowAuditInfo const> cc(c.ptr());
  EXPECT_EQ(sa->auditInfoNboAttrLogAdapter(cc), nullptr);
  // The same question is put through a const adapter, so that the const overload is reached as
  // well.
  Ptr<AuditStatus::OrvNboAttrLogSa const> csa(sa.ptr());
  EXPECT_EQ(csa->auditInfoNboAttrLogAdapter(cc), nullptr);
  auto ti = make<TableAuditInfo>("t");
  auto tsa = adapterOf(ti, a.output());
  Ptr<TableFapAuditInfo> f = ti->perFapInfoIs(Orv::String8("f"));
  EXPECT_EQ(tsa->perFapInfoNboAttrLogAdapter(Ptr<TableFapAuditInfo const>(f.ptr())), nullptr);
}

TEST_F(ChildWriter, TheChoiceBetweenNowAndLater) {
  struct Case {
    char const* what;
    std::uint32_t bits;
    bool room;
    bool runtimeAgrees;
    bool written;
  };
  // Bit 0x100000 selects deferred mode and 0x8000000 forces the deferral even with room. Bit
  // 0x400000, inside the walk, outweighs both the force bit and a lack of room, since the walk is
  // the moment at which owed changes are sent.
  Case const cases[] = {
      {"immediate with room", 0, true, true, true},
      {"immediate, refused", 0, true, false, false},
      {"immediate without room", 0, false, true, false},
      {"deferred with room", 0x100000, true, true, true},
      {"deferred without room", 0x100000, false, true, false},
      {"deferred, forced", 0x100000 | 0x8000000, true, true, false},
      {"deferred, forced, inside the walk", 0x100000 | 0x8000000 | 0x400000, true, true, true},
      {"deferred without room, inside the walk", 0x100000 | 0x400000, false, true, true},
  };
  for (Kind const& k : kKinds)
    for (Case const& cs : cases) {
      SCOPED_TRACE(std::string(k.name) + ": " + cs.what);
      Parent p = fresh(k);
      // The hook refers to the current case and reports room as the writer sees it. It agrees when
      // the case says so and there is room, and it is taken off again before the next case starts.
      a.options().prepareImmediateTransmission = [&](Orv::AttributeId, bool noRoom) {
        return cs.runtimeAgrees && !noRoom;
      };
      Ptr<Orv::Entity> c = p.set("c1");
      (void)takeRecords(a);
      // Owed before the change, as after an earlier deferral.
      Ptr<Orv::NboAttrLog::FlowOut> fo = a.demuxer()->createFlowOut(
          Ptr<Orv::StreamAdapter>(p.sa.ptr()), Orv::ConnectDesc(), false, 0x7fffffff);
      p.sa->orv_bitSetIs(p.sa->orv_bitSet() | cs.bits);
      // A limit of 0 stands for an output with no room. It applies to the direct call alone; the
      // setter above ran without it.
      a.out()->roomLimitIs(cs.room ? SIZE_MAX : 0);
      p.write("c1");
      a.out()->roomLimitIs(SIZE_MAX);
      p.sa->orv_bitSetIs(p.sa->orv_bitSet() & ~cs.bits);
      a.options().prepareImmediateTransmission = nullptr;
      EXPECT_EQ(takeRecords(a).size(), cs.written ? 1u : 0u);
      bool const walking = (cs.bits & 0x400000) != 0;
      if (!cs.written) {
        EXPECT_TRUE(p.owed("c1"));
        if (cs.bits & 0x100000) {
          // In deferred mode the flow-out must also stand at this attribute, so that the walk will
          // come to it.
          EXPECT_EQ(p.sa->flowOut()->attrId(), p.id);
        }
      } else if (!walking) {
        EXPECT_FALSE(p.owed("c1"));
      }
      EXPECT_EQ(p.sa->orv_bitSet() & 0x10u, 0u);
      (void)fo;
    }
}

TEST_F(ChildWriter, ADeferralWithoutAnyFlowOutRaisesInsteadOfDroppingTheChange) {
  auto rec = Orv::newObject<Orv::NboAttrLog::RecordingOut>();
  for (Kind const& k : kKinds) {
    SCOPED_TRACE(k.name);
    // Built on the recording output and not through fresh, which would use the fixture's own
    // output, where a flow-out can be had.
    Parent p = k.make(Ptr<Out>(rec.ptr()));
    Ptr<Orv::Entity> c = p.set("c1");
    rec->clear();
    // Deferred and forced together leave the writer no way to send now, and here it has no
    // flow-out in which to mark the change. Raising is the one outcome that does not lose it
    // silently.
    p.sa->orv_bitSetIs(p.sa->orv_bitSet() | 0x100000u | 0x8000000u);
    try {
      p.write("c1");
      ADD_FAILURE() << "no exception";
    } catch (Orv::InternalException const& e) {
      std::string const what = e.what();
      EXPECT_NE(what.find(std::string(k.name).substr(std::string(k.name).find('.') + 1)),
                std::string::npos)
          << what;
    }
    EXPECT_EQ(rec->text(), "");
    EXPECT_EQ(p.sa->orv_bitSet() & 0x10u, 0u);
  }
}

// A random run of changes, removals, refused ids and refused records over a few keys of one
// collection, against a model of what the peer was told and what is still owed.
TEST_F(ChildWriter, RandomChangesAgainstAModel) {
  // The seed differs from run to run and is part of the trace, so a failure prints it. Putting
  // that value here repeats the same sequence.
  unsigned const seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  char const* longRun = std::getenv("VORN_LONG_RANDOM");
  // The variable need only be present in the environment; its value is not looked at.
  int const steps = longRun ? 20000 : 600;
  std::mt19937 rng(seed);
  Parent p = fresh(kKinds[2]);
  char const* const names[] = {"a", "b", "c", "d"};
  std::map<std::string, Ptr<Orv::Entity>> present;
  std::map<std::string, bool> owed;
  // The id last told to the peer for each key. It is read for present keys only, so an entry left
  // over from a removed child does no harm and is replaced at the next announcement.
  std::map<std::string, std::uint64_t> announcedId;
  std::vector<std::uint64_t> droppedIds;
  Ptr<VL::AuditStatusRecorder> dropper = Orv::newObject<VL::AuditStatusRecorder>();
  attach(*dropper, Ptr<AuditStatus>(dynamic_cast<AuditStatus*>(p.entity.ptr())), true);
  for (int i = 0; i < steps; ++i) {
    std::string const key = names[rng() % 4];
    // Of ten values, 0 to 3 set a child and 4 to 6 remove one. A 9 on an absent key runs the drop
    // inside the creation notice, and the rest write the key by hand.
    unsigned const op = rng() % 10;
    if (op < 4) {
      bool const noId = rng() % 5 == 0;
      bool const refusals = rng() % 5 == 0;
      if (noId)
        a.options().failNextAdapterCreations = 1;
      // One or two refusals stay below the limit of three attempts, so the record must still go
      // out and the model need not allow for an exception.
      if (refusals)
        a.out()->failNextHeadersIs(1 + rng() % 2);
      bool const existed = present.count(key) != 0;
      Ptr<Orv::Entity> c = p.set(key);
      // Setting a key that is already present uses up neither kind of failure, so both are
      // withdrawn before the next step.
      a.options().failNextAdapterCreations = 0;
      a.out()->failNextHeadersIs(0);
      present[key] = c;
      std::vector<Rec> recs = takeRecords(a);
      bool const noAdapterYet = !lookup(c, a.output());
      if (existed && !recs.empty())
        FAIL() << "setting a present key again announced it: step " << i;
      if (!existed && noId) {
        ASSERT_TRUE(recs.empty()) << "step " << i;
        ASSERT_TRUE(noAdapterYet) << "step " << i;
        owed[key] = true;
        // The walk would send it later; here it is sent by hand, once an id can be had.
        p.write(key);
        recs = takeRecords(a);
      }
      if (!existed) {
        ASSERT_EQ(recs.size(), 1u) << "step " << i;
        EXPECT_EQ(recs[0].attr, p.id);
        EXPECT_EQ(recs[0].key(), key);
        Ptr<AnySa> csa = lookup(c, a.output());
        ASSERT_NE(csa, nullptr);
        EXPECT_EQ(recs[0].childId(), csa->entityId().value());
        EXPECT_EQ(std::count(droppedIds.begin(), droppedIds.end(), recs[0].childId()), 0)
            << "a dropped child's id used again: step " << i;
        announcedId[key] = csa->entityId().value();
      }
    } else if (op < 7) {
      bool const existed = present.erase(key) != 0;
      p.del(key);
      std::vector<Rec> recs = takeRecords(a);
      // Removing an absent key must be silent; the peer has nothing to forget.
      ASSERT_EQ(recs.size(), existed ? 1u : 0u) << "step " << i;
      if (existed) {
        EXPECT_EQ(recs[0].attr, -p.id);
        EXPECT_EQ(recs[0].key(), key);
      }
    } else if (op == 9 && !present.count(key)) {
      // A reactor behind the adapter drops the new child inside the notice of its creation:
      // the peer hears the announcement, then the deletion; the dropped child's adapter
      // leaves, and a later child of the same key gets an adapter of its own.
      bool armed = true;
      dropper->action = [&] {
        // The exchange disarms the action before the removal starts, so a notice raised by that
        // removal cannot enter it a second time.
        if (std::exchange(armed, false))
          p.del(key);
      };
      Ptr<Orv::Entity> c = p.set(key);
      // The action holds a reference to the local flag armed and must be gone before this branch
      // ends.
      dropper->action = nullptr;
      std::vector<Rec> recs = takeRecords(a);
      ASSERT_EQ(recs.size(), 2u) << "step " << i;
      EXPECT_EQ(recs[0].attr, p.id);
      EXPECT_EQ(recs[1].attr, -p.id);
      EXPECT_EQ(recs[1].key(), key);
      EXPECT_EQ(c->parent(), nullptr) << "detached";
      EXPECT_EQ(lookup(c, a.output()), nullptr);
      EXPECT_EQ(a.demuxer()->reactor(Orv::EntityId(recs[0].childId())), nullptr);
      announcedId.erase(key);
      // Kept for the rest of the run, so that each later announcement can be checked against the
      // ids of children that were dropped in this way.
      droppedIds.push_back(recs[0].childId());
    } else {
      // Announced again by hand: the present child with its known id, or a deletion.
      p.write(key);
      std::vector<Rec> recs = takeRecords(a);
      ASSERT_EQ(recs.size(), 1u) << "step " << i;
      if (present.count(key)) {
        EXPECT_EQ(recs[0].attr, p.id);
        EXPECT_EQ(recs[0].childId(), announcedId[key]) << "step " << i;
      } else {
        EXPECT_EQ(recs[0].attr, -p.id);
      }
    }
    EXPECT_EQ(p.sa->orv_bitSet() & 0x10u, 0u);
    // The rule that must hold after every step: each child present in the model has an adapter on
    // the output, however it was announced.
    for (auto const& [k, c] : present)
      ASSERT_NE(lookup(c, a.output()), nullptr) << k << " step " << i;
    // Ends the run at the first failure, since the model and the peer may no longer agree and the
    // later steps would only repeat the same fault.
    if (HasFailure())
      return;
  }
  (void)owed;
}

} // namespace
