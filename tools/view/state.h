// The machine's state after a run, as JSON.
#pragma once

#include <ostream>

#include "sim/pc.h"

namespace bringup_sim {

void WriteState(std::ostream& out, const sim::SimulatedPc& pc, int exitStatus);

}  // namespace bringup_sim
