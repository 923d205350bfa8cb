// The start-up's port output (platform/runtime.h) on the PC.
#include "platform/pc/pc_backend.h"
#include "platform/runtime.h"

namespace platform {

void OutPort8(std::uint16_t port, std::uint8_t value) { pc::Out8(port, value); }

}  // namespace platform
