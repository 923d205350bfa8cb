// The step seam of the PC build: the bring-up's step operations, wrapped at link time, as in
// the host build. The linker's --wrap option (platform/step_symbols.cmake lists the mangled
// names) sends every call of a step operation to __wrap_<symbol> below, which tells the
// runtime's step hooks of the entry, calls the operation itself (__real_<symbol>) and tells
// them of its return with the result. The system's sources know nothing of it.
//
// Member functions are called with the object as their first argument (the Itanium C++ ABI),
// which is how they are declared here.
#include <cstdint>

#include "platform/pc/pc_runtime.h"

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

template <typename R>
R End(const char* step, R result) {
  Notify(step, false, static_cast<std::int64_t>(result));
  return result;
}

}  // namespace

bool PcAddStepHook(PcStepHook hook) {
  if (stepHookCount == kMaxStepHooks) return false;
  stepHooks[stepHookCount++] = hook;
  return true;
}

// One wrapped operation: its name, the C++ signature as the linker sees it, and the call.
#define BRINGUP_STEP(NAME, SYMBOL, RET, PARAMS, ARGS) \
  extern "C" RET __real_##SYMBOL PARAMS;              \
  extern "C" RET __wrap_##SYMBOL PARAMS {             \
    Begin(NAME);                                      \
    return End(NAME, __real_##SYMBOL ARGS);           \
  }

BRINGUP_STEP("Initialize", _ZN2HW10InitializeEjj, int, (HW * hw, std::uint32_t reg, std::uint32_t proc),
             (hw, reg, proc))
BRINGUP_STEP("ProcReset", _ZN2HW9ProcResetEv, int, (HW * hw), (hw))
BRINGUP_STEP("DownloadImage", _ZN2HW13DownloadImageEv, int, (HW * hw), (hw))
BRINGUP_STEP("ClearTaskWord2A4", _ZN2HW16ClearTaskWord2A4Ev, int, (HW * hw), (hw))
BRINGUP_STEP("ClearTaskWord64", _ZN2HW15ClearTaskWord64Ev, int, (HW * hw), (hw))
BRINGUP_STEP("PowerUpDac", _ZN2HW10PowerUpDacEv, int, (HW * hw), (hw))
BRINGUP_STEP("PowerUpAdc", _ZN2HW10PowerUpAdcEv, int, (HW * hw), (hw))
BRINGUP_STEP("AllocateAudioBuffers", _Z20AllocateAudioBuffersR7Adapter, int, (Adapter * adapter), (adapter))
BRINGUP_STEP("SetPlaySampleRate", _ZN2HW17SetPlaySampleRateEj, int, (HW * hw, std::uint32_t rate), (hw, rate))
BRINGUP_STEP("SetCaptureSampleRate", _ZN2HW20SetCaptureSampleRateEj, int, (HW * hw, std::uint32_t rate),
             (hw, rate))
BRINGUP_STEP("ProcStart", _ZN2HW9ProcStartEv, int, (HW * hw), (hw))
BRINGUP_STEP("SetupMixer", _Z10SetupMixerR7Adapter, int, (Adapter * adapter), (adapter))
BRINGUP_STEP("RestoreTaskWord64", _ZN2HW17RestoreTaskWord64Ev, int, (HW * hw), (hw))
BRINGUP_STEP("RestoreTaskWord2A4", _ZN2HW18RestoreTaskWord2A4Ev, int, (HW * hw), (hw))
BRINGUP_STEP("RestoreConfig", _ZN9PciDevice13RestoreConfigEv, bool, (PciDevice * device), (device))

#undef BRINGUP_STEP

// OpenPciDevice returns the device or null; its result is told as 0 with a device, 1 without.
extern "C" PciDevice* __real__Z13OpenPciDevicett(std::uint16_t deviceId, std::uint16_t vendorId);
extern "C" PciDevice* __wrap__Z13OpenPciDevicett(std::uint16_t deviceId, std::uint16_t vendorId) {
  Begin("OpenPciDevice");
  PciDevice* device = __real__Z13OpenPciDevicett(deviceId, vendorId);
  End("OpenPciDevice", device != nullptr ? 0 : 1);
  return device;
}
