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
#include "trace_writers.h"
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
  trace_writers::WriteText(out, rig.pc.machine);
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
  trace_writers::WriteJsonLines(out, rig.pc.machine);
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
  rig.pc.machine.errors.busErrors = 7;
  rig.pc.machine.errors.strayCalls = 5;
  rig.pc.machine.errors.biosReadsOutside = 3;
  std::ostringstream out;
  bringup_sim::WriteState(out, rig.pc, 0);
  const std::string s = out.str();
  const std::string errors = s.substr(s.find("\"machine_errors\""));
  for (const auto& field : sim::Machine::ErrorFields()) {
    EXPECT_NE(errors.find(std::string("\"") + field.name + "\": " + std::to_string(rig.pc.machine.errors.*field.counter)),
              std::string::npos)
        << field.name;
  }
  EXPECT_NE(errors.find("\"violations\": 3"), std::string::npos) << errors;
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
  trace_writers::WriteText(out, m);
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

}  // namespace
