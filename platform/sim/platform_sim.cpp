// Host backend of the platform layer: every operation goes to the current simulated machine.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sanitizer/asan_interface.h>

#include "platform/platform.h"
#include "platform/runtime.h"
#include "sim/machine.h"

namespace {

sim::Machine& M() {
  sim::Machine* m = sim::Machine::Current();
  if (m == nullptr) {
    std::fputs("platform: no simulated machine is running\n", stderr);
    std::abort();
  }
  return *m;
}

}  // namespace

namespace platform {

std::uint8_t ReadBiosByte(std::uint32_t physical) { return M().BiosRead8(physical); }
std::uint32_t ReadBiosDword(std::uint32_t physical) { return M().BiosRead32(physical); }
// As on the PC, a data selector left 0 is our flat one: the BIOS sees what it would see there.
void FarCall32(std::uint32_t entry, BiosRegisters& regs) {
  if (regs.ds == 0) regs.ds = FlatDataSelector();
  if (regs.es == 0) regs.es = FlatDataSelector();
  M().FarCall32(entry, regs);
}
void Interrupt1A(BiosRegisters& regs) { M().Interrupt1A(regs); }
std::uint32_t ReadDevice32(std::uint32_t physical) { return M().MmioRead32(physical); }
void WriteDevice32(std::uint32_t physical, std::uint32_t value) { M().MmioWrite32(physical, value); }
std::uint8_t InPort8(std::uint16_t port) { return M().PortIn8(port); }
std::uint32_t PhysicalAddressOf(const void* block, std::uint32_t size) {
  return M().PlatformPhysicalAddress(block, size);
}
std::uint16_t FlatDataSelector() { return sim::Machine::kFlatDataSelector; }
// The runtime's port output (its start-up's timer set-up) goes to the machine's ports.
void OutPort8(std::uint16_t port, std::uint8_t value) { M().PortOut8(port, value); }
std::uint16_t BiosDataSelector() { return sim::Machine::kBiosDataSelector; }

}  // namespace platform

// The system's heap is `new (std::nothrow)`. On the simulated machine the current machine's
// heap model decides whether an allocation succeeds, so that exhaustion can be part of a run,
// and what lies after the block, and it records the block it handed out. The storage itself
// comes from the ordinary allocator, in the same form, so that `delete` and `delete[]` pair
// with it; their release reaches the heap model through the heap seam (heap_seam.cpp).
namespace {

void* Allocate(std::size_t size, bool array) noexcept {
  sim::Machine* m = sim::Machine::Current();
  if (m != nullptr) {
    const bool granted = m->AllowAllocation(size);
    m->NoteAllocation(size, granted);
    if (!granted) return nullptr;
  }
  const std::size_t extra = m != nullptr ? m->heap.beyondBlock.size() : 0;
  void* block = nullptr;
  try {
    block = array ? ::operator new[](size + extra) : ::operator new(size + extra);
  } catch (...) {
    return nullptr;
  }
  if (extra != 0) {
    auto* beyond = static_cast<std::uint8_t*>(block) + size;
    std::memcpy(beyond, m->heap.beyondBlock.data(), extra);
    ASAN_POISON_MEMORY_REGION(beyond, extra);
  }
  if (m != nullptr) m->NoteBlockHandedOut(reinterpret_cast<std::uintptr_t>(block), size, m->heap.allocations);
  return block;
}

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, false); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }
