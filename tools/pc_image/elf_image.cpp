#include "elf_image.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace pc_image {

namespace {

// ELF32 (System V ABI, i386 supplement).
constexpr std::size_t kElfHeaderSize = 52;
constexpr std::size_t kProgramHeaderSize = 32;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSymbolSize = 16;
constexpr std::uint8_t kElfClass32 = 1;
constexpr std::uint8_t kElfDataLittle = 1;
constexpr std::uint16_t kElfTypeExecutable = 2;
constexpr std::uint16_t kElfMachine386 = 3;
constexpr std::uint32_t kProgramLoad = 1;
constexpr std::uint32_t kSectionSymbolTable = 2;
constexpr std::uint8_t kSymbolObject = 1;
constexpr std::uint8_t kSymbolFunction = 2;
constexpr std::uint16_t kSectionUndefined = 0;
constexpr std::uint16_t kSectionAbsolute = 0xFFF1;

// Multiboot v1: the header lies 4-aligned in the first 8192 bytes of the file.
constexpr std::uint32_t kMultibootMagic = 0x1BADB002;
constexpr std::size_t kMultibootSearch = 8192;
// Flags 0 (modules page aligned) and 1 (memory information) are what this loader gives;
// flag 2 (a video mode) is met by the machine's one mode, the BIOS's 80x25 text screen, which
// the loader leaves as it is (as QEMU's -kernel and GRUB on a BIOS PC do); bit 16 offers load
// addresses in the header, which an ELF loader may ignore. Any other requirement in the low
// 16 bits cannot be met.
constexpr std::uint32_t kMultibootRequirementMask = 0x0000FFFF;
constexpr std::uint32_t kMultibootMetRequirements = 0x00000007;

std::uint16_t Le16(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint16_t>(f[at] | (f[at + 1] << 8));
}

std::uint32_t Le32(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint32_t>(f[at]) | (static_cast<std::uint32_t>(f[at + 1]) << 8) |
         (static_cast<std::uint32_t>(f[at + 2]) << 16) | (static_cast<std::uint32_t>(f[at + 3]) << 24);
}

bool Within(std::uint64_t offset, std::uint64_t size, std::size_t fileSize) { return offset + size <= fileSize; }

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}

void ReadSymbols(const std::vector<std::uint8_t>& f, ElfImage& image) {
  const std::uint32_t shoff = Le32(f, 32);
  const std::uint16_t shentsize = Le16(f, 46);
  const std::uint16_t shnum = Le16(f, 48);
  if (shoff == 0 || shentsize != kSectionHeaderSize || !Within(shoff, std::uint64_t{shnum} * shentsize, f.size())) return;
  for (std::uint16_t s = 0; s < shnum; ++s) {
    const std::size_t sh = shoff + std::size_t{s} * shentsize;
    if (Le32(f, sh + 4) != kSectionSymbolTable) continue;
    const std::uint32_t symOffset = Le32(f, sh + 16);
    const std::uint32_t symSize = Le32(f, sh + 20);
    const std::uint32_t link = Le32(f, sh + 24);
    if (link >= shnum || !Within(symOffset, symSize, f.size())) continue;
    const std::size_t strSh = shoff + std::size_t{link} * shentsize;
    const std::uint32_t strOffset = Le32(f, strSh + 16);
    const std::uint32_t strSize = Le32(f, strSh + 20);
    if (!Within(strOffset, strSize, f.size())) continue;
    for (std::size_t at = symOffset; at + kSymbolSize <= std::size_t{symOffset} + symSize; at += kSymbolSize) {
      const std::uint32_t nameAt = Le32(f, at);
      const std::uint8_t type = f[at + 12] & 0xF;
      const std::uint16_t section = Le16(f, at + 14);
      if (nameAt >= strSize || section == kSectionUndefined || section == kSectionAbsolute) continue;
      if (type != kSymbolFunction && type != kSymbolObject && type != 0) continue;
      const char* begin = reinterpret_cast<const char*>(&f[strOffset + nameAt]);
      const std::size_t length = strnlen(begin, strSize - nameAt);
      if (length == 0 || length == strSize - nameAt) continue;
      image.symbols.push_back(Symbol{std::string(begin, length), Le32(f, at + 4), Le32(f, at + 8), type == kSymbolFunction});
    }
  }
  std::stable_sort(image.symbols.begin(), image.symbols.end(),
                   [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
}

}  // namespace

std::uint32_t ElfImage::Address(const std::string& name) const {
  for (const Symbol& s : symbols) {
    if (s.name == name) return s.address;
  }
  return 0;
}

std::string ElfImage::Nearest(std::uint32_t address) const {
  const Symbol* best = nullptr;
  for (const Symbol& s : symbols) {
    if (s.address > address) break;
    // Prefer a function, and among equals the one whose extent holds the address.
    if (best == nullptr || s.address > best->address || (s.function && !best->function)) best = &s;
  }
  if (best == nullptr) return "?";
  int status = 0;
  char* demangled = abi::__cxa_demangle(best->name.c_str(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : best->name;
  std::free(demangled);
  return address == best->address ? name : name + "+" + Hex(address - best->address);
}

std::string ReadElfImage(const std::string& path, const std::vector<RamRange>& ram, ElfImage& image) {
  image = ElfImage{};
  image.path = path;
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read the image " + path;
  const std::vector<std::uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return "cannot read the image " + path;

  if (f.size() < kElfHeaderSize || std::memcmp(f.data(), "\x7f" "ELF", 4) != 0) return path + " is not an ELF file";
  if (f[4] != kElfClass32 || f[5] != kElfDataLittle || Le16(f, 18) != kElfMachine386) {
    return path + " is not a 32-bit i386 ELF file";
  }
  if (Le16(f, 16) != kElfTypeExecutable) return path + " is not an ELF executable";

  bool found = false;
  for (std::size_t at = 0; at + 12 <= std::min(f.size(), kMultibootSearch); at += 4) {
    if (Le32(f, at) != kMultibootMagic) continue;
    const std::uint32_t flags = Le32(f, at + 4);
    if (static_cast<std::uint32_t>(kMultibootMagic + flags + Le32(f, at + 8)) != 0) continue;
    if ((flags & kMultibootRequirementMask & ~kMultibootMetRequirements) != 0) {
      return path + ": its Multiboot header asks for what this loader cannot give (flags " + Hex(flags) + ")";
    }
    image.multibootFlags = flags;
    found = true;
    break;
  }
  if (!found) return path + " has no Multiboot header in its first 8 KB";

  image.entry = Le32(f, 24);
  const std::uint32_t phoff = Le32(f, 28);
  const std::uint16_t phentsize = Le16(f, 42);
  const std::uint16_t phnum = Le16(f, 44);
  if (phentsize != kProgramHeaderSize || !Within(phoff, std::uint64_t{phnum} * phentsize, f.size())) {
    return path + ": its program headers lie outside the file";
  }
  for (std::uint16_t p = 0; p < phnum; ++p) {
    const std::size_t ph = phoff + std::size_t{p} * phentsize;
    if (Le32(f, ph) != kProgramLoad) continue;
    const std::uint32_t offset = Le32(f, ph + 4);
    const std::uint32_t physical = Le32(f, ph + 12);
    const std::uint32_t fileSize = Le32(f, ph + 16);
    const std::uint32_t memorySize = Le32(f, ph + 20);
    if (memorySize == 0) continue;
    if (fileSize > memorySize || !Within(offset, fileSize, f.size())) {
      return path + ": segment " + std::to_string(p) + " lies outside the file";
    }
    const bool fits = std::any_of(ram.begin(), ram.end(), [&](const RamRange& r) {
      return physical >= r.base && std::uint64_t{physical} + memorySize <= std::uint64_t{r.base} + r.size;
    });
    if (!fits) {
      return path + ": segment " + std::to_string(p) + " (" + Hex(physical) + ", " + std::to_string(memorySize) +
             " bytes) does not fit in the machine's RAM";
    }
    image.segments.push_back(Segment{physical, memorySize, std::vector<std::uint8_t>(f.begin() + offset, f.begin() + offset + fileSize)});
  }
  if (image.segments.empty()) return path + " has no segment to load";
  const bool entryLoaded = std::any_of(image.segments.begin(), image.segments.end(), [&](const Segment& s) {
    return image.entry >= s.physical && image.entry - s.physical < s.bytes.size();
  });
  if (!entryLoaded) return path + ": its entry " + Hex(image.entry) + " is not in a loaded segment";
  ReadSymbols(f, image);
  return "";
}

}  // namespace pc_image
