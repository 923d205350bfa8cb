// Writers of a run's trace: text for people (with mmiotrace records for the MMIO accesses)
// and JSON Lines for programs.
#pragma once

#include <ostream>

#include "sim/machine.h"
#include "steps.h"

namespace trace_writers {

// Text for people. MMIO accesses are mmiotrace records ("R width secs.usecs map_id 0xphys
// 0xvalue 0xpc pid", "W ...") followed by "; " and the decoded register; everything else is
// a "MARK secs text" line. Repeated polls of one register, with the timer readings of the
// delays between them, are collapsed into one record of the last reading that says how many
// reads there were and how long they took.
void WriteText(std::ostream& out, const sim::Machine& machine);

// The summary that ends the text trace, as MARK lines at the end of the run: the time of each
// step with its accesses per window, the accesses per window of the whole run, and the polls
// of every polling loop (the codec transfers' own polls per step).
void WriteSummary(std::ostream& out, const view::Run& run);

// One JSON object per line: every platform operation, and every codec register access as the
// codec model saw it. A run of readings of one port at a steady pace is one object
// ("port.in.run": the first reading's time, the pace, the values in order), and so are eight
// or more BIOS byte reads or device stores in a row at a steady pace ("bios.read8.run",
// "mmio.write.run", with the step of the address as well).
void WriteJsonLines(std::ostream& out, const sim::Machine& machine);

}  // namespace trace_writers
