// Processor exceptions: the interrupt descriptor table and the report of an exception.
#include <cstdint>
#include <cstdio>

#include "platform/pc/backend_parts.h"
#include "platform/pc/pc_backend.h"

namespace {

struct [[gnu::packed]] TableRegister {
  std::uint16_t limit;
  std::uint32_t base;
};

// What the stubs of start.S leave on the stack: PUSHAD, the vector, the error code (0 where
// the processor pushes none), then the processor's own EIP, CS and EFLAGS. The program runs
// at ring 0 throughout, so no exception switches stacks: the interrupted code's ESP is the
// address just above the processor's EFLAGS.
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
// Returns only for an NMI that arrives once the run has ended (start.S then returns to the
// interrupted code).
void pc_exception(const ExceptionFrame* frame);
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

namespace {

// The exceptions for which the processor pushes an error code (start.S pushes a zero for
// the others, which the report then leaves out).
bool HasErrorCode(std::uint32_t vector) {
  return vector == 8 || (vector >= 10 && vector <= 14) || vector == 17 || vector == 21 || vector == 29 ||
         vector == 30;
}

}  // namespace

// The report: one line that names the exception, where it struck and the processor's error
// code (at most 78 columns, so that it never wraps on an 80-column screen), then the general
// registers, EFLAGS and, for a page fault, the linear address that faulted (CR2).
void pc_exception(const ExceptionFrame* frame) {
  constexpr std::uint32_t kNmi = 2;
  constexpr std::uint32_t kPageFault = 14;
  // After the end (the verdict shown, the halt or the wait for a key) an NMI, which no
  // interrupt flag holds back, changes nothing: the run has its end line and its status.
  if (frame->vector == kNmi && PcRunHasEnded()) return;
  std::uint32_t cr2 = 0;
  if (frame->vector == kPageFault) asm volatile("movl %%cr2, %0" : "=r"(cr2));
  const char* name = frame->vector < kNamedExceptions ? kExceptionNames[frame->vector] : "interrupt";
  PcConsoleKeepNextLine();  // the verdict quotes the line that names the exception
  std::printf("%sprocessor exception %lu (%s) at %04lx:%08lx", PcConsoleAtLineStart() ? "" : "\n",
              static_cast<unsigned long>(frame->vector), name, static_cast<unsigned long>(frame->cs & kLow16),
              static_cast<unsigned long>(frame->eip));
  if (HasErrorCode(frame->vector)) std::printf(", error %04lx", static_cast<unsigned long>(frame->errorCode));
  std::printf("\neax=%08lx ebx=%08lx ecx=%08lx edx=%08lx esi=%08lx edi=%08lx\n", static_cast<unsigned long>(frame->eax),
              static_cast<unsigned long>(frame->ebx), static_cast<unsigned long>(frame->ecx),
              static_cast<unsigned long>(frame->edx), static_cast<unsigned long>(frame->esi),
              static_cast<unsigned long>(frame->edi));
  const auto esp = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&frame->eflags + 1));
  std::printf("ebp=%08lx esp=%08lx eflags=%08lx", static_cast<unsigned long>(frame->ebp), static_cast<unsigned long>(esp),
              static_cast<unsigned long>(frame->eflags));
  if (frame->vector == kPageFault) std::printf(" cr2=%08lx", static_cast<unsigned long>(cr2));
  std::printf("\n");
  PcExit(kPcExceptionStatus);
}
