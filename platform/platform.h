// The only door from the bring-up to the machine it runs on.
//
// Every operation here is a plain free function; a build links exactly one backend:
//   platform/sim/  forwards each operation to the current simulated machine (host build);
//   platform/pc/   is the bare-metal PC: flat 32-bit protected mode, linear == physical.
//
// Nothing else of the system touches memory it does not own, a port or the BIOS.
#pragma once

#include <cstdint>

#include "shared/bios_registers.h"

namespace platform {

// Register set of a BIOS call (shared/bios_registers.h). The caller fills the inputs; the
// call replaces every field with what the BIOS left in it, and sets `carry` from the carry
// flag on return. ds 0 means our own flat data selector; a BIOS function that needs its own
// segment gets BiosDataSelector() in ds.
using BiosRegisters = shared::BiosRegisters;

// One byte, or one 32-bit little-endian word, of the BIOS area (0xE0000 to 0xFFFFF).
std::uint8_t ReadBiosByte(std::uint32_t physical);
std::uint32_t ReadBiosDword(std::uint32_t physical);

// A 32-bit far call into BIOS code at a physical entry address: our code selector is
// pushed and the entry is reached by a near call, so the BIOS's far return comes back here.
// A call with BiosDataSelector() in ds is made in the BIOS's own segment instead, as the
// PCI BIOS allows: the PC far-calls it through a code selector with the same base, and a
// buffer given in es (our flat selector) and edi reaches the BIOS at offset 0 of a segment
// based at the buffer. The routing-options function (B10Eh) with a flat descriptor (or an
// empty buffer) is made on a copy in an area whose descriptor reads the same as 16:16 and as
// the standard's 32-bit form; the size and, on success, the table come back to the caller's
// descriptor and buffer. Our general registers and flags are preserved around the call.
void FarCall32(std::uint32_t entry, BiosRegisters& regs);

// Software interrupt 1Ah, handed to the real-mode BIOS with the low 16 bits of
// eax, ebx, ecx, edx, esi (and edi); outputs as the BIOS leaves them.
void Interrupt1A(BiosRegisters& regs);

// One 32-bit load or store at a physical address of device memory: made exactly once, in
// program order, never cached, merged or dropped.
std::uint32_t ReadDevice32(std::uint32_t physical);
void WriteDevice32(std::uint32_t physical, std::uint32_t value);

// One byte input from an I/O port.
std::uint8_t InPort8(std::uint16_t port);

// The 32-bit physical address of `size` bytes at `block` (a heap block or an object of
// ours), as a bus master or the BIOS reaches it. On the PC this is the address itself.
std::uint32_t PhysicalAddressOf(const void* block, std::uint32_t size);

// Selectors that a BIOS call may need: our flat data segment (base 0, 4 GB), and a data
// segment based at the BIOS area 0xF0000 with a 64 KB limit.
std::uint16_t FlatDataSelector();
std::uint16_t BiosDataSelector();

}  // namespace platform

// A backend may define some of these operations inline (the PC build, where each is one
// instruction): its definitions follow the declarations.
#ifdef BRINGUP_PLATFORM_INLINE_PC
#include "platform/pc/inline_ports.h"
#endif
