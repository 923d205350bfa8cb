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

  // Clock ticks elapsed at virtual time t (ns), counting from the phase.
  std::uint64_t TicksAt(std::uint64_t t_ns) const {
    return phaseCounts + (t_ns / 1000000000ull) * kInputHz + (t_ns % 1000000000ull) * kInputHz / 1000000000ull;
  }
  // The 16-bit count at virtual time t.
  std::uint16_t CountAt(std::uint64_t t_ns) const {
    return static_cast<std::uint16_t>(0x10000u - static_cast<std::uint32_t>(TicksAt(t_ns) & 0xFFFFu));
  }
  // One byte read of port 0x40 at virtual time t.
  std::uint8_t ReadPort(std::uint64_t t_ns) {
    const std::uint16_t count = static_cast<std::uint16_t>(
        0x10000u - static_cast<std::uint32_t>((phaseCounts + StepTicks(t_ns)) & 0xFFFFu));
    const bool high = highNext_;
    highNext_ = !highNext_;
    return static_cast<std::uint8_t>(high ? count >> 8 : count & 0xFF);
  }
  bool highByteNext() const { return highNext_; }

  std::uint64_t phaseCounts = 0;

 private:
  static constexpr std::uint64_t kNsPerSecond = 1000000000ull;
  static constexpr std::uint64_t kLongestStepNs = 1u << 20;

  // Ticks from 0 to t (the phase left out), as TicksAt counts them. A wait reads the port every
  // microsecond or so, so the count is carried on from the last reading: ticks(t) * 1e9 +
  // rest(t) = t * kInputHz exactly, and a step of d adds d * kInputHz to it. Any other move
  // (further than kLongestStepNs, or backwards, which the unsigned difference makes huge) is
  // worked out afresh.
  std::uint64_t StepTicks(std::uint64_t t_ns) {
    if (t_ns - stepNs_ <= kLongestStepNs) {
      const std::uint64_t rest = stepRest_ + (t_ns - stepNs_) * kInputHz;
      stepTicks_ += rest / kNsPerSecond;
      stepRest_ = rest % kNsPerSecond;
    } else {
      const std::uint64_t within = (t_ns % kNsPerSecond) * kInputHz;
      stepTicks_ = (t_ns / kNsPerSecond) * kInputHz + within / kNsPerSecond;
      stepRest_ = within % kNsPerSecond;
    }
    stepNs_ = t_ns;
    return stepTicks_;
  }

  bool highNext_ = false;
  std::uint64_t stepNs_ = 0;     // the last reading's time,
  std::uint64_t stepTicks_ = 0;  // its ticks
  std::uint64_t stepRest_ = 0;   // and what was left below a tick, in units of 1e-9 / kInputHz s
};

}  // namespace sim
