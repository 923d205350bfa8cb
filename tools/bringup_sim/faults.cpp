#include "faults.h"

#include <cstdlib>

namespace bringup_sim {

namespace {

// The heap's blocks in a run, in order: the Adapter, the PciDevice, the HW, the audio block.
constexpr std::uint32_t kAdapterAllocation = 1;
constexpr std::uint32_t kHwAllocation = 3;
constexpr std::uint32_t kAudioBlockAllocation = 4;

// Parses a whole string as an unsigned number (decimal, or hexadecimal with 0x).
bool ParseNumber(const std::string& text, std::uint32_t max, std::uint32_t& value) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (end == nullptr || *end != '\0' || v > max) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

const std::vector<FaultSpec>& FaultCatalogue() {
  static const std::vector<FaultSpec> catalogue = {
      {"no-adapter-memory", nullptr, "the heap is exhausted from the first block on: no storage for the Adapter"},
      {"no-hw-memory", nullptr, "the heap is exhausted from the third block on: no storage for the HW object"},
      {"no-bios32", nullptr, "the BIOS carries no BIOS32 Service Directory"},
      {"pci-service-absent", nullptr, "the BIOS32 directory reports the PCI service not present (status 80h)"},
      {"no-controller", nullptr, "no PCI function 1E3A:5D27 in the machine"},
      {"config-read-fails", nullptr, "every PCI BIOS configuration read of the controller sets carry"},
      {"bar0-zero", nullptr, "the controller's first BAR (register window) is unassigned: reads 0"},
      {"bar1-zero", nullptr, "the controller's second BAR (processor memory window) is unassigned: reads 0"},
      {"fifo-stuck", nullptr, "the serial FIFO's first entry stays busy"},
      {"codec-never-ready", nullptr, "the codec never reports Codec Ready"},
      {"isv-never", nullptr, "the codec never marks slots 3 and 4 valid (ISV3, ISV4)"},
      {"isv3-only", nullptr, "the codec marks only slot 3 valid (ISV3 without ISV4)"},
      {"audio-block-memory", nullptr, "the heap is exhausted from the fourth block on: no room for the audio block"},
      {"runfr-stuck", nullptr, "the processor never acknowledges a start: SPCR_RUNFR stays set"},
      {"codec-busy-from", "N", "from the Nth codec access on (counting from 1) the codec command stays busy"},
      {"dac-never-ready", nullptr, "the codec's DAC never reports ready (register 26h bit 1)"},
      {"adc-never-ready", nullptr, "the codec's ADC never reports ready (register 26h bit 0)"},
      {"command", "0xNN", "the controller's PCI command byte at power-on (default 0x02: memory space on)"},
  };
  return catalogue;
}

std::string CheckFaults(const std::vector<FaultRequest>& requests, std::vector<Fault>& faults) {
  for (const auto& r : requests) {
    const FaultSpec* spec = nullptr;
    for (const auto& s : FaultCatalogue()) {
      if (r.name == s.name) spec = &s;
    }
    if (spec == nullptr) return "unknown fault '" + r.name + "' (see --list-faults)";
    Fault f;
    f.name = r.name;
    if (spec->valueName == nullptr) {
      if (r.hasValue) return "fault '" + r.name + "' takes no value";
    } else if (!r.hasValue) {
      return "fault '" + r.name + "' needs a value: --fault " + r.name + "=" + spec->valueName;
    } else if (r.name == "codec-busy-from") {
      if (!ParseNumber(r.value, 0xFFFFFFFFu, f.value) || f.value == 0) {
        return "fault 'codec-busy-from' needs a whole number of 1 or more, not '" + r.value + "'";
      }
    } else if (r.name == "command") {
      if (!ParseNumber(r.value, 0xFF, f.value)) {
        return "fault 'command' needs a byte (0 to 0xFF), not '" + r.value + "'";
      }
    }
    faults.push_back(f);
  }
  return "";
}

void ApplyFaults(const std::vector<Fault>& faults, sim::SimulatedPc& pc) {
  // The heap has one exhaustion point: of several heap faults, the earliest one holds.
  const auto exhaustFrom = [&pc](std::uint32_t allocation) {
    if (pc.machine.heap.failFrom == 0 || allocation < pc.machine.heap.failFrom) pc.machine.heap.failFrom = allocation;
  };
  for (const auto& f : faults) {
    const std::string& n = f.name;
    if (n == "no-adapter-memory") exhaustFrom(kAdapterAllocation);
    if (n == "no-hw-memory") exhaustFrom(kHwAllocation);
    if (n == "audio-block-memory") exhaustFrom(kAudioBlockAllocation);
    if (n == "no-bios32") pc.directory.absent = true;
    if (n == "pci-service-absent") pc.directory.pciStatus = sim::Bios32Directory::kNotPresent;
    if (n == "no-controller") pc.controllerFunction->missing = true;
    if (n == "config-read-fails") pc.controllerFunction->failConfigReads = true;
    if (n == "bar0-zero") pc.controllerFunction->Preset32(sim::PciFunction::kBar0, 0);
    if (n == "bar1-zero") pc.controllerFunction->Preset32(sim::PciFunction::kBar0 + 4, 0);
    if (n == "fifo-stuck") pc.controller.faults.stuckFifoEntry = 0;
    if (n == "codec-never-ready") pc.controller.faults.codecReadyNever = true;
    if (n == "isv-never") pc.controller.faults.slotValidBits = 0;
    if (n == "isv3-only") pc.controller.faults.slotValidBits = sim::Controller::kIsv3;
    if (n == "runfr-stuck") pc.processor.runRequestNeverClears = true;
    if (n == "codec-busy-from") pc.controller.faults.codecBusyStuckFrom = f.value;
    if (n == "dac-never-ready") pc.codec.faults.dacNeverReady = true;
    if (n == "adc-never-ready") pc.codec.faults.adcNeverReady = true;
    if (n == "command") pc.controllerFunction->Preset8(sim::PciFunction::kCommand, static_cast<std::uint8_t>(f.value));
  }
}

std::string FaultListText() {
  std::string out;
  for (const auto& s : FaultCatalogue()) {
    std::string name = s.name;
    if (s.valueName != nullptr) name += std::string("=") + s.valueName;
    name.resize(std::max<std::size_t>(name.size() + 2, 22), ' ');
    out += name + s.description + "\n";
  }
  return out;
}

}  // namespace bringup_sim
