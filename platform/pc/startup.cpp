// Start-up after start.S: exception handlers, the consoles, the command line, the static
// constructors, then the program, whose result is the exit status.
#include <cstdint>

#include "platform/pc/builtin_pci_bios.h"
#include "platform/pc/framebuffer.h"
#include "platform/pc/pc_runtime.h"
#include "platform/pc/runtime_parts.h"

extern "C" {
extern void (*const __init_array_start[])();
extern void (*const __init_array_end[])();
[[noreturn]] void pc_start(std::uint32_t magic, std::uint32_t info);
}

void pc_start(std::uint32_t magic, std::uint32_t info) {
  PcInstallExceptionHandlers();
  PcFramebufferSetUpFromMultiboot(magic, info);
  PcConsoleInit();
  char** argv = nullptr;
  const int argc = PcSplitCommandLine(magic, info, argv);
  PcBuiltInPciBiosSetUp();
  for (auto* init = __init_array_start; init != __init_array_end; ++init) (*init)();
  PcExit(PcProgramMain(argc, argv));
}
