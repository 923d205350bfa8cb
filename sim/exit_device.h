// The exit device at F4h-F7h, as QEMU's isa-debug-exit (iobase F4h, iosize 4): an output of
// any width to any of its four ports ends the machine, QEMU with the exit code
// (value << 1) | 1. The PC runtime writes its status + 1, statuses 0 to 126, so that QEMU's
// code tells them from its own; here a value of 1 to 127 is the status value - 1, and any
// other value carries no status (the run ends in failure, as the reason says). Inputs are not
// decoded. Whoever runs the program is told of each write (`onWrite`) and ends the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/port_device.h"

namespace sim {

class ExitDevice : public PortDevice {
 public:
  static constexpr std::uint16_t kFirstPort = 0xF4;
  static constexpr std::uint16_t kLastPort = 0xF7;
  static constexpr int kHighestStatus = 126;

  const char* model() const override { return "exit"; }
  RegisterTable registers() const override;

  bool DecodesIn(std::uint16_t, unsigned) const override { return false; }
  bool DecodesOut(std::uint16_t port, unsigned) const override { return port >= kFirstPort && port <= kLastPort; }
  std::uint32_t In(std::uint16_t, unsigned) override { return 0xFFFFFFFFu; }
  void Out(std::uint16_t port, unsigned width, std::uint32_t value) override;

  // The last write: whether there was one, its port and value.
  bool written() const { return written_; }
  std::uint16_t port() const { return port_; }
  std::uint32_t value() const { return value_; }
  // The status the last write carries; false when it carries none.
  bool Status(int& status) const;
  // Why the last write carries no status ("" when it carries one).
  std::string Refusal() const;
  // The exit code QEMU ends with for the last write.
  std::uint32_t QemuExitCode() const { return (value_ << 1) | 1u; }

  // Called after each write.
  std::function<void()> onWrite;

 private:
  bool written_ = false;
  std::uint16_t port_ = 0;
  std::uint32_t value_ = 0;
};

}  // namespace sim
