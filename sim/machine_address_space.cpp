// The machine's physical address space: device regions, RAM and the host blocks with a
// physical address, and the accesses that reach them.
#include "sim/machine.h"

namespace sim {

int Machine::MapRegion(const std::string& name, std::uint32_t base, std::uint32_t size, MmioDevice& device) {
  regions_.push_back(Region{name, base, size, &device, nullptr, -1});
  return static_cast<int>(regions_.size() - 1);
}

int Machine::MapBar(const std::string& name, PciFunction& function, int bar, MmioDevice& device) {
  regions_.push_back(Region{name, 0, function.BarSize(bar), &device, &function, bar});
  return static_cast<int>(regions_.size() - 1);
}

std::uint32_t Machine::PhysicalAddressOf(const void* block, std::uint32_t size) {
  if (!hasPlacement_) {
    for (const auto& b : hostBlocks_) {
      if (b.host == block && b.size == size) return b.physical;
    }
  }
  std::uint32_t physical;
  if (hasPlacement_) {
    physical = nextPlacement_;
    hasPlacement_ = false;
  } else {
    // Like a heap in physical memory: each block after a header, one slot per block. The
    // address does not depend on where the host's allocator put the block, so every run of
    // the same scenario sees the same addresses.
    physical = nextSlot_ + kHostBlockHeader;
    const std::uint32_t span = ((kHostBlockHeader + size + kHostBlockSlot - 1) / kHostBlockSlot) * kHostBlockSlot;
    nextSlot_ += span;
  }
  // A later block at the same host address replaces the earlier (freed) one.
  for (auto& b : hostBlocks_) {
    if (b.host == block) {
      b = HostBlock{block, size, physical};
      return physical;
    }
  }
  hostBlocks_.push_back(HostBlock{block, size, physical});
  return physical;
}

void Machine::AddRam(std::uint32_t physical, std::uint32_t size, void* host) {
  ram_.push_back(HostBlock{host, size, physical});
}

void* Machine::HostMemory(std::uint32_t physical, std::uint32_t size) {
  for (const auto* blocks : {&ram_, &hostBlocks_}) {
    for (const auto& b : *blocks) {
      if (physical >= b.physical &&
          static_cast<std::uint64_t>(physical) + size <= static_cast<std::uint64_t>(b.physical) + b.size) {
        return const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(b.host)) + (physical - b.physical);
      }
    }
  }
  return nullptr;
}

int Machine::Decode(std::uint32_t physical, std::uint32_t& offset) const {
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    const Region& r = regions_[i];
    std::uint32_t base = r.base;
    if (r.function != nullptr) {
      if (!r.function->MemoryEnabled() || !r.function->BarIsMemory(r.bar)) continue;
      base = r.function->Bar(r.bar) & ~0xFu;
    }
    if (physical >= base && physical - base < r.size) {
      offset = physical - base;
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool Machine::DecodesWithMemorySpaceOff(std::uint32_t physical) const {
  for (const Region& r : regions_) {
    if (r.function == nullptr || r.function->MemoryEnabled() || !r.function->BarIsMemory(r.bar)) continue;
    const std::uint32_t base = r.function->Bar(r.bar) & ~0xFu;
    if (base != 0 && physical >= base && physical - base < r.size) return true;
  }
  return false;
}

void Machine::MissedAccess(std::uint32_t physical, Event& e) {
  ++errors.busErrors;
  e.busError = true;
  trace.Add(e);
  if (DecodesWithMemorySpaceOff(physical)) {
    ReportViolation("pci", physical, "memory access to a BAR window while the function's memory space is off",
                    Basis::kStandard);
  }
}

std::uint32_t Machine::MmioRead32(std::uint32_t physical) {
  RunDue();
  Event e;
  e.t_ns = now_;
  e.op = Op::kMmioRead;
  e.address = physical;
  std::uint32_t offset = 0;
  const int region = (physical & 3u) == 0 ? Decode(physical, offset) : -1;
  if (region < 0) {
    // Master abort: nobody claims the cycle, the read gives all ones.
    e.value = 0xFFFFFFFFu;
    MissedAccess(physical, e);
  } else {
    e.region = static_cast<std::int16_t>(region);
    e.offset = offset;
    // The event is added before the device runs so that whatever the device records
    // (codec traffic) follows the access that caused it.
    const std::ptrdiff_t at = trace.Add(e);
    MmioDevice& device = *regions_[static_cast<std::size_t>(region)].device;
    e.value = device.Read32(offset);
    trace.SetValue(at, e.value);
    if (trace.enabled) device.AfterAccess(offset, false);
  }
  now_ += cost::kMmioReadNs;
  return e.value;
}

void Machine::MmioWrite32(std::uint32_t physical, std::uint32_t value) {
  RunDue();
  Event e;
  e.t_ns = now_;
  e.op = Op::kMmioWrite;
  e.address = physical;
  e.value = value;
  std::uint32_t offset = 0;
  const int region = (physical & 3u) == 0 ? Decode(physical, offset) : -1;
  if (region < 0) {
    MissedAccess(physical, e);
  } else {
    e.region = static_cast<std::int16_t>(region);
    e.offset = offset;
    trace.Add(e);
    MmioDevice& device = *regions_[static_cast<std::size_t>(region)].device;
    device.Write32(offset, value);
    if (trace.enabled) device.AfterAccess(offset, true);
  }
  now_ += cost::kMmioWriteNs;
}

std::uint32_t Machine::PlatformPhysicalAddress(const void* block, std::uint32_t size) {
  const std::uint32_t physical = PhysicalAddressOf(block, size);
  RecordPhysicalAddress(physical, size);
  return physical;
}

void Machine::RecordPhysicalAddress(std::uint32_t physical, std::uint32_t size) {
  RunDue();
  Event e;
  e.t_ns = now_;
  e.op = Op::kPhysAddr;
  e.width = 4;
  e.value = size;
  e.address = physical;
  trace.Add(e);
  now_ += cost::kPhysAddrNs;
}

}  // namespace sim
