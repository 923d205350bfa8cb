// Start-up after start.S: exception handlers, the screen (cleared, so that nothing the BIOS
// or the loader left stands behind an early exception), the command line, the serial
// console it names, the static constructors, the title line of an image with the user's
// view, then the program, whose result is the exit status.
#include <cstdint>

#include "platform/pc/backend_parts.h"
#include "platform/pc/builtin_pci_bios.h"
#include "platform/pc/framebuffer.h"
#include "platform/pc/pc_backend.h"
#include "platform/pc/runtime/pc_runtime.h"

extern "C" {
extern void (*const __init_array_start[])();
extern void (*const __init_array_end[])();
[[noreturn]] void pc_start(std::uint32_t magic, std::uint32_t info);
}

void pc_start(std::uint32_t magic, std::uint32_t info) {
  PcInstallExceptionHandlers();
  PcFramebufferSetUpFromMultiboot(magic, info);
  if (PcFramebufferActive()) {
    PcScreenUseCells(PcTextCells{kPcFramebufferColumns, kPcFramebufferRows, PcFramebufferPut, PcFramebufferScrollUp,
                                 PcFramebufferPlaceCursor, PcFramebufferClear});
  } else {
    PcScreenInit();
  }
  char** argv = nullptr;
  const int argc = PcSplitCommandLine(magic, info, argv);
  PcConsoleInit();
  PcBuiltInPciBiosSetUp();
  for (auto* init = __init_array_start; init != __init_array_end; ++init) (*init)();
  if (PcUserViewEnabled()) PcUserViewBegin(argc, argv);
  PcExit(PcProgramMain(argc, argv));
}
