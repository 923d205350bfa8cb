// PCI configuration mechanism #1 (PCI Local Bus 2.1, 3.2.2.3.2) over the machine's PCI
// functions: the address register CONFIG_ADDRESS at CF8h, taken only as a 32-bit access, and
// the data window CONFIG_DATA at CFCh-CFFh.
//
// CONFIG_ADDRESS: bit 31 enables the mapping, bits 23-16 the bus, 15-8 device and function,
// 7-2 the dword of the configuration space; bits 1-0 are kept as written and play no part. An
// access of 1, 2 or 4 bytes at CFCh + n reaches the configuration space at the dword's
// offset + n, at that width, of the function the address names. With the enable bit clear, or
// where no function answers (none at that bus and device-function, or one the machine holds
// as missing), a read gives all ones (the host bridge's master abort) and a write goes
// nowhere. An access of another width at CF8h is no access of this device's: the machine
// takes it as a port nothing decodes.
#pragma once

#include <cstdint>

#include "sim/port_device.h"

namespace sim {

class PciConfigPorts : public PortDevice {
 public:
  static constexpr std::uint16_t kAddressPort = 0xCF8;
  static constexpr std::uint16_t kDataPort = 0xCFC;
  static constexpr std::uint32_t kEnable = 0x80000000u;

  explicit PciConfigPorts(Machine& machine) : machine_(machine) {}

  const char* model() const override { return "pci-config"; }
  RegisterTable registers() const override;

  bool DecodesIn(std::uint16_t port, unsigned width) const override { return Decodes(port, width); }
  bool DecodesOut(std::uint16_t port, unsigned width) const override { return Decodes(port, width); }
  std::uint32_t In(std::uint16_t port, unsigned width) override;
  void Out(std::uint16_t port, unsigned width, std::uint32_t value) override;

  std::uint32_t address() const { return address_; }

 private:
  static bool Decodes(std::uint16_t port, unsigned width) {
    return (port == kAddressPort && width == 4) || (port >= kDataPort && port < kDataPort + 4u);
  }
  // Whether `f` is the function CONFIG_ADDRESS names, and the register an access at `port`
  // reaches in it.
  bool Answers(const PciFunction& f) const;
  std::uint16_t Register(std::uint16_t port) const;

  Machine& machine_;
  std::uint32_t address_ = 0;
};

}  // namespace sim
