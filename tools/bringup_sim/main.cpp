// bringup-sim: the unchanged bring-up on a freshly built simulated PC.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "driver/bringup_main.h"
#include "firmware/firmware_image.h"
#include "bringup_sim_main.h"
#include "compare_cli.h"
#include "faults.h"
#include "options.h"
#include "output_files.h"
#include "outputs.h"
#include "pc_image_run.h"
#include "platform/runtime.h"
#include "sim/pc.h"
#include "steps.h"

namespace {

constexpr int kUsageError = 2;
// An output (a file or standard output) could not be written: distinct from the bring-up's
// own statuses 0 and 1 and from a bad command line.
constexpr int kWriteFailed = 3;

int UsageError(const std::string& line) {
  std::cerr << "bringup-sim: " << line << '\n';
  return kUsageError;
}

int WriteFailed(const std::string& line) {
  std::cerr << "bringup-sim: " << line << '\n';
  return kWriteFailed;
}

// Standard output of --help and --list-faults.
int PrintText(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (std::string error = bringup_sim::FinishStandardOutput(); !error.empty()) return WriteFailed(error);
  return 0;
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
  if (options.help) return PrintText(bringup_sim::UsageText());
  if (options.listFaults) return PrintText(bringup_sim::FaultListText());
  std::vector<bringup_sim::Fault> faults;
  if (std::string error = bringup_sim::CheckFaults(options.faults, faults); !error.empty()) return UsageError(error);
  pc_image::ElfImage image;
  if (!options.imageFile.empty()) {
    std::string error = pc_image::ReadElfImage(options.imageFile, pc_image::MachineRam(), image);
    if (error.empty()) error = pc_image::CheckArguments(options.rates);
    // A heap fault that finds no hook in the image would silently do nothing.
    for (const auto& f : faults) {
      if (!error.empty() || f.spec->heapStep == nullptr) continue;
      if (std::string missing = pc_image::MissingHeapHook(image, f.spec->heapStep); !missing.empty()) {
        error = "the fault '" + std::string(f.spec->name) + "' needs the image's symbol " + missing + ", which " +
                options.imageFile + " does not have (a stripped image)";
      }
    }
    if (!error.empty()) return UsageError(error);
  }

  // A card's record to compare with is read in full before anything is run or written.
  card_compare::Record record;
  const bool comparing = !options.compareFile.empty();
  for (const bringup_sim::OutputSpec& out : bringup_sim::OutputTable()) {
    if (out.needs != nullptr && !(options.*out.file).empty() && (options.*out.needs).empty()) {
      return UsageError(std::string(bringup_sim::OptionForFile(out.file).name) + " needs " +
                        bringup_sim::OptionSynopsis(bringup_sim::OptionForFile(out.needs)));
    }
  }
  if (comparing) {
    if (std::string error = card_compare::LoadRecord(options.compareFile, options.rates, record); !error.empty()) {
      return UsageError(error);
    }
  }

  // Every output path is checked before the run; the files are put in place after it.
  bringup_sim::OutputFiles files;
  const std::vector<bringup_sim::OutputSpec>& outputs = bringup_sim::OutputTable();
  std::vector<std::ostream*> streams;  // one per output, null where none is given
  bool events = comparing;             // whether the run is traced
  bool steps = false;                  // whether its steps are analysed
  for (const bringup_sim::OutputSpec& out : outputs) {
    streams.push_back(files.Add(bringup_sim::OptionForFile(out.file).name, options.*out.file));
    if (streams.back() == nullptr) continue;
    events = events || out.reads != bringup_sim::OutputReads::kModels;
    steps = steps || out.reads == bringup_sim::OutputReads::kSteps;
  }
  for (const bringup_sim::OptionSpec& o : bringup_sim::OptionTable()) {
    if (o.kind == bringup_sim::OptionKind::kInput) files.AddInput(o.name, options.*o.file);
  }
  bool cannotWrite = false;
  if (std::string error = files.Prepare(cannotWrite); !error.empty()) {
    return cannotWrite ? WriteFailed(error) : UsageError(error);
  }

  // The PC's processor runs the firmware image this program carries, the one the bring-up
  // (or the image, built from the same sources) downloads.
  sim::PcLayout layout;
  layout.firmware = {reinterpret_cast<const std::uint8_t*>(&firmware::firmwareImage), sizeof firmware::firmwareImage};
  auto pc = std::make_unique<sim::SimulatedPc>(layout);
  // The events are recorded only for the outputs that show them; the state is the models'.
  pc->machine.trace.enabled = events;
  bringup_sim::ApplyFaults(faults, *pc);
  pc->PowerOn();
  // The terminal on the image's serial console sits where its console= word puts it.
  pc->serial.AttachTerminal(sim::TerminalForArguments(options.rates));

  // The bring-up's own argument vector: its name, then the rates as given.
  std::string programName = "bringup";
  std::vector<char*> args{programName.data()};
  for (auto& r : options.rates) args.push_back(r.data());
  args.push_back(nullptr);
  // The host build's start gives the program the timer its delay counts, as the PC's
  // start-up does in the image.
  if (options.imageFile.empty()) platform::SetUpIntervalTimer();
  auto runIt = [&] {
    return options.imageFile.empty() ? BringupMain(static_cast<int>(args.size() - 1), args.data())
                                     : pc_image::RunImage(image, options.rates, *pc, stdout, stderr);
  };
  const int status = comparing ? card_compare::RunSilently(runIt) : runIt();
  // What the run printed comes before an output written to the same file.
  std::fflush(stdout);
  // The run is over: what the views allocate is not the bring-up's.
  pc->machine.trace.enabled = false;

  // The steps of the run, for the views that show them.
  view::Run run;
  if (steps) run = view::AnalyseRun(pc->machine, status != 0);
  const std::string caption = RunCaption(options);
  const bringup_sim::FinishedRun finished{*pc, status, run, caption};
  std::ostream* compareJson = nullptr;
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    if (streams[k] == nullptr) continue;
    if (outputs[k].write != nullptr) {
      outputs[k].write(*streams[k], finished);
    } else {
      compareJson = streams[k];  // the comparison's own, below
    }
  }
  const int compared =
      comparing ? card_compare::CompareWithRun(record, options.compareFile, pc->machine, status, compareJson) : 0;
  if (std::string error = files.Commit(); !error.empty()) return WriteFailed(error);
  return comparing ? compared : status;
}
