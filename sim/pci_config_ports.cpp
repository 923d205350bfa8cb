/*
 * Turns accesses to the two ports into configuration reads and writes of the machine's functions.
 * A write to the address port only stores the value; later data accesses take the function and
 * register from it, so the address must be written first and stays in force until the next address
 * write.
 */
#include "sim/pci_config_ports.h"

namespace sim {

namespace {

constexpr Register kRegisters[] = {
    {0, "CONFIG_ADDRESS", "config_address", 32, 0x00000000, Access::kReadWrite, Basis::kStandard, ""},
    {4, "CONFIG_DATA", "config_data", 32, 0xFFFFFFFF, Access::kReadWrite, Basis::kStandard, ""},
};

}  // namespace

RegisterTable PciConfigPorts::registers() const { return kRegisters; }

bool PciConfigPorts::Answers(const PciFunction& f) const {
  return !f.missing && f.bus() == static_cast<std::uint8_t>(address_ >> 16) &&
         f.devFn() == static_cast<std::uint8_t>(address_ >> 8);
}

// The port's distance from CFCh picks the byte within the dword: address 80000804h with port CFEh
// gives 04h + 2 = register 06h.
std::uint16_t PciConfigPorts::Register(std::uint16_t port) const {
  return static_cast<std::uint16_t>((address_ & 0xFC) + (port - kDataPort));
}

std::uint32_t PciConfigPorts::In(std::uint16_t port, unsigned width) {
  if (port == kAddressPort) return address_;
  if ((address_ & kEnable) == 0) return 0xFFFFFFFFu;
  const auto reg = Register(port);
  // The first function in list order that answers supplies the value.
  for (const auto& f : machine_.pciFunctions()) {
    if (!Answers(*f)) continue;
    if (width == 1) return f->Read8(reg);
    if (width == 2) return f->Read16(reg);
    return f->Read32(reg);
  }
  return 0xFFFFFFFFu;  // no function there: the read is master-aborted
}

void PciConfigPorts::Out(std::uint16_t port, unsigned width, std::uint32_t value) {
  if (port == kAddressPort) {
    address_ = value;
    return;
  }
  if ((address_ & kEnable) == 0) return;
  const auto reg = Register(port);
  // Every function that answers at the address takes the write.
  for (const auto& f : machine_.pciFunctions()) {
    if (!Answers(*f)) continue;
    if (width == 1) f->Write8(reg, static_cast<std::uint8_t>(value));
    if (width == 2) f->Write16(reg, static_cast<std::uint16_t>(value));
    if (width == 4) f->Write32(reg, value);
  }
}

}  // namespace sim
