// The controller's two windows, the block copy into processor memory and the microsecond delay.
#include "hw/hw.h"

#include <cstring>

#include "platform/platform.h"

namespace {

// Both windows are word-addressed: the two low bits of an offset do not reach the bus.
constexpr std::uint32_t kByteInWord = 3;
constexpr std::uint32_t kWordMask = ~kByteInWord;
constexpr std::uint32_t kWordBytes = 4;

std::uint32_t WordAddress(std::uint32_t base, std::uint32_t offset) { return base + (offset & kWordMask); }

}  // namespace

HW::HW() : regWindow(0), procMemWindow(0) {}

int HW::ReadRegister(std::uint32_t offset, std::uint32_t& value) {
  if (offset >= kCodecRegisterBase) return ReadCodec(offset, value);
  value = platform::ReadDevice32(WordAddress(regWindow, offset));
  return kStatusOk;
}

int HW::WriteRegister(std::uint32_t offset, std::uint32_t value) {
  if (offset >= kCodecRegisterBase) return WriteCodec(offset, value);
  platform::WriteDevice32(WordAddress(regWindow, offset), value);
  return kStatusOk;
}

int HW::ReadProcMemory(std::uint32_t offset, std::uint32_t& value) {
  value = platform::ReadDevice32(WordAddress(procMemWindow, offset));
  return kStatusOk;
}

int HW::WriteProcMemory(std::uint32_t offset, std::uint32_t value) {
  platform::WriteDevice32(WordAddress(procMemWindow, offset), value);
  return kStatusOk;
}

int HW::CopyToProcMemory(const void* source, std::uint32_t destination, std::uint32_t byteCount) {
  if ((byteCount & kByteInWord) != 0) return kStatusMisaligned;
  if ((destination & kByteInWord) != 0) return kStatusMisaligned;
  const auto* src = static_cast<const std::uint8_t*>(source);
  for (std::uint32_t k = 0; k < byteCount; k += kWordBytes) {
    // One 32-bit read of the source, which may be unaligned.
    std::uint32_t word;
    std::memcpy(&word, src + k, sizeof word);
    WriteProcMemory(destination + k, word);
  }
  return kStatusOk;
}

namespace {

// Channel 0 of the interval timer counts down at 1.193182 MHz; one count is taken as 838 ns.
constexpr std::uint16_t kTimerPort = 0x40;
constexpr std::uint32_t kNsPerCount = 838;
constexpr std::uint32_t kCountMask = 0xFFFF;
constexpr std::uint32_t kCountRange = 0x10000;
// A reading that rises has passed through the reload: that wrap is counted as 65535 counts,
// one less than the counter really went.
constexpr std::int32_t kWrapShortfall = 1;
// The count is read without a latch, low byte first. When the low byte rolls over between the
// two byte reads (or the processor is held up between them, by an interrupt or a bus stall),
// the high byte has already moved on and the reading comes out up to 255 counts below the
// count at its high-byte read ("torn"). A torn reading lies at least 256 counts below the
// reading before it, while readings in a busy loop are a few counts apart: a reading that far
// from its predecessor may be torn and may not end a delay by itself, the next reading has to
// agree. That next reading lies up to 255 counts above the torn one, and only a reading after
// a torn one rises by so little; it takes the excess back.
constexpr std::uint32_t kTornDrop = 256;
constexpr unsigned kHighByteShift = 8;

// Without a latch, the port gives the low byte and then the high byte of the count.
std::uint32_t ReadCounter() {
  const std::uint32_t low = platform::InPort8(kTimerPort);
  const std::uint32_t high = platform::InPort8(kTimerPort);
  return (high << kHighByteShift) | low;
}

}  // namespace

// Apart from the small rise after a torn reading, the counter has gone down between two
// readings by their difference modulo its period of 65536 counts (54.9 ms), through the
// reload when the reading rises. When the processor is held up between two readings (an SMI,
// a long interrupt handler, an emulator stall), the delay therefore counts the hold-up in full
// as long as the fall it leaves, with a torn reading's 256 counts on either side, stays short
// of a period less 256 counts: measured on the modelled timer, hold-ups up to about 65,020
// counts (54.49 ms) are counted in full. Of a longer hold-up the counter shows only what is
// left over after whole periods (taken as a small rise when that is within 256 counts of a
// period): the delay then counts less than the counter really went and waits on from there.
// It never ends before the counter has moved by its target, and a delay hit by a longer
// hold-up ends at most its own length and about 500 counts after the hold-up (a search over
// hold-ups of 54.4 ms to 200 ms found 498).
//
// The counts fit 32 bits: the target is at most 2^32 / 838 counts and the loop ends within a
// period of it. On an i486 the loop then keeps its state in registers.
void DelayMicroseconds(std::uint32_t us) {
  const std::int32_t target = static_cast<std::int32_t>((us * 1000u) / kNsPerCount);
  std::uint32_t previous = ReadCounter();
  std::int32_t elapsed = 0;
  bool settled = true;          // the reading behind `elapsed` cannot be a torn one
  bool previousFellFar = false;  // the reading before fell by 256 counts or more: it may be torn
  // One reading after `previous`. The first reading is taken apart from the loop, so that the
  // loop keeps its state in registers on an i486.
  auto next = [&](bool first) {
    const std::uint32_t current = ReadCounter();
    const std::uint32_t fall = (previous - current) & kCountMask;
    const std::uint32_t rise = kCountRange - fall;
    const bool wasReached = elapsed >= target;
    if (rise >= kTornDrop) {
      elapsed += static_cast<std::int32_t>(fall);
      if (current > previous) elapsed -= kWrapShortfall;
    } else if (!first) {
      elapsed -= static_cast<std::int32_t>(rise);
    }
    // (A small rise at the first reading: the start reading itself was torn. The delay then
    // measures from this reading, so that it runs its full length from here.)
    const bool smallFall = fall < kTornDrop;
    // A small fall is the counter's own only from a reading that cannot be torn: after one
    // that fell far (torn, when a hold-up or the low byte's roll-over came between its byte
    // reads), this reading may be torn in the same way and fall as little; the next reading
    // then rises back. A fall of 256 or more once the target was reached has gone on past any
    // torn reading's excess.
    settled = (smallFall && !previousFellFar) || (wasReached && !smallFall);
    previousFellFar = !smallFall && rise >= kTornDrop;
    previous = current;
  };
  if (elapsed >= target) return;
  next(true);
  // (next() moves `elapsed` on: the condition is not known before it runs.)
  // cppcheck-suppress knownConditionTrueFalse
  while (elapsed < target || !settled) next(false);
}
