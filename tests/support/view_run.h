// A bring-up run on a simulated PC as bringup-sim makes it, in this process, for the tests of
// its views (steps, waveform, timeline). Only programs that link bringup_sim_tool use it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/bringup_main.h"
#include "faults.h"
#include "platform/runtime.h"
#include "sim/pc.h"
#include "steps.h"
#include "support/program_firmware.h"

namespace testing_support {

struct ViewRun {
  std::unique_ptr<sim::SimulatedPc> pc;
  int status = -1;
  view::Run run;
};

// `faults` as --fault takes them ("codec-never-ready", "codec-busy-from=7"); `rates` as the
// bring-up's own arguments. `runtimeStart` false leaves out the host build's start (the
// interval timer then runs as the BIOS left it), for the tests that show what it does.
inline ViewRun RunBringup(const std::vector<std::string>& faults = {}, const std::vector<std::string>& rates = {},
                          bool runtimeStart = true) {
  std::vector<bringup_sim::FaultRequest> requests;
  for (const auto& f : faults) {
    bringup_sim::FaultRequest r;
    const auto eq = f.find('=');
    r.name = f.substr(0, eq);
    if (eq != std::string::npos) {
      r.value = f.substr(eq + 1);
      r.hasValue = true;
    }
    requests.push_back(r);
  }
  std::vector<bringup_sim::Fault> checked;
  ViewRun v;
  if (!bringup_sim::CheckFaults(requests, checked).empty()) return v;
  v.pc = std::make_unique<sim::SimulatedPc>(testing_support::ProgramLayout());
  bringup_sim::ApplyFaults(checked, *v.pc);
  v.pc->PowerOn();
  if (runtimeStart) platform::SetUpIntervalTimer();
  std::string name = "bringup";
  std::vector<std::string> args = rates;
  std::vector<char*> argv{name.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  v.status = BringupMain(static_cast<int>(argv.size() - 1), argv.data());
  std::fflush(stdout);
  v.pc->machine.trace.enabled = false;  // the run is over: the views' allocations are not the bring-up's
  v.run = view::AnalyseRun(v.pc->machine, v.status != 0);
  return v;
}

}  // namespace testing_support
