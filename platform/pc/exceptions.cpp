// Processor exceptions: the interrupt descriptor table and the report of an exception.
#include <cstdint>
#include <cstdio>

#include "platform/pc/pc_runtime.h"
#include "platform/pc/runtime_parts.h"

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
// Loaded by start-up and again after every return from real mode.
TableRegister pc_idtr;
[[noreturn]] void pc_exception(const ExceptionFrame* frame);
}

// Every vector leads to its stub, and every stub to pc_exception. Interrupts stay disabled
// for the whole run, so only processor exceptions (and a stray software interrupt) arrive.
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

void PcInstallExceptionHandlers() {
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

void pc_exception(const ExceptionFrame* frame) {
  const char* name = frame->vector < kNamedExceptions ? kExceptionNames[frame->vector] : "interrupt";
  PcConsoleKeepNextLine();  // the verdict quotes the line that names the exception
  std::printf("%sprocessor exception %lu (%s) at %04lx:%08lx, error code %08lx\n", PcConsoleAtLineStart() ? "" : "\n",
              static_cast<unsigned long>(frame->vector), name, static_cast<unsigned long>(frame->cs & kLow16),
              static_cast<unsigned long>(frame->eip), static_cast<unsigned long>(frame->errorCode));
  PcExit(kPcExceptionStatus);
}
