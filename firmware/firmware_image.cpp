/*
 * Bakes the segment table and image bytes into one constant.
 */
#include "firmware/firmware_image.h"

#include "firmware/image_builder.h"

namespace firmware {

// constinit makes any need for run-time initialisation a compile error.
constinit const FirmwareImage firmwareImage = BuildFirmwareImage(kSegmentTable);

}  // namespace firmware
