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

// Each instance holds its own simulated PC, powered on in the constructor, so one case's register
// state, clock and violations never reach another. Register accesses go through the platform layer
// at absolute addresses, and Wait moves simulated time, not real time. The HW object stays
// uninitialized until LinkUp, so a case that skips LinkUp drives the raw registers itself.
struct Pc {
  Pc() { pc.PowerOn(); }

  std::uint32_t Rd(std::uint32_t offset) { return platform::ReadDevice32(kReg + offset); }
  void Wr(std::uint32_t offset, std::uint32_t value) { platform::WriteDevice32(kReg + offset, value); }
  void ProcWr(std::uint32_t offset, std::uint32_t value) { platform::WriteDevice32(kProc + offset, value); }
  std::uint32_t ProcRd(std::uint32_t offset) { return platform::ReadDevice32(kProc + offset); }
  void Wait(std::uint64_t ns) { pc.machine.Advance(ns); }

  // The link as the bring-up raises it, up to a codec that is ready and slots that are valid.
  void LinkUp() {
    // The ASSERT macros need a function returning void, and a failure leaves only this helper, not
    // the lambda that called it. The empty violation list checked next means that whatever a case
    // reports after LinkUp comes from its planted accesses.
    ASSERT_EQ(hw.Initialize(kReg, kProc), kStatusOk);
    ASSERT_TRUE(pc.machine.violations().empty());
  }
  // A cold reset, SYNC, the serial port configured and enabled: the link runs from the last
  // write on, whatever else is programmed.
  void StartLink() {
    Wr(0x460, 0);
    Wait(2000);
    // Reset is released first and SYNC raised by a separate write. Writing 3 straight after 0
    // would be the test-mode violation that one of the cases plants. The 2000 ns wait before this
    // keeps the pulse above the codec's 1 us minimum.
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
    // Index and data must be in place before the control write, which is what issues the command.
    // With link bits 7, a read writes 0x1F and a write 0x0F; dropping those low bits would pull
    // reset and SYNC low.
    Wr(Controller::kCodecAddress, index);
    Wr(Controller::kCodecWriteData, data);
    Wr(Controller::kCodecControl, (Rd(Controller::kCodecControl) & 0x7) | (read ? 0x18 : 0x08));
  }
  // 100 us is nearly five AC-link frames of about 20.8 us, enough for a pending command to finish.
  // Without it, the next Command would be reported as busy.
  void Settle() { Wait(100000); Rd(Controller::kCodecControl); }

  sim::SimulatedPc pc;
  HW hw;
};

// The basis is compared as well, so a correct message filed under the wrong one fails. Texts that
// call a check the model's own expect kModel; those that cite AC'97 expect kStandard.
constexpr sim::Basis kStandard = sim::Basis::kStandard;
constexpr sim::Basis kModel = sim::Basis::kModel;

struct Expected {
  std::string model;
  // The meaning depends on the model: an offset in its window for the controller and processor, a
  // register index for the codec, a port number for the machine. For pci it is a full memory
  // address or a configuration offset.
  std::uint32_t reg;
  // Compared as a whole string, including any number in it, so rewording a model's message or
  // changing its timing means changing the text here too.
  std::string reason;
  sim::Basis basis;
};

struct Case {
  const char* what;
  std::function<void(Pc&)> plant;
  std::vector<Expected> expected;  // in order
};

const std::string kBusy = "codec command written while the previous one is in progress; it is ignored";
const std::string kNotReady = "codec command before Codec Ready; it is never sent";
const std::string kNoImage = "start requested without the firmware image downloaded intact (the model's check of the download)";

std::vector<Case> Cases() {
  return {
      {"two codec reads back to back",
       [](Pc& p) {
         // The commands must follow each other directly. A Settle between them would let the first
         // finish, and nothing would be reported.
         p.LinkUp();
         p.Command(0x26, 0, true);
         p.Command(0x7C, 0, true);
         p.Settle();
       },
       {{"controller", 0x460, kBusy, kModel}}},
      {"a codec access before Codec Ready",
       [](Pc& p) {
         // 0x4D8 and 0x420 are programmed before the link starts, and 0x468 before the command, so
         // that their "left unprogrammed" reports do not join the one expected here.
         p.Wr(0x4D8, 8);
         p.Wr(0x420, 2);
         p.StartLink();  // Codec Ready 250 us later
         p.Wr(0x468, 3);
         p.Command(0x02, 0x0808, false);
       },
       {{"controller", 0x460, kNotReady, kStandard}}},
      {"a 100 ns reset pulse",
       [](Pc& p) {
         p.LinkUp();
         p.Wr(0x460, 0);
         // Each register access takes 100 ns of simulated time, so two adjacent writes make a 100
         // ns pulse.
         p.Wr(0x460, 1);
       },
       {{"controller", 0x460, "codec reset pulse of 100 ns, shorter than the codec's 1 us minimum", kStandard}}},
      {"the link started with 0x4D8 and 0x420 unprogrammed",
       [](Pc& p) {
         p.StartLink();
       },
       {{"controller", 0x4D8, "register 0x4D8 left unprogrammed when the link starts", kModel},
        {"controller", 0x420, "register 0x420 left unprogrammed when the link starts", kModel}}},
      {"slots enabled with 0x428, 0x42C and the FIFOs left alone, a command without 0x468",
       [](Pc& p) {
         p.Wr(0x4D8, 8);
         p.Wr(0x420, 3);
         p.StartLink();
         p.Wait(Controller::kCodecReadyNs);
         // Bit 2 enables the audio slots, and this one write brings the first three reports. The
         // fourth comes from the command after it.
         p.Wr(0x460, 7);
         p.Command(0x02, 0x0808, false);
         p.Settle();
       },
       {{"controller", 0x428, "register 0x428 left unprogrammed when the audio slots are enabled", kModel},
        {"controller", 0x42C, "register 0x42C left unprogrammed when the audio slots are enabled", kModel},
        {"controller", 0x460, "audio slots enabled with 256 FIFO entries never cleared", kModel},
        {"controller", 0x468, "register 0x468 left unprogrammed at a codec command", kModel}}},
      {"codec address and data beyond what the link's slots carry",
       [](Pc& p) {
         p.LinkUp();
         // Index 0x82 is bit 7 plus 0x02, so the link sends 0x02. Of the data, 0x0026 lies in the
         // reserved upper half and 0x0808 fits the slot. Both registers are reported for the
         // single command.
         p.Command(0x82, 0x00260808, false);
         p.Settle();
       },
       {{"controller", 0x46C, "codec address register has bits above the 7-bit index; the link sends the low 7", kStandard},
        {"controller", 0x470, "codec write data has reserved bits 16-31 set; the data slot carries 16 bits", kStandard}}},
      {"an odd codec register index",
       [](Pc& p) {
         p.LinkUp();
         p.Command(0x27, 0, true);
         p.Settle();
       },
       {{"codec", 0x27, "access to odd register index 0x27; the registers are at even indices", kStandard}}},
      {"a warm reset of a codec whose clock is off",
       [](Pc& p) {
         p.LinkUp();
         p.Command(Ac97Codec::kPowerdown, Ac97Codec::kPr4Link | Ac97Codec::kPr5Clock, false);
         p.Settle();
         // Together with holding SYNC for kWarmResetSyncNs below, this wait rules out the "too
         // soon" and "too short" reports, leaving the stopped clock as the only thing wrong.
         p.Wait(100000);  // more than four frames
         p.Wr(0x460, 5);  // SYNC low
         p.Wait(Controller::kWarmResetSyncNs);
         p.Wr(0x460, 7);  // and high again: the warm reset
         p.Wait(Controller::kWarmResetSyncNs);
         p.Rd(0x464);
       },
       {{"codec", 0x26, "warm reset of a codec whose internal clock is off (PR5); only a cold reset restarts it", kStandard}}},
      {"a cold reset whose release raises SYNC in the same write",
       [](Pc& p) {
         p.Wr(0x460, 0);
         // Long enough for a valid reset pulse, so only the combined release and SYNC is reported.
         p.Wait(2000);
         p.Wr(0x460, 3);
       },
       {{"controller", 0x460, "SYNC raised in the write that releases the codec's reset; the codec enters its test mode",
         kStandard}}},
      {"a warm reset too soon after the power-down, and one whose SYNC pulse is too short",
       [](Pc& p) {
         p.LinkUp();
         p.Command(Ac97Codec::kPowerdown, Ac97Codec::kPr4Link, false);
         // Four frames last about 83 us, while the warm reset comes 5510 ns after the power-down
         // took effect. That figure is part of the expected text, so changing this wait or adding
         // an access before the SYNC write changes it.
         p.Wait(30000);  // the command taken a few microseconds ago: under four frames since
         p.Rd(0x460);
         p.Wr(0x460, 5);
         p.Wr(0x460, 7);  // too soon: not taken
         p.Wait(100000);
         p.Wr(0x460, 5);
         p.Wr(0x460, 7);
         p.Wr(0x460, 5);  // 100 ns of SYNC: not taken either
         p.Wait(100000);
         // Neither attempt may wake the link; this checks the device's state, not just the
         // reports.
         EXPECT_TRUE(p.pc.codec.LinkPoweredDown());
       },
       {{"controller", 0x460, "warm reset 5510 ns after the codec powered its link down; AC'97 wakes it only four frames after",
         kStandard},
        {"controller", 0x460, "warm reset SYNC pulse of 100 ns, shorter than AC'97's 1 us", kStandard}}},
      {"a FIFO command while an entry operation is in progress",
       [](Pc& p) {
         p.Wr(0x400, 0x20);
         p.Wr(0x444, 2);
         p.Wr(0x448, 1);
         // The same value was accepted at 0x444 two writes earlier; only this repeat meets an
         // operation in progress.
         p.Wr(0x444, 2);
       },
       {{"controller", 0x444, "FIFO command written while an entry operation is in progress; the command is lost",
         kModel}}},
      {"link registers given values their description does not give them",
       [](Pc& p) {
         p.Wr(0x404, 9);
         p.Wr(0x420, 1);
         p.Wr(0x4D8, 0x10);
         // 0x18 is 0x10, which StartLink also writes, plus 0x8, and only the 0x8 is reported.
         // Likewise 0x21 below is the known bit 0 plus 0x20.
         p.Wr(0x400, 0x18);
         p.Wr(0x460, 0x21);
         p.Wr(0x468, 3);  // as described
         p.Wr(0x408, 0);  // the reset value
       },
       {{"controller", 0x404, "register 0x404 written 0x9, a value its description does not give it (the model's reading)", kModel},
        {"controller", 0x420, "register 0x420 written 0x1, a value its description does not give it (the model's reading)", kModel},
        {"controller", 0x4D8, "register 0x4D8 written 0x10, a value its description does not give it (the model's reading)", kModel},
        {"controller", 0x400, "register 0x400 written 0x18: bits 0x8 are not described (the model's reading)", kModel},
        {"controller", 0x460, "register 0x460 written 0x21: bits 0x20 are not described (the model's reading)", kModel}}},
      {"a codec write with bits AC'97 reserves",
       [](Pc& p) {
         p.LinkUp();
         p.Command(Ac97Codec::kMonoVolume, 0x4000, false);
         p.Settle();
         // 0x3F3F adds bits 5 and 13 to the five-bit volumes 0x1F1F. It must add no report, which
         // guards against a reserved mask that is too wide.
         p.Command(Ac97Codec::kMasterVolume, 0x3F3F, false);  // the optional sixth bits: not reserved
         p.Settle();
       },
       {{"codec", 0x06, "write of 0x4000 to register 06h sets reserved bits 0x4000; AC'97 wants them 0", kStandard}}},
      {"offsets the controller does not define, a write to a status register",
       [](Pc& p) {
         p.Rd(0x000);
         p.Wr(0x47C, 0);
         p.Wr(0xFFC, 1);
       },
       {{"controller", 0x000, "read of an offset the controller does not define", kModel},
        {"controller", 0x47C, "write to a read-only status register", kModel},
        {"controller", 0xFFC, "write of an offset the controller does not define", kModel}}},
      {"a start request without reset or image",
       [](Pc& p) { p.ProcWr(Processor::kControl, 0x25); },
       {{"processor", 0x30000, "start requested with the processor not reset since power-on", kModel},
        {"processor", 0x30000, kNoImage, kModel}}},
      {"a start request after a reset, with the image's places written but not its words",
       [](Pc& p) {
         // Set by hand because this case does not call Initialize, which is otherwise given the
         // window address.
         p.hw.procMemWindow = kProc;
         p.hw.ProcReset();
         for (const auto& area : p.pc.processor.imageAreas()) {
           // Zeros go to every dword of each image area, so the missing-image report must rest on
           // the contents and not on whether the places were written. The reset above removes the
           // "not reset" report.
           for (std::uint32_t o = area.offset; o < area.offset + area.length; o += 4) p.ProcWr(o, 0);
         }
         p.ProcWr(Processor::kControl, 0x25);
       },
       {{"processor", 0x30000, kNoImage, kModel}}},
      {"processor register offsets that are not defined",
       [](Pc& p) {
         p.ProcWr(0x30008, 1);
         p.ProcRd(0x30010);
       },
       {{"processor", 0x30008, "write of a processor register offset that is not defined", kModel},
        {"processor", 0x30010, "read of a processor register offset that is not defined", kModel}}},
      {"an access with memory space off",
       [](Pc& p) {
         // Clearing the command register turns off memory decoding, so the read below is reported
         // by pci at its full address, 0xFEBF0464, and not by the controller at offset 0x464.
         p.pc.controllerFunction->Write8(sim::PciFunction::kCommand, 0);
         p.Rd(0x464);
       },
       {{"pci", kReg + 0x464, "memory access to a BAR window while the function's memory space is off", kStandard}}},
      {"a read of a port that nothing decodes",
       [](Pc&) { platform::InPort8(0x61); },
       {{"machine", 0x61, "read of a port that nothing decodes", kStandard}}},
      {"reserved bits of the PCI command register",
       [](Pc& p) { p.pc.controllerFunction->Write16(sim::PciFunction::kCommand, 0x0806); },
       {{"pci", 0x04, "write of reserved bits 11-15 of the command register of 00:04.0", kStandard}}},
  };
}

TEST(ProtocolMonitor, EveryPlantedViolationIsReportedByTheModelThatSeesIt) {
  for (const Case& c : Cases()) {
    // Names the case in any failure below, since all cases share one test body.
    SCOPED_TRACE(c.what);
    Pc p;
    c.plant(p);
    const auto& seen = p.pc.machine.violations();
    // The exact count catches extra reports as well as missing ones, and keeps the index below
    // within both lists. A mismatch ends the whole test, so later cases do not run.
    ASSERT_EQ(seen.size(), c.expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].model, c.expected[i].model) << i;
      EXPECT_EQ(seen[i].reg, c.expected[i].reg) << i;
      EXPECT_EQ(seen[i].reason, c.expected[i].reason) << i;
      EXPECT_EQ(seen[i].basis, c.expected[i].basis) << i;
      EXPECT_LE(seen[i].t_ns, p.pc.machine.now());
      // Equality is allowed: the index counts the events recorded before the violation, so it may
      // equal the size when none followed.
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
  // The upper half of the read data register carries the index that was answered, so 0x26 here,
  // not 0x7C, shows that the second read was dropped.
  EXPECT_EQ(p.Rd(Controller::kCodecReadData) >> 16, 0x26u) << "the answer is the first command's";
  EXPECT_EQ(platform::InPort8(0x61), 0xFF);
  EXPECT_EQ(p.pc.machine.errors.undecodedPortReads, 1u);
  // One for the busy command and one for the port read.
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
  // The clock starts at 0 after power-on, and the violation is stamped before the read's own
  // access time is added, so the time equals the wait exactly.
  EXPECT_EQ(p.pc.machine.violations()[0].t_ns, 12345u);
}

}  // namespace
