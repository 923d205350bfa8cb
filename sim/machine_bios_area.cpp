// The BIOS area of the machine, 0xE0000 to 0xFFFFF: its bytes and the reads of them.
#include "sim/machine.h"

namespace sim {

// Each byte is range-checked on its own, so a block that straddles an edge of the area is stored
// in part and the rest dropped.
void Machine::PutBiosBytes(std::uint32_t physical, const void* bytes, std::size_t count) {
  const auto* src = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < count; ++i) {
    // The sum is 64 bits wide so that a block running past 4 GB does not wrap round to low
    // addresses.
    const std::uint64_t p = static_cast<std::uint64_t>(physical) + i;
    if (p < kBiosAreaBase || p >= kBiosAreaBase + kBiosAreaSize) continue;
    const auto offset = static_cast<std::uint32_t>(p - kBiosAreaBase);
    auto& page = biosPages_[offset / kBiosPage];
    // A page is allocated, zero-filled, at the first byte stored in it.
    if (!page) page.reset(new std::uint8_t[kBiosPage]());
    page[offset % kBiosPage] = src[i];
  }
}

// Unlike BiosRead8, this leaves no trace event, counts no error and takes no simulated time.
std::uint8_t Machine::BiosByte(std::uint32_t physical) const {
  if (physical < kBiosAreaBase || physical - kBiosAreaBase >= kBiosAreaSize) return 0xFF;
  return BiosAt(physical - kBiosAreaBase);
}

std::uint8_t Machine::BiosRead8(std::uint32_t physical) {
  RunDue();
  Event e;
  e.t_ns = now_;
  e.op = Op::kBiosRead8;
  e.width = 1;
  e.address = physical;
  if (physical < kBiosAreaBase || physical - kBiosAreaBase >= kBiosAreaSize) {
    ++errors.biosReadsOutside;
    e.busError = true;
    e.value = 0xFF;
  } else {
    e.value = BiosAt(physical - kBiosAreaBase);
  }
  trace.Add(e);
  now_ += cost::kBiosReadNs;
  return static_cast<std::uint8_t>(e.value);
}

std::uint32_t Machine::BiosRead32(std::uint32_t physical) {
  RunDue();
  Event e;
  e.t_ns = now_;
  e.op = Op::kBiosRead32;
  e.width = 4;
  e.address = physical;
  // All four bytes must lie inside: 0xFFFFC is the last address accepted, and 0xFFFFD fails whole.
  // Unaligned addresses are allowed.
  if (physical < kBiosAreaBase || physical - kBiosAreaBase > kBiosAreaSize - 4) {
    ++errors.biosReadsOutside;
    e.busError = true;
    e.value = 0xFFFFFFFFu;
  } else {
    const std::uint32_t at = physical - kBiosAreaBase;
    // Little-endian: bytes 78 56 34 12 give 0x12345678.
    e.value = static_cast<std::uint32_t>(BiosAt(at)) | (static_cast<std::uint32_t>(BiosAt(at + 1)) << 8) |
              (static_cast<std::uint32_t>(BiosAt(at + 2)) << 16) | (static_cast<std::uint32_t>(BiosAt(at + 3)) << 24);
  }
  trace.Add(e);
  now_ += cost::kBiosReadNs;
  return e.value;
}

}  // namespace sim
