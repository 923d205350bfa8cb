// The console: every character goes to COM1 and to the screen.
#include "platform/pc/pc_runtime.h"
#include "platform/pc/runtime_parts.h"

namespace {
bool consoleAtLineStart = true;
}  // namespace

void PcConsoleInit() {
  PcSerialInit();
  PcScreenInit();
}

bool PcConsoleAtLineStart() { return consoleAtLineStart; }

void PcConsoleWrite(char c) {
  PcSerialWrite(c);
  PcScreenWrite(c);
  consoleAtLineStart = c == '\n';
}
