// The step seam of the host build: the bring-up's step operations, wrapped at link time.
//
// The linker's --wrap option (platform/sim/CMakeLists.txt lists the mangled names) sends every
// call of a step operation from another object file to __wrap_<symbol> below, which marks the
// current machine with the step's entry, calls the operation itself (__real_<symbol>), and
// marks its return with the result. The system's sources know nothing of it, and a step that
// fails before it makes any access is still marked.
//
// Member functions are called with the object as their first argument (the Itanium C++ ABI),
// which is how they are declared here.
#include <cstdint>

#include "sim/machine.h"

struct Adapter;
struct HW;
struct PciDevice;

namespace {

void Begin(const char* step) {
  if (sim::Machine* m = sim::Machine::Current()) m->StepBegin(step);
}

template <typename R>
R End(const char* step, R result) {
  if (sim::Machine* m = sim::Machine::Current()) m->StepEnd(step, static_cast<std::int64_t>(result));
  return result;
}

}  // namespace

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
// The configuration put back when a window address is unusable: the one step of the failure
// path, marked so that a run ending there is known to.
BRINGUP_STEP("RestoreConfig", _ZN9PciDevice13RestoreConfigEv, bool, (PciDevice * device), (device))

#undef BRINGUP_STEP

// OpenPciDevice returns the device or null; its mark's result is the status of the other
// steps: 0 with a device, 1 without.
extern "C" PciDevice* __real__Z13OpenPciDevicett(std::uint16_t deviceId, std::uint16_t vendorId);
extern "C" PciDevice* __wrap__Z13OpenPciDevicett(std::uint16_t deviceId, std::uint16_t vendorId) {
  Begin("OpenPciDevice");
  PciDevice* device = __real__Z13OpenPciDevicett(deviceId, vendorId);
  End("OpenPciDevice", device != nullptr ? 0 : 1);
  return device;
}
