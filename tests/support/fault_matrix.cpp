#include "support/fault_matrix.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "driver/bringup_main.h"
#include "hw/hw.h"
#include "pci/bios32.h"
#include "platform/runtime.h"
#include "sim/pc.h"
#include "tools/bringup_sim/faults.h"
#include "support/program_firmware.h"

namespace fault_matrix {

namespace {

// The values the matrix gives the faults that take one.
struct RepresentativeValues {
  const char* fault;
  std::vector<const char*> values;
};
const std::vector<RepresentativeValues>& ValueTable() {
  static const std::vector<RepresentativeValues> table = {
      // The first codec access (inside the power-up: the DAC's first read), the mixer's third
      // write, its last write, and the first access past a complete run.
      {"codec-busy-from", {"1", "10", "21", "22"}},
      // Nothing enabled; memory space only (as the BIOS leaves it); memory space and bus
      // master; and I/O space on as well.
      {"command", {"0x00", "0x02", "0x06", "0x07"}},
      // The timer as QEMU's BIOS leaves it, and as most PC BIOSes do.
      {"timer-mode", {"2", "3"}},
  };
  return table;
}

std::string FaultName(const std::string& fault) { return fault.substr(0, fault.find('=')); }

// Two values of one fault cannot be on together. Two heap faults can: the heap runs out at the
// first of their allocations that the run meets, which is where the run ends anyway.
bool CanMeet(const std::string& a, const std::string& b) { return FaultName(a) != FaultName(b); }

// ---- The oracle ------------------------------------------------------------------------

// The ways a run ends, in the order in which the bring-up reaches them: when several faults
// are on, the run ends at the first of their steps.
enum class Step {
  kAdapterStorage,
  kNoDirectory,
  kPciServiceAbsent,
  kNoController,
  kConfigReadFails,
  kHwStorage,
  kZeroWindow,
  kFifoStuck,
  kCodecNeverReady,
  kSlotsNeverValid,
  kAudioBlockStorage,
  kStartNeverAcknowledged,
  kMixerFails,
  kComplete,
};

// What the PCI scan prints on this machine: one directory at 0xF6040 whose PCI service has
// its entry at 0xFD1CA and a length of 64 KB.
const std::string kScanStart = "\nScanning For BIOS32 Service Directory\n";
const std::string kDirectoryFound =
    "Found BIOS32 Service At Address:  000f6040h\n"
    "Determining PCI BIOS 32-Bit Entry Address\n";
const std::string kEntryFound =
    "\tPCI BIOS 32-Bit Service Entry Address:  000fd1cah\n"
    "\tPCI BIOS 32-Bit Service Length:         00010000h\n"
    "Done.\n";
const std::string kScan = kScanStart + kDirectoryFound + kEntryFound;

Expectation Ending(Step step) {
  switch (step) {
    case Step::kAdapterStorage: return {"no storage for the Adapter", "", 1};
    case Step::kNoDirectory:
      return {"no BIOS32 directory", kScanStart + "PCIDiag Error:  Unable To Find BIOS32 Service Directory\n", 1};
    case Step::kPciServiceAbsent:
      return {"PCI service absent",
              kScanStart + kDirectoryFound +
                  "\tPCI BIOS 32-Bit Services are not present\n"
                  "\tPCIDiag Error:  Unable To Determine Entry Address\n"
                  "Done.\n",
              1};
    case Step::kNoController: return {"no controller", kScan, 1};
    case Step::kConfigReadFails: return {"a configuration read fails", kScan, 1};
    case Step::kHwStorage: return {"no storage for the HW", kScan, 1};
    case Step::kZeroWindow: return {"a window address is zero", kScan, 1};
    case Step::kFifoStuck:
      return {"Initialize: FIFOs", kScan + "Initialize() Clear Serial FIFOs failed.\n  failed during HW Initialize().", 1};
    case Step::kCodecNeverReady:
      return {"Initialize: Codec Ready",
              kScan + "Initialize() Never read Codec Ready from AC97.\n  failed during HW Initialize().", 1};
    case Step::kSlotsNeverValid:
      return {"Initialize: ISV3 and ISV4",
              kScan + "Initialize() Never sampled ISV3 & ISV4 from AC97.\n  failed during HW Initialize().", 1};
    case Step::kAudioBlockStorage:
      return {"AllocateAudioBuffers", kScan + "\n  failed during AllocateAudioBuffers().", 1};
    case Step::kStartNeverAcknowledged:
      return {"ProcStart", kScan + "\n  Start(): SPCR_RUNFR never reset.\n  failed during HW ProcStart().", 1};
    case Step::kMixerFails: return {"SetupMixer", kScan + "\n  failed during SetupMixer().", 1};
    case Step::kComplete: break;
  }
  return {"complete", kScan + "\n  THE END.", 0};
}

// Codec accesses of a complete run, in order: PowerUpDac reads and writes back register 26h,
// polls 26h until the DAC is ready, writes 18h; PowerUpAdc reads and writes back 26h and
// polls it until the ADC is ready; SetupMixer makes its fourteen writes. On this machine both
// converters have been powered since the codec's cold reset, over 100 ms earlier, so each
// wait ends at its first poll; a converter that never reports ready makes all 32 polls.
constexpr std::uint32_t kReadyAtFirstPoll = 1;
constexpr std::uint32_t kPollsWhenNeverReady = 32;
constexpr std::uint32_t kMixerWrites = 14;

bool HasFault(const Case& c, const std::string& name) {
  return std::any_of(c.faults.begin(), c.faults.end(), [&](const std::string& f) { return FaultName(f) == name; });
}

// The last codec access of the run; a codec that stays busy from an access up to this one
// on makes a mixer write fail (the power-up does not test its accesses, the mixer does).
std::uint32_t LastCodecAccess(const Case& c) {
  const std::uint32_t dacPolls = HasFault(c, "dac-never-ready") ? kPollsWhenNeverReady : kReadyAtFirstPoll;
  const std::uint32_t adcPolls = HasFault(c, "adc-never-ready") ? kPollsWhenNeverReady : kReadyAtFirstPoll;
  const std::uint32_t dac = 2 + dacPolls + 1;
  const std::uint32_t adc = 2 + adcPolls;
  return dac + adc + kMixerWrites;
}

// The step a single fault ends the run in (kComplete: the run goes on to the end), or false
// when the oracle does not know the fault.
bool StepOf(const std::string& fault, const Case& c, Step& step) {
  const std::string name = FaultName(fault);
  struct Entry {
    const char* name;
    Step step;
  };
  static const Entry kTable[] = {
      {"no-adapter-memory", Step::kAdapterStorage},
      {"no-bios32", Step::kNoDirectory},
      {"pci-service-absent", Step::kPciServiceAbsent},
      {"no-controller", Step::kNoController},
      {"config-read-fails", Step::kConfigReadFails},
      {"no-hw-memory", Step::kHwStorage},
      {"bar0-zero", Step::kZeroWindow},
      {"bar1-zero", Step::kZeroWindow},
      {"fifo-stuck", Step::kFifoStuck},
      {"codec-never-ready", Step::kCodecNeverReady},
      {"isv-never", Step::kSlotsNeverValid},
      {"isv3-only", Step::kSlotsNeverValid},
      {"audio-block-memory", Step::kAudioBlockStorage},
      {"runfr-stuck", Step::kStartNeverAcknowledged},
      // A converter that never reports ready costs its wait; the bring-up goes on.
      {"dac-never-ready", Step::kComplete},
      {"adc-never-ready", Step::kComplete},
      // The driver switches memory space and bus mastering on whatever the BIOS left.
      {"command", Step::kComplete},
      // The start-up sets the timer's mode before the program runs.
      {"timer-mode", Step::kComplete},
  };
  for (const Entry& e : kTable) {
    if (name == e.name) {
      step = e.step;
      return true;
    }
  }
  if (name == "codec-busy-from") {
    const std::uint32_t first = static_cast<std::uint32_t>(std::stoul(fault.substr(fault.find('=') + 1), nullptr, 0));
    step = first <= LastCodecAccess(c) ? Step::kMixerFails : Step::kComplete;
    return true;
  }
  return false;
}

// The codec accesses of the converter power-up, which does not test their status: the DAC's
// read, write-back and polls of 26h and its write of 18h, then the ADC's read, write-back and
// polls.
std::uint32_t PowerUpCodecAccesses(const Case& c) { return LastCodecAccess(c) - kMixerWrites; }

}  // namespace

std::vector<ViolationKind> ExpectedViolations(const Case& c) {
  // Only a run that gets as far as the power-up (which comes right before the audio block)
  // makes codec accesses at all.
  Step first = Step::kComplete;
  for (const auto& fault : c.faults) {
    Step step;
    if (StepOf(fault, c, step)) first = std::min(first, step);
  }
  if (first < Step::kAudioBlockStorage) return {};
  // A command interface that stays busy from an access of the power-up on: the power-up goes
  // on reading and writing 26h (a failed poll is polled again, up to the bound, so even the
  // last access of the power-up has followers), and every command it writes finds the
  // previous one still in progress. (The mixer stops at its first failed write and so writes
  // no second command.)
  for (const auto& fault : c.faults) {
    if (FaultName(fault) != "codec-busy-from") continue;
    const std::uint32_t first = static_cast<std::uint32_t>(std::stoul(fault.substr(fault.find('=') + 1), nullptr, 0));
    if (first <= PowerUpCodecAccesses(c)) {
      return {{"controller", 0x460, "codec command written while the previous one is in progress; it is ignored"}};
    }
  }
  return {};
}

std::vector<Case> SingleCases() {
  std::vector<Case> cases = {{"no fault", {}}};
  for (const auto& spec : bringup_sim::FaultCatalogue()) {
    if (spec.valueName == nullptr) {
      cases.push_back({spec.name, {spec.name}});
      continue;
    }
    bool listed = false;
    for (const auto& v : ValueTable()) {
      if (std::string(v.fault) != spec.name) continue;
      listed = true;
      for (const char* value : v.values) {
        const std::string fault = std::string(spec.name) + "=" + value;
        cases.push_back({fault, {fault}});
      }
    }
    // A fault that takes a value but has none here runs without one, which bringup-sim
    // refuses: the matrix then fails until it is given its values.
    if (!listed) cases.push_back({spec.name, {spec.name}});
  }
  return cases;
}

std::vector<Case> MatrixCases() {
  std::vector<Case> cases = SingleCases();
  const std::vector<Case> singles(cases.begin() + 1, cases.end());  // without "no fault"
  for (std::size_t i = 0; i < singles.size(); ++i) {
    for (std::size_t j = i + 1; j < singles.size(); ++j) {
      const std::string& a = singles[i].faults.front();
      const std::string& b = singles[j].faults.front();
      if (CanMeet(a, b)) cases.push_back({a + " + " + b, {a, b}});
    }
  }
  return cases;
}

Expectation Expect(const Case& c) {
  Step first = Step::kComplete;
  for (const auto& fault : c.faults) {
    Step step;
    if (!StepOf(fault, c, step)) return {"unknown fault " + fault, "", -1};
    first = std::min(first, step);
  }
  return Ending(first);
}

Outcome Run(const Case& c, bool trace) {
  Outcome outcome;
  std::vector<bringup_sim::FaultRequest> requests;
  for (const std::string& fault : c.faults) requests.push_back(bringup_sim::ParseFaultRequest(fault));
  std::vector<bringup_sim::Fault> faults;
  outcome.faultError = bringup_sim::CheckFaults(requests, faults);
  if (!outcome.faultError.empty()) return outcome;

  // As a new process finds them: no PCI BIOS entry known, no audio page.
  PciBiosEntry = 0;
  audioPageAddress = 0;

  auto pc = std::make_unique<sim::SimulatedPc>(testing_support::ProgramLayout());
  pc->machine.trace.enabled = trace;
  bringup_sim::ApplyFaults(faults, *pc);
  pc->PowerOn();
  // The host build's start, as bringup-sim runs it.
  platform::SetUpIntervalTimer();
  char programName[] = "bringup";
  char* argv[] = {programName, nullptr};
  outcome.status = BringupMain(1, argv);
  std::fflush(stdout);

  outcome.errors = pc->machine.errors;
  outcome.violations = pc->machine.violations();
  outcome.virtualNs = pc->machine.now();
  outcome.traceEvents = pc->machine.trace.size();
  outcome.audioBlockHeld = audioBlock != nullptr;
  if (audioBlock != nullptr) {
    delete[] audioBlock;
    audioBlock = nullptr;
  }
  return outcome;
}

}  // namespace fault_matrix
