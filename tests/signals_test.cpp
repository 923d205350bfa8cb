// The models' own signal records: a signal's value from a moment on with the changes its model
// has scheduled, a scheduled change voided when a later change overtakes it; and on real runs,
// Codec Ready, the slot valid bits and the codec command interface as the controller recorded
// them, against the controller's own timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/controller.h"
#include "sim/trace.h"
#include "support/view_run.h"

namespace {

using sim::Signal;
using Changes = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

// The changes of one signal that stand, in time order.
Changes Of(const sim::Trace& trace, Signal signal, std::uint8_t unit = 0) {
  Changes out;
  for (const sim::SignalChange& c : trace.signals()) {
    if (c.signal == signal && c.unit == unit && !c.voided) out.emplace_back(c.t_ns, c.value);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

TEST(Signals, ScheduledChangesStandUntilALaterChangeOvertakesThem) {
  sim::Trace trace;
  trace.SetSignal(Signal::kFifoBusy, 0, 100, 1, {{751, 0}});
  EXPECT_EQ(Of(trace, Signal::kFifoBusy), (Changes{{100, 1}, {751, 0}}));
  // The same value and schedule again: nothing new.
  trace.SetSignal(Signal::kFifoBusy, 0, 300, 1, {{751, 0}});
  EXPECT_EQ(trace.signals().size(), 2u);
  // Cleared early at 500: the fall at 751 never happens.
  trace.SetSignal(Signal::kFifoBusy, 0, 500, 0);
  EXPECT_EQ(Of(trace, Signal::kFifoBusy), (Changes{{100, 1}, {500, 0}}));
  // A scheduled change that came due stands, and is the value from then on.
  trace.SetSignal(Signal::kFifoBusy, 0, 600, 1, {{1251, 0}});
  trace.SetSignal(Signal::kFifoBusy, 0, 2000, 0);
  EXPECT_EQ(Of(trace, Signal::kFifoBusy), (Changes{{100, 1}, {500, 0}, {600, 1}, {1251, 0}}));
  // Units are signals of their own; never-scheduled changes are left out.
  trace.SetSignal(Signal::kCodecRegister, 0x26, 0, 0x000F, {{sim::kNeverNs, 0}});
  EXPECT_EQ(Of(trace, Signal::kCodecRegister, 0x26), (Changes{{0, 0x000F}}));
  EXPECT_TRUE(Of(trace, Signal::kCodecRegister, 0x02).empty());
  // Nothing while recording is off.
  trace.enabled = false;
  trace.SetSignal(Signal::kCodecReady, 0, 0, 1);
  EXPECT_TRUE(Of(trace, Signal::kCodecReady).empty());
}

TEST(Signals, CodecReadyAndTheSlotsRiseWhenTheControllerSaysTheyDo) {
  using sim::Controller;
  const testing_support::ViewRun v = testing_support::RunBringup();
  ASSERT_EQ(v.status, 0);
  const sim::Trace& trace = v.pc->machine.trace;
  const std::uint64_t link = v.pc->controller.linkRunningSince();
  const std::uint64_t ready = link + Controller::kCodecReadyNs;
  EXPECT_EQ(Of(trace, Signal::kCodecReady), (Changes{{0, 0}, {ready, 1}}));
  // ISV3 first, ISV4 a frame later.
  const Changes slots = Of(trace, Signal::kSlotValid);
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[1].second, Controller::kIsv3);
  EXPECT_EQ(slots[2].second, Controller::kIsv3 | Controller::kIsv4);
  const std::uint64_t frame = 1000000000ull / Controller::kFramesPerSecond;
  EXPECT_GE(slots[1].first, ready + Controller::kSlot3ValidFrames * frame);
  EXPECT_EQ(slots[2].first - slots[1].first, (Controller::kSlot4ValidFrames - Controller::kSlot3ValidFrames) * frame);

  // Without Codec Ready nothing rises; with slot 3 only, the slots show ISV3 alone.
  const testing_support::ViewRun never = testing_support::RunBringup({"codec-never-ready"});
  EXPECT_EQ(Of(never.pc->machine.trace, Signal::kCodecReady), (Changes{{0, 0}}));
  const testing_support::ViewRun isv3 = testing_support::RunBringup({"isv3-only"});
  EXPECT_EQ(Of(isv3.pc->machine.trace, Signal::kSlotValid).back().second, Controller::kIsv3);
}

TEST(Signals, EveryCodecCommandIsBusyUntilItsSlotWasSentAndAReadsDataArrivesAFrameLater) {
  using sim::Controller;
  const testing_support::ViewRun v = testing_support::RunBringup();
  const sim::Trace& trace = v.pc->machine.trace;
  const std::uint64_t link = v.pc->controller.linkRunningSince();
  const std::uint64_t frameNs = 1000000000ull / Controller::kFramesPerSecond;
  const Changes busy = Of(trace, Signal::kCodecBusy);
  const Changes transfer = Of(trace, Signal::kCodecTransfer);
  const Changes arrived = Of(trace, Signal::kReadDataArrived);
  // 21 transfers of a complete run: 7 in the converters' power-up, 14 in the mixer.
  std::vector<std::uint64_t> rises, falls;
  for (const auto& [t, value] : busy) (value != 0 ? rises : falls).push_back(t);
  ASSERT_EQ(rises.size(), 21u);
  ASSERT_EQ(falls.size(), 1u + 21u);  // the value at power-on, then one fall per transfer
  std::size_t reads = 0;
  for (std::size_t k = 0; k < rises.size(); ++k) {
    SCOPED_TRACE(k);
    // Busy ends the slot-2 time into the first frame that starts after the command.
    const std::uint64_t frame = (rises[k] - link) / frameNs + 1;
    const std::uint64_t end = link + frame * 1000000000ull / Controller::kFramesPerSecond + Controller::kSlot2EndNs;
    EXPECT_EQ(falls[k + 1], end);
    // The transfer in flight says what it is for as long as busy is set.
    const auto at = std::find_if(transfer.begin(), transfer.end(), [&](const auto& c) { return c.first == rises[k]; });
    ASSERT_NE(at, transfer.end());
    EXPECT_NE(at->second & sim::kTransferActive, 0u);
    if ((at->second & sim::kTransferRead) == 0) continue;
    EXPECT_EQ(at->second & 0x7Fu, 0x26u);  // the reads of a complete run are the power-downs
    const auto data = std::find_if(arrived.begin(), arrived.end(), [&](const auto& c) { return c.first > rises[k] && c.second == 1; });
    ASSERT_NE(data, arrived.end());
    EXPECT_EQ(data->first, link + (frame + 1) * 1000000000ull / Controller::kFramesPerSecond + Controller::kSlot2EndNs);
    ++reads;
  }
  EXPECT_EQ(reads, 4u);
}

}  // namespace
