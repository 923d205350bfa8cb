// A PCI function's 256-byte configuration space, behaving like PCI:
//  - identifiers, class code, header type and interrupt pin are read-only;
//  - the command register holds the bits the function implements (`SetCommandBits`; by
//    default every bit PCI defines, 0-10) and reads 0 in every other bit, whatever is written or
//    preset. Bits 11-15 are reserved: a write with any of them set is reported as a
//    protocol violation (and changes nothing);
//  - the status register is read-only except for its error bits (8 master data parity
//    error, 11 signaled target abort, 12 received target abort, 13 received master abort,
//    14 signaled system error, 15 detected parity error), which are write-one-to-clear: a
//    write clears the bits written as 1 and leaves the others;
//  - base address registers are sized like real ones: only the address bits above the
//    window's size are writable, the flag bits (I/O or memory, type, prefetchable) are fixed,
//    so writing all ones reads back ~(size - 1) | flags;
//  - the interrupt line is writable;
//  - everything else reads as set up and ignores writes unless made writable.
#pragma once

#include <array>
#include <cstdint>

#include "sim/registers.h"

namespace sim {

class Machine;

class PciFunction {
 public:
  // Configuration registers used by the models.
  static constexpr std::uint16_t kVendorId = 0x00;
  static constexpr std::uint16_t kDeviceId = 0x02;
  static constexpr std::uint16_t kCommand = 0x04;
  static constexpr std::uint16_t kClassRevision = 0x08;
  static constexpr std::uint16_t kHeaderType = 0x0E;
  static constexpr std::uint16_t kBar0 = 0x10;
  static constexpr std::uint16_t kInterruptLine = 0x3C;
  static constexpr std::uint16_t kInterruptPin = 0x3D;
  static constexpr std::uint16_t kStatus = 0x06;
  static constexpr std::uint8_t kCommandIoSpace = 0x01;
  static constexpr std::uint8_t kCommandMemorySpace = 0x02;
  static constexpr std::uint8_t kCommandBusMaster = 0x04;
  static constexpr std::uint16_t kCommandParityErrorResponse = 0x0040;
  static constexpr std::uint16_t kCommandSerrEnable = 0x0100;
  static constexpr std::uint16_t kCommandReserved = 0xF800;    // bits 11-15
  static constexpr std::uint16_t kStatusWriteOneToClear = 0xF900;  // bits 8, 11-15

  // The header's registers that the model implements (PCI 2.1, type 00h header). The
  // identifiers and the interrupt pin are given by whoever builds the function; the interrupt
  // line reads FFh ("unknown or not connected") until the BIOS routes it. The function records
  // every change of these (sim/registers.h) in its machine's trace, as model "pci".
  static constexpr Register kRegisters[] = {
      {kVendorId, "vendor ID", "vendor_id", 16, 0, Access::kGiven, Basis::kStandard, "header"},
      {kDeviceId, "device ID", "device_id", 16, 0, Access::kGiven, Basis::kStandard, "header"},
      {kCommand, "command register", "command", 16, 0, Access::kReadWrite, Basis::kStandard, "header"},
      {kStatus, "status register", "status", 16, 0, Access::kWriteOneToClear, Basis::kStandard, "header"},
      {kClassRevision, "class code and revision ID", "class_revision", 32, 0, Access::kGiven, Basis::kStandard,
       "header"},
      {kHeaderType, "header type", "header_type", 8, 0, Access::kReadOnly, Basis::kStandard, "header"},
      {kBar0, "BAR0", "bar0", 32, 0, Access::kReadWrite, Basis::kStandard, "base addresses"},
      {kBar0 + 4, "BAR1", "bar1", 32, 0, Access::kReadWrite, Basis::kStandard, "base addresses"},
      {kBar0 + 8, "BAR2", "bar2", 32, 0, Access::kReadWrite, Basis::kStandard, "base addresses"},
      {kBar0 + 12, "BAR3", "bar3", 32, 0, Access::kReadWrite, Basis::kStandard, "base addresses"},
      {kBar0 + 16, "BAR4", "bar4", 32, 0, Access::kReadWrite, Basis::kStandard, "base addresses"},
      {kBar0 + 20, "BAR5", "bar5", 32, 0, Access::kReadWrite, Basis::kStandard, "base addresses"},
      {kInterruptLine, "interrupt line", "interrupt_line", 8, 0xFF, Access::kReadWrite, Basis::kModel, "interrupt"},
      {kInterruptPin, "interrupt pin", "interrupt_pin", 8, 0, Access::kGiven, Basis::kStandard, "interrupt"},
  };

  PciFunction(std::uint8_t bus, std::uint8_t devFn, std::uint16_t vendorId, std::uint16_t deviceId,
              std::uint32_t classRevision);

  std::uint8_t bus() const { return bus_; }
  std::uint8_t devFn() const { return devFn_; }
  std::uint16_t vendorId() const { return Read16(kVendorId); }
  std::uint16_t deviceId() const { return Read16(kDeviceId); }

  // A 32-bit memory BAR of `size` bytes (a power of two, at least 16) at `base`.
  void SetMemoryBar(int index, std::uint32_t base, std::uint32_t size);
  // An I/O BAR of `size` bytes (a power of two, at least 4) at `base`.
  void SetIoBar(int index, std::uint32_t base, std::uint32_t size);
  // The value a BAR holds now, flags included, and whether it decodes memory.
  std::uint32_t Bar(int index) const { return Read32(static_cast<std::uint16_t>(kBar0 + 4 * index)); }
  bool BarIsMemory(int index) const { return (Bar(index) & 1u) == 0; }
  std::uint32_t BarSize(int index) const { return barSize_[static_cast<std::size_t>(index)]; }

  // Faults, as the PCI BIOS sees the function: a missing function is never found and its
  // location answers like an empty one; with failing reads every configuration read of it
  // through the PCI BIOS returns with carry set.
  bool missing = false;
  bool failConfigReads = false;

  bool MemoryEnabled() const { return (config_[kCommand] & kCommandMemorySpace) != 0; }
  bool BusMasterEnabled() const { return (config_[kCommand] & kCommandBusMaster) != 0; }

  // The command register bits this function implements (the others read 0).
  void SetCommandBits(std::uint16_t implemented);
  std::uint16_t commandBits() const { return commandBits_; }

  // The machine that hears of protocol violations (set when the function joins a machine).
  void SetMonitor(Machine* machine) { monitor_ = machine; }

  // Set up a register's power-on value, bypassing the write rules (except that the command
  // register cannot hold a bit the function does not implement).
  void Preset8(std::uint16_t reg, std::uint8_t value);
  void Preset16(std::uint16_t reg, std::uint16_t value);
  void Preset32(std::uint16_t reg, std::uint32_t value);
  // Make bits of a register writable by configuration writes.
  void MakeWritable(std::uint16_t reg, std::uint8_t mask) { writable_[reg & 0xFF] = mask; }

  // Configuration accesses as the bus sees them (register below 256; the caller checks
  // alignment). Writes apply the writable mask byte by byte.
  std::uint8_t Read8(std::uint16_t reg) const { return config_[reg & 0xFF]; }
  std::uint16_t Read16(std::uint16_t reg) const;
  std::uint32_t Read32(std::uint16_t reg) const;
  void Write8(std::uint16_t reg, std::uint8_t value);
  void Write16(std::uint16_t reg, std::uint16_t value);
  void Write32(std::uint16_t reg, std::uint32_t value);

  // How many configuration writes of each register this function has taken (by byte).
  std::uint32_t WritesTo(std::uint16_t reg) const { return writes_[reg & 0xFF]; }

  // The machine whose trace records this function's command byte and interrupt line (as
  // signals of unit `unit`), from now on and at every change.
  void Attach(Machine& machine, std::uint8_t unit);
  void RecordSignals() const;

 private:
  void WriteByte(std::uint16_t reg, std::uint8_t value);
  // Records the registers of the table that bytes [reg, reg + bytes) belong to.
  void RecordChanges(std::uint16_t reg, unsigned bytes);
  std::uint32_t ValueOf(const Register& r) const;
  void SeedLog();

  RegisterLog log_{"pci", kRegisters};
  Machine* machine_ = nullptr;
  std::uint8_t unit_ = 0;
  std::uint8_t bus_;
  std::uint8_t devFn_;
  std::array<std::uint8_t, 256> config_{};
  std::array<std::uint8_t, 256> writable_{};
  std::array<std::uint32_t, 256> writes_{};
  std::array<std::uint32_t, 6> barSize_{};
  std::uint16_t commandBits_ = static_cast<std::uint16_t>(~kCommandReserved);
  Machine* monitor_ = nullptr;
};

}  // namespace sim
