// The PC image on the simulated PC: an x86 processor (the unicorn engine) runs a Multiboot
// image unchanged, and the machine meets it where a PC's bus would.
//
// - RAM: 0-9FFFFh (with the BIOS data area a BIOS leaves: video mode 3, 80 columns, CRTC at
//   3D4h), the VGA text memory B8000h-BFFFFh, and 1 MB up to kRamTop. Plain memory.
// - The BIOS area E0000h-FFFFFh: each load is the machine's BIOS-area read of its width
//   (Machine::BiosRead8 / BiosRead32, charged and traced as in the host build). A jump into it
//   is a 32-bit BIOS far call at that physical entry (Machine::FarCall32), answered by the
//   same BIOS models with the processor's registers, and returns as a BIOS does (far return).
//   The data selectors are given to the models by their descriptor's base: base 0 as the
//   machine's flat data selector, base F0000h as its BIOS data selector.
// - Interrupt 1Ah in real mode is the BIOS's (Machine::Interrupt1A); it returns as an iret
//   would, with the carry flag set from the model.
//   A store to it is Machine::BiosStore (write-protected: it goes nowhere, and is reported).
// - From kRamTop to 4 GB: the PCI memory space, Machine::DeviceLoad / DeviceStore: an aligned
//   32-bit access is Machine::MmioRead32 / MmioWrite32 (the function whose BAR decodes it
//   answers, and nobody's access is a bus error, reads giving all ones), as in the host build;
//   any other width is recorded as a violation and made as the 32-bit access that holds it.
// - Ports: every `in` and `out` is Machine::PortIn / PortOut at its width, so the image meets
//   the devices the host build meets (sim/pc.h): the timer at 40h-43h, COM1-COM4 with the
//   terminal (its text to `out`, free of virtual time as console output is in the host
//   build), the CRTC at 3D4h/3D5h, configuration mechanism #1 at CF8h/CFCh-CFFh over the
//   machine's PCI functions, and the exit device at F4h-F7h, whose status (written as
//   status + 1) ends the run.
// - Step marks: the step operations' entry and return, found by their ELF symbols, mark the
//   machine (Machine::StepBegin / StepEnd); the image's nothrow operator new asks
//   Machine::AllowAllocation first and returns null without running when refused;
//   platform::PhysicalAddressOf records its answer as the host build's does.
//
// Virtual time moves only with the machine's operations, each at the host build's cost;
// instructions between them take no virtual time, so the two builds' traces compare record
// for record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "elf_image.h"
#include "sim/pc.h"

namespace pc_image {

inline constexpr std::uint32_t kRamTop = 0x02000000;  // 32 MB

// The RAM a segment may be loaded into.
std::vector<RamRange> MachineRam();

// Status of a run that the machine had to stop (the guest went wrong); the image's own
// statuses are 0 to 126.
inline constexpr int kGuestFailedStatus = 127;

struct Limits {
  std::uint64_t virtualNs = 60'000'000'000ull;  // 60 s of virtual time (a complete run: 131 ms)
  // Translated blocks executed: a loop that makes no access (so no virtual time passes) ends
  // here, after about 15 s of host time; a run's polls and waits reach the virtual limit first
  // (a block or two per microsecond of virtual time).
  std::uint64_t blocks = 200'000'000ull;
  // Blocks of code translated (a complete run: about 600), each taking room in the
  // engine's buffer of translated code until the run ends.
  std::uint64_t translations = 100'000;
};

// What the PC runtime takes from a Multiboot command line (platform/pc/runtime/command_line.cpp):
// the first 1023 characters, and 31 words after the program's own name.
inline constexpr std::size_t kCommandLineCharacters = 1023;
inline constexpr std::size_t kCommandLineWords = 31;

// The arguments of the image's command line are joined by blanks, as a loader passes them:
// an empty argument, one holding a blank, or more than the runtime takes cannot be carried.
// Returns an empty string, or the one line that says why.
std::string CheckArguments(const std::vector<std::string>& args);

// A heap fault starves the image's nothrow operator new, placed by the marks of `step` (none
// when empty); both are found by their symbols. Returns an empty string, or the symbol the
// image lacks (a stripped image has none), with what it is.
std::string MissingHeapHook(const ElfImage& image, const std::string& step);

// Boots `image` on `pc` (powered on, faults applied) with the command line "NAME ARGS...",
// as a Multiboot loader leaves it, and runs it to its end. Returns the image's exit status;
// when the guest goes wrong (an exception, a triple fault, a fetch or access outside RAM and
// the decoded ranges, a halt, a limit passed) one line goes to `diagnostics`, and the status
// is kGuestFailedStatus unless the image reported the exception itself and exited.
int RunImage(const ElfImage& image, const std::vector<std::string>& args, sim::SimulatedPc& pc, std::FILE* out,
             std::FILE* diagnostics, const Limits& limits = Limits{});

}  // namespace pc_image
