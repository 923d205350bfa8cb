// The BIOS probe (tests/qemu/images/bios_probe_core.cpp): one key=value line per answer of
// the BIOS32 directory and the PCI BIOS where BIOSes differ. It runs as the PC image
// bios-probe under QEMU and, in tests/bios_probe_sim_test.cpp, on the simulated PC, and the
// two must print the same lines.
#pragma once

#include <cstdint>

// The interrupt 1Ah call runs with ES at the PC runtime's real-mode thunk (segment 0200h);
// the probe's real-mode descriptor goes 4 KB above it, past the thunk and its stack, in
// conventional memory nothing else uses.
inline constexpr std::uint16_t kBiosProbeThunkSegment = 0x0200;
inline constexpr std::uint32_t kBiosProbeLowMemory = 0x3000;
inline constexpr std::uint32_t kBiosProbeLowSize = 16 + 512;

// A directory lookup of "$PCI" (EBX = 0) at `entry` made with the carry flag as given; returns
// the carry flag that the directory left. (The platform's far call leaves the flags going in
// unsaid, so each machine makes this call its own way.)
using DirectoryCarryCall = bool (*)(std::uint32_t entry, bool carryIn);

// Runs the probe; `low` is where physical kBiosProbeLowMemory is (kBiosProbeLowSize bytes).
// Returns 0, or 1 when there is no BIOS32 directory.
int BiosProbe(volatile std::uint8_t* low, DirectoryCarryCall directoryCarry);
