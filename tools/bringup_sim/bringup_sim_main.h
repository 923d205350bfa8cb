// bringup-sim's main function, in a library so that a test build can link it with another
// firmware image.
#pragma once

int BringupSimMain(int argc, char** argv);
