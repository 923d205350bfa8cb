// argv-echo: prints the argument vector it is given, one line each, and exits 0. It carries
// the bring-up's own name, so that a boot image with it in the bring-up's place shows what the
// bring-up receives from each loader: GRUB's menu entries and edited lines, QEMU's -kernel,
// bringup-sim --image.
#include <cstdio>

#include "platform/pc/runtime/pc_runtime.h"

extern const char kPcProgramName[] = "bringup";

int PcProgramMain(int argc, char** argv) {
  std::printf("argc=%d\n", argc);
  for (int i = 0; i < argc; ++i) std::printf("argv[%d]=[%s]\n", i, argv[i]);
  std::printf("argv[argc]=%s\n", argv[argc] == nullptr ? "null" : "set");
  return 0;
}
