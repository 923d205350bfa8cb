/*
 * Keeps a run's bounded records and its scheduled work on one virtual clock. Step marks and
 * violations carry the clock's time and their place in the trace; what exceeds a bound is dropped,
 * and the first such loss is named. Scheduled work is held sorted by due time and runs with the
 * clock set back to that time.
 */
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

// Machines nest: destroying the current one makes the one that was current before it reachable
// again.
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
  // Looked up before the limit is tested, so that a kind already known is still counted once the
  // table is full.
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
  // The 17th report of a kind opens its counted entry at 0, raised to 1 below; 20 reports leave 16
  // kept and a count of 4. The entry is held by index, as the vector may move when it grows.
  if (k.repeated == static_cast<std::size_t>(-1)) {
    k.repeated = repeated_.size();
    repeated_.push_back(RepeatedViolations{v.model, v.reason, v.basis, 0, v.t_ns, v.t_ns});
  }
  RepeatedViolations& r = repeated_[k.repeated];
  ++r.count;
  r.lastNs = v.t_ns;
}

void Machine::Schedule(std::uint64_t at, std::function<void()> work) {
  auto it = scheduled_.begin();
  while (it != scheduled_.end() && it->at <= at) ++it;
  scheduled_.insert(it, Scheduled{at, std::move(work)});
}

void Machine::RunScheduled() {
  while (!scheduled_.empty() && scheduled_.front().at <= now_) {
    // Taken out of the list before it runs, since the work may itself schedule more and shift the
    // entries.
    Scheduled next = std::move(scheduled_.front());
    scheduled_.erase(scheduled_.begin());
    // With work due at 300 and the clock at 1000, the work sees 300 and the clock then returns to
    // 1000.
    const std::uint64_t now = now_;
    now_ = next.at;
    next.work();
    now_ = now;
  }
}

PciFunction& Machine::AddPciFunction(std::unique_ptr<PciFunction> function) {
  function->Attach(*this, static_cast<std::uint8_t>(pci_.size()));
  pci_.push_back(std::move(function));
  // `function` is empty after the move, so the stored pointer is used. The returned reference
  // survives growth of the vector, which moves only the pointers.
  pci_.back()->SetMonitor(this);
  return *pci_.back();
}

}  // namespace sim
