// Serial link bring-up between the controller and the AC97 codec.
#include <cstdio>

#include "hw/codec/codec_interface.h"
#include "hw/hw.h"
#include "hw/wait_for_bits.h"

namespace {

// Link registers of the register window and the values that bring the link up.
constexpr std::uint32_t kRegister400 = 0x400;
constexpr std::uint32_t kRegister404 = 0x404;
constexpr std::uint32_t kRegister408 = 0x408;
constexpr std::uint32_t kRegister40C = 0x40C;
constexpr std::uint32_t kRegister420 = 0x420;
constexpr std::uint32_t kRegister428 = 0x428;
constexpr std::uint32_t kRegister42C = 0x42C;
constexpr std::uint32_t kRegister468 = 0x468;
constexpr std::uint32_t kRegister4D8 = 0x4D8;
constexpr std::uint32_t kSlotStatus = 0x474;

constexpr std::uint32_t kValue400Serial = 0x10;
constexpr std::uint32_t k400FifoEnable = 0x20;  // the serial FIFOs work only while it is set
constexpr std::uint32_t kValue404 = 8;
constexpr std::uint32_t kValue408 = 0x3A;
constexpr std::uint32_t kValue40C = 0x7E;
constexpr std::uint32_t kValue420Serial = 2;
constexpr std::uint32_t kValue420Slots = 3;
constexpr std::uint32_t kValue428 = 3;
constexpr std::uint32_t kValue42C = 3;
constexpr std::uint32_t kValue468 = 3;
constexpr std::uint32_t kValue4D8 = 8;

// The codec control bits are raised one at a time: 0 holds the codec in reset, 1 and then 3
// release it and start the link, 7 follows once the codec has reported ready.
constexpr std::uint32_t kCodecControlOff = 0;
constexpr std::uint32_t kCodecControlStep1 = 0x1;
constexpr std::uint32_t kCodecControlStep2 = 0x3;
constexpr std::uint32_t kCodecControlStep3 = codec_interface::kControlLinkBits;

// ISV3 and ISV4: the codec marks its slots 3 and 4 valid once the link carries audio.
constexpr std::uint32_t kSlotsIsv3Isv4 = 0x3;

// Fixed waits of the bring-up.
constexpr std::uint32_t kResetHoldUs = 100;
constexpr std::uint32_t kSettleUs = 50000;
constexpr std::uint32_t kCodecReadyPolls = 1000;
constexpr std::uint32_t kCodecReadyPollUs = 125;
constexpr std::uint32_t kSlotValidPolls = 1000;
constexpr std::uint32_t kSlotValidPollUs = 1000;

// Serial FIFOs: 256 entries, each cleared by storing the data register (0) at its index.
constexpr std::uint32_t kFifoStatus = 0x440;
constexpr std::uint32_t kFifoCommand = 0x444;
constexpr std::uint32_t kFifoIndex = 0x448;
constexpr std::uint32_t kFifoData = 0x450;
constexpr std::uint32_t kFifoBusy = 0x2;
constexpr std::uint32_t kFifoCommandStore = 2;
constexpr std::uint32_t kFifoEntries = 256;
constexpr std::uint32_t kFifoPolls = 5;
constexpr std::uint32_t kFifoPollUs = 100;

}  // namespace

int HW::Initialize(std::uint32_t regWindowBase, std::uint32_t procMemWindowBase) {
  regWindow = regWindowBase;
  procMemWindow = procMemWindowBase;

  shadow400 = 0;
  WriteRegister(kRegister400, shadow400);
  shadow420 = 0;
  WriteRegister(kRegister420, shadow420);
  WriteRegister(kRegister4D8, kValue4D8);
  // Hold the codec in reset, then release it.
  WriteRegister(codec_interface::kControl, kCodecControlOff);
  DelayMicroseconds(kResetHoldUs);
  WriteRegister(codec_interface::kControl, kCodecControlStep1);
  WriteRegister(codec_interface::kControl, kCodecControlStep2);
  DelayMicroseconds(kSettleUs);

  shadow420 = kValue420Serial;
  WriteRegister(kRegister420, shadow420);
  shadow40C = kValue40C;
  WriteRegister(kRegister40C, shadow40C);
  shadow408 = kValue408;
  WriteRegister(kRegister408, shadow408);
  shadow404 = kValue404;
  WriteRegister(kRegister404, shadow404);
  shadow400 = kValue400Serial;
  WriteRegister(kRegister400, shadow400);
  DelayMicroseconds(kSettleUs);

  shadow400 |= k400FifoEnable;
  WriteRegister(kRegister400, shadow400);
  if (ClearSerialFIFOs() != kStatusOk) {
    std::printf("Initialize() Clear Serial FIFOs failed.");
    return kStatusNotReady;
  }

  shadow428 = kValue428;
  WriteRegister(kRegister428, shadow428);
  shadow42C = kValue42C;
  WriteRegister(kRegister42C, shadow42C);
  shadow420 = kValue420Slots;
  WriteRegister(kRegister420, shadow420);

  const std::uint32_t status =
      WaitForBits(*this, &HW::ReadRegister, codec_interface::kStatus, codec_interface::kStatusCodecReady,
                  codec_interface::kStatusCodecReady, kCodecReadyPolls, kCodecReadyPollUs);
  if ((status & codec_interface::kStatusCodecReady) == 0) {
    std::printf("Initialize() Never read Codec Ready from AC97.");
    return kStatusNotReady;
  }

  WriteRegister(codec_interface::kControl, kCodecControlStep3);
  const std::uint32_t slots = WaitForBits(*this, &HW::ReadRegister, kSlotStatus, kSlotsIsv3Isv4, kSlotsIsv3Isv4,
                                          kSlotValidPolls, kSlotValidPollUs);
  if ((slots & kSlotsIsv3Isv4) != kSlotsIsv3Isv4) {
    std::printf("Initialize() Never sampled ISV3 & ISV4 from AC97.");
    return kStatusNotReady;
  }

  WriteRegister(kRegister468, kValue468);
  return kStatusOk;
}

int HW::ClearSerialFIFOs() {
  // The FIFOs answer only while register 0x400 has bit 5 set; a caller that left it clear gets
  // register 0x400 back as its shadow holds it, whatever the outcome.
  if ((shadow400 & k400FifoEnable) == 0) WriteRegister(kRegister400, shadow400 | k400FifoEnable);
  WriteRegister(kFifoData, 0);
  for (std::uint32_t index = 0; index < kFifoEntries; ++index) {
    const std::uint32_t status = WaitForBits(*this, &HW::ReadRegister, kFifoStatus, kFifoBusy, 0, kFifoPolls, kFifoPollUs);
    if ((status & kFifoBusy) != 0) {
      // The FIFO never became free: the remaining entries cannot be cleared.
      if ((shadow400 & k400FifoEnable) == 0) WriteRegister(kRegister400, shadow400);
      return kStatusNotReady;
    }
    WriteRegister(kFifoIndex, index);
    WriteRegister(kFifoCommand, kFifoCommandStore);
  }
  if ((shadow400 & k400FifoEnable) == 0) WriteRegister(kRegister400, shadow400);
  return kStatusOk;
}
