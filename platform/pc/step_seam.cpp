// The step seam of the PC build: the bring-up's step operations, wrapped at link time, as in
// the host build. The linker's --wrap option (platform/step_symbols.cmake, from the step
// table's symbols) sends every call of a step operation to __wrap_<symbol> below, which tells
// the backend's step hooks of the entry, calls the operation itself (__real_<symbol>) and tells
// them of its return with the result. The system's sources know nothing of it.
//
// Member functions are called with the object as their first argument (the Itanium C++ ABI),
// which is how they are declared here.
#include <cstdint>

#include "shared/step_table.h"

#include "platform/pc/pc_backend.h"

struct Adapter;
struct HW;
struct PciDevice;

namespace {

constexpr int kMaxStepHooks = 4;
PcStepHook stepHooks[kMaxStepHooks];
int stepHookCount = 0;

void Notify(const char* step, bool begin, std::int64_t result) {
  for (int i = 0; i < stepHookCount; ++i) stepHooks[i](step, begin, result);
}

void Begin(const char* step) { Notify(step, true, 0); }

void End(const char* step, std::int64_t result) { Notify(step, false, result); }

}  // namespace

bool PcAddStepHook(PcStepHook hook) {
  if (stepHookCount == kMaxStepHooks) return false;
  stepHooks[stepHookCount++] = hook;
  return true;
}

// Every row of the step table wrapped (BRINGUP_STEP_WRAP, with Begin and End above).
BRINGUP_STEP_TABLE(BRINGUP_STEP_WRAP)
