#include "pci/bios32.h"

#include <cstdio>

#include "platform/platform.h"

std::uint32_t PciBiosEntry = 0;

namespace {

// BIOS32 Service Directory header: 16-byte aligned, somewhere in the BIOS area.
constexpr std::uint32_t kScanStart = 0xE0000;
constexpr std::uint32_t kScanEnd = 0xFFFF0;        // the last paragraph is not examined
constexpr std::uint32_t kBiosAreaEnd = 0x100000;   // a header's bytes must all lie below
constexpr std::uint32_t kParagraph = 16;
constexpr std::uint8_t kSignature[4] = {0x5F, 0x33, 0x32, 0x5F};  // "_32_"
constexpr std::uint32_t kEntryPointField = 4;
constexpr std::uint32_t kLengthField = 9;

// Directory call: EAX service identifier, EBX function selector; AL status, EBX base,
// ECX length, EDX entry offset.
constexpr std::uint32_t kPciServiceId = 0x49435024;  // "$PCI"
constexpr std::uint32_t kServiceLookup = 0;
constexpr std::uint32_t kStatusMask = 0xFF;
constexpr std::uint32_t kServiceNotPresent = 0x80;
constexpr std::uint32_t kUnknownFunction = 0x81;

bool HasSignature(std::uint32_t p) {
  for (std::uint32_t i = 0; i < sizeof kSignature; ++i) {
    if (platform::ReadBiosByte(p + i) != kSignature[i]) return false;
  }
  return true;
}

// The header's bytes, as many paragraphs as its length field says, sum to 0. A length of 0
// describes no header at all, and a header running past the end of the BIOS area is no
// header either: neither is accepted, and nothing outside the area is read.
bool HasValidChecksum(std::uint32_t p) {
  const std::uint32_t length = platform::ReadBiosByte(p + kLengthField) * kParagraph;
  if (length == 0 || p + length > kBiosAreaEnd) return false;
  std::uint8_t sum = 0;
  for (std::uint32_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + platform::ReadBiosByte(p + i));
  return sum == 0;
}

}  // namespace

std::uint32_t LookupPciBiosService(std::uint32_t directoryEntry) {
  platform::BiosRegisters regs;
  regs.eax = kPciServiceId;
  regs.ebx = kServiceLookup;
  platform::FarCall32(directoryEntry, regs);

  const std::uint32_t status = regs.eax & kStatusMask;
  if (status == kServiceNotPresent || status == kUnknownFunction) {
    std::printf("\tPCI BIOS 32-Bit Services are not present\n");
    return 0;
  }
  const std::uint32_t entry = regs.ebx + regs.edx;
  std::printf("\tPCI BIOS 32-Bit Service Entry Address:  %08lxh\n", static_cast<unsigned long>(entry));
  std::printf("\tPCI BIOS 32-Bit Service Length:         %08lxh\n", static_cast<unsigned long>(regs.ecx));
  return entry;
}

int ScanBios32Directory() {
  bool found = false;
  int result = 0;
  std::uint32_t entry = 0;
  std::printf("\nScanning For BIOS32 Service Directory\n");

  for (std::uint32_t p = kScanStart; p < kScanEnd; p += kParagraph) {
    if (!HasSignature(p) || !HasValidChecksum(p)) continue;
    found = true;
    std::printf("Found BIOS32 Service At Address:  %08lxh\n", static_cast<unsigned long>(p));
    std::printf("Determining PCI BIOS 32-Bit Entry Address\n");

    const std::uint32_t r = LookupPciBiosService(platform::ReadBiosDword(p + kEntryPointField));
    if (r == 0) {
      std::printf("\tPCIDiag Error:  Unable To Determine Entry Address\n");
    } else if (entry != 0) {
      // Every directory must lead to the same PCI BIOS; the first address is kept.
      if (r != entry) {
        std::printf("\tPCIDiag Error:  Multiple Entry Addresses For 32-Bit PCI Bios\n");
        result = 0;
      }
    } else {
      entry = r;
      result = 1;
    }
    std::printf("Done.\n");
  }

  PciBiosEntry = entry;
  if (!found) std::printf("PCIDiag Error:  Unable To Find BIOS32 Service Directory\n");
  return result;
}
