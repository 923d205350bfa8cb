// The trace for people: text, with mmiotrace records for the MMIO accesses.
#pragma once

#include <ostream>

#include "sim/machine.h"

namespace view {

// Text for people. MMIO accesses are mmiotrace records ("R width secs.usecs map_id 0xphys
// 0xvalue 0xpc pid", "W ...") followed by "; " and the decoded register; everything else is
// a "MARK secs text" line. Repeated polls of one register, with the timer readings of the
// delays between them, are collapsed into one record of the last reading that says how many
// reads there were and how long they took.
void WriteText(std::ostream& out, const sim::Machine& machine);

}  // namespace view
