// pci-bios-check: calls the PCI BIOS that the BIOS32 scan finds, function by function, and
// prints each call's registers after it, one line per call:
//   NAME: eax=... ebx=... ecx=... edx=... esi=... edi=... carry=N
// The calls cover every function of the PCI BIOS with good and bad arguments (a vendor of
// FFFFh, an index past the last match, absent functions, register numbers of 256 and more
// or not aligned to the width), the directory's own answers, and the registers a call must
// leave alone. Writes restore what they changed. Exit status 0 once every call was made, 1
// when the scan found no PCI BIOS.
#include <cstdint>
#include <cstdio>

#include "pci/bios32.h"
#include "platform/pc/runtime/pc_runtime.h"
#include "platform/platform.h"

namespace {

struct Call {
  const char* name;
  std::uint32_t eax, ebx, ecx, edx, esi, edi;
};

// Device/function 00:04.0 (the controller's place on the simulated PC) and 00:00.0.
constexpr std::uint32_t kDev4 = 0x0020;
constexpr std::uint32_t kDev0 = 0x0000;
// Inputs a call must not change where it has no output.
constexpr std::uint32_t kEsi = 0x5A5A0000;
constexpr std::uint32_t kEdiHigh = 0xA5A50000;

const Call kCalls[] = {
    {"installation check", 0xB101, 0, 0, 0, kEsi, kEdiHigh},
    {"find 1e3a:5d27 index 0", 0xB102, 0, 0x5D27, 0x1E3A, 0, kEdiHigh},
    {"find 1e3a:5d27 index 1", 0xB102, 0, 0x5D27, 0x1E3A, 1, kEdiHigh},
    {"find 8086:1237 index 0", 0xB102, 0, 0x1237, 0x8086, 0, kEdiHigh},
    {"find 1234:5678 absent", 0xB102, 0, 0x5678, 0x1234, 0, kEdiHigh},
    {"find vendor ffff", 0xB102, 0, 0x5D27, 0xFFFF, 0, kEdiHigh},
    {"find class 040100 index 0", 0xB103, 0, 0x040100, 0, 0, kEdiHigh},
    {"find class 060000 index 0", 0xB103, 0, 0x060000, 0, 0, kEdiHigh},
    {"find class 060000 index 1", 0xB103, 0, 0x060000, 0, 1, kEdiHigh},
    {"read byte 00:04.0 00h", 0xB108, kDev4, 0xAABBCC00, 0, kEsi, 0x00},
    {"read byte 00:04.0 3dh", 0xB108, kDev4, 0, 0, kEsi, 0x3D},
    {"read byte 00:04.0 ffh", 0xB108, kDev4, 0, 0, kEsi, 0xFF},
    {"read byte 00:04.0 100h", 0xB108, kDev4, 0x11111111, 0, kEsi, 0x100},
    {"read word 00:04.0 02h", 0xB109, kDev4, 0xAABB0000, 0, kEsi, 0x02},
    {"read word 00:04.0 01h", 0xB109, kDev4, 0x22222222, 0, kEsi, 0x01},
    {"read word 00:04.0 feh", 0xB109, kDev4, 0, 0, kEsi, 0xFE},
    {"read dword 00:04.0 08h", 0xB10A, kDev4, 0, 0, kEsi, 0x08},
    {"read dword 00:04.0 0ah", 0xB10A, kDev4, 0x33333333, 0, kEsi, 0x0A},
    {"read dword 00:04.0 fch", 0xB10A, kDev4, 0, 0, kEsi, 0xFC},
    {"read dword 00:04.0 100h", 0xB10A, kDev4, 0x44444444, 0, kEsi, 0x100},
    {"read dword 00:00.0 00h", 0xB10A, kDev0, 0, 0, kEsi, 0x00},
    {"read dword 00:1f.7 absent", 0xB10A, 0x00FF, 0, 0, kEsi, 0x00},
    {"read dword 05:04.0 absent", 0xB10A, 0x0520, 0, 0, kEsi, 0x00},
    {"read byte 00:1f.7 absent", 0xB108, 0x00FF, 0x55555500, 0, kEsi, 0x00},
    {"write byte 00:04.0 3ch 05h", 0xB10B, kDev4, 0x05, 0, kEsi, 0x3C},
    {"read byte 00:04.0 3ch", 0xB108, kDev4, 0, 0, kEsi, 0x3C},
    {"read dword 00:04.0 3ch", 0xB10A, kDev4, 0, 0, kEsi, 0x3C},
    {"write byte 00:04.0 3ch 0bh", 0xB10B, kDev4, 0x0B, 0, kEsi, 0x3C},
    {"write byte 00:04.0 100h", 0xB10B, kDev4, 0x0B, 0, kEsi, 0x100},
    {"write word 00:04.0 3ch 0109h", 0xB10C, kDev4, 0x0109, 0, kEsi, 0x3C},
    {"read word 00:04.0 3ch", 0xB109, kDev4, 0, 0, kEsi, 0x3C},
    {"write word 00:04.0 3ch 010bh", 0xB10C, kDev4, 0x010B, 0, kEsi, 0x3C},
    {"write word 00:04.0 3dh", 0xB10C, kDev4, 0x0000, 0, kEsi, 0x3D},
    {"write dword 00:04.0 10h ones", 0xB10D, kDev4, 0xFFFFFFFF, 0, kEsi, 0x10},
    {"read dword 00:04.0 10h", 0xB10A, kDev4, 0, 0, kEsi, 0x10},
    {"write dword 00:04.0 10h back", 0xB10D, kDev4, 0xFEBF0000, 0, kEsi, 0x10},
    {"read dword 00:04.0 10h again", 0xB10A, kDev4, 0, 0, kEsi, 0x10},
    {"write dword 00:04.0 12h", 0xB10D, kDev4, 0, 0, kEsi, 0x12},
    {"write byte 00:04.0 11h f0h", 0xB10B, kDev4, 0xF0, 0, kEsi, 0x11},
    {"write word 00:04.0 12h 1234h", 0xB10C, kDev4, 0x1234, 0, kEsi, 0x12},
    {"read dword 00:04.0 10h lanes", 0xB10A, kDev4, 0, 0, kEsi, 0x10},
    {"write byte 00:04.0 11h 00h", 0xB10B, kDev4, 0x00, 0, kEsi, 0x11},
    {"write word 00:04.0 12h febfh", 0xB10C, kDev4, 0xFEBF, 0, kEsi, 0x12},
    {"read dword 00:04.0 10h restored", 0xB10A, kDev4, 0, 0, kEsi, 0x10},
    {"write dword 00:1f.7 absent", 0xB10D, 0x00FF, 0x12345678, 0, kEsi, 0x00},
    {"special cycle", 0xB106, 0x0000, 0, 0x12345678, kEsi, kEdiHigh},
    {"routing options", 0xB10E, 0, 0, 0, kEsi, 0},
    {"set interrupt", 0xB10F, kDev4, 0x0B0A, 0, kEsi, kEdiHigh},
    {"function b104", 0xB104, 0, 0, 0, kEsi, kEdiHigh},
    {"function b001", 0xB001, 0, 0, 0, kEsi, kEdiHigh},
};

void Print(const char* name, const platform::BiosRegisters& r) {
  std::printf("%s: eax=%08lx ebx=%08lx ecx=%08lx edx=%08lx esi=%08lx edi=%08lx carry=%d\n", name,
              static_cast<unsigned long>(r.eax), static_cast<unsigned long>(r.ebx), static_cast<unsigned long>(r.ecx),
              static_cast<unsigned long>(r.edx), static_cast<unsigned long>(r.esi), static_cast<unsigned long>(r.edi),
              r.carry ? 1 : 0);
}

platform::BiosRegisters Registers(const Call& c) {
  platform::BiosRegisters r;
  r.eax = c.eax;
  r.ebx = c.ebx;
  r.ecx = c.ecx;
  r.edx = c.edx;
  r.esi = c.esi;
  r.edi = c.edi;
  return r;
}

// The directory's entry: the unsigned 32-bit value at the first directory header found.
std::uint32_t DirectoryEntry() {
  for (std::uint32_t p = 0xE0000; p < 0xFFFF0; p += 16) {
    if (platform::ReadBiosByte(p) == '_' && platform::ReadBiosByte(p + 1) == '3' && platform::ReadBiosByte(p + 2) == '2' &&
        platform::ReadBiosByte(p + 3) == '_') {
      return platform::ReadBiosDword(p + 4);
    }
  }
  return 0;
}

}  // namespace

extern const char kPcProgramName[] = "pci-bios-check";

int PcProgramMain(int, char**) {
  if (ScanBios32Directory() == 0) return 1;
  const std::uint32_t directory = DirectoryEntry();
  const Call kDirectoryCalls[] = {
      {"directory $PCI", 0x49435024, 0, 0x11111111, 0x22222222, kEsi, kEdiHigh},
      {"directory $XYZ", 0x5A595824, 0, 0x11111111, 0x22222222, kEsi, kEdiHigh},
      {"directory function 1", 0x49435024, 1, 0x11111111, 0x22222222, kEsi, kEdiHigh},
  };
  for (const Call& c : kDirectoryCalls) {
    platform::BiosRegisters r = Registers(c);
    platform::FarCall32(directory, r);
    Print(c.name, r);
  }
  for (const Call& c : kCalls) {
    platform::BiosRegisters r = Registers(c);
    platform::FarCall32(PciBiosEntry, r);
    Print(c.name, r);
  }
  // The same functions through software interrupt 1Ah.
  const Call* const kInterruptCalls[] = {&kCalls[0], &kCalls[1], &kCalls[5], &kCalls[16], &kCalls[17]};
  for (const Call* c : kInterruptCalls) {
    platform::BiosRegisters r = Registers(*c);
    platform::Interrupt1A(r);
    std::printf("int 1ah ");
    Print(c->name, r);
  }
  return 0;
}
