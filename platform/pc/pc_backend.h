// What the PC backend offers to the PC images' programs besides the door (platform/platform.h):
// the end of a run, the step operations' seam, the serial console, the user's view of a run
// and the ports. The runtime's part (entry, command line, printf's console) is in
// runtime/pc_runtime.h.
#pragma once

#include <cstdint>

// Ends the program. Under QEMU the isa-debug-exit device at 0xF4 ends the emulator with
// (value << 1) | 1; the value written is status + 1, so that QEMU's exit code 2 * status + 3
// never collides with its own codes 0 and 1 (tools/run-qemu maps it back). Where no such
// device answers, the status is shown on the screen (not on COM1) and the processor halts.
[[noreturn]] void PcExit(int status);

// Status of a run that a processor exception ended.
inline constexpr int kPcExceptionStatus = 3;
// Highest status the exit device can carry (the value written must fit in 7 bits).
inline constexpr int kPcMaxStatus = 126;

// The step operations' seam: every entry of a step operation (begin true, result 0) and every
// return (begin false, with its result: 0 success for the int steps, 1/0 for RestoreConfig's
// bool, 0 with a device and 1 without for OpenPciDevice) is told to each hook added, in the
// order added. False when no more hooks can be added.
using PcStepHook = void (*)(const char* step, bool begin, std::int64_t result);
bool PcAddStepHook(PcStepHook hook);

// To the serial console only, with the same line ends as PcConsoleWrite (runtime/pc_runtime.h);
// nothing with console=none.
void PcSerialConsoleWrite(char c);
// Whether the last character sent to the serial console (by either of the two) ended a line.
bool PcSerialConsoleAtLineStart();

// An image for users describes itself here; the backend then shows its view of the run: a
// title line before the program (its name, the build's version, the arguments under their
// names, the console), and after it the verdict in words, the further blocks and a key to
// restart. An image without it (a test image) ends plainly (PcExit). Weak: most images leave
// it out.
struct PcUserView {
  // The names of the program's positional arguments, shown with what the program receives
  // ("default" where none was given).
  const char* const* argumentNames;
  int argumentCount;
  // The PCI function the program is for: after a failed run the backend looks for it through
  // configuration mechanism #1 and says when it is not there.
  std::uint16_t vendorId;
  std::uint16_t deviceId;
};
extern const PcUserView kPcUserView __attribute__((weak));

// A further block of the end of a run: after the verdict, in the order added, each writes its
// own delimiter line and its lines to the serial console (PcSerialConsoleWrite). The restart
// prompt follows the last. False when no more can be added.
using PcEndBlock = void (*)();
bool PcAddEndBlock(PcEndBlock block);

namespace pc {

inline std::uint8_t In8(std::uint16_t port) {
  std::uint8_t value;
  asm volatile("inb %%dx, %%al" : "=a"(value) : "d"(port));
  return value;
}

inline std::uint32_t In32(std::uint16_t port) {
  std::uint32_t value;
  asm volatile("inl %%dx, %%eax" : "=a"(value) : "d"(port));
  return value;
}

inline void Out8(std::uint16_t port, std::uint8_t value) { asm volatile("outb %%al, %%dx" : : "a"(value), "d"(port)); }

inline void Out32(std::uint16_t port, std::uint32_t value) { asm volatile("outl %%eax, %%dx" : : "a"(value), "d"(port)); }

}  // namespace pc
