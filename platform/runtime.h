// What the runtime around the program does to the machine before the program runs. The
// system's code never includes this: its door is platform.h, which reads ports and writes
// none. Each build's start-up calls SetUpIntervalTimer() before the program's main function.
#pragma once

#include <cstdint>

namespace platform {

// One byte output to an I/O port, for the runtime's set-up of the machine.
void OutPort8(std::uint16_t port, std::uint8_t value);

// Channel 0 of the interval timer set as the system's delay counts it: mode 2 (rate
// generator), binary, low byte then high byte, reload 0 (65536), so that the count falls by
// one per 1.193182 MHz clock. Many PC BIOSes leave the channel in mode 3 (square wave) for
// the 18.2 Hz tick, where the count falls by two per clock and every delay would last half
// its length; QEMU's BIOS leaves mode 2. Restarting the count is harmless: the program has
// not started, and the tick interrupt keeps its 18.2 Hz.
void SetUpIntervalTimer();

}  // namespace platform
