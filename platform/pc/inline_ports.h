// The PC build's port read and device accesses, defined inline after their declarations in
// platform/platform.h (the toolchain file defines BRINGUP_PLATFORM_INLINE_PC): one
// instruction each, put where it is called. A timer reading is two port reads, a delay's loop
// takes a reading about once a microsecond of the wait, and the firmware download is
// thousands of device stores; as calls of their own each was arguments, a return address and
// a frame on the stack, the stores a processor emulator handles most slowly
// (bringup-sim --image). With the access record on (record=serial), each also tells the
// record what it read or wrote; off, that is one load and a branch not taken.
#pragma once

#include <cstdint>

#include "platform/pc/inline_hooks.h"

namespace platform {

// The BIOS area as the program reads it: the built-in PCI BIOS's directory where it answers.
inline std::uint8_t ReadBiosByte(std::uint32_t physical) {
  std::uint8_t value = 0;
  if (!pcBuiltInPciBiosOn || !PcBuiltInBiosAreaByte(physical, value)) {
    value = *reinterpret_cast<const volatile std::uint8_t*>(static_cast<std::uintptr_t>(physical));
  }
  if (pcRecordOn) PcRecordBiosRead(physical, 1, value);
  return value;
}
inline std::uint32_t ReadBiosDword(std::uint32_t physical) {
  std::uint32_t value = 0;
  if (!pcBuiltInPciBiosOn || !PcBuiltInBiosAreaDword(physical, value)) {
    value = *reinterpret_cast<const volatile std::uint32_t*>(static_cast<std::uintptr_t>(physical));
  }
  if (pcRecordOn) PcRecordBiosRead(physical, 4, value);
  return value;
}

inline std::uint8_t InPort8(std::uint16_t port) {
  std::uint8_t value;
  asm volatile("inb %%dx, %%al" : "=a"(value) : "d"(port));
  if (pcRecordOn) PcRecordPortIn(port, value);
  return value;
}

// One 32-bit load or store, exactly once, in program order (volatile).
inline std::uint32_t ReadDevice32(std::uint32_t physical) {
  const std::uint32_t value = *reinterpret_cast<const volatile std::uint32_t*>(static_cast<std::uintptr_t>(physical));
  if (pcRecordOn) PcRecordDeviceRead(physical, value);
  return value;
}
inline void WriteDevice32(std::uint32_t physical, std::uint32_t value) {
  *reinterpret_cast<volatile std::uint32_t*>(static_cast<std::uintptr_t>(physical)) = value;
  if (pcRecordOn) PcRecordDeviceWrite(physical, value);
}

}  // namespace platform
