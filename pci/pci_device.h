// The record of the controller's PCI function: where it is, and a snapshot of its base
// addresses, command byte and interrupt line taken when it was opened.
#pragma once

#include <cstdint>

struct PciDevice {
  std::uint32_t bar0;                // configuration register 0x10 when opened, type bits included
  std::uint32_t bar1;                // configuration register 0x14 when opened, type bits included
  std::uint8_t savedCommand;         // command register low byte when opened
  std::uint8_t savedInterruptLine;   // interrupt line when opened
  std::uint16_t deviceId;
  std::uint16_t vendorId;
  std::uint8_t bus;
  std::uint8_t devFn;                // device in bits 7..3, function in bits 2..0

  // The snapshot and the location; no hardware access.
  std::uint32_t GetBar0() const { return bar0; }
  std::uint32_t GetBar1() const { return bar1; }
  std::uint8_t GetSavedCommand() const { return savedCommand; }
  std::uint8_t GetSavedInterruptLine() const { return savedInterruptLine; }
  std::uint8_t GetBus() const { return bus; }
  std::uint8_t GetDevFn() const { return devFn; }

  // The rest reads the function's configuration space at the time of the call. The tests
  // report a failed read as 0; the setters report a failed read or write as false and write
  // nothing after a failed read.
  int IsMemoryEnabled();
  bool SetMemoryEnable(int on);
  int IsBusMasterEnabled();
  bool SetBusMasterEnable(int on);
  // On success `line` holds the interrupt line; on failure whatever the read left in it.
  bool GetInterruptLine(std::uint32_t& line);
  bool SetInterruptLine(std::uint8_t line);
  // 1 when the function uses INTA# and has an interrupt line assigned.
  int HasAssignedInterrupt();
  // Writes the snapshot's command byte and interrupt line back; both writes are attempted.
  bool RestoreConfig();
};

// Locates the PCI BIOS, finds the first function with the identifiers and takes the
// snapshot. Returns a new record owned by the caller, or null on any failure.
PciDevice* OpenPciDevice(std::uint16_t deviceId, std::uint16_t vendorId);
