// bios-probe: the BIOS probe (bios_probe.h) on the PC, where physical memory is ours.
#include "platform/pc/pc_runtime.h"
#include "tests/qemu/images/bios_probe.h"

int PcProgramMain(int, char**) {
  return BiosProbe(reinterpret_cast<volatile std::uint8_t*>(static_cast<std::uintptr_t>(kBiosProbeLowMemory)));
}
