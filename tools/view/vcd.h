// The run as a value change dump (IEEE 1364 VCD, timescale 1 ns, virtual time), one scope per
// block of the simulated PC:
//
//   bringup     step (string: the step in progress), wait (string: the fixed wait or polling
//               loop in progress), failed (rises at the end of a failed run)
//   pci         the controller's command byte and interrupt line, memory space, bus master
//   link        registers 0x400-0x42C, 0x468, 0x4D8, the FIFO index and busy bit, the codec
//               control, codec status and slot status registers
//   codec_if    the codec command interface: address, write data, read data, the busy and
//               data-arrived bits, and the transfer in progress (string)
//   ac97        every codec register 00h-7Eh as the codec model holds it
//   processor   control register, SPCR_RUNFR, index and data registers, register 0x30030
//   task_words, audio_page, converters   the processor-memory words of those steps
//
// Where the values come from:
// - Registers and words that the bring-up writes take the value of each write; a read shows
//   the value it returned. Everything the models reset to 0 starts at 0; the status
//   registers (codec status, slot status, codec read data) are unknown (x) until first read.
// - The FIFO busy bit and SPCR_RUNFR follow the models' documented timing, checked against
//   every read: busy rises with an accepted FIFO store command (register 0x400 bit 5 set, no
//   operation in progress) and falls Controller::kFifoEntryNs later; SPCR_RUNFR rises with a
//   start request and falls Processor::kStartLatencyNs later, and a reset clears it. A read
//   that contradicts the timing (a stuck FIFO entry, a start the processor never
//   acknowledges) overrides it from that read on.
// - The codec registers come from replaying the codec's own traffic into a second codec
//   model: the cold reset when codec control bit 0 rises, then every register write the
//   codec took. Register 26h's ready bits follow that model's settling times, sampled at
//   every access of the run (so to within a microsecond of timer reading).
// - The PCI command byte and interrupt line come from the PCI BIOS configuration writes to
//   the controller; their value before the first write is the one the first read returned.
#pragma once

#include <ostream>

#include "sim/pc.h"
#include "steps.h"

namespace view {

void WriteVcd(std::ostream& out, const sim::SimulatedPc& pc, const Run& run);

}  // namespace view
