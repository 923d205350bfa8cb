// The summary of a run, the end of the text trace.
#pragma once

#include <ostream>

#include "steps.h"

namespace view {

// The summary that ends the text trace, as MARK lines at the end of the run: the time of each
// step with its accesses per window, the accesses per window of the whole run, and the polls
// of every polling loop (the codec transfers' own polls per step).
void WriteSummary(std::ostream& out, const view::Run& run);

}  // namespace view
