// Channel 0 of the PC's 8254 interval timer, with its control port.
//
// - The input clock is 1.193182 MHz: one clock every 838.095 ns.
// - At power-on the channel runs as the BIOS left it, reload value 0 (= 65536), access mode
//   low byte then high byte, in `powerOnMode`: 2 (rate generator, as QEMU's BIOS leaves it) or
//   3 (square wave, as most PC BIOSes leave it for the 18.2 Hz tick).
//   Mode 2: the count falls by one per clock, 65536 (reads as 0) -> 65535 -> ... -> 1 -> reload.
//   Mode 3: the count falls by two per clock, 65536 -> 65534 -> ... -> 2 -> reload, twice per
//   output period (once with OUT high, once low), so it passes through all even values in
//   half the time; an odd reload is counted as the even value below it (the one clock by
//   which a real 8254 lengthens one half of an odd period is not modelled).
// - Reading port 0x40 without a latch command returns the low byte and then the high byte
//   of the count, each sampled at the virtual moment of its own read. A reading can therefore
//   be 256 counts low when the low byte rolls over between the two reads ("torn"). The
//   flip-flop that selects low or high byte persists between readings.
// - Port 0x43 takes the control word. For channel 0 (bits 7-6 = 00): access mode 00 latches
//   the count (the next reads give the latched low and high byte, then the port is live
//   again); 01 low byte only, 10 high byte only, 11 low then high; bits 3-1 the mode (6 and 7
//   are 2 and 3); bit 0 BCD. A control word resets both byte flip-flops. The channel keeps
//   counting as before until its new reload is written in full (the low and the high byte in
//   mode 11); the count then starts from the reload at that moment in the new mode. (A real
//   8254 loads the count on the next clock; that clock of latency is not modelled.)
//   Channels 1 and 2 and the read-back command are not modelled: their words are ignored.
//   A mode other than 2 or 3, or BCD counting, is not modelled either: such a control word
//   is reported (`Unmodelled`) and the channel is left as it was.
// - `phaseCounts` shifts where in its cycle the counter stands at virtual time 0 (clocks
//   before time 0); a reload counts from its own moment.
#pragma once

#include <cstdint>

namespace sim {

class IntervalTimer {
 public:
  static constexpr std::uint64_t kInputHz = 1193182;
  static constexpr std::uint16_t kPort = 0x40;         // channel 0's counter
  static constexpr std::uint16_t kControlPort = 0x43;  // the control word
  static constexpr unsigned kRateGenerator = 2;
  static constexpr unsigned kSquareWave = 3;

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
    const std::uint64_t clocks = TicksAt(t_ns) - loadTicks_;
    if (Mode() == kRateGenerator && reload_ == 0x10000u) {
      return static_cast<std::uint16_t>(0x10000u - static_cast<std::uint32_t>(clocks & 0xFFFFu));
    }
    if (Mode() == kRateGenerator) return static_cast<std::uint16_t>(reload_ - clocks % reload_);
    const std::uint32_t even = reload_ & ~1u;
    if (even == 0) return 0;
    return static_cast<std::uint16_t>(even - (2 * clocks) % even);
  }
  // One byte read of port 0x40 at virtual time t.
  std::uint8_t ReadPort(std::uint64_t t_ns) {
    if (latchBytes_ != 0) {
      const bool high = access_ == kAccessHigh || (access_ == kAccessBoth && latchBytes_ == 1);
      --latchBytes_;
      return static_cast<std::uint8_t>(high ? latched_ >> 8 : latched_ & 0xFF);
    }
    const std::uint16_t count = CountAt(t_ns);
    bool high = access_ == kAccessHigh;
    if (access_ == kAccessBoth) {
      high = highNext_;
      highNext_ = !highNext_;
    }
    return static_cast<std::uint8_t>(high ? count >> 8 : count & 0xFF);
  }
  // One byte written to port 0x40 (the reload) or 0x43 (the control word) at virtual time t.
  void WritePort(std::uint16_t port, std::uint8_t value, std::uint64_t t_ns) {
    if (port == kControlPort) {
      WriteControl(value, t_ns);
    } else if (port == kPort) {
      WriteReload(value, t_ns);
    }
  }
  bool highByteNext() const { return highNext_; }
  // The mode the channel counts in now (2 or 3), and its reload value (1 to 65536).
  unsigned Mode() const { return mode_ != 0 ? mode_ : powerOnMode; }
  std::uint32_t reload() const { return reload_; }
  // Control words that asked for what the model does not model (a mode other than 2 or 3, BCD).
  std::uint32_t Unmodelled() const { return unmodelled_; }

  std::uint64_t phaseCounts = 0;
  unsigned powerOnMode = kRateGenerator;

 private:
  static constexpr unsigned kAccessLatch = 0, kAccessLow = 1, kAccessHigh = 2, kAccessBoth = 3;

  void WriteControl(std::uint8_t word, std::uint64_t t_ns) {
    if ((word >> 6) != 0) return;  // channels 1 and 2, read-back: not modelled
    const unsigned access = (word >> 4) & 3u;
    if (access == kAccessLatch) {
      if (latchBytes_ == 0) {
        latched_ = CountAt(t_ns);
        latchBytes_ = access_ == kAccessBoth ? 2 : 1;
      }
      return;
    }
    unsigned mode = (word >> 1) & 7u;
    if (mode >= 6) mode -= 4;
    if ((mode != kRateGenerator && mode != kSquareWave) || (word & 1u) != 0) {
      ++unmodelled_;
      return;
    }
    access_ = access;
    pendingMode_ = mode;
    highNext_ = false;
    reloadHighNext_ = false;
    latchBytes_ = 0;
  }

  void WriteReload(std::uint8_t value, std::uint64_t t_ns) {
    if (pendingMode_ == 0) pendingMode_ = Mode();
    bool complete = true;
    if (access_ == kAccessLow) {
      pendingReload_ = value;
    } else if (access_ == kAccessHigh) {
      pendingReload_ = static_cast<std::uint32_t>(value) << 8;
    } else if (!reloadHighNext_) {
      pendingReload_ = value;
      reloadHighNext_ = true;
      complete = false;
    } else {
      pendingReload_ |= static_cast<std::uint32_t>(value) << 8;
      reloadHighNext_ = false;
    }
    if (!complete) return;
    // The count restarts from the reload now: clocks are counted from this moment.
    loadTicks_ = TicksAt(t_ns);
    reload_ = pendingReload_ == 0 ? 0x10000u : pendingReload_;
    mode_ = pendingMode_;
    pendingMode_ = 0;
  }

  bool highNext_ = false;
  unsigned access_ = kAccessBoth;
  unsigned mode_ = 0;         // 0: the power-on mode
  unsigned pendingMode_ = 0;  // the mode of the last control word, until its reload is in
  std::uint32_t reload_ = 0x10000u;
  std::uint32_t pendingReload_ = 0;
  bool reloadHighNext_ = false;
  std::uint64_t loadTicks_ = 0;  // clock ticks (phase included) at the last reload
  std::uint16_t latched_ = 0;
  unsigned latchBytes_ = 0;  // latched bytes still to be read
  std::uint32_t unmodelled_ = 0;
};

}  // namespace sim
