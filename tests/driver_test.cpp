// The bring-up driver in process on the simulated PC: its order of steps, what it writes to
// the PCI function, and how it takes the windows from the BARs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/bringup_main.h"
#include "hw/hw.h"
#include "sim/pc.h"
#include "support/program_firmware.h"

namespace {

constexpr std::uint32_t kReadConfigByte = 0xB108;
constexpr std::uint32_t kWriteConfigByte = 0xB10B;
constexpr std::uint32_t kCommandRegister = 0x04;

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome Bringup(sim::SimulatedPc& pc, std::vector<std::string> args = {}) {
  pc.PowerOn();
  std::string name = "bringup";
  std::vector<char*> argv{name.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  Outcome r;
  r.status = BringupMain(static_cast<int>(argv.size() - 1), argv.data());
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// The command-register writes the bring-up made through the PCI BIOS, in order.
std::vector<std::uint32_t> CommandWrites(const sim::Machine& m) {
  std::vector<std::uint32_t> writes;
  for (const auto& e : m.trace.events()) {
    if (e.op != sim::Op::kFarCall || e.bios < 0) continue;
    const auto& in = m.trace.Bios(e).in;
    if ((in.eax & 0xFFFF) == kWriteConfigByte && (in.edi & 0xFFFF) == kCommandRegister) writes.push_back(in.ecx & 0xFF);
  }
  return writes;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Driver, EnablesOnlyWhatIsOffAndNothingWhenBothAreOn) {
  struct Case {
    std::uint8_t powerOn;
    std::vector<std::uint32_t> writes;  // memory space first, then bus master, each a read-modify-write
  } cases[] = {
      {0x00, {0x02, 0x06}},
      {0x02, {0x06}},
      {0x04, {0x06}},
      {0x06, {}},
      {0x07, {}},
      {0x40, {0x42, 0x46}},  // parity error response on: kept
  };
  for (const auto& c : cases) {
    sim::PcLayout layout;
    layout.command = c.powerOn;
    sim::SimulatedPc pc(testing_support::ProgramLayout(layout));
    const Outcome r = Bringup(pc);
    EXPECT_EQ(r.status, 0) << int{c.powerOn};
    EXPECT_EQ(CommandWrites(pc.machine), c.writes) << "command byte 0x" << std::hex << int{c.powerOn};
  }
}

TEST(Driver, PlaybackRateIsProgrammedBeforeCaptureRate) {
  sim::SimulatedPc pc(testing_support::ProgramLayout());
  ASSERT_EQ(Bringup(pc, {"8000", "44100"}).status, 0);
  // After the audio page is placed (the download writes these words too).
  std::vector<std::uint32_t> converterWrites;
  bool afterAudioPage = false;
  for (const auto& e : pc.machine.trace.events()) {
    afterAudioPage = afterAudioPage || e.op == sim::Op::kPhysAddr;
    if (afterAudioPage && e.op == sim::Op::kMmioWrite && e.region == pc.procRegion && (e.offset == 0x2B4 || e.offset == 0x2F4)) {
      converterWrites.push_back(e.offset);
    }
  }
  ASSERT_EQ(converterWrites, (std::vector<std::uint32_t>{0x2B4, 0x2F4}));
  EXPECT_EQ(pc.processor.Word(0x2B4), 0x03ACCCCCu) << "second argument: playback 44100 Hz";
  EXPECT_EQ(pc.processor.Word(0x2F4), 0x18000000u) << "first argument: capture 8000 Hz";
}

// A BAR's low bits are flags: a memory BAR with its type and prefetchable bits set still
// gives the window at its address, and an I/O BAR gives no memory window at all (the
// zero-window ending).
TEST(Driver, TakesTheWindowAddressFromTheBarWithoutItsFlagBits) {
  // Prefetchable; the two type bits (below 1 MB, 64-bit) each; all three.
  for (const std::uint32_t flags : {0x8u, 0x2u, 0x4u, 0xEu}) {
    SCOPED_TRACE(flags);
    sim::SimulatedPc pc(testing_support::ProgramLayout());
    pc.controllerFunction->Preset32(sim::PciFunction::kBar0, 0xFEBF0000u | flags);
    const Outcome r = Bringup(pc);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(EndsWith(r.out, "\n  THE END."));
    EXPECT_EQ(pc.machine.errors.busErrors, 0u);
  }
  {
    sim::SimulatedPc pc(testing_support::ProgramLayout());
    pc.controllerFunction->SetIoBar(1, 0xC000, 0x100);
    const Outcome r = Bringup(pc);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(EndsWith(r.out, "Done.\n")) << "no driver line after the scan";
    EXPECT_EQ(pc.controllerFunction->Read8(sim::PciFunction::kCommand), 0x02) << "configuration restored";
    EXPECT_EQ(pc.machine.errors.busErrors, 0u);
    for (const auto& e : pc.machine.trace.events()) EXPECT_NE(e.op, sim::Op::kMmioWrite) << "no window touched";
  }
}

// The audio block is released on every path that obtained it, before the run ends.
TEST(Driver, ReleasesTheAudioBlockOnEveryPathThatHeldIt) {
  const std::vector<std::vector<std::string>> runs = {{}, {"5333"}, {"48000", "70000"}};
  for (const auto& args : runs) {
    sim::SimulatedPc pc(testing_support::ProgramLayout());
    const Outcome r = Bringup(pc, args);
    EXPECT_EQ(audioBlock, nullptr) << (args.empty() ? "default" : args[0]);
  }
  sim::SimulatedPc pc(testing_support::ProgramLayout());
  pc.processor.runRequestNeverClears = true;
  EXPECT_EQ(Bringup(pc).status, 1);
  EXPECT_EQ(audioBlock, nullptr);
}

// The processor runs the image the PC's builder gives it, and only that: given none, or an
// image whose bytes differ from the program's in one word, the start the bring-up requests
// never comes, and the run fails at the start.
TEST(Driver, TheProcessorStartsOnlyWithTheImageTheProgramDownloads) {
  std::vector<std::uint8_t> other(testing_support::ProgramFirmware().begin(), testing_support::ProgramFirmware().end());
  other[24 + 0x100] ^= 0x01;  // a byte of the first segment, past the segment table
  struct Case {
    const char* what;
    std::span<const std::uint8_t> firmware;
    int status;
  };
  for (const Case& c : std::vector<Case>{{"the program's image", testing_support::ProgramFirmware(), 0},
                                         {"no image", {}, 1},
                                         {"another image", other, 1}}) {
    sim::PcLayout layout;
    layout.firmware = c.firmware;
    sim::SimulatedPc pc(layout);
    const Outcome r = Bringup(pc);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(pc.processor.running(), c.status == 0) << c.what;
    EXPECT_EQ(pc.processor.imagePresent(), c.status == 0) << c.what;
  }
}

}  // namespace
