// The bring-up as a PC image.
#include "driver/bringup_main.h"
#include "platform/pc/pc_runtime.h"

extern const char kPcProgramName[] = "bringup";

int PcProgramMain(int argc, char** argv) { return BringupMain(argc, argv); }
