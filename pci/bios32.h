// Finding the PCI BIOS 32-bit entry point through the BIOS32 Service Directory.
#pragma once

#include <cstdint>

// Linear (= physical) address of the PCI BIOS 32-bit entry point; 0 while none is known.
// Written once at the end of every ScanBios32Directory, read by every PCI BIOS call.
extern std::uint32_t PciBiosEntry;

// Scans 0xE0000-0xFFFEF for BIOS32 Service Directory headers, asks each valid one for the
// PCI service, prints the progress and stores the first entry address found in
// PciBiosEntry. Returns 1 when an entry address was found and no directory contradicted
// it, 0 otherwise.
int ScanBios32Directory();

// Asks the directory whose entry point is at `directoryEntry` for the PCI service and prints
// the outcome. Returns the PCI BIOS entry address (base + entry offset), or 0 when the
// service is reported absent.
std::uint32_t LookupPciBiosService(std::uint32_t directoryEntry);
