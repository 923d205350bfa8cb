// The processor model: memory, registers, reset and start, as the bring-up and later tools
// rely on them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/pci_function.h"
#include "sim/processor.h"

namespace {

constexpr std::uint32_t kBase = 0xFE800000;

// A machine with the processor mapped at a fixed base, reached through the platform.
struct Rig {
  Rig() { machine.MapRegion("proc", kBase, sim::Processor::kWindowSize, processor); }

  std::uint32_t Read(std::uint32_t offset) { return platform::ReadDevice32(kBase + offset); }
  void Write(std::uint32_t offset, std::uint32_t value) { platform::WriteDevice32(kBase + offset, value); }

  void ResetSequence(std::uint32_t pairs = 8) {
    Write(0x30000, 0x40);
    Write(0x30000, 0x20);
    for (std::uint32_t i = 0; i < pairs; ++i) {
      Write(0x30004, 0x500 + i);
      Write(0x3000C, 0xFFFF);
    }
    Write(0x30004, 0);
    Write(0x30030, 0xADF);
  }
  void LoadImageAreas() {
    for (const auto& area : processor.imageAreas) {
      for (std::uint32_t o = area.offset; o < area.offset + area.length; o += 4) Write(o, o ^ 0xA5A5A5A5u);
    }
  }

  sim::Machine machine;
  sim::Processor processor{machine};
};

class ProcessorModel : public ::testing::Test, public Rig {};

TEST_F(ProcessorModel, PowersUpStoppedWithZeroMemoryAndTheResetNotDone) {
  EXPECT_EQ(Read(0x30000), 0u);
  EXPECT_EQ(Read(0x0), 0u);
  EXPECT_EQ(Read(0x3FFFC), 0u);
  EXPECT_FALSE(processor.running());
  EXPECT_FALSE(processor.resetDone());
  EXPECT_FALSE(processor.imagePresent());
  EXPECT_FALSE(processor.startPending());
}

TEST_F(ProcessorModel, MemoryFillsTheWindowAroundTheRegisterBlock) {
  const std::uint32_t offsets[] = {0x0, 0x64, 0x2FFFC, 0x30034, 0x3FFFC};
  for (const std::uint32_t o : offsets) {
    Write(o, 0xC0DE0000u | (o >> 2));
    EXPECT_EQ(Read(o), 0xC0DE0000u | (o >> 2)) << std::hex << o;
    EXPECT_EQ(processor.Word(o), 0xC0DE0000u | (o >> 2)) << std::hex << o;
    EXPECT_TRUE(processor.WordWritten(o));
  }
  // The unassigned words of the register block read 0 and keep nothing.
  for (const std::uint32_t o : {0x30008u, 0x30010u, 0x3002Cu}) {
    Write(o, 0xFFFFFFFF);
    EXPECT_EQ(Read(o), 0u) << std::hex << o;
  }
  EXPECT_EQ(machine.errors.busErrors, 0u);
  Read(0x40000);
  EXPECT_EQ(machine.errors.busErrors, 1u) << "past the window";
}

TEST_F(ProcessorModel, RegistersHoldWhatIsWrittenAndDataFollowsTheIndex) {
  Write(0x30030, 0xADF);
  EXPECT_EQ(Read(0x30030), 0xADFu);
  Write(0x30004, 0x503);
  Write(0x3000C, 0x1234);
  Write(0x30004, 0x504);
  EXPECT_EQ(Read(0x30004), 0x504u);
  EXPECT_EQ(Read(0x3000C), 0u);
  Write(0x30004, 0x503);
  EXPECT_EQ(Read(0x3000C), 0x1234u);
  EXPECT_EQ(processor.InternalRegister(0x503), 0x1234u);
}

TEST_F(ProcessorModel, ResetIsDoneOnlyAfterTheWholeSequence) {
  Write(0x30000, 0x40);
  EXPECT_TRUE(processor.inReset());
  EXPECT_EQ(Read(0x30000), 0x40u);
  Write(0x30004, 0x500);
  Write(0x3000C, 0xFFFF);
  EXPECT_EQ(processor.InternalRegister(0x500), 0u) << "held in reset, the registers take nothing";
  Write(0x30000, 0x20);
  EXPECT_FALSE(processor.inReset());
  EXPECT_FALSE(processor.resetDone());

  ResetSequence(7);
  EXPECT_FALSE(processor.resetDone()) << "register 0x507 not set";
  ResetSequence();
  EXPECT_TRUE(processor.resetDone());
  EXPECT_EQ(Read(0x30000), 0x20u);
  EXPECT_FALSE(processor.running());

  Write(0x30000, 0x40);
  EXPECT_FALSE(processor.resetDone()) << "a new reset starts over";
}

TEST_F(ProcessorModel, StartInAStateToRunClearsTheRequestAfterTheStartUpTime) {
  ResetSequence();
  LoadImageAreas();
  ASSERT_TRUE(processor.imagePresent());
  Write(0x30000, 0x25);
  const std::uint64_t requestAt = machine.now() - sim::cost::kMmioWriteNs;
  EXPECT_EQ(processor.startRequests(), 1u);
  EXPECT_EQ(Read(0x30000), 0x25u);
  EXPECT_FALSE(processor.running());

  machine.Advance(requestAt + sim::Processor::kStartLatencyNs - machine.now() - 1);
  EXPECT_TRUE(processor.startPending()) << "1 ns before the acknowledgement";
  machine.Advance(1);
  EXPECT_FALSE(processor.startPending());
  EXPECT_TRUE(processor.running());
  EXPECT_EQ(Read(0x30000), 0x21u) << "SPCR_RUNFR clear, the rest as written";
}

TEST(ProcessorModelStart, OutOfAStateToRunLeavesTheRequestSet) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> setUp;
    std::uint32_t start;
  } cases[] = {
      {"no reset", [](Rig& t) { t.LoadImageAreas(); }, 0x25},
      {"reset not finished", [](Rig& t) { t.ResetSequence(3); t.LoadImageAreas(); }, 0x25},
      {"no image", [](Rig& t) { t.ResetSequence(); }, 0x25},
      {"one word of the image missing",
       [](Rig& t) {
         t.ResetSequence();
         t.LoadImageAreas();
         t.processor.imageAreas.push_back({0x2F000, 4});
       },
       0x25},
      {"image only poked, not downloaded",
       [](Rig& t) {
         t.ResetSequence();
         for (const auto& a : t.processor.imageAreas) {
           for (std::uint32_t o = a.offset; o < a.offset + a.length; o += 4) t.processor.PokeWord(o, 1);
         }
       },
       0x25},
      {"run bit clear", [](Rig& t) { t.ResetSequence(); t.LoadImageAreas(); }, 0x24},
      {"enable bit clear", [](Rig& t) { t.ResetSequence(); t.LoadImageAreas(); }, 0x05},
      {"never-clears fault",
       [](Rig& t) {
         t.ResetSequence();
         t.LoadImageAreas();
         t.processor.runRequestNeverClears = true;
       },
       0x25},
  };
  for (const Case& c : cases) {
    Rig t;  // a machine of its own for each case
    c.setUp(t);
    t.Write(0x30000, c.start);
    t.machine.Advance(1000000000ull);  // a second later
    EXPECT_EQ(t.Read(0x30000) & 0x4u, 0x4u) << c.what;
    EXPECT_FALSE(t.processor.running()) << c.what;
  }
}

TEST_F(ProcessorModel, ResetOrStopEndsARunAndMemoryStays) {
  ResetSequence();
  LoadImageAreas();
  Write(0x30000, 0x25);
  machine.Advance(sim::Processor::kStartLatencyNs);
  ASSERT_TRUE(processor.running());

  Write(0x30000, 0x20);  // run bit clear
  EXPECT_FALSE(processor.running());
  EXPECT_EQ(Read(0x30000), 0x20u) << "an acknowledged request does not come back";

  Write(0x30000, 0x25);
  machine.Advance(sim::Processor::kStartLatencyNs);
  ASSERT_TRUE(processor.running());
  Write(0x30000, 0x40);
  EXPECT_FALSE(processor.running());
  EXPECT_EQ(Read(0x30000), 0x40u);
  EXPECT_TRUE(processor.imagePresent()) << "a reset keeps the memory";
  EXPECT_EQ(Read(0x10000), 0x10000u ^ 0xA5A5A5A5u);
}

TEST_F(ProcessorModel, PendingRequestIsDroppedByAReset) {
  ResetSequence();
  Write(0x30000, 0x25);  // no image: stays pending
  EXPECT_TRUE(processor.startPending());
  Write(0x30000, 0x40);
  EXPECT_FALSE(processor.startPending());
  EXPECT_EQ(Read(0x30000) & 0x4u, 0u);
}

TEST(ProcessorModelBar, DecodesAtTheControllersSecondBarWhileMemorySpaceIsOn) {
  sim::Machine m;
  sim::Processor p{m};
  auto& fn = m.AddPciFunction(std::make_unique<sim::PciFunction>(0, 0x28, 0x1E3A, 0x5D27, 0x04010000));
  fn.SetMemoryBar(0, 0xFEB00000, 0x1000);
  fn.SetMemoryBar(1, 0xFEA00000, sim::Processor::kWindowSize);
  m.MapBar("proc", fn, 1, p);
  fn.Write8(sim::PciFunction::kCommand, sim::PciFunction::kCommandMemorySpace);
  platform::WriteDevice32(0xFEA00000 + 0x2A4, 0x00300000);
  EXPECT_EQ(p.Word(0x2A4), 0x00300000u);
  EXPECT_EQ(platform::ReadDevice32(0xFEA30030), 0u);
  EXPECT_EQ(m.errors.busErrors, 0u);
}

}  // namespace
