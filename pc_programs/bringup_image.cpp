// The bring-up as a PC image, with the user's view of its run: the rates it receives under
// their names in the title line, and the controller it is for in the verdict.
#include "driver/bringup_main.h"
#include "platform/pc/pc_backend.h"
#include "platform/pc/runtime/pc_runtime.h"

extern const char kPcProgramName[] = "bringup";

namespace {
const char* const kArgumentNames[] = {"capture", "playback"};
}  // namespace

extern const PcUserView kPcUserView = {kArgumentNames, 2, 0x1E3A, 0x5D27};

int PcProgramMain(int argc, char** argv) { return BringupMain(argc, argv); }
