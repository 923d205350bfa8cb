// A simulated PC for the PCI tests: one BIOS32 directory pointing at the PCI BIOS, a host
// bridge and the audio controller, and helpers to look at and break the PCI BIOS calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/bios32_directory.h"
#include "sim/machine.h"
#include "sim/pci_bios.h"

namespace testing_support {

inline constexpr std::uint16_t kControllerVendor = 0x1E3A;
inline constexpr std::uint16_t kControllerDevice = 0x5D27;
inline constexpr std::uint8_t kControllerDevFn = 0x20;  // 00:04.0
inline constexpr std::uint32_t kControllerBar0 = 0xFEBFC000;
inline constexpr std::uint32_t kControllerBar1 = 0xFE800000;

// The AH and AL a call was made with, and the BIOS's AH on return.
inline std::uint8_t AhIn(const sim::BiosCall& c) { return static_cast<std::uint8_t>(c.in.eax >> 8); }
inline std::uint8_t AlIn(const sim::BiosCall& c) { return static_cast<std::uint8_t>(c.in.eax); }
inline std::uint8_t AhOut(const sim::BiosCall& c) { return static_cast<std::uint8_t>(c.out.eax >> 8); }

// A call with these registers (the others 0): a 32-bit far call to `entry`, or interrupt 1Ah.
platform::BiosRegisters BiosCallWith(std::uint32_t entry, std::uint32_t eax, std::uint32_t ebx = 0,
                                     std::uint32_t ecx = 0, std::uint32_t edx = 0, std::uint32_t esi = 0,
                                     std::uint32_t edi = 0, bool viaInt1A = false);
// The AH a call returned.
inline std::uint8_t Ah(const platform::BiosRegisters& r) { return static_cast<std::uint8_t>(r.eax >> 8); }

class PciMachineTest : public ::testing::Test {
 protected:
  // Lays the machine out; PciBiosEntry starts at 0 in every test.
  PciMachineTest();

  sim::Machine machine;
  sim::Bios32Directory directory;
  sim::PciBios bios;
  sim::PciFunction* bridge;
  sim::PciFunction* controller;

  // Installs the directory and the PCI BIOS (the constructor does not, so that a test can
  // change them first). Their defaults agree: the directory's "$PCI" answer is the model's
  // entry point.
  void Install();

  // The far calls made to the PCI BIOS entry and the interrupt 1Ah calls, in order.
  std::vector<sim::BiosCall> PciBiosCalls() const;
  std::vector<sim::BiosCall> Int1ACalls() const;

  // Puts a wrapper at the PCI BIOS entry: a call for which `fails` says yes returns with
  // carry set and AH = `code`, its registers otherwise untouched; every other call goes to
  // the model.
  void FailPciBiosCalls(std::function<bool(const platform::BiosRegisters&)> fails, std::uint8_t code = 0x88);
};

// Runs `body` with standard output captured and returns what it printed.
std::string CaptureOutput(const std::function<void()>& body);

}  // namespace testing_support
