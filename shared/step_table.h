// The bring-up's step operations, one row each: the step's name, its mangled symbol (the same
// on the host and on the i386 PC: the parameter types mangle alike), the kind of its result,
// and its C++ signature as the linker sees it (member functions take the object as their first
// argument, the Itanium C++ ABI). Adding a step is one row here.
//
// Read by the step seams of both builds (platform/sim/step_seam.cpp, platform/pc/step_seam.cpp:
// a __wrap_ of each symbol), by the link options that send the calls there
// (platform/step_symbols.cmake reads the symbols from this file), by the image runner (which
// hooks the symbols in a PC image), and by the views and tests (kSteps below).
//
// The result a step's return mark carries, by kind:
//   kInt      the status the operation returned
//   kBool     1 for true, 0 for false
//   kPointer  0 when it returned an object, 1 when it returned null (the status of the others)
#pragma once

#include <cstddef>
#include <cstdint>

// X(NAME, SYMBOL, RESULT, RET, PARAMS, ARGS), in the order of the view's steps.
#define BRINGUP_STEP_TABLE(X)                                                                                   \
  X(OpenPciDevice, _Z13OpenPciDevicett, kPointer, PciDevice*, (std::uint16_t deviceId, std::uint16_t vendorId), \
    (deviceId, vendorId))                                                                                       \
  X(RestoreConfig, _ZN9PciDevice13RestoreConfigEv, kBool, bool, (PciDevice * device), (device))                 \
  X(Initialize, _ZN2HW10InitializeEjj, kInt, int, (HW * hw, std::uint32_t reg, std::uint32_t proc),             \
    (hw, reg, proc))                                                                                            \
  X(ProcReset, _ZN2HW9ProcResetEv, kInt, int, (HW * hw), (hw))                                                  \
  X(DownloadImage, _ZN2HW13DownloadImageEv, kInt, int, (HW * hw), (hw))                                         \
  X(ClearTaskWord2A4, _ZN2HW16ClearTaskWord2A4Ev, kInt, int, (HW * hw), (hw))                                   \
  X(ClearTaskWord64, _ZN2HW15ClearTaskWord64Ev, kInt, int, (HW * hw), (hw))                                     \
  X(PowerUpDac, _ZN2HW10PowerUpDacEv, kInt, int, (HW * hw), (hw))                                               \
  X(PowerUpAdc, _ZN2HW10PowerUpAdcEv, kInt, int, (HW * hw), (hw))                                               \
  X(AllocateAudioBuffers, _Z20AllocateAudioBuffersR7Adapter, kInt, int, (Adapter * adapter), (adapter))         \
  X(SetPlaySampleRate, _ZN2HW17SetPlaySampleRateEj, kInt, int, (HW * hw, std::uint32_t rate), (hw, rate))       \
  X(SetCaptureSampleRate, _ZN2HW20SetCaptureSampleRateEj, kInt, int, (HW * hw, std::uint32_t rate), (hw, rate)) \
  X(ProcStart, _ZN2HW9ProcStartEv, kInt, int, (HW * hw), (hw))                                                  \
  X(SetupMixer, _Z10SetupMixerR7Adapter, kInt, int, (Adapter * adapter), (adapter))                             \
  X(RestoreTaskWord64, _ZN2HW17RestoreTaskWord64Ev, kInt, int, (HW * hw), (hw))                                 \
  X(RestoreTaskWord2A4, _ZN2HW18RestoreTaskWord2A4Ev, kInt, int, (HW * hw), (hw))

namespace shared {

enum class StepResult { kInt, kBool, kPointer };

struct StepOperation {
  const char* name;
  const char* symbol;
  StepResult result;
};

#define BRINGUP_STEP_ROW(NAME, SYMBOL, RESULT, RET, PARAMS, ARGS) {#NAME, #SYMBOL, StepResult::RESULT},
inline constexpr StepOperation kSteps[] = {BRINGUP_STEP_TABLE(BRINGUP_STEP_ROW)};
#undef BRINGUP_STEP_ROW

inline constexpr std::size_t kStepCount = sizeof kSteps / sizeof kSteps[0];

// The result a return mark carries for a step of kind `kind` that returned `result`.
template <StepResult kind, typename R>
constexpr std::int64_t MarkedResult(R result) {
  if constexpr (kind == StepResult::kPointer) {
    return result != nullptr ? 0 : 1;
  } else if constexpr (kind == StepResult::kBool) {
    return result ? 1 : 0;
  } else {
    return static_cast<std::int64_t>(result);
  }
}

}  // namespace shared

// A step seam's wrapper of one row, for BRINGUP_STEP_TABLE: __wrap_SYMBOL marks the entry
// (Begin(name)), calls the operation itself (__real_SYMBOL, which the linker's --wrap leaves
// it), and marks the return (End(name, result as its kind gives it)). The seam defines Begin
// and End, and declares the types the signatures name (HW, Adapter, PciDevice).
#define BRINGUP_STEP_WRAP(NAME, SYMBOL, RESULT, RET, PARAMS, ARGS)         \
  extern "C" RET __real_##SYMBOL PARAMS;                                  \
  extern "C" RET __wrap_##SYMBOL PARAMS {                                 \
    Begin(#NAME);                                                         \
    RET result = __real_##SYMBOL ARGS;                                    \
    End(#NAME, shared::MarkedResult<shared::StepResult::RESULT>(result)); \
    return result;                                                        \
  }
