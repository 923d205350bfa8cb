#include "sim/pc.h"

namespace sim {

SimulatedPc::SimulatedPc(const PcLayout& layout)
    : codec(machine), controller(machine, codec), processor(machine) {
  hostBridge = &machine.AddPciFunction(std::make_unique<PciFunction>(0, 0x00, 0x8086, 0x1237, 0x06000002));
  hostBridge->Preset8(PciFunction::kCommand, 0x06);

  controllerFunction = &machine.AddPciFunction(
      std::make_unique<PciFunction>(0, kControllerDevFn, kControllerVendorId, kControllerDeviceId, kControllerClass));
  controllerFunction->SetMemoryBar(0, layout.regWindowBase, Controller::kWindowSize);
  controllerFunction->SetMemoryBar(1, layout.procWindowBase, Processor::kWindowSize);
  controllerFunction->Preset8(PciFunction::kCommand, layout.command);
  controllerFunction->Preset8(PciFunction::kInterruptLine, layout.interruptLine);
  controllerFunction->Preset8(PciFunction::kInterruptPin, layout.interruptPin);
  regRegion = machine.MapBar("reg", *controllerFunction, 0, controller);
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
  // The signals start from the power-on state that the faults left.
  for (const auto& f : machine.pciFunctions()) f->RecordSignals();
  controller.RecordSignals();
  processor.RecordSignals();
  codec.RecordSignals();
}

}  // namespace sim
