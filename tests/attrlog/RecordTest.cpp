// Every record kind composed from the generated header constants, as typed calls.
#include <string>

#include "AttrLogFixture.h"
#include "VornL3Unicast/AttrLog/Records.h"

namespace {

using namespace Testing;
using namespace Hardware::VornL3Unicast::AttrLog;
using SSa = VL::Status::OrvNboAttrLogSa;
using LSa = VL::LemRouteStats::OrvNboAttrLogSa;

// Each row runs one typed write and compares the recorder's text with the expected call sequence.
// Read against the rows, the header arguments are entity id, attribute id, whether the size is
// variable, the size and a code. A deletion negates the attribute id, so 308 becomes -308.
TEST(Records, EachKindFromItsGeneratedConstants) {
  auto rec = Orv::newObject<Orv::NboAttrLog::RecordingOut>();
  // A second pointer to the same recorder, so what is written through it shows up in rec->text().
  Ptr<Orv::NboAttrLog::Out> out(rec.ptr());
  Orv::EntityId const id(3);
  struct Row {
    char const* name;
    std::function<void()> write;
    std::string calls;
  };
  Orv::String8 text("abcdef");
  Orv::String8::Position pos{text};
  // The lambdas capture by reference and run only in the loop below, so nothing is written while
  // the table is built.
  std::vector<Row> const rows{
      {"fixed u32", [&] { writeSingular(out, id, 263, SSa::kNumVrfsRecord, 5u); },
       "header(3, 263, false, 4, 0, false) begin u32(5) end"},
      {"fixed u64", [&] { writeSingular(out, id, 258, SSa::kStatusResponseIdRecord, 9ull); },
       "header(3, 258, false, 8, 0, false) begin u64(9) end"},
      {"fixed bool", [&] { writeSingular(out, id, 318, SSa::kEcmpPreferLocalRecord, true); },
       "header(3, 318, false, 1, 0, false) begin bool(True) end"},
      {"variable double", [&] { writeSingular(out, id, 259, SSa::kStatusUpdatedTimeRecord, 1.5); },
       "header(3, 259, true, 0, 0, false) begin seconds(1.5) end"},
      {"singular child deletion", [&] { writeSingularChildDeletion(out, id, 308); },
       "header(3, -308, false, 0, 0, false) begin end"},
      {"child instantiation",
       [&] { writeChildInstantiation(out, id, 309, Orv::String8("v6"), Orv::EntityId(5)); },
       "header(3, 309, true, 0, 151, false) begin string('v6') entityId(5) end"},
      {"u32 -> bool entry", [&] { writeEntry(out, id, 288, SSa::kInUseArpBanksRecord, 7u, true); },
       "header(3, 288, false, 5, 0, false) begin u32(7) bool(True) end"},
      {"u32 -> bool deletion",
       [&] { writeDeletion(out, id, 288, SSa::kInUseArpBanksDeletion, 7u); },
       "header(3, -288, false, 4, 0, false) begin u32(7) end"},
      {"u32 -> u32 deletion", [&] { writeDeletion(out, id, 261, LSa::kRouteCountDeletion, 3u); },
       "header(3, -261, true, 0, 0, false) begin u32(3) end"},
      {"string key entry",
       [&] {
         writeEntry(out, id, 262, VL::AuditStatus::OrvNboAttrLogSa::kAuditDoneRecord,
                    Orv::String8("t"), false);
       },
       "header(3, 262, true, 0, 0, false) begin string('t') bool(False) end"},
      {"child collection deletion",
       [&] { writeChildCollectionDeletion(out, id, 261, Orv::String8("gone")); },
       "header(3, -261, true, 0, 0, false) begin string('gone') end"},
      {"orphan",
       [&] {
         // The id 3 travels in the body here, as section 4; the header names entity 1 and
         // attribute 136 instead.
         writeOrphanRecord(out, Orv::String8("Hardware::VornL3Unicast::Request"),
                           Orv::String8("req"), nullptr, id);
       },
       "header(1, 136, true, 0, 0, false) begin section(1) "
       "typeId('Hardware::VornL3Unicast::Request') section(3) string('req') section(4) "
       "entityId(3) end"},
      {"long-string piece", [&] { writePiece(out, id, 259, pos); },
       "header(3, 259, true, 0, 0, false) begin piece(6, 0, 'abcdef') end"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    // All rows share one recorder, so without this a row would also see the calls of the rows
    // before it.
    rec->clear();
    r.write();
    EXPECT_EQ(rec->text(), r.calls);
  }
  // The instantiation row above carries this code, 151, in its header. A singular child deletion
  // has no body, hence size 0 and not variable.
  EXPECT_EQ(SSa::kLemV4RouteStatsRecord.code, 151u);
  EXPECT_EQ(SSa::kLemV4RouteStatsDeletion.size, 0u);
  EXPECT_FALSE(SSa::kLemV4RouteStatsDeletion.variable);
  // This agrees with the 261 deletion row: its header says variable with size 0 although the key
  // is a u32, while the 288 deletion is fixed at 4 bytes.
  EXPECT_TRUE(LSa::kRouteCountRecord.variable);
}

} // namespace
