#include "sim/pc.h"

namespace sim {

SimulatedPc::SimulatedPc(const PcLayout& layout)
    : codec(machine), controller(machine, codec), processor(machine), serial(machine), pciConfig(machine) {
  for (PortDevice* device : std::initializer_list<PortDevice*>{&serial, &crtc, &pciConfig, &exitDevice}) {
    machine.AttachPortDevice(*device);
  }
  // The host bridge as QEMU's BIOS leaves it: I/O and memory space on, interrupt line 0.
  hostBridge = &machine.AddPciFunction(std::make_unique<PciFunction>(0, 0x00, 0x8086, 0x1237, 0x06000002));
  hostBridge->Preset8(PciFunction::kCommand, 0x03);
  hostBridge->Preset8(PciFunction::kInterruptLine, 0x00);

  controllerFunction = &machine.AddPciFunction(
      std::make_unique<PciFunction>(0, kControllerDevFn, kControllerVendorId, kControllerDeviceId, kControllerClass));
  // Two memory BARs and no I/O BAR: the command register implements memory space, bus
  // master, parity error response and SERR# enable, nothing else.
  controllerFunction->SetCommandBits(PciFunction::kCommandMemorySpace | PciFunction::kCommandBusMaster |
                                     PciFunction::kCommandParityErrorResponse | PciFunction::kCommandSerrEnable);
  controllerFunction->SetMemoryBar(0, layout.regWindowBase, Controller::kWindowSize);
  controllerFunction->SetMemoryBar(1, layout.procWindowBase, Processor::kWindowSize);
  controllerFunction->Preset8(PciFunction::kCommand, layout.command);
  controllerFunction->Preset8(PciFunction::kInterruptLine, layout.interruptLine);
  controllerFunction->Preset8(PciFunction::kInterruptPin, layout.interruptPin);
  if (layout.qemuAc97) {
    controllerFunction->missing = true;
    ac97Function = &machine.AddPciFunction(std::make_unique<PciFunction>(0, kControllerDevFn, 0x8086, 0x2415, 0x04010001));
    ac97Function->SetIoBar(0, 0xC000, 0x100);
    ac97Function->SetIoBar(1, 0xC400, 0x40);
    ac97Function->Preset8(PciFunction::kCommand, 0x03);
    ac97Function->Preset8(PciFunction::kInterruptLine, 0x0B);
    ac97Function->Preset8(PciFunction::kInterruptPin, 0x01);
  }
  regRegion = machine.MapBar("reg", *controllerFunction, 0, controller);
  // The processor runs the image it is given, read from its bytes as stored.
  if (!layout.firmware.empty()) processor.ExpectImage(layout.firmware.data(), layout.firmware.size());
  procRegion = machine.MapBar("proc", *controllerFunction, 1, processor);
  processor.Connect(controllerFunction, &controller, &codec);

  // QEMU's BIOS, as measured on QEMU 7.2 (tests/qemu/images/bios_probe.cpp): its routing
  // table has devices 1 to 6 of bus 0, device d's INTA#-INTD# on links 60h + (d - 1 + pin)
  // mod 4, each with IRQs 3-7, 9-12, 14 and 15, slot d - 1; no IRQ is dedicated to PCI.
  if (layout.qemuBios) {
    pciBios.personality = PciBios::Personality::kQemu;
    directory.qemu = true;
    for (std::uint8_t device = 1; device <= 6; ++device) {
      PciBios::Route route;
      route.devFn = static_cast<std::uint8_t>(device << 3);
      for (std::uint8_t pin = 0; pin < 4; ++pin) {
        route.link[pin] = static_cast<std::uint8_t>(0x60 + ((device - 1 + pin) & 3));
        route.irqBitmap[pin] = 0xDEF8;
      }
      route.slot = static_cast<std::uint8_t>(device - 1);
      pciBios.AddRoute(route);
    }
    pciBios.pciIrqs = 0;
  } else {
    PciBios::Route route;
    route.devFn = kControllerDevFn;
    route.link[0] = 0x60;
    route.irqBitmap[0] = 0x0C20;  // IRQ 5, 10, 11
    route.slot = 4;
    pciBios.AddRoute(route);
    pciBios.pciIrqs = 0x0800;
  }
}

void SimulatedPc::PowerOn() {
  directory.Install(machine);
  pciBios.Install(machine);
  // The signals start from the power-on state that the faults left.
  for (const auto& f : machine.pciFunctions()) f->RecordSignals();
  controller.RecordSignals();
  processor.RecordSignals();
  codec.RecordSignals();
}

}  // namespace sim
