// The bring-up's main function: the program's `main` on the PC, called by bringup-sim on
// the host. Returns the exit status, 0 after a complete bring-up and 1 otherwise.
#pragma once

int BringupMain(int argc, char** argv);
