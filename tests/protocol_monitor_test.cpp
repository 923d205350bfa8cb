// The models' protocol monitor: each kind of access that a real device would ignore, misread
// or punish, planted with a small sequence on a freshly powered simulated PC, is reported by
// the model that sees it (and nothing else is); the device still behaves as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "platform/platform.h"
#include "sim/pc.h"

namespace {

using sim::Ac97Codec;
using sim::Controller;
using sim::Processor;

constexpr std::uint32_t kReg = 0xFEBF0000;   // the simulated PC's register window
constexpr std::uint32_t kProc = 0xFEB80000;  // and its processor memory window

struct Pc {
  Pc() { pc.PowerOn(); }

  std::uint32_t Rd(std::uint32_t offset) { return platform::ReadDevice32(kReg + offset); }
  void Wr(std::uint32_t offset, std::uint32_t value) { platform::WriteDevice32(kReg + offset, value); }
  void ProcWr(std::uint32_t offset, std::uint32_t value) { platform::WriteDevice32(kProc + offset, value); }
  std::uint32_t ProcRd(std::uint32_t offset) { return platform::ReadDevice32(kProc + offset); }
  void Wait(std::uint64_t ns) { pc.machine.Advance(ns); }

  // The link as the bring-up raises it, up to a codec that is ready and slots that are valid.
  void LinkUp() {
    ASSERT_EQ(hw.Initialize(kReg, kProc), kStatusOk);
    ASSERT_TRUE(pc.machine.violations().empty());
  }
  // The reset released (low since power-on, long enough), SYNC, the serial port configured
  // and enabled: the link runs from the last write on, whatever else is programmed.
  void StartLink() {
    Wait(2000);
    Wr(0x460, 1);
    Wr(0x460, 3);
    Wr(0x40C, 0x7E);
    Wr(0x408, 0x3A);
    Wr(0x404, 8);
    Wr(0x400, 0x10);
  }
  // A codec command of the interface, written as a program would, without waiting; the
  // link bits (0x460 bits 0-2) as they are.
  void Command(std::uint32_t index, std::uint32_t data, bool read) {
    Wr(Controller::kCodecAddress, index);
    Wr(Controller::kCodecWriteData, data);
    Wr(Controller::kCodecControl, (Rd(Controller::kCodecControl) & 0x7) | (read ? 0x18 : 0x08));
  }
  void Settle() { Wait(100000); Rd(Controller::kCodecControl); }

  sim::SimulatedPc pc;
  HW hw;
};

struct Expected {
  std::string model;
  std::uint32_t reg;
  std::string reason;
};

struct Case {
  const char* what;
  std::function<void(Pc&)> plant;
  std::vector<Expected> expected;  // in order
};

const std::string kBusy = "codec command written while the previous one is in progress; it is ignored";
const std::string kNotReady = "codec command before Codec Ready; it is never sent";

std::vector<Case> Cases() {
  return {
      {"two codec reads back to back",
       [](Pc& p) {
         p.LinkUp();
         p.Command(0x26, 0, true);
         p.Command(0x7C, 0, true);
         p.Settle();
       },
       {{"controller", 0x460, kBusy}}},
      {"a codec access before Codec Ready",
       [](Pc& p) {
         p.Wr(0x4D8, 8);
         p.Wr(0x420, 2);
         p.StartLink();  // Codec Ready 250 us later
         p.Wr(0x468, 3);
         p.Command(0x02, 0x0808, false);
       },
       {{"controller", 0x460, kNotReady}}},
      {"a 100 ns reset pulse",
       [](Pc& p) {
         p.LinkUp();
         p.Wr(0x460, 0);
         p.Wr(0x460, 1);
       },
       {{"controller", 0x460, "codec reset pulse of 100 ns, shorter than the codec's 1 us minimum"}}},
      {"the link started with 0x4D8 and 0x420 unprogrammed",
       [](Pc& p) {
         p.StartLink();
       },
       {{"controller", 0x4D8, "register 0x4D8 left unprogrammed when the link starts"},
        {"controller", 0x420, "register 0x420 left unprogrammed when the link starts"}}},
      {"slots enabled with 0x428, 0x42C and the FIFOs left alone, a command without 0x468",
       [](Pc& p) {
         p.Wr(0x4D8, 8);
         p.Wr(0x420, 3);
         p.StartLink();
         p.Wait(Controller::kCodecReadyNs);
         p.Wr(0x460, 7);
         p.Command(0x02, 0x0808, false);
         p.Settle();
       },
       {{"controller", 0x428, "register 0x428 left unprogrammed when the audio slots are enabled"},
        {"controller", 0x42C, "register 0x42C left unprogrammed when the audio slots are enabled"},
        {"controller", 0x460, "audio slots enabled with 256 FIFO entries never cleared"},
        {"controller", 0x468, "register 0x468 left unprogrammed at a codec command"}}},
      {"codec address and data beyond what the link's slots carry",
       [](Pc& p) {
         p.LinkUp();
         p.Command(0x82, 0x00260808, false);
         p.Settle();
       },
       {{"controller", 0x46C, "codec address register has bits above the 7-bit index; the link sends the low 7"},
        {"controller", 0x470, "codec write data has reserved bits 16-31 set; the data slot carries 16 bits"}}},
      {"an odd codec register index",
       [](Pc& p) {
         p.LinkUp();
         p.Command(0x27, 0, true);
         p.Settle();
       },
       {{"codec", 0x27, "access to odd register index 0x27; the registers are at even indices"}}},
      {"a warm reset of a codec whose clock is off",
       [](Pc& p) {
         p.LinkUp();
         p.Command(Ac97Codec::kPowerdown, Ac97Codec::kPr4Link | Ac97Codec::kPr5Clock, false);
         p.Settle();
         p.Wr(0x460, 5);  // SYNC low
         p.Wr(0x460, 7);  // and high again: the warm reset
       },
       {{"codec", 0x26, "warm reset of a codec whose internal clock is off (PR5); only a cold reset restarts it"}}},
      {"offsets the controller does not define, a write to a status register",
       [](Pc& p) {
         p.Rd(0x000);
         p.Wr(0x47C, 0);
         p.Wr(0xFFC, 1);
       },
       {{"controller", 0x000, "read of an offset the controller does not define"},
        {"controller", 0x47C, "write to a read-only status register"},
        {"controller", 0xFFC, "write of an offset the controller does not define"}}},
      {"a start request without reset or image",
       [](Pc& p) { p.ProcWr(Processor::kControl, 0x25); },
       {{"processor", 0x30000, "start requested with the processor not reset since power-on"},
        {"processor", 0x30000, "start requested without the firmware image in memory"}}},
      {"a start request after a reset, with the image's places written but not its words",
       [](Pc& p) {
         p.ProcWr(Processor::kControl, 0x40);
         p.ProcWr(Processor::kControl, 0x20);
         for (const auto& area : p.pc.processor.imageAreas()) {
           for (std::uint32_t o = area.offset; o < area.offset + area.length; o += 4) p.ProcWr(o, 0);
         }
         p.ProcWr(Processor::kControl, 0x25);
       },
       {{"processor", 0x30000, "start requested without the firmware image in memory"}}},
      {"processor register offsets that are not defined",
       [](Pc& p) {
         p.ProcWr(0x30008, 1);
         p.ProcRd(0x30010);
       },
       {{"processor", 0x30008, "write of a processor register offset that is not defined"},
        {"processor", 0x30010, "read of a processor register offset that is not defined"}}},
      {"an access with memory space off",
       [](Pc& p) {
         p.pc.controllerFunction->Write8(sim::PciFunction::kCommand, 0);
         p.Rd(0x464);
       },
       {{"pci", kReg + 0x464, "memory access to a BAR window while the function's memory space is off"}}},
      {"a read of a port that nothing decodes",
       [](Pc&) { platform::InPort8(0x61); },
       {{"machine", 0x61, "read of a port that nothing decodes"}}},
      {"reserved bits of the PCI command register",
       [](Pc& p) { p.pc.controllerFunction->Write16(sim::PciFunction::kCommand, 0x0806); },
       {{"pci", 0x04, "write of reserved bits 11-15 of the command register of 00:04.0"}}},
  };
}

TEST(ProtocolMonitor, EveryPlantedViolationIsReportedByTheModelThatSeesIt) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    Pc p;
    c.plant(p);
    const auto& seen = p.pc.machine.violations();
    ASSERT_EQ(seen.size(), c.expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].model, c.expected[i].model) << i;
      EXPECT_EQ(seen[i].reg, c.expected[i].reg) << i;
      EXPECT_EQ(seen[i].reason, c.expected[i].reason) << i;
      EXPECT_LE(seen[i].t_ns, p.pc.machine.now());
      EXPECT_LE(seen[i].eventIndex, p.pc.machine.trace.events().size());
    }
  }
}

// Reported or not, the hardware does what it does: the second of two back-to-back reads is
// dropped and the first register's value arrives; a port that nothing decodes reads all ones
// and is counted.
TEST(ProtocolMonitor, TheMonitorReportsAndChangesNothing) {
  Pc p;
  p.LinkUp();
  p.Command(0x26, 0, true);
  p.Command(0x7C, 0, true);
  p.Settle();
  EXPECT_EQ(p.Rd(Controller::kCodecReadData) >> 16, 0x26u) << "the answer is the first command's";
  EXPECT_EQ(platform::InPort8(0x61), 0xFF);
  EXPECT_EQ(p.pc.machine.errors.undecodedPortReads, 1u);
  EXPECT_EQ(p.pc.machine.violations().size(), 2u);
}

// Violations are recorded whether or not the trace is on, with the time and the number of
// events recorded before them.
TEST(ProtocolMonitor, ViolationsAreRecordedWithoutTheTraceToo) {
  Pc p;
  p.pc.machine.trace.enabled = false;
  p.Wait(12345);
  p.Rd(0x000);
  ASSERT_EQ(p.pc.machine.violations().size(), 1u);
  EXPECT_EQ(p.pc.machine.violations()[0].t_ns, 12345u);
}

}  // namespace
