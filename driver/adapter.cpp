// Creation and release of the run's Adapter (declared in hw/adapter.h).
#include "hw/adapter.h"

#include "hw/hw.h"
#include "pci/pci_device.h"

Adapter::Adapter() : hw(nullptr), pciDevice(nullptr) {}

Adapter::~Adapter() {
  delete hw;
  delete pciDevice;
}
