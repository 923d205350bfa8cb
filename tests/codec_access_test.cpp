// ReadCodec and WriteCodec on a running link: their accesses, poll counts and waits for a busy
// bit that clears at once, late or never, and for read data that arrives or never does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "support/controller_fixture.h"

namespace {

using testing_support::CodecR;
using testing_support::CodecW;
using testing_support::ControllerRig;
using testing_support::Count;
using testing_support::R;
using testing_support::Script;
using testing_support::W;
using testing_support::Wait;
using Lines = std::vector<std::string>;

constexpr std::uint32_t kIdle = 0x07;       // codec control after a transfer: link bits only
constexpr std::uint32_t kWriteBusy = 0x0F;  // a write in progress
constexpr std::uint32_t kReadIdle = 0x17;   // after a read
constexpr std::uint32_t kReadBusy = 0x1F;   // a read in progress
constexpr std::uint32_t kReady = 0x1;       // codec status: Codec Ready
constexpr std::uint32_t kReadyAndData = 0x3;

using testing_support::Append;

Lines Repeat(const Lines& lines, std::size_t times) {
  Lines s;
  for (std::size_t i = 0; i < times; ++i) Append(s, lines);
  return s;
}

class CodecAccess : public ::testing::Test {
 protected:
  void SetUp() override { rig.BringUpAndClearTrace(); }
  ControllerRig rig;
};

// The usual transfer is done within a frame and a slot of the command: one wait, one poll.
TEST_F(CodecAccess, AWriteWhoseBusyBitClearsAtOnceMakesOneWaitAndOnePoll) {
  EXPECT_EQ(rig.hw.WriteCodec(0x1018, 0x0808), kStatusOk);
  EXPECT_EQ(Script(rig), (Lines{W(0x46C, 0x18), W(0x470, 0x0808), W(0x460, kWriteBusy), CodecW(0x18, 0x0808),
                                Wait(25), R(0x460, kIdle)}));
  EXPECT_EQ(rig.codec.Peek(sim::Ac97Codec::kPcmOutVolume), 0x0808);
}

TEST_F(CodecAccess, AWriteWaitsBeforeEveryPollUntilALateBusyBitClears) {
  rig.controller.faults.codecBusyExtraNs = 150000;
  EXPECT_EQ(rig.hw.WriteCodec(0x1002, 0x8000), kStatusOk);
  const Lines s = Script(rig);
  const std::size_t polls = Count(s, R(0x460, kWriteBusy)) + 1;
  EXPECT_GT(polls, 5u);
  EXPECT_LE(polls, 10u);
  Lines expected = {W(0x46C, 0x02), W(0x470, 0x8000), W(0x460, kWriteBusy), CodecW(0x02, 0x8000)};
  Append(expected, Repeat({Wait(25), R(0x460, kWriteBusy)}, polls - 1));
  Append(expected, {Wait(25), R(0x460, kIdle)});
  EXPECT_EQ(s, expected);
}

// The write has gone to the controller and is not withdrawn; the status says it stayed busy.
TEST_F(CodecAccess, AWriteWhoseBusyBitNeverClearsFailsAfterTenPolls) {
  rig.controller.faults.codecBusyStuckFrom = 1;
  EXPECT_EQ(rig.hw.WriteCodec(0x1002, 0x8000), 1) << "the interface's code for a codec access that did not complete";
  Lines expected = {W(0x46C, 0x02), W(0x470, 0x8000), W(0x460, kWriteBusy)};
  Append(expected, Repeat({Wait(25), R(0x460, kWriteBusy)}, 10));
  EXPECT_EQ(Script(rig), expected);
}

// A read whose data has arrived by the time the busy bit is seen clear: no wait after the
// busy wait, one status reading.
TEST_F(CodecAccess, AReadWhoseDataHasArrivedAtTheFirstStatusReadingWaitsNoMore) {
  rig.controller.faults.codecBusyExtraNs = 25000;  // longer than the frame the answer takes
  std::uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(rig.hw.ReadCodec(0x107C, value), kStatusOk);
  // The whole word: the index the codec echoed above the data.
  const std::uint32_t word = (0x7Cu << 16) | sim::Ac97Codec::kVendorId1;
  EXPECT_EQ(value, word);
  EXPECT_EQ(Script(rig), (Lines{R(0x47C, 0), W(0x46C, 0x7C), W(0x470, 0), W(0x460, kReadBusy),
                                CodecR(0x7C, sim::Ac97Codec::kVendorId1), Wait(25), R(0x460, kReadBusy), Wait(25),
                                R(0x460, kReadIdle), R(0x464, kReadyAndData), R(0x47C, word)}));
}

// The answer comes a frame after the command: the data wait reads first and waits only after
// a reading without the data.
TEST_F(CodecAccess, AReadPollsTheStatusFirstAndWaitsAfterEachReadingWithoutData) {
  std::uint32_t value = 0;
  EXPECT_EQ(rig.hw.ReadCodec(0x1026, value), kStatusOk);
  const std::uint32_t powerdown = rig.codec.Peek(sim::Ac97Codec::kPowerdown);
  EXPECT_EQ(value, (0x26u << 16) | powerdown);
  const Lines s = Script(rig);
  const std::size_t misses = Count(s, R(0x464, kReady));
  EXPECT_GE(misses, 1u);
  Lines expected = {R(0x47C, 0), W(0x46C, 0x26), W(0x470, 0), W(0x460, kReadBusy), CodecR(0x26, powerdown), Wait(25),
                    R(0x460, kReadIdle)};
  Append(expected, Repeat({R(0x464, kReady), Wait(25)}, misses));
  Append(expected, {R(0x464, kReadyAndData), R(0x47C, (0x26u << 16) | powerdown)});
  EXPECT_EQ(s, expected);
}

TEST_F(CodecAccess, AReadWhoseBusyBitNeverClearsLeavesTheOutputWordAlone) {
  rig.controller.faults.codecBusyStuckFrom = 1;
  std::uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(rig.hw.ReadCodec(0x1026, value), kStatusFailed);
  EXPECT_EQ(value, 0xDEADBEEFu);
  Lines expected = {R(0x47C, 0), W(0x46C, 0x26), W(0x470, 0), W(0x460, kReadBusy)};
  Append(expected, Repeat({Wait(25), R(0x460, kReadBusy)}, 10));
  EXPECT_EQ(Script(rig), expected);
}

TEST_F(CodecAccess, AReadWhoseDataNeverArrivesMakesTenStatusReadingsAndLeavesTheOutputWordAlone) {
  rig.controller.faults.readDataNever = true;
  std::uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(rig.hw.ReadCodec(0x1026, value), kStatusFailed);
  EXPECT_EQ(value, 0xDEADBEEFu);
  Lines expected = {R(0x47C, 0), W(0x46C, 0x26), W(0x470, 0), W(0x460, kReadBusy), Wait(25), R(0x460, kReadIdle)};
  Append(expected, Repeat({R(0x464, kReady), Wait(25)}, 10));
  EXPECT_EQ(Script(rig), expected);
}

// The data flag stays set until the read-data register is read. A read that gave up before
// its answer came leaves the flag and the old value behind; the next read's first access
// clears the flag, so it returns its own register's value.
TEST_F(CodecAccess, EveryReadBeginsByClearingAStaleAnswer) {
  rig.controller.faults.codecBusyExtraNs = 300000;  // longer than the ten polls
  std::uint32_t value = 0;
  EXPECT_EQ(rig.hw.ReadCodec(0x1018, value), kStatusFailed);
  rig.controller.faults.codecBusyExtraNs = 0;
  rig.machine.Advance(100000);  // the late answer arrives
  const std::size_t mark = rig.machine.trace.events().size();

  value = 0;
  EXPECT_EQ(rig.hw.ReadCodec(0x107E, value), kStatusOk);
  EXPECT_EQ(value, (0x7Eu << 16) | sim::Ac97Codec::kVendorId2);
  const Lines s = Script(rig, mark);
  EXPECT_EQ(s.front(), R(0x47C, (0x18u << 16) | 0x8808)) << "the stale answer (PCM Out Volume) is read and dropped";
}

struct Index {
  std::uint32_t offset;
  std::uint32_t addressWritten;  // to the codec address register
};

// The index is the offset less 0x1000, not masked or range-tested.
TEST_F(CodecAccess, TheIndexIsTheOffsetLess0x1000Unchanged) {
  const Index cases[] = {{0x1000, 0x00}, {0x101A, 0x1A}, {0x107E, 0x7E}, {0x1080, 0x80}, {0x1FFF, 0xFFF}};
  for (const auto& c : cases) {
    const std::size_t mark = rig.machine.trace.events().size();
    std::uint32_t value = 0;
    rig.hw.ReadCodec(c.offset, value);
    const Lines s = Script(rig, mark);
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[1], W(0x46C, c.addressWritten)) << std::hex << c.offset;
    const std::size_t writeMark = rig.machine.trace.events().size();
    rig.hw.WriteCodec(c.offset, 0x8000);
    EXPECT_EQ(Script(rig, writeMark).front(), W(0x46C, c.addressWritten)) << std::hex << c.offset;
  }
}

}  // namespace
