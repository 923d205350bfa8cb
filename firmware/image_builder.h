// Builds a definition of the firmware image at compile time: a segment table and the image
// bytes of this build, either the stand-in bytes or those of the file that the build was
// configured with (BRINGUP_FIRMWARE_IMAGE, embedded as firmware_image_bytes.inc).
// Only the one source file that defines `firmwareImage` includes this.
#pragma once

#include <cstdint>

#include "firmware/firmware_image.h"

#if defined(BRINGUP_FIRMWARE_FROM_FILE)
namespace firmware::embedded {
inline constexpr std::uint8_t kFileBytes[] = {
#include "firmware_image_bytes.inc"
};
static_assert(sizeof kFileBytes == kImageByteCount, "a firmware image file holds exactly 55296 bytes");
}  // namespace firmware::embedded
#else
#include "firmware/standin_image.h"
#endif

namespace firmware {

constexpr FirmwareImage BuildFirmwareImage(const SegmentEntry (&table)[kSegmentCount]) {
  FirmwareImage image{};
  for (std::uint32_t s = 0; s < kSegmentCount; ++s) image.segmentTable[s] = table[s];
#if defined(BRINGUP_FIRMWARE_FROM_FILE)
  for (std::uint32_t i = 0; i < kImageByteCount; ++i) image.imageBytes[i] = embedded::kFileBytes[i];
#else
  standin::FillImageBytes(image.imageBytes);
#endif
  return image;
}

}  // namespace firmware
