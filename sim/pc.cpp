#include "sim/pc.h"

#include "firmware/firmware_image.h"

namespace sim {

SimulatedPc::SimulatedPc(const PcLayout& layout)
    : codec(machine), controller(machine, codec), processor(machine) {
  hostBridge = &machine.AddPciFunction(std::make_unique<PciFunction>(0, 0x00, 0x8086, 0x1237, 0x06000002));
  hostBridge->Preset8(PciFunction::kCommand, 0x06);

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
  regRegion = machine.MapBar("reg", *controllerFunction, 0, controller);
  // The processor runs the image this program carries, read from its bytes as stored.
  processor.ExpectImage(reinterpret_cast<const std::uint8_t*>(&firmware::firmwareImage), sizeof firmware::firmwareImage);
  procRegion = machine.MapBar("proc", *controllerFunction, 1, processor);

  PciBios::Route route;
  route.devFn = kControllerDevFn;
  route.link[0] = 0x60;
  route.irqBitmap[0] = 0x0C20;  // IRQ 5, 10, 11
  route.slot = 4;
  pciBios.AddRoute(route);
  pciBios.pciIrqs = 0x0800;
}

void SimulatedPc::PowerOn() {
  directory.Install(machine);
  pciBios.Install(machine);
}

}  // namespace sim
