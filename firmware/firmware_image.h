// The on-chip processor's firmware image, built into the program.
//
// Two pieces stored one right after the other: a segment table of three entries (24 bytes),
// then the 55296 image bytes, the contents of the three segments one after the other in
// table order. Within a segment the bytes go into processor memory as 32-bit little-endian
// words: the four bytes at segment position p form the word at (segment offset + p).
#pragma once

#include <cstddef>
#include <cstdint>

namespace firmware {

// One segment: where it goes in processor memory and how many bytes it has.
struct SegmentEntry {
  std::uint32_t offset;
  std::uint32_t length;
};

inline constexpr std::uint32_t kSegmentCount = 3;
inline constexpr std::uint32_t kImageByteCount = 55296;

struct FirmwareImage {
  SegmentEntry segmentTable[kSegmentCount];
  std::uint8_t imageBytes[kImageByteCount];
};

static_assert(sizeof(SegmentEntry) == 8);
static_assert(offsetof(FirmwareImage, imageBytes) == 24, "the image bytes follow the table directly");
static_assert(sizeof(FirmwareImage) == 24 + kImageByteCount);

// The segment table of the image the processor runs. The segments end at 0x3000, 0x13800
// and 0x27000: they neither overlap nor reach the processor registers at 0x30000.
inline constexpr SegmentEntry kSegmentTable[kSegmentCount] = {
    {0x00000, 0x3000},
    {0x10000, 0x3800},
    {0x20000, 0x7000},
};

// The image the program downloads. A build links exactly one definition of it.
extern const FirmwareImage firmwareImage;

}  // namespace firmware
