// The orphan records of the audit, CLI and ACL entities: the type names with their lengths,
// the per-FAP entry's second string, no gate on the way, the exact bytes of one record, and
// the refusal without an output.
#include <string>
#include <vector>

#include "AttrLogFixture.h"
#include "Orv/Exception.h"

namespace {

using namespace Testing;
using Out = Orv::NboAttrLog::Out;
using Orv::NboAttrLog::RecordingOut;

// `length` is written by hand and compared with the size of `type`, so a slip in a long name shows
// up. A null `extra` means the record has no second string.
struct Row {
  char const* type;
  std::size_t length;
  std::function<Ptr<Orv::Entity>()> make;
  char const* extra; // the per-FAP entry's fapName
};

// Built once, on first use. The order matters: EveryTypeWhateverTheAdaptersFlags picks the two ACL
// rows by the indexes 6 and 7.
std::vector<Row> const& rows() {
  static std::vector<Row> const r = {
      {"Hardware::VornL3Unicast::AuditRequest", 37,
       [] { return Ptr<Orv::Entity>(make<VL::AuditRequest>("q").ptr()); }, nullptr},
      {"Hardware::VornL3Unicast::AuditStatus", 36,
       [] { return Ptr<Orv::Entity>(make<VL::AuditStatus>("as").ptr()); }, nullptr},
      {"Hardware::VornL3Unicast::ShadowAuditInfo", 40,
       [] { return Ptr<Orv::Entity>(make<VL::ShadowAuditInfo>("sh").ptr()); }, nullptr},
      {"Hardware::VornL3Unicast::TableAuditInfo", 39,
       [] { return Ptr<Orv::Entity>(make<VL::TableAuditInfo>("ti").ptr()); }, nullptr},
      {"Hardware::VornL3Unicast::TableFapAuditInfo", 42,
       [] {
         return Ptr<Orv::Entity>(
             Orv::newObject<VL::TableFapAuditInfo>(Orv::Name("entry"), Orv::String8("fap3")).ptr());
       },
       "fap3"},
      {"Hardware::VornL3Unicast::CliConfig", 34,
       [] { return Ptr<Orv::Entity>(make<VL::CliConfig>("c1").ptr()); }, nullptr},
      {"Hardware::VornL3Unicast::AclRoute::Config", 41,
       [] { return Ptr<Orv::Entity>(make<VL::AclRoute::Config>("ac").ptr()); }, nullptr},
      {"Hardware::VornL3Unicast::AclRoute::Status", 41,
       [] { return Ptr<Orv::Entity>(make<VL::AclRoute::Status>("at").ptr()); }, nullptr},
  };
  return r;
}

// Builds the call-by-call text a RecordingOut keeps for one orphan record. The second string, if
// there is one, follows the name within section 3, before the entity id.
std::string expected(Row const& row, Orv::Entity const& e, std::uint64_t id) {
  std::string want = "header(1, 136, true, 0, 0, false) begin section(1) typeId('" +
                     std::string(row.type) + "') section(3) string('" + e.name().str() + "') ";
  if (row.extra)
    want += "string('" + std::string(row.extra) + "') ";
  return want + "section(4) entityId(" + std::to_string(id) + ") end";
}

// Each entity is tried with bits that make the attribute writer in LongStringTest send nothing or
// throw. An orphan record must come out the same under all of them.
TEST(Orphans, EveryTypeWhateverTheAdaptersFlags) {
  // No gate applies: a muted, a read-only, a stale and an echo-suppressed adapter all write.
  std::uint32_t const flags[] = {0, 0x100, 0x4, 0x20, 0x10, 0x2000};
  for (Row const& row : rows())
    for (std::uint32_t f : flags) {
      SCOPED_TRACE(std::string(row.type) + " flags " + std::to_string(f));
      EXPECT_EQ(std::string(row.type).size(), row.length);
      Ptr<Orv::Entity> e = row.make();
      auto rec = Orv::newObject<RecordingOut>();
      Ptr<AnySa> sa = e->orvNboAttrLogSaIs(0, 0, Ptr<Out>(rec.ptr()), nullptr);
      sa->orv_bitSetIs(sa->orv_bitSet() | f);
      // Taken after the adapter is made, so that just the reads of doSerializeOrphan() count: one
      // for fapName, none for the entity's name.
      std::uint32_t const before = e->secondCount();
      sa->doSerializeOrphan();
      EXPECT_EQ(rec->text(), expected(row, *e, sa->entityId().value()));
      EXPECT_EQ(e->secondCount() - before, row.extra ? 1u : 0u) << "fapName through its getter";
    }
  // The two ACL entities: names of one length that differ.
  EXPECT_NE(std::string(rows()[6].type), std::string(rows()[7].type));
}

TEST(Orphans, WithoutAnOutputNothingIsWritten) {
  for (Row const& row : rows()) {
    SCOPED_TRACE(row.type);
    Ptr<Orv::Entity> e = row.make();
    auto rec = Orv::newObject<RecordingOut>();
    Ptr<AnySa> sa = e->orvNboAttrLogSaIs(0, 0, Ptr<Out>(rec.ptr()), nullptr);
    // Takes the output away from the adapter, while `rec` keeps the recorder alive so that its
    // text can still be checked. The refusal has to come before fapName is read, or the count
    // would move.
    sa->doRemountSelf(nullptr);
    std::uint32_t const before = e->secondCount();
    EXPECT_THROW(sa->doSerializeOrphan(), Orv::InternalException);
    EXPECT_EQ(rec->text(), "");
    EXPECT_EQ(e->secondCount(), before) << "nothing read either";
  }
}

// Checks the same record as it lies in the queue, and that writing it also schedules the flow-out.
TEST_F(AttrLogPair, TheOrphanRecordOfACliConfigInBytesThenDoThis) {
  Ptr<VL::CliConfig> e = make<VL::CliConfig>("c1");
  Ptr<AnySa> sa = e->orvNboAttrLogSaIs(0, 0, a.output(), nullptr);
  a.out()->clearQueue();
  Ptr<Orv::NboAttrLog::FlowOut> fo = a.demuxer()->createFlowOut(
      Ptr<Orv::StreamAdapter>(sa.ptr()), Orv::ConnectDesc(), false, 0x7fffffff);
  ASSERT_NE(fo, nullptr);
  // Cleared first, so that a true value at the end can come just from doSerializeOrphan().
  fo->orvScheduledIs(false);
  // A fixed id makes the last eight bytes of the frame predictable.
  sa->entityIdIs(Orv::EntityId(77));
  sa->doSerializeOrphan();
  ASSERT_TRUE(a.out()->hasFrame());
  auto const f = a.out()->frontFrame();
  // The first four bytes give the length of what follows them: 1 + 21 + 39 + 7 + 9 = 77, or 0x4d,
  // for the kind byte, header, type name, entity name and id. The header is entity id 1 in eight
  // bytes, attribute 136 (0x88) in four, the variable flag, then size and code, both 0. Sections
  // 1, 3 and 4 appear as the bytes 0xf1, 0xf3 and 0xf4.
  std::vector<std::uint8_t> want = {0,    0, 0, 0x4d, 1, 0, 0, 0, 0, 0, 0,    0, 1, 0, 0, 0,
                                    0x88, 1, 0, 0,    0, 0, 0, 0, 0, 0, 0xf1, 0, 0, 0, 34};
  std::string const type = "Hardware::VornL3Unicast::CliConfig";
  for (char const c : type)
    want.push_back(static_cast<std::uint8_t>(c));
  // The closing 77 is the entity id set above and equals the frame length by coincidence. Strings
  // carry a four-byte length, here 2 for "c1".
  std::uint8_t const tail[] = {0xf3, 0, 0, 0, 2, 'c', '1', 0xf4, 0, 0, 0, 0, 0, 0, 0, 77};
  for (std::uint8_t const byte : tail)
    want.push_back(byte);
  EXPECT_EQ(std::vector<std::uint8_t>(f.begin(), f.end()), want);
  a.out()->popFrame();
  EXPECT_FALSE(a.out()->hasFrame());
  EXPECT_TRUE(fo->orvScheduled()) << "doThis() handed the adapter to the runtime";
}

} // namespace
