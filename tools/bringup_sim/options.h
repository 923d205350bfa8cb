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

// What an option is to the parser, and what its value names.
enum class OptionKind {
  kFlag,          // takes no value: sets `flag`
  kFault,         // NAME[=VALUE], repeatable: a fault request
  kOutput,        // names a file the run writes (`file`): checked before the run, put in place after it
  kInput,         // names a file the run reads (`file`): no output may replace it
  kEndOfOptions,  // "--": everything after it is positional
};

// The one table of bringup-sim's options: the parser, the usage text and the output files
// read it, and the README's list of options follows it.
struct OptionSpec {
  const char* name = "";             // as given, dashes and all: "--trace"
  const char* valueName = nullptr;   // the value's name in the usage ("FILE"); null: no value
  OptionKind kind = OptionKind::kFlag;
  const char* usage = "";            // its text in the usage, lines separated by '\n'
  bool Options::*flag = nullptr;        // kFlag
  std::string Options::*file = nullptr;  // kOutput, kInput
};

const std::vector<OptionSpec>& OptionTable();

// The row of the option that names `file` (kOutput, kInput).
const OptionSpec& OptionForFile(std::string Options::*file);

// "--trace FILE": the option with its value's name, as the usage and the README show it.
std::string OptionSynopsis(const OptionSpec& option);

// Parses argv[1..]. Returns an empty string on success, or the one line that explains what
// is wrong (without a newline). "--" ends the options: everything after it is positional.
std::string ParseOptions(int argc, char** argv, Options& options);

// The text of --help.
const std::string& UsageText();

}  // namespace bringup_sim
