#include "crc32.h"

#include <array>
#include <cstddef>

namespace view {

namespace {

// CRC-32 (the reflected polynomial 0xEDB88320 of zlib and Ethernet), a word at a time: table
// k gives the CRC of a byte followed by k zero bytes, so the four bytes of a word (lowest
// first) are looked up independently.
constexpr std::array<std::array<std::uint32_t, 256>, 4> kCrcTables = [] {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    t[0][n] = c;
  }
  for (std::size_t k = 1; k < 4; ++k) {
    for (std::uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
  }
  return t;
}();

}  // namespace

std::uint32_t CrcWord(std::uint32_t crc, std::uint32_t word) {
  crc ^= word;
  return kCrcTables[3][crc & 0xFFu] ^ kCrcTables[2][(crc >> 8) & 0xFFu] ^ kCrcTables[1][(crc >> 16) & 0xFFu] ^
         kCrcTables[0][crc >> 24];
}

}  // namespace view
