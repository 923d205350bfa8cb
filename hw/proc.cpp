// The on-chip processor: reset, firmware download and start.
#include <cstdio>

#include "firmware/firmware_image.h"
#include "hw/hw.h"
#include "hw/wait_for_bits.h"

namespace {

// Processor registers in the processor memory window, above the memory the image fills.
constexpr std::uint32_t kProcControl = 0x30000;
constexpr std::uint32_t kProcIndex = 0x30004;
constexpr std::uint32_t kProcData = 0x3000C;
constexpr std::uint32_t kProcRegister30030 = 0x30030;

// Processor control register values.
constexpr std::uint32_t kControlReset = 0x40;         // hold the processor in reset
constexpr std::uint32_t kControlResetRelease = 0x20;  // release it, stopped
constexpr std::uint32_t kControlStart = 0x25;         // run, with the start request SPCR_RUNFR
// Start request: the processor clears it once it runs.
constexpr std::uint32_t SPCR_RUNFR = 0x4;

// The reset sets the processor's eight internal registers 0x500 to 0x507 to all ones in
// their low half, through the index and data registers, and leaves the index at 0.
constexpr std::uint32_t kResetRegisterFirst = 0x500;
constexpr std::uint32_t kResetRegisterCount = 8;
constexpr std::uint32_t kResetRegisterValue = 0xFFFF;
constexpr std::uint32_t kIndexIdle = 0;

constexpr std::uint32_t kRegister30030Value = 0xADF;

// The start is acknowledged within 25 x 125 us.
constexpr std::uint32_t kStartPolls = 25;
constexpr std::uint32_t kStartPollDelayUs = 125;

}  // namespace

int HW::ProcReset() {
  WriteProcMemory(kProcControl, kControlReset);
  WriteProcMemory(kProcControl, kControlResetRelease);
  for (std::uint32_t i = 0; i < kResetRegisterCount; ++i) {
    WriteProcMemory(kProcIndex, kResetRegisterFirst + i);
    WriteProcMemory(kProcData, kResetRegisterValue);
  }
  WriteProcMemory(kProcIndex, kIndexIdle);
  WriteProcMemory(kProcRegister30030, kRegister30030Value);
  return kStatusOk;
}

int HW::DownloadImage() {
  // Each segment's bytes follow those of the segments before it in the image.
  std::uint32_t wordPosition = 0;
  for (const firmware::SegmentEntry& segment : firmware::firmwareImage.segmentTable) {
    const int status =
        CopyToProcMemory(firmware::firmwareImage.imageBytes + 4 * wordPosition, segment.offset, segment.length);
    if (status != kStatusOk) return status;
    wordPosition += segment.length / 4;
  }
  return kStatusOk;
}

int HW::ProcStart() {
  WriteProcMemory(kProcRegister30030, kRegister30030Value);
  WriteProcMemory(kProcControl, kControlStart);
  const std::uint32_t control =
      WaitForBits(*this, &HW::ReadProcMemory, kProcControl, SPCR_RUNFR, 0, kStartPolls, kStartPollDelayUs);
  if ((control & SPCR_RUNFR) != 0) {
    std::printf("\n  Start(): SPCR_RUNFR never reset.");
    return kStatusNotReady;
  }
  return kStatusOk;
}
