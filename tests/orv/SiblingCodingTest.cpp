// The sibling types' attribute-log coders: a FAP id as a u16, a FAP mask as its 16 bytes.
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "Dravel/Fapmask.h"
#include "Hardware/Vorn/FapId.h"
#include "Orv/Exception.h"
#include "Orv/NboAttrLog.h"

namespace {

using Orv::Ptr;
using Bytes = std::vector<std::uint8_t>;

TEST(SiblingCoding, FapIdAndFapmaskRoundTrip) {
  std::array<std::uint8_t, 16> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i)
    raw[i] = static_cast<std::uint8_t>(0xf0 + i);
  Ptr<Orv::NboAttrLog::BufferOut> buf = Orv::newObject<Orv::NboAttrLog::BufferOut>();
  Ptr<Orv::NboAttrLog::Out> out = buf;
  out << Hardware::Vorn::FapId(2048u) << Dravel::Fapmask(raw);
  Bytes bytes = buf->takeBytes();
  // Two bytes of id plus sixteen of mask make 18, so neither coder adds a length or padding. The
  // id goes high byte first: 2048 is 0x0800, hence 0x08, then 0x00.
  ASSERT_EQ(bytes.size(), 18u);
  EXPECT_EQ(bytes[0], 0x08);
  EXPECT_EQ(bytes[1], 0x00);
  Orv::NboAttrLog::In in(std::move(bytes));
  EXPECT_EQ(Hardware::Vorn::FapId(in.nextU16()), Hardware::Vorn::FapId(2048u));
  // Reads on from offset 2, where nextU16 left the cursor, so the reads must keep the order of the
  // writes.
  EXPECT_EQ(Dravel::Fapmask(&in, Orv::StreamBogon{}), Dravel::Fapmask(raw));
}

TEST(SiblingCoding, FapmaskGoesThroughTheVirtualWritersOfARecording) {
  Ptr<Orv::NboAttrLog::RecordingOut> rec = Orv::newObject<Orv::NboAttrLog::RecordingOut>();
  Ptr<Orv::NboAttrLog::Out> out = rec;
  out << Dravel::Fapmask();
  // One recorded call for each of the mask's 16 bytes.
  EXPECT_EQ(rec->calls().size(), 16u);
}

TEST(SiblingCoding, AShortFapmaskIsRefusedAndConsumesNothing) {
  Orv::NboAttrLog::In in(Bytes(15, 1));
  // Fifteen bytes are one short of a mask, and the offset must still be 0 after the refusal.
  EXPECT_THROW(Dravel::Fapmask(&in, Orv::StreamBogon{}), Orv::RangeException);
  EXPECT_EQ(in.offset(), 0u);
}

} // namespace
