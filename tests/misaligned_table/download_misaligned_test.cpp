// DownloadImage under a segment table whose second length is not a multiple of 4.
#include <gtest/gtest.h>

#include "firmware/firmware_image.h"
#include "support/processor_fixture.h"

namespace {

using testing_support::Access;

using DownloadMisaligned = testing_support::ProcessorFixture;

TEST_F(DownloadMisaligned, CopiesSegmentZeroThenStopsWithStatus33) {
  // 14338 is 4 x 3584 + 2, so segment 1 ends in half a word.
  ASSERT_EQ(firmware::firmwareImage.segmentTable[1].length, 14338u) << "linked with the misaligned table";
  EXPECT_EQ(hw.DownloadImage(), kStatusMisaligned);

  const auto writes = ProcAccesses();
  // 12288 bytes / 4 = 3072 words; fatal on mismatch because the loop indexes that many.
  ASSERT_EQ(writes.size(), 3072u) << "segment 0 and nothing else";
  for (std::uint32_t k = 0; k < 3072; ++k) {
    const std::uint8_t* b = firmware::firmwareImage.imageBytes + 4 * k;
    // Lowest byte first; the top byte is widened because 0x80 << 24 overflows int.
    const std::uint32_t word = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    ASSERT_EQ(writes[k], (Access{'W', 4 * k, word})) << k;
  }
  // Covers segment 2 as well, whose own length is a multiple of 4.
  for (std::uint32_t o = 0x10000; o < 0x30000; o += 4) ASSERT_FALSE(processor.WordWritten(o)) << std::hex << o;
  EXPECT_FALSE(processor.imagePresent());
}

}  // namespace
