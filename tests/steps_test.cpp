// The bring-up's steps as bringup-sim shows them from the step seam's marks on real runs: where
// each begins and ends, the failing step of every way a run can fail, the waits inside the
// steps with their polls and virtual time, and the accesses counted per step.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/controller.h"
#include "sim/machine.h"
#include "sim/processor.h"
#include "steps.h"
#include "support/controller_fixture.h"
#include "support/trace_query.h"
#include "support/fault_matrix.h"
#include "support/view_run.h"

namespace {

using sim::Event;
using sim::Op;
using testing_support::RunBringup;
using testing_support::ViewRun;
using view::Outcome;
using view::Step;
using view::StepId;
using view::Wait;

constexpr std::uint64_t kUs = 1000;
constexpr std::uint64_t kMs = 1000 * kUs;

const Step* FindStep(const view::Run& run, StepId id) {
  for (const Step& s : run.steps) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

std::vector<StepId> Ids(const view::Run& run) {
  std::vector<StepId> ids;
  for (const Step& s : run.steps) ids.push_back(s.id);
  return ids;
}

const Wait* FindPoll(const Step& s, const std::string& purpose) {
  for (const Wait& w : s.waits) {
    if (w.kind == Wait::Kind::kPoll && w.purpose == purpose) return &w;
  }
  return nullptr;
}

std::vector<const Wait*> Fixed(const Step& s) {
  std::vector<const Wait*> out;
  for (const Wait& w : s.waits) {
    if (w.kind == Wait::Kind::kFixed) out.push_back(&w);
  }
  return out;
}

// What the first event of a step is: an operation, its window and offset, and the value.
struct FirstAccess {
  StepId step;
  Op op;
  const char* region;  // null: not a window access
  std::uint32_t offset;
  std::optional<std::uint32_t> value;
  std::optional<std::uint32_t> biosEax;  // the BIOS call's EAX in
};

TEST(Steps, CompleteRunHasEveryStepInTheBringupOrderEachBeginningAtItsMarker) {
  const ViewRun v = RunBringup();
  ASSERT_EQ(v.status, 0);
  const view::Run& run = v.run;
  // The driver's own accesses: the HW's heap request and the enabling of the function
  // between OpenPciDevice and Initialize.
  const std::vector<StepId> expected = {
      StepId::kOpenPciDevice,              StepId::kDriver,       StepId::kInitialize,
      StepId::kProcReset,        StepId::kDownloadImage,          StepId::kClearTaskWord2A4, StepId::kClearTaskWord64,
      StepId::kPowerUpDac,       StepId::kPowerUpAdc,        StepId::kAllocateAudioBuffers, StepId::kSetPlaySampleRate,
      StepId::kSetCaptureSampleRate,      StepId::kProcStart,         StepId::kSetupMixer,   StepId::kRestoreTaskWord64,
      StepId::kRestoreTaskWord2A4,
  };
  EXPECT_EQ(Ids(run), expected);
  EXPECT_FALSE(run.failed);
  EXPECT_EQ(run.FailingStep(), nullptr);

  // The steps cover the run without gaps: every event belongs to exactly one step, but for the
  // Adapter's heap request before the first.
  const auto& ev = v.pc->machine.trace.events();
  ASSERT_FALSE(run.steps.empty());
  EXPECT_EQ(run.steps.front().firstEvent, 1u);
  EXPECT_EQ(ev[0].op, Op::kHeapNew);
  EXPECT_EQ(run.steps.front().beginNs, 0u);
  EXPECT_EQ(run.steps.back().endEvent, ev.size());
  EXPECT_EQ(run.steps.back().endNs, v.pc->machine.now());
  for (std::size_t k = 0; k + 1 < run.steps.size(); ++k) {
    EXPECT_EQ(run.steps[k].endEvent, run.steps[k + 1].firstEvent) << run.steps[k].name();
    EXPECT_EQ(run.steps[k].endNs, run.steps[k + 1].beginNs) << run.steps[k].name();
    EXPECT_FALSE(run.steps[k].failed);
    EXPECT_TRUE(run.steps[k].traced) << run.steps[k].name();
  }

  // The enabling of the function: the driver's PCI BIOS calls after OpenPciDevice, after the
  // HW's heap request.
  const Step& enable = run.steps[1];
  ASSERT_EQ(enable.endEvent - enable.firstEvent, 5u);
  EXPECT_EQ(ev[enable.firstEvent].op, Op::kHeapNew);
  EXPECT_EQ(v.pc->machine.trace.Bios(ev[enable.firstEvent + 1]).in.eax & 0xFFFFu, 0xB108u);
  EXPECT_EQ(enable.accesses.biosCalls, 4u);

  const FirstAccess firsts[] = {
      {StepId::kOpenPciDevice, Op::kHeapNew, nullptr, 0, {}, {}},  // the PciDevice, then the scan
      {StepId::kInitialize, Op::kMmioWrite, "reg", 0x400, 0, {}},
      {StepId::kProcReset, Op::kMmioWrite, "proc", 0x30000, 0x40, {}},
      {StepId::kDownloadImage, Op::kMmioWrite, "proc", 0x0, {}, {}},
      {StepId::kClearTaskWord2A4, Op::kMmioRead, "proc", 0x2A4, {}, {}},
      {StepId::kClearTaskWord64, Op::kMmioRead, "proc", 0x64, {}, {}},
      {StepId::kPowerUpDac, Op::kMmioRead, "reg", 0x47C, {}, {}},  // the codec read's discarding read
      {StepId::kPowerUpAdc, Op::kMmioRead, "reg", 0x47C, {}, {}},
      {StepId::kAllocateAudioBuffers, Op::kHeapNew, nullptr, 0, {}, {}},
      {StepId::kSetPlaySampleRate, Op::kMmioWrite, "proc", 0x288, {}, {}},
      {StepId::kSetCaptureSampleRate, Op::kMmioWrite, "proc", 0x2C8, {}, {}},
      {StepId::kProcStart, Op::kMmioWrite, "proc", 0x30030, 0xADF, {}},
      {StepId::kSetupMixer, Op::kMmioWrite, "reg", 0x46C, 0x1A, {}},  // the Record Select write
      {StepId::kRestoreTaskWord64, Op::kMmioRead, "proc", 0x64, {}, {}},
      {StepId::kRestoreTaskWord2A4, Op::kMmioRead, "proc", 0x2A4, {}, {}},
  };
  for (const FirstAccess& f : firsts) {
    const Step* s = FindStep(run, f.step);
    ASSERT_NE(s, nullptr) << view::StepName(f.step);
    const Event& e = ev[s->firstEvent];
    SCOPED_TRACE(std::string(s->name()) + ": " + testing_support::Describe(v.pc->machine, e));
    EXPECT_EQ(e.op, f.op);
    if (f.region != nullptr) {
      ASSERT_GE(e.region, 0);
      EXPECT_EQ(v.pc->machine.regions()[static_cast<std::size_t>(e.region)].name, f.region);
      EXPECT_EQ(e.offset, f.offset);
    }
    if (f.value) {
      EXPECT_EQ(e.value, *f.value);
    }
    if (f.biosEax) {
      EXPECT_EQ(v.pc->machine.trace.Bios(e).in.eax & 0xFFFFu, *f.biosEax);
    }
  }

  // And each step ends with its own last access.
  const Step& init = *FindStep(run, StepId::kInitialize);
  const Event& lastOfInit = ev[init.endEvent - 1];
  EXPECT_EQ(lastOfInit.op, Op::kMmioWrite);
  EXPECT_EQ(lastOfInit.offset, 0x468u);
  EXPECT_EQ(lastOfInit.value, 3u);
  const Step& reset = *FindStep(run, StepId::kProcReset);
  EXPECT_EQ(ev[reset.endEvent - 1].offset, 0x30030u);
  const Step& dac = *FindStep(run, StepId::kPowerUpDac);
  std::vector<std::uint32_t> dacCodecWrites;
  for (std::size_t i = dac.firstEvent; i < dac.endEvent; ++i) {
    if (ev[i].op == Op::kCodecWrite) dacCodecWrites.push_back(ev[i].address);
  }
  EXPECT_EQ(dacCodecWrites, (std::vector<std::uint32_t>{0x26, 0x18}));
}

TEST(Steps, StepAtGivesTheStepInProgress) {
  const ViewRun v = RunBringup();
  const view::Run& run = v.run;
  for (const Step& s : run.steps) {
    EXPECT_EQ(run.StepAt(s.beginNs), &s) << s.name();
    if (s.durationNs() > 1) {
      EXPECT_EQ(run.StepAt(s.endNs - 1), &s);
    }
  }
  EXPECT_EQ(run.StepAt(run.endNs)->id, StepId::kRestoreTaskWord2A4);
}

struct Failure {
  std::vector<std::string> faults;
  std::vector<std::string> rates;
  StepId step;
  bool traced;  // whether the failing step made accesses of its own
  std::string note;
};

TEST(Steps, EveryFailingRunEndsWithItsFailingStep) {
  const std::vector<Failure> failures = {
      {{"no-adapter-memory"}, {}, StepId::kDriver, false, "the heap refused a block of 24 bytes"},
      {{"no-bios32"}, {}, StepId::kOpenPciDevice, true, "no usable BIOS32 Service Directory"},
      {{"pci-service-absent"}, {}, StepId::kOpenPciDevice, true, "reports no PCI service (AL=80h)"},
      {{"no-controller"}, {}, StepId::kOpenPciDevice, true, "function B102h set carry (return code 86h)"},
      {{"config-read-fails"}, {}, StepId::kOpenPciDevice, true, "function B10Ah set carry"},
      {{"no-hw-memory"}, {}, StepId::kDriver, false, "the heap refused a block of"},
      {{"bar0-zero"}, {}, StepId::kRestoreConfig, true, "a window address is zero"},
      {{"bar1-zero"}, {}, StepId::kRestoreConfig, true, "a window address is zero"},
      {{"fifo-stuck"}, {}, StepId::kInitialize, true, "FIFO free not seen: 5 polls of the FIFO status register 0x440"},
      {{"codec-never-ready"}, {}, StepId::kInitialize, true, "Codec Ready not seen: 1000 polls"},
      {{"isv-never"}, {}, StepId::kInitialize, true, "ISV3 and ISV4 not seen: 1000 polls"},
      {{"isv3-only"}, {}, StepId::kInitialize, true, "ISV3 and ISV4 not seen: 1000 polls"},
      {{"audio-block-memory"}, {}, StepId::kAllocateAudioBuffers, false, "the heap refused a block of 8191 bytes"},
      {{}, {"48000", "70000"}, StepId::kSetPlaySampleRate, false, "returned 6 before its first access"},
      {{}, {"5333"}, StepId::kSetCaptureSampleRate, false, "returned 6 before its first access"},
      {{}, {"48001"}, StepId::kSetCaptureSampleRate, false, "returned 6 before its first access"},
      {{"runfr-stuck"}, {}, StepId::kProcStart, true, "SPCR_RUNFR clear not seen: 25 polls"},
      {{"codec-busy-from=1"}, {}, StepId::kSetupMixer, true, "codec write of register 0x1a did not complete"},
  };
  for (const Failure& f : failures) {
    const ViewRun v = RunBringup(f.faults, f.rates);
    const std::string what = view::StepName(f.step);
    ASSERT_EQ(v.status, 1) << what;
    const view::Run& run = v.run;
    EXPECT_TRUE(run.failed) << what;
    const Step* failing = run.FailingStep();
    ASSERT_NE(failing, nullptr) << what;
    EXPECT_EQ(failing->id, f.step) << what;
    EXPECT_EQ(failing, &run.steps.back()) << what;
    EXPECT_EQ(failing->traced, f.traced) << what;
    EXPECT_NE(failing->note.find(f.note), std::string::npos) << what << ": " << failing->note;
    if (!f.traced) {
      // Nothing but the heap's answer between its marks, at the end of the run.
      EXPECT_EQ(failing->beginNs, run.endNs) << what;
      EXPECT_EQ(failing->endNs, run.endNs) << what;
      const auto& ev = v.pc->machine.trace.events();
      for (std::size_t i = failing->firstEvent; i < failing->endEvent; ++i) {
        EXPECT_EQ(ev[i].op, Op::kHeapNew) << what;
      }
    }
    for (const Step& s : run.steps) {
      if (&s != failing) {
        EXPECT_FALSE(s.failed) << what << ": " << s.name();
      }
    }
  }
}

TEST(Steps, CodecBusyFromTheMixersThirdWriteFailsTheMixerThere) {
  // The accesses before the mixer, counted on a complete run, place the fault on the third
  // mixer write (Master Volume, after Record Select and Record Gain).
  const ViewRun complete = RunBringup();
  std::uint32_t before = 0;
  for (const Step& s : complete.run.steps) {
    if (s.id == StepId::kSetupMixer) break;
    before += s.codec.count();
  }
  const ViewRun v = RunBringup({"codec-busy-from=" + std::to_string(before + 3)});
  ASSERT_EQ(v.status, 1);
  const Step* failing = v.run.FailingStep();
  ASSERT_NE(failing, nullptr);
  EXPECT_EQ(failing->id, StepId::kSetupMixer);
  EXPECT_NE(failing->note.find("codec write of register 0x02 did not complete (10 busy polls"), std::string::npos)
      << failing->note;
  EXPECT_EQ(failing->codec.writes, 3u);
  EXPECT_EQ(failing->codec.unfinished, 1u);
  EXPECT_EQ(failing->codec.maxBusyPolls, 10u);
}

struct Poll {
  std::vector<std::string> faults;
  StepId step;
  std::string purpose;
  std::uint32_t loops;
  std::uint32_t lastPolls;
  Outcome outcome;
  std::uint64_t delayNs;  // the delay before each reading
};

TEST(Steps, PollingLoopsCountTheirPollsAndTheirTime) {
  const std::vector<Poll> polls = {
      {{}, StepId::kInitialize, "FIFO free", 256, 1, Outcome::kMet, 100 * kUs},
      {{}, StepId::kInitialize, "Codec Ready", 1, 1, Outcome::kMet, 125 * kUs},
      {{}, StepId::kInitialize, "ISV3 and ISV4", 1, 1, Outcome::kMet, 1000 * kUs},
      {{}, StepId::kPowerUpDac, "DAC ready", 1, 1, Outcome::kMet, 125 * kUs},
      {{}, StepId::kPowerUpAdc, "ADC ready", 1, 1, Outcome::kMet, 125 * kUs},
      {{}, StepId::kProcStart, "SPCR_RUNFR clear", 1, 1, Outcome::kMet, 125 * kUs},
      {{"fifo-stuck"}, StepId::kInitialize, "FIFO free", 2, 5, Outcome::kNotMet, 100 * kUs},
      {{"codec-never-ready"}, StepId::kInitialize, "Codec Ready", 1, 1000, Outcome::kNotMet, 125 * kUs},
      {{"isv3-only"}, StepId::kInitialize, "ISV3 and ISV4", 1, 1000, Outcome::kNotMet, 1000 * kUs},
      {{"dac-never-ready"}, StepId::kPowerUpDac, "DAC ready", 1, 32, Outcome::kNotMet, 125 * kUs},
      {{"adc-never-ready"}, StepId::kPowerUpAdc, "ADC ready", 1, 32, Outcome::kNotMet, 125 * kUs},
      {{"runfr-stuck"}, StepId::kProcStart, "SPCR_RUNFR clear", 1, 25, Outcome::kNotMet, 125 * kUs},
  };
  for (const Poll& p : polls) {
    const ViewRun v = RunBringup(p.faults);
    const std::string what = (p.faults.empty() ? std::string("complete") : p.faults[0]) + ": " + p.purpose;
    const Step* s = FindStep(v.run, p.step);
    ASSERT_NE(s, nullptr) << what;
    const Wait* w = FindPoll(*s, p.purpose);
    ASSERT_NE(w, nullptr) << what;
    EXPECT_EQ(w->loops, p.loops) << what;
    EXPECT_EQ(w->lastPolls, p.lastPolls) << what;
    EXPECT_EQ(w->outcome, p.outcome) << what;
    EXPECT_TRUE(w->lastValueKnown) << what;
    // Each poll waits its delay first; the loop lies inside its step.
    EXPECT_GE(w->durationNs(), w->polls * p.delayNs) << what;
    EXPECT_GE(w->beginNs, s->beginNs) << what;
    EXPECT_LE(w->endNs, s->endNs) << what;
  }
}

TEST(Steps, InitializeHasItsThreeFixedWaitsBetweenTheWritesTheyFollow) {
  const ViewRun v = RunBringup();
  const auto& ev = v.pc->machine.trace.events();
  const Step& init = *FindStep(v.run, StepId::kInitialize);
  const std::vector<const Wait*> fixed = Fixed(init);
  ASSERT_EQ(fixed.size(), 3u);
  const std::uint64_t nominal[] = {100 * kUs, 50 * kMs, 50 * kMs};
  // The accesses each delay ends at: the codec control register's 1, register 0x420's 2,
  // register 0x400's 0x30.
  const std::pair<std::uint32_t, std::uint32_t> after[] = {{0x460, 1}, {0x420, 2}, {0x400, 0x30}};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_GE(fixed[k]->durationNs(), nominal[k]);
    EXPECT_LT(fixed[k]->durationNs(), nominal[k] + 10 * kUs);  // a few timer readings late at most
    const Event& next = ev[v.run.items[fixed[k]->endItem].first];
    EXPECT_EQ(next.op, Op::kMmioWrite);
    EXPECT_EQ(next.offset, after[k].first);
    EXPECT_EQ(next.value, after[k].second);
    EXPECT_EQ(next.t_ns, fixed[k]->endNs);
  }
  // The link bring-up dominates a complete run.
  EXPECT_GT(init.durationNs(), 127 * kMs);
  EXPECT_GT(init.durationNs() * 10, v.run.endNs * 9);
  // No other step of a complete run has a fixed wait.
  for (const Step& s : v.run.steps) {
    if (s.id != StepId::kInitialize) {
      EXPECT_TRUE(Fixed(s).empty()) << s.name();
    }
  }
}

TEST(Steps, CodecTransfersCountTheirOwnPolls) {
  const ViewRun complete = RunBringup();
  const Step& mixer = *FindStep(complete.run, StepId::kSetupMixer);
  EXPECT_EQ(mixer.codec.writes, 14u);
  EXPECT_EQ(mixer.codec.reads, 0u);
  EXPECT_EQ(mixer.codec.unfinished, 0u);
  EXPECT_EQ(mixer.accesses.codecWrites, 14u);
  EXPECT_GE(mixer.codec.busyPolls, 14u);
  const Step& dac = *FindStep(complete.run, StepId::kPowerUpDac);
  EXPECT_EQ(dac.codec.reads, 2u);  // the first read of 26h and the one poll
  EXPECT_EQ(dac.codec.writes, 2u);
  EXPECT_GE(dac.codec.dataPolls, dac.codec.reads);

  // With the command interface stuck from the first access, every transfer runs its ten
  // busy polls and none reaches the codec.
  const ViewRun stuck = RunBringup({"codec-busy-from=1"});
  for (StepId id : {StepId::kPowerUpDac, StepId::kPowerUpAdc}) {
    const Step& s = *FindStep(stuck.run, id);
    EXPECT_EQ(s.codec.unfinished, s.codec.count()) << s.name();
    EXPECT_EQ(s.codec.busyPolls, 10 * s.codec.count()) << s.name();
    EXPECT_EQ(s.codec.dataPolls, 0u) << s.name();
    EXPECT_EQ(s.accesses.codecReads + s.accesses.codecWrites, 0u) << s.name();
    // The converter's ready loop still runs to its bound, on reads that never answer.
    const Wait* w = FindPoll(s, id == StepId::kPowerUpDac ? "DAC ready" : "ADC ready");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->polls, 32u);
    EXPECT_FALSE(w->lastValueKnown);
    EXPECT_EQ(w->outcome, Outcome::kUnknown);
  }
}

TEST(Steps, AccessesAreCountedPerStepAndWindow) {
  const ViewRun v = RunBringup();
  view::Accesses total;
  for (const Step& s : v.run.steps) total.Add(s.accesses);
  const std::uint32_t sum = total.regReads + total.regWrites + total.procReads + total.procWrites +
                            total.otherReads + total.otherWrites + total.codecReads + total.codecWrites +
                            total.biosReads + total.biosCalls + total.timerReads + total.physAddr +
                            total.heapRequests;
  // Every event but the Adapter's heap request, which comes before the first step.
  EXPECT_EQ(sum + 1, v.pc->machine.trace.events().size());

  const Step& download = *FindStep(v.run, StepId::kDownloadImage);
  EXPECT_EQ(download.accesses.procWrites, 3072u + 3584u + 7168u);
  EXPECT_EQ(download.accesses.regReads + download.accesses.regWrites, 0u);
  const Step& reset = *FindStep(v.run, StepId::kProcReset);
  EXPECT_EQ(reset.accesses.procWrites, 20u);
  EXPECT_EQ(reset.accesses.procReads, 0u);
  const Step& capture = *FindStep(v.run, StepId::kSetCaptureSampleRate);
  EXPECT_EQ(capture.accesses.procWrites, 9u);
  const Step& buffers = *FindStep(v.run, StepId::kAllocateAudioBuffers);
  EXPECT_EQ(buffers.accesses.physAddr, 1u);
  EXPECT_EQ(buffers.accesses.procWrites, 2u);
  const Step& init = *FindStep(v.run, StepId::kInitialize);
  EXPECT_EQ(init.accesses.procReads + init.accesses.procWrites, 0u);
  EXPECT_EQ(init.accesses.busErrors, 0u);
}

// Stores and BIOS reads that the trace keeps packed across a step mark: each step's items are
// its own, however long the run they came in.
TEST(Steps, ItemsOfAPackedRunEndWhereAStepBegins) {
  sim::Machine m;
  testing_support::WordMemory memory(0x1000);
  m.MapRegion("proc", 0xFE000000, 0x1000, memory);
  for (std::uint32_t k = 0; k < 10; ++k) platform::WriteDevice32(0xFE000000 + 4 * k, k);
  m.StepBegin("DownloadImage");
  for (std::uint32_t k = 10; k < 16; ++k) platform::WriteDevice32(0xFE000000 + 4 * k, k);
  for (std::uint32_t k = 0; k < 5; ++k) platform::ReadBiosByte(0xE0000 + 16 * k);
  m.StepEnd("DownloadImage", 0);
  for (std::uint32_t k = 5; k < 12; ++k) platform::ReadBiosByte(0xE0000 + 16 * k);
  const view::Run run = view::AnalyseRun(m, false);
  std::vector<std::string> items;
  for (const view::Item& it : run.items) {
    std::string step = "none";
    for (const Step& s : run.steps) {
      if (it.firstRecord >= s.firstRecord && it.firstRecord < s.endRecord) {
        step = s.name();
        if (it.endRecord > s.endRecord) step += " (and past its end)";
      }
    }
    const char* what = it.kind == view::Item::Kind::kWrite ? "stores" : it.kind == view::Item::Kind::kBiosReads ? "BIOS reads" : "other";
    items.push_back(step + ": " + std::to_string(it.count) + " " + what);
  }
  EXPECT_EQ(items, (std::vector<std::string>{"BringupMain: 10 stores", "DownloadImage: 6 stores",
                                             "DownloadImage: 5 BIOS reads", "BringupMain: 7 BIOS reads"}));
}

TEST(Steps, CommandByteAlreadyEnabledStillHasAnEnableStep) {
  // Memory space and bus mastering on at power-on: the enable step only reads.
  const ViewRun v = RunBringup({"command=0x06"});
  ASSERT_EQ(v.status, 0);
  ASSERT_EQ(v.run.steps.size(), 16u);
  const Step& enable = v.run.steps[1];
  EXPECT_EQ(enable.id, StepId::kDriver);
  EXPECT_EQ(enable.accesses.biosCalls, 2u);
}

}  // namespace

namespace {

// The step that the fault matrix's oracle names as where a run ends, or null for a complete run.
std::optional<StepId> OracleStep(const std::string& ending) {
  const std::pair<const char*, StepId> steps[] = {
      {"no storage for the Adapter", StepId::kDriver},   {"no BIOS32 directory", StepId::kOpenPciDevice},
      {"PCI service absent", StepId::kOpenPciDevice},             {"no controller", StepId::kOpenPciDevice},
      {"a configuration read fails", StepId::kOpenPciDevice},     {"no storage for the HW", StepId::kDriver},
      {"a window address is zero", StepId::kRestoreConfig}, {"AllocateAudioBuffers", StepId::kAllocateAudioBuffers},
      {"ProcStart", StepId::kProcStart},                 {"SetupMixer", StepId::kSetupMixer},
  };
  for (const auto& [name, id] : steps) {
    if (ending == name) return id;
  }
  if (ending.rfind("Initialize", 0) == 0) return StepId::kInitialize;
  return std::nullopt;
}

}  // namespace

namespace fault_matrix {
// A case by its name in the test's messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
}  // namespace fault_matrix

namespace {

// One case of the fault matrix per test, so that CTest runs them side by side.
class FailingStepOfMatrixCase : public testing::TestWithParam<fault_matrix::Case> {};

TEST_P(FailingStepOfMatrixCase, AgreesWithTheFaultMatrixOracle) {
  const fault_matrix::Case& c = GetParam();
  const fault_matrix::Expectation expected = fault_matrix::Expect(c);
  ASSERT_NE(expected.status, -1) << c.name << ": " << expected.ending;
  const ViewRun v = RunBringup(c.faults);
  ASSERT_EQ(v.status, expected.status) << c.name;
  const std::optional<StepId> step = expected.status == 0 ? std::nullopt : OracleStep(expected.ending);
  if (expected.status != 0) {
    ASSERT_TRUE(step.has_value()) << c.name << ": the oracle's ending " << expected.ending;
  }
  const Step* failing = v.run.FailingStep();
  if (!step) {
    EXPECT_EQ(failing, nullptr) << c.name;
    return;
  }
  ASSERT_NE(failing, nullptr) << c.name;
  EXPECT_EQ(failing->id, *step) << c.name << ": " << failing->name() << " for " << expected.ending;
  // The failing step is where the run ended: nothing of a later step follows it.
  EXPECT_EQ(failing, &v.run.steps.back()) << c.name;
}

// "isv-never + codec-busy-from=22" as a test name: letters, digits and underscores.
std::string CaseName(const testing::TestParamInfo<fault_matrix::Case>& info) {
  std::string name;
  for (char ch : info.param.name) {
    const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    name += alnum ? ch : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Steps, FailingStepOfMatrixCase, testing::ValuesIn(fault_matrix::MatrixCases()), CaseName);

}  // namespace
