// The child attribute-log hand-off of the four owner descriptors: the five instantiating
// attributes reach their owner adapter's operation, every other name the base type, and each
// case the hand-off cannot serve raises before anything is written or made.
#include <functional>
#include <string>
#include <vector>

#include "AttrLogFixture.h"
#include "Orv/Exception.h"
#include "Orv/OrvType.h"

namespace {

using namespace Testing;
using Out = Orv::NboAttrLog::Out;
using Orv::NboAttrLog::RecordingOut;

Ptr<Orv::OrvAttr const> attrOf(Orv::OrvType const* t, char const* name) {
  Ptr<Orv::OrvAttr const> a = t->type_Attr().attr(Orv::Name(name));
  EXPECT_NE(a, nullptr) << name;
  return a;
}

// An owner, one child it made through the attribute, and what the record names the child by.
struct Tree {
  Ptr<Orv::Entity> owner;
  Ptr<Orv::Entity> child;
  std::string key;
};

struct Row {
  char const* attr;
  Orv::AttributeId id;
  Orv::OrvType const* (*desc)();
  std::function<Tree()> make;
};

std::vector<Row> const& rows() {
  static std::vector<Row> const r = {
      {"lemV4RouteStats", 308, &VL::Status::_fwkType,
       [] {
         auto s = make<VL::Status>("s");
         return Tree{s, s->lemV4RouteStatsIs(Orv::Name("v4")), "v4"};
       }},
      {"lemV6RouteStats", 309, &VL::Status::_fwkType,
       [] {
         auto s = make<VL::Status>("s");
         return Tree{s, s->lemV6RouteStatsIs(Orv::Name("v6")), "v6"};
       }},
      {"perFapInfo", 258, &VL::TableAuditInfo::_fwkType,
       [] {
         auto t = make<VL::TableAuditInfo>("t");
         return Tree{t, t->perFapInfoIs(Orv::String8("fap3")), "fap3"};
       }},
      {"table", 258, &VL::ShadowAuditInfo::_fwkType,
       [] {
         auto s = make<VL::ShadowAuditInfo>("sh");
         return Tree{s, s->tableIs(Orv::Name("ipv4")), "ipv4"};
       }},
      {"auditInfo", 261, &VL::AuditStatus::_fwkType,
       [] {
         auto a = make<VL::AuditStatus>("as");
         return Tree{a, a->auditInfoIs(Orv::Name("shadow")), "shadow"};
       }},
  };
  return r;
}

template <class T> Ptr<AnySa> adapterOn(Ptr<T> const& e, Ptr<Out> const& o) {
  return e->orvNboAttrLogSaIs(0, 0, o, nullptr);
}
Ptr<AnySa> lookup(Ptr<Orv::Entity> const& e, Ptr<Out> const& o) {
  return e->orvNboAttrLogSa(Ptr<Out const>(o.ptr()));
}

// Sees what reaches the base type's childAttrLogIs.
struct BaseCall {
  Orv::OrvType const* desc;
  Orv::OrvAttr const* attr;
  Orv::PtrInterface const* child;
  Out const* out;
};
class BaseObserver {
public:
  BaseObserver() {
    Orv::OrvType::childAttrLogObserverIs(
        [this](Orv::OrvType const& t, Ptr<Orv::OrvAttr const> const& a,
               Ptr<Orv::PtrInterface> const& c, Ptr<Out> const& o) {
          calls.push_back({&t, a.ptr(), c.ptr(), o.ptr()});
        });
  }
  BaseObserver(BaseObserver const&) = delete;
  BaseObserver& operator=(BaseObserver const&) = delete;
  ~BaseObserver() { Orv::OrvType::childAttrLogObserverIs(nullptr); }
  std::vector<BaseCall> calls;
};

class HandOff : public AttrLogPair {
protected:
  Ptr<RecordingOut> rec = Orv::newObject<RecordingOut>();
  Ptr<Out> recOut{rec.ptr()};
};

TEST_F(HandOff, EachInstantiatingAttributeAnnouncesOnTheOwnerAdapter) {
  for (Row const& row : rows()) {
    SCOPED_TRACE(row.attr);
    Tree t = row.make();
    Ptr<AnySa> osa = adapterOn(t.owner, recOut);
    rec->clear();
    std::uint32_t const before = t.child->secondCount();
    row.desc()->childAttrLogIs(attrOf(row.desc(), row.attr), Ptr<Orv::PtrInterface>(t.child.ptr()),
                               recOut);
    // Nothing holds a child adapter on a recording output once the hand-off returns.
    std::string const head = "header(" + std::to_string(osa->entityId().value()) + ", " +
                             std::to_string(row.id) + ", true, 0, 151, false) begin string('" +
                             t.key + "') entityId(";
    std::string const text = rec->text();
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - 5), ") end") << text;
    // Only the per-FAP entry is announced by a getter that counts.
    EXPECT_EQ(t.child->secondCount() - before,
              row.id == 258 && row.desc() == VL::TableAuditInfo::_fwkType() ? 1u : 0u);
  }
}

TEST_F(HandOff, TheGoldenBytesOfEachAnnouncement) {
  for (Row const& row : rows()) {
    SCOPED_TRACE(row.attr);
    Tree t = row.make();
    Ptr<AnySa> osa = adapterOn(t.owner, a.output());
    a.out()->clearQueue();
    row.desc()->childAttrLogIs(attrOf(row.desc(), row.attr), Ptr<Orv::PtrInterface>(t.child.ptr()),
                               a.output());
    Ptr<AnySa> csa = lookup(t.child, a.output());
    ASSERT_NE(csa, nullptr);
    EXPECT_EQ(csa->nboAttrLogOut(), a.output());
    EXPECT_EQ(csa->orvUnsigned(), 1u) << "the number handed on";
    // Length, kind 1, the header {owner's id, id, variable, 0, 151} (the last-record flag is
    // not on the wire), the key as a string, the child adapter's id.
    std::vector<std::uint8_t> want;
    auto u32 = [&](std::uint32_t v) {
      for (int i = 3; i >= 0; --i)
        want.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u64 = [&](std::uint64_t v) {
      for (int i = 7; i >= 0; --i)
        want.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    std::size_t const body = 1 + 8 + 4 + 1 + 4 + 4 + 4 + t.key.size() + 8; // after the kind
    u32(static_cast<std::uint32_t>(body));
    want.push_back(1);
    u64(osa->entityId().value());
    u32(static_cast<std::uint32_t>(row.id));
    want.push_back(1);
    u32(0);
    u32(151);
    u32(static_cast<std::uint32_t>(t.key.size()));
    want.insert(want.end(), t.key.begin(), t.key.end());
    u64(csa->entityId().value());
    ASSERT_TRUE(a.out()->hasFrame());
    auto const f = a.out()->frontFrame();
    EXPECT_EQ(std::vector<std::uint8_t>(f.begin(), f.end()), want);
    a.out()->popFrame();
    EXPECT_FALSE(a.out()->hasFrame()) << "one record";
  }
}

TEST_F(HandOff, TheChildAdapterIsMadeOnTheOwnerAdaptersOwnOutput) {
  // The owner's adapter writes to b's output and is also known to a's demuxer, so a lookup
  // with a's output finds it there; the child's adapter must go to b's output all the same.
  for (Row const& row : rows()) {
    SCOPED_TRACE(row.attr);
    Tree t = row.make();
    Ptr<AnySa> osa = adapterOn(t.owner, b.output());
    a.demuxer()->reactorIs(osa->entityId(), Ptr<Orv::StreamAdapter>(osa.ptr()));
    ASSERT_EQ(lookup(t.owner, a.output()), osa);
    b.out()->clearQueue();
    row.desc()->childAttrLogIs(attrOf(row.desc(), row.attr), Ptr<Orv::PtrInterface>(t.child.ptr()),
                               a.output());
    Ptr<AnySa> csa = lookup(t.child, b.output());
    ASSERT_NE(csa, nullptr);
    EXPECT_EQ(csa->nboAttrLogOut(), b.output());
    EXPECT_FALSE(a.out()->hasFrame());
    EXPECT_TRUE(b.out()->hasFrame());
    (void)a.demuxer()->reactorDel(osa->entityId());
  }
}

TEST_F(HandOff, OtherNamesGoToTheBaseTypeWithTheSameArguments) {
  struct Case {
    Orv::OrvType const* (*desc)();
    char const* attr;
  };
  Case const cases[] = {
      {&VL::Status::_fwkType, "numVrfs"},
      {&VL::AuditStatus::_fwkType, "auditDone"},
      {&VL::TableAuditInfo::_fwkType, "perFapInfo"}, // control: matched, not the base
  };
  auto s = make<VL::Status>("s");
  Ptr<Orv::Entity> child = s->lemV4RouteStatsIs(Orv::Name("v4"));
  Ptr<AnySa> osa = adapterOn(s, recOut);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.attr);
    BaseObserver seen;
    rec->clear();
    Orv::OrvType const* d = c.desc();
    Ptr<Orv::OrvAttr const> attr = attrOf(d, c.attr);
    std::uint32_t const before = d->secondCount();
    if (d == VL::TableAuditInfo::_fwkType()) {
      // A child of the wrong owner: the name matched, so the base is not asked.
      EXPECT_THROW(d->childAttrLogIs(attr, Ptr<Orv::PtrInterface>(child.ptr()), recOut),
                   Orv::InternalException);
      EXPECT_TRUE(seen.calls.empty());
      continue;
    }
    d->childAttrLogIs(attr, Ptr<Orv::PtrInterface>(child.ptr()), recOut);
    EXPECT_EQ(d->secondCount() - before, 1u) << "the base type read through its getter";
    ASSERT_EQ(seen.calls.size(), 1u);
    EXPECT_EQ(seen.calls[0].desc, Orv::Entity::_fwkType());
    EXPECT_EQ(seen.calls[0].attr, attr.ptr());
    EXPECT_EQ(seen.calls[0].child, child.ptr());
    EXPECT_EQ(seen.calls[0].out, recOut.ptr());
    EXPECT_EQ(rec->text(), "") << "nothing written";
  }
}

TEST_F(HandOff, NamesAreMatchedPerDescriptor) {
  struct Case {
    Orv::OrvType const* (*desc)();
    Orv::OrvType const* (*attrOwner)();
    char const* attr;
  };
  // "table" given to AuditStatus, "auditInfo" to ShadowAuditInfo, a Status name to the others.
  Case const cases[] = {
      {&VL::AuditStatus::_fwkType, &VL::ShadowAuditInfo::_fwkType, "table"},
      {&VL::ShadowAuditInfo::_fwkType, &VL::AuditStatus::_fwkType, "auditInfo"},
      {&VL::TableAuditInfo::_fwkType, &VL::Status::_fwkType, "lemV4RouteStats"},
      {&VL::Status::_fwkType, &VL::TableAuditInfo::_fwkType, "perFapInfo"},
  };
  auto sh = make<VL::ShadowAuditInfo>("sh");
  Ptr<Orv::Entity> child = sh->tableIs(Orv::Name("t"));
  Ptr<AnySa> osa = adapterOn(sh, recOut);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.attr);
    BaseObserver seen;
    rec->clear();
    c.desc()->childAttrLogIs(attrOf(c.attrOwner(), c.attr), Ptr<Orv::PtrInterface>(child.ptr()),
                             recOut);
    EXPECT_EQ(seen.calls.size(), 1u);
    EXPECT_EQ(rec->text(), "");
    EXPECT_EQ(lookup(child, recOut), nullptr) << "no adapter made";
  }
}

TEST_F(HandOff, FlagsHandedOn) {
  for (Row const& row : rows()) {
    SCOPED_TRACE(row.attr);
    Tree t = row.make();
    Ptr<AnySa> osa = adapterOn(t.owner, a.output());
    auto hand = [&] {
      a.out()->clearQueue();
      row.desc()->childAttrLogIs(attrOf(row.desc(), row.attr),
                                 Ptr<Orv::PtrInterface>(t.child.ptr()), a.output());
      return lookup(t.child, a.output());
    };
    // The owner carries bit 10, the one-shot and transient bits, every running bit and a
    // notification flag of its own (0x8).
    std::uint32_t const running = 0x05700000u;
    osa->orv_bitSetIs(osa->orv_bitSet() | 0x400u | 0x10u | 0x20u | 0x2000u | running | 0x8u);
    Ptr<AnySa> fresh = hand();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->orv_bitSet() & (0x400u | 0x10u | 0x20u | 0x2000u), 0u) << "new adapter";
    EXPECT_NE(fresh->orv_bitSet() & 0x8u, 0u);
    // A reused adapter keeps its own running bits, whatever the owner's hold.
    fresh->orv_bitSetIs((fresh->orv_bitSet() & ~running) | 0x100000u | 0x20u | 0x10u | 0x2000u);
    Ptr<AnySa> reused = hand();
    EXPECT_EQ(reused, fresh);
    EXPECT_EQ(reused->orv_bitSet() & running, 0x100000u) << "running bits of its own";
    EXPECT_EQ(reused->orv_bitSet() & (0x400u | 0x10u | 0x20u | 0x2000u), 0u) << "reused adapter";
    EXPECT_TRUE(a.out()->hasFrame()) << "announced again";
    // The no-reannounce bit: the existing adapter is returned and nothing is written.
    osa->orv_bitSetIs(osa->orv_bitSet() | 0x2000000u);
    EXPECT_EQ(hand(), fresh);
    EXPECT_FALSE(a.out()->hasFrame());
  }
}

// An adapter of a class of its own, for the case of a foreign adapter found on the output.
class ForeignSa : public Orv::Entity::OrvNboAttrLogSa {
public:
  explicit ForeignSa(Ptr<Out> const& out) : OrvNboAttrLogSa(0, 0, out, nullptr) {}
};

TEST_F(HandOff, GuardedCasesRaiseNamingDescriptorAndAttributeAndChangeNothing) {
  auto s = make<VL::Status>("s");
  Ptr<Orv::Entity> child = s->lemV4RouteStatsIs(Orv::Name("v4"));
  auto bare = make<VL::Status>("bare"); // no adapter anywhere
  Ptr<Orv::Entity> bareChild = bare->lemV4RouteStatsIs(Orv::Name("b4"));
  Ptr<Orv::Entity> orphan = make<VL::LemRouteStats>("alone");
  auto sh = make<VL::ShadowAuditInfo>("sh");
  Ptr<Orv::Entity> otherParent = sh->tableIs(Orv::Name("t")); // parent is no Status
  Ptr<Orv::Entity> otherClass = make<VL::TableAuditInfo>("tc");
  otherClass->parentIs(Ptr<Orv::Entity>(s.ptr())); // a Status parent, but no LemRouteStats
  Ptr<AnySa> osa = adapterOn(s, a.output());
  (void)adapterOn(sh, a.output());

  // A Status whose adapter on b is known to a's demuxer as an adapter of another class.
  auto fs = make<VL::Status>("fs");
  Ptr<Orv::Entity> fsChild = fs->lemV4RouteStatsIs(Orv::Name("f4"));
  Ptr<AnySa> onB = adapterOn(fs, b.output());
  Ptr<ForeignSa> foreign = Orv::newObject<ForeignSa>(a.output());
  foreign->Orv::StreamAdapter::notifierIs(Ptr<Orv::PtrInterface const>(fs.ptr()));
  a.demuxer()->reactorIs(onB->entityId(), Ptr<Orv::StreamAdapter>(foreign.ptr()));

  struct Case {
    char const* what;
    Ptr<Orv::Entity> child;
  };
  Case const cases[] = {
      {"no child", nullptr},
      {"the child has no parent", orphan},
      {"the child's parent is of another type", otherParent},
      {"the owner has no attribute-log adapter on the output", bareChild},
      {"the owner's adapter is of another class", fsChild},
      {"the child is of another class", otherClass},
  };
  Orv::OrvType const* d = VL::Status::_fwkType();
  Ptr<Orv::OrvAttr const> attr = attrOf(d, "lemV4RouteStats");
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    a.out()->clearQueue();
    b.out()->clearQueue();
    try {
      d->childAttrLogIs(attr, Ptr<Orv::PtrInterface>(c.child.ptr()), a.output());
      ADD_FAILURE() << "no exception";
    } catch (Orv::InternalException const& e) {
      std::string const what = e.what();
      EXPECT_NE(what.find("Hardware::VornL3Unicast::Status"), std::string::npos) << what;
      EXPECT_NE(what.find("lemV4RouteStats"), std::string::npos) << what;
      EXPECT_NE(what.find(c.what), std::string::npos) << what;
    }
    EXPECT_FALSE(a.out()->hasFrame());
    EXPECT_FALSE(b.out()->hasFrame());
    if (c.child) {
      EXPECT_EQ(lookup(c.child, a.output()), nullptr) << "no adapter made";
      EXPECT_EQ(lookup(c.child, b.output()), nullptr) << "no adapter made";
    }
  }
  (void)a.demuxer()->reactorDel(onB->entityId());
  (void)osa;
}

TEST_F(HandOff, FailuresOfTheOwnerAdapterPassThrough) {
  // The output refuses every header: the announcement's error reaches the caller, and the
  // hand-off does not retry it.
  Tree t = rows()[4].make();
  Ptr<AnySa> osa = adapterOn(t.owner, a.output());
  a.out()->clearQueue();
  a.out()->failNextHeadersIs(5);
  EXPECT_THROW(VL::AuditStatus::_fwkType()->childAttrLogIs(
                   attrOf(VL::AuditStatus::_fwkType(), "auditInfo"),
                   Ptr<Orv::PtrInterface>(t.child.ptr()), a.output()),
               Orv::AttrLogRecordException);
  a.out()->failNextHeadersIs(0);
  EXPECT_FALSE(a.out()->hasFrame());
  // A child adapter that cannot get an entity id is not made.
  Tree u = rows()[3].make();
  (void)adapterOn(u.owner, a.output());
  a.options().failNextAdapterCreations = 1;
  EXPECT_THROW(VL::ShadowAuditInfo::_fwkType()->childAttrLogIs(
                   attrOf(VL::ShadowAuditInfo::_fwkType(), "table"),
                   Ptr<Orv::PtrInterface>(u.child.ptr()), a.output()),
               Orv::EntityIdUnavailableException);
  EXPECT_EQ(lookup(u.child, a.output()), nullptr);
  EXPECT_FALSE(a.out()->hasFrame());
}

} // namespace
