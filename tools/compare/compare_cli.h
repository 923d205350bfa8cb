// bringup-sim's --compare: reading the card's record before the run, and the comparison
// after it.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "compare.h"
#include "sim/machine.h"

namespace card_compare {

// Reads the record in `file`. The run takes the record's rates when the command line gives
// none; rates that differ from the record's are refused. Returns "" or the one line that says
// what is wrong (a bad record names its line).
std::string LoadRecord(const std::string& file, std::vector<std::string>& rates, Record& record);

// Runs `run` with standard output sent nowhere: the model's own lines are not the
// comparison's. Returns its status.
int RunSilently(const std::function<int()>& run);

// Compares the record with the machine's run: the table on standard output, the JSON to
// `json` when given. Returns 0 when they agree, 1 when they differ, 2 when the model's trace
// could not be read in the record's form (with the line on standard error).
int CompareWithRun(const Record& record, const std::string& file, const sim::Machine& machine, int modelStatus,
                   std::ostream* json);

}  // namespace card_compare
