// The PC backend of the platform layer: flat 32-bit protected mode, linear == physical.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/pc/builtin_pci_bios.h"
#include "platform/pc/pc_backend.h"
#include "platform/pc/record.h"
#include "platform/platform.h"

namespace {

// The register block that pc_far_call32 and the real-mode thunk read and write.
struct CallBlock {
  std::uint32_t eax, ebx, ecx, edx, esi, edi;
  std::uint16_t ds, es;
  std::uint32_t eflags;
};
static_assert(offsetof(CallBlock, edi) == 20 && offsetof(CallBlock, ds) == 24 && offsetof(CallBlock, es) == 26 &&
                  offsetof(CallBlock, eflags) == 28,
              "start.S addresses the block by these offsets");

constexpr std::uint32_t kCarryFlag = 0x1;
// The BIOS area as the real-mode segment F000h sees it: the base and limit of our BIOS code
// and data selectors.
constexpr std::uint32_t kBiosSegmentBase = 0xF0000;
constexpr std::uint32_t kBiosSegmentSize = 0x10000;

// The routing-options function (AX B10Eh) and its descriptor: u16 size, u32 offset, u16
// selector.
constexpr std::uint32_t kRoutingOptionsAx = 0xB10E;
constexpr std::uint32_t kAxMask = 0xFFFF;
constexpr std::uint32_t kAhShift = 8;
constexpr std::uint32_t kAhMask = 0xFF;
struct [[gnu::packed]] RouteDescriptor {
  std::uint16_t size;
  std::uint32_t offset;
  std::uint16_t selector;
};
// In the bounce area the descriptor comes first and the table follows it at this offset.
constexpr std::uint32_t kBounceTableOffset = 16;
constexpr std::uint32_t kBounceSize = 0x10000;
constexpr std::uint32_t kBounceTableCapacity = kBounceSize - kBounceTableOffset;

}  // namespace

extern "C" {
void pc_far_call32(std::uint32_t offset, std::uint32_t selector, CallBlock* block);
void pc_int1a_call();
// The real-mode thunk as assembled, its register block and GDT-register slot inside it, and
// the conventional-memory address it runs from (an absolute symbol).
extern char pc_rm_begin[];
extern char pc_rm_end[];
extern char pc_rm_gdtr[];
extern char pc_rm_regs[];
extern char pc_rm_base[];
extern char pc_sel_data32[];
extern char pc_sel_biosdata[];
extern char pc_sel_bioscode[];
extern char pc_sel_buffer[];
extern char pc_sel_bounce[];
extern std::uint8_t pc_bounce_area[];
extern std::uint8_t pc_gdt_buffer[8];
}

namespace {

CallBlock ToBlock(const platform::BiosRegisters& regs) {
  return CallBlock{regs.eax, regs.ebx, regs.ecx, regs.edx, regs.esi, regs.edi, regs.ds, regs.es, 0};
}

void FromBlock(const CallBlock& block, platform::BiosRegisters& regs) {
  regs.eax = block.eax;
  regs.ebx = block.ebx;
  regs.ecx = block.ecx;
  regs.edx = block.edx;
  regs.esi = block.esi;
  regs.edi = block.edi;
  regs.ds = block.ds;
  regs.es = block.es;
  regs.carry = (block.eflags & kCarryFlag) != 0;
}

std::uint16_t SymbolValue16(const char* symbol) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(symbol));
}

// A BIOS that reads the routing descriptor in its 16-bit form (u16 size, u16 offset, u16
// segment) even from the 32-bit entry takes the high half of a 32-bit offset as a selector.
// The call is therefore made on a copy in the bounce area, whose linear address is
// SEL_BOUNCE:0000: there the descriptor's offset (bounce + 16) read as 16:16 is
// SEL_BOUNCE:0010, the same bytes that the flat selector names at bounce + 16. ES is
// SEL_BOUNCE with EDI 0, which names the descriptor either way. Afterwards the size goes back
// to the caller's descriptor and, on success, as much of the table as the caller's buffer
// holds to the caller's buffer.
// A descriptor whose table the bounce can hand back: flat, or no table at all.
bool Bounceable(std::uint32_t descriptor) {
  const auto* caller = reinterpret_cast<const RouteDescriptor*>(static_cast<std::uintptr_t>(descriptor));
  return caller->size == 0 || caller->selector == platform::FlatDataSelector();
}

void CallRoutingOptionsBounced(std::uint32_t offset, std::uint32_t selector, CallBlock& block) {
  auto* caller = reinterpret_cast<RouteDescriptor*>(static_cast<std::uintptr_t>(block.edi));
  auto* bounce = reinterpret_cast<RouteDescriptor*>(pc_bounce_area);
  const std::uint32_t bounceBase = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pc_bounce_area));
  const std::uint16_t callerSize = caller->size;
  bounce->size = static_cast<std::uint16_t>(callerSize < kBounceTableCapacity ? callerSize : kBounceTableCapacity);
  bounce->offset = bounceBase + kBounceTableOffset;
  bounce->selector = platform::FlatDataSelector();
  const std::uint32_t callerTable = caller->offset;
  block.es = SymbolValue16(pc_sel_bounce);
  block.edi = 0;
  pc_far_call32(offset, selector, &block);
  const std::uint16_t returned = bounce->size;
  caller->size = returned;
  if (((block.eax >> kAhShift) & kAhMask) == 0) {
    const std::uint16_t count = callerSize < returned ? callerSize : returned;
    std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(callerTable)), pc_bounce_area + kBounceTableOffset, count);
  }
}

// The thunk's copy in conventional memory, placed on first use.
char* thunk = nullptr;

char* InstalledThunk() {
  if (thunk == nullptr) {
    char* low = pc_rm_base;
    std::memcpy(low, pc_rm_begin, static_cast<std::size_t>(pc_rm_end - pc_rm_begin));
    asm volatile("sgdt %0" : "=m"(*(low + (pc_rm_gdtr - pc_rm_begin))));
    thunk = low;
  }
  return thunk;
}

}  // namespace

namespace platform {

// ReadBiosByte and ReadBiosDword: inline, in platform/pc/inline_ports.h.

namespace {
void CallBios(std::uint32_t entry, BiosRegisters& regs);
}  // namespace

void FarCall32(std::uint32_t entry, BiosRegisters& regs) {
  if (!pcRecordOn) {
    CallBios(entry, regs);
    return;
  }
  // The registers as the BIOS gets them: our flat selector where the caller left 0.
  BiosRegisters in = regs;
  if (in.ds == 0) in.ds = FlatDataSelector();
  if (in.es == 0) in.es = FlatDataSelector();
  CallBios(entry, regs);
  PcRecordFarCall(entry, in, regs);
}

namespace {

void CallBios(std::uint32_t entry, BiosRegisters& regs) {
  CallBlock block = ToBlock(regs);
  if (block.ds == 0) block.ds = FlatDataSelector();
  if (block.es == 0) block.es = FlatDataSelector();
  // A function that works in the BIOS's own data segment also gets its own code segment:
  // such code computes data offsets from its code offsets, which then stay inside the
  // 64 KB segment. Everything else is called flat.
  const bool segmented = block.ds == BiosDataSelector() && entry >= kBiosSegmentBase &&
                         entry - kBiosSegmentBase < kBiosSegmentSize;
  if (segmented) {
    // A buffer the caller names by flat ES:EDI is named by the same bytes at offset 0 of a
    // segment of its own, for a BIOS that reads only DI.
    if (regs.es == FlatDataSelector() && (block.eax & kAxMask) == kRoutingOptionsAx && Bounceable(block.edi)) {
      CallRoutingOptionsBounced(entry - kBiosSegmentBase, SymbolValue16(pc_sel_bioscode), block);
      block.es = regs.es;
      block.edi = regs.edi;
      FromBlock(block, regs);
      return;
    }
    const bool bufferSegment = regs.es == FlatDataSelector();
    if (bufferSegment) {
      pc_gdt_buffer[2] = static_cast<std::uint8_t>(block.edi);
      pc_gdt_buffer[3] = static_cast<std::uint8_t>(block.edi >> 8);
      pc_gdt_buffer[4] = static_cast<std::uint8_t>(block.edi >> 16);
      pc_gdt_buffer[7] = static_cast<std::uint8_t>(block.edi >> 24);
      block.es = SymbolValue16(pc_sel_buffer);
      block.edi = 0;
    }
    pc_far_call32(entry - kBiosSegmentBase, SymbolValue16(pc_sel_bioscode), &block);
    // The caller gets its own ES:EDI back, not the segment that stood in for it.
    if (bufferSegment) {
      block.es = regs.es;
      block.edi = regs.edi;
    }
  } else {
    pc_far_call32(entry, 0, &block);
  }
  FromBlock(block, regs);
}

}  // namespace

void Interrupt1A(BiosRegisters& regs) {
  const BiosRegisters in = regs;
  if (PcBuiltInInterrupt1A(regs)) {
    if (pcRecordOn) PcRecordInterrupt1A(in, regs);
    return;
  }
  char* low = InstalledThunk();
  auto* block = reinterpret_cast<CallBlock*>(low + (pc_rm_regs - pc_rm_begin));
  *block = ToBlock(regs);
  pc_int1a_call();
  // The real-mode call runs with our segments' real-mode counterparts; ds and es pass
  // through unchanged.
  const std::uint16_t ds = regs.ds;
  const std::uint16_t es = regs.es;
  FromBlock(*block, regs);
  regs.ds = ds;
  regs.es = es;
  if (pcRecordOn) PcRecordInterrupt1A(in, regs);
}

// ReadDevice32, WriteDevice32 and InPort8: inline, in platform/pc/inline_ports.h.

std::uint32_t PhysicalAddressOf(const void* block, std::uint32_t size) {
  const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block));
  if (pcRecordOn) PcRecordPhysicalAddress(address, size);
  return address;
}

std::uint16_t FlatDataSelector() { return SymbolValue16(pc_sel_data32); }
std::uint16_t BiosDataSelector() { return SymbolValue16(pc_sel_biosdata); }

}  // namespace platform
