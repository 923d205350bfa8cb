// A Multiboot v1 ELF image as a Multiboot loader sees it: the header that marks it bootable,
// the segments it loads, the entry, and the symbol table (for the hooks and for naming an
// address in a report).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc_image {

struct Segment {
  std::uint32_t physical = 0;  // where the loader puts it (p_paddr)
  std::uint32_t memorySize = 0;
  std::vector<std::uint8_t> bytes;  // the file's part; the rest up to memorySize is zero
};

struct Symbol {
  std::string name;  // as in the symbol table (mangled)
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  bool function = false;
};

struct ElfImage {
  std::string path;
  std::uint32_t entry = 0;
  std::uint32_t multibootFlags = 0;
  std::vector<Segment> segments;
  std::vector<Symbol> symbols;  // sorted by address

  // The address of a symbol by its (mangled) name, or 0 when there is none.
  std::uint32_t Address(const std::string& name) const;
  // "name+0xOFF" for the symbol whose extent holds `address` (functions and objects; a
  // symbol without a size reaches 4 KB), demangled when it is a C++ name, or "?".
  std::string Nearest(std::uint32_t address) const;
};

// A range of guest RAM into which segments may be loaded.
struct RamRange {
  std::uint32_t base = 0;
  std::uint32_t size = 0;
};

// Reads and checks an image: an ELF file, 32-bit little-endian i386 executable, with a
// Multiboot v1 header (magic, checksum) in its first 8 KB asking nothing the loader cannot
// give, and loadable segments that fit in `ram`. Returns an empty string, or the one line
// that says what is wrong with the file (nothing is loaded anywhere).
std::string ReadElfImage(const std::string& path, const std::vector<RamRange>& ram, ElfImage& image);

}  // namespace pc_image
