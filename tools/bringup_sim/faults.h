// The fault catalogue of bringup-sim: every way a run can end is reachable by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "sim/pc.h"

namespace bringup_sim {

struct FaultSpec {
  const char* name;
  const char* valueName;  // null: the fault takes no value
  const char* description;
};

const std::vector<FaultSpec>& FaultCatalogue();

// A fault request checked against the catalogue, with its value converted.
struct Fault {
  std::string name;
  std::uint32_t value = 0;
};

// Checks the requests: unknown names, missing, superfluous or malformed values. Returns an
// empty string, or the one line that says what is wrong.
std::string CheckFaults(const std::vector<FaultRequest>& requests, std::vector<Fault>& faults);

// Switches the faults on in a machine that has not been powered on yet.
void ApplyFaults(const std::vector<Fault>& faults, sim::SimulatedPc& pc);

// The text of --list-faults.
std::string FaultListText();

}  // namespace bringup_sim
