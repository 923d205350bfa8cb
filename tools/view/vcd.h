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
// - The registers and the processor's parameter words are those of the models' register
//   tables (sim/registers.h), named from them, with the changes their models recorded: the
//   value each write or read carried. A register starts at the power-on value its table
//   gives; a status register (codec status, slot status, codec read data) is unknown (x) until
//   first read; a processor memory word, whose power-on content is no value software set up,
//   starts at 0.
// - The FIFO busy bit and SPCR_RUNFR are the models' signals, on their documented timing: busy
//   rises with an accepted FIFO store command and falls Controller::kFifoEntryNs later;
//   SPCR_RUNFR rises with a start request and falls Processor::kStartLatencyNs later (never,
//   when the processor does not acknowledge it), and a reset clears it.
// - The codec registers are the codec model's signals: every register as the codec holds it,
//   26h's ready bits rising as its blocks settle. The PCI command byte and interrupt line are
//   the controller function's signals.
#pragma once

#include <ostream>

#include "sim/pc.h"
#include "steps.h"

namespace view {

void WriteVcd(std::ostream& out, const sim::SimulatedPc& pc, const Run& run);

}  // namespace view
