// The parts of the PC runtime as they call one another: start-up (startup.cpp), the
// processor exceptions (exceptions.cpp), the two consoles (serial.cpp, screen.cpp, joined in
// console.cpp), the command line (command_line.cpp), formatted output (format.cpp) and the
// exit (exit.cpp). What the PC images' programs may use is in pc_runtime.h.
#pragma once

#include <stdarg.h>

#include <cstdint>

// The interrupt descriptor table: every vector leads to the exception report.
void PcInstallExceptionHandlers();

// COM1, 115200 baud, 8N1, polled.
void PcSerialInit();
void PcSerialWrite(char c);

// The VGA text screen (80x25 at 0xB8000, colour text mode as the BIOS left it): cleared at
// start, then written like a terminal, with the hardware cursor after the last character.
void PcScreenInit();
void PcScreenWrite(char c);

// Both consoles are set up; whether the last character written ended a line.
void PcConsoleInit();
bool PcConsoleAtLineStart();

// The Multiboot command line as argv (argv[0] the program's name, kPcProgramName), with the
// runtime's name=value words taken out (PcRuntimeWordValue and friends in pc_runtime.h).
int PcSplitCommandLine(std::uint32_t magic, std::uint32_t info, char**& argv);
// The argv that PcSplitCommandLine made, as it made it.
char** PcProgramArguments(int& argc);

// printf's formatting, to any one-character sink; returns the characters written.
int PcFormat(void (*put)(char), const char* format, va_list& args);
