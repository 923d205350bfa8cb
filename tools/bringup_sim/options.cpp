#include "options.h"

#include <cstring>

namespace bringup_sim {

namespace {

// "--name=value" or "--name value": the value of an option that takes one. A separate value
// may not look like an option ("--trace --state s.json" has forgotten the trace's file);
// "--name=--value" is how to give such a value.
bool TakeValue(int argc, char** argv, int& i, const std::string& arg, const std::string& name, std::string& value,
               std::string& error) {
  const std::string prefix = "--" + name;
  if (arg == prefix) {
    if (i + 1 >= argc) {
      error = "option " + prefix + " needs a value";
      return true;
    }
    value = argv[++i];
    if (value.rfind("--", 0) == 0) {
      error = "option " + prefix + " needs a value, not the option " + value + " (for a value that begins with --, write " +
              prefix + "=" + value + ")";
      return true;
    }
  } else if (arg.rfind(prefix + "=", 0) == 0) {
    value = arg.substr(prefix.size() + 1);
  } else {
    return false;
  }
  if (value.empty()) error = "option " + prefix + " needs a non-empty value";
  return true;
}

}  // namespace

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

std::string ParseOptions(int argc, char** argv, Options& o) {
  bool positionalOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (positionalOnly || arg.rfind("--", 0) != 0) {
      o.rates.push_back(arg);
      continue;
    }
    if (arg == "--") {
      positionalOnly = true;
      continue;
    }
    if (arg == "--help") {
      o.help = true;
      continue;
    }
    if (arg == "--list-faults") {
      o.listFaults = true;
      continue;
    }
    std::string error;
    std::string value;
    if (TakeValue(argc, argv, i, arg, "fault", value, error)) {
      if (!error.empty()) return error;
      o.faults.push_back(ParseFaultRequest(value));
      continue;
    }
    struct FileOption {
      const char* name;
      std::string* target;
    } files[] = {{"trace", &o.traceFile}, {"trace-json", &o.traceJsonFile}, {"state", &o.stateFile},
                   {"vcd", &o.vcdFile},           {"timeline", &o.timelineFile}, {"image", &o.imageFile},
                   {"compare", &o.compareFile},   {"compare-json", &o.compareJsonFile}};
    bool taken = false;
    for (auto& f : files) {
      if (TakeValue(argc, argv, i, arg, f.name, value, error)) {
        if (!error.empty()) return error;
        // Each of these names one file: a second one would silently win over the first.
        if (!f.target->empty()) {
          return "option --" + std::string(f.name) + " is given twice (" + *f.target + ", " + value +
                 "): it takes one file";
        }
        *f.target = value;
        taken = true;
        break;
      }
    }
    if (!taken) return "unknown option " + arg + " (see --help)";
  }
  return "";
}

const char* UsageText() {
  return "usage: bringup-sim [--image FILE] [OPTIONS] [CAPTURE_RATE [PLAYBACK_RATE]]\n"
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
         "\n"
         "  --help                 show this text\n"
         "  --list-faults          list the faults that --fault can switch on\n"
         "  --fault NAME[=VALUE]   switch a fault on (repeatable)\n"
         "  --trace FILE           write the trace for people (mmiotrace records for MMIO,\n"
         "                         names decoded, polls collapsed, summary at the end)\n"
         "  --trace-json FILE      write the trace as JSON Lines, one object per operation\n"
         "                         (port readings, BIOS scans and block copies at a\n"
         "                         steady pace as one object per run)\n"
         "  --state FILE           write the machine's state after the run as JSON\n"
         "  --vcd FILE             write the run as a value change dump (VCD, 1 ns, virtual\n"
         "                         time) for a waveform viewer such as GTKWave\n"
         "  --timeline FILE.svg    write the run's steps and waits on a time axis (SVG)\n"
         "  --image FILE           boot the PC image FILE (a Multiboot ELF such as\n"
         "                         build/pc/bringup.elf) on the same machine, an x86\n"
         "                         processor running it; the exit status is the image's\n"
         "                         (127 when the machine had to stop it)\n"
         "  --compare FILE         set a card's access record (a serial capture of a run with\n"
         "                         record=serial) beside this run, step by step: a table, and\n"
         "                         the exit status 0 when they agree, 1 when they differ, 2\n"
         "                         for a bad record; without rates, the record's are taken\n"
         "  --compare-json FILE    write the comparison as JSON too\n"
         "  --                     end of options: everything after it is a rate\n"
         "\n"
         "Every option that takes a value also takes it as --OPTION=VALUE, the one way to give a\n"
         "value that begins with \"--\". Each output goes to a file of its own; it is written beside\n"
         "its place under a temporary name and put in place when the run has finished.\n";
}

}  // namespace bringup_sim
