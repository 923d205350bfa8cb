// PCI configuration access through the PCI BIOS: the 32-bit entry point found by
// ScanBios32Directory, and two functions through software interrupt 1Ah.
//
// A function is addressed by its bus number and its device/function number (device in
// bits 7..3, function in bits 2..0). The find and configuration operations return 0 when the
// BIOS cleared carry and 1 when it set it; the BIOS's return code in AH is not examined.
// Register numbers go to the BIOS unchanged: it rejects a misaligned or out-of-range one.
#pragma once

#include <cstdint>

// PCI BIOS return codes (AH).
inline constexpr std::uint8_t kPciSuccessful = 0x00;
inline constexpr std::uint8_t kPciFuncNotSupported = 0x81;
inline constexpr std::uint8_t kPciBufferTooSmall = 0x89;

// Descriptor of the data buffer for the interrupt routing table, 32-bit form: the buffer's
// size in bytes (on return: the size the table needs), then its 32-bit offset and selector.
struct [[gnu::packed]] PciRouteBuffer {
  std::uint16_t size;
  std::uint32_t offset;
  std::uint16_t selector;
};
static_assert(sizeof(PciRouteBuffer) == 8, "the BIOS reads the descriptor as 8 packed bytes");

// Finds the first function with the identifiers; location[0] = bus, location[1] =
// device/function. Both bytes are written whatever the outcome.
int FindPciDevice(std::uint8_t location[2], std::uint16_t deviceId, std::uint16_t vendorId);

// Configuration reads store what the BIOS left in the output register, also on failure;
// the value means something only after a result of 0.
int ReadConfigByte(std::uint8_t bus, std::uint8_t devFn, std::uint16_t reg, std::uint8_t& value);
int ReadConfigWord(std::uint8_t bus, std::uint8_t devFn, std::uint16_t reg, std::uint16_t& value);
int ReadConfigDword(std::uint8_t bus, std::uint8_t devFn, std::uint16_t reg, std::uint32_t& value);
int WriteConfigByte(std::uint8_t bus, std::uint8_t devFn, std::uint16_t reg, std::uint8_t value);
int WriteConfigWord(std::uint8_t bus, std::uint8_t devFn, std::uint16_t reg, std::uint16_t value);
int WriteConfigDword(std::uint8_t bus, std::uint8_t devFn, std::uint16_t reg, std::uint32_t value);

// Installation check through interrupt 1Ah: 1 when the BIOS answers with the "PCI "
// signature, return code 0 and carry clear, else 0.
int PciBiosPresent();

// FindPciDevice through interrupt 1Ah.
int FindPciDeviceInt1A(std::uint8_t location[2], std::uint16_t deviceId, std::uint16_t vendorId);

// Asks for the interrupt routing table into the buffer that `buffer` describes. Returns the
// BIOS's return code: kPciSuccessful, or kPciBufferTooSmall with buffer.size set to what the
// table needs.
std::uint8_t GetIrqRoutingOptions(PciRouteBuffer& buffer);

// The INTA# link value of the routing table entry for the function; 0 when no entry matches,
// 1 when the table could not be obtained. Only function 0 of a device can match, since the
// table names devices with function bits 0.
std::uint8_t FindInterruptLink(std::uint8_t bus, std::uint8_t devFn);

// Routes the function's INTA# to interrupt `irq`. Returns the BIOS's return code.
int SetPciIrq(std::uint8_t bus, std::uint8_t devFn, std::uint8_t irq);
