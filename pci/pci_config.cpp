/*
 * Turns each PCI request into a set of BIOS registers, makes the call and unpacks the answer.
 * Configuration accesses, interrupt routing and the normal device search go through the 32-bit
 * entry in PciBiosEntry, so ScanBios32Directory has to run first; until then they fail as
 * unsupported. The installation check and the second device search use interrupt 1Ah and do not
 * depend on that scan. Search and configuration calls report the carry flag, while the routing
 * calls return the code in AH because their callers must tell the codes apart.
 */
#include "pci/pci_config.h"

#include <new>

#include "pci/bios32.h"
#include "platform/platform.h"

namespace {

// Every PCI BIOS function is AH = kPciFunctionId, AL = its number.
constexpr std::uint32_t kPciFunctionId = 0xB1;
constexpr std::uint8_t kInstallationCheck = 0x01;
constexpr std::uint8_t kFindDevice = 0x02;
constexpr std::uint8_t kReadByte = 0x08;
constexpr std::uint8_t kReadWord = 0x09;
constexpr std::uint8_t kReadDword = 0x0A;
constexpr std::uint8_t kWriteByte = 0x0B;
constexpr std::uint8_t kWriteWord = 0x0C;
constexpr std::uint8_t kWriteDword = 0x0D;
constexpr std::uint8_t kGetIrqRoutingOptions = 0x0E;
constexpr std::uint8_t kSetIrq = 0x0F;

constexpr std::uint32_t kPciSignature = 0x20494350;  // "PCI " in EDX
constexpr std::uint32_t kFirstMatch = 0;               // SI: device index
constexpr std::uint8_t kPinIntA = 0x0A;                // CL for SetPciIrq

constexpr std::uint32_t kByteMask = 0xFF;
constexpr std::uint32_t kWordMask = 0xFFFF;

// Interrupt routing table: 16-byte entries, bus and device first, then the INTA# link.
constexpr std::uint32_t kRouteEntrySize = 16;
constexpr std::uint32_t kRouteEntryBus = 0;
constexpr std::uint32_t kRouteEntryDevice = 1;
constexpr std::uint32_t kRouteEntryIntaLink = 2;
constexpr std::uint8_t kNoLinkMatch = 0;
constexpr std::uint8_t kNoRoutingTable = 1;

constexpr int kCarryClear = 0;
constexpr int kCarrySet = 1;

// Reading a byte, function 0x08, gives AX = 0xB108.
std::uint32_t FunctionAx(std::uint8_t function) { return (kPciFunctionId << 8) | function; }
// Bus 1, device 3, function 2 has devFn 0x1A and gives BX = 0x011A. StoreLocation takes the same
// layout apart again.
std::uint32_t LocationBx(std::uint8_t bus, std::uint8_t devFn) {
  return (static_cast<std::uint32_t>(bus) << 8) | devFn;
}
std::uint8_t High8(std::uint32_t x) { return static_cast<std::uint8_t>((x >> 8) & kByteMask); }
std::uint8_t Low8(std::uint32_t x) { return static_cast<std::uint8_t>(x & kByteMask); }
int CarryResult(const platform::BiosRegisters& regs) { return regs.carry ? kCarrySet : kCarryClear; }

// A call through the 32-bit entry. With no entry known there is nothing to call: the call
// fails as an unsupported function does, carry set and AH = 0x81.
void CallPciBios(platform::BiosRegisters& regs) {
  if (PciBiosEntry == 0) {
    // Only AH is replaced, so EAX = 0xB10A becomes 0x810A. GetIrqRoutingOptions and SetPciIrq
    // return this code; the other callers see only the carry.
    regs.eax = (regs.eax & ~(kByteMask << 8)) | (static_cast<std::uint32_t>(kPciFuncNotSupported) << 8);
    regs.carry = true;
    return;
  }
  platform::FarCall32(PciBiosEntry, regs);
}

// One configuration call: ECX carries a written value out and a read value back.
int ConfigCall(std::uint8_t function, std::uint8_t bus, std::uint8_t devFn, std::uint16_t reg, std::uint32_t& ecx) {
  platform::BiosRegisters regs;
  regs.eax = FunctionAx(function);
  regs.ebx = LocationBx(bus, devFn);
  regs.ecx = ecx;
  regs.edi = reg;
  CallPciBios(regs);
  // Copied back on failure too. When no entry is known ECX is untouched, so the read functions,
  // which start it at 0, then store 0.
  ecx = regs.ecx;
  return CarryResult(regs);
}

// Both search routes build their request here, so they differ only in how the BIOS is reached.
// Index 0 asks for the first match.
platform::BiosRegisters FindRegisters(std::uint16_t deviceId, std::uint16_t vendorId) {
  platform::BiosRegisters regs;
  regs.eax = FunctionAx(kFindDevice);
  regs.ecx = deviceId;
  regs.edx = vendorId;
  regs.esi = kFirstMatch;
  return regs;
}

int StoreLocation(const platform::BiosRegisters& regs, std::uint8_t location[2]) {
  location[0] = High8(regs.ebx);
  location[1] = Low8(regs.ebx);
  return CarryResult(regs);
}

}  // namespace

int FindPciDevice(std::uint8_t location[2], std::uint16_t deviceId, std::uint16_t vendorId) {
  platform::BiosRegisters regs = FindRegisters(deviceId, vendorId);
  CallPciBios(regs);
  return StoreLocation(regs, location);
}

int ReadConfigByte(std::uint8_t bus, std::uint8_t devFn, std::uint16_t reg, std::uint8_t& value) {
  std::uint32_t ecx = 0;
  const int result = ConfigCall(kReadByte, bus, devFn, reg, ecx);
  // The BIOS answers a byte read in CL, so the rest of ECX is dropped.
  value = Low8(ecx);
  return result;
}

int ReadConfigWord(std::uint8_t bus, std::uint8_t devFn, std::uint16_t reg, std::uint16_t& value) {
  std::uint32_t ecx = 0;
  const int result = ConfigCall(kReadWord, bus, devFn, reg, ecx);
  value = static_cast<std::uint16_t>(ecx & kWordMask);
  return result;
}

int ReadConfigDword(std::uint8_t bus, std::uint8_t devFn, std::uint16_t reg, std::uint32_t& value) {
  std::uint32_t ecx = 0;
  const int result = ConfigCall(kReadDword, bus, devFn, reg, ecx);
  value = ecx;
  return result;
}

int WriteConfigByte(std::uint8_t bus, std::uint8_t devFn, std::uint16_t reg, std::uint8_t value) {
  std::uint32_t ecx = value;
  return ConfigCall(kWriteByte, bus, devFn, reg, ecx);
}

int WriteConfigWord(std::uint8_t bus, std::uint8_t devFn, std::uint16_t reg, std::uint16_t value) {
  std::uint32_t ecx = value;
  return ConfigCall(kWriteWord, bus, devFn, reg, ecx);
}

int WriteConfigDword(std::uint8_t bus, std::uint8_t devFn, std::uint16_t reg, std::uint32_t value) {
  std::uint32_t ecx = value;
  return ConfigCall(kWriteDword, bus, devFn, reg, ecx);
}

int PciBiosPresent() {
  platform::BiosRegisters regs;
  regs.eax = FunctionAx(kInstallationCheck);
  platform::Interrupt1A(regs);
  // All three conditions must hold: a BIOS without PCI support may leave some of these registers
  // looking plausible.
  return regs.edx == kPciSignature && High8(regs.eax) == kPciSuccessful && !regs.carry ? 1 : 0;
}

int FindPciDeviceInt1A(std::uint8_t location[2], std::uint16_t deviceId, std::uint16_t vendorId) {
  platform::BiosRegisters regs = FindRegisters(deviceId, vendorId);
  platform::Interrupt1A(regs);
  return StoreLocation(regs, location);
}

// ES:EDI points at the descriptor, not at the table; the table's own address travels inside the
// descriptor. Both are physical addresses paired with the flat selector.
std::uint8_t GetIrqRoutingOptions(PciRouteBuffer& buffer) {
  platform::BiosRegisters regs;
  regs.eax = FunctionAx(kGetIrqRoutingOptions);
  regs.ebx = 0;
  regs.es = platform::FlatDataSelector();
  regs.edi = platform::PhysicalAddressOf(&buffer, sizeof buffer);
  // The BIOS reaches its own tables through DS.
  regs.ds = platform::BiosDataSelector();
  CallPciBios(regs);
  return High8(regs.eax);
}

std::uint8_t FindInterruptLink(std::uint8_t bus, std::uint8_t devFn) {
  // The first call, with an empty buffer, asks the BIOS how large the table is.
  PciRouteBuffer route = {0, 0, 0};
  // Any other answer gives up here, including success with no data and the 0x81 that CallPciBios
  // sets when no entry is known.
  if (GetIrqRoutingOptions(route) != kPciBufferTooSmall) return kNoRoutingTable;

  // The BIOS may change route.size again in the second call, so the size of the block is kept
  // separately as the limit for reading it.
  const std::uint16_t allocated = route.size;
  std::uint8_t* table = new (std::nothrow) std::uint8_t[allocated];
  if (table == nullptr) return kNoRoutingTable;
  route.offset = platform::PhysicalAddressOf(table, allocated);
  route.selector = platform::FlatDataSelector();
  if (GetIrqRoutingOptions(route) != kPciSuccessful) {
    // From the allocation on, each way out has to free the table.
    delete[] table;
    return kNoRoutingTable;
  }

  // Whole entries only, and never past the block, whatever size the BIOS reports back.
  const std::uint32_t reported = route.size < allocated ? route.size : allocated;
  // A reported size of 50 gives 50 - 2 = 48, three whole entries. Below 16 the result is 0, the
  // loop does not run and the function answers that no entry matches.
  const std::uint32_t end = reported - reported % kRouteEntrySize;
  std::uint8_t link = kNoLinkMatch;
  for (std::uint32_t e = 0; e < end; e += kRouteEntrySize) {
    // The device byte is compared with the whole devFn, function bits included, and the first
    // matching entry wins.
    if (table[e + kRouteEntryBus] == bus && table[e + kRouteEntryDevice] == devFn) {
      link = table[e + kRouteEntryIntaLink];
      break;
    }
  }
  delete[] table;
  return link;
}

int SetPciIrq(std::uint8_t bus, std::uint8_t devFn, std::uint8_t irq) {
  platform::BiosRegisters regs;
  regs.eax = FunctionAx(kSetIrq);
  regs.ebx = LocationBx(bus, devFn);
  // CH holds the interrupt and CL the pin: interrupt 11 gives CX = 0x0B0A.
  regs.ecx = (static_cast<std::uint32_t>(irq) << 8) | kPinIntA;
  regs.ds = platform::BiosDataSelector();
  CallPciBios(regs);
  return High8(regs.eax);
}
