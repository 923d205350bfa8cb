// The built-in PCI BIOS: where the firmware has no BIOS32 Service Directory (a UEFI PC), the
// backend provides one before the program runs, as a compatibility module gives an old
// program the BIOS it expects. Its directory is seen in the BIOS area at
// kPcBuiltInDirectoryAddress through the platform's BIOS-area reads (the firmware's memory
// is never written); its directory entry and its PCI service entry are code of the image,
// called by the 32-bit far call as any BIOS is, and answer over configuration mechanism #1:
//   directory: EAX "$PCI", BL 0: AL 00h, EBX base, ECX length, EDX entry offset; another
//        service 80h, another function 81h;
//   B101 installation check: AH 00h, AL 01h (mechanism #1, no special cycles), BX 0210h,
//        CL the last bus (the highest subordinate bus of any bridge), EDX "PCI ";
//   B102 find device (CX device, DX vendor, SI index), B103 find class (ECX bits 23-0, SI
//        index): BH bus, BL device/function; 83h for vendor FFFFh, 86h when there is none;
//   B108-B10D configuration reads into CL/CX/ECX and writes from them, of BH bus, BL
//        device/function, DI register: 87h for a register that is 256 or more or not aligned
//        to the width; a location with no function reads all ones and ignores writes (the
//        master abort of mechanism #1);
//   B10E routing options: 81h (there is no routing table to give); B10F set interrupt, B106
//        special cycle and any other function: 81h.
// Results as the PCI BIOS standard gives them: carry clear and AH 00h on success, carry set
// and the code in AH on failure; every other register as it was, but for the outputs named.
// Software interrupt 1Ah answers from the same functions while the built-in one is in use.
//
// The runtime word pcibios= chooses: auto (the default) uses it where the loader handed over
// a framebuffer instead of the text screen (GRUB's EFI build) and the BIOS area holds no
// directory; builtin uses it on any PC, and the firmware's directories are then hidden from
// the program; firmware never uses it.
#pragma once

#include <cstdint>

#include "platform/pc/inline_hooks.h"
#include "platform/platform.h"

// Where the program's scan finds the built-in directory (the first paragraph it examines).
inline constexpr std::uint32_t kPcBuiltInDirectoryAddress = 0xE0000;

// Start-up, once the consoles and the runtime words are set up: decides and installs.
void PcBuiltInPciBiosSetUp();

// Whether the program runs on the built-in PCI BIOS.
bool PcBuiltInPciBiosInUse();

// (The platform's BIOS-area reads while it is in use: inline_hooks.h.)

// Software interrupt 1Ah: true when the built-in PCI BIOS answered it.
bool PcBuiltInInterrupt1A(platform::BiosRegisters& regs);

// The two services with a register set, as their entries call them; true for carry.
bool PcBuiltInBios32Service(platform::BiosRegisters& regs);
bool PcBuiltInPciService(platform::BiosRegisters& regs);
