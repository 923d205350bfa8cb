// The processor model: memory, registers, reset and start, as the bring-up and later tools
// rely on them.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/pci_function.h"
#include "sim/processor.h"

namespace {

// An address of the test's own choosing; offsets in the tests are relative to it, while the BAR
// test at the end maps the window elsewhere.
constexpr std::uint32_t kBase = 0xFE800000;

// A small image in the form the program stores one: two segments (16 bytes at 0x00000, 8
// bytes at 0x10000) after their table.
std::vector<std::uint8_t> TestImage() {
  // Each table entry is a pair of window offset and byte length. Nothing states the number of
  // entries, but the sizes fit: 2 entries * 8 bytes + 16 + 8 = 40 bytes in all. A changed length
  // or an added word must keep that sum true, or the image is refused.
  const std::uint32_t words[] = {0x00000, 16, 0x10000, 8,  // the table
                                 0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666};
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t w : words) {
    // Lowest byte first, so 0x10000 is stored as 00 00 01 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return bytes;
}

struct ImageWord {
  std::uint32_t offset;
  std::uint32_t value;
};
// The same segments as TestImage(), spelled out by window offset. The two must change together,
// and 0x10004 has to stay last, because the presence test leaves out the last entry and then
// writes that offset by hand.
const ImageWord kImageWords[] = {{0x0, 0x11111111},     {0x4, 0x22222222},     {0x8, 0x33333333},
                                 {0xC, 0x44444444},     {0x10000, 0x55555555}, {0x10004, 0x66666666}};

// A machine with the processor mapped at a fixed base, reached through the platform.
struct Rig {
  Rig() {
    // Mapping and expected image are set up before a test body runs, so a test can go straight to
    // Read and Write; the image is only announced here, not loaded.
    machine.MapRegion("proc", kBase, sim::Processor::kWindowSize, processor);
    const std::vector<std::uint8_t> image = TestImage();
    EXPECT_TRUE(processor.ExpectImage(image.data(), image.size()));
  }

  std::uint32_t Read(std::uint32_t offset) { return platform::ReadDevice32(kBase + offset); }
  void Write(std::uint32_t offset, std::uint32_t value) { platform::WriteDevice32(kBase + offset, value); }

  // The reset bit, then the release.
  void ResetOnly() {
    // The release needs the enable bit 0x20; writing 0 would leave the processor in reset. The
    // internal registers keep their power-on values, which is what the cases that skip their
    // set-up rely on.
    Write(0x30000, 0x40);
    Write(0x30000, 0x20);
  }
  // The reset as the register description has it: reset, release, the internal registers
  // 0x500-0x507 set to 0xFFFF, 0x30030 to 0xADF.
  void Reset() {
    // The release has to come before the loop, because the internal registers take nothing while
    // the processor is held in reset.
    ResetOnly();
    for (std::uint32_t i = 0x500; i < 0x508; ++i) {
      Write(0x30004, i);
      Write(0x3000C, 0xFFFF);
    }
    Write(0x30004, 0);
    Write(0x30030, 0xADF);
  }
  void LoadImage() {
    // Goes through the window on purpose: words placed with PokeWord do not count as downloaded.
    for (const ImageWord& w : kImageWords) Write(w.offset, w.value);
  }
  std::size_t Violations() const { return machine.violations().size(); }

  // Declared before the processor, which is constructed with a reference to it and is destroyed
  // first.
  sim::Machine machine;
  sim::Processor processor{machine};
};

// Inheriting from Rig lets the test bodies call Read, Write and Reset directly, and gtest builds a
// new fixture, so a newly powered-up machine, for each test. Tests that need several machines
// create Rig objects themselves.
class ProcessorModel : public ::testing::Test, public Rig {};

TEST_F(ProcessorModel, PowersUpStoppedWithPatternedMemoryAndTheResetNotDone) {
  EXPECT_EQ(Read(0x30000), 0u);
  // Memory holds a pattern, not zeros, and not one value repeated.
  std::uint32_t zeros = 0;
  // The offsets lie on both sides of the register block and include the last word below it, the
  // first above it and the last of the window.
  for (const std::uint32_t o : {0x0u, 0x4u, 0x64u, 0x2A4u, 0x10000u, 0x2FFFCu, 0x30034u, 0x3FFFCu}) {
    EXPECT_EQ(Read(o), sim::Processor::PowerOnWord(o)) << std::hex << o;
    if (Read(o) == 0) ++zeros;
  }
  EXPECT_EQ(zeros, 0u);
  EXPECT_NE(Read(0x0), Read(0x4));
  EXPECT_FALSE(processor.running());
  EXPECT_FALSE(processor.resetDone());
  EXPECT_FALSE(processor.imagePresent());
  EXPECT_FALSE(processor.startPending());
}

TEST_F(ProcessorModel, MemoryFillsTheWindowAroundTheRegisterBlock) {
  const std::uint32_t offsets[] = {0x0, 0x64, 0x2FFFC, 0x30034, 0x3FFFC};
  for (const std::uint32_t o : offsets) {
    // Every word gets a value of its own, so a read that still answered with the previous word
    // would fail: 0x64 gives 0xC0DE0019 and 0x3FFFC gives 0xC0DEFFFF. The shifted offset fits in
    // 16 bits across the window, so it never disturbs the upper half.
    Write(o, 0xC0DE0000u | (o >> 2));
    EXPECT_EQ(Read(o), 0xC0DE0000u | (o >> 2)) << std::hex << o;
    EXPECT_EQ(processor.Word(o), 0xC0DE0000u | (o >> 2)) << std::hex << o;
    EXPECT_TRUE(processor.WordWritten(o));
  }
  EXPECT_EQ(Violations(), 0u);
  // The unassigned words of the register block read 0, keep nothing, and are reported.
  for (const std::uint32_t o : {0x30008u, 0x30010u, 0x3002Cu}) {
    Write(o, 0xFFFFFFFF);
    EXPECT_EQ(Read(o), 0u) << std::hex << o;
  }
  // Three words, each reported once for the write and once for the read. They lie inside the
  // window, so they count as violations of the model and not as bus errors.
  EXPECT_EQ(Violations(), 6u);
  EXPECT_EQ(machine.errors.busErrors, 0u);
  Read(0x40000);
  EXPECT_EQ(machine.errors.busErrors, 1u) << "past the window";
}

TEST_F(ProcessorModel, RegistersHoldWhatIsWrittenAndDataFollowsTheIndex) {
  Write(0x30030, 0xADF);
  EXPECT_EQ(Read(0x30030), 0xADFu);
  Write(0x30004, 0x503);
  Write(0x3000C, 0x1234);
  // Moves the index without writing data, so the next data read must show register 0x504 and not
  // the 0x1234 just stored in 0x503.
  Write(0x30004, 0x504);
  EXPECT_EQ(Read(0x30004), 0x504u);
  EXPECT_EQ(Read(0x3000C), sim::Processor::InternalPowerOnValue(0x504)) << "as it powered up";
  // Keeps the other tests meaningful: if a register powered up as 0xFFFF, a left-out set-up could
  // not be noticed.
  EXPECT_NE(sim::Processor::InternalPowerOnValue(0x504), 0xFFFFu);
  Write(0x30004, 0x508);
  EXPECT_EQ(Read(0x3000C), 0u) << "past the set-up registers: 0 at power-on";
  Write(0x30004, 0x503);
  EXPECT_EQ(Read(0x3000C), 0x1234u);
  EXPECT_EQ(processor.InternalRegister(0x503), 0x1234u);
}

TEST_F(ProcessorModel, TheResetIsDoneWhenItIsReleasedAndLeavesTheInternalRegistersAsTheyAre) {
  Write(0x30004, 0x501);
  Write(0x3000C, 0x77);
  Write(0x30000, 0x40);
  EXPECT_TRUE(processor.inReset());
  EXPECT_FALSE(processor.resetDone()) << "held in reset";
  EXPECT_EQ(Read(0x30000), 0x40u);
  EXPECT_EQ(processor.InternalRegister(0x501), 0x77u) << "the reset does not change the internal registers";
  Write(0x30004, 0x500);
  Write(0x3000C, 0xFFFF);
  EXPECT_EQ(processor.InternalRegister(0x500), sim::Processor::InternalPowerOnValue(0x500))
      << "held in reset, the registers take nothing";
  // Clears the reset bit without setting the enable bit 0x20, which is not enough to leave reset.
  Write(0x30000, 0x00);
  EXPECT_TRUE(processor.inReset()) << "released only with the enable bit";
  Write(0x30000, 0x20);
  EXPECT_FALSE(processor.inReset());
  EXPECT_TRUE(processor.resetDone()) << "no internal register needs a value for the reset to be done";
  EXPECT_FALSE(processor.running());

  Write(0x30004, 0x500);
  // Any value other than the set-up's 0xFFFF would do; resetDone() reports that a reset was
  // released, not what the registers hold. A start does look at the register values, as the start
  // cases show.
  Write(0x3000C, 0);
  EXPECT_TRUE(processor.resetDone()) << "what software writes afterwards changes nothing of it";
  Write(0x30000, 0x40);
  EXPECT_FALSE(processor.resetDone()) << "a new reset starts over";
}

TEST_F(ProcessorModel, TheImageIsPresentOnceEveryWordHasBeenWrittenWithTheImagesValue) {
  // An ASSERT, because the lines below index the second area.
  ASSERT_EQ(processor.imageAreas().size(), 2u) << "two entries, found from the bytes alone";
  EXPECT_EQ(processor.imageAreas()[1].offset, 0x10000u);
  EXPECT_EQ(processor.imageAreas()[1].length, 8u);
  // Zeros in every place of the image do not make an image.
  for (const ImageWord& w : kImageWords) Write(w.offset, 0);
  EXPECT_FALSE(processor.imagePresent());
  // Every word but the last one.
  for (std::size_t i = 0; i + 1 < std::size(kImageWords); ++i) Write(kImageWords[i].offset, kImageWords[i].value);
  // The last word, 0x10004, still holds the 0 from the pass before, so one wrong word is enough to
  // refuse the image.
  EXPECT_FALSE(processor.imagePresent());
  // Poked rather than written through the window: not downloaded.
  processor.PokeWord(0x10004, 0x66666666);
  // The memory now matches the image word for word, yet the image is not present: how a word
  // arrived counts as well as its value.
  EXPECT_FALSE(processor.imagePresent());
  Write(0x10004, 0x66666666);
  EXPECT_TRUE(processor.imagePresent());
  // A word of the loaded image written with another value: no longer the image as downloaded,
  // until it is written back.
  Write(0x4, 0);
  EXPECT_FALSE(processor.imagePresent());
  Write(0x4, 0x22222222);
  EXPECT_TRUE(processor.imagePresent());
}

// The words software sets up in the loaded image before the start (task words, audio page,
// converters) may take any value: the image stays present.
TEST(ProcessorModelImage, TheWordsSoftwareSetsUpDoNotUndoTheImage) {
  sim::Machine m;
  sim::Processor p{m};
  m.MapRegion("proc", kBase, sim::Processor::kWindowSize, p);
  std::vector<std::uint8_t> image;
  // One segment from 0x0 to 0x3FF, long enough to contain every set-up word listed below, up to
  // 0x344.
  const std::uint32_t length = 0x400;
  // A table of one entry, offset 0 and length 0x400. It takes 8 bytes, which is why the segment's
  // byte o is image[8 + o] further down.
  for (std::uint32_t w : {0u, length}) {
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  // Neighbouring bytes differ by 7, so no word of the segment is 0 and the zeros written later
  // really change it; the word at 0x60, for instance, is 0xB6AFA8A1.
  for (std::uint32_t o = 0; o < length; ++o) image.push_back(static_cast<std::uint8_t>(o * 7 + 1));
  ASSERT_TRUE(p.ExpectImage(image.data(), image.size()));
  for (std::uint32_t o = 0; o < length; o += 4) {
    // The top byte is widened to unsigned before the shift by 24, since as a promoted int it could
    // run into the sign bit.
    platform::WriteDevice32(kBase + o, static_cast<std::uint32_t>(image[8 + o]) | image[9 + o] << 8 | image[10 + o] << 16 |
                                           static_cast<std::uint32_t>(image[11 + o]) << 24);
  }
  ASSERT_TRUE(p.imagePresent());
  for (std::uint32_t o : {0x64u, 0x2A4u, 0xC8u, 0x10Cu, 0x288u, 0x2B4u, 0x2C8u, 0x2D8u, 0x2E0u, 0x2F4u, 0x134u, 0x138u,
                          0x13Cu, 0x340u, 0x344u}) {
    platform::WriteDevice32(kBase + o, 0);
    EXPECT_TRUE(p.imagePresent()) << std::hex << o;
  }
  // Comes last because it undoes the image for good in this test. It shows that the exemption
  // belongs to single words and not to the area around them.
  platform::WriteDevice32(kBase + 0x60, 0);
  EXPECT_FALSE(p.imagePresent()) << "the word below task word 0x64 is the image's";
}

TEST(ProcessorModelImage, BytesThatAreNoTableAndSegmentsGiveNoImage) {
  sim::Machine m;
  sim::Processor p{m};
  std::vector<std::uint8_t> image = TestImage();
  image.push_back(0);  // one byte too many for the table's lengths
  EXPECT_FALSE(p.ExpectImage(image.data(), image.size()));
  // The lengths add up here, 8 bytes of table and 4 of data, so the refusal comes from the place
  // alone: the segment would land on the register block.
  const std::uint8_t intoTheRegisters[] = {0x00, 0x00, 0x03, 0x00, 4, 0, 0, 0, 1, 2, 3, 4};  // 4 bytes at 0x30000
  EXPECT_FALSE(p.ExpectImage(intoTheRegisters, sizeof intoTheRegisters));
  EXPECT_FALSE(p.imagePresent());
}

TEST_F(ProcessorModel, StartInAStateToRunClearsTheRequestAfterTheStartUpTime) {
  Reset();
  LoadImage();
  ASSERT_TRUE(processor.imagePresent());
  Write(0x30000, 0x25);
  // The write has already moved the clock on by its own cost. Taking that off gives the moment the
  // write began, from which the start-up time counts.
  const std::uint64_t requestAt = machine.now() - sim::cost::kMmioWriteNs;
  EXPECT_EQ(processor.startRequests(), 1u);
  EXPECT_EQ(Read(0x30000), 0x25u);
  EXPECT_FALSE(processor.running());

  // Measured from the current time, so the cost of the read above is taken into account and the
  // clock stops exactly 1 ns short. The sum is unsigned and would wrap if accesses added above
  // used up the start-up time.
  machine.Advance(requestAt + sim::Processor::kStartLatencyNs - machine.now() - 1);
  EXPECT_TRUE(processor.startPending()) << "1 ns before the acknowledgement";
  machine.Advance(1);
  EXPECT_FALSE(processor.startPending());
  EXPECT_TRUE(processor.running());
  EXPECT_EQ(Read(0x30000), 0x21u) << "SPCR_RUNFR clear, the rest as written";
  EXPECT_EQ(Violations(), 0u);
}

TEST(ProcessorModelStart, OutOfAStateToRunLeavesTheRequestSet) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> setUp;
    std::uint32_t start;
    // Order matters, as the lists are compared whole. An empty list means that the start is
    // refused without a report, as when 0x25 loses its run bit 0x01 (0x24) or its enable bit 0x20
    // (0x05).
    std::vector<std::string> violations;  // the reasons reported, in order
  };
  const std::string notReset = "start requested with the processor not reset since power-on";
  const std::string noImage = "start requested without the firmware image downloaded intact (the model's check of the download)";
  char buffer[160];
  // The message quotes the power-on value, so it is built from the model's own function. A longer
  // wording must still fit the buffer: snprintf cuts off the rest and the comparison would fail.
  std::snprintf(buffer, sizeof buffer,
                "start requested with internal register 0x500 holding 0x%X, not set up to 0xFFFF since the reset; the "
                "processor does not start",
                sim::Processor::InternalPowerOnValue(0x500));
  const std::string notSetUp = buffer;
  const std::string released = "start requested in the write that releases the reset; the processor leaves reset stopped and does not see it";
  const std::string no30030 = "start requested with register 0x30030 holding 0x0, not 0xADF";
  const std::string overwritten =
      "start requested with image word 0x00008 overwritten after the download (the model's check that the download "
      "arrived intact)";
  // Without a reset the model reports the missing reset but not the registers left at their
  // power-on values; those are reported once a reset has been released, as in the cases expecting
  // notSetUp and no30030.
  const Case cases[] = {
      {"no reset", [](Rig& t) { t.LoadImage(); }, 0x25, {notReset}},
      {"no image", [](Rig& t) { t.Reset(); }, 0x25, {noImage}},
      {"neither", [](Rig&) {}, 0x25, {notReset, noImage}},
      {"an all-zero image",
       [](Rig& t) {
         t.Reset();
         for (const ImageWord& w : kImageWords) t.Write(w.offset, 0);
       },
       0x25,
       {noImage}},
      {"image only poked, not downloaded",
       [](Rig& t) {
         t.Reset();
         for (const ImageWord& w : kImageWords) t.processor.PokeWord(w.offset, w.value);
       },
       0x25,
       {noImage}},
      {"the internal registers as they powered up", [](Rig& t) { t.ResetOnly(); t.LoadImage(); }, 0x25,
       {notSetUp, no30030}},
      {"the reset released by the start's own write",
       [](Rig& t) {
         // Left in reset, so the enable bit in 0x25 both releases the processor and arrives with
         // the start request. The image still loads meanwhile: memory takes writes in reset though
         // the internal registers do not, and noImage is not expected.
         t.Write(0x30000, 0x40);
         t.LoadImage();
       },
       0x25,
       {released, notSetUp, no30030}},
      {"a word of the image overwritten after the download",
       [](Rig& t) {
         t.Reset();
         t.LoadImage();
         // One more than the image's 0x33333333: the smallest change is caught, and the report
         // names the word.
         t.Write(0x8, 0x33333334);
       },
       0x25,
       {overwritten}},
      {"run bit clear", [](Rig& t) { t.Reset(); t.LoadImage(); }, 0x24, {}},
      {"enable bit clear", [](Rig& t) { t.Reset(); t.LoadImage(); }, 0x05, {}},
      {"never-clears fault",
       [](Rig& t) {
         t.Reset();
         t.LoadImage();
         // Everything else is in order, so nothing is reported and the request simply stays set.
         t.processor.runRequestNeverClears = true;
       },
       0x25,
       {}},
  };
  for (const Case& c : cases) {
    Rig t;  // a machine of its own for each case
    c.setUp(t);
    t.Write(0x30000, c.start);
    t.machine.Advance(1000000000ull);  // a second later
    // Only the request bit is compared, because the cases write different start values.
    EXPECT_EQ(t.Read(0x30000) & 0x4u, 0x4u) << c.what;
    EXPECT_FALSE(t.processor.running()) << c.what;
    std::vector<std::string> reasons;
    // The model and register are checked for every report, so a violation caused by a set-up step,
    // and not by the start, would fail here too.
    for (const auto& v : t.machine.violations()) {
      EXPECT_EQ(v.model, "processor") << c.what;
      EXPECT_EQ(v.reg, 0x30000u) << c.what;
      reasons.push_back(v.reason);
    }
    EXPECT_EQ(reasons, c.violations) << c.what;
  }
}

TEST_F(ProcessorModel, ResetOrStopEndsARunAndMemoryStays) {
  Reset();
  LoadImage();
  Write(0x30000, 0x25);
  // The start write has already used some time, so a full start-up time from here is sure to pass
  // the acknowledgement.
  machine.Advance(sim::Processor::kStartLatencyNs);
  ASSERT_TRUE(processor.running());

  Write(0x30000, 0x20);  // run bit clear
  EXPECT_FALSE(processor.running());
  EXPECT_EQ(Read(0x30000), 0x20u) << "an acknowledged request does not come back";

  // Starts again without a new reset or download: stopping keeps the reset done and the image
  // present.
  Write(0x30000, 0x25);
  machine.Advance(sim::Processor::kStartLatencyNs);
  ASSERT_TRUE(processor.running());
  Write(0x30000, 0x40);
  EXPECT_FALSE(processor.running());
  EXPECT_EQ(Read(0x30000), 0x40u);
  EXPECT_TRUE(processor.imagePresent()) << "a reset keeps the memory";
  EXPECT_EQ(Read(0x10000), 0x55555555u);
}

TEST_F(ProcessorModel, PendingRequestIsDroppedByAReset) {
  Reset();
  // The refused request stays set, which gives the reset something to drop without any timing.
  Write(0x30000, 0x25);  // no image: stays pending
  EXPECT_TRUE(processor.startPending());
  Write(0x30000, 0x40);
  EXPECT_FALSE(processor.startPending());
  EXPECT_EQ(Read(0x30000) & 0x4u, 0u);
}

TEST(ProcessorModelBar, DecodesAtTheControllersSecondBarWhileMemorySpaceIsOn) {
  sim::Machine m;
  sim::Processor p{m};
  // Ownership goes to the machine with the unique_ptr; fn is a reference to the function it holds.
  auto& fn = m.AddPciFunction(std::make_unique<sim::PciFunction>(0, 0x28, 0x1E3A, 0x5D27, 0x04010000));
  fn.SetMemoryBar(0, 0xFEB00000, 0x1000);
  fn.SetMemoryBar(1, 0xFEA00000, sim::Processor::kWindowSize);
  m.MapBar("proc", fn, 1, p);
  // The window answers only once this bit is set, so it has to come before the first access.
  fn.Write8(sim::PciFunction::kCommand, sim::PciFunction::kCommandMemorySpace);
  platform::WriteDevice32(0xFEA00000 + 0x2A4, 0x00300000);
  EXPECT_EQ(p.Word(0x2A4), 0x00300000u);
  // Register 0x30030 through the BAR, 0xFEA00000 + 0x30030; it reads 0 because no reset sequence
  // has set it.
  EXPECT_EQ(platform::ReadDevice32(0xFEA30030), 0u);
  EXPECT_EQ(m.errors.busErrors, 0u);
  EXPECT_TRUE(m.violations().empty());
  // With memory space off the window is gone: a bus error, reported as a violation.
  fn.Write8(sim::PciFunction::kCommand, 0);
  platform::WriteDevice32(0xFEA00000 + 0x2A4, 0);
  EXPECT_EQ(m.errors.busErrors, 1u);
  ASSERT_EQ(m.violations().size(), 1u);
  EXPECT_EQ(m.violations()[0].model, "pci");
  // The report carries the full bus address, unlike the processor's own reports, which give the
  // offset in the window.
  EXPECT_EQ(m.violations()[0].reg, 0xFEA002A4u);
}

}  // namespace
