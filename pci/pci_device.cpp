#include "pci/pci_device.h"

#include <new>

#include "pci/bios32.h"
#include "pci/pci_config.h"

namespace {

// Configuration space of a type 0 header.
constexpr std::uint16_t kCommandRegister = 0x04;  // only its low byte is ever accessed
constexpr std::uint16_t kBar0Register = 0x10;
constexpr std::uint16_t kBar1Register = 0x14;
constexpr std::uint16_t kInterruptRegister = 0x3C;  // line in bits 7..0, pin in bits 15..8

constexpr std::uint8_t kCommandMemorySpace = 0x02;
constexpr std::uint8_t kCommandBusMaster = 0x04;

constexpr std::uint32_t kInterruptLineMask = 0xFF;
constexpr unsigned kInterruptPinShift = 8;
constexpr std::uint32_t kInterruptPinMask = 0xFF;
constexpr std::uint32_t kPinIntA = 1;
constexpr std::uint32_t kLineNotConnected = 0xFF;

constexpr int kOk = 0;

int CommandBitSet(const PciDevice& d, std::uint8_t bit) {
  std::uint8_t command = 0;
  if (ReadConfigByte(d.bus, d.devFn, kCommandRegister, command) != kOk) return 0;
  return (command & bit) != 0 ? 1 : 0;
}

// Read-modify-write of the command byte: only `bit` changes, and the byte is written even
// when it already holds the wanted value.
bool SetCommandBit(const PciDevice& d, std::uint8_t bit, int on) {
  std::uint8_t command = 0;
  if (ReadConfigByte(d.bus, d.devFn, kCommandRegister, command) != kOk) return false;
  command = on != 0 ? static_cast<std::uint8_t>(command | bit) : static_cast<std::uint8_t>(command & ~bit);
  return WriteConfigByte(d.bus, d.devFn, kCommandRegister, command) == kOk;
}

}  // namespace

int PciDevice::IsMemoryEnabled() { return CommandBitSet(*this, kCommandMemorySpace); }
bool PciDevice::SetMemoryEnable(int on) { return SetCommandBit(*this, kCommandMemorySpace, on); }
int PciDevice::IsBusMasterEnabled() { return CommandBitSet(*this, kCommandBusMaster); }
bool PciDevice::SetBusMasterEnable(int on) { return SetCommandBit(*this, kCommandBusMaster, on); }

bool PciDevice::GetInterruptLine(std::uint32_t& line) {
  if (ReadConfigDword(bus, devFn, kInterruptRegister, line) != kOk) return false;
  line &= kInterruptLineMask;
  return true;
}

bool PciDevice::SetInterruptLine(std::uint8_t line) {
  std::uint32_t value = 0;
  if (ReadConfigDword(bus, devFn, kInterruptRegister, value) != kOk) return false;
  // The pin and the bytes above it are carried along unchanged.
  value = (value & ~kInterruptLineMask) | line;
  return WriteConfigDword(bus, devFn, kInterruptRegister, value) == kOk;
}

int PciDevice::HasAssignedInterrupt() {
  std::uint32_t value = 0;
  if (ReadConfigDword(bus, devFn, kInterruptRegister, value) != kOk) return 0;
  if (((value >> kInterruptPinShift) & kInterruptPinMask) != kPinIntA) return 0;
  if ((value & kInterruptLineMask) == kLineNotConnected) return 0;
  return 1;
}

bool PciDevice::RestoreConfig() {
  bool ok = true;
  if (WriteConfigByte(bus, devFn, kCommandRegister, savedCommand) != kOk) ok = false;
  if (WriteConfigByte(bus, devFn, kInterruptRegister, savedInterruptLine) != kOk) ok = false;
  return ok;
}

PciDevice* OpenPciDevice(std::uint16_t deviceId, std::uint16_t vendorId) {
  PciDevice* d = new (std::nothrow) PciDevice{};
  if (d == nullptr) return nullptr;
  d->deviceId = deviceId;
  d->vendorId = vendorId;

  // Each step runs only after the ones before it succeeded: without a PCI BIOS entry no
  // BIOS call is made at all.
  std::uint8_t location[2] = {0, 0};
  bool ok = ScanBios32Directory() != 0 && FindPciDevice(location, d->deviceId, d->vendorId) == kOk;
  if (ok) {
    d->bus = location[0];
    d->devFn = location[1];
    ok = ReadConfigDword(d->bus, d->devFn, kBar0Register, d->bar0) == kOk &&
         ReadConfigDword(d->bus, d->devFn, kBar1Register, d->bar1) == kOk &&
         ReadConfigByte(d->bus, d->devFn, kCommandRegister, d->savedCommand) == kOk &&
         ReadConfigByte(d->bus, d->devFn, kInterruptRegister, d->savedInterruptLine) == kOk;
  }
  if (!ok) {
    delete d;
    return nullptr;
  }
  return d;
}
