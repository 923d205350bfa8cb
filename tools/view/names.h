// Names of the controller's registers, processor-memory words and AC97 codec registers, for
// the traces and the state dump: a lookup in the models' register tables (sim/registers.h).
#pragma once

#include <cstdint>

namespace view {

// Name of a register-window offset (word address), or null when it has none.
const char* RegisterName(std::uint32_t offset);
// Name of a processor-memory word or control register, or null.
const char* ProcessorWordName(std::uint32_t offset);
// Name of an AC97 codec register index, or null.
const char* CodecRegisterName(std::uint32_t index);

}  // namespace view
