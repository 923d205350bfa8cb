// The built-in firmware image: its layout, and the words the bring-up finds after the
// download.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "support/processor_fixture.h"

namespace {

using firmware::firmwareImage;

std::uint32_t ImageWord(std::uint32_t position) {
  const std::uint8_t* b = firmwareImage.imageBytes + position;
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

bool IsStandIn() {
#if defined(BRINGUP_FIRMWARE_IMAGE_PATH)
  return false;
#else
  return true;
#endif
}

TEST(FirmwareImage, SegmentTableThenImageBytesInOnePiece) {
  const firmware::SegmentEntry expected[] = {{0x00000, 12288}, {0x10000, 14336}, {0x20000, 28672}};
  std::uint32_t total = 0;
  for (std::uint32_t s = 0; s < 3; ++s) {
    EXPECT_EQ(firmwareImage.segmentTable[s].offset, expected[s].offset) << s;
    EXPECT_EQ(firmwareImage.segmentTable[s].length, expected[s].length) << s;
    total += firmwareImage.segmentTable[s].length;
  }
  EXPECT_EQ(total, 55296u);
  EXPECT_EQ(sizeof firmwareImage.imageBytes, 55296u);
  // The table is 24 bytes of little-endian fields, and the image bytes follow it directly.
  const auto* table = reinterpret_cast<const std::uint8_t*>(&firmwareImage);
  EXPECT_EQ(firmwareImage.imageBytes, table + 24);
  const std::uint8_t entry1[8] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x38, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(table + 8, entry1, 8), 0);
}

TEST(FirmwareImage, StandInSaysWhatItIsAtTheStartOfEachSegment) {
  if (!IsStandIn()) GTEST_SKIP() << "built with a firmware image file";
  const std::uint32_t starts[] = {0, 12288, 26624};
  for (std::uint32_t s = 0; s < 3; ++s) {
    const std::string banner = std::string("STAND-IN IMAGE, NOT PROCESSOR CODE; segment ") + char('0' + s);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(firmwareImage.imageBytes + starts[s])), banner) << s;
  }
}

TEST(FirmwareImage, StandInWordsDifferFromPositionToPosition) {
  if (!IsStandIn()) GTEST_SKIP() << "built with a firmware image file";
  // Outside the banners and the defined words of segment 0 no word repeats, so a segment
  // copied from the wrong place or to the wrong place shows in the processor's memory.
  std::set<std::uint32_t> seen;
  std::size_t words = 0;
  const std::uint32_t starts[] = {0, 12288, 26624, 55296};
  for (std::uint32_t s = 0; s < 3; ++s) {
    for (std::uint32_t p = starts[s] + 64; p < starts[s + 1]; p += 4) {
      if (s == 0 && p < 0x348) continue;  // the defined words of segment 0
      seen.insert(ImageWord(p));
      ++words;
    }
  }
  EXPECT_EQ(seen.size(), words);
}

using FirmwareDownload = testing_support::ProcessorFixture;

TEST_F(FirmwareDownload, StandInLeavesTheTaskWordsAudioWordsAndConvertersDefined) {
  if (!IsStandIn()) GTEST_SKIP() << "built with a firmware image file";
  ASSERT_EQ(hw.DownloadImage(), kStatusOk);
  struct Word {
    std::uint32_t offset;
    std::uint32_t value;
  } words[] = {
      {0x064, 0x00200040}, {0x2A4, 0x00300000},  // task words
      {0x0C8, 0}, {0x10C, 0},                    // audio page words
      // the converters at 48000 Hz in and out, as SetPlaySampleRate / SetCaptureSampleRate
      // program them for that rate
      {0x288, 0x00000000}, {0x2B4, 0x04000000}, {0x2C8, 0x00000000}, {0x2D8, 0xFF800000},
      {0x2E0, 0x00600080}, {0x2F4, 0x04000000}, {0x134, 0x00000001}, {0x138, 0x00800001},
      {0x13C, 0x0000FFFF}, {0x340, 0x00020000}, {0x344, 0x0000FFFF},
  };
  for (const Word& w : words) EXPECT_EQ(processor.Word(w.offset), w.value) << std::hex << w.offset;

  // Task words through clear and restore as the image leaves them.
  hw.ClearTaskWord2A4();
  hw.ClearTaskWord64();
  EXPECT_EQ(processor.Word(0x2A4), 0u);
  EXPECT_EQ(processor.Word(0x64), 0x00200000u);
  hw.RestoreTaskWord64();
  hw.RestoreTaskWord2A4();
  EXPECT_EQ(processor.Word(0x2A4), 0x00300000u);
  EXPECT_EQ(processor.Word(0x64), 0x00200040u);
}

TEST(FirmwareImage, EmbeddedFileBytesAreTheImageBytes) {
#if defined(BRINGUP_FIRMWARE_IMAGE_PATH)
  std::ifstream in(BRINGUP_FIRMWARE_IMAGE_PATH, std::ios::binary);
  ASSERT_TRUE(in) << BRINGUP_FIRMWARE_IMAGE_PATH;
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 55296u);
  EXPECT_EQ(std::memcmp(file.data(), firmwareImage.imageBytes, file.size()), 0);
#else
  GTEST_SKIP() << "built with the stand-in image";
#endif
}

}  // namespace
