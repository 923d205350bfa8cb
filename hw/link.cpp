// Serial link bring-up between the controller and the AC97 codec.
#include <cstdio>

#include "hw/codec/codec_interface.h"
#include "hw/hw.h"
#include "hw/wait_for_bits.h"

namespace {

// The serial port: its control register (serial enable, FIFO enable) and three
// configuration registers; the port runs only while all three are nonzero.
constexpr std::uint32_t kSerialControl = 0x400;
constexpr std::uint32_t kSerialConfig1 = 0x404;
constexpr std::uint32_t kSerialConfig2 = 0x408;
constexpr std::uint32_t kSerialConfig3 = 0x40C;
constexpr std::uint32_t kSerialEnable = 0x10;  // serial control bit 4
constexpr std::uint32_t kFifoEnable = 0x20;    // serial control bit 5: the serial FIFOs work only while it is set
constexpr std::uint32_t kSerialConfig1Value = 8;
constexpr std::uint32_t kSerialConfig2Value = 0x3A;
constexpr std::uint32_t kSerialConfig3Value = 0x7E;

// Registers that the link needs set up before it carries frames and audio, named by what the
// bring-up sets them for: the serial mode (off, then the link, then the link with its audio
// slots), the two slot configurations, the link setup written before the codec leaves reset,
// and the codec interface setup written once the slots are valid.
constexpr std::uint32_t kSerialMode = 0x420;
constexpr std::uint32_t kSlotConfig1 = 0x428;
constexpr std::uint32_t kSlotConfig2 = 0x42C;
constexpr std::uint32_t kCodecInterfaceSetup = 0x468;
constexpr std::uint32_t kLinkSetup = 0x4D8;
constexpr std::uint32_t kSerialModeOff = 0;
constexpr std::uint32_t kSerialModeLink = 2;
constexpr std::uint32_t kSerialModeSlots = 3;
constexpr std::uint32_t kSlotConfigValue = 3;
constexpr std::uint32_t kCodecInterfaceSetupValue = 3;
constexpr std::uint32_t kLinkSetupValue = 8;

// Slot status: ISV3 and ISV4, the codec marks its slots 3 and 4 valid once the link carries audio.
constexpr std::uint32_t kSlotStatus = 0x474;
constexpr std::uint32_t kSlotsIsv3Isv4 = 0x3;

// The codec control bits are raised one at a time: bit 0 is the codec's reset line (0 holds it
// in reset), bit 1 starts the link's frames (SYNC) and must rise in a later write than bit 0,
// bit 2 enables the audio slots once the codec has reported ready.
constexpr std::uint32_t kCodecInReset = 0;
constexpr std::uint32_t kCodecOutOfReset = 0x1;
constexpr std::uint32_t kCodecOutOfResetLinkSync = 0x3;
constexpr std::uint32_t kCodecLinkWithSlots = codec_interface::kControlLinkBits;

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
  WriteRegister(kSerialControl, shadow400);
  shadow420 = kSerialModeOff;
  WriteRegister(kSerialMode, shadow420);
  WriteRegister(kLinkSetup, kLinkSetupValue);
  // Hold the codec in reset, then release it and start the link's frames.
  WriteRegister(codec_interface::kControl, kCodecInReset);
  DelayMicroseconds(kResetHoldUs);
  WriteRegister(codec_interface::kControl, kCodecOutOfReset);
  WriteRegister(codec_interface::kControl, kCodecOutOfResetLinkSync);
  DelayMicroseconds(kSettleUs);

  shadow420 = kSerialModeLink;
  WriteRegister(kSerialMode, shadow420);
  shadow40C = kSerialConfig3Value;
  WriteRegister(kSerialConfig3, shadow40C);
  shadow408 = kSerialConfig2Value;
  WriteRegister(kSerialConfig2, shadow408);
  shadow404 = kSerialConfig1Value;
  WriteRegister(kSerialConfig1, shadow404);
  shadow400 = kSerialEnable;
  WriteRegister(kSerialControl, shadow400);
  DelayMicroseconds(kSettleUs);

  shadow400 |= kFifoEnable;
  WriteRegister(kSerialControl, shadow400);
  if (ClearSerialFIFOs() != kStatusOk) {
    std::printf("Initialize() Clear Serial FIFOs failed.");
    return kStatusNotReady;
  }

  shadow428 = kSlotConfigValue;
  WriteRegister(kSlotConfig1, shadow428);
  shadow42C = kSlotConfigValue;
  WriteRegister(kSlotConfig2, shadow42C);
  shadow420 = kSerialModeSlots;
  WriteRegister(kSerialMode, shadow420);

  const std::uint32_t status =
      WaitForBits(*this, &HW::ReadRegister, codec_interface::kStatus, codec_interface::kStatusCodecReady,
                  codec_interface::kStatusCodecReady, kCodecReadyPolls, kCodecReadyPollUs);
  if ((status & codec_interface::kStatusCodecReady) == 0) {
    std::printf("Initialize() Never read Codec Ready from AC97.");
    return kStatusNotReady;
  }

  WriteRegister(codec_interface::kControl, kCodecLinkWithSlots);
  const std::uint32_t slots = WaitForBits(*this, &HW::ReadRegister, kSlotStatus, kSlotsIsv3Isv4, kSlotsIsv3Isv4,
                                          kSlotValidPolls, kSlotValidPollUs);
  if ((slots & kSlotsIsv3Isv4) != kSlotsIsv3Isv4) {
    std::printf("Initialize() Never sampled ISV3 & ISV4 from AC97.");
    return kStatusNotReady;
  }

  WriteRegister(kCodecInterfaceSetup, kCodecInterfaceSetupValue);
  return kStatusOk;
}

int HW::ClearSerialFIFOs() {
  // The FIFOs answer only while serial control has the FIFO enable set; a caller that left it
  // clear gets serial control back as its shadow holds it, whatever the outcome.
  if ((shadow400 & kFifoEnable) == 0) WriteRegister(kSerialControl, shadow400 | kFifoEnable);
  WriteRegister(kFifoData, 0);
  for (std::uint32_t index = 0; index < kFifoEntries; ++index) {
    const std::uint32_t status = WaitForBits(*this, &HW::ReadRegister, kFifoStatus, kFifoBusy, 0, kFifoPolls, kFifoPollUs);
    if ((status & kFifoBusy) != 0) {
      // The FIFO never became free: the remaining entries cannot be cleared.
      if ((shadow400 & kFifoEnable) == 0) WriteRegister(kSerialControl, shadow400);
      return kStatusNotReady;
    }
    WriteRegister(kFifoIndex, index);
    WriteRegister(kFifoCommand, kFifoCommandStore);
  }
  if ((shadow400 & kFifoEnable) == 0) WriteRegister(kSerialControl, shadow400);
  return kStatusOk;
}
