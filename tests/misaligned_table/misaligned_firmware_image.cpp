// The image of this build's bytes under a segment table whose second length (14338) is not
// a multiple of 4, linked in place of bringup_firmware.
#include "firmware/image_builder.h"

namespace firmware {

namespace {
constexpr SegmentEntry kMisalignedTable[kSegmentCount] = {
    {0x00000, 12288},
    {0x10000, 14338},
    {0x20000, 28672},
};
}  // namespace

constinit const FirmwareImage firmwareImage = BuildFirmwareImage(kMisalignedTable);

}  // namespace firmware
