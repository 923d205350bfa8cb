// The runtime's set-up of channel 0 of the interval timer, shared by both builds' start-up.
#include "platform/runtime.h"

namespace {

constexpr std::uint16_t kTimerChannel0 = 0x40;
constexpr std::uint16_t kTimerControl = 0x43;
// Channel 0 (bits 7-6 = 00), low byte then high byte (bits 5-4 = 11), mode 2 (bits 3-1 =
// 010), binary (bit 0 = 0).
constexpr std::uint8_t kChannel0Mode2Binary = 0x34;
constexpr std::uint8_t kFullPeriodByte = 0;  // reload 0 is 65536: both bytes 0

}  // namespace

namespace platform {

void SetUpIntervalTimer() {
  OutPort8(kTimerControl, kChannel0Mode2Binary);
  OutPort8(kTimerChannel0, kFullPeriodByte);
  OutPort8(kTimerChannel0, kFullPeriodByte);
}

}  // namespace platform
