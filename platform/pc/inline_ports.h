// The PC build's port read and device accesses, seen by every translation unit (the
// toolchain file includes this header first in each): one instruction each, put where it is
// called. A timer reading is two port reads, a delay's loop takes a reading about once a
// microsecond of the wait, and the firmware download is thousands of device stores; as calls
// of their own each was arguments, a return address and a frame on the stack, the stores a
// processor emulator handles most slowly (bringup-sim --image). The declarations in
// platform/platform.h name the same inline functions.
#pragma once

#include <stdint.h>

namespace platform {

inline uint8_t InPort8(uint16_t port) {
  uint8_t value;
  asm volatile("inb %%dx, %%al" : "=a"(value) : "d"(port));
  return value;
}

// One 32-bit load or store, exactly once, in program order (volatile).
inline uint32_t ReadDevice32(uint32_t physical) { return *reinterpret_cast<const volatile uint32_t*>(physical); }
inline void WriteDevice32(uint32_t physical, uint32_t value) { *reinterpret_cast<volatile uint32_t*>(physical) = value; }

}  // namespace platform
