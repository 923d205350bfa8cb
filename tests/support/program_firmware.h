// The simulated PC as a program builds it to run its own bring-up: the processor given the
// firmware image that this program carries (the one image the program links), as it stores
// it. Only programs that link a firmware image use it.
#pragma once

#include <cstdint>
#include <span>

#include "firmware/firmware_image.h"
#include "sim/pc.h"

namespace testing_support {

inline std::span<const std::uint8_t> ProgramFirmware() {
  return {reinterpret_cast<const std::uint8_t*>(&firmware::firmwareImage), sizeof firmware::firmwareImage};
}

// `layout` with this program's firmware image.
inline sim::PcLayout ProgramLayout(sim::PcLayout layout = {}) {
  layout.firmware = ProgramFirmware();
  return layout;
}

}  // namespace testing_support
