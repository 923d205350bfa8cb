// CRC-32 (the reflected polynomial 0xEDB88320 of zlib and Ethernet) of a run of 32-bit words,
// as the text trace gives it for a block copy.
#pragma once

#include <cstdint>

namespace view {

// The running CRC `crc` (not inverted: start from 0xFFFFFFFF, invert at the end) carried over
// the word's four bytes, lowest first.
std::uint32_t CrcWord(std::uint32_t crc, std::uint32_t word);

}  // namespace view
