// The run as one picture on a time axis (SVG): each bring-up step as a bar with its duration,
// the waits inside it (fixed waits grey, polling loops amber with their polls, a loop that
// ended without seeing what it waited for red), and the failing step outlined in red with
// what the trace shows of the failure.
//
// The first panel shows the whole run. Since the link bring-up takes almost all of a
// complete run, every stretch of two or more steps that are each under 2 % of the run gets a
// panel of its own below, on its own time axis.
#pragma once

#include <ostream>
#include <string>

#include "steps.h"

namespace view {

// `caption`: a line under the title, e.g. the command line of the run (may be empty).
void WriteTimeline(std::ostream& out, const Run& run, const std::string& caption);

}  // namespace view
