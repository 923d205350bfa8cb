// End to end: bringup-sim as a process, its standard output byte for byte and its exit
// status, for every way a run can end, the command-line cases and what each ending leaves
// behind in the machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "sim/processor.h"
#include "support/files.h"
#include "support/process.h"

namespace {

using testing_support::Slurp;
using Result = testing_support::ProcessResult;

std::string TempPath(const std::string& name) {
  return std::string(::testing::TempDir()) + "bringup_sim_" + std::to_string(::getpid()) + "_" + name;
}

Result RunProgram(const std::string& program, const std::vector<std::string>& args) {
  return testing_support::RunProcess(program, args);
}

Result RunSim(const std::vector<std::string>& args) { return RunProgram(BRINGUP_SIM_PATH, args); }

// A run with --state: what it printed, and the state file's text.
struct StateRun {
  Result result;
  std::string state;
};

StateRun RunWithState(std::vector<std::string> args) {
  const std::string path = TempPath("state.json");
  args.insert(args.begin(), {"--state", path});
  StateRun run{RunSim(args), Slurp(path)};
  std::remove(path.c_str());
  return run;
}

// The number after "\"key\": " in the first object of the state that follows `within`.
long long StateNumber(const std::string& state, const std::string& within, const std::string& key) {
  std::size_t at = state.find("\"" + within + "\"");
  if (at == std::string::npos) return -1;
  at = state.find("\"" + key + "\": ", at);
  if (at == std::string::npos) return -1;
  return std::stoll(state.substr(at + key.size() + 4));
}

bool StateFlag(const std::string& state, const std::string& within, const std::string& key) {
  std::size_t at = state.find("\"" + within + "\"");
  if (at == std::string::npos) return false;
  at = state.find("\"" + key + "\": ", at);
  return at != std::string::npos && state.compare(at + key.size() + 4, 4, "true") == 0;
}

const std::string kScanStart = "\nScanning For BIOS32 Service Directory\n";
const std::string kFound =
    "Found BIOS32 Service At Address:  000f6040h\n"
    "Determining PCI BIOS 32-Bit Entry Address\n";
const std::string kEntry =
    "\tPCI BIOS 32-Bit Service Entry Address:  000fd1cah\n"
    "\tPCI BIOS 32-Bit Service Length:         00010000h\n"
    "Done.\n";
const std::string kScan = kScanStart + kFound + kEntry;
const std::string kTheEnd = "\n  THE END.";

struct Ending {
  const char* what;
  std::vector<std::string> args;
  std::string out;
  int status;
};

TEST(BringupSim, EveryEndingPrintsItsLinesAndStatus) {
  const std::vector<Ending> endings = {
      {"complete, default rates", {}, kScan + kTheEnd, 0},
      {"no storage for the Adapter", {"--fault", "no-adapter-memory"}, "", 1},
      {"no BIOS32 directory", {"--fault", "no-bios32"},
       kScanStart + "PCIDiag Error:  Unable To Find BIOS32 Service Directory\n", 1},
      {"PCI service absent", {"--fault", "pci-service-absent"},
       kScanStart + kFound +
           "\tPCI BIOS 32-Bit Services are not present\n"
           "\tPCIDiag Error:  Unable To Determine Entry Address\n"
           "Done.\n",
       1},
      {"no controller", {"--fault", "no-controller"}, kScan, 1},
      {"configuration read fails", {"--fault", "config-read-fails"}, kScan, 1},
      {"no storage for the HW", {"--fault", "no-hw-memory"}, kScan, 1},
      {"register window zero", {"--fault", "bar0-zero"}, kScan, 1},
      {"processor window zero", {"--fault", "bar1-zero"}, kScan, 1},
      {"FIFO stuck", {"--fault", "fifo-stuck"},
       kScan + "Initialize() Clear Serial FIFOs failed.\n  failed during HW Initialize().", 1},
      {"codec never ready", {"--fault", "codec-never-ready"},
       kScan + "Initialize() Never read Codec Ready from AC97.\n  failed during HW Initialize().", 1},
      {"ISV never", {"--fault", "isv-never"},
       kScan + "Initialize() Never sampled ISV3 & ISV4 from AC97.\n  failed during HW Initialize().", 1},
      {"ISV3 only", {"--fault", "isv3-only"},
       kScan + "Initialize() Never sampled ISV3 & ISV4 from AC97.\n  failed during HW Initialize().", 1},
      {"no room for the audio block", {"--fault", "audio-block-memory"},
       kScan + "\n  failed during AllocateAudioBuffers().", 1},
      {"play rate refused", {"48000", "70000"},
       kScan + "\nSetPlaySampleRate(): Requested input rate is above 65535 Hz.\n  failed during SetPlaySampleRate(rate).",
       1},
      {"capture rate below 1/9th", {"5333"},
       kScan +
           "\nSetCaptureSampleRate(): Requested output rate is below 1/9th the input rate."
           "\n  failed during SetCaptureSampleRate(rate).",
       1},
      {"capture rate above the input rate", {"48001"},
       kScan +
           "\nSetCaptureSampleRate(): Requested output rate is greater than the input rate."
           "\n  failed during SetCaptureSampleRate(rate).",
       1},
      {"SPCR_RUNFR stuck", {"--fault", "runfr-stuck"},
       kScan + "\n  Start(): SPCR_RUNFR never reset.\n  failed during HW ProcStart().", 1},
      {"codec busy from the mixer's third write", {"--fault", "codec-busy-from=10"},
       kScan + "\n  failed during SetupMixer().", 1},
      {"DAC never ready: the bring-up goes on", {"--fault", "dac-never-ready"}, kScan + kTheEnd, 0},
      {"ADC never ready: the bring-up goes on", {"--fault", "adc-never-ready"}, kScan + kTheEnd, 0},
      {"command byte 0 at power-on", {"--fault", "command=0x00"}, kScan + kTheEnd, 0},
  };
  for (const auto& e : endings) {
    const Result r = RunSim(e.args);
    EXPECT_EQ(r.out, e.out) << e.what;
    EXPECT_EQ(r.status, e.status) << e.what;
    EXPECT_EQ(r.err, "") << e.what;
  }
}

TEST(BringupSim, CommandLineRates) {
  const std::string refusedCapture =
      "\nSetCaptureSampleRate(): Requested output rate is below 1/9th the input rate."
      "\n  failed during SetCaptureSampleRate(rate).";
  const std::string captureTooHigh =
      "\nSetCaptureSampleRate(): Requested output rate is greater than the input rate."
      "\n  failed during SetCaptureSampleRate(rate).";
  const std::string playRefused =
      "\nSetPlaySampleRate(): Requested input rate is above 65535 Hz.\n  failed during SetPlaySampleRate(rate).";
  const std::vector<Ending> cases = {
      {"one argument: capture", {"8000"}, kScan + kTheEnd, 0},
      {"two arguments", {"44100", "22050"}, kScan + kTheEnd, 0},
      {"a third argument changes nothing", {"44100", "22050", "abc"}, kScan + kTheEnd, 0},
      // (one the playback converter would refuse, as the first or the second)
      {"a third argument is not the playback rate", {"44100", "22050", "70000"}, kScan + kTheEnd, 0},
      {"a third argument is not the capture rate", {"44100", "22050", "48001"}, kScan + kTheEnd, 0},
      {"leading plus", {"+8000"}, kScan + kTheEnd, 0},
      {"digits then letters", {"8000Hz"}, kScan + kTheEnd, 0},
      {"no digits gives 0", {"abc"}, kScan + refusedCapture, 1},
      {"negative capture is a large unsigned rate", {"-5"}, kScan + captureTooHigh, 1},
      {"negative play rate", {"48000", "-5"}, kScan + playRefused, 1},
      {"a number that wraps to 44100", {"4295011396"}, kScan + kTheEnd, 0},
      {"after --, a rate that looks like an option", {"--", "--5"}, kScan + refusedCapture, 1},
  };
  for (const auto& c : cases) {
    const Result r = RunSim(c.args);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
  }
}

TEST(BringupSim, BadCommandLinesStopBeforeAnythingRuns) {
  const std::vector<std::vector<std::string>> bad = {
      {"--frobnicate"},
      {"--fault", "no-such-fault"},
      {"--fault"},
      {"--fault", "codec-busy-from"},
      {"--fault", "codec-busy-from=0"},
      {"--fault", "codec-busy-from=x"},
      {"--fault", "command=0x100"},
      {"--fault", "command=256"},
      {"--fault", "runfr-stuck=1"},
      // Fault values are decimal, or hexadecimal after 0x: nothing else.
      {"--fault", "codec-busy-from=8x"},
      {"--fault", "codec-busy-from=1e3"},
      {"--fault", "codec-busy-from=+5"},
      {"--fault", "codec-busy-from=-1"},
      {"--fault", "codec-busy-from= 5"},
      {"--fault", "codec-busy-from=0x"},
      {"--fault", "codec-busy-from=0x1g"},
      {"--fault", "codec-busy-from=4294967296"},
      // Values that wrap around 64 bits to one in range (2^64 + 22, 2^68 + 2).
      {"--fault", "codec-busy-from=18446744073709551638"},
      {"--fault", "command=0x100000000000000002"},
      {"--fault", "command=0b11"},
      {"--fault", "command=07x"},
      {"--trace"},
      {"--trace="},
      {"--state="},
      {"--fault="},
      {"--state", "/nonexistent-dir/state.json"},
  };
  for (const auto& args : bad) {
    const Result r = RunSim(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0] << ": nothing runs";
    ASSERT_FALSE(r.err.empty()) << args[0];
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(r.err.rfind("bringup-sim: ", 0), 0u) << r.err;
  }
}

// A fault value is decimal even with leading zeros, and hexadecimal only after 0x: the codec
// stays busy from its 22nd access on (past the 21 of a complete run) or from its 8th (in the
// mixer), however the number is written.
TEST(BringupSim, FaultValuesAreDecimalOrHexadecimalAfter0x) {
  const std::string mixerFails = kScan + "\n  failed during SetupMixer().";
  const std::vector<Ending> cases = {
      {"022 is twenty-two, not octal 18", {"--fault", "codec-busy-from=022"}, kScan + kTheEnd, 0},
      {"22", {"--fault", "codec-busy-from=22"}, kScan + kTheEnd, 0},
      {"0x16 is twenty-two", {"--fault", "codec-busy-from=0x16"}, kScan + kTheEnd, 0},
      {"0X16 is twenty-two", {"--fault", "codec-busy-from=0X16"}, kScan + kTheEnd, 0},
      {"08 is eight", {"--fault", "codec-busy-from=08"}, mixerFails, 1},
      {"0x15 is twenty-one", {"--fault", "codec-busy-from=0x15"}, mixerFails, 1},
      {"021 is twenty-one", {"--fault", "codec-busy-from=021"}, mixerFails, 1},
      {"--fault=NAME=VALUE", {"--fault=codec-busy-from=021"}, mixerFails, 1},
  };
  for (const auto& c : cases) {
    const Result r = RunSim(c.args);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

TEST(BringupSim, HelpAndFaultList) {
  const Result help = RunSim({"--help"});
  EXPECT_EQ(help.status, 0);
  // Every option the tool takes has a line of its own in the usage, with its value's name.
  for (const char* option : {"--help", "--list-faults", "--fault NAME[=VALUE]", "--trace FILE", "--trace-json FILE",
                             "--state FILE", "--vcd FILE", "--timeline FILE.svg", "--image FILE", "--compare FILE",
                             "--compare-json FILE", "--"}) {
    EXPECT_NE(help.out.find(std::string("\n  ") + option + "  "), std::string::npos) << option;
  }
  const Result list = RunSim({"--list-faults"});
  EXPECT_EQ(list.status, 0);
  for (const char* name : {"no-adapter-memory", "no-hw-memory", "no-bios32", "pci-service-absent", "no-controller",
                           "config-read-fails", "bar0-zero", "bar1-zero", "fifo-stuck", "codec-never-ready",
                           "isv-never", "isv3-only", "audio-block-memory", "runfr-stuck", "codec-busy-from=N",
                           "dac-never-ready", "adc-never-ready", "command=0xNN"}) {
    EXPECT_NE(("\n" + list.out).find(std::string("\n") + name + " "), std::string::npos) << name;
  }
}

TEST(BringupSim, DownloadFailsOnlyWithAMisalignedSegmentTable) {
  const Result r = RunProgram(BRINGUP_SIM_MISALIGNED_PATH, {});
  EXPECT_EQ(r.out, kScan + "\n  failed during DownloadImage().");
  EXPECT_EQ(r.status, 1);
}

// What each ending leaves behind: the command byte and interrupt line are written back only
// on the zero-window path; memory space and bus mastering stay on otherwise; the processor
// runs after a complete run; a failure between the task-word clears and the mixer leaves the
// two held halves at zero.
TEST(BringupSim, WhatEachEndingLeavesInTheMachine) {
  constexpr long long kPowerOnCommand = 0x02;    // memory space on, as the BIOS left it
  constexpr long long kEnabledCommand = 0x06;    // memory space and bus master
  constexpr long long kInterruptLine = 0x0B;
  constexpr long long kTask64 = 0x00200040;      // as the image holds them
  constexpr long long kTask2A4 = 0x00300000;
  // Before the download the words hold what the processor's memory powered up with.
  const long long kPowerOn64 = sim::Processor::PowerOnWord(0x64);
  const long long kPowerOn2A4 = sim::Processor::PowerOnWord(0x2A4);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    long long command;
    bool running;
    long long task64;
    long long task2A4;
  } cases[] = {
      {"complete", {}, kEnabledCommand, true, kTask64, kTask2A4},
      {"register window zero: restored", {"--fault", "bar0-zero"}, kPowerOnCommand, false, kPowerOn64, kPowerOn2A4},
      {"processor window zero: restored", {"--fault", "bar1-zero"}, kPowerOnCommand, false, kPowerOn64, kPowerOn2A4},
      {"both enables off at power-on, then restored", {"--fault", "bar1-zero", "--fault", "command=0x00"}, 0, false,
       kPowerOn64, kPowerOn2A4},
      {"link failure", {"--fault", "codec-never-ready"}, kEnabledCommand, false, kPowerOn64, kPowerOn2A4},
      {"no audio block: halves held", {"--fault", "audio-block-memory"}, kEnabledCommand, false, 0x00200000, 0},
      {"capture rate refused: halves held", {"5333"}, kEnabledCommand, false, 0x00200000, 0},
      {"start never acknowledged: halves held", {"--fault", "runfr-stuck"}, kEnabledCommand, false, 0x00200000, 0},
      {"mixer failure: halves held, processor running", {"--fault", "codec-busy-from=10"}, kEnabledCommand, true,
       0x00200000, 0},
      {"both enables off at power-on", {"--fault", "command=0x00"}, kEnabledCommand, true, kTask64, kTask2A4},
  };
  for (const auto& c : cases) {
    const StateRun run = RunWithState(c.args);
    ASSERT_FALSE(run.state.empty()) << c.what;
    EXPECT_EQ(StateNumber(run.state, "pci", "command"), c.command) << c.what;
    EXPECT_EQ(StateNumber(run.state, "pci", "interrupt_line"), kInterruptLine) << c.what;
    EXPECT_EQ(StateFlag(run.state, "processor", "running"), c.running) << c.what;
    EXPECT_EQ(StateNumber(run.state, "0x064", "value"), c.task64) << c.what;
    EXPECT_EQ(StateNumber(run.state, "0x2a4", "value"), c.task2A4) << c.what;
    EXPECT_EQ(StateNumber(run.state, "machine_errors", "bus_errors"), 0) << c.what;
    EXPECT_EQ(StateNumber(run.state, "machine_errors", "bios_reads_outside"), 0) << c.what;
  }
}

// The complete default run's trace, access by access, against the committed golden file: an
// access added, dropped or reordered shows here first. After a deliberate change, regenerate
// it as the README says (Layout): ./bringup-sim --trace tests/golden/default_run.trace
TEST(BringupSim, DefaultRunMatchesTheGoldenTrace) {
  const std::string path = TempPath("trace.txt");
  const Result r = RunSim({"--trace", path});
  ASSERT_EQ(r.status, 0);
  const std::string trace = Slurp(path);
  std::remove(path.c_str());
  const std::string golden = Slurp(BRINGUP_GOLDEN_DIR "/default_run.trace");
  ASSERT_FALSE(golden.empty());
  if (trace == golden) return;
  // Report the first line that differs rather than two large texts.
  std::istringstream a(trace), b(golden);
  std::string la, lb;
  int line = 1;
  while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++line;
  FAIL() << "the trace differs from tests/golden/default_run.trace at line " << line << ":\n  now:    " << la
         << "\n  golden: " << lb;
}

}  // namespace
