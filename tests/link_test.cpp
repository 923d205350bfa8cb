// Initialize and ClearSerialFIFOs on the controller model: the complete access sequence with
// its waits, the shadows, and the three failure lines with what has and has not been written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "support/controller_fixture.h"

namespace {

using testing_support::ControllerRig;
using testing_support::Count;
using testing_support::R;
using testing_support::Script;
using testing_support::W;
using testing_support::Wait;
using Lines = std::vector<std::string>;

using testing_support::Append;

// Steps 2 to 15: up to the write that sets bit 5 of register 0x400.
Lines LinkProgramming() {
  return {W(0x400, 0), W(0x420, 0), W(0x4D8, 8), W(0x460, 0), Wait(100), W(0x460, 1), W(0x460, 3), Wait(50000),
          W(0x420, 2), W(0x40C, 0x7E), W(0x408, 0x3A), W(0x404, 8), W(0x400, 0x10), Wait(50000), W(0x400, 0x30)};
}

// The FIFO clearing of entries [0, count) on a FIFO that is free at every first reading.
Lines FifoEntries(std::uint32_t count) {
  Lines s;
  for (std::uint32_t i = 0; i < count; ++i) Append(s, {Wait(100), R(0x440, 0), W(0x448, i), W(0x444, 2)});
  return s;
}

Lines Repeat(const Lines& lines, std::size_t times) {
  Lines s;
  for (std::size_t i = 0; i < times; ++i) Append(s, lines);
  return s;
}

Lines SuccessfulInitialize(std::uint32_t slotStatus) {
  Lines s = LinkProgramming();
  s.push_back(W(0x450, 0));
  Append(s, FifoEntries(256));
  Append(s, {W(0x428, 3), W(0x42C, 3), W(0x420, 3), Wait(125), R(0x464, 1), W(0x460, 7), Wait(1000),
             R(0x474, slotStatus), W(0x468, 3)});
  return s;
}

int RunInitialize(ControllerRig& rig, std::string& output) {
  testing::internal::CaptureStdout();
  const int status = rig.Initialize();
  output = testing::internal::GetCapturedStdout();
  return status;
}

// A codec that is ready at the first reading and slots valid at the first reading: every
// access once, in order, with the listed waits between them.
TEST(Initialize, MakesEveryAccessOnceInOrderWithItsWaits) {
  ControllerRig rig;
  std::string output;
  EXPECT_EQ(RunInitialize(rig, output), kStatusOk);
  EXPECT_EQ(output, "");
  EXPECT_EQ(Script(rig), SuccessfulInitialize(0x3));

  EXPECT_EQ(rig.hw.regWindow, testing_support::kRegWindowBase);
  EXPECT_EQ(rig.hw.procMemWindow, testing_support::kProcWindowBase);
  EXPECT_EQ(rig.hw.shadow400, 0x30u);
  EXPECT_EQ(rig.hw.shadow404, 8u);
  EXPECT_EQ(rig.hw.shadow408, 0x3Au);
  EXPECT_EQ(rig.hw.shadow40C, 0x7Eu);
  EXPECT_EQ(rig.hw.shadow420, 3u);
  EXPECT_EQ(rig.hw.shadow428, 3u);
  EXPECT_EQ(rig.hw.shadow42C, 3u);
  for (std::size_t i = 0; i < sim::Controller::kFifoEntries; ++i) {
    ASSERT_EQ(rig.controller.fifoEntry(i), 0u) << "FIFO entry " << i;
  }
}

// With the timer read about four times a count, every wait shows its own length to the count
// (at a timer phase that puts the counter's reloads into the two long waits, where each
// counts one count more).
TEST(Initialize, EveryWaitLastsItsOwnTargetToTheCount) {
  ControllerRig rig;
  rig.machine.portInNs = testing_support::kFastPortInNs;
  rig.machine.timer.phaseCounts = 0x8000;
  std::string output;
  EXPECT_EQ(RunInitialize(rig, output), kStatusOk);
  EXPECT_EQ(Script(rig), SuccessfulInitialize(0x3));
}

TEST(Initialize, TakesTheFixedWaitsAndNoMore) {
  ControllerRig rig;
  std::string output;
  ASSERT_EQ(RunInitialize(rig, output), kStatusOk);
  // 100 us + 2 x 50 ms + 256 x 100 us + 125 us + 1000 us of delay, plus the accesses.
  EXPECT_GE(rig.machine.now(), 126825000u);
  EXPECT_LT(rig.machine.now(), 128000000u);
}

// A second call redoes the whole bring-up, and the link comes up again the same way.
TEST(Initialize, ASecondCallRedoesTheBringUp) {
  ControllerRig rig;
  std::string output;
  ASSERT_EQ(RunInitialize(rig, output), kStatusOk);
  const std::size_t mark = rig.machine.trace.events().size();
  EXPECT_EQ(RunInitialize(rig, output), kStatusOk);
  EXPECT_EQ(Script(rig, mark), SuccessfulInitialize(0x3));
}

// Only the two low bits of the slot status register are tested.
TEST(Initialize, AcceptsASlotStatusWithFurtherBitsSet) {
  ControllerRig rig;
  rig.controller.faults.slotValidBits = 0x7;
  std::string output;
  EXPECT_EQ(RunInitialize(rig, output), kStatusOk);
  EXPECT_EQ(Script(rig), SuccessfulInitialize(0x7));
}

// A codec that reports ready late: the loop keeps polling every 125 us and goes on at the
// first reading that shows it.
TEST(Initialize, WaitsForALateCodecReady) {
  ControllerRig rig;
  rig.controller.faults.codecReadyLateNs = 100000000;  // 100 ms
  std::string output;
  ASSERT_EQ(RunInitialize(rig, output), kStatusOk);
  const Lines s = Script(rig);
  const auto start = std::find(s.begin(), s.end(), W(0x420, 3));
  const auto ready = std::find(s.begin(), s.end(), R(0x464, 1));
  ASSERT_NE(ready, s.end());
  const Lines loop(start + 1, ready + 1);
  const std::size_t polls = Count(loop, R(0x464, 0)) + 1;
  EXPECT_GT(polls, 100u);
  EXPECT_LT(polls, 1000u);
  Lines expected = Repeat({Wait(125), R(0x464, 0)}, polls - 1);
  Append(expected, {Wait(125), R(0x464, 1)});
  EXPECT_EQ(loop, expected);
}

struct Failure {
  const char* what;
  void (*fault)(sim::Controller::Faults&);
  const char* line;
  Lines tail;          // the last accesses before the failure line
  Lines neverWritten;  // accesses that must not have happened
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.what; }

class InitializeFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(InitializeFailure, PrintsItsLineAndStopsThere) {
  const Failure& f = GetParam();
  ControllerRig rig;
  f.fault(rig.controller.faults);
  std::string output;
  EXPECT_EQ(RunInitialize(rig, output), 30) << "the interface's code for a link never ready";
  EXPECT_EQ(output, f.line);
  const Lines s = Script(rig);
  ASSERT_GE(s.size(), f.tail.size());
  EXPECT_EQ(Lines(s.end() - static_cast<std::ptrdiff_t>(f.tail.size()), s.end()), f.tail);
  for (const auto& line : f.neverWritten) EXPECT_EQ(Count(s, line), 0u) << line;
  // Nothing is undone: register 0x400 keeps 0x30.
  const auto bit5 = std::find(s.begin(), s.end(), W(0x400, 0x30));
  ASSERT_NE(bit5, s.end());
  for (auto it = bit5 + 1; it != s.end(); ++it) EXPECT_NE(it->substr(0, 5), "W 400") << *it;
}

Lines FifoFailureTail() {
  // The operation on entry 16 never ends: the FIFO is still busy at all five readings for
  // entry 17, 100 us apart, and nothing follows.
  Lines s = {W(0x448, 16), W(0x444, 2)};
  Append(s, Repeat({Wait(100), R(0x440, 2)}, 5));
  return s;
}

Lines CodecReadyFailureTail() {
  Lines s = {W(0x448, 255), W(0x444, 2), W(0x428, 3), W(0x42C, 3), W(0x420, 3)};
  Append(s, Repeat({Wait(125), R(0x464, 0)}, 1000));
  return s;
}

Lines SlotFailureTail(std::uint32_t slots) {
  Lines s = {Wait(125), R(0x464, 1), W(0x460, 7)};
  Append(s, Repeat({Wait(1000), R(0x474, slots)}, 1000));
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InitializeFailure,
    ::testing::Values(
        Failure{"fifo_entry_stays_busy", [](sim::Controller::Faults& f) { f.stuckFifoEntry = 16; },
                "Initialize() Clear Serial FIFOs failed.", FifoFailureTail(),
                {W(0x448, 17), W(0x428, 3), W(0x42C, 3), W(0x420, 3), W(0x460, 7), W(0x468, 3)}},
        Failure{"codec_never_ready", [](sim::Controller::Faults& f) { f.codecReadyNever = true; },
                "Initialize() Never read Codec Ready from AC97.", CodecReadyFailureTail(), {W(0x460, 7), W(0x468, 3)}},
        Failure{"no_slot_valid", [](sim::Controller::Faults& f) { f.slotValidBits = 0; },
                "Initialize() Never sampled ISV3 & ISV4 from AC97.", SlotFailureTail(0), {W(0x468, 3)}},
        Failure{"only_isv3", [](sim::Controller::Faults& f) { f.slotValidBits = sim::Controller::kIsv3; },
                "Initialize() Never sampled ISV3 & ISV4 from AC97.", SlotFailureTail(1), {W(0x468, 3)}},
        Failure{"only_isv4", [](sim::Controller::Faults& f) { f.slotValidBits = sim::Controller::kIsv4; },
                "Initialize() Never sampled ISV3 & ISV4 from AC97.", SlotFailureTail(2), {W(0x468, 3)}}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.what); });

// Called with bit 5 of shadow400 clear, the routine sets it in register 0x400 for the
// clearing and writes the shadow back afterwards, also when an entry never becomes free.
TEST(ClearSerialFIFOs, SetsBit5ForTheClearingAndRestoresRegister400) {
  ControllerRig rig;
  rig.OpenWindows();
  rig.hw.shadow400 = 0x10;
  EXPECT_EQ(rig.hw.ClearSerialFIFOs(), kStatusOk);
  Lines expected = {W(0x400, 0x30), W(0x450, 0)};
  Append(expected, FifoEntries(256));
  expected.push_back(W(0x400, 0x10));
  EXPECT_EQ(Script(rig), expected);
  EXPECT_EQ(rig.hw.shadow400, 0x10u) << "the shadow itself is not changed";
  for (std::size_t i = 0; i < sim::Controller::kFifoEntries; ++i) ASSERT_EQ(rig.controller.fifoEntry(i), 0u) << i;
}

TEST(ClearSerialFIFOs, EndsAtAnEntryThatStaysBusyAfterRestoringRegister400) {
  ControllerRig rig;
  rig.OpenWindows();
  rig.hw.shadow400 = 0x10;
  rig.controller.faults.stuckFifoEntry = 3;
  EXPECT_EQ(rig.hw.ClearSerialFIFOs(), 30) << "the interface's code for a link never ready";
  Lines expected = {W(0x400, 0x30), W(0x450, 0)};
  Append(expected, FifoEntries(3));
  Append(expected, {Wait(100), R(0x440, 0), W(0x448, 3), W(0x444, 2)});
  Append(expected, Repeat({Wait(100), R(0x440, 2)}, 5));
  expected.push_back(W(0x400, 0x10));
  EXPECT_EQ(Script(rig), expected);
}

// With bit 5 already set (as Initialize calls it), register 0x400 is not written at all.
TEST(ClearSerialFIFOs, LeavesRegister400AloneWhenBit5IsSet) {
  ControllerRig rig;
  rig.OpenWindows();
  rig.hw.shadow400 = 0x30;
  rig.hw.WriteRegister(0x400, rig.hw.shadow400);
  rig.machine.trace.Clear();
  rig.controller.faults.stuckFifoEntry = 200;
  EXPECT_NE(rig.hw.ClearSerialFIFOs(), kStatusOk);
  const Lines s = Script(rig);
  EXPECT_EQ(s.front(), W(0x450, 0));
  EXPECT_EQ(s.back(), R(0x440, 2));
  for (const auto& line : s) EXPECT_NE(line.substr(0, 5), "W 400") << line;
}

}  // namespace
