// Command line of bringup-sim: the bring-up's own positional rates, and long options only,
// so that "-5" stays a rate.
#pragma once

#include <string>
#include <vector>

namespace bringup_sim {

struct FaultRequest {
  std::string name;
  std::string value;  // empty when the fault was given without "=VALUE"
  bool hasValue = false;
};

// "NAME" or "NAME=VALUE", as --fault takes it.
FaultRequest ParseFaultRequest(const std::string& text);

struct Options {
  std::vector<std::string> rates;  // positional arguments, handed to the bring-up unchanged
  std::vector<FaultRequest> faults;
  bool help = false;
  bool listFaults = false;
  std::string traceFile;
  std::string traceJsonFile;
  std::string stateFile;
  std::string vcdFile;
  std::string timelineFile;
  std::string imageFile;  // --image: the PC image runs on the machine instead of the host build
  std::string compareFile;      // --compare: a card's access record to set beside the run
  std::string compareJsonFile;  // --compare-json: the comparison as JSON
};

// Parses argv[1..]. Returns an empty string on success, or the one line that explains what
// is wrong (without a newline). "--" ends the options: everything after it is positional.
std::string ParseOptions(int argc, char** argv, Options& options);

const char* UsageText();

}  // namespace bringup_sim
