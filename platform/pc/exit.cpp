// The end of a run. Under QEMU the isa-debug-exit device ends the emulator. An image with
// the user's view (user_view.cpp) shows its verdict first and, on a PC, waits for a key to
// restart; any other image shows its status on the screen and halts. The plain end line goes
// to the screen only, so that the serial console carries exactly what the program printed.
#include <stdarg.h>

#include <cstdint>

#include "platform/pc/backend_parts.h"
#include "platform/pc/pc_backend.h"
#include "platform/pc/record.h"
#include "platform/pc/runtime/pc_runtime.h"

namespace {

constexpr std::uint16_t kDebugExitPort = 0xF4;

void ScreenPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PcFormat(PcScreenWrite, format, args);
  va_end(args);
}

bool ending = false;

}  // namespace

bool PcRunHasEnded() { return ending; }

void PcExit(int status) {
  if (status < 0 || status > kPcMaxStatus) status = kPcMaxStatus;
  // An exception while the verdict is being worked out ends as an image without the view does.
  const bool userView = PcUserViewEnabled() && !ending;
  ending = true;
  if (userView) {
    PcUserViewEnd(status);
    PcRecordSend(status);
    pc::Out8(kDebugExitPort, static_cast<std::uint8_t>(status + 1));
    // Still here: no exit device, so this is a real machine.
    PcUserViewWaitAndRestart();
  }
  PcRecordSend(status);
  ScreenPrint("%sexit status %d", PcConsoleAtLineStart() ? "" : "\n", status);
  pc::Out8(kDebugExitPort, static_cast<std::uint8_t>(status + 1));
  ScreenPrint("; halted.\n");
  for (;;) asm volatile("cli; hlt");
}
