// The outputs of a bringup-sim run: one row per option that names an output (the options
// table's kOutput rows), with what its writer needs recorded and the writer itself. Each
// output's file is handled alike (checked before the run, written beside its place and put in
// place after it: output_files.h).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "options.h"
#include "sim/pc.h"
#include "steps.h"

namespace bringup_sim {

// What a writer is given: the machine after the run, and what was made of it.
struct FinishedRun {
  const sim::SimulatedPc& pc;
  int status;                  // the run's exit status
  const view::Run& steps;      // the steps of the run, analysed when an output reads them
  const std::string& caption;  // the run as its command line says it
};

// What an output needs the machine to have recorded during the run.
enum class OutputReads {
  kModels,  // only the models' state: no trace
  kEvents,  // the trace of events
  kSteps,   // the trace, and the steps analysed from it
};

struct OutputSpec {
  std::string Options::*file = nullptr;  // the option's file (OptionForFile gives its row)
  OutputReads reads = OutputReads::kEvents;
  // Writes the output; null for the comparison's JSON, which the comparison writes.
  void (*write)(std::ostream& out, const FinishedRun& run) = nullptr;
  // An option this one cannot go without (null: none).
  std::string Options::*needs = nullptr;
};

const std::vector<OutputSpec>& OutputTable();

}  // namespace bringup_sim
