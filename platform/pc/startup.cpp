// Start-up after start.S: exception handlers, the consoles, the command line, the static
// constructors, then the program, whose result is the exit status.
#include <cstdint>

#include "platform/pc/pc_runtime.h"
#include "platform/pc/runtime_parts.h"

extern "C" {
extern void (*const __init_array_start[])();
extern void (*const __init_array_end[])();
[[noreturn]] void pc_start(std::uint32_t magic, std::uint32_t info);
}

void pc_start(std::uint32_t magic, std::uint32_t info) {
  PcInstallExceptionHandlers();
  PcConsoleInit();
  char** argv = nullptr;
  const int argc = PcSplitCommandLine(magic, info, argv);
  for (auto* init = __init_array_start; init != __init_array_end; ++init) (*init)();
  PcExit(PcProgramMain(argc, argv));
}
