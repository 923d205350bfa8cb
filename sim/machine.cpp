#include "sim/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace sim {

const char* OpName(Op op) {
  switch (op) {
    case Op::kBiosRead8: return "bios.read8";
    case Op::kBiosRead32: return "bios.read32";
    case Op::kFarCall: return "bios.farcall";
    case Op::kInt1A: return "bios.int1a";
    case Op::kMmioRead: return "mmio.read";
    case Op::kMmioWrite: return "mmio.write";
    case Op::kPortIn: return "port.in";
    case Op::kPhysAddr: return "phys.addr";
    case Op::kCodecRead: return "codec.read";
    case Op::kCodecWrite: return "codec.write";
    case Op::kHeapNew: return "heap.new";
  }
  return "?";
}

const std::vector<Machine::ErrorField>& Machine::ErrorFields() {
  static const std::vector<ErrorField> fields = {
      {"bios_reads_outside", &Errors::biosReadsOutside},
      {"stray_calls", &Errors::strayCalls},
      {"bus_errors", &Errors::busErrors},
      {"undecoded_port_reads", &Errors::undecodedPortReads},
      {"pci_bios_wrong_segment", &Errors::pciBiosWrongSegment},
      {"pci_bios_unreachable_buffer", &Errors::pciBiosUnreachableBuffer},
  };
  return fields;
}
// Errors holds counters only, each listed above.
static_assert(sizeof(Machine::Errors) == 6 * sizeof(std::uint32_t), "a counter of Machine::Errors is not in ErrorFields");

Machine::Machine() : previous_(current_) { current_ = this; }

Machine::~Machine() {
  if (current_ == this) current_ = previous_;
}


void Machine::RecordFull(const std::string& what) {
  if (recordFull_.empty()) recordFull_ = what;
}

void Machine::StepBegin(const char* step) {
  if (stepMarks_.size() >= kStepMarkLimit) return RecordFull("step marks (" + std::to_string(kStepMarkLimit) + ")");
  trace.Seal();
  stepMarks_.push_back(StepMark{now_, trace.size(), step, false, 0});
}

void Machine::StepEnd(const char* step, std::int64_t result) {
  if (stepMarks_.size() >= kStepMarkLimit) return RecordFull("step marks (" + std::to_string(kStepMarkLimit) + ")");
  trace.Seal();
  stepMarks_.push_back(StepMark{now_, trace.size(), step, true, result});
}

void Machine::ReportViolation(std::string model, std::uint32_t reg, std::string reason, Basis basis) {
  KeepViolation(Violation{now_, trace.size(), std::move(model), reg, std::move(reason), basis});
}

void Machine::KeepViolation(Violation v) {
  ++violationsReported_;
  auto kind = violationKinds_.find(std::make_pair(v.model, v.reason));
  if (kind == violationKinds_.end()) {
    if (violationKinds_.size() >= kViolationKinds) {
      return RecordFull("violations of " + std::to_string(kViolationKinds) + " kinds");
    }
    kind = violationKinds_.emplace(std::make_pair(v.model, v.reason), ViolationKind{}).first;
  }
  ViolationKind& k = kind->second;
  if (k.kept < kViolationsKeptPerKind) {
    ++k.kept;
    // A kept violation lies between two records of the trace.
    trace.Seal();
    violations_.push_back(std::move(v));
    return;
  }
  if (k.repeated == static_cast<std::size_t>(-1)) {
    k.repeated = repeated_.size();
    repeated_.push_back(RepeatedViolations{v.model, v.reason, v.basis, 0, v.t_ns, v.t_ns});
  }
  RepeatedViolations& r = repeated_[k.repeated];
  ++r.count;
  r.lastNs = v.t_ns;
}

void Machine::NoteAllocation(std::size_t size, bool granted) {
  if (!trace.enabled) return;
  Event e;
  e.t_ns = now_;
  e.op = Op::kHeapNew;
  e.width = 0;
  e.value = static_cast<std::uint32_t>(size);
  e.busError = !granted;
  trace.Add(e);
}

void Machine::Schedule(std::uint64_t at, std::function<void()> work) {
  auto it = scheduled_.begin();
  while (it != scheduled_.end() && it->at <= at) ++it;
  scheduled_.insert(it, Scheduled{at, std::move(work)});
}

void Machine::RunScheduled() {
  while (!scheduled_.empty() && scheduled_.front().at <= now_) {
    Scheduled next = std::move(scheduled_.front());
    scheduled_.erase(scheduled_.begin());
    const std::uint64_t now = now_;
    now_ = next.at;
    next.work();
    now_ = now;
  }
}

void Machine::PutBiosBytes(std::uint32_t physical, const void* bytes, std::size_t count) {
  const auto* src = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t p = static_cast<std::uint64_t>(physical) + i;
    if (p < kBiosAreaBase || p >= kBiosAreaBase + kBiosAreaSize) continue;
    const auto offset = static_cast<std::uint32_t>(p - kBiosAreaBase);
    auto& page = biosPages_[offset / kBiosPage];
    if (!page) page.reset(new std::uint8_t[kBiosPage]());
    page[offset % kBiosPage] = src[i];
  }
}

std::uint8_t Machine::BiosByte(std::uint32_t physical) const {
  if (physical < kBiosAreaBase || physical - kBiosAreaBase >= kBiosAreaSize) return 0xFF;
  return BiosAt(physical - kBiosAreaBase);
}

void Machine::SetBiosEntry(std::uint32_t entry, BiosHandler handler) {
  for (auto& e : entries_) {
    if (e.first == entry) {
      e.second = std::move(handler);
      return;
    }
  }
  entries_.emplace_back(entry, std::move(handler));
}

void Machine::SetInterrupt1A(BiosHandler handler) { int1A_ = std::move(handler); }

PciFunction& Machine::AddPciFunction(std::unique_ptr<PciFunction> function) {
  function->Attach(*this, static_cast<std::uint8_t>(pci_.size()));
  pci_.push_back(std::move(function));
  pci_.back()->SetMonitor(this);
  return *pci_.back();
}

int Machine::MapRegion(const std::string& name, std::uint32_t base, std::uint32_t size, MmioDevice& device) {
  regions_.push_back(Region{name, base, size, &device, nullptr, -1});
  return static_cast<int>(regions_.size() - 1);
}

int Machine::MapBar(const std::string& name, PciFunction& function, int bar, MmioDevice& device) {
  regions_.push_back(Region{name, 0, function.BarSize(bar), &device, &function, bar});
  return static_cast<int>(regions_.size() - 1);
}

std::uint32_t Machine::PhysicalAddressOf(const void* block, std::uint32_t size) {
  if (!hasPlacement_) {
    for (const auto& b : hostBlocks_) {
      if (b.host == block && b.size == size) return b.physical;
    }
  }
  std::uint32_t physical;
  if (hasPlacement_) {
    physical = nextPlacement_;
    hasPlacement_ = false;
  } else {
    // Like a heap in physical memory: each block after a header, one slot per block. The
    // address does not depend on where the host's allocator put the block, so every run of
    // the same scenario sees the same addresses.
    physical = nextSlot_ + kHostBlockHeader;
    const std::uint32_t span = ((kHostBlockHeader + size + kHostBlockSlot - 1) / kHostBlockSlot) * kHostBlockSlot;
    nextSlot_ += span;
  }
  // A later block at the same host address replaces the earlier (freed) one.
  for (auto& b : hostBlocks_) {
    if (b.host == block) {
      b = HostBlock{block, size, physical};
      return physical;
    }
  }
  hostBlocks_.push_back(HostBlock{block, size, physical});
  return physical;
}

void Machine::AddRam(std::uint32_t physical, std::uint32_t size, void* host) {
  ram_.push_back(HostBlock{host, size, physical});
}

void* Machine::HostMemory(std::uint32_t physical, std::uint32_t size) {
  for (const auto* blocks : {&ram_, &hostBlocks_}) {
    for (const auto& b : *blocks) {
      if (physical >= b.physical &&
          static_cast<std::uint64_t>(physical) + size <= static_cast<std::uint64_t>(b.physical) + b.size) {
        return const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(b.host)) + (physical - b.physical);
      }
    }
  }
  return nullptr;
}

bool Machine::Meets(const HeapExhaustion& point) const {
  switch (point.at) {
    case HeapExhaustion::At::kFirstAllocation: return true;
    case HeapExhaustion::At::kFirstAfterStep:
      // The step has returned once: an end mark of it is in.
      return std::any_of(stepMarks_.begin(), stepMarks_.end(),
                         [&point](const StepMark& m) { return m.end && std::strcmp(m.step, point.step) == 0; });
    case HeapExhaustion::At::kFirstInsideStep:
      // The step runs now: its latest mark is an entry.
      for (auto m = stepMarks_.rbegin(); m != stepMarks_.rend(); ++m) {
        if (std::strcmp(m->step, point.step) == 0) return !m->end;
      }
      return false;
  }
  return false;
}

bool Machine::AllowAllocation(std::size_t) {
  ++heap.allocations;
  for (const auto& point : heap.exhaustAt) {
    if (Meets(point)) heap.exhausted = true;
  }
  const bool counted = heap.failFrom != 0 && heap.allocations >= heap.failFrom;
  return !heap.exhausted && !counted;
}

std::uint8_t Machine::BiosRead8(std::uint32_t physical) {
  RunDue();
  Event e;
  e.t_ns = now_;
  e.op = Op::kBiosRead8;
  e.width = 1;
  e.address = physical;
  if (physical < kBiosAreaBase || physical - kBiosAreaBase >= kBiosAreaSize) {
    ++errors.biosReadsOutside;
    e.busError = true;
    e.value = 0xFF;
  } else {
    e.value = BiosAt(physical - kBiosAreaBase);
  }
  trace.Add(e);
  now_ += cost::kBiosReadNs;
  return static_cast<std::uint8_t>(e.value);
}

std::uint32_t Machine::BiosRead32(std::uint32_t physical) {
  RunDue();
  Event e;
  e.t_ns = now_;
  e.op = Op::kBiosRead32;
  e.width = 4;
  e.address = physical;
  if (physical < kBiosAreaBase || physical - kBiosAreaBase > kBiosAreaSize - 4) {
    ++errors.biosReadsOutside;
    e.busError = true;
    e.value = 0xFFFFFFFFu;
  } else {
    const std::uint32_t at = physical - kBiosAreaBase;
    e.value = static_cast<std::uint32_t>(BiosAt(at)) | (static_cast<std::uint32_t>(BiosAt(at + 1)) << 8) |
              (static_cast<std::uint32_t>(BiosAt(at + 2)) << 16) | (static_cast<std::uint32_t>(BiosAt(at + 3)) << 24);
  }
  trace.Add(e);
  now_ += cost::kBiosReadNs;
  return e.value;
}

void Machine::FarCall32(std::uint32_t entry, shared::BiosRegisters& regs) {
  RunDue();
  Event e;
  e.t_ns = now_;
  e.op = Op::kFarCall;
  e.address = entry;
  BiosCall call;
  call.in = regs;
  const BiosHandler* handler = nullptr;
  for (const auto& h : entries_) {
    if (h.first == entry) handler = &h.second;
  }
  if (handler != nullptr && *handler) {
    (*handler)(regs);
  } else {
    // No BIOS code there: on a PC this would run whatever bytes lie at the address. The
    // model returns at once with carry set and the registers untouched.
    ++errors.strayCalls;
    e.busError = true;
    regs.carry = true;
  }
  call.out = regs;
  e.value = regs.eax;
  e.bios = trace.AddBiosCall(call);
  trace.Add(e);
  now_ += cost::kFarCallNs;
}

void Machine::Interrupt1A(shared::BiosRegisters& regs) {
  RunDue();
  Event e;
  e.t_ns = now_;
  e.op = Op::kInt1A;
  e.address = 0x1A;
  BiosCall call;
  call.in = regs;
  if (int1A_) {
    int1A_(regs);
  } else {
    ++errors.strayCalls;
    e.busError = true;
    regs.carry = true;
  }
  call.out = regs;
  e.value = regs.eax;
  e.bios = trace.AddBiosCall(call);
  trace.Add(e);
  now_ += cost::kInt1ANs;
}

int Machine::Decode(std::uint32_t physical, std::uint32_t& offset) const {
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    const Region& r = regions_[i];
    std::uint32_t base = r.base;
    if (r.function != nullptr) {
      if (!r.function->MemoryEnabled() || !r.function->BarIsMemory(r.bar)) continue;
      base = r.function->Bar(r.bar) & ~0xFu;
    }
    if (physical >= base && physical - base < r.size) {
      offset = physical - base;
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool Machine::DecodesWithMemorySpaceOff(std::uint32_t physical) const {
  for (const Region& r : regions_) {
    if (r.function == nullptr || r.function->MemoryEnabled() || !r.function->BarIsMemory(r.bar)) continue;
    const std::uint32_t base = r.function->Bar(r.bar) & ~0xFu;
    if (base != 0 && physical >= base && physical - base < r.size) return true;
  }
  return false;
}

void Machine::MissedAccess(std::uint32_t physical, Event& e) {
  ++errors.busErrors;
  e.busError = true;
  trace.Add(e);
  if (DecodesWithMemorySpaceOff(physical)) {
    ReportViolation("pci", physical, "memory access to a BAR window while the function's memory space is off",
                    Basis::kStandard);
  }
}

std::uint32_t Machine::MmioRead32(std::uint32_t physical) {
  RunDue();
  Event e;
  e.t_ns = now_;
  e.op = Op::kMmioRead;
  e.address = physical;
  std::uint32_t offset = 0;
  const int region = (physical & 3u) == 0 ? Decode(physical, offset) : -1;
  if (region < 0) {
    // Master abort: nobody claims the cycle, the read gives all ones.
    e.value = 0xFFFFFFFFu;
    MissedAccess(physical, e);
  } else {
    e.region = static_cast<std::int16_t>(region);
    e.offset = offset;
    // The event is added before the device runs so that whatever the device records
    // (codec traffic) follows the access that caused it.
    const std::ptrdiff_t at = trace.Add(e);
    MmioDevice& device = *regions_[static_cast<std::size_t>(region)].device;
    e.value = device.Read32(offset);
    trace.SetValue(at, e.value);
    if (trace.enabled) device.AfterAccess(offset, false);
  }
  now_ += cost::kMmioReadNs;
  return e.value;
}

void Machine::MmioWrite32(std::uint32_t physical, std::uint32_t value) {
  RunDue();
  Event e;
  e.t_ns = now_;
  e.op = Op::kMmioWrite;
  e.address = physical;
  e.value = value;
  std::uint32_t offset = 0;
  const int region = (physical & 3u) == 0 ? Decode(physical, offset) : -1;
  if (region < 0) {
    MissedAccess(physical, e);
  } else {
    e.region = static_cast<std::int16_t>(region);
    e.offset = offset;
    trace.Add(e);
    MmioDevice& device = *regions_[static_cast<std::size_t>(region)].device;
    device.Write32(offset, value);
    if (trace.enabled) device.AfterAccess(offset, true);
  }
  now_ += cost::kMmioWriteNs;
}

std::uint32_t Machine::PlatformPhysicalAddress(const void* block, std::uint32_t size) {
  const std::uint32_t physical = PhysicalAddressOf(block, size);
  RecordPhysicalAddress(physical, size);
  return physical;
}

void Machine::RecordPhysicalAddress(std::uint32_t physical, std::uint32_t size) {
  RunDue();
  Event e;
  e.t_ns = now_;
  e.op = Op::kPhysAddr;
  e.width = 4;
  e.value = size;
  e.address = physical;
  trace.Add(e);
  now_ += cost::kPhysAddrNs;
}

}  // namespace sim
