// The PCI function model's command and status registers: the command register holds only
// the bits the function implements, reserved bits are reported when written; the status
// register's error bits are write-one-to-clear and its other bits read-only.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "sim/machine.h"
#include "sim/pc.h"
#include "sim/pci_function.h"

namespace {

using sim::PciFunction;

TEST(PciFunctionModel, TheControllersCommandRegisterHoldsOnlyWhatItImplements) {
  struct Case {
    std::uint16_t written;
    std::uint16_t reads;
  } cases[] = {
      {0x0001, 0x0000},  // I/O space: no I/O BAR, hardwired 0
      {0x0002, 0x0002},  // memory space
      {0x0004, 0x0004},  // bus master
      {0x0007, 0x0006},
      {0x00FF, 0x0046},  // parity error response kept; special cycles, MWI, VGA snoop, stepping not
      {0x0100, 0x0100},  // SERR# enable
      {0x0200, 0x0000},  // fast back-to-back
      {0x0400, 0x0000},  // interrupt disable
  };
  for (const Case& c : cases) {
    sim::SimulatedPc pc;
    pc.controllerFunction->Write16(PciFunction::kCommand, c.written);
    EXPECT_EQ(pc.controllerFunction->Read16(PciFunction::kCommand), c.reads) << std::hex << c.written;
    EXPECT_TRUE(pc.machine.violations().empty()) << std::hex << c.written;
  }
  // Preset values obey the same bits: I/O space cannot be on at power-on either.
  sim::SimulatedPc pc;
  pc.controllerFunction->Preset8(PciFunction::kCommand, 0x07);
  EXPECT_EQ(pc.controllerFunction->Read8(PciFunction::kCommand), 0x06);
}

TEST(PciFunctionModel, WritingReservedCommandBitsIsReportedAndChangesNothing) {
  sim::SimulatedPc pc;
  const std::uint16_t before = pc.controllerFunction->Read16(PciFunction::kCommand);
  pc.controllerFunction->Write8(PciFunction::kCommand + 1, 0x80);  // bit 15
  EXPECT_EQ(pc.controllerFunction->Read16(PciFunction::kCommand), before);
  ASSERT_EQ(pc.machine.violations().size(), 1u);
  EXPECT_EQ(pc.machine.violations()[0].model, "pci");
  EXPECT_EQ(pc.machine.violations()[0].reg, PciFunction::kCommand);
  // The low byte never holds a reserved bit: no report for it, whatever is written.
  pc.controllerFunction->Write8(PciFunction::kCommand, 0xFF);
  EXPECT_EQ(pc.machine.violations().size(), 1u);
}

TEST(PciFunctionModel, StatusErrorBitsAreWriteOneToClear) {
  sim::Machine m;
  auto& f = m.AddPciFunction(std::make_unique<PciFunction>(0, 0x20, 0x1E3A, 0x5D27, 0x04010001));
  // Capabilities list (4), 66 MHz (5), fast back-to-back (7), DEVSEL medium (9), and every
  // error bit: 8 and 11-15.
  f.Preset16(PciFunction::kStatus, 0xFBB0);
  f.Write16(PciFunction::kStatus, 0x0000);
  EXPECT_EQ(f.Read16(PciFunction::kStatus), 0xFBB0) << "writing 0 clears nothing";
  f.Write16(PciFunction::kStatus, 0x2000);
  EXPECT_EQ(f.Read16(PciFunction::kStatus), 0xDBB0) << "received master abort cleared alone";
  f.Write16(PciFunction::kStatus, 0xFFFF);
  EXPECT_EQ(f.Read16(PciFunction::kStatus), 0x02B0) << "the read-only bits stay";
  f.Write8(PciFunction::kStatus + 1, 0xFF);
  EXPECT_EQ(f.Read16(PciFunction::kStatus), 0x02B0);
}

}  // namespace
