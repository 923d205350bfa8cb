// The simulated PC's port devices and the machine's access widths (sim/port_device.h,
// sim/crtc.h, sim/pci_config_ports.h, sim/exit_device.h, sim/bus_access.cpp): what each
// device answers at each width, what the buses refuse and on what basis, and that the host
// build's port operations meet the same devices as the PC image's instructions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/runtime.h"
#include "sim/pc.h"

namespace {

constexpr std::uint16_t kConfigAddress = 0xCF8;
constexpr std::uint16_t kConfigData = 0xCFC;
// Bus 0, device 4 (the controller), function 0, with the enable bit.
constexpr std::uint32_t kControllerAddress = 0x80000000u | (4u << 11);

struct Reported {
  std::string model;
  std::uint32_t reg;
  std::string reason;
  std::string basis;
  bool operator==(const Reported&) const = default;
};

std::vector<Reported> Violations(const sim::Machine& m) {
  std::vector<Reported> r;
  for (const auto& v : m.violations()) r.push_back({v.model, v.reg, v.reason, sim::BasisName(v.basis)});
  return r;
}

void PrintTo(const Reported& r, std::ostream* os) {
  *os << r.model << " " << std::hex << r.reg << " \"" << r.reason << "\" " << r.basis;
}

TEST(PciConfigPorts, DataWindowReachesTheNamedFunctionOnlyWhileEnabled) {
  const struct {
    const char* what;
    std::uint32_t address;
    std::uint16_t port;
    unsigned width;
    std::uint32_t expected;
  } cases[] = {
      {"vendor and device of 00:04.0", kControllerAddress, kConfigData, 4, 0x5D271E3A},
      {"the device id as a word at CFEh", kControllerAddress, kConfigData + 2, 2, 0x5D27},
      {"the vendor id's high byte at CFDh", kControllerAddress, kConfigData + 1, 1, 0x1E},
      {"the class dword (register 08h)", kControllerAddress | 0x08, kConfigData, 4, 0x04010001},
      {"the low address bits play no part", kControllerAddress | 0x03, kConfigData, 4, 0x5D271E3A},
      {"the host bridge at 00:00.0", 0x80000000u, kConfigData, 4, 0x12378086},
      {"the enable bit clear", kControllerAddress & ~0x80000000u, kConfigData, 4, 0xFFFFFFFF},
      {"the enable bit clear, a byte", kControllerAddress & ~0x80000000u, kConfigData + 1, 1, 0xFFFFFFFF},
      {"no function at 00:05.0", 0x80000000u | (5u << 11), kConfigData, 4, 0xFFFFFFFF},
      {"no function on bus 1", kControllerAddress | (1u << 16), kConfigData, 4, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    sim::SimulatedPc pc;
    pc.machine.PortOut(kConfigAddress, 4, c.address);
    EXPECT_EQ(pc.machine.PortIn(kConfigAddress, 4), c.address) << c.what;
    EXPECT_EQ(pc.machine.PortIn(c.port, c.width), c.expected) << c.what;
    EXPECT_TRUE(pc.machine.violations().empty()) << c.what;
    EXPECT_TRUE(pc.machine.trace.events().empty()) << c.what << ": configuration cycles are not traced";
    EXPECT_EQ(pc.machine.now(), 0u) << c.what;
  }
}

TEST(PciConfigPorts, WritesReachTheFunctionAtTheirWidthOnlyWhileEnabled) {
  const struct {
    const char* what;
    std::uint32_t address;
    std::uint16_t port;
    unsigned width;
    std::uint32_t value;
    std::uint8_t command;    // the controller's command byte after the write
    std::uint8_t interrupt;  // its interrupt line (register 3Ch) after it
  } cases[] = {
      {"the command byte at CFCh", kControllerAddress | 0x04, kConfigData, 1, 0x06, 0x06, 0x0B},
      {"the command word", kControllerAddress | 0x04, kConfigData, 2, 0x0006, 0x06, 0x0B},
      {"the interrupt line, a byte at CFCh + 0", kControllerAddress | 0x3C, kConfigData, 1, 0x05, 0x02, 0x05},
      {"the enable bit clear", (kControllerAddress | 0x04) & ~0x80000000u, kConfigData, 1, 0x06, 0x02, 0x0B},
      {"another device", 0x80000000u | (5u << 11) | 0x04, kConfigData, 1, 0x06, 0x02, 0x0B},
  };
  for (const auto& c : cases) {
    sim::SimulatedPc pc;
    pc.machine.PortOut(kConfigAddress, 4, c.address);
    pc.machine.PortOut(c.port, c.width, c.value);
    EXPECT_EQ(pc.controllerFunction->Read8(sim::PciFunction::kCommand), c.command) << c.what;
    EXPECT_EQ(pc.controllerFunction->Read8(sim::PciFunction::kInterruptLine), c.interrupt) << c.what;
    EXPECT_TRUE(pc.machine.violations().empty()) << c.what;
  }
}

TEST(PciConfigPorts, AddressRegisterTakesOnlyDwordsAndAMissingFunctionIsNotThere) {
  sim::SimulatedPc pc;
  pc.machine.PortOut(kConfigAddress, 4, kControllerAddress);
  // A byte or a word at CF8h is no access of the mechanism's: it leaves the address alone.
  pc.machine.PortOut(kConfigAddress, 1, 0x00);
  pc.machine.PortOut(kConfigAddress, 2, 0x0000);
  EXPECT_EQ(pc.pciConfig.address(), kControllerAddress);
  const std::vector<Reported> outputs = {
      {"machine", kConfigAddress, "output to a port that nothing decodes", "standard"},
      {"machine", kConfigAddress, "output to a port that nothing decodes", "standard"},
  };
  EXPECT_EQ(Violations(pc.machine), outputs);

  // QEMU's AC97 function in the controller's place: the controller is held missing.
  sim::PcLayout layout;
  layout.qemuAc97 = true;
  sim::SimulatedPc qemu(layout);
  qemu.machine.PortOut(kConfigAddress, 4, kControllerAddress);
  EXPECT_EQ(qemu.machine.PortIn(kConfigData, 4), 0x24158086u);
}

TEST(Crtc, EachIndexReachesARegisterOfItsOwn) {
  sim::SimulatedPc pc;
  sim::Machine& m = pc.machine;
  // Every index, each with a value of its own, then read back: an index that wraps (or a
  // register file shorter than the index) reads another index's value.
  for (unsigned i = 0; i < 256; ++i) {
    m.PortOut(sim::Crtc::kIndexPort, 1, i);
    m.PortOut(sim::Crtc::kDataPort, 1, (i * 7 + 3) & 0xFF);
  }
  for (unsigned i = 0; i < 256; ++i) {
    m.PortOut(sim::Crtc::kIndexPort, 1, i);
    ASSERT_EQ(m.PortIn(sim::Crtc::kIndexPort, 1), i);
    ASSERT_EQ(m.PortIn(sim::Crtc::kDataPort, 1), (i * 7 + 3) & 0xFFu) << "index " << i;
  }
  // One `out dx, ax` sets the index and the register it names; a dword at the index port
  // sets the index only; any width at the data port writes its low byte.
  m.PortOut(sim::Crtc::kIndexPort, 2, 0x560F);
  EXPECT_EQ(pc.crtc.index(), 0x0F);
  EXPECT_EQ(pc.crtc.Register(0x0F), 0x56);
  m.PortOut(sim::Crtc::kIndexPort, 4, 0x7700000E);
  EXPECT_EQ(pc.crtc.index(), 0x0E);
  EXPECT_EQ(pc.crtc.Register(0x0E), (0x0E * 7 + 3) & 0xFF);
  m.PortOut(sim::Crtc::kDataPort, 2, 0x1234);
  EXPECT_EQ(pc.crtc.Register(0x0E), 0x34);
  EXPECT_EQ(m.PortIn(sim::Crtc::kDataPort, 2), 0x34u);
  EXPECT_TRUE(m.violations().empty());
  EXPECT_TRUE(m.trace.events().empty());
}

TEST(ExitDevice, ValueIsTheStatusPlusOne) {
  const struct {
    std::uint16_t port;
    std::uint32_t value;
    bool carries;
    int status;
    const char* refusal;
  } cases[] = {
      {0xF4, 1, true, 0, ""},
      {0xF4, 2, true, 1, ""},
      {0xF7, 4, true, 3, ""},
      {0xF5, 127, true, 126, ""},
      {0xF4, 0, false, 0, "a write of 0 to the exit port f4h, which takes a status from 0 to 126 as 1 to 127"},
      {0xF6, 128, false, 0, "a write of 128 to the exit port f6h, which takes a status from 0 to 126 as 1 to 127"},
      {0xF4, 0x10000, false, 0,
       "a write of 65536 to the exit port f4h, which takes a status from 0 to 126 as 1 to 127"},
  };
  for (const auto& c : cases) {
    sim::SimulatedPc pc;
    int writes = 0;
    pc.exitDevice.onWrite = [&] { ++writes; };
    pc.machine.PortOut(c.port, 4, c.value);
    EXPECT_EQ(writes, 1) << c.value;
    EXPECT_EQ(pc.exitDevice.port(), c.port);
    int status = -1;
    EXPECT_EQ(pc.exitDevice.Status(status), c.carries) << c.value;
    if (c.carries) {
      EXPECT_EQ(status, c.status) << c.value;
    }
    EXPECT_EQ(pc.exitDevice.Refusal(), c.refusal) << c.value;
    EXPECT_EQ(pc.exitDevice.QemuExitCode(), (c.value << 1) | 1u);
    EXPECT_TRUE(pc.machine.violations().empty());
  }
  // Before any write there is no status; its neighbours and its inputs are nobody's.
  sim::SimulatedPc pc;
  int status = -1;
  EXPECT_FALSE(pc.exitDevice.Status(status));
  pc.machine.PortOut(0xF3, 1, 1);
  pc.machine.PortOut(0xF8, 1, 1);
  EXPECT_EQ(pc.machine.PortIn(0xF4, 1), 0xFFu);
  EXPECT_FALSE(pc.exitDevice.written());
  const std::vector<Reported> expected = {
      {"machine", 0xF3, "output to a port that nothing decodes", "standard"},
      {"machine", 0xF8, "output to a port that nothing decodes", "standard"},
      {"machine", 0xF4, "read of a port that nothing decodes", "standard"},
  };
  EXPECT_EQ(Violations(pc.machine), expected);
}

// A memory region that remembers its dwords and the accesses it saw.
class Window : public sim::MmioDevice {
 public:
  std::uint32_t words[4] = {0x44332211, 0x88776655, 0, 0};
  std::vector<std::string> seen;
  std::uint32_t Read32(std::uint32_t offset) override {
    seen.push_back("read " + std::to_string(offset));
    return words[offset / 4];
  }
  void Write32(std::uint32_t offset, std::uint32_t value) override {
    seen.push_back("write " + std::to_string(offset));
    words[offset / 4] = value;
  }
};

TEST(AccessWidths, DeviceWindowsTakeAlignedDwordsAndReportTheRest) {
  constexpr std::uint32_t kBase = 0xFE000000;
  const struct {
    unsigned width;
    std::uint32_t offset;
    std::uint32_t loaded;  // what the load gives
    const char* reason;    // "" for none
  } loads[] = {
      {4, 0, 0x44332211, ""},
      {4, 4, 0x88776655, ""},
      {2, 0, 0x2211, "2-byte device load; the windows take 32-bit accesses"},
      {2, 2, 0x4433, "2-byte device load; the windows take 32-bit accesses"},
      {1, 5, 0x66, "1-byte device load; the windows take 32-bit accesses"},
      {4, 1, 0x443322, "4-byte device load; the windows take 32-bit accesses"},
  };
  for (const auto& c : loads) {
    sim::Machine m;
    Window w;
    m.MapRegion("w", kBase, sizeof w.words, w);
    EXPECT_EQ(m.DeviceLoad(kBase + c.offset, c.width), c.loaded) << c.width << "@" << c.offset;
    std::vector<Reported> expected;
    if (*c.reason != '\0') expected.push_back({"machine", kBase + c.offset, c.reason, "model"});
    EXPECT_EQ(Violations(m), expected) << c.width << "@" << c.offset;
    EXPECT_EQ(w.seen, std::vector<std::string>{"read " + std::to_string(c.offset & ~3u)});
  }
  const struct {
    unsigned width;
    std::uint32_t offset;
    std::uint64_t value;
    std::uint32_t stored;  // the dword the window holds after the store
    const char* reason;
  } stores[] = {
      {4, 4, 0xCAFEF00D, 0xCAFEF00D, ""},
      {2, 6, 0xBEEF, 0xBEEF0000, "2-byte device store; the windows take 32-bit accesses"},
      {1, 5, 0xAB, 0x0000AB00, "1-byte device store; the windows take 32-bit accesses"},
      {8, 4, 0x1122334455667788ull, 0x55667788, "8-byte device store; the windows take 32-bit accesses"},
  };
  for (const auto& c : stores) {
    sim::Machine m;
    Window w;
    m.MapRegion("w", kBase, sizeof w.words, w);
    m.DeviceStore(kBase + c.offset, c.width, c.value);
    EXPECT_EQ(w.words[1], c.stored) << c.width << "@" << c.offset;
    std::vector<Reported> expected;
    if (*c.reason != '\0') expected.push_back({"machine", kBase + c.offset, c.reason, "model"});
    EXPECT_EQ(Violations(m), expected) << c.width << "@" << c.offset;
  }
}

TEST(AccessWidths, PortsAreEightBitsWideAndTheBiosAreaIsReadOnly) {
  sim::Machine m;
  // A word from the timer's port: the count's byte, the bytes above it floating.
  const std::uint32_t word = m.PortIn(sim::IntervalTimer::kPort, 2);
  EXPECT_EQ(word & 0xFFFFFF00u, 0xFFFFFF00u);
  EXPECT_EQ(m.portReads(), 1u);
  EXPECT_EQ(m.now(), m.portInNs);
  // A byte of nobody's port: the floating bus, traced as a bus error.
  EXPECT_EQ(m.PortIn(0x3D4, 1), 0xFFu);
  ASSERT_EQ(m.trace.events().size(), 2u);
  EXPECT_TRUE(m.trace.events()[1].busError);

  const std::uint8_t bytes[] = {0x5F, 0x33, 0x32, 0x5F, 0xAA};
  m.PutBiosBytes(0xF6040, bytes, sizeof bytes);
  EXPECT_EQ(m.BiosLoad(0xF6040, 4), 0x5F32335Fu);
  EXPECT_EQ(m.BiosLoad(0xF6041, 2), 0x3233u);
  EXPECT_EQ(m.BiosLoad(0xF6040, 8), 0xAA5F32335Full);
  EXPECT_EQ(m.BiosLoad(0xF6044, 1), 0xAAu);
  m.BiosStore(0xF6040);
  EXPECT_EQ(m.BiosByte(0xF6040), 0x5F) << "the store goes nowhere";
  m.PortOut(0x80, 1, 0x12);
  m.PortOut(sim::IntervalTimer::kControlPort, 1, 0x38);  // channel 0 in mode 4
  const std::vector<Reported> expected = {
      {"machine", 0x40, "2-byte port input; the port is 8 bits wide", "standard"},
      {"machine", 0x3D4, "read of a port that nothing decodes", "standard"},
      {"machine", 0xF6040, "store to the read-only BIOS area", "standard"},
      {"machine", 0x80, "output to a port that nothing decodes", "standard"},
      {"timer", 0x43, "control word 0x38 asks for a mode or BCD counting that is not modelled", "model"},
  };
  EXPECT_EQ(Violations(m), expected);
  // The loads: one dword read, then two, eight and one byte reads.
  std::vector<sim::Op> ops;
  for (const auto& e : m.trace.events()) ops.push_back(e.op);
  std::vector<sim::Op> expectedOps = {sim::Op::kPortIn, sim::Op::kPortIn, sim::Op::kBiosRead32};
  expectedOps.insert(expectedOps.end(), 2 + 8 + 1, sim::Op::kBiosRead8);
  EXPECT_EQ(ops, expectedOps);
}

TEST(PortBus, HostBuildsPortOperationsMeetTheSimulatedPcsDevices) {
  {
    sim::SimulatedPc pc;
    platform::OutPort8(sim::Crtc::kIndexPort, 0x0E);
    platform::OutPort8(sim::Crtc::kDataPort, 0x42);
    EXPECT_EQ(pc.crtc.Register(0x0E), 0x42);
    EXPECT_EQ(platform::InPort8(sim::Crtc::kDataPort), 0x42);
    platform::OutPort8(0x3F8 + 7, 0x5A);  // COM1's scratch register
    EXPECT_EQ(platform::InPort8(0x3F8 + 7), 0x5A);
    platform::OutPort8(0xF4, 3);
    int status = -1;
    EXPECT_TRUE(pc.exitDevice.Status(status));
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(pc.machine.violations().empty());
    EXPECT_TRUE(pc.machine.trace.events().empty()) << "port devices are not traced";
    EXPECT_EQ(pc.machine.portReads(), 0u) << "nor counted as the timer's port reads";
  }
  // A bare machine has no devices on its bus.
  sim::Machine m;
  platform::OutPort8(sim::Crtc::kIndexPort, 0x0E);
  EXPECT_EQ(platform::InPort8(sim::Crtc::kDataPort), 0xFF);
  EXPECT_EQ(m.violations().size(), 2u);
}

// Each readable register reads its table's reset value until written.
TEST(PortBus, RegistersReadTheirResetValuesAfterPowerOn) {
  sim::SimulatedPc pc;
  const struct {
    const sim::PortDevice& device;
    std::uint16_t base;  // COM2: no terminal on its line
  } devices[] = {{pc.serial, 0x2F8}, {pc.crtc, sim::Crtc::kIndexPort}, {pc.pciConfig, kConfigAddress},
                 {pc.exitDevice, sim::ExitDevice::kFirstPort}};
  for (const auto& d : devices) {
    ASSERT_FALSE(d.device.registers().empty()) << d.device.model();
    std::vector<std::uint16_t> read;
    for (const sim::Register& r : d.device.registers()) {
      // The first readable register at an offset is the one an input reaches without a
      // latch bit set.
      if (r.access == sim::Access::kWriteOnly || std::find(read.begin(), read.end(), r.offset) != read.end()) continue;
      read.push_back(r.offset);
      const auto port = static_cast<std::uint16_t>(d.base + r.offset);
      EXPECT_EQ(pc.machine.PortIn(port, r.width / 8u), r.reset) << d.device.model() << " " << r.name;
    }
  }
  EXPECT_TRUE(pc.machine.violations().empty());
}

}  // namespace
