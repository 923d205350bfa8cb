// The numbers of the PCI BIOS and of the BIOS32 Service Directory, as the two standards give
// them, for the two that answer those calls: the simulated PC's BIOS models and the PC
// build's built-in PCI BIOS. (The bring-up, which makes the calls, spells its own: a caller
// and the BIOS it is tested against share nothing but the standard.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace shared::pci_bios {

// Every function is AH = kFunctionId, AL = its number.
inline constexpr std::uint8_t kFunctionId = 0xB1;
inline constexpr std::uint8_t kInstallationCheck = 0x01;
inline constexpr std::uint8_t kFindDevice = 0x02;
inline constexpr std::uint8_t kFindClass = 0x03;
inline constexpr std::uint8_t kReadByte = 0x08;
inline constexpr std::uint8_t kReadWord = 0x09;
inline constexpr std::uint8_t kReadDword = 0x0A;
inline constexpr std::uint8_t kWriteByte = 0x0B;
inline constexpr std::uint8_t kWriteWord = 0x0C;
inline constexpr std::uint8_t kWriteDword = 0x0D;
inline constexpr std::uint8_t kGetIrqRoutingOptions = 0x0E;
inline constexpr std::uint8_t kSetIrq = 0x0F;

// Return codes, in AH (carry set for all but kSuccessful).
inline constexpr std::uint8_t kSuccessful = 0x00;
inline constexpr std::uint8_t kFunctionNotSupported = 0x81;
inline constexpr std::uint8_t kBadVendorId = 0x83;
inline constexpr std::uint8_t kDeviceNotFound = 0x86;
inline constexpr std::uint8_t kBadRegisterNumber = 0x87;
inline constexpr std::uint8_t kSetFailed = 0x88;
inline constexpr std::uint8_t kBufferTooSmall = 0x89;

// The installation check's answer in EDX: "PCI ".
inline constexpr std::uint32_t kSignature = 0x20494350;
// The vendor id no function has: what an empty slot reads.
inline constexpr std::uint16_t kNoVendor = 0xFFFF;

}  // namespace shared::pci_bios

namespace shared::bios32 {

// The directory's 16-byte header, on a paragraph boundary: "_32_", the entry point, the
// revision, the length in paragraphs, a checksum over the whole length.
inline constexpr std::uint8_t kSignature[4] = {'_', '3', '2', '_'};
inline constexpr std::uint32_t kParagraph = 16;
inline constexpr std::uint32_t kHeaderSize = 16;
inline constexpr std::size_t kEntryPointField = 4;
inline constexpr std::size_t kRevisionField = 8;
inline constexpr std::size_t kLengthField = 9;
inline constexpr std::size_t kChecksumField = 10;

// A service lookup (EBX = the service's id, ECX = 0): AL is the answer.
inline constexpr std::uint32_t kPciService = 0x49435024;  // "$PCI"
inline constexpr std::uint8_t kPresent = 0x00;
inline constexpr std::uint8_t kNotPresent = 0x80;
inline constexpr std::uint8_t kUnknownFunction = 0x81;

}  // namespace shared::bios32
