// image-on-qemu-machine IMAGE [ARGS...]: runs a PC image, as bringup-sim --image does, on the
// simulated PC laid out as QEMU's machine with its AC97 function (sim::PcLayout::qemuAc97),
// for the QEMU tests that compare a probe's lines on both machines.
#include <cstdio>
#include <string>
#include <vector>

#include "pc_image_run.h"
#include "sim/pc.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE [ARGS...]\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> args(argv + 2, argv + argc);
  pc_image::ElfImage image;
  std::string error = pc_image::ReadElfImage(argv[1], pc_image::MachineRam(), image);
  if (error.empty()) error = pc_image::CheckArguments(args);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 2;
  }
  sim::PcLayout layout;
  layout.qemuAc97 = true;  // no controller there, so its processor is given no firmware image
  sim::SimulatedPc pc(layout);
  pc.machine.trace.enabled = false;
  pc.PowerOn();
  return pc_image::RunImage(image, args, pc, stdout, stderr);
}
