// The bounded wait that every polling loop of the controller uses.
#pragma once

#include <cstdint>

#include "hw/hw.h"

// A register read that a wait can poll: HW::ReadRegister or HW::ReadProcMemory.
using RegisterRead = int (HW::*)(std::uint32_t offset, std::uint32_t& value);

// Up to `polls` times: first wait `delayUs`, then read the register once; stop as soon as its
// bits under `mask` equal `want`. Returns the last reading, which decides; a read that fails
// leaves the reading as it was.
// The read goes through a member pointer to a non-const operation, which the checker misses.
// cppcheck-suppress constParameter
inline std::uint32_t WaitForBits(HW& hw, RegisterRead read, std::uint32_t offset, std::uint32_t mask,
                                 std::uint32_t want, std::uint32_t polls, std::uint32_t delayUs) {
  std::uint32_t value = 0;
  for (std::uint32_t poll = 0; poll < polls; ++poll) {
    DelayMicroseconds(delayUs);
    (hw.*read)(offset, value);
    if ((value & mask) == want) break;
  }
  return value;
}
