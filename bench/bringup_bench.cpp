// Benchmarks of the bring-up on the simulated PC: a complete default run with and without a
// trace, bringup-sim's main function with each of its outputs, DelayMicroseconds on the
// modelled timer, every delay of a complete run against the time it asked for, and the whole
// fault matrix. The figures are in docs/performance.md.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bringup_sim_main.h"
#include "elf_image.h"
#include "hw/hw.h"
#include "pc_image_run.h"
#include "pci/bios32.h"
#include "sim/machine.h"
#include "sim/pc.h"
#include "support/fault_matrix.h"
#include "support/program_firmware.h"

// ---- Every DelayMicroseconds call, with the time asked and the virtual time taken ---------

namespace {

struct DelayCall {
  std::uint32_t askedUs;
  std::uint64_t waitedNs;
};

// Set while a benchmark wants the calls; null otherwise.
std::vector<DelayCall>* g_delayCalls = nullptr;

}  // namespace

// The linker sends the system's calls of DelayMicroseconds here (see CMakeLists.txt) and
// the real function is reached under the __real_ name.
extern "C" void __real__Z17DelayMicrosecondsj(std::uint32_t us);
extern "C" void __wrap__Z17DelayMicrosecondsj(std::uint32_t us) {
  sim::Machine* machine = sim::Machine::Current();
  if (g_delayCalls == nullptr || machine == nullptr) {
    __real__Z17DelayMicrosecondsj(us);
    return;
  }
  const std::uint64_t start = machine->now();
  __real__Z17DelayMicrosecondsj(us);
  g_delayCalls->push_back({us, machine->now() - start});
}

namespace {

// The bring-up prints to standard output, where the benchmark's report goes too: while a
// benchmark runs, standard output goes to /dev/null.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double MicrosecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

const fault_matrix::Case kDefaultRun{"no fault", {}};

// A complete default bring-up on a freshly built simulated PC, from building the PC to the
// bring-up's return; argument 1 records the trace, 0 does not.
void BM_BringUp(benchmark::State& state) {
  const bool trace = state.range(0) != 0;
  std::vector<double> hostUs;
  fault_matrix::Outcome outcome;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      outcome = fault_matrix::Run(kDefaultRun, trace);
      hostUs.push_back(MicrosecondsSince(start));
    }
  }
  if (outcome.status != 0) state.SkipWithError("the default run did not complete");
  state.counters["median_us"] = Median(hostUs);
  state.counters["virtual_ms"] = static_cast<double>(outcome.virtualNs) / 1e6;
  state.counters["trace_events"] = static_cast<double>(outcome.traceEvents);
}
BENCHMARK(BM_BringUp)->ArgName("trace")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same complete default bring-up by the PC image (build/pc/bringup.elf, made by the pc
// preset) on a freshly built simulated PC with an x86 processor in front of it, from building
// the PC to the image's exit; argument 1 records the trace, 0 does not.
void BM_ImageBringUp(benchmark::State& state) {
  const bool trace = state.range(0) != 0;
  pc_image::ElfImage image;
  if (std::string error = pc_image::ReadElfImage(BRINGUP_PC_IMAGE, pc_image::MachineRam(), image); !error.empty()) {
    state.SkipWithError(("no PC image (build the pc preset first): " + error).c_str());
    return;
  }
  std::FILE* null = std::fopen("/dev/null", "w");
  std::vector<double> hostUs;
  int status = -1;
  std::uint64_t virtualNs = 0;
  std::size_t events = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto pc = std::make_unique<sim::SimulatedPc>(testing_support::ProgramLayout());
    pc->machine.trace.enabled = trace;
    pc->PowerOn();
    status = pc_image::RunImage(image, {}, *pc, null, stderr);
    hostUs.push_back(MicrosecondsSince(start));
    virtualNs = pc->machine.now();
    events = pc->machine.trace.size();
  }
  std::fclose(null);
  if (status != 0) state.SkipWithError("the image's default run did not complete");
  state.counters["median_ms"] = Median(hostUs) / 1000;
  state.counters["virtual_ms"] = static_cast<double>(virtualNs) / 1e6;
  state.counters["trace_events"] = static_cast<double>(events);
}
BENCHMARK(BM_ImageBringUp)->ArgName("trace")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// bringup-sim's own main function on the default run, with the outputs of the argument's bits
// (1 --trace, 2 --trace-json, 4 --state, 8 --vcd, 16 --timeline) written to files in /tmp:
// what each output costs over the run without one, recording and writing together.
void BM_BringupSimOutputs(benchmark::State& state) {
  const auto bits = static_cast<unsigned>(state.range(0));
  const char* const options[] = {"--trace", "--trace-json", "--state", "--vcd", "--timeline"};
  const char* const files[] = {"trace.txt", "trace.jsonl", "state.json", "run.vcd", "run.svg"};
  const std::string dir = "/tmp/bringup-bench-" + std::to_string(::getpid());
  std::vector<std::string> args{"bringup-sim"};
  for (unsigned k = 0; k < 5; ++k) {
    if ((bits & (1u << k)) == 0) continue;
    args.push_back(options[k]);
    args.push_back(dir + "-" + files[k]);
  }
  std::vector<double> hostUs;
  int status = -1;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      PciBiosEntry = 0;  // as a new process finds it
      audioPageAddress = 0;
      const auto start = std::chrono::steady_clock::now();
      status = BringupSimMain(static_cast<int>(argv.size() - 1), argv.data());
      hostUs.push_back(MicrosecondsSince(start));
    }
  }
  for (unsigned k = 0; k < 5; ++k) std::remove((dir + "-" + files[k]).c_str());
  if (status != 0) state.SkipWithError("the default run did not complete");
  state.counters["median_us"] = Median(hostUs);
}
BENCHMARK(BM_BringupSimOutputs)->ArgName("outputs")->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(31)
    ->Unit(benchmark::kMicrosecond);

// DelayMicroseconds alone on the modelled timer, one call after the other, so that the
// timer's phase at the start of a call walks through its whole cycle: the virtual time each
// call waited against the time asked.
void BM_Delay(benchmark::State& state) {
  const auto askedUs = static_cast<std::uint32_t>(state.range(0));
  const auto askedNs = static_cast<std::int64_t>(askedUs) * 1000;
  auto machine = std::make_unique<sim::Machine>();
  machine->trace.enabled = false;
  std::int64_t totalWaited = 0;
  std::int64_t minWaited = std::numeric_limits<std::int64_t>::max();
  std::int64_t maxWaited = 0;
  std::int64_t calls = 0;
  for (auto _ : state) {
    const std::uint64_t start = machine->now();
    DelayMicroseconds(askedUs);
    const auto waited = static_cast<std::int64_t>(machine->now() - start);
    totalWaited += waited;
    minWaited = std::min(minWaited, waited);
    maxWaited = std::max(maxWaited, waited);
    ++calls;
  }
  const double meanWaited = static_cast<double>(totalWaited) / static_cast<double>(calls);
  state.counters["asked_us"] = askedUs;
  state.counters["waited_us"] = meanWaited / 1000;
  state.counters["over_us"] = (meanWaited - static_cast<double>(askedNs)) / 1000;
  state.counters["over_min_us"] = static_cast<double>(minWaited - askedNs) / 1000;
  state.counters["over_max_us"] = static_cast<double>(maxWaited - askedNs) / 1000;
  state.counters["over_pct"] = 100 * (meanWaited - static_cast<double>(askedNs)) / static_cast<double>(askedNs);
}
BENCHMARK(BM_Delay)->ArgName("us")->Arg(25)->Arg(100)->Arg(125)->Arg(1000)->Arg(50000);

// Every DelayMicroseconds call of one complete default bring-up: for the calls that asked
// for the argument's time (0: all calls), how many there were, the time asked and waited, and
// what they waited beyond the time asked, in all and as a share of the run's virtual time.
void BM_BringUpDelays(benchmark::State& state) {
  const auto only = static_cast<std::uint32_t>(state.range(0));
  std::vector<DelayCall> calls;
  fault_matrix::Outcome outcome;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      calls.clear();
      g_delayCalls = &calls;
      outcome = fault_matrix::Run(kDefaultRun);
      g_delayCalls = nullptr;
    }
  }
  if (outcome.status != 0) state.SkipWithError("the default run did not complete");
  if (calls.empty()) state.SkipWithError("no DelayMicroseconds call was seen: is the call wrapper linked?");
  double count = 0;
  double askedNs = 0;
  double waitedNs = 0;
  double maxOverNs = 0;
  for (const DelayCall& c : calls) {
    if (only != 0 && c.askedUs != only) continue;
    const double asked = 1000.0 * c.askedUs;
    count += 1;
    askedNs += asked;
    waitedNs += static_cast<double>(c.waitedNs);
    maxOverNs = std::max(maxOverNs, static_cast<double>(c.waitedNs) - asked);
  }
  state.counters["calls"] = count;
  state.counters["asked_ms"] = askedNs / 1e6;
  state.counters["waited_ms"] = waitedNs / 1e6;
  state.counters["over_us"] = (waitedNs - askedNs) / 1e3;
  state.counters["over_per_call_us"] = count > 0 ? (waitedNs - askedNs) / 1e3 / count : 0;
  state.counters["over_max_us"] = maxOverNs / 1e3;
  state.counters["run_virtual_ms"] = static_cast<double>(outcome.virtualNs) / 1e6;
  state.counters["over_pct_of_run"] = 100 * (waitedNs - askedNs) / static_cast<double>(outcome.virtualNs);
}
BENCHMARK(BM_BringUpDelays)->ArgName("us")->Arg(0)->Arg(25)->Arg(100)->Arg(125)->Arg(1000)->Arg(50000);

// The whole fault matrix, every case on a fresh simulated PC without a trace, each run's
// status checked against the oracle.
void BM_FaultMatrix(benchmark::State& state) {
  const std::vector<fault_matrix::Case> cases = fault_matrix::MatrixCases();
  std::vector<int> expected;
  for (const auto& c : cases) expected.push_back(fault_matrix::Expect(c).status);
  std::vector<double> hostMs;
  std::uint64_t virtualNs = 0;
  std::size_t wrong = 0;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      virtualNs = 0;
      for (std::size_t i = 0; i < cases.size(); ++i) {
        const fault_matrix::Outcome outcome = fault_matrix::Run(cases[i]);
        virtualNs += outcome.virtualNs;
        if (outcome.status != expected[i]) ++wrong;
      }
      hostMs.push_back(MicrosecondsSince(start) / 1000);
    }
  }
  if (wrong != 0) state.SkipWithError("a case of the matrix ended with another status than expected");
  state.counters["cases"] = static_cast<double>(cases.size());
  state.counters["median_ms"] = Median(hostMs);
  state.counters["virtual_s"] = static_cast<double>(virtualNs) / 1e9;
}
BENCHMARK(BM_FaultMatrix)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
