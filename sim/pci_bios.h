// The PCI BIOS of the simulated machine, over the machine's PCI functions.
//
// One model answers both interfaces: the 32-bit entry point at base + offset (where a BIOS32
// directory's "$PCI" answer points) and software interrupt 1Ah. Results as the PCI BIOS
// standard gives them: carry clear and AH = 0 on success, carry set and a return code in AH
// on failure. Functions:
//   B101 installation check: AH 0, AL mechanisms, BX version, CL last bus, EDX "PCI ";
//   B102 find device (CX device, DX vendor, SI index) and B103 find class (ECX class code,
//        SI index): BH bus, BL device/function, 0x86 when there is no such function, 0x83
//        for vendor 0xFFFF;
//   B108-B10D configuration reads (into CL, CX, ECX) and writes (from CL, CX, ECX) of BH/BL,
//        register DI: 0x87 for a register that is misaligned for the width or not below 256.
//        A location with no function reads all ones and ignores writes, like a master abort;
//   B10E routing options, 32-bit entry only: ES:EDI the 8-byte descriptor (u16 size, u32
//        offset, u16 selector), read and written through the machine's host memory; when the
//        size is below the table's, 0x89 and the size needed; otherwise the table is copied
//        (never more than the size), the size set to the table's and BX = pciIrqs;
//   B10F set IRQ (BH/BL, CL pin 0x0A-0x0D, CH IRQ): recorded in irqSettings, 0x88 for a bad
//        pin or no function;
//   anything else: 0x81.
// Like a real BIOS, B10E and B10F work only with DS = the BIOS data selector; with another
// DS (or a segment or buffer the model cannot reach) the call fails with carry set and 0x81
// and is counted in `errors` and in the machine's errors. Each call costs what the machine
// charges for the far call or the interrupt. Each call of a PCI BIOS function (AH = B1h) goes
// into the machine's record of BIOS calls as the model decoded it (model "pci-bios"): the
// function (AX) and its name, the return code and its name, and the arguments and answers
// by name.
//
// Faults are set on the functions themselves (PciFunction::missing, ::failConfigReads).
//
// Personality kQemu answers as QEMU's BIOS (SeaBIOS 1.16.2 in QEMU 7.2) does, as measured
// with tests/qemu/images/bios_probe.cpp on that machine:
//   B101 leaves the 32-bit entry's address (base + offset) in EDI;
//   B102 with vendor FFFFh searches like any other and gives 86h;
//   B108-B10D check no register number: the access goes to register & FFh (byte), & FEh
//        (word) or & FCh (dword), as configuration mechanism #1 addresses it;
//   B10E through interrupt 1Ah takes the real-mode descriptor at ES:DI (u16 size, u16
//        offset, u16 segment): the size is always set to the table's, 89h when it was
//        smaller, otherwise the table is copied to segment:offset and BX = pciIrqs;
//   B10E through the 32-bit entry, called in the BIOS's own segment (DS the BIOS data
//        selector, the buffer named in ES as the flat selector, EDI its address), reads the
//        descriptor in the same 16:16 form: the size set, 89h when it was smaller;
//        otherwise the "segment" is taken as a protected-mode selector of the caller's
//        (Machine::SelectorBase) and the table is copied to its base + offset. A segment
//        that is no such selector (in the host build none is), or a call with other
//        segments, makes that BIOS fault (#GP): the model fails it with 81h and reports a
//        protocol violation (model "pci-bios");
//   B10F is not supported (81h).
#pragma once

#include <cstdint>
#include <vector>

#include "shared/pci_bios_codes.h"
#include "sim/machine.h"

namespace sim {

class PciBios {
 public:
  // The standard's return codes and signature (shared/pci_bios_codes.h).
  static constexpr std::uint8_t kSuccessful = shared::pci_bios::kSuccessful;
  static constexpr std::uint8_t kFuncNotSupported = shared::pci_bios::kFunctionNotSupported;
  static constexpr std::uint8_t kBadVendorId = shared::pci_bios::kBadVendorId;
  static constexpr std::uint8_t kDeviceNotFound = shared::pci_bios::kDeviceNotFound;
  static constexpr std::uint8_t kBadRegisterNumber = shared::pci_bios::kBadRegisterNumber;
  static constexpr std::uint8_t kSetFailed = shared::pci_bios::kSetFailed;
  static constexpr std::uint8_t kBufferTooSmall = shared::pci_bios::kBufferTooSmall;
  static constexpr std::uint32_t kSignature = shared::pci_bios::kSignature;
  static constexpr std::size_t kRouteEntrySize = 16;

  enum class Personality { kStandard, kQemu };
  Personality personality = Personality::kStandard;

  // The 32-bit entry point is at base + offset.
  std::uint32_t base = 0xF0000;
  std::uint32_t offset = 0xD1CA;
  std::uint32_t entry() const { return base + offset; }

  std::uint8_t mechanisms = 0x01;   // configuration mechanism #1
  std::uint16_t version = 0x0210;   // BCD

  // One entry of the interrupt routing table.
  struct Route {
    std::uint8_t bus = 0;
    std::uint8_t devFn = 0;            // device in bits 7..3, function bits 0
    std::uint8_t link[4] = {};         // INTA# to INTD#
    std::uint16_t irqBitmap[4] = {};
    std::uint8_t slot = 0;
  };
  // The table as the BIOS hands it out: 16 bytes per entry. Any length is taken, for a BIOS
  // that reports a table that is not a whole number of entries.
  std::vector<std::uint8_t> routingTable;
  void AddRoute(const Route& route);
  std::uint16_t pciIrqs = 0;  // BX of B10E: IRQs dedicated to PCI

  struct IrqSetting {
    std::uint8_t bus;
    std::uint8_t devFn;
    std::uint8_t pin;
    std::uint8_t irq;
  };
  std::vector<IrqSetting> irqSettings;

  struct Errors {
    std::uint32_t wrongSegment = 0;       // DS, ES or the buffer selector not what the call needs
    std::uint32_t unreachableBuffer = 0;  // the descriptor or the data buffer is no host memory
  } errors;

  // Puts the model at its 32-bit entry point and on interrupt 1Ah of the machine. The model
  // must outlive the machine's use of it.
  void Install(Machine& machine);

  // What a far call to the entry and an interrupt 1Ah do (after Install).
  void Call32(shared::BiosRegisters& regs);
  void CallInt1A(shared::BiosRegisters& regs);

 private:
  // Dispatch, then the call as the model decoded it, for the machine's record of BIOS calls.
  void Answer(shared::BiosRegisters& regs, bool viaInt1A);
  void Dispatch(shared::BiosRegisters& regs, bool viaInt1A);
  PciFunction* At(std::uint8_t bus, std::uint8_t devFn) const;
  bool Register(shared::BiosRegisters& regs, unsigned width, std::uint16_t& reg) const;
  void Find(shared::BiosRegisters& regs, bool byClass) const;
  void ConfigRead(shared::BiosRegisters& regs, unsigned width) const;
  void ConfigWrite(shared::BiosRegisters& regs, unsigned width) const;
  void GetRoutingOptions(shared::BiosRegisters& regs);
  void GetRoutingOptionsRealMode(shared::BiosRegisters& regs);
  void GetRoutingOptionsQemu32(shared::BiosRegisters& regs);
  void CopyRoutingTable16(shared::BiosRegisters& regs, std::uint32_t at, bool realMode);
  bool Qemu() const { return personality == Personality::kQemu; }
  void WrongSegment();
  void UnreachableBuffer();
  void SetIrq(shared::BiosRegisters& regs);

  Machine* machine_ = nullptr;
};

}  // namespace sim
