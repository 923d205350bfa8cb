// The fault table of bringup-sim: every way a run can end is reachable by name. One row per
// fault holds its name, the syntax and range of its value, its description and the action
// that applies it to a machine that has not been powered on yet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "sim/pc.h"

namespace bringup_sim {

struct FaultSpec {
  const char* name = "";
  const char* valueName = nullptr;  // the value's syntax in --list-faults; null: no value
  std::uint32_t minValue = 0;       // the value's range
  std::uint32_t maxValue = 0;
  const char* valueRule = "";       // what the value must be, for the complaint about a wrong one
  const char* description = "";
  void (*apply)(sim::SimulatedPc& pc, std::uint32_t value) = nullptr;
  // A heap fault: the step whose marks place it ("" for the run's first allocation). In a PC
  // image it needs the image's operator new and that step's symbol; null for other faults.
  const char* heapStep = nullptr;
};

const std::vector<FaultSpec>& FaultCatalogue();

// A fault request checked against the catalogue, with its value converted.
struct Fault {
  const FaultSpec* spec = nullptr;
  std::uint32_t value = 0;
};

// A fault value: decimal digits, or hexadecimal digits after 0x (or 0X), within [min, max].
// Leading zeros do not make a number octal: "022" is 22.
bool ParseFaultValue(const std::string& text, std::uint32_t min, std::uint32_t max, std::uint32_t& value);

// Checks the requests: unknown names, missing, superfluous or malformed values. Returns an
// empty string, or the one line that says what is wrong.
std::string CheckFaults(const std::vector<FaultRequest>& requests, std::vector<Fault>& faults);

// Switches the faults on in a machine that has not been powered on yet.
void ApplyFaults(const std::vector<Fault>& faults, sim::SimulatedPc& pc);

// The text of --list-faults.
std::string FaultListText();

}  // namespace bringup_sim
