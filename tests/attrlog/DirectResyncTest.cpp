// The resync's direct records against the entry writer's: two endpoints take the same random
// steps (changes, walk steps under random room limits, budgets, frame limits and refused
// headers, partial drains, entries deleted under a paused walk, remounts, passes without a
// flow-out), one framing its resync members directly and one through the entry writer, and
// must queue the same bytes and stand in the same state after every step.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Frames.h"
#include "Orv/Exception.h"

namespace {

using namespace Testing;
namespace Acl = VL::AclRoute;
using Vlan = Bridging::VlanIdOrNone;
using VL::AuditStatus;
using VL::Status;

constexpr Orv::AttributeId kNothingOwed = 0x7fffffff;

// One endpoint with three entities whose collections cover the kinds of key and value: a
// Status (ordered u32 -> u32, hashed u32 -> bool, ordered FAP id -> u32), an AuditStatus
// (hashed text -> bool) and an ACL config (hashed VLAN -> bool, VLAN -> FAP mask).
struct World {
  Orv::NboAttrLog::Endpoint ep;
  Mounted<Status> st;
  Mounted<AuditStatus> au;
  Mounted<Acl::Config> acl;
  Orv::AttributeId start[3] = {0, 0, 0};

  explicit World(bool direct) {
    ep.out()->directRecordsIs(direct);
    st = mountWithFlowOut(ep, make<Status>("s"), 0);
    au = mountWithFlowOut(ep, make<AuditStatus>("a"), 0);
    acl = mountWithFlowOut(ep, make<Acl::Config>("c"), 0);
    // The same ids on both endpoints, so that their bytes compare.
    for (int i = 0; i < 3; ++i)
      sa(i).doEntityIdIs(Orv::EntityId(std::uint64_t{0x100} + 2u * i + 1u), nullptr, false);
  }
  [[nodiscard]] Orv::Entity::OrvNboAttrLogSa& sa(int i) const {
    return i == 0   ? static_cast<Orv::Entity::OrvNboAttrLogSa&>(*st.sa)
           : i == 1 ? static_cast<Orv::Entity::OrvNboAttrLogSa&>(*au.sa)
                    : static_cast<Orv::Entity::OrvNboAttrLogSa&>(*acl.sa);
  }
  [[nodiscard]] Ptr<Orv::NboAttrLog::FlowOut> fo(int i) const { return sa(i).flowOut(); }
};

// The unsent bytes, from wherever the transport stopped.
std::string unsentText(World const& w) {
  auto const bytes = w.ep.out()->unsent();
  return hexBytes(bytes.data(), bytes.size());
}

// What a step leaves that the next one reads: the output's queue and counters, and each
// adapter's flags, flow-out bits, bookmark and dirty keys.
std::string stateText(World const& w) {
  auto const& out = *w.ep.out();
  std::string s = unsentText(w) + " frames " + std::to_string(out.framesQueued()) + " discarded " +
                  std::to_string(out.discardedRecords()) + " open " +
                  std::to_string(out.recordOpen());
  for (int i = 0; i < 3; ++i) {
    s += " | " + std::to_string(w.sa(i).orv_bitSet()) + " start " + std::to_string(w.start[i]);
    Ptr<Orv::NboAttrLog::FlowOut> const fo = w.fo(i);
    if (!fo) {
      s += " no flow-out";
      continue;
    }
    s += " at " + std::to_string(fo->attrId()) + " data " + std::to_string(fo->orvDataBits());
    if (fo->bookmark()) {
      s += " mark " + std::to_string(fo->bookmarkAttrId());
      if (fo->bookmarkAttrId() == 275 || fo->bookmarkAttrId() == 288)
        s += "=" + std::to_string(*static_cast<unsigned int const*>(fo->bookmark()));
    }
  }
  auto words = [](auto const& bits) {
    std::string t;
    for (std::uint32_t v : bits.words())
      t += " " + std::to_string(v);
    return t;
  };
  if (auto fo = w.st.fo())
    s += words(*fo->orvDirtyBitSet0()) + " dirty " +
         std::to_string(fo->orvIsAradLpmBankPercentFreeDirty().size()) + "," +
         std::to_string(fo->orvIsInUseArpBanksDirty().size()) + "," +
         std::to_string(fo->orvIsInUseArpEntriesDirty().size());
  if (auto fo = w.au.fo())
    s += words(*fo->orvDirtyBitSet0()) + " dirty " +
         std::to_string(fo->orvIsAuditDoneDirty().size());
  if (auto fo = w.acl.fo())
    s += words(*fo->orvDirtyBitSet0()) + " dirty " +
         std::to_string(fo->orvIsIpv6EgrAclOnVlanDirty().size()) + "," +
         std::to_string(fo->orvIsEgrRaclVlanToFapmaskDirty().size());
  return s;
}

// Runs `f` and gives its result, or the text of what it raised.
template <class F> std::string outcome(F&& f) {
  try {
    return "= " + std::to_string(f());
  } catch (std::exception const& e) {
    return std::string("raised ") + e.what();
  }
}

// One random step, the same on both endpoints: the draws are made once and applied to each.
struct Step {
  unsigned int op, entity, which, key, value, len;
  std::size_t room;
  unsigned int budget, frame, failHeader, deferred, consumed;
  Orv::AttributeId start;
};

Step draw(std::mt19937& rng) {
  auto pick = [&](unsigned int n) { return static_cast<unsigned int>(rng() % n); };
  static constexpr std::size_t kRooms[] = {0, 1, 40, 200, 1000, 5000, SIZE_MAX};
  static constexpr unsigned int kBudgets[] = {0, 1, 2, 3, 5, 8, 20, UINT_MAX};
  static constexpr unsigned int kFrames[] = {32768, 32768, 32768, 60, 100};
  static constexpr Orv::AttributeId kStarts[] = {0, 258, kNothingOwed};
  Step s{};
  s.op = pick(100);
  s.entity = pick(3);
  s.which = pick(6);
  s.key = pick(40);
  s.value = pick(1000);
  s.len = 1 + pick(90);
  s.room = kRooms[pick(7)];
  s.budget = kBudgets[pick(8)];
  s.frame = kFrames[pick(5)];
  s.failHeader = pick(10) == 0;
  s.deferred = pick(5) == 0;
  s.consumed = pick(400);
  s.start = kStarts[pick(3)];
  return s;
}

std::string auditKey(unsigned int key, unsigned int len) {
  return std::string(len, static_cast<char>('a' + key % 26)) + std::to_string(key);
}

// Applies the step; the result of whatever it ran, for the comparison.
std::string apply(World& w, Step const& s) {
  Orv::Entity::OrvNboAttrLogSa& sa = w.sa(static_cast<int>(s.entity));
  auto& start = w.start[s.entity];
  if (s.op < 30) { // a change: an immediate write, or a key marked, as the pacing decides
    return outcome([&] {
      bool const del = s.value % 4 == 0;
      switch (s.which) {
      case 0:
        if (del)
          return static_cast<int>(w.st.e->aradLpmBankPercentFreeDel(s.key));
        w.st.e->aradLpmBankPercentFreeIs(s.key, s.value);
        return 1;
      case 1:
        if (del)
          return static_cast<int>(w.st.e->inUseArpBanksDel(s.key * 0x9e3779b9u));
        w.st.e->inUseArpBanksIs(s.key * 0x9e3779b9u, s.value % 2 != 0);
        return 1;
      case 2:
        if (del)
          return static_cast<int>(w.st.e->inUseArpEntriesDel(Hardware::Vorn::FapId(s.key)));
        w.st.e->inUseArpEntriesIs(Hardware::Vorn::FapId(s.key), s.value);
        return 1;
      case 3:
        if (del)
          return static_cast<int>(w.au.e->auditDoneDel(Orv::String8(auditKey(s.key, s.len))));
        w.au.e->auditDoneIs(Orv::String8(auditKey(s.key, s.len)), s.value % 2 != 0);
        return 1;
      case 4:
        if (del)
          return static_cast<int>(w.acl.e->ipv6EgrAclOnVlanDel(Vlan(1 + s.key)));
        w.acl.e->ipv6EgrAclOnVlanIs(Vlan(1 + s.key), s.value % 2 != 0);
        return 1;
      default:
        if (del) {
          (void)w.acl.e->egrRaclVlanToFapmaskDel(Vlan(1 + s.key));
          return 0;
        }
        w.acl.e->egrRaclVlanToFapmaskIs(
            Vlan(1 + s.key), Dravel::Fapmask({static_cast<unsigned char>(s.value % 200), 7}));
        return 1;
      }
    });
  }
  auto& out = *w.ep.out();
  if (s.op < 70) { // a walk step under this step's limits
    out.roomLimitIs(s.room);
    out.maxMessageSizeIs(s.frame);
    out.failNextHeadersIs(s.failHeader);
    std::uint32_t const f = sa.orv_bitSet();
    sa.orv_bitSetIs(s.deferred ? f | Orv::StreamAdapter::kDeferredMode
                               : f & ~Orv::StreamAdapter::kDeferredMode);
    budgetIs(w.ep, sa, s.budget);
    std::string const r = outcome([&] { return start = sa.handleAttrFlowOut(start); });
    out.failNextHeadersIs(0);
    return r + " then " + std::to_string(sa.continueFlowOut());
  }
  if (s.op < 80) { // the transport takes some bytes, not always whole frames
    out.consumed(std::min<std::size_t>(s.consumed, out.unsentBytes()));
    return "";
  }
  if (s.op < 87) { // the bookmarked entry goes while the walk is paused
    Ptr<Orv::NboAttrLog::FlowOut> const fo = w.fo(0);
    if (!fo || !fo->bookmark())
      return "";
    unsigned int const k = *static_cast<unsigned int const*>(fo->bookmark());
    if (fo->bookmarkAttrId() == 275)
      return outcome([&] { return static_cast<int>(w.st.e->aradLpmBankPercentFreeDel(k)); });
    if (fo->bookmarkAttrId() == 288)
      return outcome([&] { return static_cast<int>(w.st.e->inUseArpBanksDel(k)); });
    return "";
  }
  if (s.op < 94) { // a remount: a new flow-out from a random start
    w.ep.demuxer()->flowOutDel(&sa);
    (void)w.ep.demuxer()->createFlowOut(Ptr<Orv::StreamAdapter>(&sa), Orv::ConnectDesc(), false,
                                        s.start);
    start = s.start;
    return "";
  }
  // A whole collection written without a flow-out (every member, no markers); the flow-out
  // comes back with the next remount or deferral.
  out.roomLimitIs(s.room);
  w.ep.demuxer()->flowOutDel(&sa);
  return outcome([&] {
    switch (s.entity) {
    case 0:
      return s.which % 2 ? w.st.sa->orvHandleInUseArpBanksSerializeColl()
                         : w.st.sa->orvHandleAradLpmBankPercentFreeSerializeColl();
    case 1:
      return w.au.sa->orvHandleAuditDoneSerializeColl();
    default:
      return w.acl.sa->orvHandleEgrRaclVlanToFapmaskSerializeColl();
    }
  });
}

TEST(DirectResync, QueuesWhatTheEntryWriterQueuesAndLeavesTheSameState) {
  int const seeds = std::getenv("VORN_DIRECT_RESYNC_SEEDS")
                        ? std::atoi(std::getenv("VORN_DIRECT_RESYNC_SEEDS"))
                        : 30;
  std::size_t directFrames = 0;
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(static_cast<unsigned>(seed));
    World direct(true), ordinary(false);
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(direct.sa(i).entityId(), ordinary.sa(i).entityId()) << "each endpoint counts ids";
    ASSERT_EQ(stateText(direct), stateText(ordinary));
    for (int step = 0; step < 250; ++step) {
      Step const s = draw(rng);
      std::string const a = apply(direct, s);
      std::string const b = apply(ordinary, s);
      ASSERT_EQ(a, b) << "step " << step << " op " << s.op;
      ASSERT_EQ(stateText(direct), stateText(ordinary)) << "step " << step << " op " << s.op;
    }
    directFrames += direct.ep.out()->framesQueued();
  }
  EXPECT_GT(directFrames, 0u);
}

// The direct form is taken where it applies and leaves it where the entry writer must decide:
// a big resync queues the same bytes either way, and the endpoint's transmission hook, seen
// per member, still sees every member.
TEST(DirectResync, TheTransmissionHookStillSeesEveryMember) {
  World w(true);
  unsigned int asked = 0;
  w.ep.options().prepareImmediateTransmission = [&](Orv::AttributeId id, bool) {
    asked += id == 275;
    return true;
  };
  for (unsigned int k = 0; k < 50; ++k)
    w.st.e->aradLpmBankPercentFreeIs(k, k);
  asked = 0;
  (void)drain(w.ep);
  budgetIs(w.ep, *w.st.sa, UINT_MAX);
  w.st.fo()->attrIdIs(275);
  EXPECT_TRUE(w.st.sa->orvHandleAradLpmBankPercentFreeSerializeColl());
  EXPECT_EQ(asked, 50u);
  EXPECT_EQ(drain(w.ep).size(), 52u) << "both markers and every member";
}

} // namespace
