/*
 * Keeps the last write to the exit ports, each new one replacing the one before, and turns it into
 * a status or a sentence saying why it carries none.
 */
#include "sim/exit_device.h"

#include <cstdio>

namespace sim {

namespace {

constexpr Register kRegisters[] = {
    {0, "exit (each of the four ports)", "exit", 32, 0x00000000, Access::kWriteOnly, Basis::kModel, ""},
};

}  // namespace

RegisterTable ExitDevice::registers() const { return kRegisters; }

void ExitDevice::Out(std::uint16_t port, unsigned, std::uint32_t value) {
  written_ = true;
  port_ = port;
  value_ = value;
  // The write is stored first, so that the callback can already ask for its status.
  if (onWrite) onWrite();
}

bool ExitDevice::Status(int& status) const {
  // Compared unsigned, before the cast: 1 gives 0, 127 gives 126, while 0 and FFFFFFFFh give none.
  if (!written_ || value_ < 1 || value_ > static_cast<std::uint32_t>(kHighestStatus) + 1) return false;
  status = static_cast<int>(value_) - 1;
  return true;
}

std::string ExitDevice::Refusal() const {
  int status = 0;
  if (!written_ || Status(status)) return "";
  char port[8];
  std::snprintf(port, sizeof port, "%02x", static_cast<unsigned>(port_ & 0xFF));
  return "a write of " + std::to_string(value_) + " to the exit port " + port + "h, which takes a status from 0 to " +
         std::to_string(kHighestStatus) + " as 1 to " + std::to_string(kHighestStatus + 1);
}

}  // namespace sim
