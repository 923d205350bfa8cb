// bios-probe: the BIOS probe (bios_probe.h) on the PC, where physical memory is ours.
#include <cstdint>

#include "platform/pc/runtime/pc_runtime.h"
#include "tests/qemu/images/bios_probe.h"

namespace {

constexpr std::uint32_t kPciService = 0x49435024;  // "$PCI"

// The lookup as the platform's far call makes it (our code selector pushed, a near call to
// the entry), with the carry flag set or cleared right before the call.
bool DirectoryCarry(std::uint32_t entry, bool carryIn) {
  std::uint32_t a = kPciService, b = 0, c = 0, d = 0, s = entry, di = 0;
  if (carryIn) {
    asm volatile("pushl %%ebp\n\tstc\n\tpushl %%cs\n\tcall *%%esi\n\tsetc %%cl\n\tpopl %%ebp"
                 : "+a"(a), "+b"(b), "+c"(c), "+d"(d), "+S"(s), "+D"(di)
                 :
                 : "memory", "cc");
  } else {
    asm volatile("pushl %%ebp\n\tclc\n\tpushl %%cs\n\tcall *%%esi\n\tsetc %%cl\n\tpopl %%ebp"
                 : "+a"(a), "+b"(b), "+c"(c), "+d"(d), "+S"(s), "+D"(di)
                 :
                 : "memory", "cc");
  }
  return (c & 0xFF) != 0;
}

}  // namespace

extern const char kPcProgramName[] = "bios-probe";

int PcProgramMain(int, char**) {
  return BiosProbe(reinterpret_cast<volatile std::uint8_t*>(static_cast<std::uintptr_t>(kBiosProbeLowMemory)),
                   DirectoryCarry);
}
