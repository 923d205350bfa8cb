// The framebuffer console: where the loader hands over a linear framebuffer instead of the
// VGA text screen (a UEFI PC: GRUB's EFI build), the backend draws the same 80x25 screen of
// character and attribute cells on it with its own 8x16 font (framebuffer_font.cpp), in the
// text mode's 16 colours, at any resolution and pixel format the Multiboot information names.
// screen.cpp writes its cells here instead of to 0xB8000 while PcFramebufferActive().
#pragma once

#include <cstdint>

// The framebuffer as the Multiboot information block names it (flags bit 12).
struct PcFramebufferInfo {
  std::uint64_t address = 0;
  std::uint32_t pitch = 0;  // bytes from one pixel row to the next
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bitsPerPixel = 0;
  std::uint8_t type = 0;  // 0 indexed colour, 1 direct colour, 2 EGA text
  // Direct colour: where each component lies in a pixel and how many bits it has.
  std::uint8_t redPosition = 0, redSize = 0, greenPosition = 0, greenSize = 0, bluePosition = 0, blueSize = 0;
  // Indexed colour: the palette, 3 bytes (red, green, blue) per colour.
  std::uint32_t paletteAddress = 0;
  std::uint16_t paletteColours = 0;
};

inline constexpr std::uint8_t kPcFramebufferIndexed = 0;
inline constexpr std::uint8_t kPcFramebufferDirect = 1;
inline constexpr std::uint8_t kPcFramebufferEgaText = 2;

// True when the information block names a framebuffer the backend can draw on: indexed or
// direct colour of 8, 15, 16, 24 or 32 bits per pixel, wholly below 4 GB, at least 80x25
// pixels. EGA text (what a BIOS loader reports) and QEMU's -kernel (no framebuffer named)
// leave the text screen in use.
bool PcFramebufferFromMultiboot(std::uint32_t magic, std::uint32_t info, PcFramebufferInfo& framebuffer);

// Where the 80x25 cells lie on a framebuffer of this size: the 8x16 glyphs scaled by the
// largest whole factor that fits (never enlarged in one direction only), centred; on a
// framebuffer smaller than 640x400, cells of width/80 by height/25 pixels.
struct PcFramebufferLayout {
  std::uint32_t cellWidth;
  std::uint32_t cellHeight;
  std::uint32_t left;
  std::uint32_t top;
};
PcFramebufferLayout PcFramebufferLayoutFor(std::uint32_t width, std::uint32_t height);

// The cursor, as the BIOS's text mode shapes it: the cell's scan lines 13 and 14 of 16.
// The console's size in character cells, whatever the framebuffer's resolution.
inline constexpr int kPcFramebufferColumns = 80;
inline constexpr int kPcFramebufferRows = 25;
inline constexpr int kPcCursorFirstLine = 13;
inline constexpr int kPcCursorLastLine = 14;

// The text mode's 16 colours (attribute bits 3-0 foreground, 6-4 background; bit 7 blinks
// in text mode and is drawn steady here), as 0xRRGGBB.
extern const std::uint32_t kPcTextColours[16];

// Takes the framebuffer as the screen: clears it to black; every cell blank.
void PcFramebufferSetUp(const PcFramebufferInfo& framebuffer);
// Reads the information block and sets the framebuffer up when it names one; start-up calls
// it before the consoles.
void PcFramebufferSetUpFromMultiboot(std::uint32_t magic, std::uint32_t info);
bool PcFramebufferActive();

// Cell operations of the screen (row 0-24, column 0-79; a cell is the character in the low
// byte and the attribute in the high byte, as in text mode).
void PcFramebufferSetCell(int row, int column, std::uint16_t cell);
std::uint16_t PcFramebufferCell(int row, int column);
void PcFramebufferSetCursor(int row, int column, bool visible);

// The same operations in the form of a text screen back end's cells (put a character with its
// attribute, every row up by one with the last blank in `attribute`, place the cursor, clear
// in `attribute`); a cursor outside the 80x25 cells is hidden.
void PcFramebufferPut(int row, int column, char ch, std::uint8_t attribute);
void PcFramebufferScrollUp(std::uint8_t attribute);
void PcFramebufferPlaceCursor(int row, int column);
void PcFramebufferClear(std::uint8_t attribute);

// The font: 8x16 glyphs for the 256 codes of the text screen, bit 7 of a row the leftmost.
extern const std::uint8_t kPcFramebufferFont[256][16];
