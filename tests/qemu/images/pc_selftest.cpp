// pc-selftest: exercises the PC runtime on the machine itself. The first argument picks the
// part; each part prints its results for tests/qemu to compare.
//
//   format | args ... | divide | screen | mono | strings | heap | status N | halt
//   exception ud|de|gp|np|ss|ts|pf   (see Exception below)
//   config BUS DEVFN   (hexadecimal): the function's header through configuration
//                      mechanism 1 (ports CF8h/CFCh), without the BIOS
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/pc/backend_parts.h"
#include "platform/pc/pc_backend.h"
#include "platform/pc/runtime/pc_runtime.h"

namespace {

constexpr int kUsage = 2;

// A low physical address, passed through an empty asm statement: the compiler takes an
// address this low for an offset from a null pointer.
std::uintptr_t Launder(std::uintptr_t address) {
  asm("" : "+r"(address));
  return address;
}

int Format() {
  // One line per case: the conversion in brackets, then what printf returned.
  int n = 0;
  n = std::printf("[%d|%i|%d|%d]", 0, 42, -42, static_cast<int>(0x80000000u));
  std::printf(" %d\n", n);
  n = std::printf("[%u|%u|%lu]", 0u, 4294967295u, 123456789ul);
  std::printf(" %d\n", n);
  n = std::printf("[%x|%X|%08lx|%lx|%8x|%-8x|]", 0xbeefu, 0xbeefu, 0x1234ul, 0xdeadbeeful, 0xabcu, 0xabcu);
  std::printf(" %d\n", n);
  n = std::printf("[%5d|%-5d|%05d|%05d|%-5d|%1d]", 42, 42, 42, -42, -42, 12345);
  std::printf(" %d\n", n);
  n = std::printf("[%c|%3c|%-3c|]", 'a', 'b', 'c');
  std::printf(" %d\n", n);
  n = std::printf("[%s|%6s|%-6s|%2s|%s]", "abc", "abc", "abc", "abcdef", "");
  std::printf(" %d\n", n);
  n = std::printf("[%%|100%%|tab\there]");
  std::printf(" %d\n", n);
  // Conversions printf does not have are shown as written and take no argument; a format may
  // end in a lone %. (Through a volatile pointer, so that the compiler's format check lets
  // them through.)
  const char* volatile format = "[%y|%-5q|%d|%]";
  n = std::printf(format, 7);
  std::printf(" %d\n", n);
  format = "[ends with %";
  n = std::printf(format, 7);
  std::printf(" %d\n", n);
  return 0;
}

// 64-bit division through the runtime's helpers; the operands pass through volatile
// variables so that the compiler cannot fold the results.
int Divide() {
  struct Case {
    std::uint64_t a, b;
  };
  static const Case kCases[] = {
      {0, 1}, {7, 2}, {0xFFFFFFFFFFFFFFFFull, 1}, {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFull},
      {0x123456789ABCDEFull, 0x1000}, {0x123456789ABCDEFull, 0x100000001ull}, {48000ull * 1000000, 44100},
      {0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull}, {5, 0x100000000ull}, {0xFFFFFFFF00000000ull, 0xFFFFFFFF00000000ull},
  };
  for (const Case& c : kCases) {
    volatile std::uint64_t a = c.a;
    volatile std::uint64_t b = c.b;
    const std::uint64_t q = a / b;
    const std::uint64_t r = a % b;
    const auto sa = static_cast<std::int64_t>(c.a);
    const auto sb = static_cast<std::int64_t>(c.b);
    volatile std::int64_t x = sa;
    volatile std::int64_t y = sb;
    const std::int64_t sq = y == -1 ? -x : x / y;  // INT64_MIN / -1 overflows
    const std::int64_t sr = y == -1 ? 0 : x % y;
    std::printf("%08lx%08lx %08lx%08lx %08lx%08lx %08lx%08lx\n", static_cast<unsigned long>(q >> 32),
                static_cast<unsigned long>(q), static_cast<unsigned long>(r >> 32), static_cast<unsigned long>(r),
                static_cast<unsigned long>(static_cast<std::uint64_t>(sq) >> 32), static_cast<unsigned long>(sq),
                static_cast<unsigned long>(static_cast<std::uint64_t>(sr) >> 32), static_cast<unsigned long>(sr));
  }
  return 0;
}

// The screen as a terminal: more rows than it has (scrolling), tab stops, carriage return,
// backspace, a row longer than 80 columns, a row of exactly 80; then the hardware cursor's position as read
// back from the CRT controller.
int Screen() {
  constexpr int kLines = 20;
  constexpr int kLongRow = 85;
  constexpr int kFullRow = 80;
  for (int i = 1; i <= kLines; ++i) std::printf("line %d\n", i);
  std::printf("a\tb\tc\n1234567\tx\n12345678\tx\n");
  std::printf("abcdef\rXY\nabc\bZ\n");
  for (int i = 0; i < kLongRow; ++i) std::printf("w");
  // A row of exactly 80 characters and its newline take one row, not two.
  std::printf("\n");
  for (int i = 0; i < kFullRow; ++i) std::printf("x");
  std::printf("\nend");
  constexpr std::uint16_t kCrtcIndex = 0x3D4;
  constexpr std::uint16_t kCrtcData = 0x3D5;
  pc::Out8(kCrtcIndex, 0x0E);
  const unsigned high = pc::In8(kCrtcData);
  pc::Out8(kCrtcIndex, 0x0F);
  const unsigned position = (high << 8) | pc::In8(kCrtcData);
  std::printf("\ncursor=%u,%u\n", position / 80, position % 80);
  return 0;
}

// A monochrome adapter, as a VGA emulates one: the BIOS data area says mode 7 with the CRT
// controller at 3B4h, the miscellaneous output register selects the 3Bxh ports, and the
// graphics controller maps the text memory at B0000h. The screen is set up again from the
// data area, written in the colours the runtime uses, and the cursor read back at 3B4h.
int Mono() {
  *reinterpret_cast<volatile std::uint8_t*>(Launder(0x449)) = 7;
  *reinterpret_cast<volatile std::uint16_t*>(Launder(0x463)) = 0x3B4;
  pc::Out8(0x3C2, static_cast<std::uint8_t>(pc::In8(0x3CC) & ~1u));  // CRTC at 3B4h
  pc::Out8(0x3CE, 0x06);
  pc::Out8(0x3CF, static_cast<std::uint8_t>((pc::In8(0x3CF) & ~0x0Cu) | 0x08));  // memory map B0000h-B7FFFh
  PcScreenInit();
  std::printf("mono\n");
  PcScreenSetAttribute(kPcTextBad);
  std::printf("reverse\n");
  PcScreenSetAttribute(kPcTextBright);
  std::printf("bright\n");
  PcScreenSetAttribute(kPcTextNormal);
  pc::Out8(0x3B4, 0x0E);
  const unsigned high = pc::In8(0x3B5);
  pc::Out8(0x3B4, 0x0F);
  const unsigned position = (high << 8) | pc::In8(0x3B5);
  std::printf("cursor=%u,%u\n", position / 80, position % 80);
  return 0;
}

int Args(int argc, char** argv) {
  std::printf("argc=%d\n", argc);
  for (int i = 0; i < argc; ++i) std::printf("argv[%d]=[%s]\n", i, argv[i]);
  std::printf("argv[argc]=%s\n", argv[argc] == nullptr ? "null" : "set");
  return 0;
}

int Sign(int x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }

int Strings() {
  std::printf("strcmp=%d %d %d %d %d\n", Sign(std::strcmp("abc", "abc")), Sign(std::strcmp("abc", "abd")),
              Sign(std::strcmp("abd", "abc")), Sign(std::strcmp("ab", "abc")), Sign(std::strcmp("\xff", "a")));
  std::printf("strncmp=%d %d %d %d\n", Sign(std::strncmp("abcx", "abcy", 3)), Sign(std::strncmp("abcx", "abcy", 4)),
              Sign(std::strncmp("ab", "abc", 5)), Sign(std::strncmp("x", "y", 0)));
  std::printf("strlen=%u %u\n", static_cast<unsigned>(std::strlen("")), static_cast<unsigned>(std::strlen("hello")));
  char buffer[12];
  std::memset(buffer, '-', sizeof buffer - 1);
  buffer[sizeof buffer - 1] = '\0';
  std::memcpy(buffer + 2, "copy", 4);
  std::printf("memcpy/memset=[%s]\n", buffer);
  return 0;
}

bool Aligned(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0; }

int Heap() {
  auto* a = new (std::nothrow) std::uint8_t[100];
  auto* b = new (std::nothrow) std::uint8_t[8191];
  auto* c = new (std::nothrow) std::uint32_t;
  std::printf("allocated=%d\n", a && b && c);
  std::printf("aligned=%d\n", Aligned(a) && Aligned(b) && Aligned(c));
  std::printf("distinct=%d\n", a != b && static_cast<void*>(b) != c && static_cast<void*>(a) != c);
  // Each block is its own: filling one leaves its neighbours as they were.
  std::memset(a, 0xAA, 100);
  std::memset(b, 0xBB, 8191);
  *c = 0x12345678u;
  bool intact = *c == 0x12345678u && a[99] == 0xAA && b[0] == 0xBB && b[8190] == 0xBB;
  std::printf("intact=%d\n", intact);
  delete[] b;
  auto* d = new (std::nothrow) std::uint8_t[8000];
  std::printf("reused=%d\n", d == b);
  auto* huge = new (std::nothrow) std::uint8_t[2u << 20];
  std::printf("exhausted=%d\n", huge == nullptr);
  delete[] a;
  delete c;
  delete[] d;
  // With everything released the neighbours have merged again: most of the arena is one block.
  auto* big = new (std::nothrow) std::uint8_t[1000000];
  std::printf("merged=%d\n", big != nullptr);
  delete[] big;
  auto* zero = new (std::nothrow) std::uint8_t[0];
  std::printf("zero_size=%d\n", zero != nullptr);
  delete[] zero;
  delete static_cast<int*>(nullptr);
  return 0;
}

// Configuration mechanism 1: the address register selects bus, device/function and dword.
constexpr std::uint16_t kConfigAddress = 0xCF8;
constexpr std::uint16_t kConfigData = 0xCFC;
constexpr std::uint32_t kConfigEnable = 0x80000000u;
constexpr std::uint32_t kRegId = 0x00;
constexpr std::uint32_t kRegCommand = 0x04;
constexpr std::uint32_t kRegBar0 = 0x10;
constexpr std::uint32_t kRegInterrupt = 0x3C;
constexpr int kBarCount = 6;

void Out32(std::uint16_t port, std::uint32_t value) { asm volatile("outl %%eax, %%dx" : : "a"(value), "d"(port)); }

std::uint32_t ConfigRead(std::uint32_t bus, std::uint32_t devFn, std::uint32_t reg) {
  Out32(kConfigAddress, kConfigEnable | (bus << 16) | (devFn << 8) | reg);
  return pc::In32(kConfigData);
}

std::uint32_t Hex(const char* text) {
  std::uint32_t v = 0;
  for (; *text != '\0'; ++text) {
    const char c = *text;
    const std::uint32_t d = c >= '0' && c <= '9' ? static_cast<std::uint32_t>(c - '0')
                            : c >= 'a' && c <= 'f' ? static_cast<std::uint32_t>(c - 'a' + 10)
                                                   : static_cast<std::uint32_t>(c - 'A' + 10);
    v = v * 16 + d;
  }
  return v;
}

int Config(const char* busText, const char* devFnText) {
  const std::uint32_t bus = Hex(busText);
  const std::uint32_t devFn = Hex(devFnText);
  const std::uint32_t id = ConfigRead(bus, devFn, kRegId);
  std::printf("vendor=%04lx\n", static_cast<unsigned long>(id & 0xFFFF));
  std::printf("device=%04lx\n", static_cast<unsigned long>(id >> 16));
  std::printf("command=%02lx\n", static_cast<unsigned long>(ConfigRead(bus, devFn, kRegCommand) & 0xFF));
  for (int i = 0; i < kBarCount; ++i) {
    std::printf("bar%d=%08lx\n", i,
                static_cast<unsigned long>(ConfigRead(bus, devFn, kRegBar0 + 4 * static_cast<std::uint32_t>(i))));
  }
  const std::uint32_t interrupt = ConfigRead(bus, devFn, kRegInterrupt);
  std::printf("interrupt_line=%02lx\n", static_cast<unsigned long>(interrupt & 0xFF));
  std::printf("interrupt_pin=%02lx\n", static_cast<unsigned long>((interrupt >> 8) & 0xFF));
  return 0;
}

int Status(const char* text) {
  int n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) n = n * 10 + (*text - '0');
  return n;
}

// Processor exceptions, each from an instruction at a global label (pc_selftest_fault_KIND)
// that tests/qemu finds in the image's symbols. Before the faulting instruction the general
// registers hold known values (EAX the selector or address the fault is about), so that the
// report's registers can be checked too:
//   ud, de   invalid opcode, divide by zero (no error code)
//   gp       a data segment load beyond the GDT's limit: #GP, error code the selector 0FF8h
//   np       a data segment load of a descriptor marked not present: #NP, error code 0050h
//   ss       a stack segment load of a descriptor marked not present: #SS, error code 0058h
//   ts       a jump to a TSS whose limit is below the 104 bytes of a 32-bit TSS: #TS, 0060h
//   pf       with paging on, a write to a page marked not present: #PF, error code 0002h
//            (write, page not present, ring 0), CR2 pc_selftest_unmapped_page + 123h
#define SELFTEST_REGISTERS                                                            \
  "movl $0x0b0b0b0b, %%ebx\n movl $0x0c0c0c0c, %%ecx\n movl $0x0d0d0d0d, %%edx\n" \
  "movl $0x05050505, %%esi\n movl $0x0e0e0e0e, %%edi\n movl $0x0b0e0b0e, %%ebp\n"
#define SELFTEST_FAULT(kind, setup, instruction)                                                      \
  asm volatile(setup "\npushl %%ebp\n" SELFTEST_REGISTERS ".globl pc_selftest_fault_" kind                 \
               "\npc_selftest_fault_" kind ":\n" instruction "\npopl %%ebp"                              \
               :                                                                                      \
               :                                                                                      \
               : "eax", "ebx", "ecx", "edx", "esi", "edi", "memory")

// The runtime's descriptors (copied), then those the faults need. The GDT's limit is that of
// this table: 16 descriptors, selectors up to 0078h.
constexpr int kOwnGdtSize = 16;
constexpr std::uint64_t kNotPresentData = 0x00CF12000000FFFFull;  // writable data, present bit clear
constexpr int kNotPresentIndex = 0x50 / 8;
constexpr int kNotPresentStackIndex = 0x58 / 8;
constexpr int kShortTssIndex = 0x60 / 8;
constexpr std::uint32_t kShortTssLimit = 0x20;
alignas(8) std::uint64_t ownGdt[kOwnGdtSize];
alignas(16) std::uint8_t shortTss[kShortTssLimit + 1];

struct [[gnu::packed]] TableRegister {
  std::uint16_t limit;
  std::uint32_t base;
};

void LoadOwnGdt() {
  TableRegister runtime{};
  asm volatile("sgdt %0" : "=m"(runtime));
  std::memcpy(ownGdt, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(runtime.base)), runtime.limit + 1u);
  ownGdt[kNotPresentIndex] = kNotPresentData;
  ownGdt[kNotPresentStackIndex] = kNotPresentData;
  // An available 32-bit TSS (type 9), present, ring 0, limit 20h.
  const auto base = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(shortTss));
  ownGdt[kShortTssIndex] = kShortTssLimit | ((base & 0xFFFFFFull) << 16) | (0x89ull << 40) | ((base >> 24) << 56);
  const TableRegister own{sizeof ownGdt - 1, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ownGdt))};
  asm volatile("lgdt %0" : : "m"(own));
}

// Paging: the first 16 MB mapped to themselves in 4 KB pages (an i486 has no larger ones),
// one page left out.
constexpr std::uint32_t kPageSize = 4096;
constexpr int kPageTables = 4;
constexpr std::uint32_t kPageEntries = 1024;
constexpr std::uint32_t kPresentWritable = 0x3;
constexpr std::uint32_t kCr0Paging = 0x80000000u;
alignas(4096) std::uint32_t pageDirectory[kPageEntries];
alignas(4096) std::uint32_t pageTables[kPageTables][kPageEntries];

}  // namespace

extern "C" {
alignas(4096) std::uint8_t pc_selftest_unmapped_page[4096];
extern const std::uint8_t __image_end[];
}

namespace {

bool EnablePaging() {
  constexpr std::uint32_t kMapped = kPageTables * kPageEntries * kPageSize;
  if (reinterpret_cast<std::uintptr_t>(__image_end) > kMapped) return false;
  for (std::uint32_t t = 0; t < kPageTables; ++t) {
    for (std::uint32_t e = 0; e < kPageEntries; ++e) pageTables[t][e] = (t * kPageEntries + e) * kPageSize | kPresentWritable;
    pageDirectory[t] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pageTables[t])) | kPresentWritable;
  }
  const auto unmapped = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pc_selftest_unmapped_page));
  pageTables[unmapped / (kPageEntries * kPageSize)][(unmapped / kPageSize) % kPageEntries] = 0;
  const auto directory = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pageDirectory));
  std::uint32_t cr0 = 0;
  asm volatile("movl %0, %%cr3" : : "r"(directory) : "memory");
  asm volatile("movl %%cr0, %0" : "=r"(cr0));
  asm volatile("movl %0, %%cr0; jmp 1f; 1:" : : "r"(cr0 | kCr0Paging) : "memory");
  return true;
}

// Not inlined: the fault labels then lie inside this function only, and the symbol nearest
// to any other code of the program stays its own function.
[[gnu::noinline]] int Exception(const char* kind) {
  const bool segments = std::strcmp(kind, "gp") == 0 || std::strcmp(kind, "np") == 0 || std::strcmp(kind, "ss") == 0 ||
                        std::strcmp(kind, "ts") == 0;
  if (segments) LoadOwnGdt();
  if (std::strcmp(kind, "pf") == 0 && !EnablePaging()) {
    std::printf("the image reaches past the 16 MB that the page tables map\n");
    return kUsage;
  }
  std::printf("before the fault");
  if (std::strcmp(kind, "ud") == 0) SELFTEST_FAULT("ud", "movl $0x0a0a0a0a, %%eax", "ud2");
  if (std::strcmp(kind, "de") == 0) SELFTEST_FAULT("de", "xorl %%eax, %%eax", "divl %%eax");
  if (std::strcmp(kind, "gp") == 0) SELFTEST_FAULT("gp", "movl $0x0ff8, %%eax", "movw %%ax, %%fs");
  if (std::strcmp(kind, "np") == 0) SELFTEST_FAULT("np", "movl $0x0050, %%eax", "movw %%ax, %%fs");
  if (std::strcmp(kind, "ss") == 0) SELFTEST_FAULT("ss", "movl $0x0058, %%eax", "movw %%ax, %%ss");
  if (std::strcmp(kind, "ts") == 0) SELFTEST_FAULT("ts", "movl $0x0060, %%eax", "ljmp $0x0060, $0");
  if (std::strcmp(kind, "pf") == 0) {
    SELFTEST_FAULT("pf", "movl $pc_selftest_unmapped_page + 0x123, %%eax", "movl %%ebx, (%%eax)");
  }
  return kUsage;
}

}  // namespace

extern const char kPcProgramName[] = "pc-selftest";

int PcProgramMain(int argc, char** argv) {
  const char* part = argc > 1 ? argv[1] : "";
  if (std::strcmp(part, "format") == 0) return Format();
  if (std::strcmp(part, "args") == 0) return Args(argc, argv);
  if (std::strcmp(part, "divide") == 0) return Divide();
  if (std::strcmp(part, "screen") == 0) return Screen();
  if (std::strcmp(part, "mono") == 0) return Mono();
  if (std::strcmp(part, "strings") == 0) return Strings();
  if (std::strcmp(part, "heap") == 0) return Heap();
  if (std::strcmp(part, "status") == 0 && argc > 2) return Status(argv[2]);
  if (std::strcmp(part, "exception") == 0 && argc > 2) return Exception(argv[2]);
  if (std::strcmp(part, "config") == 0 && argc > 3) return Config(argv[2], argv[3]);
  if (std::strcmp(part, "halt") == 0) {
    std::printf("halted\n");
    for (;;) asm volatile("cli; hlt");
  }
  std::printf("usage: %s format|args ...|divide|screen|mono|strings|heap|status N|exception ud|de|gp|np|ss|ts|pf|config BUS DEVFN|halt\n", argv[0]);
  return kUsage;
}
