/*
 * Keeps one function's configuration space as bytes, with a mask beside them that says which bits
 * a write may change. Presets set up contents, read-only registers included, and reseed the
 * register log. The Write methods store through WriteByte, which applies the masks and special
 * register rules, and then log the registers touched. Changes and signals reach the machine's
 * trace only after Attach.
 */
#include "sim/pci_function.h"

#include <cstdio>
#include <string>

#include "sim/machine.h"

namespace sim {

namespace {
std::uint8_t LowByte(std::uint16_t v) { return static_cast<std::uint8_t>(v); }
std::uint8_t HighByte(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
}  // namespace

PciFunction::PciFunction(std::uint8_t bus, std::uint8_t devFn, std::uint16_t vendorId,
                         std::uint16_t deviceId, std::uint32_t classRevision)
    : bus_(bus), devFn_(devFn) {
  Preset16(kVendorId, vendorId);
  Preset16(kDeviceId, deviceId);
  Preset32(kClassRevision, classRevision);
  SetCommandBits(commandBits_);
  // Interrupt line: written by the BIOS and by drivers; the pin is fixed.
  writable_[kInterruptLine] = 0xFF;
  config_[kInterruptLine] = static_cast<std::uint8_t>(FindRegister(kRegisters, kInterruptLine)->reset);
  SeedLog();
}

std::uint32_t PciFunction::ValueOf(const Register& r) const {
  const auto reg = static_cast<std::uint16_t>(r.offset);
  return r.width == 8 ? Read8(reg) : r.width == 16 ? Read16(reg) : Read32(reg);
}

void PciFunction::SeedLog() {
  for (const Register& r : kRegisters) log_.Seed(r.offset, ValueOf(r));
}

// Logs each register that overlaps the written bytes. A byte write at 5 touches a 16-bit register
// at 4, since 4 < 5 + 1 and 5 < 4 + 2. Callers run this after the last byte is stored, so a wide
// write is logged with its final value.
void PciFunction::RecordChanges(std::uint16_t reg, unsigned bytes) {
  if (machine_ == nullptr || !machine_->trace.enabled) return;
  for (const Register& r : kRegisters) {
    if (r.offset < reg + bytes && reg < r.offset + r.width / 8u) log_.Changed(machine_->trace, machine_->now(), r.offset, ValueOf(r), true);
  }
}

void PciFunction::SetCommandBits(std::uint16_t implemented) {
  commandBits_ = static_cast<std::uint16_t>(implemented & ~kCommandReserved);
  writable_[kCommand] = LowByte(commandBits_);
  writable_[kCommand + 1] = HighByte(commandBits_);
  // Bits that are no longer implemented are also cleared from the current value; otherwise they
  // would read as set with no write able to clear them.
  config_[kCommand] &= writable_[kCommand];
  config_[kCommand + 1] &= writable_[kCommand + 1];
  SeedLog();
}

void PciFunction::Preset8(std::uint16_t reg, std::uint8_t value) {
  const std::size_t r = reg & 0xFF;
  config_[r] = (r == kCommand || r == kCommand + 1u) ? static_cast<std::uint8_t>(value & writable_[r]) : value;
  SeedLog();
}

void PciFunction::Preset16(std::uint16_t reg, std::uint16_t value) {
  config_[reg & 0xFF] = static_cast<std::uint8_t>(value);
  config_[(reg + 1) & 0xFF] = static_cast<std::uint8_t>(value >> 8);
  SeedLog();
}

void PciFunction::Preset32(std::uint16_t reg, std::uint32_t value) {
  Preset16(reg, static_cast<std::uint16_t>(value));
  Preset16(static_cast<std::uint16_t>(reg + 2), static_cast<std::uint16_t>(value >> 16));
}

// The size must be a power of two for the mask to work. Size 1000h with base FEB01234h stores
// FEB01000h and makes the bits of FFFFF000h writable, so writing all ones reads back FFFFF000h,
// from which software derives the size.
void PciFunction::SetMemoryBar(int index, std::uint32_t base, std::uint32_t size) {
  const auto reg = static_cast<std::uint16_t>(kBar0 + 4 * index);
  barSize_[static_cast<std::size_t>(index)] = size;
  // Flag bits 3:0 are 0: memory, 32-bit, not prefetchable.
  Preset32(reg, base & ~(size - 1) & ~0xFu);
  const std::uint32_t addressMask = ~(size - 1) & ~0xFu;
  for (int i = 0; i < 4; ++i) MakeWritable(static_cast<std::uint16_t>(reg + i), static_cast<std::uint8_t>(addressMask >> (8 * i)));
}

// Bit 0 marks I/O space and lies outside the writable mask, so it survives writes: with size 20h,
// all ones reads back as FFFFFFE1h.
void PciFunction::SetIoBar(int index, std::uint32_t base, std::uint32_t size) {
  const auto reg = static_cast<std::uint16_t>(kBar0 + 4 * index);
  barSize_[static_cast<std::size_t>(index)] = size;
  Preset32(reg, (base & ~(size - 1) & ~0x3u) | 1u);
  const std::uint32_t addressMask = ~(size - 1) & ~0x3u;
  for (int i = 0; i < 4; ++i) MakeWritable(static_cast<std::uint16_t>(reg + i), static_cast<std::uint8_t>(addressMask >> (8 * i)));
}

// Offsets wrap at 256, which keeps the index in range: a read at FFh joins byte FFh with byte 0.
std::uint16_t PciFunction::Read16(std::uint16_t reg) const {
  return static_cast<std::uint16_t>(config_[reg & 0xFF] | (config_[(reg + 1) & 0xFF] << 8));
}

std::uint32_t PciFunction::Read32(std::uint16_t reg) const {
  return static_cast<std::uint32_t>(Read16(reg)) |
         (static_cast<std::uint32_t>(Read16(static_cast<std::uint16_t>(reg + 2))) << 16);
}

void PciFunction::Write8(std::uint16_t reg, std::uint8_t value) {
  WriteByte(reg, value);
  RecordChanges(reg & 0xFF, 1);
}

void PciFunction::WriteByte(std::uint16_t reg, std::uint8_t value) {
  const std::size_t r = reg & 0xFF;
  ++writes_[r];
  // Writing 1 clears a clearable status bit and writing 0 leaves it; the other bits ignore the
  // write. The early return keeps the ordinary mask from applying.
  if (r == kStatus || r == kStatus + 1u) {
    const std::uint8_t clearable = r == kStatus ? LowByte(kStatusWriteOneToClear) : HighByte(kStatusWriteOneToClear);
    config_[r] = static_cast<std::uint8_t>(config_[r] & ~(value & clearable));
    return;
  }
  // Bits 11-15 sit in the high byte. The write is reported, not refused: the mask below drops
  // those bits and stores the rest.
  if (r == kCommand + 1u && (value & HighByte(kCommandReserved)) != 0 && monitor_ != nullptr) {
    char where[64];
    std::snprintf(where, sizeof where, "%02x:%02x.%x", bus_, devFn_ >> 3, devFn_ & 7);
    monitor_->ReportViolation("pci", kCommand,
                              std::string("write of reserved bits 11-15 of the command register of ") + where, Basis::kStandard);
  }
  config_[r] = static_cast<std::uint8_t>((config_[r] & ~writable_[r]) | (value & writable_[r]));
  // The command signal carries only the low byte, so a write to the high byte has nothing new to
  // send.
  if (r == kCommand || r == kInterruptLine) RecordSignals();
}

void PciFunction::Attach(Machine& machine, std::uint8_t unit) {
  machine_ = &machine;
  unit_ = unit;
}

void PciFunction::RecordSignals() const {
  if (machine_ == nullptr) return;
  const std::uint64_t now = machine_->now();
  machine_->trace.SetSignal(Signal::kPciCommand, unit_, now, config_[kCommand]);
  machine_->trace.SetSignal(Signal::kPciInterruptLine, unit_, now, config_[kInterruptLine]);
}

// Goes byte by byte, low byte first, so that the status and command rules hold at each width.
void PciFunction::Write16(std::uint16_t reg, std::uint16_t value) {
  WriteByte(reg, static_cast<std::uint8_t>(value));
  WriteByte(static_cast<std::uint16_t>(reg + 1), static_cast<std::uint8_t>(value >> 8));
  RecordChanges(reg & 0xFF, 2);
}

void PciFunction::Write32(std::uint16_t reg, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) WriteByte(static_cast<std::uint16_t>(reg + i), static_cast<std::uint8_t>(value >> (8 * i)));
  RecordChanges(reg & 0xFF, 4);
}

}  // namespace sim
