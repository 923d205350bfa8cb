// The stand-in image bytes.
//
// We do not have the processor's firmware. In its place the program carries these bytes:
// data laid out like the firmware, holding the words that the bring-up reads or that a
// processor would find after the download, and nothing that a processor could run.
// firmware/README.md describes them.
#pragma once

#include <cstdint>

#include "firmware/firmware_image.h"

namespace firmware::standin {

// Every word that nothing below sets holds kFillTag plus its own byte position in the image,
// so that a dump of processor memory shows where each word came from.
inline constexpr std::uint32_t kFillTag = 0x5A000000;

// Each segment begins with this text, the segment's digit and zero bytes up to kBannerSize.
inline constexpr char kBanner[] = "STAND-IN IMAGE, NOT PROCESSOR CODE; segment ";
inline constexpr std::uint32_t kBannerSize = 64;

// Words of segment 0 with defined values (segment 0 lies at processor memory offset 0, so
// these are processor memory offsets as well as image byte positions).
struct DefinedWord {
  std::uint32_t offset;
  std::uint32_t value;
};
inline constexpr DefinedWord kDefinedWords[] = {
    {0x064, 0x00200040},  // task word 0x64
    {0x2A4, 0x00300000},  // task word 0x2A4
    {0x0C8, 0x00000000},  // audio page, first half: none yet
    {0x10C, 0x00000000},  // audio page, second half: none yet
    // Both converters at the base rate, 48000 Hz in and out: ratio 1, no remainder.
    {0x288, 0x00000000},  // play step remainder
    {0x2B4, 0x04000000},  // play step
    {0x2C8, 0x00000000},  // capture step remainder
    {0x2D8, 0xFF800000},  // capture negative ratio
    {0x2E0, 0x00600080},  // capture span
    {0x2F4, 0x04000000},  // capture step
    {0x134, 0x00000001},  // capture period
    {0x138, 0x00800001},  // capture period flag
    {0x13C, 0x0000FFFF},
    {0x340, 0x00020000},  // capture half-rate ratio
    {0x344, 0x0000FFFF},
};

constexpr void PutWord(std::uint8_t (&bytes)[kImageByteCount], std::uint32_t position, std::uint32_t word) {
  bytes[position] = static_cast<std::uint8_t>(word);
  bytes[position + 1] = static_cast<std::uint8_t>(word >> 8);
  bytes[position + 2] = static_cast<std::uint8_t>(word >> 16);
  bytes[position + 3] = static_cast<std::uint8_t>(word >> 24);
}

constexpr void FillImageBytes(std::uint8_t (&bytes)[kImageByteCount]) {
  for (std::uint32_t p = 0; p < kImageByteCount; p += 4) PutWord(bytes, p, kFillTag | p);

  std::uint32_t segmentStart = 0;
  for (std::uint32_t s = 0; s < kSegmentCount; ++s) {
    std::uint32_t i = 0;
    for (; kBanner[i] != '\0'; ++i) bytes[segmentStart + i] = static_cast<std::uint8_t>(kBanner[i]);
    bytes[segmentStart + i] = static_cast<std::uint8_t>('0' + s);
    for (++i; i < kBannerSize; ++i) bytes[segmentStart + i] = 0;
    segmentStart += kSegmentTable[s].length;
  }

  for (const DefinedWord& w : kDefinedWords) PutWord(bytes, w.offset, w.value);
}

static_assert(sizeof kBanner + 1 <= kBannerSize);
static_assert(kBannerSize <= 0x64, "the banner ends before the first defined word");

}  // namespace firmware::standin
