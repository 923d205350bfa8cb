// A device on the PC's I/O port bus, as the machine's port access path meets it.
//
// Both runners reach the same devices: the host build's port operations (platform/sim) and
// the PC image's `in` and `out` instructions go to Machine::PortIn / PortOut, which offer the
// access to each attached device in turn; an access that none of them decodes goes on to the
// interval timer, or is one that nothing decodes (sim/machine.h).
#pragma once

#include <cstdint>
#include <span>

#include "sim/machine.h"
#include "sim/registers.h"

namespace sim {

// One rule whose violation a model reports: the model's name and the reason as reported, as
// a format with at most one unsigned number in it (a width in bytes, a control word), and what
// the rule rests on.
struct PortRule {
  const char* model;
  const char* reason;
  Basis basis;
};

class PortDevice {
 public:
  virtual ~PortDevice() = default;

  // The model's name, as its violations give it.
  virtual const char* model() const = 0;
  // The device's registers, in the one form every model's table takes (sim/registers.h):
  // offsets from the device's first port; registers behind an index (the CRTC's) or behind
  // a latch bit (the UART's divisor) share an offset and are listed each by name.
  virtual RegisterTable registers() const = 0;
  virtual std::span<const PortRule> rules() const { return {}; }

  // Whether the device answers an input (an output) of `width` bytes (1, 2 or 4) at `port`.
  virtual bool DecodesIn(std::uint16_t port, unsigned width) const = 0;
  virtual bool DecodesOut(std::uint16_t port, unsigned width) const = 0;
  // An access the device decodes. Port devices take no virtual time and are not traced.
  virtual std::uint32_t In(std::uint16_t port, unsigned width) = 0;
  virtual void Out(std::uint16_t port, unsigned width, std::uint32_t value) = 0;
};

}  // namespace sim
