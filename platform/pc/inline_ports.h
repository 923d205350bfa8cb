// The PC build's port read and device accesses, defined inline after their declarations in
// platform/platform.h (the toolchain file defines BRINGUP_PLATFORM_INLINE_PC): one
// instruction each, put where it is called. A timer reading is two port reads, a delay's loop
// takes a reading about once a microsecond of the wait, and the firmware download is
// thousands of device stores; as calls of their own each was arguments, a return address and
// a frame on the stack, the stores a processor emulator handles most slowly
// (bringup-sim --image).
#pragma once

#include <cstdint>

namespace platform {

inline std::uint8_t InPort8(std::uint16_t port) {
  std::uint8_t value;
  asm volatile("inb %%dx, %%al" : "=a"(value) : "d"(port));
  return value;
}

// One 32-bit load or store, exactly once, in program order (volatile).
inline std::uint32_t ReadDevice32(std::uint32_t physical) {
  return *reinterpret_cast<const volatile std::uint32_t*>(static_cast<std::uintptr_t>(physical));
}
inline void WriteDevice32(std::uint32_t physical, std::uint32_t value) {
  *reinterpret_cast<volatile std::uint32_t*>(static_cast<std::uintptr_t>(physical)) = value;
}

}  // namespace platform
