// The command line: the Multiboot loader passes the image's path followed by its arguments,
// which become argv split at blanks.
#include <cstddef>
#include <cstdint>

#include "platform/pc/runtime_parts.h"

namespace {

constexpr std::uint32_t kMultibootMagic = 0x2BADB002;
constexpr std::uint32_t kInfoFlagsOffset = 0;
constexpr std::uint32_t kInfoCommandLineOffset = 16;
constexpr std::uint32_t kInfoHasCommandLine = 1u << 2;
constexpr std::size_t kCommandLineSize = 1024;
constexpr int kMaxArguments = 32;
char commandLine[kCommandLineSize];
char* arguments[kMaxArguments + 1];
char defaultImageName[] = "image";

std::uint32_t ReadPhysical32(std::uint32_t address) {
  return *reinterpret_cast<const volatile std::uint32_t*>(static_cast<std::uintptr_t>(address));
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// The text is copied into a static buffer because the splitting below writes terminators into it;
// argv points into that buffer, so a second call replaces the strings of the first.
int PcSplitCommandLine(std::uint32_t magic, std::uint32_t info, char**& argv) {
  commandLine[0] = '\0';
  // The magic is tested first, so info is read as an address only when a Multiboot loader supplied
  // it.
  if (magic == kMultibootMagic && (ReadPhysical32(info + kInfoFlagsOffset) & kInfoHasCommandLine) != 0) {
    const auto* source = reinterpret_cast<const char*>(
        static_cast<std::uintptr_t>(ReadPhysical32(info + kInfoCommandLineOffset)));
    std::size_t n = 0;
    // Longer text is cut at 1023 characters, leaving room for the terminator.
    while (n + 1 < kCommandLineSize && source[n] != '\0') {
      commandLine[n] = source[n];
      ++n;
    }
    commandLine[n] = '\0';
  }
  int argc = 0;
  char* p = commandLine;
  // Arguments past the 32nd are dropped; the array's extra slot holds the closing null pointer.
  while (argc < kMaxArguments) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') break;
    arguments[argc++] = p;
    while (*p != '\0' && !IsBlank(*p)) ++p;
    // At the end of the text p stays on the terminator, so the next round stops there.
    if (*p != '\0') *p++ = '\0';
  }
  if (argc == 0) {
    arguments[argc++] = defaultImageName;
  } else {
    // argv[0] is the image's name without its directory.
    for (char* q = arguments[0]; *q != '\0'; ++q) {
      // The last slash wins: "/boot/image" becomes "image".
      if (*q == '/') arguments[0] = q + 1;
    }
  }
  arguments[argc] = nullptr;
  argv = arguments;
  return argc;
}
