// The interval timer's modes and control port on the machine, and the runtime's start that
// sets channel 0 before the program runs: a BIOS that leaves mode 3 (square wave, the count
// falling by two per clock) halves every delay unless the start sets mode 2 again.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/runtime.h"
#include "sim/machine.h"
#include "support/view_run.h"

namespace {


// A write to the timer's ports at a virtual time, or a check of the count at one.
struct Step {
  std::uint64_t t_ns;
  bool write;
  std::uint16_t port;
  std::uint8_t value;        // written
  std::uint16_t count;       // expected count (for a check)
};

Step Write(std::uint64_t t, std::uint16_t port, std::uint8_t value) { return {t, true, port, value, 0}; }
Step Count(std::uint64_t t, std::uint16_t count) { return {t, false, 0, 0, count}; }

struct ModelCase {
  const char* what;
  unsigned powerOnMode;
  std::vector<Step> steps;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.what; }

class TimerModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(TimerModel, CountsAsTheModeAndTheLastReloadSay) {
  const ModelCase& c = GetParam();
  sim::IntervalTimer timer;
  timer.powerOnMode = c.powerOnMode;
  for (const Step& s : c.steps) {
    if (s.write) {
      timer.WritePort(s.port, s.value, s.t_ns);
    } else {
      EXPECT_EQ(timer.CountAt(s.t_ns), s.count) << "at " << s.t_ns << " ns";
    }
  }
}

// The first nanosecond of input clock k (838.095 ns each).
constexpr std::uint64_t Clock(std::uint64_t k) {
  return (k * 1000000000ull + sim::IntervalTimer::kInputHz - 1) / sim::IntervalTimer::kInputHz;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TimerModel,
    ::testing::Values(
        // Mode 2 falls by one per clock from 65536 (reads 0), mode 3 by two, and wraps in half the time.
        ModelCase{"mode_2_falls_by_one", 2, {Count(0, 0), Count(Clock(1), 0xFFFF), Count(Clock(1000), 0x10000 - 1000),
                                            Count(Clock(65535), 1), Count(Clock(65536), 0)}},
        ModelCase{"mode_3_falls_by_two", 3, {Count(0, 0), Count(Clock(1), 0xFFFE), Count(Clock(1000), 0x10000 - 2000),
                                            Count(Clock(32767), 2), Count(Clock(32768), 0), Count(Clock(32769), 0xFFFE)}},
        // The start-up's setting: control word 34h, then reload 0 as low and high byte. The
        // count restarts from 65536 at the high byte's write, in mode 2.
        ModelCase{"mode_3_set_to_mode_2_full_period", 3,
                  {Write(Clock(100), 0x43, 0x34), Count(Clock(101), 0x10000 - 202), Write(Clock(102), 0x40, 0),
                   Count(Clock(103), 0x10000 - 206), Write(Clock(104), 0x40, 0), Count(Clock(104), 0),
                   Count(Clock(105), 0xFFFF), Count(Clock(104 + 1000), 0x10000 - 1000)}},
        // Mode 3 with a reload of 1000: 1000, 998, ... 2, then 1000 again.
        ModelCase{"mode_3_with_a_short_reload", 2,
                  {Write(0, 0x43, 0x36), Write(0, 0x40, 0xE8), Write(0, 0x40, 0x03), Count(Clock(0), 1000),
                   Count(Clock(1), 998), Count(Clock(499), 2), Count(Clock(500), 1000)}},
        // Low byte only (access 01): one write is the whole reload.
        ModelCase{"mode_2_low_byte_only", 3,
                  {Write(0, 0x43, 0x14), Write(Clock(10), 0x40, 200), Count(Clock(10), 200), Count(Clock(11), 199),
                   Count(Clock(210), 200)}},
        // Channel 2's control word and the read-back command leave channel 0 alone.
        ModelCase{"other_channels_and_read_back_ignored", 2,
                  {Write(0, 0x43, 0xB6), Write(0, 0x43, 0xE2), Count(Clock(4), 0x10000 - 4), Write(Clock(5), 0x40, 7),
                   Count(Clock(5), 0x10000 - 5), Write(Clock(5), 0x40, 0), Count(Clock(5), 7), Count(Clock(6), 6),
                   Count(Clock(12), 7)}}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.what); });

TEST(TimerModel, ALatchHoldsTheCountForTheNextTwoReadsAndAControlWordResetsTheFlipFlop) {
  sim::IntervalTimer timer;
  EXPECT_EQ(timer.ReadPort(Clock(0x1234)), (0x10000 - 0x1234) & 0xFF);  // low byte: the high byte is next
  timer.WritePort(0x43, 0x34, Clock(0x1300));
  timer.WritePort(0x40, 0, Clock(0x1300));
  timer.WritePort(0x40, 0, Clock(0x1300));
  EXPECT_EQ(timer.ReadPort(Clock(0x1310)), 0xF0) << "low byte first again after a control word";
  EXPECT_EQ(timer.ReadPort(Clock(0x1310)), 0xFF);
  timer.WritePort(0x43, 0x00, Clock(0x1400));  // latch channel 0: count 0x10000 - 0x100
  EXPECT_EQ(timer.ReadPort(Clock(0x1500)), 0x00);
  EXPECT_EQ(timer.ReadPort(Clock(0x1500)), 0xFF);
  EXPECT_EQ(timer.ReadPort(Clock(0x1500)), 0x00) << "live again: count 0x10000 - 0x200";
  EXPECT_EQ(timer.ReadPort(Clock(0x1500)), 0xFE);
}

// What the model does not have is reported, not guessed: another mode, BCD counting, or a port
// write nothing decodes.
TEST(TimerModel, UnmodelledControlWordsAndUndecodedPortWritesAreReported) {
  sim::Machine m;
  m.timer.powerOnMode = 3;
  for (const std::uint8_t word : {std::uint8_t{0x30}, std::uint8_t{0x35}, std::uint8_t{0x38}}) {
    platform::OutPort8(0x43, word);  // mode 0; mode 2 in BCD; mode 4
  }
  platform::OutPort8(0x40, 0);
  platform::OutPort8(0x40, 0);
  EXPECT_EQ(m.timer.Mode(), 3u) << "the channel is left as it was";
  platform::OutPort8(0x61, 0x03);
  ASSERT_EQ(m.violations().size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.violations()[i].model, "timer");
  EXPECT_EQ(m.violations()[3].model, "machine");
  EXPECT_EQ(m.violations()[3].reg, 0x61u);
  EXPECT_EQ(m.now(), 0u) << "port writes cost no virtual time";
}

TEST(TimerStart, SetsChannelZeroToModeTwoBinaryFullPeriodWhateverTheBiosLeft) {
  for (const unsigned bios : {2u, 3u}) {
    sim::Machine m;
    m.timer.powerOnMode = bios;
    m.Advance(Clock(0x4321));
    platform::SetUpIntervalTimer();
    EXPECT_EQ(m.timer.Mode(), 2u) << "BIOS mode " << bios;
    EXPECT_EQ(m.timer.reload(), 0x10000u);
    EXPECT_EQ(m.timer.CountAt(m.now() + 1000000), 0x10000 - 1193) << "1 ms later, 1193 counts";
    EXPECT_TRUE(m.violations().empty());
  }
}

// The fixed delays of a complete bring-up (the link's waits outside its polling loops), in order.
std::vector<std::uint64_t> FixedDelaysNs(const testing_support::ViewRun& v) {
  std::vector<std::uint64_t> out;
  for (const auto& step : v.run.steps) {
    for (const auto& w : step.waits) {
      if (w.kind == view::Wait::Kind::kFixed) out.push_back(w.durationNs());
    }
  }
  return out;
}

// A delay ends a few readings past its target: 2 us each at the machine's port read cost.
constexpr std::uint64_t kDelayToleranceNs = 12000;

TEST(TimerStart, UnderABiosThatLeavesModeThreeTheStartKeepsEveryWaitAndWithoutItTheyHalve) {
  const auto mode2 = testing_support::RunBringup({"timer-mode=2"});
  const auto mode3 = testing_support::RunBringup({"timer-mode=3"});
  const auto mode3WithoutStart = testing_support::RunBringup({"timer-mode=3"}, {}, false);
  ASSERT_EQ(mode2.status, 0);
  ASSERT_EQ(mode3.status, 0);
  ASSERT_EQ(mode3WithoutStart.status, 0) << "halved waits still bring the model up";

  const auto d2 = FixedDelaysNs(mode2);
  const auto d3 = FixedDelaysNs(mode3);
  const auto halved = FixedDelaysNs(mode3WithoutStart);
  ASSERT_EQ(d2.size(), 3u) << "the link's 100 us wait and its two 50 ms settles";
  ASSERT_EQ(d3.size(), d2.size());
  ASSERT_EQ(halved.size(), d2.size());
  for (std::size_t i = 0; i < d2.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(d3[i]), static_cast<double>(d2[i]), kDelayToleranceNs) << "delay " << i;
    EXPECT_NEAR(static_cast<double>(2 * halved[i]), static_cast<double>(d2[i]), 2 * kDelayToleranceNs)
        << "delay " << i << " lasts half its length without the start's setting";
  }
  EXPECT_NEAR(static_cast<double>(mode3.pc->machine.now()), static_cast<double>(mode2.pc->machine.now()),
              kDelayToleranceNs);
  EXPECT_LT(mode3WithoutStart.pc->machine.now() * 10, mode2.pc->machine.now() * 7) << "the whole run is much shorter";
}

}  // namespace
