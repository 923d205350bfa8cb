// The PC build's port read, seen by every translation unit (the toolchain file includes this
// header first in each): one IN instruction, put where it is called. A timer reading is two
// port reads, and a delay's loop takes a reading about once a microsecond of the wait; as a
// call of its own each read was an argument, a return address and a frame on the stack, the
// stores a processor emulator handles most slowly (bringup-sim --image). The declaration in
// platform/platform.h names the same inline function.
#pragma once

#include <stdint.h>

namespace platform {

inline uint8_t InPort8(uint16_t port) {
  uint8_t value;
  asm volatile("inb %%dx, %%al" : "=a"(value) : "d"(port));
  return value;
}

}  // namespace platform
