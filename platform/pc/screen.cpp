// The screen: the VGA text screen the BIOS leaves, 80 columns by 25 rows of character and
// attribute bytes at 0xB8000, written like a terminal. A newline starts the next row, a
// carriage return goes back to the row's start, a tab moves to the next multiple of 8
// columns, a backspace one column back; other control characters are not shown. Text that
// reaches the last column wraps, and the screen scrolls up a row below the last one. The
// hardware cursor (CRT controller registers 0Eh and 0Fh) follows the text.
#include <cstdint>

#include "platform/pc/framebuffer.h"
#include "platform/pc/pc_runtime.h"
#include "platform/pc/runtime_parts.h"

namespace {

constexpr std::uintptr_t kTextBuffer = 0xB8000;
constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kTabStop = 8;
constexpr std::uint16_t kAttribute = 0x0700;  // light grey on black, in the high byte
constexpr std::uint16_t kBlank = kAttribute | ' ';
constexpr std::uint16_t kCrtcIndex = 0x3D4;
constexpr std::uint16_t kCrtcData = 0x3D5;
constexpr std::uint8_t kCrtcCursorStart = 0x0A;  // bit 5 hides the cursor
constexpr std::uint8_t kCrtcCursorHigh = 0x0E;
constexpr std::uint8_t kCrtcCursorLow = 0x0F;
constexpr std::uint8_t kCursorHidden = 0x20;
constexpr char kFirstShown = ' ';

int row = 0;
int column = 0;

volatile std::uint16_t* Cell(int r, int c) {
  return reinterpret_cast<volatile std::uint16_t*>(kTextBuffer) + r * kColumns + c;
}

// The cells are the text screen's, or the framebuffer console's where the loader handed over
// a framebuffer instead of text mode (framebuffer.h).
void WriteCell(int r, int c, std::uint16_t cell) {
  if (PcFramebufferActive()) {
    PcFramebufferPut(r, c, static_cast<char>(cell & 0xFF), static_cast<std::uint8_t>(cell >> 8));
  } else {
    *Cell(r, c) = cell;
  }
}

std::uint8_t ReadCrtc(std::uint8_t index) {
  pc::Out8(kCrtcIndex, index);
  return pc::In8(kCrtcData);
}

void WriteCrtc(std::uint8_t index, std::uint8_t value) {
  pc::Out8(kCrtcIndex, index);
  pc::Out8(kCrtcData, value);
}

void MoveCursor() {
  if (PcFramebufferActive()) {
    PcFramebufferPlaceCursor(row, column);
    return;
  }
  const auto position = static_cast<std::uint16_t>(row * kColumns + column);
  WriteCrtc(kCrtcCursorHigh, static_cast<std::uint8_t>(position >> 8));
  WriteCrtc(kCrtcCursorLow, static_cast<std::uint8_t>(position));
}

void NewLine() {
  column = 0;
  if (row + 1 < kRows) {
    ++row;
    return;
  }
  if (PcFramebufferActive()) {
    PcFramebufferScrollUp(static_cast<std::uint8_t>(kAttribute >> 8));
    return;
  }
  for (int r = 1; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) *Cell(r - 1, c) = *Cell(r, c);
  }
  for (int c = 0; c < kColumns; ++c) WriteCell(kRows - 1, c, kBlank);
}

void Put(char ch) {
  WriteCell(row, column, static_cast<std::uint16_t>(kAttribute | static_cast<std::uint8_t>(ch)));
  if (++column == kColumns) NewLine();
}

}  // namespace

void PcScreenInit() {
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) WriteCell(r, c, kBlank);
  }
  row = 0;
  column = 0;
  // A boot loader may have hidden the cursor; its shape stays as the BIOS set it.
  if (!PcFramebufferActive()) WriteCrtc(kCrtcCursorStart, static_cast<std::uint8_t>(ReadCrtc(kCrtcCursorStart) & ~kCursorHidden));
  MoveCursor();
}

void PcScreenWrite(char ch) {
  switch (ch) {
    case '\n':
      NewLine();
      break;
    case '\r':
      column = 0;
      break;
    case '\t':
      do {
        Put(' ');
      } while (column % kTabStop != 0);
      break;
    case '\b':
      if (column > 0) --column;
      break;
    default:
      if (static_cast<unsigned char>(ch) < static_cast<unsigned char>(kFirstShown)) return;
      Put(ch);
      break;
  }
  MoveCursor();
}
