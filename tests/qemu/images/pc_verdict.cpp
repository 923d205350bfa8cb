// pc-verdict: a small program with the runtime's user view, for the verdicts that the
// bring-up cannot reach on QEMU's machine: a processor exception and any exit status.
//
//   exception ud | exception de | status N | text WORD (WORD printed, no line end)
#include <cstdio>
#include <cstring>

#include "platform/pc/pc_backend.h"
#include "platform/pc/runtime/pc_runtime.h"

extern const char kPcProgramName[] = "pc-verdict";

namespace {
const char* const kArgumentNames[] = {"part", "value"};
}  // namespace

extern const PcUserView kPcUserView = {kArgumentNames, 2, 0x1E3A, 0x5D27};

int PcProgramMain(int argc, char** argv) {
  const char* part = argc > 1 ? argv[1] : "";
  const char* value = argc > 2 ? argv[2] : "";
  if (std::strcmp(part, "exception") == 0) {
    std::printf("before the fault\n");
    if (std::strcmp(value, "ud") == 0) asm volatile("ud2");
    if (std::strcmp(value, "de") == 0) asm volatile("xorl %%ecx, %%ecx; divl %%ecx" : : : "eax", "ecx", "edx");
  }
  if (std::strcmp(part, "status") == 0) {
    int n = 0;
    for (const char* p = value; *p >= '0' && *p <= '9'; ++p) n = n * 10 + (*p - '0');
    return n;
  }
  if (std::strcmp(part, "text") == 0) {
    std::printf("%s", value);
    return 0;
  }
  std::printf("usage: %s exception ud|de | status N | text WORD\n", argv[0]);
  return 2;
}
