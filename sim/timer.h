// Channel 0 of the PC's 8254 interval timer, as the BIOS leaves it: mode 2 (rate generator),
// reload value 0 (= 65536), access mode low byte then high byte.
//
// - The input clock is 1.193182 MHz: one count every 838.095 ns. The count goes down by one
//   per clock, 65536 (reads as 0) -> 65535 -> ... -> 1 -> reload, and round again.
// - Reading port 0x40 without a latch command returns the low byte and then the high byte
//   of the count, each sampled at the virtual moment of its own read. A reading can therefore
//   be 256 counts low when the low byte rolls over between the two reads ("torn").
// - The flip-flop that selects low or high byte persists between readings.
// - `phaseCounts` shifts where in its cycle the counter stands at virtual time 0.
#pragma once

#include <cstdint>

namespace sim {

class IntervalTimer {
 public:
  static constexpr std::uint64_t kInputHz = 1193182;
  static constexpr std::uint16_t kPort = 0x40;

  // Clock ticks elapsed at virtual time t (ns), counting from the phase: t x 1193182 / 1e9,
  // rounded down. The fraction reduces to 596591 / 5e8, whose product with t stays within 64
  // bits for the first 8.6 hours, so a port read costs one multiplication and one division by
  // a constant. Later times split off whole seconds first.
  std::uint64_t TicksAt(std::uint64_t t_ns) const {
    constexpr std::uint64_t kNumerator = kInputHz / 2;
    constexpr std::uint64_t kDenominator = 1000000000ull / 2;
    constexpr std::uint64_t kDirectUpTo = ~std::uint64_t{0} / kNumerator;
    if (t_ns <= kDirectUpTo) return phaseCounts + t_ns * kNumerator / kDenominator;
    return phaseCounts + (t_ns / 1000000000ull) * kInputHz + (t_ns % 1000000000ull) * kInputHz / 1000000000ull;
  }
  // The 16-bit count at virtual time t.
  std::uint16_t CountAt(std::uint64_t t_ns) const {
    return static_cast<std::uint16_t>(0x10000u - static_cast<std::uint32_t>(TicksAt(t_ns) & 0xFFFFu));
  }
  // One byte read of port 0x40 at virtual time t.
  std::uint8_t ReadPort(std::uint64_t t_ns) {
    const std::uint16_t count = CountAt(t_ns);
    const bool high = highNext_;
    highNext_ = !highNext_;
    return static_cast<std::uint8_t>(high ? count >> 8 : count & 0xFF);
  }
  bool highByteNext() const { return highNext_; }

  std::uint64_t phaseCounts = 0;

 private:
  bool highNext_ = false;
};

}  // namespace sim
