// The parts of the PC backend as they call one another: start-up (startup.cpp), the
// processor exceptions (exceptions.cpp), the two consoles (serial.cpp, screen.cpp, joined in
// console.cpp), the user's view of a run (user_view.cpp) and the exit (exit.cpp). What the PC
// images' programs may use is in pc_backend.h; the runtime's parts are in runtime/pc_runtime.h.
#pragma once

#include <cstdint>

// The interrupt descriptor table: every vector leads to the exception report.
void PcInstallExceptionHandlers();
// True once PcExit has begun: the run has its status, and an NMI no longer ends it.
bool PcRunHasEnded();

// A serial port (a 16550-compatible UART at `base`): set up for `baud` (115200 divided by a
// whole divisor), 8 data bits, no parity, one stop bit, FIFOs on and cleared; written and
// read by polling.
void PcSerialInit(std::uint16_t base, std::uint32_t baud);
void PcSerialWrite(std::uint16_t base, char c);
// Whether a byte has arrived; it is read and dropped.
bool PcSerialReceived(std::uint16_t base);

// The cells of a text screen, as a back end keeps them: the BIOS's text buffer (screen.cpp),
// or a framebuffer drawing a font. Attributes are the colour text mode's (background in bits
// 6-4, foreground in bits 3-0).
struct PcTextCells {
  int columns;
  int rows;
  void (*put)(int row, int column, char ch, std::uint8_t attribute);
  // Every row up by one; the last row blank in `attribute`.
  void (*scrollUp)(std::uint8_t attribute);
  void (*setCursor)(int row, int column);
  void (*clear)(std::uint8_t attribute);
};
inline constexpr std::uint8_t kPcTextNormal = 0x07;   // light grey on black
inline constexpr std::uint8_t kPcTextTitle = 0x1F;    // white on blue
inline constexpr std::uint8_t kPcTextGood = 0x2F;     // white on green
inline constexpr std::uint8_t kPcTextBad = 0x4F;      // white on red
inline constexpr std::uint8_t kPcTextWarning = 0x6F;  // white on brown
inline constexpr std::uint8_t kPcTextBright = 0x0F;   // white on black

// The screen, written like a terminal through its cells: the BIOS's text screen (colour or
// monochrome, as its data area says) from PcScreenInit, or another back end's cells from
// PcScreenUseCells. Either clears the screen and homes the cursor.
void PcScreenInit();
void PcScreenUseCells(const PcTextCells& backEnd);
void PcScreenWrite(char c);
// The attribute of the characters written from now on.
void PcScreenSetAttribute(std::uint8_t value);
// The rest of the current row blank in the current attribute, then a new line.
void PcScreenEndRow();

// The consoles. PcConsoleInit sets the serial console up as the console= word asks (after
// the command line has been split); until then only the screen is written. Whether the last
// character written ended a line.
void PcConsoleInit();
bool PcConsoleAtLineStart();
// The console= word as understood: "ttyS0,115200" (always 8N1), or "none".
const char* PcConsoleDescription();
// False when the console= word could not be understood (the console is then the default).
bool PcConsoleWordUnderstood();
// A byte has arrived on the serial console (read and dropped).
bool PcSerialConsoleReceived();
// The next line of console output is kept (up to its newline, 127 characters), for the
// verdict to quote: the exception report calls this before its first line.
void PcConsoleKeepNextLine();
const char* PcConsoleKeptLine();

// The user's view of a run, for an image that describes itself (kPcUserView): the title line
// before the program, and at its end the verdict, the further blocks and the key to restart.
bool PcUserViewEnabled();
void PcUserViewBegin(int argc, char** argv);
// Shows the verdict of `status` and the further blocks; returns once they are written.
void PcUserViewEnd(int status);
// "Press any key to restart", then waits for a key or a byte on the serial console and
// restarts the PC.
[[noreturn]] void PcUserViewWaitAndRestart();
