// The machine's state after a run, as JSON.
#pragma once

#include <ostream>

#include "sim/pc.h"

namespace view {

void WriteState(std::ostream& out, const sim::SimulatedPc& pc, int exitStatus);

}  // namespace view
