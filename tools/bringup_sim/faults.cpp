/*
 * Turns fault names and values given as text into changes on a simulated PC that make a run go
 * wrong in a chosen way. A single table holds each fault's name, value range, description and the
 * function that sets it up, and the other functions all read from it. Requests first pass through
 * CheckFaults, which matches them to table entries and parses their values; ApplyFaults then runs
 * the matched functions on the PC. A new fault needs only a new table entry, which the check and
 * the printed list pick up by themselves.
 */
#include "faults.h"

#include <algorithm>

namespace bringup_sim {

namespace {

using sim::SimulatedPc;

// The heap runs out at the allocation that the fault starves, named by what it is; the step
// marks of the run place it. From there on the heap stays exhausted.
void ExhaustHeapAt(SimulatedPc& pc, sim::HeapExhaustion::At at, const char* step) {
  // Appended rather than assigned, so several heap faults can be asked for in one run.
  pc.machine.heap.exhaustAt.push_back(sim::HeapExhaustion{at, step});
}

// The largest 32-bit number, so as an upper bound it rejects only what would not fit the value at
// all.
constexpr std::uint32_t kAnyCount = 0xFFFFFFFFu;
constexpr std::uint32_t kByte = 0xFF;

}  // namespace

// The table is built on the first call and lives until the program ends. Each Fault keeps a
// pointer into it, so the entries must not move or change afterwards.
const std::vector<FaultSpec>& FaultCatalogue() {
  using At = sim::HeapExhaustion::At;
  // An entry that leaves out valueName takes no value, and its function ignores the number it is
  // passed. Heap faults give their step name twice, to ExhaustHeapAt and in heapStep, so change
  // both together.
  static const std::vector<FaultSpec> table = {
      {.name = "no-adapter-memory",
       .description = "the heap is exhausted from the run's first allocation on: no storage for the Adapter",
       .apply = [](SimulatedPc& pc, std::uint32_t) { ExhaustHeapAt(pc, At::kFirstAllocation, ""); },
       .heapStep = ""},
      {.name = "no-hw-memory",
       .description = "the heap is exhausted from the first allocation after OpenPciDevice on: no storage for the HW",
       .apply = [](SimulatedPc& pc, std::uint32_t) { ExhaustHeapAt(pc, At::kFirstAfterStep, "OpenPciDevice"); },
       .heapStep = "OpenPciDevice"},
      {.name = "no-bios32",
       .description = "the BIOS carries no BIOS32 Service Directory",
       .apply = [](SimulatedPc& pc, std::uint32_t) { pc.directory.absent = true; }},
      {.name = "pci-service-absent",
       .description = "the BIOS32 directory reports the PCI service not present (status 80h)",
       .apply = [](SimulatedPc& pc, std::uint32_t) { pc.directory.pciStatus = sim::Bios32Directory::kNotPresent; }},
      {.name = "no-controller",
       .description = "no PCI function 1E3A:5D27 in the machine",
       .apply = [](SimulatedPc& pc, std::uint32_t) { pc.controllerFunction->missing = true; }},
      {.name = "config-read-fails",
       .description = "every PCI BIOS configuration read of the controller sets carry",
       .apply = [](SimulatedPc& pc, std::uint32_t) { pc.controllerFunction->failConfigReads = true; }},
      {.name = "bar0-zero",
       .description = "the controller's first BAR (register window) is unassigned: reads 0",
       .apply = [](SimulatedPc& pc, std::uint32_t) { pc.controllerFunction->Preset32(sim::PciFunction::kBar0, 0); }},
      {.name = "bar1-zero",
       .description = "the controller's second BAR (processor memory window) is unassigned: reads 0",
       .apply = [](SimulatedPc& pc, std::uint32_t) { pc.controllerFunction->Preset32(sim::PciFunction::kBar0 + 4, 0); }},
      {.name = "fifo-stuck",
       .description = "the serial FIFO's first entry stays busy",
       .apply = [](SimulatedPc& pc, std::uint32_t) { pc.controller.faults.stuckFifoEntry = 0; }},
      {.name = "codec-never-ready",
       .description = "the codec never reports Codec Ready",
       .apply = [](SimulatedPc& pc, std::uint32_t) { pc.controller.faults.codecReadyNever = true; }},
      {.name = "isv-never",
       .description = "the codec never marks slots 3 and 4 valid (ISV3, ISV4)",
       .apply = [](SimulatedPc& pc, std::uint32_t) { pc.controller.faults.slotValidBits = 0; }},
      {.name = "isv3-only",
       .description = "the codec marks only slot 3 valid (ISV3 without ISV4)",
       .apply = [](SimulatedPc& pc, std::uint32_t) { pc.controller.faults.slotValidBits = sim::Controller::kIsv3; }},
      {.name = "audio-block-memory",
       .description = "the heap is exhausted from the first allocation inside AllocateAudioBuffers on: no room for the audio block",
       .apply = [](SimulatedPc& pc, std::uint32_t) { ExhaustHeapAt(pc, At::kFirstInsideStep, "AllocateAudioBuffers"); },
       .heapStep = "AllocateAudioBuffers"},
      {.name = "runfr-stuck",
       .description = "the processor never acknowledges a start: SPCR_RUNFR stays set",
       .apply = [](SimulatedPc& pc, std::uint32_t) { pc.processor.runRequestNeverClears = true; }},
      {.name = "codec-busy-from",
       .valueName = "N",
       .minValue = 1,
       .maxValue = kAnyCount,
       .valueRule = "a whole number of 1 or more",
       .description = "from the Nth codec access on (counting from 1) the codec command stays busy",
       .apply = [](SimulatedPc& pc, std::uint32_t n) { pc.controller.faults.codecBusyStuckFrom = n; }},
      {.name = "dac-never-ready",
       .description = "the codec's DAC never reports ready (register 26h bit 1)",
       .apply = [](SimulatedPc& pc, std::uint32_t) { pc.codec.faults.dacNeverReady = true; }},
      {.name = "adc-never-ready",
       .description = "the codec's ADC never reports ready (register 26h bit 0)",
       .apply = [](SimulatedPc& pc, std::uint32_t) { pc.codec.faults.adcNeverReady = true; }},
      {.name = "command",
       .valueName = "0xNN",
       .minValue = 0,
       .maxValue = kByte,
       .valueRule = "a byte (0 to 0xFF)",
       .description = "the controller's PCI command byte at power-on (default 0x02: memory space on)",
       .apply = [](SimulatedPc& pc, std::uint32_t byte) {
         // The cast loses nothing for a parsed value, since the entry's maxValue is kByte.
         pc.controllerFunction->Preset8(sim::PciFunction::kCommand, static_cast<std::uint8_t>(byte));
       }},
      {.name = "timer-mode",
       .valueName = "N",
       .minValue = sim::IntervalTimer::kRateGenerator,
       .maxValue = sim::IntervalTimer::kSquareWave,
       .valueRule = "2 or 3",
       .description = "the mode the BIOS left the interval timer's channel 0 in: 2 (rate generator, as QEMU's BIOS; "
                      "the default) or 3 (square wave, as most PC BIOSes: the count falls by two per clock)",
       .apply = [](SimulatedPc& pc, std::uint32_t mode) { pc.machine.timer.powerOnMode = mode; }},
  };
  return table;
}

// Reads the whole text as one unsigned number, decimal or hexadecimal after 0x, and accepts it
// only from min to max inclusive. Signs, spaces and trailing characters are refused, and value is
// written only on success. A leading zero does not mean octal: "010" is 10.
bool ParseFaultValue(const std::string& text, std::uint32_t min, std::uint32_t max, std::uint32_t& value) {
  unsigned base = 10;
  std::size_t at = 0;
  // The length test leaves a bare "0x" to the decimal path, where the x is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    at = 2;
  }
  // Only an empty text ends here, because a prefix is skipped only when something follows it.
  if (at == text.size()) return false;
  std::uint64_t v = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    v = v * base + digit;
    // Checked after each digit: with max 255, "0x1FF" goes 1, 31, 511 and stops there. As v is at
    // most 32 bits wide before each step, the 64-bit product always fits.
    if (v > max) return false;  // also keeps v far from overflowing
  }
  if (v < min) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

// Returns an empty string when all requests are good, otherwise the message for the first bad one.
// Faults are appended as they are matched, so after an error the list still holds those before it.
// Repeated names are not merged.
std::string CheckFaults(const std::vector<FaultRequest>& requests, std::vector<Fault>& faults) {
  for (const auto& r : requests) {
    const auto& table = FaultCatalogue();
    // The match is exact and case-sensitive, and the first entry wins, so names in the table must
    // be unique.
    const auto spec = std::find_if(table.begin(), table.end(), [&r](const FaultSpec& s) { return r.name == s.name; });
    if (spec == table.end()) return "unknown fault '" + r.name + "' (see --list-faults)";
    // The 0 stays for a fault without a value; otherwise ParseFaultValue overwrites it.
    Fault f{&*spec, 0};
    if (spec->valueName == nullptr) {
      if (r.hasValue) return "fault '" + r.name + "' takes no value";
    } else if (!r.hasValue) {
      return "fault '" + r.name + "' needs a value: --fault " + r.name + "=" + spec->valueName;
    } else if (!ParseFaultValue(r.value, spec->minValue, spec->maxValue, f.value)) {
      return "fault '" + r.name + "' needs " + spec->valueRule + ", decimal or hexadecimal with 0x, not '" + r.value +
             "'";
    }
    faults.push_back(f);
  }
  return "";
}

// Applies in the order of the requests, so where two faults set the same field, such as isv-never
// and isv3-only, the later one holds.
void ApplyFaults(const std::vector<Fault>& faults, sim::SimulatedPc& pc) {
  for (const auto& f : faults) f.spec->apply(pc, f.value);
}

std::string FaultListText() {
  std::string out;
  for (const auto& s : FaultCatalogue()) {
    std::string name = s.name;
    if (s.valueName != nullptr) name += std::string("=") + s.valueName;
    // Pads the name to 22 columns so the descriptions line up; a name longer than 20 still gets
    // two spaces after it.
    name.resize(std::max<std::size_t>(name.size() + 2, 22), ' ');
    out += name + s.description + "\n";
  }
  return out;
}

}  // namespace bringup_sim
