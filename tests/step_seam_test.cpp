// The step seam: every step operation of the bring-up, reached through its link-time wrapper,
// marks the machine with its entry and its return, in the bring-up's order, with the result it
// returned; a step that fails before its first access is marked all the same.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shared/step_table.h"

#include "support/view_run.h"

namespace {

using testing_support::RunBringup;
using testing_support::ViewRun;

struct Mark {
  std::string step;
  bool end;
  std::int64_t result;
  bool operator==(const Mark&) const = default;
};

std::vector<Mark> Marks(const ViewRun& v) {
  std::vector<Mark> marks;
  for (const sim::StepMark& m : v.pc->machine.stepMarks()) marks.push_back({m.step, m.end, m.result});
  return marks;
}

// Entry and return of each of `steps`, each returning 0.
std::vector<Mark> Pairs(const std::vector<std::string>& steps) {
  std::vector<Mark> marks;
  for (const auto& s : steps) {
    marks.push_back({s, false, 0});
    marks.push_back({s, true, 0});
  }
  return marks;
}

const std::vector<std::string> kAllSteps = {
    "OpenPciDevice",     "Initialize",         "ProcReset",        "DownloadImage",        "ClearTaskWord2A4",
    "ClearTaskWord64",   "PowerUpDac",         "PowerUpAdc",       "AllocateAudioBuffers", "SetPlaySampleRate",
    "SetCaptureSampleRate", "ProcStart",       "SetupMixer",       "RestoreTaskWord64",    "RestoreTaskWord2A4",
};

TEST(StepSeam, CompleteRunMarksEveryStepInOrderWithItsResult) {
  const ViewRun v = RunBringup();
  ASSERT_EQ(v.status, 0);
  EXPECT_EQ(Marks(v), Pairs(kAllSteps));
  // Marks carry the virtual time and the place in the trace: the entry of a step lies at or
  // before its first access, the return at or after its last.
  const auto& marks = v.pc->machine.stepMarks();
  const auto& events = v.pc->machine.trace.events();
  for (std::size_t k = 0; k + 1 < marks.size(); k += 2) {
    SCOPED_TRACE(marks[k].step);
    EXPECT_LE(marks[k].eventIndex, marks[k + 1].eventIndex);
    EXPECT_LE(marks[k].t_ns, marks[k + 1].t_ns);
    if (marks[k].eventIndex < events.size()) {
      EXPECT_LE(marks[k].t_ns, events[marks[k].eventIndex].t_ns);
    }
  }
  // The link bring-up's marks bracket its own accesses: the write of 0 to register 0x400 is
  // the first, at the entry's time.
  const sim::StepMark& init = marks[2];
  ASSERT_EQ(std::string(init.step), "Initialize");
  const sim::Event& first = events[init.eventIndex];
  EXPECT_EQ(first.op, sim::Op::kMmioWrite);
  EXPECT_EQ(first.offset, 0x400u);
  EXPECT_EQ(first.t_ns, init.t_ns);
}

struct Ending {
  std::vector<std::string> faults;
  std::vector<std::string> rates;
  std::size_t stepsBefore;  // steps of kAllSteps that completed before the failing one
  std::int64_t result;      // the failing step's result
  bool accessFree;          // the failing step made no platform access (the heap may answer)
};

TEST(StepSeam, FailingStepIsMarkedWithItsResultAndIsTheLastMark) {
  const std::vector<Ending> endings = {
      {{"no-controller"}, {}, 0, 1, false},
      {{"fifo-stuck"}, {}, 1, 30, false},
      {{"audio-block-memory"}, {}, 8, 1, true},
      {{}, {"48000", "70000"}, 9, 6, true},
      {{}, {"5333"}, 10, 6, true},
      {{"runfr-stuck"}, {}, 11, 30, false},
      {{"codec-busy-from=8"}, {}, 12, 1, false},
  };
  for (const Ending& e : endings) {
    const ViewRun v = RunBringup(e.faults, e.rates);
    const std::string what = e.faults.empty() ? e.rates.back() : e.faults.front();
    ASSERT_EQ(v.status, 1) << what;
    std::vector<Mark> expected = Pairs({kAllSteps.begin(), kAllSteps.begin() + static_cast<long>(e.stepsBefore)});
    expected.push_back({kAllSteps[e.stepsBefore], false, 0});
    expected.push_back({kAllSteps[e.stepsBefore], true, e.result});
    EXPECT_EQ(Marks(v), expected) << what;
    const auto& marks = v.pc->machine.stepMarks();
    const auto& events = v.pc->machine.trace.events();
    bool accessFree = true;
    for (std::size_t i = marks[marks.size() - 2].eventIndex; i < marks.back().eventIndex; ++i) {
      accessFree = accessFree && events[i].op == sim::Op::kHeapNew;
    }
    EXPECT_EQ(accessFree, e.accessFree) << what;
  }
}

TEST(StepSeam, ZeroWindowMarksTheRestoreOfTheConfiguration) {
  const ViewRun v = RunBringup({"bar1-zero"});
  ASSERT_EQ(v.status, 1);
  // RestoreConfig returns true when every write was taken.
  EXPECT_EQ(Marks(v), (std::vector<Mark>{{"OpenPciDevice", false, 0},
                                         {"OpenPciDevice", true, 0},
                                         {"RestoreConfig", false, 0},
                                         {"RestoreConfig", true, 1}}));
}

TEST(StepSeam, NoMarkWithoutAStepOperation) {
  const ViewRun v = RunBringup({"no-adapter-memory"});
  ASSERT_EQ(v.status, 1);
  EXPECT_TRUE(v.pc->machine.stepMarks().empty());
}

// The step table (shared/step_table.h) that both seams, the image runner and the views read
// holds each step the runs mark, once, and no step that no run marks.
TEST(StepSeam, TheStepTableHoldsEveryMarkedStepOnce) {
  std::set<std::string> marked;
  for (const ViewRun& v : {RunBringup(), RunBringup({"bar1-zero"})}) {
    for (const Mark& m : Marks(v)) marked.insert(m.step);
  }
  std::multiset<std::string> rows;
  for (const shared::StepOperation& op : shared::kSteps) rows.insert(op.name);
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), marked);
  EXPECT_EQ(rows.size(), marked.size()) << "a step in two rows";
}

}  // namespace
