// The command line. Loaders disagree on what the Multiboot command line holds: GRUB 2 passes
// only the words after the image's path, QEMU's -kernel passes the path first. The loader
// names itself in the information block, so the path is dropped only where QEMU put it there;
// every loader then gives the program the same argv. argv[0] is the program's own name.
// Words of the form name=value belong to the runtime (the console, the access record) and are
// taken out; everything else reaches the program unchanged, in order.
#include <cstddef>
#include <cstdint>

#include "platform/pc/runtime/pc_runtime.h"

namespace {

constexpr std::uint32_t kMultibootMagic = 0x2BADB002;
constexpr std::uint32_t kInfoFlagsOffset = 0;
constexpr std::uint32_t kInfoCommandLineOffset = 16;
constexpr std::uint32_t kInfoLoaderNameOffset = 64;
constexpr std::uint32_t kInfoHasCommandLine = 1u << 2;
constexpr std::uint32_t kInfoHasLoaderName = 1u << 9;
constexpr std::size_t kCommandLineSize = 1024;
constexpr int kMaxArguments = 32;
constexpr int kMaxRuntimeWords = 8;
// The loader that puts the image's path before its arguments.
constexpr char kPathFirstLoader[] = "qemu";

char commandLine[kCommandLineSize];
char* arguments[kMaxArguments + 1];
char programName[64];
PcRuntimeWord runtimeWords[kMaxRuntimeWords];
int runtimeWordCount = 0;
int argumentCount = 0;

std::uint32_t ReadPhysical32(std::uint32_t address) {
  return *reinterpret_cast<const volatile std::uint32_t*>(static_cast<std::uintptr_t>(address));
}

const char* PhysicalString(std::uint32_t address) {
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(address));
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

// A runtime word: a name of lower-case letters, digits, '_' and '-', then '='. Returns the
// position of the '=' or null.
char* RuntimeWordEquals(char* word) {
  char* p = word;
  while (IsNameChar(*p)) ++p;
  return (p != word && *p == '=') ? p : nullptr;
}

bool SameString(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

int PcSplitCommandLine(std::uint32_t magic, std::uint32_t info, char**& argv) {
  commandLine[0] = '\0';
  runtimeWordCount = 0;
  bool pathFirst = false;
  if (magic == kMultibootMagic) {
    const std::uint32_t flags = ReadPhysical32(info + kInfoFlagsOffset);
    if ((flags & kInfoHasCommandLine) != 0) {
      const char* source = PhysicalString(ReadPhysical32(info + kInfoCommandLineOffset));
      std::size_t n = 0;
      while (n + 1 < kCommandLineSize && source[n] != '\0') {
        commandLine[n] = source[n];
        ++n;
      }
      commandLine[n] = '\0';
    }
    if ((flags & kInfoHasLoaderName) != 0) {
      pathFirst = SameString(PhysicalString(ReadPhysical32(info + kInfoLoaderNameOffset)), kPathFirstLoader);
    }
  }
  std::size_t nameLength = 0;
  while (nameLength + 1 < sizeof programName && kPcProgramName[nameLength] != '\0') {
    programName[nameLength] = kPcProgramName[nameLength];
    ++nameLength;
  }
  programName[nameLength] = '\0';

  int argc = 0;
  arguments[argc++] = programName;
  char* p = commandLine;
  bool first = true;
  while (argc < kMaxArguments) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') break;
    char* word = p;
    while (*p != '\0' && !IsBlank(*p)) ++p;
    if (*p != '\0') *p++ = '\0';
    if (first && pathFirst) {
      first = false;
      continue;
    }
    first = false;
    if (char* equals = RuntimeWordEquals(word); equals != nullptr && runtimeWordCount < kMaxRuntimeWords) {
      *equals = '\0';
      runtimeWords[runtimeWordCount++] = PcRuntimeWord{word, equals + 1};
      continue;
    }
    arguments[argc++] = word;
  }
  arguments[argc] = nullptr;
  argv = arguments;
  argumentCount = argc;
  return argc;
}

char** PcProgramArguments(int& argc) {
  argc = argumentCount;
  return arguments;
}

int PcRuntimeWordCount() { return runtimeWordCount; }

const PcRuntimeWord& PcRuntimeWordAt(int index) { return runtimeWords[index]; }

const char* PcRuntimeWordValue(const char* name) {
  const char* value = nullptr;
  for (int i = 0; i < runtimeWordCount; ++i) {
    if (SameString(runtimeWords[i].name, name)) value = runtimeWords[i].value;
  }
  return value;
}
