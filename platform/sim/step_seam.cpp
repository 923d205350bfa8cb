// The step seam of the host build: the bring-up's step operations, wrapped at link time.
//
// The linker's --wrap option (platform/step_symbols.cmake, from the step table) sends every
// call of a step operation from another object file to __wrap_<symbol> below, which marks the
// current machine with the step's entry, calls the operation itself (__real_<symbol>), and
// marks its return with the result. The system's sources know nothing of it, and a step that
// fails before it makes any access is still marked.
//
// Member functions are called with the object as their first argument (the Itanium C++ ABI),
// which is how they are declared here.
#include <cstdint>

#include "shared/step_table.h"
#include "sim/machine.h"

struct Adapter;
struct HW;
struct PciDevice;

namespace {

void Begin(const char* step) {
  if (sim::Machine* m = sim::Machine::Current()) m->StepBegin(step);
}

void End(const char* step, std::int64_t result) {
  if (sim::Machine* m = sim::Machine::Current()) m->StepEnd(step, result);
}

}  // namespace

// Every row of the step table wrapped (BRINGUP_STEP_WRAP, with Begin and End above).
BRINGUP_STEP_TABLE(BRINGUP_STEP_WRAP)
