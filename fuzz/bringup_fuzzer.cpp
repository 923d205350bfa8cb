// The whole bring-up on the simulated PC, with the machine's timings and fault points taken
// from the input. Every run must end in one of the endings of the failure table, with its
// exact lines and its status; make no access that no window answers, no read outside the BIOS
// area, no call to an address without BIOS code and no protocol violation that its faults do
// not explain (fault_matrix::ExpectedViolations); leave the PCI command byte as the failure
// table says; and release what it took (the audio block is checked here, everything else by
// the leak check of the fuzz build).
//
// The input is a sequence of five-byte records: a knob (one byte, taken modulo the number of
// knobs) and a 32-bit little-endian value. A later record of a knob replaces an earlier one,
// except that faults accumulate (a new value of a fault that takes one replaces its old
// value); an incomplete last record is ignored. The empty input is the default run. The
// knobs are listed in `Knob`.
//
// The expected ending comes from the fault matrix's oracle of the failure table: every knob
// is translated into the catalogue fault whose ending it must bring (a codec that reports
// ready too late for its bound ends like one that never does), and the oracle gives the
// first step that fails, with its lines. The rates, for which the catalogue has no fault,
// fail at the converter steps and take over when the oracle's step comes later. A timing
// that lands so close to its bound that the outcome depends on where the delays' counter
// readings fall gives two endings; the run must end in one of them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/bringup_main.h"
#include "hw/hw.h"
#include "pci/bios32.h"
#include "platform/runtime.h"
#include "sim/pc.h"
#include "support/fault_matrix.h"
#include "support/stdout_capture.h"
#include "tools/bringup_sim/faults.h"
#include "support/program_firmware.h"

namespace {

// ---- The input -----------------------------------------------------------------------------

enum Knob : std::uint8_t {
  kFault,              // bits 0-7: a fault of bringup-sim's catalogue (index modulo its size);
                       // bits 8 up: its value, for codec-busy-from (1 to 100) and command (a byte)
  kHeapExhaustedFrom,  // value % 6: the heap refuses this block and every later one; 0: never
  kChecksumSkew,       // low byte: added to the BIOS32 header's checksum byte
  kPciStatus,          // low byte: the directory's status for the PCI service
  kBar0,               // the controller's BAR0 at power-on (see BarValue)
  kBar1,               // the controller's BAR1 at power-on
  kCodecReadyLate,     // value % 250 ms: Codec Ready rises this much later than usual
  kCodecBusyExtra,     // value % 400 us: every codec transfer stays busy this much longer
  kStuckFifoEntry,     // value % 256: the operation on this FIFO entry never ends
  kSlotValidBits,      // the slot status register's value once the slots are valid
  kReadDataNever,      // bit 0: the codec never answers a read
  kStartLatency,       // value % 5 ms: from the start request to SPCR_RUNFR clearing
  kTimerPhase,         // low 16 bits: where the interval timer's count stands at time 0
  kStallBefore,        // value % kStallReads: the port read that a hold-up precedes; 0: none
  kStallLength,        // value % 100 ms: the hold-up's length
  kCaptureRate,        // the first argument, a signed 32-bit rate in decimal
  kPlayRate,           // the second argument (the first is then 48000 unless given)
  kExtraArgument,      // a third argument, which the bring-up ignores
  kKnobCount,
};

constexpr std::size_t kRecordSize = 5;
constexpr std::uint32_t kHeapBlocks = 6;  // 0 (never), then the Adapter, PciDevice, HW, audio block, none
constexpr std::uint32_t kCodecBusyFromValues = 100;
constexpr std::uint64_t kCodecReadyLateRange = 250000000;
constexpr std::uint64_t kCodecBusyExtraRange = 400000;
constexpr std::uint64_t kStartLatencyRange = 5000000;
constexpr std::uint64_t kStallLengthRange = 100000000;
// A complete run makes about 130000 port reads (one a microsecond while it waits); beyond
// them a hold-up falls into the 1 s wait for the slots, or after the run.
constexpr std::uint32_t kStallReads = 600000;
constexpr std::uint32_t kDefaultRate = 48000;

// BAR flag bits: bit 0 set means I/O space; bit 3 marks prefetchable memory.
constexpr std::uint32_t kBarIoSpace = 0x1;
constexpr std::uint32_t kBarIoReserved = 0x2;
constexpr std::uint32_t kBarPrefetchable = 0x8;
constexpr std::uint32_t kBarFlags = 0xF;

// A BAR as hardware can hold it: an I/O BAR as it comes, or a 32-bit memory BAR whose
// address is a multiple of the window's size (the bits below it are read-only zeros).
std::uint32_t BarValue(std::uint32_t v, std::uint32_t windowSize) {
  if ((v & kBarIoSpace) != 0) return v & ~kBarIoReserved;
  return (v & ~(windowSize - 1)) | (v & kBarPrefetchable);
}

bool DecodesMemory(std::uint32_t bar) { return (bar & kBarIoSpace) == 0 && (bar & ~kBarFlags) != 0; }

struct Scenario {
  std::vector<std::string> faults;  // as bringup-sim's --fault names them
  std::uint32_t heapExhaustedFrom = 0;
  std::uint8_t checksumSkew = 0;
  std::optional<std::uint8_t> pciStatus;
  std::optional<std::uint32_t> bar0, bar1;
  std::uint64_t codecReadyLateNs = 0;
  std::uint64_t codecBusyExtraNs = 0;
  std::optional<int> stuckFifoEntry;
  std::optional<std::uint32_t> slotValidBits;
  bool readDataNever = false;
  std::optional<std::uint64_t> startLatencyNs;
  std::uint64_t timerPhase = 0;
  std::uint64_t stallBefore = 0;
  std::uint64_t stallNs = 0;
  std::optional<std::int32_t> captureRate, playRate, extraArgument;
};

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string FaultOf(std::uint32_t v) {
  const auto& catalogue = bringup_sim::FaultCatalogue();
  const std::string name = catalogue[(v & 0xFF) % catalogue.size()].name;
  if (name == "codec-busy-from") return name + "=" + std::to_string(1 + (v >> 8) % kCodecBusyFromValues);
  if (name == "command") return name + "=" + std::to_string((v >> 8) & 0xFF);
  if (name == "timer-mode") return name + "=" + std::to_string(2 + (v >> 8) % 2);
  return name;
}

// A run holds one value of a fault that takes one (bringup-sim keeps the last it is given):
// a later value replaces the earlier.
void AddFault(std::vector<std::string>& faults, const std::string& fault) {
  const std::size_t eq = fault.find('=');
  if (eq != std::string::npos) {
    const std::string prefix = fault.substr(0, eq + 1);
    faults.erase(std::remove_if(faults.begin(), faults.end(),
                                [&prefix](const std::string& f) { return f.rfind(prefix, 0) == 0; }),
                 faults.end());
  }
  faults.push_back(fault);
}

Scenario Decode(const std::uint8_t* data, std::size_t size) {
  Scenario s;
  for (std::size_t at = 0; at + kRecordSize <= size; at += kRecordSize) {
    const std::uint32_t v = Le32(data + at + 1);
    switch (static_cast<Knob>(data[at] % kKnobCount)) {
      case kFault: AddFault(s.faults, FaultOf(v)); break;
      case kHeapExhaustedFrom: s.heapExhaustedFrom = v % kHeapBlocks; break;
      case kChecksumSkew: s.checksumSkew = static_cast<std::uint8_t>(v); break;
      case kPciStatus: s.pciStatus = static_cast<std::uint8_t>(v); break;
      case kBar0: s.bar0 = BarValue(v, sim::Controller::kWindowSize); break;
      case kBar1: s.bar1 = BarValue(v, sim::Processor::kWindowSize); break;
      case kCodecReadyLate: s.codecReadyLateNs = v % kCodecReadyLateRange; break;
      case kCodecBusyExtra: s.codecBusyExtraNs = v % kCodecBusyExtraRange; break;
      case kStuckFifoEntry: s.stuckFifoEntry = static_cast<int>(v % sim::Controller::kFifoEntries); break;
      case kSlotValidBits: s.slotValidBits = v; break;
      case kReadDataNever: s.readDataNever = (v & 1) != 0; break;
      case kStartLatency: s.startLatencyNs = v % kStartLatencyRange; break;
      case kTimerPhase: s.timerPhase = v & 0xFFFF; break;
      case kStallBefore: s.stallBefore = v % kStallReads; break;
      case kStallLength: s.stallNs = v % kStallLengthRange; break;
      case kCaptureRate: s.captureRate = static_cast<std::int32_t>(v); break;
      case kPlayRate: s.playRate = static_cast<std::int32_t>(v); break;
      case kExtraArgument: s.extraArgument = static_cast<std::int32_t>(v); break;
      case kKnobCount: break;
    }
  }
  return s;
}

// The command line: a later argument brings the earlier ones with it, at their defaults.
std::vector<std::string> Arguments(const Scenario& s) {
  std::vector<std::string> args = {"bringup"};
  const bool third = s.extraArgument.has_value();
  const bool second = third || s.playRate.has_value();
  const bool first = second || s.captureRate.has_value();
  const auto text = [](const std::optional<std::int32_t>& r) {
    return r ? std::to_string(*r) : std::to_string(kDefaultRate);
  };
  if (first) args.push_back(text(s.captureRate));
  if (second) args.push_back(text(s.playRate));
  if (third) args.push_back(text(s.extraArgument));
  return args;
}

// ---- Timing bounds -------------------------------------------------------------------------

// Earliest and latest virtual time (ns) that a stretch of the bring-up can take.
struct Span {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  Span operator+(const Span& o) const { return {lo + o.lo, hi + o.hi}; }
  Span operator*(std::uint64_t n) const { return {lo * n, hi * n}; }
};
Span Exactly(std::uint64_t ns) { return {ns, ns}; }

constexpr std::uint64_t CountsNs(std::uint64_t counts) {
  return counts * 1000000000ull / sim::IntervalTimer::kInputHz;
}

// DelayMicroseconds waits until the counter has gone down by its target (us x 1000 / 838
// counts), reading it every two port reads. It lasts at least one count less than the target
// and its last reading; at most two counts more (one of them for a wrap, which counts 65535)
// and four readings: the reading interval, the last reading, the one that confirms a reading
// that may be torn, and the one that replaces a torn start reading.
Span Delay(std::uint32_t us) {
  constexpr std::uint64_t kNsPerCountRule = 838;
  constexpr std::uint64_t kReadingNs = 2 * sim::cost::kPortInNs;
  const std::uint64_t target = us * 1000ull / kNsPerCountRule;
  return {CountsNs(target - 1) + kReadingNs, CountsNs(target + 2) + 4 * kReadingNs};
}

// A hold-up of `ns` in a delay: the delay counts the counter's fall modulo one period, so of a
// hold-up within 256 counts of a period or longer it misses whole periods and waits on, at
// most its own length (at most 50 ms in the bring-up) and 256 counts after the hold-up.
std::uint64_t HeldUp(std::uint64_t ns) {
  constexpr std::uint64_t kTornCounts = 256;
  constexpr std::uint64_t kSeenInFullNs = CountsNs(0x10000 - kTornCounts);
  return ns < kSeenInFullNs ? ns : ns + Delay(50000).hi + CountsNs(kTornCounts);
}

constexpr std::uint64_t kRead = sim::cost::kMmioReadNs;
constexpr std::uint64_t kWrite = sim::cost::kMmioWriteNs;

// From the register write that starts the link to the last of the 1000 Codec Ready readings:
// 50 ms, the FIFO clearing (256 x 100 us and a poll, an index and a command write), three
// writes, then 1000 x 125 us with a status read after each.
Span LastCodecReadyReading() {
  const Span fifo = (Delay(100) + Exactly(kRead + 2 * kWrite)) * 256;
  return Exactly(kWrite) + Delay(50000) + Exactly(2 * kWrite) + fifo + Exactly(3 * kWrite) + Delay(125) * 1000 +
         Exactly(999 * kRead);
}

// From the start request to the last of ProcStart's 25 readings, 125 us apart.
Span LastStartReading() { return Exactly(kWrite) + Delay(125) * 25 + Exactly(24 * kRead); }

// From a codec command to the last of its 10 busy polls, 25 us apart.
Span LastBusyPoll() { return Exactly(kWrite) + Delay(25) * 10 + Exactly(9 * kRead); }

enum class Verdict { kPasses, kFails, kEither };

// A wait that passes when the hardware is ready by its last reading.
Verdict ReadyBy(std::uint64_t earliestReady, std::uint64_t latestReady, Span lastReading) {
  if (latestReady <= lastReading.lo) return Verdict::kPasses;
  if (earliestReady > lastReading.hi) return Verdict::kFails;
  return Verdict::kEither;
}

// ---- The expected endings --------------------------------------------------------------------

struct Ending {
  std::string name;
  std::string out;
  int status = 1;
};

fault_matrix::Expectation Oracle(const std::vector<std::string>& faults) {
  fault_matrix::Case c;
  c.faults = faults;
  return fault_matrix::Expect(c);
}

// Endings of the oracle that come after the converters are programmed: a rate that is
// refused ends the run before them.
bool AfterTheConverters(const std::string& out) {
  static const std::vector<std::string> later = {
      Oracle({"runfr-stuck"}).out,
      Oracle({"codec-busy-from=1"}).out,
      Oracle({}).out,
  };
  return std::find(later.begin(), later.end(), out) != later.end();
}

// The PCI scan's lines alone, as a run that finds no controller prints them.
const std::string& ScanLines() {
  static const std::string scan = Oracle({"no-controller"}).out;
  return scan;
}

constexpr std::uint32_t kMaxPlayRate = 65535;
constexpr std::uint32_t kMinCaptureRate = 5334;  // 9 x rate must reach 48000

// The ending of the converter steps, when one of the rates is refused.
std::optional<Ending> RateEnding(const std::vector<std::string>& args) {
  const auto rate = [&args](std::size_t i) {
    return i < args.size() ? static_cast<std::uint32_t>(std::stol(args[i])) : kDefaultRate;
  };
  const std::uint32_t capture = rate(1);
  const std::uint32_t play = rate(2);
  if (play > kMaxPlayRate) {
    return Ending{"SetPlaySampleRate",
                  ScanLines() + "\nSetPlaySampleRate(): Requested input rate is above 65535 Hz." +
                      "\n  failed during SetPlaySampleRate(rate).",
                  1};
  }
  const char* refusal = nullptr;
  if (capture < kMinCaptureRate) refusal = "\nSetCaptureSampleRate(): Requested output rate is below 1/9th the input rate.";
  if (capture > kDefaultRate) refusal = "\nSetCaptureSampleRate(): Requested output rate is greater than the input rate.";
  if (refusal == nullptr) return std::nullopt;
  return Ending{"SetCaptureSampleRate", ScanLines() + refusal + "\n  failed during SetCaptureSampleRate(rate).", 1};
}

// A knob whose ending depends on where its bound falls: either the run goes on, or it ends as
// with `fault`.
struct Undecided {
  const char* fault;
};

// The machine as the run found it, after every knob and fault was applied.
struct Setup {
  std::uint8_t command = 0;
  std::uint8_t interruptLine = 0;
  std::uint32_t bar0 = 0;
  std::uint32_t bar1 = 0;
  std::vector<std::string> oracleFaults;  // every knob translated into catalogue faults
  std::vector<Undecided> undecided;
};

void Translate(const Scenario& s, const sim::SimulatedPc& pc, Setup& setup) {
  std::vector<std::string>& f = setup.oracleFaults;
  for (const std::string& fault : s.faults) {
    // A codec that never answers a read never shows either converter ready, and each
    // power-up skips the write-back of its first read, which failed: the run's last codec
    // access comes two earlier than with two converters that are never ready, which the
    // oracle counts, so the oracle gets the stuck point two later.
    if (s.readDataNever && fault.rfind("codec-busy-from=", 0) == 0) {
      const std::uint32_t n = static_cast<std::uint32_t>(std::stoul(fault.substr(fault.find('=') + 1)));
      constexpr std::uint32_t kSkippedWriteBacks = 2;
      f.push_back("codec-busy-from=" + std::to_string(n + kSkippedWriteBacks));
      continue;
    }
    f.push_back(fault);
  }
  if (s.readDataNever) {
    f.push_back("dac-never-ready");
    f.push_back("adc-never-ready");
  }

  // The heap's blocks: the Adapter, the PciDevice (no storage for it ends the run as silently
  // as no storage for the Adapter), the HW, the audio block.
  switch (pc.machine.heap.failFrom) {
    case 1:
    case 2: f.push_back("no-adapter-memory"); break;
    case 3: f.push_back("no-hw-memory"); break;
    case 4: f.push_back("audio-block-memory"); break;
    default: break;
  }
  if (pc.directory.checksumSkew != 0) f.push_back("no-bios32");
  if (pc.directory.pciStatus == sim::Bios32Directory::kNotPresent ||
      pc.directory.pciStatus == sim::Bios32Directory::kUnknownFunction) {
    f.push_back("pci-service-absent");
  }
  // A window address of zero: an I/O BAR, or a memory BAR without address bits.
  if (!DecodesMemory(pc.controllerFunction->Bar(0))) f.push_back("bar0-zero");
  if (!DecodesMemory(pc.controllerFunction->Bar(1))) f.push_back("bar1-zero");
  // A stuck entry makes the wait before the next index fail; after the last entry nothing waits.
  const int stuck = pc.controller.faults.stuckFifoEntry;
  if (stuck >= 0 && stuck < static_cast<int>(sim::Controller::kFifoEntries) - 1) f.push_back("fifo-stuck");
  if ((pc.controller.faults.slotValidBits & (sim::Controller::kIsv3 | sim::Controller::kIsv4)) !=
      (sim::Controller::kIsv3 | sim::Controller::kIsv4)) {
    f.push_back("isv-never");
  }

  const auto decide = [&setup, &f](Verdict v, const char* fault) {
    if (v == Verdict::kFails) f.push_back(fault);
    if (v == Verdict::kEither) setup.undecided.push_back({fault});
  };
  // A hold-up lengthens whichever wait it falls into: a wait may pass later than it could
  // without one, never earlier.
  const Span stall = {0, pc.machine.stall.beforePortRead != 0 ? HeldUp(pc.machine.stall.ns) : 0};

  // Codec Ready, counted from the write that starts the link.
  const std::uint64_t ready = sim::Controller::kCodecReadyNs + pc.controller.faults.codecReadyLateNs;
  decide(ReadyBy(ready, ready, LastCodecReadyReading() + stall), "codec-never-ready");

  // SPCR_RUNFR, counted from the start request.
  const std::uint64_t started = pc.processor.startLatencyNs;
  decide(ReadyBy(started, started, LastStartReading() + stall), "runfr-stuck");

  // A codec transfer goes out in the next frame after its command and is busy until slot 2
  // of that frame has been sent, plus the extra time. A hold-up saves at most the one access
  // it falls into, and SetupMixer has more writes than one: when every other access fails,
  // SetupMixer still fails (as with a codec busy from the first access).
  const std::uint64_t frameNs = 1000000000ull / sim::Controller::kFramesPerSecond + 1;
  const std::uint64_t busyMin = sim::Controller::kSlot2EndNs + pc.controller.faults.codecBusyExtraNs;
  decide(ReadyBy(busyMin, busyMin + frameNs, LastBusyPoll()), "codec-busy-from=1");
}

std::vector<Ending> ExpectedEndings(const Setup& setup, const std::vector<std::string>& args) {
  const std::optional<Ending> rates = RateEnding(args);
  std::vector<Ending> endings;
  const std::size_t combinations = std::size_t{1} << setup.undecided.size();
  for (std::size_t mask = 0; mask < combinations; ++mask) {
    std::vector<std::string> faults = setup.oracleFaults;
    for (std::size_t i = 0; i < setup.undecided.size(); ++i) {
      if ((mask >> i & 1) != 0) faults.push_back(setup.undecided[i].fault);
    }
    const fault_matrix::Expectation e = Oracle(faults);
    if (e.status == -1) {
      std::fprintf(stderr, "the oracle does not know a fault: %s\n", e.ending.c_str());
      std::abort();
    }
    Ending ending{e.ending, e.out, e.status};
    if (rates && AfterTheConverters(e.out)) ending = *rates;
    const bool known = std::any_of(endings.begin(), endings.end(), [&](const Ending& x) { return x.out == ending.out; });
    if (!known) endings.push_back(ending);
  }
  return endings;
}

// The protocol violations that the faults explain, as any of the undecided faults' outcomes
// would (a codec interface that stays busy while the power-up goes on writing commands); and
// a stuck last FIFO entry, after which the clearing polls no more: the link comes up with
// that entry never stored.
std::vector<fault_matrix::ViolationKind> AllowedViolations(const Scenario& s, const Setup& setup) {
  std::vector<fault_matrix::ViolationKind> allowed;
  if (s.stuckFifoEntry && *s.stuckFifoEntry == sim::Controller::kFifoEntries - 1) {
    allowed.push_back({"controller", sim::Controller::kCodecControl, "audio slots enabled with 1 FIFO entries never cleared"});
  }
  const std::size_t combinations = std::size_t{1} << setup.undecided.size();
  for (std::size_t mask = 0; mask < combinations; ++mask) {
    fault_matrix::Case c;
    c.faults = setup.oracleFaults;
    for (std::size_t i = 0; i < setup.undecided.size(); ++i) {
      if ((mask >> i & 1) != 0) c.faults.push_back(setup.undecided[i].fault);
    }
    for (const auto& kind : fault_matrix::ExpectedViolations(c)) {
      if (std::find(allowed.begin(), allowed.end(), kind) == allowed.end()) allowed.push_back(kind);
    }
  }
  return allowed;
}

// ---- Reporting -------------------------------------------------------------------------------

std::string Quoted(const std::string& text) {
  std::string q = "\"";
  for (const char c : text) {
    if (c == '\n') {
      q += "\\n";
    } else if (c == '\t') {
      q += "\\t";
    } else {
      q += c;
    }
  }
  return q + "\"";
}

void Report(const char* what, const Scenario& s, const Setup& setup, const std::vector<std::string>& args,
            const std::vector<Ending>& expected, const std::string& out, int status) {
  std::fprintf(stderr, "bring-up property violated: %s\n", what);
  std::string faults;
  for (const auto& f : s.faults) faults += " " + f;
  std::string oracle;
  for (const auto& f : setup.oracleFaults) oracle += " " + f;
  for (const auto& u : setup.undecided) oracle += std::string(" [") + u.fault + "?]";
  std::string line;
  for (const auto& a : args) line += " " + a;
  std::fprintf(stderr,
               "  faults:%s\n  as the oracle's faults:%s\n  command line:%s\n"
               "  heap exhausted from %lu, checksum skew %u, command 0x%02x, BAR0 %08lx, BAR1 %08lx\n"
               "  codec ready %lu ns late, codec busy %lu ns longer, read data never %d, start latency %s ns\n"
               "  timer phase %lu, hold-up of %lu ns before port read %lu\n",
               faults.c_str(), oracle.c_str(), line.c_str(), static_cast<unsigned long>(s.heapExhaustedFrom),
               static_cast<unsigned>(s.checksumSkew), static_cast<unsigned>(setup.command),
               static_cast<unsigned long>(setup.bar0), static_cast<unsigned long>(setup.bar1),
               static_cast<unsigned long>(s.codecReadyLateNs), static_cast<unsigned long>(s.codecBusyExtraNs),
               s.readDataNever ? 1 : 0, s.startLatencyNs ? std::to_string(*s.startLatencyNs).c_str() : "default",
               static_cast<unsigned long>(s.timerPhase), static_cast<unsigned long>(s.stallNs),
               static_cast<unsigned long>(s.stallBefore));
  for (const auto& e : expected) {
    std::fprintf(stderr, "  expected (%s, status %d): %s\n", e.name.c_str(), e.status, Quoted(e.out).c_str());
  }
  std::fprintf(stderr, "  got (status %d): %s\n", status, Quoted(out).c_str());
  std::abort();
}

// ---- One run ---------------------------------------------------------------------------------

void Run(const Scenario& s) {
  std::vector<bringup_sim::FaultRequest> requests;
  for (const std::string& fault : s.faults) requests.push_back(bringup_sim::ParseFaultRequest(fault));
  std::vector<bringup_sim::Fault> faults;
  const std::string refused = bringup_sim::CheckFaults(requests, faults);
  if (!refused.empty()) {
    std::fprintf(stderr, "bringup-sim refuses a fault the fuzzer made: %s\n", refused.c_str());
    std::abort();
  }

  // As a new process finds them: no PCI BIOS entry known, no audio page.
  PciBiosEntry = 0;
  audioPageAddress = 0;

  auto pc = std::make_unique<sim::SimulatedPc>(testing_support::ProgramLayout());
  sim::Machine& m = pc->machine;
  m.trace.enabled = false;

  // The knobs first; a catalogue fault on the same setting overrides its knob, as the
  // translation for the oracle reads the settings back afterwards.
  if (s.pciStatus) pc->directory.pciStatus = *s.pciStatus;
  pc->directory.checksumSkew = s.checksumSkew;
  std::uint32_t bar0 = s.bar0.value_or(pc->controllerFunction->Bar(0));
  const std::uint32_t bar1 = s.bar1.value_or(pc->controllerFunction->Bar(1));
  // A BIOS never assigns two windows over each other: an overlapping register window goes
  // right below the processor memory window.
  // (The window ends are taken in 64 bits: the top window ends at 2^32.)
  const std::uint64_t base0 = bar0 & ~kBarFlags;
  const std::uint64_t base1 = bar1 & ~kBarFlags;
  if (DecodesMemory(bar0) && DecodesMemory(bar1) && base0 < base1 + sim::Processor::kWindowSize &&
      base1 < base0 + sim::Controller::kWindowSize) {
    bar0 = static_cast<std::uint32_t>(base1 - sim::Controller::kWindowSize) | (bar0 & kBarFlags);
  }
  pc->controllerFunction->Preset32(sim::PciFunction::kBar0, bar0);
  pc->controllerFunction->Preset32(sim::PciFunction::kBar0 + 4, bar1);
  pc->controller.faults.codecReadyLateNs = s.codecReadyLateNs;
  pc->controller.faults.codecBusyExtraNs = s.codecBusyExtraNs;
  if (s.stuckFifoEntry) pc->controller.faults.stuckFifoEntry = *s.stuckFifoEntry;
  if (s.slotValidBits) pc->controller.faults.slotValidBits = *s.slotValidBits;
  pc->controller.faults.readDataNever = s.readDataNever;
  if (s.startLatencyNs) pc->processor.startLatencyNs = *s.startLatencyNs;
  m.stall.beforePortRead = s.stallBefore;
  m.stall.ns = s.stallNs;

  bringup_sim::ApplyFaults(faults, *pc);
  // The knob counts blocks; the heap faults name theirs. The first one the run meets holds.
  m.heap.failFrom = s.heapExhaustedFrom;

  Setup setup;
  setup.command = pc->controllerFunction->Read8(sim::PciFunction::kCommand);
  setup.interruptLine = pc->controllerFunction->Read8(sim::PciFunction::kInterruptLine);
  setup.bar0 = pc->controllerFunction->Bar(0);
  setup.bar1 = pc->controllerFunction->Bar(1);
  Translate(s, *pc, setup);
  const std::vector<std::string> args = Arguments(s);
  const std::vector<Ending> expected = ExpectedEndings(setup, args);

  pc->PowerOn();
  // The host build's start sets the timer, whatever mode a fault left; the counter then stands
  // where the phase puts it when the program starts.
  platform::SetUpIntervalTimer();
  m.timer.phaseCounts = s.timerPhase;
  std::vector<std::vector<char>> storage;
  std::vector<char*> argv;
  for (const std::string& a : args) {
    storage.emplace_back(a.begin(), a.end());
    storage.back().push_back('\0');
  }
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  fuzz_support::TakeStdout();
  const int status = BringupMain(static_cast<int>(args.size()), argv.data());
  const std::string out = fuzz_support::TakeStdout();

  const bool heldAudioBlock = audioBlock != nullptr;
  delete[] audioBlock;
  audioBlock = nullptr;

  const auto fail = [&](const char* what) { Report(what, s, setup, args, expected, out, status); };
  const auto ending = std::find_if(expected.begin(), expected.end(), [&](const Ending& e) { return e.out == out; });
  if (ending == expected.end()) fail("the output is none of the expected endings");
  if (status != ending->status) fail("the status does not agree with the ending");
  if (m.errors.busErrors != 0) fail("an access that no window answered");
  if (m.errors.biosReadsOutside != 0) fail("a read outside the BIOS area");
  if (m.errors.strayCalls != 0) fail("a call to an address without BIOS code");
  if (heldAudioBlock) fail("the run ended holding the audio block");
  if (m.errors.undecodedPortReads != 0) fail("a read of a port that nothing decodes");

  // The models' protocol monitor: nothing that the faults do not explain.
  const std::vector<fault_matrix::ViolationKind> allowed = AllowedViolations(s, setup);
  for (const sim::Violation& v : m.violations()) {
    const fault_matrix::ViolationKind kind{v.model, v.reg, v.reason};
    if (std::find(allowed.begin(), allowed.end(), kind) != allowed.end()) continue;
    std::fprintf(stderr, "violation at %llu ns: %s 0x%x: %s\n", static_cast<unsigned long long>(v.t_ns),
                 v.model.c_str(), static_cast<unsigned>(v.reg), v.reason.c_str());
    fail("a protocol violation that the faults do not explain");
  }

  // From the step that enables the controller on, Memory Space and Bus Master stay on, each
  // written once if it was off; a run that ends before, or at the zero-window step that
  // restores the configuration, leaves the command byte as it was found. The interrupt line
  // is never changed.
  const std::string& scan = ScanLines();
  const bool enabled = out.size() > scan.size() && out.compare(0, scan.size(), scan) == 0;
  const std::uint8_t enableBits = sim::PciFunction::kCommandMemorySpace | sim::PciFunction::kCommandBusMaster;
  const std::uint8_t command = pc->controllerFunction->Read8(sim::PciFunction::kCommand);
  if (command != (enabled ? (setup.command | enableBits) : setup.command)) fail("the command byte at the end");
  if (enabled) {
    const std::uint32_t off = ((setup.command & sim::PciFunction::kCommandMemorySpace) == 0 ? 1u : 0u) +
                              ((setup.command & sim::PciFunction::kCommandBusMaster) == 0 ? 1u : 0u);
    if (pc->controllerFunction->WritesTo(sim::PciFunction::kCommand) != off) fail("writes of the command byte");
  }
  if (pc->controllerFunction->Read8(sim::PciFunction::kInterruptLine) != setup.interruptLine) {
    fail("the interrupt line at the end");
  }
  // A complete bring-up leaves the processor running.
  if (status == 0 && !pc->processor.running()) fail("a complete run left the processor stopped");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::CaptureStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run(Decode(data, size));
  return 0;
}
