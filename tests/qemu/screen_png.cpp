// screen-png FONT DUMP OUT.png [FROM TO]...: draws a text screen as a PNG picture.
//
// DUMP is the 80x25 text screen as QEMU's monitor saves it (pmemsave 0xb8000 4000): a
// character byte and an attribute byte per cell, row by row. FONT is an 8x16 PC Screen Font
// (PSF 1, gzip-compressed or not, with or without its Unicode table), such as Debian's
// psf-unifont. Each cell is drawn 8x16 pixels in the colour text mode's 16 colours
// (foreground in attribute bits 3-0, background in bits 6-4); the cursor is not drawn, so
// one screen always gives the same picture. The picture is a 640x400 PNG with a 16-colour
// palette, compressed by zlib at level 9.
//
// Each FROM TO pair replaces the text FROM wherever a row holds it with TO (of the same
// length) before drawing: the tests use it for what changes with every commit.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;
constexpr int kWidth = kColumns * kCellWidth;
constexpr int kHeight = kRows * kCellHeight;

// The colour text mode's palette (the standard EGA/VGA colours).
constexpr std::uint8_t kPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

bool ReadAll(const char* path, std::vector<std::uint8_t>& bytes) {
  gzFile f = gzopen(path, "rb");  // reads plain files as they are
  if (f == nullptr) return false;
  std::uint8_t buffer[65536];
  int n;
  while ((n = gzread(f, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  gzclose(f);
  return n == 0;
}

struct Font {
  std::vector<std::uint8_t> glyphs;  // 16 bytes each
  std::array<int, 256> forChar{};    // glyph index of each character code, -1 where none
};

// PSF 1: 36h 04h, mode (bit 0: 512 glyphs, bit 1: a Unicode table follows), bytes per
// glyph; then the glyphs; then, per glyph, its code points (16 bits each) up to FFFFh, with
// FFFEh beginning sequences. The characters shown are ASCII, which the table maps.
bool ParseFont(const std::vector<std::uint8_t>& f, Font& font, std::string& error) {
  if (f.size() < 4 || f[0] != 0x36 || f[1] != 0x04) {
    error = "not a PSF 1 font";
    return false;
  }
  if (f[3] != kCellHeight) {
    error = "not an 8x16 font";
    return false;
  }
  const int count = (f[2] & 0x01) != 0 ? 512 : 256;
  const std::size_t tableAt = 4 + static_cast<std::size_t>(count) * kCellHeight;
  if (f.size() < tableAt) {
    error = "the font is cut short";
    return false;
  }
  font.glyphs.assign(f.begin() + 4, f.begin() + static_cast<std::ptrdiff_t>(tableAt));
  font.forChar.fill(-1);
  if ((f[2] & 0x02) == 0) {
    for (int c = 0; c < 256; ++c) font.forChar[static_cast<std::size_t>(c)] = c;
    return true;
  }
  std::size_t at = tableAt;
  for (int glyph = 0; glyph < count && at + 1 < f.size(); ++glyph) {
    bool sequence = false;
    for (; at + 1 < f.size(); at += 2) {
      const unsigned u = f[at] | (f[at + 1] << 8);
      if (u == 0xFFFF) {
        at += 2;
        break;
      }
      if (u == 0xFFFE) sequence = true;
      if (!sequence && u < 256 && font.forChar[u] < 0) font.forChar[u] = glyph;
    }
  }
  return true;
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
  PutU32(png, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  PutU32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 4) % 2 != 0) {
    std::fprintf(stderr, "usage: %s FONT DUMP OUT.png [FROM TO]...\n", argv[0]);
    return 2;
  }
  std::vector<std::uint8_t> fontBytes, screen;
  Font font;
  std::string error;
  if (!ReadAll(argv[1], fontBytes) || !ParseFont(fontBytes, font, error)) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.empty() ? "cannot read it" : error.c_str());
    return 2;
  }
  if (!ReadAll(argv[2], screen) || screen.size() != kColumns * kRows * 2) {
    std::fprintf(stderr, "%s: %s: not a dump of an 80x25 text screen (4000 bytes)\n", argv[0], argv[2]);
    return 2;
  }
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string from = argv[i], to = argv[i + 1];
    if (from.size() != to.size() || from.empty()) {
      std::fprintf(stderr, "%s: '%s' and '%s' differ in length\n", argv[0], argv[i], argv[i + 1]);
      return 2;
    }
    for (int r = 0; r < kRows; ++r) {
      std::string row;
      for (int c = 0; c < kColumns; ++c) row.push_back(static_cast<char>(screen[static_cast<std::size_t>((r * kColumns + c) * 2)]));
      for (std::size_t at = row.find(from); at != std::string::npos; at = row.find(from, at + to.size())) {
        for (std::size_t k = 0; k < to.size(); ++k) screen[(r * kColumns + at + k) * 2] = static_cast<std::uint8_t>(to[k]);
      }
    }
  }

  // One filter byte (none) and a palette index per pixel, row by row.
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(kHeight) * (kWidth + 1));
  const int fallback = font.forChar['?'];
  for (int y = 0; y < kHeight; ++y) {
    raw.push_back(0);
    for (int c = 0; c < kColumns; ++c) {
      const std::size_t cell = static_cast<std::size_t>(((y / kCellHeight) * kColumns + c) * 2);
      const std::uint8_t ch = screen[cell];
      const std::uint8_t attribute = screen[cell + 1];
      int glyph = ch >= 0x20 && ch < 0x7F ? font.forChar[ch] : (ch == 0 || ch == ' ' ? font.forChar[' '] : fallback);
      if (glyph < 0) glyph = fallback < 0 ? 0 : fallback;
      const std::uint8_t bits = font.glyphs[static_cast<std::size_t>(glyph) * kCellHeight + y % kCellHeight];
      for (int x = 0; x < kCellWidth; ++x) {
        const bool on = (bits & (0x80 >> x)) != 0;
        raw.push_back(static_cast<std::uint8_t>(on ? attribute & 0x0F : (attribute >> 4) & 0x07));
      }
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
    std::fprintf(stderr, "%s: zlib could not compress the picture\n", argv[0]);
    return 3;
  }
  packed.resize(packedSize);

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutU32(header, kWidth);
  PutU32(header, kHeight);
  header.insert(header.end(), {8, 3, 0, 0, 0});  // 8 bits per index, palette, deflate, no filter choice, no interlace
  Chunk(png, "IHDR", header);
  std::vector<std::uint8_t> palette;
  for (const auto& rgb : kPalette) palette.insert(palette.end(), rgb, rgb + 3);
  Chunk(png, "PLTE", palette);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", {});
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr || std::fwrite(png.data(), 1, png.size(), out) != png.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[3]);
    return 3;
  }
  return 0;
}
