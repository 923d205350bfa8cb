// Violations that the models report are rendered in every view: a MARK line in the text trace
// where the access they follow lies, an object in JSON Lines, a marker in the waveform and a
// counted list under machine_errors in the state. The violations here are reported by hand
// between a few accesses of a simulated PC.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/pc.h"
#include "state.h"
#include "support/controller_fixture.h"
#include "steps.h"
#include "support/vcd_reader.h"
#include "json_lines.h"
#include "text_trace.h"
#include "vcd.h"

namespace {

constexpr std::uint32_t kRegBase = 0xFEBF0000;  // the register window as the PC lays it out

struct Rig {
  sim::SimulatedPc pc;
  std::vector<int> readings;  // the timer's, in order
  Rig() {
    pc.PowerOn();
    pc.machine.ReportViolation("codec", 0x26, "a \"quoted\" reason", sim::Basis::kStandard);  // before any access
    platform::WriteDevice32(kRegBase + 0x400, 0x20);
    for (int k = 0; k < 4; ++k) readings.push_back(platform::InPort8(0x40));
    pc.machine.ReportViolation("controller", 0x444, "store while busy", sim::Basis::kModel);  // in the middle of a delay
    for (int k = 0; k < 4; ++k) readings.push_back(platform::InPort8(0x40));
    platform::ReadDevice32(kRegBase + 0x440);
    pc.machine.ReportViolation("processor", 0x30000, "after the read", sim::Basis::kModel);
  }
  std::vector<std::string> Lines(const std::string& text) const {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST(ViewViolations, TextTraceHasAMarkLineWhereEachViolationLies) {
  Rig rig;
  std::ostringstream out;
  view::WriteText(out, rig.pc.machine);
  const std::vector<std::string> lines = rig.Lines(out.str());
  const std::vector<std::string> expected = {
      "VERSION 20070824",
      "MARK 0.000000 violation: codec 0x26: a \"quoted\" reason [standard]",
      "MAP 0.000000 1 0xfebf0000 0xfebf0000 0x1000 0x0 0",
      "W 4 0.000000 1 0xfebf0400 0x20 0x0 0 ; reg+0x00400 register 0x400",
      "MARK 0.000000 delay: 2 timer readings over 4.0 us",
      "MARK 0.000004 violation: controller 0x444: store while busy [model]",
      "MARK 0.000004 delay: 2 timer readings over 4.0 us",
      "R 4 0.000008 1 0xfebf0440 0x0 0x0 0 ; reg+0x00440 FIFO status register",
      "MARK 0.000008 violation: processor 0x30000: after the read [model]",
  };
  EXPECT_EQ(lines, expected);
}

TEST(ViewViolations, JsonLinesHasAnObjectForEachViolationInOrder) {
  Rig rig;
  std::ostringstream out;
  view::WriteJsonLines(out, rig.pc.machine);
  std::vector<std::string> ops;
  std::vector<std::string> violations, runs;
  for (const std::string& line : rig.Lines(out.str())) {
    const auto at = line.find("\"op\":\"") + 6;
    ops.push_back(line.substr(at, line.find('"', at) - at));
    if (ops.back() == "violation") violations.push_back(line);
    if (ops.back() == "port.in.run") runs.push_back(line);
  }
  const std::vector<std::string> expected = {"violation",   "mmio.write", "port.in.run", "violation",
                                             "port.in.run", "mmio.read",  "violation"};
  EXPECT_EQ(ops, expected);
  ASSERT_EQ(violations.size(), 3u);
  EXPECT_EQ(violations[0], R"({"t_ns":0,"op":"violation","model":"codec","reg":38,"reason":"a \"quoted\" reason","basis":"standard"})");
  EXPECT_EQ(violations[1], R"({"t_ns":4100,"op":"violation","model":"controller","reg":1092,"reason":"store while busy","basis":"model"})");
  // The violation cuts the delay's readings in two runs that go on where the other stopped,
  // each with its own values.
  ASSERT_EQ(rig.readings.size(), 8u);
  auto values = [&](std::size_t from) {
    std::string s;
    for (std::size_t k = from; k < from + 4; ++k) s += (k == from ? "" : ",") + std::to_string(rig.readings[k]);
    return s;
  };
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], R"({"t_ns":100,"op":"port.in.run","port":64,"width":1,"count":4,"stride_ns":1000,"values":[)" + values(0) + "]}");
  EXPECT_EQ(runs[1], R"({"t_ns":4100,"op":"port.in.run","port":64,"width":1,"count":4,"stride_ns":1000,"values":[)" + values(4) + "]}");
}

TEST(ViewViolations, WaveformMarksEachViolationWithItsTextAndCount) {
  Rig rig;
  std::ostringstream out;
  view::WriteVcd(out, rig.pc, view::AnalyseRun(rig.pc.machine, false));
  const testing_support::Vcd vcd = testing_support::ParseVcd(out.str());
  ASSERT_TRUE(vcd.errors.empty()) << vcd.errors.front();
  EXPECT_EQ(vcd.At("pc.bringup.violation", 0), "scodec:26:a_\"quoted\"_reason:standard");
  EXPECT_EQ(vcd.At("pc.bringup.violation", 4100), "scontroller:444:store_while_busy:model");
  EXPECT_EQ(vcd.At("pc.bringup.violations", 4099), "1");
  EXPECT_EQ(vcd.At("pc.bringup.violations", 4100), "2");
  EXPECT_EQ(vcd.Final("pc.bringup.violations"), "3");
}

TEST(ViewViolations, StateCountsAndListsThemUnderMachineErrorsWithEveryCounter) {
  Rig rig;
  // Each counter a value of its own, set by its member, and the name the state gives it.
  sim::Machine::Errors& e = rig.pc.machine.errors;
  e.biosReadsOutside = 3;
  e.strayCalls = 5;
  e.busErrors = 7;
  e.undecodedPortReads = 11;
  e.pciBiosWrongSegment = 13;
  e.pciBiosUnreachableBuffer = 17;
  std::ostringstream out;
  view::WriteState(out, rig.pc, 0);
  const std::string s = out.str();
  const std::string errors = s.substr(s.find("\"machine_errors\""));
  EXPECT_EQ(errors.rfind("\"machine_errors\": {\"bios_reads_outside\": 3, \"stray_calls\": 5, \"bus_errors\": 7, "
                         "\"undecoded_port_reads\": 11, \"pci_bios_wrong_segment\": 13, "
                         "\"pci_bios_unreachable_buffer\": 17, \"violations\": 3, ",
                         0),
            0u)
      << errors;
  EXPECT_NE(errors.find(R"({"t_ns": 4100, "event": 5, "model": "controller", "reg": 1092, "reason": "store while busy", "basis": "model"})"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find(R"("reason": "a \"quoted\" reason")"), std::string::npos) << errors;
}

// After runs of accesses that the trace keeps packed (a block copy, a BIOS scan), a violation
// still lies after exactly the accesses that came before it.
TEST(ViewViolations, TextTracePlacesViolationsAfterPackedRuns) {
  sim::Machine m;
  testing_support::WordMemory window(0x1000);
  m.MapRegion("proc", 0xFE000000, 0x1000, window);
  for (std::uint32_t k = 0; k < 12; ++k) platform::WriteDevice32(0xFE000000 + 4 * k, k);
  m.ReportViolation("processor", 0x2C, "after twelve stores", sim::Basis::kModel);
  for (std::uint32_t k = 12; k < 20; ++k) platform::WriteDevice32(0xFE000000 + 4 * k, k);
  for (std::uint32_t k = 0; k < 10; ++k) platform::ReadBiosByte(0xE0000 + 16 * k);
  m.ReportViolation("machine", 0xE0090, "after ten BIOS reads", sim::Basis::kStandard);
  platform::ReadBiosByte(0xE00A0);
  std::ostringstream out;
  view::WriteText(out, m);
  std::vector<std::string> kinds;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) {
    if (line.find("block copy: ") != std::string::npos) {
      kinds.push_back(line.substr(line.find("block copy: "), 22));
    } else if (line.find("violation: ") != std::string::npos) {
      kinds.push_back(line.substr(line.find("violation: ")));
    } else if (line.find("bios: ") != std::string::npos) {
      kinds.push_back(line.substr(line.find("bios: "), 9));
    }
  }
  const std::vector<std::string> expected = {
      "block copy: 12 words t", "violation: processor 0x2c: after twelve stores [model]", "block copy: 8 words to",
      "bios: 10 ",              "violation: machine 0xe0090: after ten BIOS reads [standard]", "bios: 1 r",
  };
  EXPECT_EQ(kinds, expected) << out.str();
}

// A program that repeats a violation forever, or an access: the machine keeps the first
// violations of each kind and counts the rest, the trace stops at its bound, and every view
// says so in one place.
TEST(ViewViolations, RepeatsAreCountedAndAStoppedTraceSaysWhere) {
  sim::SimulatedPc pc;
  pc.PowerOn();
  pc.machine.trace.bounds.accesses = 40;
  const std::size_t kept = sim::Machine::kViolationsKeptPerKind;
  for (int k = 0; k < 100; ++k) {
    platform::InPort8(0x40);
    pc.machine.ReportViolation("machine", 0x80, "output to a port that nothing decodes", sim::Basis::kStandard);
  }
  pc.machine.ReportViolation("codec", 0x26, "another kind", sim::Basis::kModel);
  EXPECT_EQ(pc.machine.violationsReported(), 101u);
  ASSERT_EQ(pc.machine.violations().size(), kept + 1) << "the first of each kind are kept";
  EXPECT_EQ(pc.machine.violations()[kept - 1].t_ns, (kept - 1) * 1000 + 1000) << "with their times";
  EXPECT_EQ(pc.machine.violations()[kept].reason, "another kind");
  ASSERT_EQ(pc.machine.repeatedViolations().size(), 1u);
  const sim::RepeatedViolations& r = pc.machine.repeatedViolations()[0];
  EXPECT_EQ(r.count, 100 - kept);
  EXPECT_EQ(r.firstNs, kept * 1000 + 1000);
  EXPECT_EQ(r.lastNs, 100000u);
  EXPECT_TRUE(pc.machine.recordFull().empty()) << "the counts have room";
  EXPECT_EQ(pc.machine.trace.size(), 40u) << "the trace stops at its bound";
  EXPECT_FALSE(pc.machine.trace.enabled);
  ASSERT_TRUE(pc.machine.trace.capped().reached);
  EXPECT_EQ(pc.machine.trace.capped().t_ns, 40000u) << "at the first access it did not record";

  std::ostringstream text, json, state;
  view::WriteText(text, pc.machine);
  view::WriteJsonLines(json, pc.machine);
  view::WriteState(state, pc, 1);
  const auto count = [](const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(text.str(), "violation: machine 0x80: output to a port"), kept);
  EXPECT_NE(text.str().find("MARK 0.000100 violation: machine: output to a port that nothing decodes [standard]: 84 more from "
                            "0.000017 on, after the first 16, not listed\n"),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("MARK 0.000040 trace: stopped here at its limit of 40 accesses; the run went on untraced\n"),
            std::string::npos)
      << text.str();
  EXPECT_EQ(count(json.str(), "\"op\":\"violation\""), kept + 1);
  EXPECT_NE(json.str().find(R"({"t_ns":17000,"op":"violations.repeated","model":"machine","reason":"output to a port that nothing decodes","basis":"standard","count":84,"last_t_ns":100000})"),
            std::string::npos)
      << json.str();
  EXPECT_NE(json.str().find(R"({"t_ns":40000,"op":"trace.stopped","limit":40,"of":"accesses"})"), std::string::npos);
  EXPECT_NE(state.str().find("\"violations\": 101,"), std::string::npos) << "every violation counted";
  EXPECT_NE(state.str().find(R"({"model": "machine", "reason": "output to a port that nothing decodes", "basis": "standard", "count": 84, "first_t_ns": 17000, "last_t_ns": 100000})"),
            std::string::npos)
      << state.str();
}

// The records that grow with what a program does are bounded: past the bound nothing more is
// kept and the machine says which record is full, for the processor model to end the run.
TEST(ViewViolations, RecordsThatGrowWithTheProgramAreBounded) {
  {
    sim::Machine m;
    for (std::size_t k = 0; k < sim::Machine::kStepMarkLimit; ++k) m.StepBegin("ProcReset");
    EXPECT_TRUE(m.recordFull().empty());
    m.StepEnd("ProcReset", 0);
    EXPECT_EQ(m.stepMarks().size(), sim::Machine::kStepMarkLimit);
    EXPECT_EQ(m.recordFull(), "step marks (65536)");
  }
  {
    sim::Machine m;
    for (std::size_t k = 0; k < sim::Machine::kViolationKinds; ++k) m.ReportViolation("machine", 0, std::to_string(k), sim::Basis::kModel);
    EXPECT_TRUE(m.recordFull().empty());
    m.ReportViolation("machine", 0, "one kind more", sim::Basis::kModel);
    EXPECT_EQ(m.violations().size(), sim::Machine::kViolationKinds);
    EXPECT_EQ(m.recordFull(), "violations of 1024 kinds");
  }
}

}  // namespace
