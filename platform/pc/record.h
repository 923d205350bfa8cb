// The access record: with the runtime word record=serial, every platform operation the
// program makes (BIOS area reads, BIOS calls, device loads and stores, port readings, heap
// requests, physical addresses) and every step mark is kept in memory during the run, and
// sent on COM1 after the program's output, after its own delimiter line, as JSON Lines in the
// objects of bringup-sim's --trace-json (README: "The access record").
//
// Recording adds no access of its own: what it keeps, it keeps in memory, and the time stamps
// come from the processor's time stamp counter, read by an instruction, not from a device.
#pragma once

#include <cstdint>

#include "platform/pc/inline_hooks.h"
#include "platform/platform.h"

// The hooks, called by the platform operations after each operation, only while pcRecordOn.
void PcRecordFarCall(std::uint32_t entry, const platform::BiosRegisters& in, const platform::BiosRegisters& out);
void PcRecordInterrupt1A(const platform::BiosRegisters& in, const platform::BiosRegisters& out);
// (The device loads and stores, the port readings and the BIOS-area reads: inline_hooks.h.)
void PcRecordPhysicalAddress(std::uint32_t address, std::uint32_t size);

// Sends the record on COM1: the delimiter line, the record's first line, the operations,
// and its end line with the program's exit status. Does nothing when no record is kept. The
// end of a run calls it once, after the program's output.
void PcRecordSend(int status);

// The delimiter line before the record, as it stands on COM1 (without its line end).
inline constexpr char kPcRecordDelimiter[] = "-- the access record follows (JSON Lines) --";
