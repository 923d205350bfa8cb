// The heap model of the machine: which allocations it grants.
#include "sim/machine.h"

#include <algorithm>
#include <cstring>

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

}  // namespace sim
