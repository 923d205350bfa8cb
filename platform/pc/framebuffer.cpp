// The framebuffer console's drawing. The cells are kept here as in text mode (a character
// and an attribute byte each), since a framebuffer cannot be read back as text; each change
// of a cell draws that cell's glyph, and the cursor is drawn over the cell it stands on.
#include "platform/pc/framebuffer.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr int kColumns = kPcFramebufferColumns;
constexpr int kRows = kPcFramebufferRows;
constexpr std::uint32_t kGlyphWidth = 8;
constexpr std::uint32_t kGlyphHeight = 16;
constexpr std::uint8_t kGlyphLeftmostBit = 0x80;
constexpr std::uint16_t kBlankCell = 0x0720;  // a space, light grey on black

// Multiboot information block (version 1): flags, and the framebuffer fields behind bit 12.
constexpr std::uint32_t kMultibootMagic = 0x2BADB002;
constexpr std::uint32_t kInfoFramebufferFlag = 1u << 12;
constexpr std::size_t kInfoFramebufferAddress = 88;
constexpr std::size_t kInfoFramebufferPitch = 96;
constexpr std::size_t kInfoFramebufferWidth = 100;
constexpr std::size_t kInfoFramebufferHeight = 104;
constexpr std::size_t kInfoFramebufferBpp = 108;
constexpr std::size_t kInfoFramebufferType = 109;
// The colour fields: GRUB lays its information block out as a C structure, so they follow the
// type byte at the next 4-byte boundary, 112 (the Multiboot document's table has 110).
constexpr std::size_t kInfoColourInfo = 112;
constexpr std::uint64_t kFourGigabytes = 0x100000000ull;

bool active = false;
PcFramebufferInfo fb;
PcFramebufferLayout layout;
// Zero until PcFramebufferSetUp has run, so nothing may be drawn before it.
std::uint32_t bytesPerPixel = 0;
std::uint32_t pixelOf[16];  // each text colour as this framebuffer's pixel value
// Character in the low byte, attribute in the high byte. This array is what scrolling and reads of
// a cell use; the framebuffer itself is only written.
std::uint16_t cells[kRows][kColumns];
int cursorRow = 0;
int cursorColumn = 0;
bool cursorVisible = false;

// The wider reads below are put together from single bytes, low byte first, so they work at any
// offset, aligned or not.
std::uint8_t Byte(std::uint32_t info, std::size_t offset) {
  return *reinterpret_cast<const volatile std::uint8_t*>(static_cast<std::uintptr_t>(info + offset));
}
std::uint16_t Word(std::uint32_t info, std::size_t offset) {
  return static_cast<std::uint16_t>(Byte(info, offset) | Byte(info, offset + 1) << 8);
}
std::uint32_t Dword(std::uint32_t info, std::size_t offset) {
  return static_cast<std::uint32_t>(Word(info, offset)) | static_cast<std::uint32_t>(Word(info, offset + 2)) << 16;
}

// A component of 8 bits scaled to a field of `size` bits at `position`.
std::uint32_t Component(std::uint32_t value8, std::uint8_t position, std::uint8_t size) {
  if (size == 0) return 0;
  // The low bits that do not fit are dropped: AAh in a 5-bit field at position 11 becomes 15h,
  // then A800h.
  const std::uint32_t scaled = size >= 8 ? value8 << (size - 8) : value8 >> (8 - size);
  return scaled << position;
}

// Compares by the sum of the squared red, green and blue differences over palette entries of three
// bytes each. The largest possible sum, 3 * 255 * 255, is below the starting distance, so the
// first entry is always taken; on a tie the lower index stays.
std::uint32_t NearestPaletteIndex(std::uint32_t rgb) {
  const auto* palette = reinterpret_cast<const volatile std::uint8_t*>(static_cast<std::uintptr_t>(fb.paletteAddress));
  std::uint32_t best = 0;
  std::uint32_t bestDistance = 0xFFFFFFFFu;
  for (std::uint32_t i = 0; i < fb.paletteColours; ++i) {
    std::uint32_t distance = 0;
    for (std::uint32_t k = 0; k < 3; ++k) {
      const int want = static_cast<int>((rgb >> (16 - 8 * k)) & 0xFF);
      const int d = want - static_cast<int>(palette[3 * i + k]);
      distance += static_cast<std::uint32_t>(d * d);
    }
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

// For an indexed framebuffer the pixel value is a palette index; otherwise the three components
// are shifted into their fields and joined.
std::uint32_t PixelOf(std::uint32_t rgb) {
  if (fb.type == kPcFramebufferIndexed) return NearestPaletteIndex(rgb);
  return Component(rgb >> 16 & 0xFF, fb.redPosition, fb.redSize) | Component(rgb >> 8 & 0xFF, fb.greenPosition, fb.greenSize) |
         Component(rgb & 0xFF, fb.bluePosition, fb.blueSize);
}

// Rows lie pitch bytes apart, which may be more than the visible pixels take up, so y is never
// multiplied by the width.
volatile std::uint8_t* PixelAddress(std::uint32_t x, std::uint32_t y) {
  return reinterpret_cast<volatile std::uint8_t*>(static_cast<std::uintptr_t>(fb.address)) + y * fb.pitch + x * bytesPerPixel;
}

void PutPixel(volatile std::uint8_t* at, std::uint32_t value) {
  switch (bytesPerPixel) {
    case 4:
      *reinterpret_cast<volatile std::uint32_t*>(at) = value;
      break;
    case 3:
      // Written byte by byte, low byte first, since a 32-bit store would also change the first
      // byte of the next pixel.
      at[0] = static_cast<std::uint8_t>(value);
      at[1] = static_cast<std::uint8_t>(value >> 8);
      at[2] = static_cast<std::uint8_t>(value >> 16);
      break;
    case 2:
      *reinterpret_cast<volatile std::uint16_t*>(at) = static_cast<std::uint16_t>(value);
      break;
    default:
      *at = static_cast<std::uint8_t>(value);
      break;
  }
}

// Draws one cell: its glyph in the foreground colour on the background colour, and the
// cursor's lines over it when the cursor stands there.
void DrawCell(int row, int column) {
  const std::uint16_t cell = cells[row][column];
  const std::uint8_t* glyph = kPcFramebufferFont[cell & 0xFF];
  const std::uint8_t attribute = static_cast<std::uint8_t>(cell >> 8);
  const std::uint32_t foreground = pixelOf[attribute & 0x0F];
  // Only three bits choose the background, so it is one of the first eight colours and the
  // attribute's top bit has no effect.
  const std::uint32_t background = pixelOf[(attribute >> 4) & 0x07];
  const bool cursorHere = cursorVisible && row == cursorRow && column == cursorColumn;
  const std::uint32_t x0 = layout.left + static_cast<std::uint32_t>(column) * layout.cellWidth;
  const std::uint32_t y0 = layout.top + static_cast<std::uint32_t>(row) * layout.cellHeight;
  for (std::uint32_t y = 0; y < layout.cellHeight; ++y) {
    // Maps a pixel row of the cell to a glyph row, for enlarged and reduced cells alike. With a
    // cell height of 32, row 5 shows glyph row 2; with a height of 12, glyph rows 3, 7, 11 and 15
    // are skipped.
    const std::uint32_t line = y * kGlyphHeight / layout.cellHeight;
    const bool cursorLine = cursorHere && line >= kPcCursorFirstLine && line <= kPcCursorLastLine;
    // On the cursor's lines every bit counts as set, which gives a solid bar in the cell's own
    // foreground colour.
    const std::uint8_t bits = cursorLine ? 0xFF : glyph[line];
    volatile std::uint8_t* at = PixelAddress(x0, y0 + y);
    for (std::uint32_t x = 0; x < layout.cellWidth; ++x, at += bytesPerPixel) {
      // The same mapping across: in a cell 16 pixels wide, x = 5 falls on glyph column 2, mask
      // 20h.
      const bool set = (bits & (kGlyphLeftmostBit >> (x * kGlyphWidth / layout.cellWidth))) != 0;
      PutPixel(at, set ? foreground : background);
    }
  }
}

}  // namespace

// Indexed by the attribute's colour number, each value as red, green, blue from the high byte
// down.
const std::uint32_t kPcTextColours[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// Picks the largest whole-number scale that fits both ways, so that glyph pixels stay square and
// equal in size: if the width allows 3 and the height 2, cells are 16 by 32.
PcFramebufferLayout PcFramebufferLayoutFor(std::uint32_t width, std::uint32_t height) {
  PcFramebufferLayout l{};
  const std::uint32_t scaleX = width / (kColumns * kGlyphWidth);
  const std::uint32_t scaleY = height / (kRows * kGlyphHeight);
  const std::uint32_t scale = scaleX < scaleY ? scaleX : scaleY;
  if (scale >= 1) {
    l.cellWidth = kGlyphWidth * scale;
    l.cellHeight = kGlyphHeight * scale;
  } else {
    // Too small for full-size glyphs: width and height are now fitted separately, and the cells
    // may be narrower or lower than the glyph. The size checks in PcFramebufferFromMultiboot keep
    // both at 1 or more.
    l.cellWidth = width / kColumns;
    l.cellHeight = height / kRows;
  }
  // The space left over is halved to centre the text; an odd pixel goes to the right or bottom
  // margin.
  l.left = (width - kColumns * l.cellWidth) / 2;
  l.top = (height - kRows * l.cellHeight) / 2;
  return l;
}

// Reads and checks the loader's description. The result is assigned only after every check has
// passed, so on false the caller's structure is unchanged.
bool PcFramebufferFromMultiboot(std::uint32_t magic, std::uint32_t info, PcFramebufferInfo& framebuffer) {
  if (magic != kMultibootMagic || info == 0 || (Dword(info, 0) & kInfoFramebufferFlag) == 0) return false;
  PcFramebufferInfo f;
  f.address = static_cast<std::uint64_t>(Dword(info, kInfoFramebufferAddress)) |
              static_cast<std::uint64_t>(Dword(info, kInfoFramebufferAddress + 4)) << 32;
  f.pitch = Dword(info, kInfoFramebufferPitch);
  f.width = Dword(info, kInfoFramebufferWidth);
  f.height = Dword(info, kInfoFramebufferHeight);
  f.bitsPerPixel = Byte(info, kInfoFramebufferBpp);
  f.type = Byte(info, kInfoFramebufferType);
  if (f.type == kPcFramebufferDirect) {
    f.redPosition = Byte(info, kInfoColourInfo);
    f.redSize = Byte(info, kInfoColourInfo + 1);
    f.greenPosition = Byte(info, kInfoColourInfo + 2);
    f.greenSize = Byte(info, kInfoColourInfo + 3);
    f.bluePosition = Byte(info, kInfoColourInfo + 4);
    f.blueSize = Byte(info, kInfoColourInfo + 5);
  } else if (f.type == kPcFramebufferIndexed) {
    // The same bytes have another meaning here: a 32-bit palette address, then a 16-bit number of
    // colours.
    f.paletteAddress = Dword(info, kInfoColourInfo);
    f.paletteColours = Word(info, kInfoColourInfo + 4);
    // An empty palette would leave no index to choose, and the indices are written as single
    // bytes, hence 8 bits per pixel only.
    if (f.paletteColours == 0 || f.bitsPerPixel != 8) return false;
  } else {
    return false;  // EGA text: the text screen
  }
  const std::uint32_t bits = f.bitsPerPixel;
  if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return false;
  // At least one pixel for each cell each way, and a pitch that covers a whole row: 1024 pixels of
  // 24 bits need 3072 bytes. Fifteen bits round up to two bytes.
  if (f.width < kColumns || f.height < kRows || f.pitch < f.width * ((bits + 7) / 8)) return false;
  // Summed in 64 bits so that the end cannot wrap; the whole framebuffer must lie below 4 GB
  // because it is reached through 32-bit pointers.
  if (f.address == 0 || f.address + static_cast<std::uint64_t>(f.pitch) * f.height > kFourGigabytes) return false;
  framebuffer = f;
  return true;
}

// The order matters: the colours are computed from fb, and painting needs bytesPerPixel and the
// pixel values.
void PcFramebufferSetUp(const PcFramebufferInfo& framebuffer) {
  fb = framebuffer;
  bytesPerPixel = (fb.bitsPerPixel + 7u) / 8u;
  layout = PcFramebufferLayoutFor(fb.width, fb.height);
  for (int i = 0; i < 16; ++i) pixelOf[i] = PixelOf(kPcTextColours[i]);
  // Paints the entire surface, margins included, because later drawing touches only the cells.
  for (std::uint32_t y = 0; y < fb.height; ++y) {
    volatile std::uint8_t* at = PixelAddress(0, y);
    for (std::uint32_t x = 0; x < fb.width; ++x, at += bytesPerPixel) PutPixel(at, pixelOf[0]);
  }
  for (int r = 0; r < kRows; ++r) {
    // Stored without drawing, as the fill has already given every cell its black background.
    for (int c = 0; c < kColumns; ++c) cells[r][c] = kBlankCell;
  }
  cursorVisible = false;
  active = true;
}

// When the description is refused nothing is set up, and PcFramebufferActive keeps its earlier
// answer.
void PcFramebufferSetUpFromMultiboot(std::uint32_t magic, std::uint32_t info) {
  PcFramebufferInfo f;
  if (PcFramebufferFromMultiboot(magic, info, f)) PcFramebufferSetUp(f);
}

bool PcFramebufferActive() { return active; }

// Row and column are not checked here, so callers must keep them in range. An unchanged cell costs
// no framebuffer writes.
void PcFramebufferSetCell(int row, int column, std::uint16_t cell) {
  if (cells[row][column] == cell) return;
  cells[row][column] = cell;
  DrawCell(row, column);
}

std::uint16_t PcFramebufferCell(int row, int column) { return cells[row][column]; }

// The new state is stored before any drawing because DrawCell looks at it: the old cell then comes
// out without the cursor and the new one with it. A call that changes nothing draws nothing.
void PcFramebufferSetCursor(int row, int column, bool visible) {
  const bool wasVisible = cursorVisible;
  const int oldRow = cursorRow;
  const int oldColumn = cursorColumn;
  cursorRow = row;
  cursorColumn = column;
  cursorVisible = visible;
  if (wasVisible && (oldRow != row || oldColumn != column || !visible)) DrawCell(oldRow, oldColumn);
  if (visible && (!wasVisible || oldRow != row || oldColumn != column)) DrawCell(row, column);
}

void PcFramebufferPut(int row, int column, char ch, std::uint8_t attribute) {
  // The character goes through an unsigned byte so that codes of 80h and up cannot spread sign
  // bits into the attribute: C4h with attribute 07h gives 07C4h.
  PcFramebufferSetCell(row, column, static_cast<std::uint16_t>(attribute << 8 | static_cast<std::uint8_t>(ch)));
}

// Only the cells whose contents change are drawn again.
void PcFramebufferScrollUp(std::uint8_t attribute) {
  // Goes from the top down, so each row is copied before the next one overwrites it. The cursor
  // keeps its position and is redrawn with any changed cell under it.
  for (int r = 1; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) PcFramebufferSetCell(r - 1, c, cells[r][c]);
  }
  for (int c = 0; c < kColumns; ++c) PcFramebufferPut(kRows - 1, c, ' ', attribute);
}

// A position off the screen hides the cursor and keeps its last valid place, so the stored
// position stays within the cell array.
void PcFramebufferPlaceCursor(int row, int column) {
  const bool inside = row >= 0 && row < kRows && column >= 0 && column < kColumns;
  PcFramebufferSetCursor(inside ? row : cursorRow, inside ? column : cursorColumn, inside);
}

// The cursor is neither moved nor hidden; cells that are already blank in this attribute are not
// redrawn.
void PcFramebufferClear(std::uint8_t attribute) {
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) PcFramebufferPut(r, c, ' ', attribute);
  }
}
