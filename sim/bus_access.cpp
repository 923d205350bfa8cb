// The machine's port bus and the processor's accesses at the widths it makes them
// (sim/machine.h): the port devices, the interval timer's ports, and the rules for what the
// buses do not take.
#include <cstdio>

#include "sim/machine.h"
#include "sim/port_device.h"

namespace sim {

namespace {

constexpr std::uint16_t kTimerFirst = 0x40, kTimerLast = 0x43;

// By index: ReportAccess names a rule by its place here.
enum : std::size_t {
  kUndecodedInput,
  kUndecodedOutput,
  kWideInput,
  kDeviceLoad,
  kDeviceStore,
  kBiosStore,
  kTimerControl,
};
constexpr PortRule kRules[] = {
    // The ISA bus floats high where no device drives it.
    {"machine", "read of a port that nothing decodes", Basis::kStandard},
    {"machine", "output to a port that nothing decodes", Basis::kStandard},
    // The timer's ports and the ISA bus are 8 bits wide.
    {"machine", "%u-byte port input; the port is 8 bits wide", Basis::kStandard},
    // The controller's register description gives its windows as 32-bit registers only.
    {"machine", "%u-byte device load; the windows take 32-bit accesses", Basis::kModel},
    {"machine", "%u-byte device store; the windows take 32-bit accesses", Basis::kModel},
    // The shadowed BIOS is write-protected once the BIOS has run.
    {"machine", "store to the read-only BIOS area", Basis::kStandard},
    // The model counts in modes 2 and 3 in binary only.
    {"timer", "control word 0x%02x asks for a mode or BCD counting that is not modelled", Basis::kModel},
};

}  // namespace

std::span<const PortRule> Machine::AccessRules() { return kRules; }

void Machine::ReportAccess(std::size_t rule, std::uint32_t reg, unsigned number) {
  char reason[96];
  std::snprintf(reason, sizeof reason, kRules[rule].reason, number);
  ReportViolation(kRules[rule].model, reg, reason, kRules[rule].basis);
}

std::uint8_t Machine::UndecodedPortIn8(std::uint16_t port) {
  Event e;
  e.t_ns = now_;
  e.op = Op::kPortIn;
  e.width = 1;
  e.address = port;
  e.value = 0xFF;  // nothing decodes the port: the ISA bus floats high
  e.busError = true;
  ++errors.undecodedPortReads;
  ReportAccess(kUndecodedInput, port);
  trace.Add(e);
  now_ += portInNs;
  return static_cast<std::uint8_t>(e.value);
}

std::uint32_t Machine::PortIn(std::uint16_t port, unsigned width) {
  for (PortDevice* device : portDevices_) {
    if (device->DecodesIn(port, width)) return device->In(port, width);
  }
  std::uint32_t value = BusIn8(port);
  if (width != 1) {
    ReportAccess(kWideInput, port, width);
    value |= 0xFFFFFF00u;
  }
  return value;
}

void Machine::PortOut8(std::uint16_t port, std::uint8_t value) {
  RunDue();
  PortOut(port, 1, value);
}

void Machine::PortOut(std::uint16_t port, unsigned width, std::uint32_t value) {
  for (PortDevice* device : portDevices_) {
    if (device->DecodesOut(port, width)) {
      device->Out(port, width, value);
      return;
    }
  }
  if (port < kTimerFirst || port > kTimerLast) {
    ReportAccess(kUndecodedOutput, port);
    return;
  }
  RunDue();
  const auto byte = static_cast<std::uint8_t>(value);
  const std::uint32_t unmodelled = timer.Unmodelled();
  timer.WritePort(port, byte, now_);
  if (timer.Unmodelled() != unmodelled) ReportAccess(kTimerControl, port, byte);
}

std::uint64_t Machine::BiosLoad(std::uint32_t physical, unsigned width) {
  if (width == 4) return BiosRead32(physical);
  if (width == 1) return BiosRead8(physical);
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(BiosRead8(physical + i)) << (8 * i);
  return value;
}

void Machine::BiosStore(std::uint32_t physical) { ReportAccess(kBiosStore, physical); }

std::uint32_t Machine::DeviceLoad(std::uint32_t physical, unsigned width) {
  if (width == 4 && (physical & 3u) == 0) return MmioRead32(physical);
  ReportAccess(kDeviceLoad, physical, width);
  const std::uint32_t shift = 8 * (physical & 3u);
  return (MmioRead32(physical & ~3u) >> shift) & (width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
}

void Machine::DeviceStore(std::uint32_t physical, unsigned width, std::uint64_t value) {
  if (width == 4 && (physical & 3u) == 0) {
    MmioWrite32(physical, static_cast<std::uint32_t>(value));
    return;
  }
  ReportAccess(kDeviceStore, physical, width);
  MmioWrite32(physical & ~3u, static_cast<std::uint32_t>(value << (8 * (physical & 3u))));
}

}  // namespace sim
