// A BIOS32 Service Directory of the simulated BIOS: its 16-byte header in the BIOS area and
// the directory code at its entry point.
//
// The header is "_32_", the entry point, revision, length in paragraphs and a checksum that
// makes the header's bytes (length x 16 of them) sum to 0, as a BIOS lays it out; or a
// deliberately broken one. The code answers the service lookup (EBX = 0) for "$PCI" with
// the configured status and, unless the status is "not present" or "unknown function", the
// configured base, length and entry offset in EBX, ECX and EDX; every other service is not
// present, every other function selector is unknown. Several directories may share a
// machine, each at its own header address and entry point; they need not agree.
//
// With `qemu` set the code answers as QEMU's BIOS (SeaBIOS 1.16.2) does, as measured there:
// EBX is not looked at (a lookup with EBX = 1 finds "$PCI" as with 0) and the flags are left
// as they came (the standard directory clears carry).
//
// Install() copies the header into the machine once; the answer is taken from the fields at
// the time of each call. The directory must outlive the machine's use of it.
#pragma once

#include <cstdint>

#include "shared/pci_bios_codes.h"
#include "sim/machine.h"

namespace sim {

class Bios32Directory {
 public:
  // The standard's service id, answers and header size (shared/pci_bios_codes.h).
  static constexpr std::uint32_t kPciService = shared::bios32::kPciService;
  static constexpr std::uint8_t kPresent = shared::bios32::kPresent;
  static constexpr std::uint8_t kNotPresent = shared::bios32::kNotPresent;
  static constexpr std::uint8_t kUnknownFunction = shared::bios32::kUnknownFunction;
  static constexpr std::uint32_t kHeaderSize = shared::bios32::kHeaderSize;

  bool qemu = false;

  // Fault: the BIOS carries no directory at all; Install lays out nothing.
  bool absent = false;

  // Header.
  std::uint32_t headerAddress = 0xF6040;
  std::uint32_t entryPoint = 0xFD26C;
  std::uint8_t revision = 0;
  std::uint8_t lengthParagraphs = 1;
  // Added to the correct checksum byte: nonzero leaves the header's bytes not summing to 0.
  std::uint8_t checksumSkew = 0;

  // Answer to the "$PCI" lookup. The status is any value: kNotPresent is the fault "PCI
  // service absent"; a value other than the three above is what a nonconforming BIOS gives.
  std::uint8_t pciStatus = kPresent;
  std::uint32_t pciBase = 0xF0000;
  std::uint32_t pciLength = 0x10000;
  std::uint32_t pciOffset = 0xD1CA;

  // Lays the header out (clipped to the BIOS area) and puts the directory code at its entry.
  void Install(Machine& machine);

  // The directory code: what a far call to the entry point does. After Install, each call goes
  // into the machine's record of BIOS calls as the directory decoded it (model "bios32"): the
  // function selector (EBX) and its name, the status (AL) and its name, the service asked
  // and, when the service was given, its base, length and entry offset.
  void Call(shared::BiosRegisters& regs) const;

 private:
  void Answer(shared::BiosRegisters& regs) const;
  Machine* machine_ = nullptr;
};

}  // namespace sim
