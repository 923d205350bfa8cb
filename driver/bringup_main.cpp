// The bring-up: one pass through the controller's steps in their fixed order, stopping at the
// first tested step that fails.
#include "driver/bringup_main.h"

#include <cstdint>
#include <cstdio>
#include <new>

#include "driver/rate_argument.h"
#include "driver/adapter.h"
#include "hw/hw.h"
#include "pci/pci_device.h"

namespace {

constexpr std::uint16_t kControllerDeviceId = 0x5D27;
constexpr std::uint16_t kControllerVendorId = 0x1E3A;
constexpr std::int32_t kDefaultRate = 48000;

// A BAR's low bits are flags, not address bits: bit 0 set means I/O space, and in a memory
// BAR bits 3:1 give the type and prefetchability.
constexpr std::uint32_t kBarIoSpace = 0x1;
constexpr std::uint32_t kMemoryBarFlags = 0xF;

// The window a memory BAR decodes; an I/O BAR gives no memory window (0).
std::uint32_t WindowAddress(std::uint32_t bar) {
  if ((bar & kBarIoSpace) != 0) return 0;
  return bar & ~kMemoryBarFlags;
}

void ReleaseAudioBlock() {
  delete[] audioBlock;
  audioBlock = nullptr;
}

// A tested step failed: its line first, then the releases, then status 1.
int Fail(Adapter* adapter, const char* line, bool audioBlockHeld) {
  std::printf("%s", line);
  if (audioBlockHeld) ReleaseAudioBlock();
  delete adapter;
  return 1;
}

}  // namespace

int BringupMain(int argc, char** argv) {
  std::int32_t captureRate = kDefaultRate;
  std::int32_t playRate = kDefaultRate;
  if (argc > 1) captureRate = ConvertRateArgument(argv[1]);
  if (argc > 2) playRate = ConvertRateArgument(argv[2]);

  Adapter* adapter = new (std::nothrow) Adapter;
  if (adapter == nullptr) return 1;

  // The PCI scan has printed its own progress and diagnostics; the driver adds no line.
  adapter->pciDevice = OpenPciDevice(kControllerDeviceId, kControllerVendorId);
  if (adapter->pciDevice == nullptr) {
    delete adapter;
    return 1;
  }

  adapter->hw = new (std::nothrow) HW;
  if (adapter->hw == nullptr) {
    delete adapter;
    return 1;
  }

  // The controller must answer memory accesses and may master the bus for the audio page.
  PciDevice& device = *adapter->pciDevice;
  if (!device.IsMemoryEnabled()) device.SetMemoryEnable(1);
  if (!device.IsBusMasterEnabled()) device.SetBusMasterEnable(1);

  adapter->regWindow = WindowAddress(device.GetBar0());
  adapter->procMemWindow = WindowAddress(device.GetBar1());
  if (adapter->regWindow == 0 || adapter->procMemWindow == 0) {
    device.RestoreConfig();
    delete adapter;
    return 1;
  }

  HW& hw = *adapter->hw;
  if (hw.Initialize(adapter->regWindow, adapter->procMemWindow) != 0) {
    return Fail(adapter, "\n  failed during HW Initialize().", false);
  }
  hw.ProcReset();
  if (hw.DownloadImage() != 0) return Fail(adapter, "\n  failed during DownloadImage().", false);
  hw.ClearTaskWord2A4();
  hw.ClearTaskWord64();
  hw.PowerUpDac();
  hw.PowerUpAdc();
  if (AllocateAudioBuffers(*adapter) != 0) return Fail(adapter, "\n  failed during AllocateAudioBuffers().", false);
  if (hw.SetPlaySampleRate(static_cast<std::uint32_t>(playRate)) != 0) {
    return Fail(adapter, "\n  failed during SetPlaySampleRate(rate).", true);
  }
  if (hw.SetCaptureSampleRate(static_cast<std::uint32_t>(captureRate)) != 0) {
    return Fail(adapter, "\n  failed during SetCaptureSampleRate(rate).", true);
  }
  if (hw.ProcStart() != 0) return Fail(adapter, "\n  failed during HW ProcStart().", true);
  if (SetupMixer(*adapter) != 0) return Fail(adapter, "\n  failed during SetupMixer().", true);
  hw.RestoreTaskWord64();
  hw.RestoreTaskWord2A4();

  ReleaseAudioBlock();
  delete adapter;
  std::printf("\n  THE END.");
  return 0;
}
