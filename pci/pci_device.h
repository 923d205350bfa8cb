// The record of the controller's PCI function.
#pragma once

#include <cstdint>

struct PciDevice {
  std::uint32_t bar0;
  std::uint32_t bar1;
  std::uint8_t savedCommand;
  std::uint8_t savedInterruptLine;
  std::uint16_t deviceId;
  std::uint16_t vendorId;
  std::uint8_t bus;
  std::uint8_t devFn;
};
