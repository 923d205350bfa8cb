// The BIOS code of the machine: the handlers at its entry points and on interrupt 1Ah, and the
// calls that reach them.
#include "sim/machine.h"

#include <algorithm>
#include <string>
#include <utility>

namespace sim {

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

void Machine::FarCall32(std::uint32_t entry, shared::BiosRegisters& regs) {
  const BiosHandler* handler = nullptr;
  for (const auto& h : entries_) {
    if (h.first == entry) handler = &h.second;
  }
  CallBios(Op::kFarCall, entry, handler, cost::kFarCallNs, regs);
}

void Machine::Interrupt1A(shared::BiosRegisters& regs) { CallBios(Op::kInt1A, 0x1A, &int1A_, cost::kInt1ANs, regs); }

// Both ways into the BIOS: the call is recorded with the registers before and after, then
// takes its time.
void Machine::CallBios(Op op, std::uint32_t address, const BiosHandler* handler, std::uint64_t costNs,
                       shared::BiosRegisters& regs) {
  RunDue();
  Event e;
  e.t_ns = now_;
  e.op = op;
  e.address = address;
  BiosCall call;
  call.in = regs;
  BiosCallRecord record;
  record.t_ns = now_;
  record.viaInt1A = op == Op::kInt1A;
  record.entry = address;
  record.in = regs;
  BiosCallRecord* const outer = callInProgress_;
  callInProgress_ = &record;
  if (handler != nullptr && *handler) {
    (*handler)(regs);
  } else {
    // No BIOS code there: on a PC this would run whatever bytes lie at the address. The
    // model returns at once with carry set and the registers untouched.
    ++errors.strayCalls;
    e.busError = true;
    regs.carry = true;
  }
  callInProgress_ = outer;
  call.out = regs;
  e.value = regs.eax;
  e.bios = trace.AddBiosCall(call);
  record.out = regs;
  record.traced = e.bios;
  record.eventIndex = trace.size();
  trace.Add(e);
  if (biosCallRecords_.size() >= kBiosCallLimit) {
    RecordFull("BIOS calls (" + std::to_string(kBiosCallLimit) + ")");
  } else {
    biosCallRecords_.push_back(std::move(record));
  }
  now_ += costNs;
}

void Machine::DecodedBiosCall(BiosCallDecoding d) {
  if (callInProgress_ == nullptr) return;
  BiosCallRecord& r = *callInProgress_;
  r.model = d.model;
  r.function = d.function;
  r.functionName = d.functionName;
  r.result = d.result;
  r.resultName = d.resultName;
  r.succeeded = d.succeeded;
  r.fields = std::move(d.fields);
}

const BiosCallRecord* Machine::BiosCallOf(const Event& e) const {
  if ((e.op != Op::kFarCall && e.op != Op::kInt1A) || e.bios < 0) return nullptr;
  const auto at = std::find_if(biosCallRecords_.begin(), biosCallRecords_.end(),
                               [&e](const BiosCallRecord& r) { return r.traced == e.bios; });
  return at != biosCallRecords_.end() ? &*at : nullptr;
}

}  // namespace sim
