// The runtime of the PC build: start-up from the Multiboot loader, the interrupt descriptor
// table, the console on COM1, formatted output, the string helpers, the heap and the exit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdarg.h>

#include "platform/pc/pc_runtime.h"

namespace {

struct [[gnu::packed]] TableRegister {
  std::uint16_t limit;
  std::uint32_t base;
};

// What the stubs of start.S leave on the stack: PUSHAD, the vector, the error code (0 where
// the processor pushes none), then the processor's own EIP, CS and EFLAGS.
struct ExceptionFrame {
  std::uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
  std::uint32_t vector;
  std::uint32_t errorCode;
  std::uint32_t eip;
  std::uint32_t cs;
  std::uint32_t eflags;
};

}  // namespace

extern "C" {
extern const std::uint8_t pc_isr_table[];
extern const char pc_sel_code32[];
extern void (*const __init_array_start[])();
extern void (*const __init_array_end[])();
// Loaded by start-up and again after every return from real mode.
TableRegister pc_idtr;
[[noreturn]] void pc_start(std::uint32_t magic, std::uint32_t info);
[[noreturn]] void pc_exception(const ExceptionFrame* frame);
}

// ---------------------------------------------------------------------------------------
// Interrupt descriptor table: every vector leads to its stub, and every stub to
// pc_exception. Interrupts stay disabled for the whole run, so only processor exceptions
// (and a stray software interrupt) ever arrive.
namespace {

struct [[gnu::packed]] Gate {
  std::uint16_t offsetLow;
  std::uint16_t selector;
  std::uint8_t zero;
  std::uint8_t type;
  std::uint16_t offsetHigh;
};

constexpr int kVectorCount = 256;
constexpr std::uint32_t kStubSize = 16;
constexpr std::uint8_t kInterruptGate32 = 0x8E;  // present, ring 0, 32-bit interrupt gate
constexpr std::uint32_t kLow16 = 0xFFFF;
constexpr std::uint32_t kHighHalfShift = 16;

Gate idt[kVectorCount];

void InstallIdt() {
  const auto codeSelector = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pc_sel_code32));
  for (int v = 0; v < kVectorCount; ++v) {
    const auto stub = reinterpret_cast<std::uintptr_t>(pc_isr_table) + static_cast<std::uint32_t>(v) * kStubSize;
    idt[v].offsetLow = static_cast<std::uint16_t>(stub & kLow16);
    idt[v].selector = codeSelector;
    idt[v].zero = 0;
    idt[v].type = kInterruptGate32;
    idt[v].offsetHigh = static_cast<std::uint16_t>(stub >> kHighHalfShift);
  }
  pc_idtr.limit = sizeof idt - 1;
  pc_idtr.base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(idt));
  asm volatile("lidt %0" : : "m"(pc_idtr));
}

// ---------------------------------------------------------------------------------------
// Console: COM1, 115200 baud, 8 data bits, no parity, one stop bit, polled.
constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint16_t kUartData = kCom1 + 0;          // divisor low byte while DLAB is set
constexpr std::uint16_t kUartInterruptEnable = kCom1 + 1;  // divisor high byte while DLAB is set
constexpr std::uint16_t kUartFifoControl = kCom1 + 2;
constexpr std::uint16_t kUartLineControl = kCom1 + 3;
constexpr std::uint16_t kUartModemControl = kCom1 + 4;
constexpr std::uint16_t kUartLineStatus = kCom1 + 5;
constexpr std::uint8_t kLineControlDlab = 0x80;
constexpr std::uint8_t kLineControl8N1 = 0x03;
constexpr std::uint8_t kDivisor115200 = 1;
constexpr std::uint8_t kFifoEnableAndClear = 0x07;
constexpr std::uint8_t kModemDtrRts = 0x03;
constexpr std::uint8_t kLineStatusTransmitEmpty = 0x20;
// A UART transmits a character in under 100 us at 115200 baud; the bound only keeps a
// missing or stuck port from hanging the run.
constexpr int kTransmitPolls = 100000;

bool consoleAtLineStart = true;

void InitConsole() {
  pc::Out8(kUartInterruptEnable, 0);
  pc::Out8(kUartLineControl, kLineControlDlab);
  pc::Out8(kUartData, kDivisor115200);
  pc::Out8(kUartInterruptEnable, 0);
  pc::Out8(kUartLineControl, kLineControl8N1);
  pc::Out8(kUartFifoControl, kFifoEnableAndClear);
  pc::Out8(kUartModemControl, kModemDtrRts);
}

// ---------------------------------------------------------------------------------------
// Command line: the Multiboot loader passes the image's path followed by its arguments.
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

int SplitCommandLine(std::uint32_t magic, std::uint32_t info) {
  commandLine[0] = '\0';
  if (magic == kMultibootMagic && (ReadPhysical32(info + kInfoFlagsOffset) & kInfoHasCommandLine) != 0) {
    const auto* source = reinterpret_cast<const char*>(
        static_cast<std::uintptr_t>(ReadPhysical32(info + kInfoCommandLineOffset)));
    std::size_t n = 0;
    while (n + 1 < kCommandLineSize && source[n] != '\0') {
      commandLine[n] = source[n];
      ++n;
    }
    commandLine[n] = '\0';
  }
  int argc = 0;
  char* p = commandLine;
  while (argc < kMaxArguments) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') break;
    arguments[argc++] = p;
    while (*p != '\0' && !IsBlank(*p)) ++p;
    if (*p != '\0') *p++ = '\0';
  }
  if (argc == 0) {
    arguments[argc++] = defaultImageName;
  } else {
    // argv[0] is the image's name without its directory.
    for (char* q = arguments[0]; *q != '\0'; ++q) {
      if (*q == '/') arguments[0] = q + 1;
    }
  }
  arguments[argc] = nullptr;
  return argc;
}

// ---------------------------------------------------------------------------------------
// Exit.
constexpr std::uint16_t kDebugExitPort = 0xF4;

const char* const kExceptionNames[] = {
    "#DE divide error", "#DB debug",           "NMI",
    "#BP breakpoint",   "#OF overflow",        "#BR bound range",
    "#UD invalid opcode", "#NM no coprocessor", "#DF double fault",
    "coprocessor segment overrun", "#TS invalid TSS", "#NP segment not present",
    "#SS stack fault",  "#GP general protection", "#PF page fault",
    "reserved",         "#MF floating point",  "#AC alignment check",
    "#MC machine check", "#XM SIMD floating point",
};
constexpr std::uint32_t kNamedExceptions = sizeof kExceptionNames / sizeof kExceptionNames[0];

}  // namespace

void PcConsoleWrite(char c) {
  for (int i = 0; i < kTransmitPolls; ++i) {
    if ((pc::In8(kUartLineStatus) & kLineStatusTransmitEmpty) != 0) break;
  }
  pc::Out8(kUartData, static_cast<std::uint8_t>(c));
  consoleAtLineStart = c == '\n';
}

void PcExit(int status) {
  if (status < 0 || status > kPcMaxStatus) status = kPcMaxStatus;
  pc::Out8(kDebugExitPort, static_cast<std::uint8_t>(status + 1));
  // Still here: no exit device, so this is a real machine.
  std::printf("%sexit status %d; halted.\n", consoleAtLineStart ? "" : "\n", status);
  for (;;) asm volatile("cli; hlt");
}

void pc_exception(const ExceptionFrame* frame) {
  const char* name = frame->vector < kNamedExceptions ? kExceptionNames[frame->vector] : "interrupt";
  std::printf("%sprocessor exception %lu (%s) at %04lx:%08lx, error code %08lx\n", consoleAtLineStart ? "" : "\n",
              static_cast<unsigned long>(frame->vector), name, static_cast<unsigned long>(frame->cs & kLow16),
              static_cast<unsigned long>(frame->eip), static_cast<unsigned long>(frame->errorCode));
  PcExit(kPcExceptionStatus);
}

void pc_start(std::uint32_t magic, std::uint32_t info) {
  InstallIdt();
  InitConsole();
  const int argc = SplitCommandLine(magic, info);
  for (auto* init = __init_array_start; init != __init_array_end; ++init) (*init)();
  PcExit(PcProgramMain(argc, arguments));
}

// ---------------------------------------------------------------------------------------
// Formatted output: flags 0 and -, a width, the l modifier (long is 32 bits here), and the
// conversions d i u x X c s %. Anything else is printed as it stands.
namespace {

struct Output {
  int count = 0;
  void Put(char c) {
    PcConsoleWrite(c);
    ++count;
  }
  void Pad(char c, int n) {
    for (int i = 0; i < n; ++i) Put(c);
  }
};

void PutField(Output& out, const char* text, int length, int width, bool leftAlign, bool zeroPad, bool negative) {
  const int signLength = negative ? 1 : 0;
  const int padding = width > length + signLength ? width - length - signLength : 0;
  if (!leftAlign && !zeroPad) out.Pad(' ', padding);
  if (negative) out.Put('-');
  if (!leftAlign && zeroPad) out.Pad('0', padding);
  for (int i = 0; i < length; ++i) out.Put(text[i]);
  if (leftAlign) out.Pad(' ', padding);
}

constexpr int kDigitsMax = 16;  // a 32-bit value has at most 10 decimal or 8 hexadecimal digits
constexpr std::uint32_t kDecimal = 10;
constexpr std::uint32_t kHexadecimal = 16;

int Digits(char* buffer, std::uint32_t value, std::uint32_t base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[kDigitsMax];
  int n = 0;
  do {
    reversed[n++] = digits[value % base];
    value /= base;
  } while (value != 0);
  for (int i = 0; i < n; ++i) buffer[i] = reversed[n - 1 - i];
  return n;
}

}  // namespace

extern "C" int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Output out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    const char* spec = p++;
    bool leftAlign = false;
    bool zeroPad = false;
    for (;; ++p) {
      if (*p == '-') {
        leftAlign = true;
      } else if (*p == '0') {
        zeroPad = true;
      } else {
        break;
      }
    }
    int width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    if (*p == 'l') ++p;  // long and int are both 32 bits
    char buffer[kDigitsMax];
    switch (*p) {
      case 'd':
      case 'i': {
        const std::int32_t value = va_arg(args, std::int32_t);
        const bool negative = value < 0;
        const std::uint32_t magnitude = negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
        PutField(out, buffer, Digits(buffer, magnitude, kDecimal, false), width, leftAlign, zeroPad, negative);
        break;
      }
      case 'u':
        PutField(out, buffer, Digits(buffer, va_arg(args, std::uint32_t), kDecimal, false), width, leftAlign, zeroPad, false);
        break;
      case 'x':
      case 'X':
        PutField(out, buffer, Digits(buffer, va_arg(args, std::uint32_t), kHexadecimal, *p == 'X'), width, leftAlign, zeroPad,
                 false);
        break;
      case 'c':
        buffer[0] = static_cast<char>(va_arg(args, int));
        PutField(out, buffer, 1, width, leftAlign, false, false);
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        PutField(out, text, static_cast<int>(std::strlen(text)), width, leftAlign, false, false);
        break;
      }
      case '%':
        out.Put('%');
        break;
      default:
        // Not a conversion of ours: show it as written.
        for (const char* q = spec; q <= p && *q != '\0'; ++q) out.Put(*q);
        if (*p == '\0') --p;
        break;
    }
  }
  va_end(args);
  return out.count;
}

// ---------------------------------------------------------------------------------------
// String and memory helpers. memmove and memcmp are not offered to the system: the compiler
// may emit calls to them (and to memcpy and memset) for block copies and comparisons.
extern "C" {

int strcmp(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

int strncmp(const char* a, const char* b, std::size_t n) {
  for (; n != 0; --n, ++a, ++b) {
    if (*a != *b || *a == '\0') return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
  }
  return 0;
}

std::size_t strlen(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

void* memcpy(void* destination, const void* source, std::size_t n) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
  return destination;
}

void* memmove(void* destination, const void* source, std::size_t n) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  if (d < s) {
    for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    for (std::size_t i = n; i != 0; --i) d[i - 1] = s[i - 1];
  }
  return destination;
}

void* memset(void* destination, int value, std::size_t n) {
  auto* d = static_cast<unsigned char*>(destination);
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(value);
  return destination;
}

int memcmp(const void* a, const void* b, std::size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] - y[i];
  }
  return 0;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------
// Heap: a first-fit list of blocks in a fixed arena, each block behind a 16-byte header so
// that every payload is 16-byte aligned (a bus master's buffer may need it). Freed blocks
// merge with free neighbours.
namespace {

constexpr std::size_t kArenaSize = 1u << 20;
constexpr std::size_t kAlign = 16;

struct alignas(kAlign) BlockHeader {
  std::size_t size;  // payload bytes, a multiple of kAlign
  bool free;
};
static_assert(sizeof(BlockHeader) == kAlign, "the header keeps payloads aligned");

alignas(kAlign) unsigned char arena[kArenaSize];
bool arenaReady = false;

BlockHeader* First() { return reinterpret_cast<BlockHeader*>(arena); }
BlockHeader* Next(BlockHeader* b) {
  return reinterpret_cast<BlockHeader*>(reinterpret_cast<unsigned char*>(b + 1) + b->size);
}
bool InArena(const void* p) { return p >= arena + sizeof(BlockHeader) && p < arena + kArenaSize; }
BlockHeader* End() { return reinterpret_cast<BlockHeader*>(arena + kArenaSize); }

void* Allocate(std::size_t size) {
  if (!arenaReady) {
    First()->size = kArenaSize - sizeof(BlockHeader);
    First()->free = true;
    arenaReady = true;
  }
  if (size > kArenaSize) return nullptr;
  const std::size_t need = size == 0 ? kAlign : (size + kAlign - 1) & ~(kAlign - 1);
  for (BlockHeader* b = First(); b != End(); b = Next(b)) {
    if (!b->free || b->size < need) continue;
    if (b->size >= need + sizeof(BlockHeader) + kAlign) {
      auto* rest = reinterpret_cast<BlockHeader*>(reinterpret_cast<unsigned char*>(b + 1) + need);
      rest->size = b->size - need - sizeof(BlockHeader);
      rest->free = true;
      b->size = need;
    }
    b->free = false;
    return b + 1;
  }
  return nullptr;
}

void Release(void* block) {
  if (block == nullptr || !InArena(block)) return;
  static_cast<BlockHeader*>(block)[-1].free = true;
  for (BlockHeader* b = First(); b != End(); b = Next(b)) {
    while (b->free && Next(b) != End() && Next(b)->free) b->size += sizeof(BlockHeader) + Next(b)->size;
  }
}

}  // namespace

const std::nothrow_t std::nothrow{};

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
