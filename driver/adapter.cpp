// Creation and release of the run's Adapter (declared beside it, in adapter.h).
#include "driver/adapter.h"

#include "hw/hw.h"
#include "pci/pci_device.h"

Adapter::Adapter() : hw(nullptr), pciDevice(nullptr) {}

Adapter::~Adapter() {
  delete hw;
  delete pciDevice;
}
