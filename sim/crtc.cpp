/*
 * Keeps the selected index between port accesses, so that a data-port read or write reaches the
 * byte the last index write chose.
 */
#include "sim/crtc.h"

namespace sim {

namespace {

constexpr Register kRegisters[] = {
    {0, "index", "crtc_index", 8, 0x00, Access::kReadWrite, Basis::kStandard, ""},
    {1, "data (the register the index names)", "crtc_data", 8, 0x00, Access::kReadWrite, Basis::kStandard, ""},
};

}  // namespace

RegisterTable Crtc::registers() const { return kRegisters; }

std::uint32_t Crtc::In(std::uint16_t port, unsigned) { return port == kIndexPort ? index_ : data_[index_]; }

void Crtc::Out(std::uint16_t port, unsigned width, std::uint32_t value) {
  if (port == kDataPort) {
    data_[index_] = static_cast<std::uint8_t>(value);
    return;
  }
  index_ = static_cast<std::uint8_t>(value);
  // The index is already the new one: a 16-bit write of 120Ah selects 0Ah and stores 12h there.
  if (width == 2) data_[index_] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace sim
