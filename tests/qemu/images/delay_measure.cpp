// delay-measure: times DelayMicroseconds against the ACPI power-management timer of the
// PIIX4 (3.579545 MHz, 24 bits), a clock independent of the interval timer the delay counts.
//
//   delay-measure [REPEATS [square]]     (default 20 per delay)
//
// Prints one line per sample, "sample us=N ticks=T", for tests/qemu to judge. With `square`
// the image first sets channel 0 of the interval timer to mode 3 itself, as most PC BIOSes
// leave it (the count then falls by two per clock), and measures each delay so ("square
// us=N ticks=T"); then it sets the timer again as the runtime's start-up does, and the
// "sample" lines follow.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "hw/hw.h"
#include "pci/bios32.h"
#include "pci/pci_config.h"
#include "platform/pc/pc_backend.h"
#include "platform/pc/runtime/pc_runtime.h"
#include "platform/runtime.h"

namespace {

constexpr std::uint16_t kPiix4PmVendor = 0x8086;
constexpr std::uint16_t kPiix4PmDevice = 0x7113;
constexpr std::uint16_t kRegPmBase = 0x40;        // PMBA: bits 15..6 the I/O base
constexpr std::uint16_t kRegPmMisc = 0x80;        // PMREGMISC: bit 0 enables the PM I/O space
constexpr std::uint32_t kPmBaseMask = 0xFFC0;
constexpr std::uint32_t kPmIoEnable = 0x01;
constexpr std::uint16_t kPmTimerOffset = 8;
constexpr std::uint32_t kPmTimerMask = 0xFFFFFF;  // 24-bit counter
constexpr int kDefaultRepeats = 20;
constexpr int kMaxRepeats = 1000;

constexpr std::uint32_t kDelays[] = {25, 125, 1000, 50000};

// Channel 0, low byte then high byte, mode 3 (square wave), binary; reload 0 (65536).
constexpr std::uint16_t kTimerControl = 0x43;
constexpr std::uint16_t kTimerChannel0 = 0x40;
constexpr std::uint8_t kChannel0Mode3Binary = 0x36;

void Measure(const char* tag, std::uint16_t port, int repeats) {
  for (const std::uint32_t us : kDelays) {
    for (int i = 0; i < repeats; ++i) {
      const std::uint32_t before = pc::In32(port);
      DelayMicroseconds(us);
      const std::uint32_t after = pc::In32(port);
      std::printf("%s us=%lu ticks=%lu\n", tag, static_cast<unsigned long>(us),
                  static_cast<unsigned long>((after - before) & kPmTimerMask));
    }
  }
}

bool Square(int argc, char** argv) { return argc >= 3 && std::strcmp(argv[2], "square") == 0; }

int Repeats(int argc, char** argv) {
  if (argc < 2) return kDefaultRepeats;
  int n = 0;
  for (const char* p = argv[1]; *p >= '0' && *p <= '9'; ++p) n = n * 10 + (*p - '0');
  return n < 1 ? 1 : (n > kMaxRepeats ? kMaxRepeats : n);
}

}  // namespace

extern const char kPcProgramName[] = "delay-measure";

int PcProgramMain(int argc, char** argv) {
  const int repeats = Repeats(argc, argv);
  if (ScanBios32Directory() == 0) return 1;
  std::uint8_t location[2] = {0, 0};
  if (FindPciDevice(location, kPiix4PmDevice, kPiix4PmVendor) != 0) {
    std::printf("pm_function=missing\n");
    return 1;
  }
  std::uint32_t pmBase = 0;
  std::uint8_t misc = 0;
  if (ReadConfigDword(location[0], location[1], kRegPmBase, pmBase) != 0 ||
      ReadConfigByte(location[0], location[1], kRegPmMisc, misc) != 0) {
    std::printf("pm_config=error\n");
    return 1;
  }
  const auto port = static_cast<std::uint16_t>((pmBase & kPmBaseMask) + kPmTimerOffset);
  std::printf("pm_timer_port=%04lx\n", static_cast<unsigned long>(port));
  std::printf("pm_io_enabled=%d\n", (misc & kPmIoEnable) != 0 ? 1 : 0);
  if ((misc & kPmIoEnable) == 0) return 1;

  if (Square(argc, argv)) {
    pc::Out8(kTimerControl, kChannel0Mode3Binary);
    pc::Out8(kTimerChannel0, 0);
    pc::Out8(kTimerChannel0, 0);
    Measure("square", port, repeats);
    platform::SetUpIntervalTimer();
  }
  Measure("sample", port, repeats);
  std::printf("done\n");
  return 0;
}
