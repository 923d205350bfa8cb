// The value change dump of real runs: well formed, one scope per block, the step and wait
// signals, registers that follow the trace, the FIFO busy bit and SPCR_RUNFR on the models'
// timing, the codec registers as the codec model holds them, and what GTKWave's own
// converter makes of the dump.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/ac97_codec.h"
#include "sim/controller.h"
#include "sim/pc.h"
#include "sim/processor.h"
#include "support/trace_query.h"
#include "support/vcd_reader.h"
#include "support/view_run.h"
#include "steps.h"
#include "vcd.h"
#include "support/files.h"

namespace {

using testing_support::Slurp;
using testing_support::HaveTool;

using sim::Event;
using sim::Op;
using testing_support::ParseVcd;
using testing_support::RunBringup;
using testing_support::Vcd;
using testing_support::VcdChanges;
using testing_support::VcdNumber;
using testing_support::ViewRun;

std::string Dump(const ViewRun& v) {
  std::ostringstream out;
  view::WriteVcd(out, *v.pc, v.run);
  return out.str();
}

std::string N(std::uint64_t v) { return VcdNumber(v); }

// The values of a signal in order, without their times.
std::vector<std::string> Values(const Vcd& vcd, const std::string& name) {
  std::vector<std::string> out;
  const auto it = vcd.changes.find(name);
  if (it == vcd.changes.end()) return out;
  for (const auto& c : it->second) out.push_back(c.second);
  return out;
}

// Times of the window accesses that satisfy `keep`.
std::vector<std::uint64_t> Times(const ViewRun& v, const std::function<bool(const Event&)>& keep) {
  std::vector<std::uint64_t> out;
  for (const Event& e : testing_support::Select(v.pc->machine, keep)) out.push_back(e.t_ns);
  return out;
}

bool RegWrite(const ViewRun& v, const Event& e, std::uint32_t offset) {
  return e.op == Op::kMmioWrite && e.region == v.pc->regRegion && e.offset == offset;
}
bool ProcWrite(const ViewRun& v, const Event& e, std::uint32_t offset) {
  return e.op == Op::kMmioWrite && e.region == v.pc->procRegion && e.offset == offset;
}

// Rising and falling edges of a one-bit signal.
std::vector<std::uint64_t> Edges(const Vcd& vcd, const std::string& name, const std::string& to) {
  std::vector<std::uint64_t> out;
  const auto it = vcd.changes.find(name);
  if (it == vcd.changes.end()) return out;
  for (std::size_t i = 1; i < it->second.size(); ++i) {
    if (it->second[i].second == to) out.push_back(it->second[i].first);
  }
  return out;
}

TEST(Vcd, CompleteAndFailingRunsAreWellFormedWithOneScopePerBlock) {
  for (const std::vector<std::string>& faults :
       {std::vector<std::string>{}, {"codec-never-ready"}, {"no-adapter-memory"}, {"audio-block-memory"}}) {
    const ViewRun v = RunBringup(faults);
    const Vcd vcd = ParseVcd(Dump(v));
    const std::string what = faults.empty() ? "complete" : faults[0];
    EXPECT_TRUE(vcd.errors.empty()) << what << ": " << (vcd.errors.empty() ? "" : vcd.errors.front());
    EXPECT_EQ(vcd.timescale, "1ns") << what;
    EXPECT_EQ(vcd.lastTime, v.run.endNs) << what;
    for (const char* scope : {"bringup", "pci", "link", "codec_if", "ac97", "processor", "task_words",
                              "audio_page", "converters"}) {
      EXPECT_FALSE(vcd.InScope(std::string("pc.") + scope).empty()) << what << ": " << scope;
    }
    const auto codec = vcd.InScope("pc.ac97");
    EXPECT_EQ(codec.size(), 64u) << what;
    for (const auto* var : codec) {
      EXPECT_EQ(var->width, 16) << var->name;
    }
    EXPECT_EQ(vcd.Var("pc.bringup.step")->type, "string");
    // Every signal has a value from the start.
    for (const auto& var : vcd.vars) {
      EXPECT_NE(vcd.At(var.name, 0), "") << what << ": " << var.name;
    }
  }
}

std::string StepValue(const view::Step& s) {
  std::string name = s.name();
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return "s" + name + (s.failed ? "_(FAILED)" : "");
}

TEST(Vcd, StepAndWaitSignalsFollowTheSteps) {
  for (const std::vector<std::string>& faults :
       {std::vector<std::string>{}, {"runfr-stuck"}, {"audio-block-memory"}}) {
    const ViewRun v = RunBringup(faults);
    const Vcd vcd = ParseVcd(Dump(v));
    const std::string what = faults.empty() ? "complete" : faults[0];
    for (const view::Step& s : v.run.steps) {
      if (!s.traced) continue;
      EXPECT_EQ(vcd.At("pc.bringup.step", s.beginNs), StepValue(s)) << what;
      for (const view::Wait& w : s.waits) {
        const std::string value = vcd.At("pc.bringup.wait", w.beginNs);
        EXPECT_EQ(value.rfind(w.kind == view::Wait::Kind::kFixed ? "sdelay" : "spoll:", 0), 0u) << what << value;
      }
    }
    const view::Step* failing = v.run.FailingStep();
    if (failing == nullptr) {
      EXPECT_EQ(vcd.Final("pc.bringup.step"), "send_(complete)");
      EXPECT_EQ(Values(vcd, "pc.bringup.failed"), (std::vector<std::string>{"0"}));
    } else {
      std::string name = failing->name();
      EXPECT_EQ(vcd.Final("pc.bringup.step"), "send_(failed_in_" + name + ")") << what;
      EXPECT_EQ(vcd.At("pc.bringup.failed", v.run.endNs - 1), "0") << what;
      EXPECT_EQ(vcd.Final("pc.bringup.failed"), "1") << what;
    }
  }
  // The polling loops are named for what they wait for.
  const ViewRun v = RunBringup();
  const Vcd vcd = ParseVcd(Dump(v));
  std::set<std::string> waits;
  for (const auto& c : vcd.changes.at("pc.bringup.wait")) waits.insert(c.second);
  for (const char* w : {"spoll:FIFO_free_(256_loops)", "spoll:Codec_Ready", "spoll:ISV3_and_ISV4", "spoll:DAC_ready",
                        "spoll:ADC_ready", "spoll:SPCR_RUNFR_clear", "sdelay", "s-"}) {
    EXPECT_EQ(waits.count(w), 1u) << w;
  }
}

TEST(Vcd, LinkAndProcessorRegistersFollowTheirWrites) {
  const ViewRun v = RunBringup();
  const Vcd vcd = ParseVcd(Dump(v));
  EXPECT_EQ(Values(vcd, "pc.link.reg_400"), (std::vector<std::string>{N(0), N(0x10), N(0x30)}));
  const auto writes400 = Times(v, [&](const Event& e) { return RegWrite(v, e, 0x400) && e.value != 0; });
  const VcdChanges& c400 = vcd.changes.at("pc.link.reg_400");
  ASSERT_EQ(c400.size(), 3u);
  EXPECT_EQ(c400[1].first, writes400[0]);
  EXPECT_EQ(c400[2].first, writes400[1]);
  EXPECT_EQ(Values(vcd, "pc.link.reg_420"), (std::vector<std::string>{N(0), N(2), N(3)}));
  EXPECT_EQ(vcd.Final("pc.link.reg_468"), N(3));
  EXPECT_EQ(vcd.Final("pc.link.fifo_index_448"), N(255));
  // The codec control register: its power-on value (the codec's reset line released), the
  // link's raising, then every command and its completion.
  const std::vector<std::string> control = Values(vcd, "pc.link.codec_control_460");
  ASSERT_GE(control.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(control.begin(), control.begin() + 5),
            (std::vector<std::string>{N(1), N(0), N(1), N(3), N(7)}));
  EXPECT_EQ(vcd.Final("pc.link.codec_control_460"), N(7));
  // Status registers show what each read returned, and nothing before the first read.
  EXPECT_EQ(vcd.At("pc.link.codec_status_464", 0), "x");
  EXPECT_EQ(vcd.At("pc.link.slot_status_474", v.run.endNs), N(3));

  EXPECT_EQ(Values(vcd, "pc.task_words.task_word_0x2a4"), (std::vector<std::string>{N(0), N(0x300000), N(0), N(0x300000)}));
  EXPECT_EQ(Values(vcd, "pc.task_words.task_word_0x64"), (std::vector<std::string>{N(0), N(0x200040), N(0x200000), N(0x200040)}));
  EXPECT_EQ(vcd.Final("pc.audio_page.audio_page_second_half_10c"),
            N(std::stoull(vcd.Final("pc.audio_page.audio_page_first_half_0c8")) + 0x800));
  EXPECT_EQ(vcd.Final("pc.converters.play_step_word_2b4"), N(0x04000000));
  EXPECT_EQ(vcd.Final("pc.converters.capture_negative_ratio_word_2d8"), N(0xFF800000));
  EXPECT_EQ(vcd.Final("pc.processor.reg_30030"), N(0xADF));
  EXPECT_EQ(vcd.Final("pc.processor.index_30004"), N(0));
}

TEST(Vcd, PciCommandByteFollowsTheConfigurationWrites) {
  struct Case {
    std::vector<std::string> faults;
    std::vector<std::string> command;
    std::vector<std::string> busMaster;
  };
  const std::vector<Case> cases = {
      {{}, {N(2), N(6)}, {"0", "1"}},
      {{"command=0x00"}, {N(0), N(2), N(6)}, {"0", "1"}},
      {{"command=0x06"}, {N(6)}, {"1"}},
      {{"bar0-zero"}, {N(2), N(6), N(2)}, {"0", "1", "0"}},  // restored as found
      {{"no-bios32"}, {N(2)}, {"0"}},                        // never touched: as at power-on
  };
  for (const Case& c : cases) {
    const ViewRun v = RunBringup(c.faults);
    const Vcd vcd = ParseVcd(Dump(v));
    EXPECT_EQ(Values(vcd, "pc.pci.command"), c.command) << (c.faults.empty() ? "complete" : c.faults[0]);
    EXPECT_EQ(Values(vcd, "pc.pci.bus_master"), c.busMaster);
    EXPECT_EQ(vcd.Final("pc.pci.command"), N(v.pc->controllerFunction->Read8(sim::PciFunction::kCommand)));
    EXPECT_EQ(vcd.Final("pc.pci.interrupt_line"), N(0x0B));
  }
}

TEST(Vcd, FifoBusyFollowsTheFifoTimingAndAStuckEntryStaysBusy) {
  {
    const ViewRun v = RunBringup();
    const Vcd vcd = ParseVcd(Dump(v));
    const auto stores = Times(v, [&](const Event& e) { return RegWrite(v, e, sim::Controller::kFifoCommand); });
    const auto rises = Edges(vcd, "pc.link.fifo_busy", "1");
    const auto falls = Edges(vcd, "pc.link.fifo_busy", "0");
    ASSERT_EQ(stores.size(), 256u);
    EXPECT_EQ(rises, stores);
    ASSERT_EQ(falls.size(), 256u);
    for (std::size_t i = 0; i < falls.size(); ++i) {
      EXPECT_EQ(falls[i], stores[i] + sim::Controller::kFifoEntryNs);
    }
  }
  {
    const ViewRun v = RunBringup({"fifo-stuck"});
    const Vcd vcd = ParseVcd(Dump(v));
    const auto stores = Times(v, [&](const Event& e) { return RegWrite(v, e, sim::Controller::kFifoCommand); });
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(Edges(vcd, "pc.link.fifo_busy", "1"), stores);
    EXPECT_TRUE(Edges(vcd, "pc.link.fifo_busy", "0").empty());
    EXPECT_EQ(vcd.Final("pc.link.fifo_busy"), "1");
  }
}

TEST(Vcd, SpcrRunfrFollowsTheStartAcknowledgementAndStaysSetWhenItNeverComes) {
  {
    const ViewRun v = RunBringup();
    const Vcd vcd = ParseVcd(Dump(v));
    const auto starts = Times(v, [&](const Event& e) {
      return ProcWrite(v, e, sim::Processor::kControl) && (e.value & sim::Processor::kControlRunRequest) != 0;
    });
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(Edges(vcd, "pc.processor.spcr_runfr", "1"), starts);
    EXPECT_EQ(Edges(vcd, "pc.processor.spcr_runfr", "0"),
              (std::vector<std::uint64_t>{starts[0] + sim::Processor::kStartLatencyNs}));
    EXPECT_EQ(Values(vcd, "pc.processor.control_30000"), (std::vector<std::string>{N(0), N(0x40), N(0x20), N(0x25), N(0x21)}));
    EXPECT_EQ(vcd.At("pc.processor.control_30000", starts[0] + sim::Processor::kStartLatencyNs), N(0x21));
    EXPECT_EQ(vcd.Final("pc.processor.control_30000"), N(v.pc->processor.control()));
  }
  {
    const ViewRun v = RunBringup({"runfr-stuck"});
    const Vcd vcd = ParseVcd(Dump(v));
    EXPECT_EQ(Edges(vcd, "pc.processor.spcr_runfr", "1").size(), 1u);
    EXPECT_TRUE(Edges(vcd, "pc.processor.spcr_runfr", "0").empty());
    EXPECT_EQ(vcd.Final("pc.processor.control_30000"), N(0x25));
    EXPECT_EQ(vcd.Final("pc.processor.control_30000"), N(v.pc->processor.control()));
  }
}

std::string CodecName(const Vcd& vcd, std::uint32_t index) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "pc.ac97.r%02x", index);
  for (const auto& var : vcd.vars) {
    if (var.name.rfind(prefix, 0) == 0) return var.name;
  }
  return "";
}

TEST(Vcd, CodecRegistersAreWhatTheCodecModelHolds) {
  for (const std::vector<std::string>& faults :
       {std::vector<std::string>{}, {"dac-never-ready"}, {"adc-never-ready"}, {"codec-busy-from=1"}}) {
    const ViewRun v = RunBringup(faults);
    const Vcd vcd = ParseVcd(Dump(v));
    const std::string what = faults.empty() ? "complete" : faults[0];
    for (std::uint32_t index = 0; index <= 0x7E; index += 2) {
      const std::string name = CodecName(vcd, index);
      ASSERT_FALSE(name.empty()) << index;
      EXPECT_EQ(vcd.Final(name), N(v.pc->codec.Peek(static_cast<std::uint8_t>(index)))) << what << ": " << name;
    }
  }
  const ViewRun v = RunBringup();
  const Vcd vcd = ParseVcd(Dump(v));
  // PCM Out Volume: reset value, 0808h from PowerUpDac, 0 from the mixer, at the codec's own
  // moments of taking the writes.
  const std::string pcm = CodecName(vcd, 0x18);
  EXPECT_EQ(Values(vcd, pcm), (std::vector<std::string>{N(0x8808), N(0x0808), N(0)}));
  std::vector<std::uint64_t> pcmWrites;
  for (const Event& e : v.pc->machine.trace.events()) {
    if (e.op == Op::kCodecWrite && e.address == 0x18) pcmWrites.push_back(e.t_ns);
  }
  ASSERT_EQ(pcmWrites.size(), 2u);
  // The write is traced at its command and taken in the slot that carries it: slot 2 of the
  // next frame, within a frame and a slot of the command.
  const std::uint64_t frameNs = 1000000000ull / sim::Controller::kFramesPerSecond + 1;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::uint64_t taken = vcd.changes.at(pcm)[i + 1].first;
    EXPECT_GT(taken, pcmWrites[i] + sim::Controller::kSlot2EndNs) << i;
    EXPECT_LE(taken, pcmWrites[i] + frameNs + sim::Controller::kSlot2EndNs) << i;
  }
  // 26h: the ready bits rise the reference voltage's settling time after the cold reset (the
  // link's release of the codec reset), to within a timer reading.
  const auto release = Times(v, [&](const Event& e) { return RegWrite(v, e, sim::Controller::kCodecControl) && e.value == 1; });
  ASSERT_EQ(release.size(), 1u);
  const std::string powerdown = CodecName(vcd, 0x26);
  const VcdChanges& pd = vcd.changes.at(powerdown);
  ASSERT_EQ(pd.size(), 2u);
  EXPECT_EQ(pd[0].second, N(0));
  EXPECT_EQ(pd[1].second, N(0x000F));
  EXPECT_GE(pd[1].first, release[0] + sim::Ac97Codec::kVrefSettleNs);
  EXPECT_LE(pd[1].first, release[0] + sim::Ac97Codec::kVrefSettleNs + 2000);
}

// ---- GTKWave's converter ----



// The variables and value changes of a dump after GTKWave's vcd2fst and fst2vcd, compared with
// the dump itself: whatever GTKWave reads differently from what was meant shows up here.
void ExpectGtkwaveReadsItAlike(const ViewRun& v, const std::string& what) {
  const std::string base = std::string(::testing::TempDir()) + "vcd_test_" + std::to_string(::getpid()) + "_" + what;
  const std::string text = Dump(v);
  {
    std::ofstream out(base + ".vcd");
    out << text;
  }
  const std::string convert = "vcd2fst " + base + ".vcd " + base + ".fst >" + base + ".log 2>&1";
  ASSERT_EQ(std::system(convert.c_str()), 0) << Slurp(base + ".log");
  const std::string back = "fst2vcd " + base + ".fst >" + base + ".back.vcd 2>" + base + ".log";
  ASSERT_EQ(std::system(back.c_str()), 0) << Slurp(base + ".log");
  const Vcd mine = ParseVcd(text);
  const Vcd theirs = ParseVcd(Slurp(base + ".back.vcd"));
  EXPECT_TRUE(theirs.errors.empty()) << what << ": " << (theirs.errors.empty() ? "" : theirs.errors.front());
  ASSERT_EQ(mine.vars.size(), theirs.vars.size()) << what;
  for (std::size_t i = 0; i < mine.vars.size(); ++i) {
    EXPECT_EQ(mine.vars[i].name, theirs.vars[i].name) << what;
    EXPECT_EQ(mine.vars[i].type, theirs.vars[i].type) << what;
    if (mine.vars[i].type != "string") {
      EXPECT_EQ(mine.vars[i].width, theirs.vars[i].width) << mine.vars[i].name;
    }
    const auto a = mine.changes.find(mine.vars[i].name);
    const auto b = theirs.changes.find(theirs.vars[i].name);
    ASSERT_TRUE(a != mine.changes.end() && b != theirs.changes.end()) << mine.vars[i].name;
    EXPECT_EQ(a->second, b->second) << what << ": " << mine.vars[i].name;
  }
  EXPECT_EQ(theirs.lastTime, mine.lastTime) << what;
  for (const char* ext : {".vcd", ".fst", ".back.vcd", ".log"}) std::remove((base + ext).c_str());
}

TEST(Vcd, GtkwavesConverterReadsCompleteAndFailingRunsAsWritten) {
  if (!HaveTool("vcd2fst") || !HaveTool("fst2vcd")) {
    GTEST_SKIP() << "vcd2fst/fst2vcd not installed (Debian package gtkwave); .ci/run installs it";
  }
  ExpectGtkwaveReadsItAlike(RunBringup(), "complete");
  ExpectGtkwaveReadsItAlike(RunBringup({"codec-never-ready"}), "codec_never_ready");
  ExpectGtkwaveReadsItAlike(RunBringup({"runfr-stuck"}), "runfr_stuck");
}

}  // namespace

namespace {

// A run of stores through ascending words that the trace keeps packed: a followed word at its
// first, in its middle or at its last store still shows, and so does a word after a run that
// passes no followed word.
TEST(Vcd, FollowedWordsShowWhereverTheyLieInAPackedRunOfStores) {
  constexpr std::uint32_t kProc = 0xFEB80000;  // the processor memory window as the PC lays it out
  struct Case {
    const char* what;
    std::uint32_t first;  // offset of the run's first store; four stores, a word apart
  };
  for (const Case& c : {Case{"first", 0x2A4}, Case{"middle", 0x29C}, Case{"last", 0x298}, Case{"after", 0x200}}) {
    sim::SimulatedPc pc;
    pc.PowerOn();
    for (std::uint32_t k = 0; k < 4; ++k) platform::WriteDevice32(kProc + c.first + 4 * k, 0x300000 + k);
    if (std::string(c.what) == "after") platform::WriteDevice32(kProc + 0x2A4, 0x300007);
    std::ostringstream out;
    view::WriteVcd(out, pc, view::AnalyseRun(pc.machine, false));
    const Vcd vcd = ParseVcd(out.str());
    const std::uint32_t expected = std::string(c.what) == "after" ? 0x300007 : 0x300000 + (0x2A4 - c.first) / 4;
    EXPECT_EQ(vcd.Final("pc.task_words.task_word_0x2a4"), N(expected)) << c.what;
  }
}

}  // namespace
