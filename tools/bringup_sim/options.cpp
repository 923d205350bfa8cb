/*
 * Turns the command line into an Options value and produces the usage text, both from the one
 * table of options. ParseOptions walks argv once, looks each argument that begins with "--" up in
 * the table and stores its result through the member pointer of the row that matches. TakeValue
 * gets the values and moves the parser's index on when a value is an argument of its own. Parsing
 * stops at the first error, which is returned as text, so the Options may then be partly filled.
 * UsageText is put together from the same rows, in table order.
 */
#include "options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace bringup_sim {

namespace {

// "--name=value" or "--name value": the value of an option that takes one. A separate value
// may not look like an option ("--trace --state s.json" has forgotten the trace's file);
// "--name=--value" is how to give such a value.
bool TakeValue(int argc, char** argv, int& i, const std::string& arg, const std::string& option, std::string& value,
               std::string& error) {
  // True means that the argument is this option, even when `error` says its value is unusable, so
  // the caller has to look at `error` as well. False sends it on to the next row.
  if (arg == option) {
    if (i + 1 >= argc) {
      error = "option " + option + " needs a value";
      return true;
    }
    // `i` is the caller's loop index: moving it here keeps the value from being parsed again as a
    // rate.
    value = argv[++i];
    if (value.rfind("--", 0) == 0) {
      error = "option " + option + " needs a value, not the option " + value + " (for a value that begins with --, write " +
              option + "=" + value + ")";
      return true;
    }
  } else if (arg.rfind(option + "=", 0) == 0) {
    // The '=' must follow the name directly, so "--trace-json=x" does not match "--trace". Later
    // ones belong to the value: "--trace=a=b" gives "a=b".
    value = arg.substr(option.size() + 1);
  } else {
    return false;
  }
  // Catches "--trace=" as well as an empty separate argument. An empty file name in Options can
  // therefore stand for an option that was not given.
  if (value.empty()) error = "option " + option + " needs a non-empty value";
  return true;
}

}  // namespace

// Splits at the first '=': "a=1=2" has the value "1=2". "a=" counts as having a value, an empty
// one, which `hasValue` tells apart from plain "a". The name is not checked here.
FaultRequest ParseFaultRequest(const std::string& text) {
  FaultRequest f;
  const auto eq = text.find('=');
  f.name = text.substr(0, eq);
  if (eq != std::string::npos) {
    f.value = text.substr(eq + 1);
    f.hasValue = true;
  }
  return f;
}

const std::vector<OptionSpec>& OptionTable() {
  using K = OptionKind;
  // Initialisers must keep the order of OptionSpec's fields. A row with a valueName needs `file`
  // unless it is kFault, and a kFlag row needs `flag`: the parser goes through these pointers
  // without a null check.
  static const std::vector<OptionSpec> table = {
      {.name = "--help", .kind = K::kFlag, .usage = "show this text", .flag = &Options::help},
      {.name = "--list-faults",
       .kind = K::kFlag,
       .usage = "list the faults that --fault can switch on",
       .flag = &Options::listFaults},
      {.name = "--fault", .valueName = "NAME[=VALUE]", .kind = K::kFault, .usage = "switch a fault on (repeatable)"},
      {.name = "--trace",
       .valueName = "FILE",
       .kind = K::kOutput,
       .usage = "write the trace for people (mmiotrace records for MMIO,\n"
                "names decoded, polls collapsed, summary at the end)",
       .file = &Options::traceFile},
      {.name = "--trace-json",
       .valueName = "FILE",
       .kind = K::kOutput,
       .usage = "write the trace as JSON Lines, one object per operation\n"
                "(port readings, BIOS scans and block copies at a\n"
                "steady pace as one object per run)",
       .file = &Options::traceJsonFile},
      {.name = "--state",
       .valueName = "FILE",
       .kind = K::kOutput,
       .usage = "write the machine's state after the run as JSON",
       .file = &Options::stateFile},
      {.name = "--vcd",
       .valueName = "FILE",
       .kind = K::kOutput,
       .usage = "write the run as a value change dump (VCD, 1 ns, virtual\n"
                "time) for a waveform viewer such as GTKWave",
       .file = &Options::vcdFile},
      {.name = "--timeline",
       .valueName = "FILE.svg",
       .kind = K::kOutput,
       .usage = "write the run's steps and waits on a time axis (SVG)",
       .file = &Options::timelineFile},
      {.name = "--image",
       .valueName = "FILE",
       .kind = K::kInput,
       .usage = "boot the PC image FILE (a Multiboot ELF such as\n"
                "build/pc/bringup.elf) on the same machine, an x86\n"
                "processor running it; the exit status is the image's\n"
                "(127 when the machine had to stop it)",
       .file = &Options::imageFile},
      {.name = "--compare",
       .valueName = "FILE",
       .kind = K::kInput,
       .usage = "set a card's access record (a serial capture of a run with\n"
                "record=serial) beside this run, step by step: a table, and\n"
                "the exit status 0 when they agree, 1 when they differ, 2\n"
                "for a bad record; without rates, the record's are taken",
       .file = &Options::compareFile},
      {.name = "--compare-json",
       .valueName = "FILE",
       .kind = K::kOutput,
       .usage = "write the comparison as JSON too",
       .file = &Options::compareJsonFile},
      {.name = "--", .kind = K::kEndOfOptions, .usage = "end of options: everything after it is a rate"},
  };
  return table;
}

// `file` must not be null: rows without a file hold a null pointer too, and the first of them,
// --help, would match.
const OptionSpec& OptionForFile(std::string Options::*file) {
  for (const OptionSpec& o : OptionTable()) {
    if (o.file == file) return o;
  }
  std::abort();  // every file of Options has its option
}

std::string OptionSynopsis(const OptionSpec& option) {
  return option.valueName == nullptr ? option.name : std::string(option.name) + " " + option.valueName;
}

std::string ParseOptions(int argc, char** argv, Options& o) {
  bool positionalOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // "-5", "-" and an empty argument are rates, and rates may stand between options. After "--"
    // even a second "--" is a rate.
    if (positionalOnly || arg.rfind("--", 0) != 0) {
      o.rates.push_back(arg);
      continue;
    }
    bool taken = false;
    for (const OptionSpec& spec : OptionTable()) {
      // Options without a value match by their whole text only, so "--help=1" fits no row and ends
      // as an unknown option.
      if (spec.valueName == nullptr) {
        if (arg != spec.name) continue;
        if (spec.kind == OptionKind::kEndOfOptions) positionalOnly = true;
        if (spec.kind == OptionKind::kFlag) o.*spec.flag = true;
        taken = true;
        break;
      }
      std::string error;
      std::string value;
      if (!TakeValue(argc, argv, i, arg, spec.name, value, error)) continue;
      if (!error.empty()) return error;
      if (spec.kind == OptionKind::kFault) {
        o.faults.push_back(ParseFaultRequest(value));
      } else {
        // The check for a second file relies on TakeValue refusing empty values. Repeating the
        // same name is refused too.
        std::string& target = o.*spec.file;
        // Each of these names one file: a second one would silently win over the first.
        if (!target.empty()) {
          return "option " + std::string(spec.name) + " is given twice (" + target + ", " + value +
                 "): it takes one file";
        }
        target = value;
      }
      taken = true;
      break;
    }
    if (!taken) return "unknown option " + arg + " (see --help)";
  }
  return "";
}

namespace {

// The column the options' texts begin in, and the lines of each text after its first.
constexpr std::size_t kUsageColumn = 25;

std::string UsageLines() {
  std::string out;
  for (const OptionSpec& spec : OptionTable()) {
    std::string head = "  " + OptionSynopsis(spec);
    // "  --trace FILE" has 14 characters and gets 11 blanks. A head of more than 23 keeps two
    // blanks, and its text begins further right.
    head.resize(std::max(head.size() + 2, kUsageColumn), ' ');
    std::string text = spec.usage;
    // The search goes on behind the newline just handled; starting at `nl` would find the same one
    // for ever.
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', nl + 1)) {
      text.insert(nl + 1, kUsageColumn, ' ');
    }
    out += head + text + "\n";
  }
  return out;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid.
const std::string& UsageText() {
  static const std::string text =
      "usage: bringup-sim [--image FILE] [OPTIONS] [CAPTURE_RATE [PLAYBACK_RATE]]\n"
      "\n"
      "Runs the unchanged bring-up on a freshly built simulated PC (BIOS with one BIOS32\n"
      "directory and a PCI BIOS, a host bridge, the controller 1E3A:5D27 with its two memory\n"
      "windows, the AC97 codec, the interval timer) in virtual time, and exits with the\n"
      "bring-up's status (0 complete, 1 failed; 2 for a bad command line, with nothing run\n"
      "and no file touched; 3 when an output could not be written, with nothing half-written\n"
      "left under its name).\n"
      "\n"
      "The rates are the bring-up's own arguments and are passed on unchanged (default\n"
      "48000 each; \"-5\" is a rate, not an option). Options are long options only:\n"
      "\n" +
      UsageLines() +
      "\n"
      "Every option that takes a value also takes it as --OPTION=VALUE, the one way to give a\n"
      "value that begins with \"--\". Each output goes to a file of its own; it is written beside\n"
      "its place under a temporary name and put in place when the run has finished.\n";
  return text;
}

}  // namespace bringup_sim
