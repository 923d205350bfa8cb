// The access record's hooks for the operations that are inline (inline_ports.h): whether the
// record is being kept, and what a device load or store and a port reading tell it. Kept apart
// from record.h so that the inline operations can reach them from platform/platform.h.
#pragma once

#include <cstdint>

// Whether the record is being kept; the platform operations test it before they call a hook.
extern bool pcRecordOn;

void PcRecordDeviceRead(std::uint32_t physical, std::uint32_t value);
void PcRecordDeviceWrite(std::uint32_t physical, std::uint32_t value);
void PcRecordPortIn(std::uint16_t port, std::uint8_t value);
