# The bring-up's step operations by their mangled symbols, as both builds' step seams wrap them
# at link time (platform/sim/step_seam.cpp, platform/pc/step_seam.cpp: each symbol has its
# __wrap_ there). The same names on the host and on the i386 PC: the parameter types mangle alike.
set(bringup_step_symbols
  _Z13OpenPciDevicett
  _ZN9PciDevice13RestoreConfigEv
  _ZN2HW10InitializeEjj
  _ZN2HW9ProcResetEv
  _ZN2HW13DownloadImageEv
  _ZN2HW16ClearTaskWord2A4Ev
  _ZN2HW15ClearTaskWord64Ev
  _ZN2HW10PowerUpDacEv
  _ZN2HW10PowerUpAdcEv
  _Z20AllocateAudioBuffersR7Adapter
  _ZN2HW17SetPlaySampleRateEj
  _ZN2HW20SetCaptureSampleRateEj
  _ZN2HW9ProcStartEv
  _Z10SetupMixerR7Adapter
  _ZN2HW17RestoreTaskWord64Ev
  _ZN2HW18RestoreTaskWord2A4Ev
)
set(bringup_step_wrap_options)
foreach(symbol IN LISTS bringup_step_symbols)
  list(APPEND bringup_step_wrap_options "LINKER:--wrap=${symbol}")
endforeach()
