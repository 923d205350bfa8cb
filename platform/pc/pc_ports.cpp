// The runtime's port output on the PC.
#include "platform/pc/pc_runtime.h"
#include "platform/runtime.h"

namespace platform {

void OutPort8(std::uint16_t port, std::uint8_t value) { pc::Out8(port, value); }

}  // namespace platform
