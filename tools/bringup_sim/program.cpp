#include "bringup_sim_main.h"

int main(int argc, char** argv) { return BringupSimMain(argc, argv); }
