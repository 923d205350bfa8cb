// The colour text adapter's CRT controller at its standard ports: an index register at 3D4h
// and the data port 3D5h, which reaches the register the index names. The BIOS data area
// names 3D4h as the CRTC's port; the PC runtime moves the text cursor through it.
//
// The model keeps 256 data registers, one for every value of the 8-bit index, each 0 after
// reset; nothing drives a display from them. An input of any width gives the byte; a 16-bit
// output to the index port writes the index (low byte) and then the register it names (high
// byte), as software sets a CRTC register in one `out dx, ax`; a wider output to the index
// port sets the index only, and an output of any width to the data port writes its low byte.
#pragma once

#include <array>
#include <cstdint>

#include "sim/port_device.h"

namespace sim {

class Crtc : public PortDevice {
 public:
  static constexpr std::uint16_t kIndexPort = 0x3D4;
  static constexpr std::uint16_t kDataPort = 0x3D5;

  const char* model() const override { return "crtc"; }
  RegisterTable registers() const override;

  bool DecodesIn(std::uint16_t port, unsigned) const override { return port == kIndexPort || port == kDataPort; }
  bool DecodesOut(std::uint16_t port, unsigned) const override { return port == kIndexPort || port == kDataPort; }
  std::uint32_t In(std::uint16_t port, unsigned width) override;
  void Out(std::uint16_t port, unsigned width, std::uint32_t value) override;

  std::uint8_t index() const { return index_; }
  std::uint8_t Register(std::uint8_t index) const { return data_[index]; }

 private:
  std::uint8_t index_ = 0;
  std::array<std::uint8_t, 256> data_{};
};

}  // namespace sim
