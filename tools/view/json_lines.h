// The trace for programs: JSON Lines.
#pragma once

#include <ostream>

#include "sim/machine.h"

namespace view {

// One JSON object per line: every platform operation, and every codec register access as the
// codec model saw it. A run of readings of one port at a steady pace is one object
// ("port.in.run": the first reading's time, the pace, the values in order), and so are eight
// or more BIOS byte reads or device stores in a row at a steady pace ("bios.read8.run",
// "mmio.write.run", with the step of the address as well).
void WriteJsonLines(std::ostream& out, const sim::Machine& machine);

}  // namespace view
