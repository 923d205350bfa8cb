// The heap model of the machine: which allocations it grants, and the blocks it handed out
// and still holds.
#include "sim/machine.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace sim {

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

void Machine::NoteBlockHandedOut(std::uint64_t address, std::size_t size, std::uint32_t allocation) {
  NoteBlockReleased(address);
  if (heap.held.size() + heap.released.size() >= kHeapBlockLimit) {
    return RecordFull("heap blocks (" + std::to_string(kHeapBlockLimit) + ")");
  }
  heap.held.push_back(HeapBlock{address, static_cast<std::uint32_t>(size), allocation});
}

bool Machine::NoteBlockReleased(std::uint64_t address) {
  if (address == 0) return false;
  const auto block = std::find_if(heap.held.begin(), heap.held.end(),
                                  [address](const HeapBlock& b) { return b.address == address; });
  if (block == heap.held.end()) return false;
  heap.released.push_back(*block);
  heap.held.erase(block);
  return true;
}

}  // namespace sim
