// The screen: a text screen of character cells written like a terminal. A newline starts the
// next row, a carriage return goes back to the row's start, a tab moves to the next multiple
// of 8 columns, a backspace one column back; other control characters are not shown. Text
// that fills the last column wraps when the next character comes, so a row of exactly 80
// characters and its newline leave no empty row; the screen scrolls up a row below the last
// one. The cursor follows the text.
//
// The terminal reaches the screen only through its cells (PcTextCells in backend_parts.h):
// put a character with its attribute, scroll up, place the cursor, clear. The back end here
// is the text buffer the BIOS leaves: colour (mode 3, text at B8000h, CRT controller at
// 3D4h) or monochrome (mode 7, text at B0000h, CRT controller at 3B4h), as the BIOS data area
// says. Attributes are the colour adapter's; on a monochrome adapter a coloured background
// shows as reverse video and a bright foreground as bright.
#include <cstdint>

#include "platform/pc/backend_parts.h"
#include "platform/pc/pc_backend.h"

namespace {

constexpr int kTabStop = 8;
constexpr char kFirstShown = ' ';

// ---- The BIOS's text buffer -----------------------------------------------------------------

constexpr std::uintptr_t kBdaVideoMode = 0x449;
constexpr std::uintptr_t kBdaCrtcPort = 0x463;
constexpr std::uint8_t kMonochromeMode = 7;
constexpr std::uintptr_t kColourText = 0xB8000;
constexpr std::uintptr_t kMonochromeText = 0xB0000;
constexpr std::uint16_t kColourCrtc = 0x3D4;
constexpr std::uint16_t kMonochromeCrtc = 0x3B4;
constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr std::uint8_t kCrtcCursorStart = 0x0A;  // bit 5 hides the cursor
constexpr std::uint8_t kCrtcCursorHigh = 0x0E;
constexpr std::uint8_t kCrtcCursorLow = 0x0F;
constexpr std::uint8_t kCursorHidden = 0x20;
constexpr std::uint8_t kBackgroundMask = 0x70;
constexpr std::uint8_t kBright = 0x08;
constexpr std::uint8_t kMonoNormal = 0x07;
constexpr std::uint8_t kMonoBright = 0x0F;
constexpr std::uint8_t kMonoReverse = 0x70;

volatile std::uint16_t* textBuffer = reinterpret_cast<volatile std::uint16_t*>(kColourText);
std::uint16_t crtcIndex = kColourCrtc;
bool monochrome = false;

std::uint8_t ReadCrtc(std::uint8_t index) {
  pc::Out8(crtcIndex, index);
  return pc::In8(static_cast<std::uint16_t>(crtcIndex + 1));
}

void WriteCrtc(std::uint8_t index, std::uint8_t value) {
  pc::Out8(crtcIndex, index);
  pc::Out8(static_cast<std::uint16_t>(crtcIndex + 1), value);
}

// A byte or word of the BIOS data area. The address passes through an empty asm statement:
// the compiler takes an address this low for an offset from a null pointer.
template <typename T>
T ReadBda(std::uintptr_t address) {
  asm("" : "+r"(address));
  return *reinterpret_cast<const volatile T*>(address);
}

std::uint16_t TextCell(char ch, std::uint8_t attribute) {
  if (monochrome) {
    attribute = (attribute & kBackgroundMask) != 0 ? kMonoReverse : (attribute & kBright) != 0 ? kMonoBright : kMonoNormal;
  }
  return static_cast<std::uint16_t>((attribute << 8) | static_cast<std::uint8_t>(ch));
}

void TextPut(int row, int column, char ch, std::uint8_t attribute) { textBuffer[row * kColumns + column] = TextCell(ch, attribute); }

void TextScrollUp(std::uint8_t attribute) {
  for (int i = 0; i < (kRows - 1) * kColumns; ++i) textBuffer[i] = textBuffer[i + kColumns];
  for (int c = 0; c < kColumns; ++c) textBuffer[(kRows - 1) * kColumns + c] = TextCell(' ', attribute);
}

void TextSetCursor(int row, int column) {
  const auto position = static_cast<std::uint16_t>(row * kColumns + column);
  WriteCrtc(kCrtcCursorHigh, static_cast<std::uint8_t>(position >> 8));
  WriteCrtc(kCrtcCursorLow, static_cast<std::uint8_t>(position));
}

void TextClear(std::uint8_t attribute) {
  for (int i = 0; i < kRows * kColumns; ++i) textBuffer[i] = TextCell(' ', attribute);
}

// The adapter the BIOS set up, from its data area; then the cursor shown (a boot loader may
// have hidden it; its shape stays as the BIOS set it).
PcTextCells BiosTextScreen() {
  monochrome = ReadBda<std::uint8_t>(kBdaVideoMode) == kMonochromeMode;
  textBuffer = reinterpret_cast<volatile std::uint16_t*>(monochrome ? kMonochromeText : kColourText);
  const auto port = ReadBda<std::uint16_t>(kBdaCrtcPort);
  crtcIndex = port == kColourCrtc || port == kMonochromeCrtc ? port : (monochrome ? kMonochromeCrtc : kColourCrtc);
  WriteCrtc(kCrtcCursorStart, static_cast<std::uint8_t>(ReadCrtc(kCrtcCursorStart) & ~kCursorHidden));
  return PcTextCells{kColumns, kRows, TextPut, TextScrollUp, TextSetCursor, TextClear};
}

// ---- The terminal over the cells ---------------------------------------------------------

PcTextCells cells;
std::uint8_t attribute = kPcTextNormal;
int row = 0;
int column = 0;
// The last column has been written: the next character shown goes to the next row.
bool wrapPending = false;

void NewLine() {
  column = 0;
  wrapPending = false;
  if (row + 1 < cells.rows) {
    ++row;
    return;
  }
  cells.scrollUp(kPcTextNormal);
}

void Put(char ch) {
  if (wrapPending) NewLine();
  cells.put(row, column, ch, attribute);
  if (column + 1 == cells.columns) {
    wrapPending = true;
  } else {
    ++column;
  }
}

}  // namespace

void PcScreenUseCells(const PcTextCells& backEnd) {
  cells = backEnd;
  row = 0;
  column = 0;
  wrapPending = false;
  cells.clear(kPcTextNormal);
  cells.setCursor(row, column);
}

void PcScreenInit() { PcScreenUseCells(BiosTextScreen()); }

void PcScreenSetAttribute(std::uint8_t value) { attribute = value; }

void PcScreenEndRow() {
  if (!wrapPending) {
    for (int c = column; c < cells.columns; ++c) cells.put(row, c, ' ', attribute);
  }
  NewLine();
  cells.setCursor(row, column);
}

void PcScreenWrite(char ch) {
  switch (ch) {
    case '\n':
      NewLine();
      break;
    case '\r':
      column = 0;
      wrapPending = false;
      break;
    case '\t':
      do {
        Put(' ');
      } while (!wrapPending && column % kTabStop != 0);
      break;
    case '\b':
      if (wrapPending) {
        wrapPending = false;
      } else if (column > 0) {
        --column;
      }
      break;
    default:
      if (static_cast<unsigned char>(ch) < static_cast<unsigned char>(kFirstShown)) return;
      Put(ch);
      break;
  }
  cells.setCursor(row, column);
}
