#include "elf_image.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
// the loader leaves as it is (as QEMU's -kernel and GRUB on a BIOS PC do). Any other
// requirement in the low 16 bits cannot be met.
constexpr std::uint32_t kMultibootRequirementMask = 0x0000FFFF;
constexpr std::uint32_t kMultibootMetRequirements = 0x00000007;
// Bit 16 (the a.out kludge) makes GRUB and QEMU load the image by the addresses in the header
// instead of its program headers; this loader reads only the program headers, so such an
// image would be loaded elsewhere than its loaders put it.
constexpr std::uint32_t kMultibootLoadAddresses = 1u << 16;

std::uint16_t Le16(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint16_t>(f[at] | (f[at + 1] << 8));
}

std::uint32_t Le32(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint32_t>(f[at]) | (static_cast<std::uint32_t>(f[at + 1]) << 8) |
         (static_cast<std::uint32_t>(f[at + 2]) << 16) | (static_cast<std::uint32_t>(f[at + 3]) << 24);
}

bool Within(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) { return offset + size <= fileSize; }

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}

// The image file, read only where its headers point: a device, a special file or a huge
// sparse file is never read whole.
class ImageFile {
 public:
  explicit ImageFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~ImageFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;
  bool open() const { return fd_ >= 0; }
  // A regular file; its size.
  bool Regular(std::uint64_t& size) const {
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
  }
  // `size` bytes at `offset`, all of them, or false.
  bool Read(std::uint64_t offset, std::size_t size, std::vector<std::uint8_t>& bytes) const {
    bytes.assign(size, 0);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pread(fd_, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

// The symbol tables named by the section headers; whatever does not lie in the file is
// passed over (the symbols only name addresses in reports and find the hooks).
void ReadSymbols(const ImageFile& file, const std::vector<std::uint8_t>& header, std::uint64_t fileSize, ElfImage& image) {
  const std::uint32_t shoff = Le32(header, 32);
  const std::uint16_t shentsize = Le16(header, 46);
  const std::uint16_t shnum = Le16(header, 48);
  std::vector<std::uint8_t> sections;
  if (shoff == 0 || shentsize != kSectionHeaderSize || !Within(shoff, std::uint64_t{shnum} * shentsize, fileSize) ||
      !file.Read(shoff, std::size_t{shnum} * shentsize, sections)) {
    return;
  }
  for (std::uint16_t s = 0; s < shnum; ++s) {
    const std::size_t sh = std::size_t{s} * shentsize;
    if (Le32(sections, sh + 4) != kSectionSymbolTable) continue;
    const std::uint32_t symOffset = Le32(sections, sh + 16);
    const std::uint32_t symSize = Le32(sections, sh + 20);
    const std::uint32_t link = Le32(sections, sh + 24);
    if (link >= shnum) continue;
    const std::size_t strSh = std::size_t{link} * shentsize;
    const std::uint32_t strOffset = Le32(sections, strSh + 16);
    const std::uint32_t strSize = Le32(sections, strSh + 20);
    std::vector<std::uint8_t> symbols, strings;
    if (!Within(symOffset, symSize, fileSize) || !Within(strOffset, strSize, fileSize) ||
        !file.Read(symOffset, symSize, symbols) || !file.Read(strOffset, strSize, strings)) {
      continue;
    }
    for (std::size_t at = 0; at + kSymbolSize <= symbols.size(); at += kSymbolSize) {
      const std::uint32_t nameAt = Le32(symbols, at);
      const std::uint8_t type = symbols[at + 12] & 0xF;
      const std::uint16_t section = Le16(symbols, at + 14);
      if (nameAt >= strSize || section == kSectionUndefined || section == kSectionAbsolute) continue;
      if (type != kSymbolFunction && type != kSymbolObject && type != 0) continue;
      const char* begin = reinterpret_cast<const char*>(&strings[nameAt]);
      const std::size_t length = strnlen(begin, strSize - nameAt);
      if (length == 0 || length == strSize - nameAt) continue;
      image.symbols.push_back(
          Symbol{std::string(begin, length), Le32(symbols, at + 4), Le32(symbols, at + 8), type == kSymbolFunction});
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
  // Only a symbol whose extent holds the address names it; one without a size (a label of
  // assembly code) names the next few kilobytes.
  constexpr std::uint32_t kLabelReach = 4096;
  if (best == nullptr || address - best->address >= (best->size != 0 ? best->size : kLabelReach)) return "?";
  // Only C++ names are mangled; a C name ("f", "i") may read as a mangled type.
  std::string name = best->name;
  if (name.rfind("_Z", 0) == 0) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(best->name.c_str(), nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) name = demangled;
    std::free(demangled);
  }
  return address == best->address ? name : name + "+" + Hex(address - best->address);
}

std::string ReadElfImage(const std::string& path, const std::vector<RamRange>& ram, ElfImage& image) {
  image = ElfImage{};
  image.path = path;
  ImageFile file(path);
  if (!file.open()) return "cannot read the image " + path;
  std::uint64_t fileSize = 0;
  if (!file.Regular(fileSize)) return path + " is not a regular file";
  // The headers: the ELF header and the Multiboot header lie in the first 8 KB.
  std::vector<std::uint8_t> f;
  if (!file.Read(0, static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kMultibootSearch)), f)) {
    return "cannot read the image " + path;
  }

  if (f.size() < kElfHeaderSize || std::memcmp(f.data(), "\x7f" "ELF", 4) != 0) return path + " is not an ELF file";
  if (f[4] != kElfClass32 || f[5] != kElfDataLittle || Le16(f, 18) != kElfMachine386) {
    return path + " is not a 32-bit i386 ELF file";
  }
  if (Le16(f, 16) != kElfTypeExecutable) return path + " is not an ELF executable";

  bool found = false;
  bool badChecksum = false;
  for (std::size_t at = 0; at + 12 <= f.size(); at += 4) {
    if (Le32(f, at) != kMultibootMagic) continue;
    const std::uint32_t flags = Le32(f, at + 4);
    if (static_cast<std::uint32_t>(kMultibootMagic + flags + Le32(f, at + 8)) != 0) {
      badChecksum = true;
      continue;
    }
    if ((flags & kMultibootRequirementMask & ~kMultibootMetRequirements) != 0) {
      return path + ": its Multiboot header asks for what this loader cannot give (flags " + Hex(flags) + ")";
    }
    if ((flags & kMultibootLoadAddresses) != 0) {
      return path + ": its Multiboot header gives its load addresses (flag 16, the a.out kludge), which this loader "
                    "does not follow: it loads ELF program headers only";
    }
    image.multibootFlags = flags;
    found = true;
    break;
  }
  if (!found && badChecksum) return path + ": its Multiboot header's checksum is wrong";
  if (!found) return path + " has no Multiboot header in its first 8 KB";

  image.entry = Le32(f, 24);
  const std::uint32_t phoff = Le32(f, 28);
  const std::uint16_t phentsize = Le16(f, 42);
  const std::uint16_t phnum = Le16(f, 44);
  std::vector<std::uint8_t> ph;
  if (phentsize != kProgramHeaderSize || !Within(phoff, std::uint64_t{phnum} * phentsize, fileSize) ||
      !file.Read(phoff, std::size_t{phnum} * phentsize, ph)) {
    return path + ": its program headers lie outside the file";
  }
  for (std::uint16_t p = 0; p < phnum; ++p) {
    const std::size_t at = std::size_t{p} * phentsize;
    if (Le32(ph, at) != kProgramLoad) continue;
    const std::uint32_t offset = Le32(ph, at + 4);
    const std::uint32_t physical = Le32(ph, at + 12);
    const std::uint32_t fileBytes = Le32(ph, at + 16);
    const std::uint32_t memorySize = Le32(ph, at + 20);
    if (memorySize == 0) continue;
    if (fileBytes > memorySize) {
      return path + ": segment " + std::to_string(p) + " holds more bytes in the file (" + std::to_string(fileBytes) +
             ") than in memory (" + std::to_string(memorySize) + ")";
    }
    if (!Within(offset, fileBytes, fileSize)) return path + ": segment " + std::to_string(p) + " lies outside the file";
    const bool fits = std::any_of(ram.begin(), ram.end(), [&](const RamRange& r) {
      return physical >= r.base && std::uint64_t{physical} + memorySize <= std::uint64_t{r.base} + r.size;
    });
    if (!fits) {
      return path + ": segment " + std::to_string(p) + " (" + Hex(physical) + ", " + std::to_string(memorySize) +
             " bytes) does not fit in the machine's RAM";
    }
    Segment segment{physical, memorySize, {}};
    if (!file.Read(offset, fileBytes, segment.bytes)) return "cannot read the image " + path;
    image.segments.push_back(std::move(segment));
  }
  if (image.segments.empty()) return path + " has no segment to load";
  const bool entryLoaded = std::any_of(image.segments.begin(), image.segments.end(), [&](const Segment& s) {
    return image.entry >= s.physical && image.entry - s.physical < s.bytes.size();
  });
  if (!entryLoaded) return path + ": its entry " + Hex(image.entry) + " is not in a loaded segment";
  ReadSymbols(file, f, fileSize, image);
  return "";
}

}  // namespace pc_image
