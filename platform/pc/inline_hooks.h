// What the inline platform operations (inline_ports.h) reach outside themselves: the access
// record, told of each device load or store, port reading and BIOS-area read while it is
// kept, and the built-in PCI BIOS, which answers BIOS-area reads of its directory while it is
// in use. Kept apart from record.h and builtin_pci_bios.h so that the inline operations can
// reach them from platform/platform.h. Each is a flag tested first: off, one load and a branch.
#pragma once

#include <cstdint>

// Whether the record is being kept; the platform operations test it before they call a hook.
extern bool pcRecordOn;

void PcRecordDeviceRead(std::uint32_t physical, std::uint32_t value);
void PcRecordDeviceWrite(std::uint32_t physical, std::uint32_t value);
void PcRecordPortIn(std::uint16_t port, std::uint8_t value);
void PcRecordBiosRead(std::uint32_t physical, std::uint32_t width, std::uint32_t value);

// Whether the built-in PCI BIOS is in use (builtin_pci_bios.h).
extern bool pcBuiltInPciBiosOn;

// The platform's BIOS-area reads while it is: true, with the byte, where the built-in
// directory (or a hidden firmware directory) answers instead of the BIOS area.
bool PcBuiltInBiosAreaByte(std::uint32_t physical, std::uint8_t& value);
// The same for a 32-bit word that has any byte answered so (the others read from the area).
bool PcBuiltInBiosAreaDword(std::uint32_t physical, std::uint32_t& value);
