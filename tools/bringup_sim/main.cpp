// bringup-sim: the unchanged bring-up on a freshly built simulated PC.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "driver/bringup_main.h"
#include "bringup_sim_main.h"
#include "faults.h"
#include "options.h"
#include "pc_image_run.h"
#include "sim/pc.h"
#include "state.h"
#include "steps.h"
#include "timeline.h"
#include "trace_writers.h"
#include "vcd.h"

namespace {

constexpr int kUsageError = 2;

int UsageError(const std::string& line) {
  std::cerr << "bringup-sim: " << line << '\n';
  return kUsageError;
}

// The run as its command line says it: the faults and the rates.
std::string RunCaption(const bringup_sim::Options& options) {
  std::string caption = "bringup-sim";
  for (const auto& f : options.faults) caption += " --fault " + f.name + (f.hasValue ? "=" + f.value : "");
  for (const auto& r : options.rates) caption += " " + r;
  return caption;
}

}  // namespace

int BringupSimMain(int argc, char** argv) {
  bringup_sim::Options options;
  if (std::string error = bringup_sim::ParseOptions(argc, argv, options); !error.empty()) return UsageError(error);
  if (options.help) {
    std::cout << bringup_sim::UsageText();
    return 0;
  }
  if (options.listFaults) {
    std::cout << bringup_sim::FaultListText();
    return 0;
  }
  std::vector<bringup_sim::Fault> faults;
  if (std::string error = bringup_sim::CheckFaults(options.faults, faults); !error.empty()) return UsageError(error);
  pc_image::ElfImage image;
  if (!options.imageFile.empty()) {
    std::string error = pc_image::ReadElfImage(options.imageFile, pc_image::MachineRam(), image);
    if (error.empty()) error = pc_image::CheckArguments(options.rates);
    if (!error.empty()) return UsageError(error);
  }

  // Every output file is opened before the run, so that a bad path stops nothing half-done.
  struct Output {
    const std::string& path;
    std::ofstream stream;
  };
  std::vector<std::unique_ptr<Output>> outputs;
  auto open = [&](const std::string& path) -> std::ofstream* {
    if (path.empty()) return nullptr;
    outputs.push_back(std::make_unique<Output>(Output{path, std::ofstream(path)}));
    return outputs.back()->stream ? &outputs.back()->stream : nullptr;
  };
  std::ofstream* trace = open(options.traceFile);
  std::ofstream* traceJson = open(options.traceJsonFile);
  std::ofstream* state = open(options.stateFile);
  std::ofstream* vcd = open(options.vcdFile);
  std::ofstream* timeline = open(options.timelineFile);
  for (const auto& o : outputs) {
    if (!o->stream) return UsageError("cannot write " + o->path);
  }

  auto pc = std::make_unique<sim::SimulatedPc>();
  bringup_sim::ApplyFaults(faults, *pc);
  pc->PowerOn();

  // The bring-up's own argument vector: its name, then the rates as given.
  std::string programName = "bringup";
  std::vector<char*> args{programName.data()};
  for (auto& r : options.rates) args.push_back(r.data());
  args.push_back(nullptr);
  const int status = options.imageFile.empty()
                         ? BringupMain(static_cast<int>(args.size() - 1), args.data())
                         : pc_image::RunImage(image, options.rates, *pc, stdout, stderr);
  std::fflush(stdout);

  // The steps of the run, for the views that show them.
  view::Run run;
  if (trace != nullptr || vcd != nullptr || timeline != nullptr) run = view::AnalyseRun(pc->machine, status != 0);
  if (trace != nullptr) {
    trace_writers::WriteText(*trace, pc->machine);
    trace_writers::WriteSummary(*trace, run);
  }
  if (traceJson != nullptr) trace_writers::WriteJsonLines(*traceJson, pc->machine);
  if (state != nullptr) bringup_sim::WriteState(*state, *pc, status);
  if (vcd != nullptr) view::WriteVcd(*vcd, *pc, run);
  if (timeline != nullptr) view::WriteTimeline(*timeline, run, RunCaption(options));
  for (const auto& o : outputs) {
    o->stream.flush();
    if (!o->stream) {
      std::cerr << "bringup-sim: writing " << o->path << " failed\n";
      return status == 0 ? 1 : status;
    }
  }
  return status;
}
