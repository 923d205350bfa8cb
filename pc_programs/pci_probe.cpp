// pci-probe: opens one PCI function with the system's own PCI code and prints what each
// operation reports, one key=value line per fact (after the scan's own progress lines).
//
//   pci-probe VENDOR DEVICE   identifiers in hexadecimal, with or without 0x
//
// Every PCI BIOS operation of the system runs once, the writes with the values just read so
// that the function stays as the BIOS configured it, the routing-link lookup included.
//
// Exit status: 0 when the function was opened, 1 when it was not, 2 for a bad command line.
#include <cstdint>
#include <cstdio>

#include "pci/bios32.h"
#include "pci/pci_config.h"
#include "pci/pci_device.h"
#include "platform/pc/runtime/pc_runtime.h"
#include "platform/platform.h"

namespace {

constexpr int kOpened = 0;
constexpr int kNotOpened = 1;
constexpr int kUsage = 2;

constexpr std::uint16_t kRegBar0 = 0x10;
constexpr std::uint16_t kBarCount = 6;
constexpr std::uint16_t kRegVendor = 0x00;
constexpr std::uint16_t kRegCommand = 0x04;
constexpr std::uint16_t kRegInterruptLine = 0x3C;
constexpr std::uint16_t kRegInterruptPin = 0x3D;

constexpr std::uint32_t kPciFunctionAx = 0xB101;  // installation check
constexpr std::uint32_t kDevFnDeviceShift = 3;
constexpr std::uint32_t kDevFnFunctionMask = 0x7;
constexpr std::uint32_t kLowMemoryMask = 0xFFFF;  // what a 16-bit offset reaches
constexpr std::uint32_t kRegister16 = 0xFFFF;     // AX, BX
constexpr std::uint32_t kRegister8 = 0xFF;        // CL

// A hexadecimal identifier of at most four digits, with an optional 0x.
bool ParseId(const char* text, std::uint16_t& id) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  std::uint32_t value = 0;
  int digits = 0;
  for (; *text != '\0'; ++text, ++digits) {
    const char c = *text;
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value * 16 + d;
  }
  if (digits == 0 || digits > 4) return false;
  id = static_cast<std::uint16_t>(value);
  return true;
}

unsigned long Hex(std::uint32_t v) { return static_cast<unsigned long>(v); }

void PrintRecord(const PciDevice& d) {
  std::printf("vendor=%04lx\n", Hex(d.vendorId));
  std::printf("device=%04lx\n", Hex(d.deviceId));
  std::printf("bus=%02lx\n", Hex(d.GetBus()));
  std::printf("devfn=%02lx\n", Hex(d.GetDevFn()));
  std::printf("slot=%02lx\n", Hex(static_cast<std::uint32_t>(d.GetDevFn()) >> kDevFnDeviceShift));
  std::printf("function=%lx\n", Hex(d.GetDevFn() & kDevFnFunctionMask));
  std::printf("bar0=%08lx\n", Hex(d.GetBar0()));
  std::printf("bar1=%08lx\n", Hex(d.GetBar1()));
  std::printf("saved_command=%02lx\n", Hex(d.GetSavedCommand()));
  std::printf("saved_interrupt_line=%02lx\n", Hex(d.GetSavedInterruptLine()));
}

void PrintConfiguration(PciDevice& d) {
  for (std::uint16_t i = 2; i < kBarCount; ++i) {
    std::uint32_t bar = 0;
    const int result = ReadConfigDword(d.GetBus(), d.GetDevFn(), static_cast<std::uint16_t>(kRegBar0 + 4 * i), bar);
    if (result == 0) {
      std::printf("bar%u=%08lx\n", static_cast<unsigned>(i), Hex(bar));
    } else {
      std::printf("bar%u=error\n", static_cast<unsigned>(i));
    }
  }
  std::uint8_t pin = 0;
  if (ReadConfigByte(d.GetBus(), d.GetDevFn(), kRegInterruptPin, pin) == 0) {
    std::printf("interrupt_pin=%02lx\n", Hex(pin));
  } else {
    std::printf("interrupt_pin=error\n");
  }
  std::printf("memory_enabled=%d\n", d.IsMemoryEnabled());
  std::printf("bus_master_enabled=%d\n", d.IsBusMasterEnabled());
  std::uint32_t line = 0;
  if (d.GetInterruptLine(line)) {
    std::printf("interrupt_line=%02lx\n", Hex(line));
  } else {
    std::printf("interrupt_line=error\n");
  }
  std::printf("has_assigned_interrupt=%d\n", d.HasAssignedInterrupt());
}

// The writes, each with the value read just before, and what reading back gives.
void PrintWrites(const PciDevice& d) {
  std::uint16_t vendor = 0;
  const int wordRead = ReadConfigWord(d.GetBus(), d.GetDevFn(), kRegVendor, vendor);
  std::printf("read_word_result=%d\n", wordRead);
  std::printf("read_word_vendor=%04lx\n", Hex(vendor));
  std::uint8_t line = 0;
  std::uint16_t command = 0;
  std::uint32_t interrupt = 0;
  if (ReadConfigByte(d.GetBus(), d.GetDevFn(), kRegInterruptLine, line) != 0 ||
      ReadConfigWord(d.GetBus(), d.GetDevFn(), kRegCommand, command) != 0 ||
      ReadConfigDword(d.GetBus(), d.GetDevFn(), kRegInterruptLine, interrupt) != 0) {
    std::printf("write=not_tried\n");
    return;
  }
  std::printf("write_byte_result=%d\n", WriteConfigByte(d.GetBus(), d.GetDevFn(), kRegInterruptLine, line));
  std::printf("write_word_result=%d\n", WriteConfigWord(d.GetBus(), d.GetDevFn(), kRegCommand, command));
  std::printf("write_dword_result=%d\n", WriteConfigDword(d.GetBus(), d.GetDevFn(), kRegInterruptLine, interrupt));
  std::uint32_t after = 0;
  const int readBack = ReadConfigDword(d.GetBus(), d.GetDevFn(), kRegInterruptLine, after);
  std::printf("write_unchanged=%d\n", readBack == 0 && after == interrupt);
}

void PrintInt1A(const PciDevice& d) {
  std::printf("pci_bios_present=%d\n", PciBiosPresent());
  // The same installation check, with the registers the pass/fail above reduces.
  platform::BiosRegisters regs;
  regs.eax = kPciFunctionAx;
  platform::Interrupt1A(regs);
  std::printf("int1a_check_carry=%d\n", regs.carry ? 1 : 0);
  std::printf("int1a_check_ax=%04lx\n", Hex(regs.eax & kRegister16));
  std::printf("int1a_check_bx=%04lx\n", Hex(regs.ebx & kRegister16));
  std::printf("int1a_check_cl=%02lx\n", Hex(regs.ecx & kRegister8));
  std::printf("int1a_check_edx=%08lx\n", Hex(regs.edx));
  // And through the 32-bit entry, for comparison.
  platform::BiosRegisters entry;
  entry.eax = kPciFunctionAx;
  platform::FarCall32(PciBiosEntry, entry);
  std::printf("entry32_check_carry=%d\n", entry.carry ? 1 : 0);
  std::printf("entry32_check_ax=%04lx\n", Hex(entry.eax & kRegister16));
  std::printf("entry32_check_bx=%04lx\n", Hex(entry.ebx & kRegister16));
  std::printf("entry32_check_cl=%02lx\n", Hex(entry.ecx & kRegister8));
  std::printf("entry32_check_edx=%08lx\n", Hex(entry.edx));

  std::uint8_t location[2] = {0, 0};
  const int found = FindPciDeviceInt1A(location, d.deviceId, d.vendorId);
  std::printf("int1a_find=%d\n", found);
  std::printf("int1a_bus=%02lx\n", Hex(location[0]));
  std::printf("int1a_devfn=%02lx\n", Hex(location[1]));
}

// The routing-options call with an empty buffer, as the first step of FindInterruptLink
// makes it: what comes back, and where the BIOS took the descriptor from. A BIOS that reads
// ES:DI instead of ES:EDI finds (and updates) the size in the first 64 KB of memory.
PciRouteBuffer probeRoute;

void PrintRouting(PciDevice& d) {
  const auto address = platform::PhysicalAddressOf(&probeRoute, sizeof probeRoute);
  const auto* lowWord = reinterpret_cast<volatile std::uint16_t*>(static_cast<std::uintptr_t>(address & kLowMemoryMask));
  probeRoute = PciRouteBuffer{0, 0, 0};
  const std::uint16_t lowBefore = *lowWord;
  const std::uint8_t code = GetIrqRoutingOptions(probeRoute);
  const std::uint16_t lowAfter = *lowWord;
  std::printf("routing_descriptor=%08lx\n", Hex(address));
  std::printf("routing_code=%02lx\n", Hex(code));
  std::printf("routing_size=%u\n", static_cast<unsigned>(probeRoute.size));
  std::printf("routing_low_word_address=%08lx\n", Hex(address & kLowMemoryMask));
  std::printf("routing_low_word_before=%04lx\n", Hex(lowBefore));
  std::printf("routing_low_word_after=%04lx\n", Hex(lowAfter));
  // Setting the interrupt the function already has.
  std::uint32_t line = 0;
  if (d.GetInterruptLine(line)) {
    std::printf("set_irq_code=%02lx\n", Hex(static_cast<std::uint32_t>(SetPciIrq(d.GetBus(), d.GetDevFn(), static_cast<std::uint8_t>(line)))));
  } else {
    std::printf("set_irq_code=not_tried\n");
  }
}

void PrintLink(const PciDevice& d) {
  std::printf("interrupt_link=%02lx\n", Hex(FindInterruptLink(d.GetBus(), d.GetDevFn())));
}

}  // namespace

extern const char kPcProgramName[] = "pci-probe";

int PcProgramMain(int argc, char** argv) {
  std::uint16_t vendor = 0;
  std::uint16_t device = 0;
  if (argc != 3 || !ParseId(argv[1], vendor) || !ParseId(argv[2], device)) {
    std::printf("usage: %s VENDOR DEVICE   (hexadecimal identifiers)\n", argv[0]);
    return kUsage;
  }
  PciDevice* d = OpenPciDevice(device, vendor);
  std::printf("pci_bios_entry=%08lx\n", Hex(PciBiosEntry));
  if (d == nullptr) {
    std::printf("open=failed\n");
    return kNotOpened;
  }
  std::printf("open=ok\n");
  PrintRecord(*d);
  PrintConfiguration(*d);
  PrintWrites(*d);
  PrintInt1A(*d);
  PrintRouting(*d);
  PrintLink(*d);
  delete d;
  return kOpened;
}
