// The top-level record of a run. The driver creates and releases it (adapter.cpp, beside this
// header); the controller operations that need both windows and the HW, AllocateAudioBuffers
// and SetupMixer, take it and include this header.
#pragma once

#include <cstdint>

struct HW;
struct PciDevice;

struct Adapter {
  HW* hw;                       // owned; null until the driver creates it
  PciDevice* pciDevice;         // owned; null until the lookup succeeds
  std::uint32_t regWindow;      // register window address (hardware, not owned)
  std::uint32_t procMemWindow;  // processor memory window address (hardware, not owned)

  // The window fields are set by the driver before anything reads them.
  Adapter();
  // Releases the HW, then the PciDevice. Touches no hardware.
  ~Adapter();
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;
};
