// The simulated PC that bringup-sim runs the bring-up on: a BIOS with one BIOS32 directory
// and a PCI BIOS, a host bridge at 00:00.0, the controller 1E3A:5D27 at 00:04.0 with its
// two memory BARs (the register window and the processor memory window), the AC97 codec at
// the far end of the controller's link, the interval timer, and on the port bus COM1-COM4
// with a terminal on COM1 at 115200 baud (sim/uart.h), the CRT controller at 3D4h
// (sim/crtc.h), PCI configuration mechanism #1 at CF8h/CFCh (sim/pci_config_ports.h) and the
// exit device at F4h (sim/exit_device.h).
//
// The layout follows what a PC BIOS leaves behind: the directory header at 0xF6040 with its
// code at 0xFD26C, the PCI BIOS entry at 0xF0000 + 0xD1CA, the BARs assigned at the top of
// the 32-bit address space, the interrupt line routed to IRQ 11 on INTA#, and the command
// register with memory space enabled (bus mastering is the driver's to switch on). Its PCI
// BIOS and BIOS32 directory answer as QEMU's BIOS does (PcLayout::qemuBios).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "sim/ac97_codec.h"
#include "sim/bios32_directory.h"
#include "sim/controller.h"
#include "sim/crtc.h"
#include "sim/exit_device.h"
#include "sim/machine.h"
#include "sim/pci_bios.h"
#include "sim/pci_config_ports.h"
#include "sim/pci_function.h"
#include "sim/processor.h"
#include "sim/uart.h"

namespace sim {

struct PcLayout {
  std::uint32_t regWindowBase = 0xFEBF0000;   // BAR0, 4 KB
  std::uint32_t procWindowBase = 0xFEB80000;  // BAR1, 256 KB
  std::uint8_t command = PciFunction::kCommandMemorySpace;
  std::uint8_t interruptLine = 0x0B;
  std::uint8_t interruptPin = 0x01;  // INTA#
  // The BIOS answers as QEMU's (SeaBIOS 1.16.2) does; false: as the PCI BIOS and BIOS32
  // standards say (PciBios::Personality::kStandard).
  bool qemuBios = true;
  // QEMU's own machine with its AC97 function (qemu-system-i386 -device AC97), as measured
  // there with pci-probe: in the controller's place at 00:04.0 the function 8086:2415
  // (multimedia audio) with I/O BARs C001h (256 bytes) and C401h (64 bytes), command 03h (I/O
  // and memory space, as the BIOS leaves it), interrupt line 0Bh on INTA#. The controller is
  // then absent.
  bool qemuAc97 = false;
  // The firmware image the controller's processor runs (Processor::ExpectImage), as bytes:
  // whoever builds the PC gives it, the image of the program that is to run on it. Empty: the
  // processor is given no image, and no start succeeds.
  std::span<const std::uint8_t> firmware;
};

class SimulatedPc {
 public:
  static constexpr std::uint16_t kControllerVendorId = 0x1E3A;
  static constexpr std::uint16_t kControllerDeviceId = 0x5D27;
  static constexpr std::uint8_t kControllerDevFn = 0x04 << 3;  // 00:04.0
  static constexpr std::uint32_t kControllerClass = 0x04010001;  // multimedia audio, revision 1

  explicit SimulatedPc(const PcLayout& layout = PcLayout{});
  SimulatedPc(const SimulatedPc&) = delete;
  SimulatedPc& operator=(const SimulatedPc&) = delete;

  Machine machine;
  Bios32Directory directory;
  PciBios pciBios;
  Ac97Codec codec;
  Controller controller;
  Processor processor;
  SerialPorts serial;
  Crtc crtc;
  PciConfigPorts pciConfig;
  ExitDevice exitDevice;
  PciFunction* hostBridge = nullptr;
  PciFunction* controllerFunction = nullptr;
  PciFunction* ac97Function = nullptr;  // with PcLayout::qemuAc97
  int regRegion = -1;
  int procRegion = -1;

  // Lays the BIOS out and installs the BIOS code. Called once the faults are set (they
  // change what is laid out); the constructor does not call it.
  void PowerOn();
};

}  // namespace sim
