// The PC build's freestanding runtime: what a PC image's program has besides its own code
// and the machine (the standard headers of include/ and their definitions here: formatted
// output, strings, the heap, the compiler's 64-bit arithmetic), the program's entry and its
// command line. The runtime touches no device: printf's characters go to PcConsoleWrite, which
// the platform under the program defines (the PC backend's consoles).
#pragma once

#include <stdarg.h>

#include <cstdint>

// The program of a PC image. Start-up hands it the Multiboot command line as argc/argv
// (argv[0] is kPcProgramName; the runtime's name=value words are not among them) and its
// result to PcExit.
int PcProgramMain(int argc, char** argv);

// The program's name, argv[0] whichever loader started the image; each image defines it.
extern const char kPcProgramName[];

// A word of the form name=value from the command line, which the runtime keeps for itself.
struct PcRuntimeWord {
  const char* name;
  const char* value;
};
// The runtime's words in the order given.
int PcRuntimeWordCount();
const PcRuntimeWord& PcRuntimeWordAt(int index);
// The value of the last word with this name, or null.
const char* PcRuntimeWordValue(const char* name);

// The Multiboot command line as argv (argv[0] the program's name, kPcProgramName), with the
// runtime's name=value words taken out (PcRuntimeWordValue and friends).
int PcSplitCommandLine(std::uint32_t magic, std::uint32_t info, char**& argv);
// The argv that PcSplitCommandLine made, as it made it.
char** PcProgramArguments(int& argc);

// printf's formatting, to any one-character sink; returns the characters written.
int PcFormat(void (*put)(char), const char* format, va_list& args);

// Console output, where printf writes: the serial console (as the console= word chose it;
// each '\n' sent as CR LF, as a DOS program's text-mode output is) and the screen. Defined by
// the platform (console.cpp of the PC backend).
void PcConsoleWrite(char c);
