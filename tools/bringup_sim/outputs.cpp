/*
 * Ties each output option's file to the level of recording its writer reads and to the writer
 * itself, a lambda that gets the stream and the finished run, in one constant table that callers
 * share.
 */
#include "outputs.h"

#include "json_lines.h"
#include "state.h"
#include "summary.h"
#include "text_trace.h"
#include "timeline.h"
#include "vcd.h"

namespace bringup_sim {

const std::vector<OutputSpec>& OutputTable() {
  using R = OutputReads;
  // Built on the first call; later calls return the same vector, so references to its rows stay
  // valid while the program runs.
  static const std::vector<OutputSpec> table = {
      {.file = &Options::traceFile,
       .reads = R::kSteps,
       .write =
           [](std::ostream& out, const FinishedRun& r) {
             // The step summary follows the trace in the same file, which is why this row needs
             // steps.
             view::WriteText(out, r.pc.machine);
             view::WriteSummary(out, r.steps);
           }},
      {.file = &Options::traceJsonFile,
       .reads = R::kEvents,
       .write = [](std::ostream& out, const FinishedRun& r) { view::WriteJsonLines(out, r.pc.machine); }},
      {.file = &Options::stateFile,
       .reads = R::kModels,
       .write = [](std::ostream& out, const FinishedRun& r) { view::WriteState(out, r.pc, r.status); }},
      {.file = &Options::vcdFile,
       .reads = R::kSteps,
       .write = [](std::ostream& out, const FinishedRun& r) { view::WriteVcd(out, r.pc, r.steps); }},
      {.file = &Options::timelineFile,
       .reads = R::kSteps,
       .write = [](std::ostream& out, const FinishedRun& r) { view::WriteTimeline(out, r.steps, r.caption); }},
      {.file = &Options::compareJsonFile, .reads = R::kEvents, .write = nullptr, .needs = &Options::compareFile},
  };
  return table;
}

}  // namespace bringup_sim
