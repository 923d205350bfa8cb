/*
 * Builds the simulated PC that the PCI tests share and gives them ways to call, watch and break
 * its PCI BIOS. The constructor only lays out the functions and the interrupt routing, so a test
 * may still alter the models before Install makes them reachable. Calls are then read back from
 * the machine's trace, told apart by how they were made.
 */
#include "support/pci_fixture.h"

#include <memory>

#include "pci/bios32.h"

namespace testing_support {

platform::BiosRegisters BiosCallWith(std::uint32_t entry, std::uint32_t eax, std::uint32_t ebx, std::uint32_t ecx,
                                     std::uint32_t edx, std::uint32_t esi, std::uint32_t edi, bool viaInt1A) {
  platform::BiosRegisters r;
  r.eax = eax;
  r.ebx = ebx;
  r.ecx = ecx;
  r.edx = edx;
  r.esi = esi;
  r.edi = edi;
  if (viaInt1A) {
    platform::Interrupt1A(r);
  } else {
    platform::FarCall32(entry, r);
  }
  return r;
}

PciMachineTest::PciMachineTest() {
  // This variable outlives a fixture, so an entry point found by one test would otherwise still be
  // there in the next.
  PciBiosEntry = 0;
  bridge = &machine.AddPciFunction(std::make_unique<sim::PciFunction>(0, 0x00, 0x8086, 0x1237, 0x06000002));
  controller = &machine.AddPciFunction(
      std::make_unique<sim::PciFunction>(0, kControllerDevFn, kControllerVendor, kControllerDevice, 0x04010001));
  controller->SetMemoryBar(0, kControllerBar0, 0x2000);
  controller->SetMemoryBar(1, kControllerBar1, 0x40000);
  controller->Preset8(sim::PciFunction::kInterruptPin, 1);
  controller->Preset8(sim::PciFunction::kInterruptLine, 0x0B);
  bios.AddRoute({.bus = 0, .devFn = 0x00, .link = {0x60, 0x61, 0x62, 0x63}, .irqBitmap = {0xDEB8, 0xDEB8, 0xDEB8, 0xDEB8}, .slot = 0});
  bios.AddRoute({.bus = 0, .devFn = kControllerDevFn, .link = {0x62, 0x63, 0x60, 0x61}, .irqBitmap = {0xDEB8, 0xDEB8, 0xDEB8, 0xDEB8}, .slot = 4});
  bios.pciIrqs = 0x0C00;
}

void PciMachineTest::Install() {
  directory.Install(machine);
  bios.Install(machine);
}

std::vector<sim::BiosCall> PciMachineTest::PciBiosCalls() const {
  std::vector<sim::BiosCall> out;
  for (const auto& e : machine.trace.events()) {
    if (e.op == sim::Op::kFarCall && e.address == bios.entry()) out.push_back(machine.trace.Bios(e));
  }
  return out;
}

std::vector<sim::BiosCall> PciMachineTest::Int1ACalls() const {
  std::vector<sim::BiosCall> out;
  for (const auto& e : machine.trace.events()) {
    if (e.op == sim::Op::kInt1A) out.push_back(machine.trace.Bios(e));
  }
  return out;
}

void PciMachineTest::FailPciBiosCalls(std::function<bool(const platform::BiosRegisters&)> fails, std::uint8_t code) {
  machine.SetBiosEntry(bios.entry(), [this, fails = std::move(fails), code](platform::BiosRegisters& regs) {
    if (!fails(regs)) return bios.Call32(regs);
    // Only AH changes: with EAX 0xB10A and code 0x88 the caller gets 0x880A.
    regs.eax = (regs.eax & ~0xFF00u) | (static_cast<std::uint32_t>(code) << 8);
    regs.carry = true;
  });
}

std::string CaptureOutput(const std::function<void()>& body) {
  ::testing::internal::CaptureStdout();
  body();
  // Bytes still in stdio's buffer must reach the captured descriptor before the capture ends.
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace testing_support
