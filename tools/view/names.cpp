/*
 * Turns a register offset or index into its name by searching one of three model register tables,
 * with a null result when the table has no entry.
 */
#include "names.h"

#include "sim/ac97_codec.h"
#include "sim/controller.h"
#include "sim/processor.h"
#include "sim/registers.h"

namespace view {

namespace {

const char* NameIn(sim::RegisterTable table, std::uint32_t offset) {
  const sim::Register* r = sim::FindRegister(table, offset);
  return r != nullptr ? r->name : nullptr;
}

}  // namespace

// Clearing the low two bits makes each byte of a word give the word's name: 0x106 is looked up as
// 0x104. Codec indices are searched as given.
const char* RegisterName(std::uint32_t offset) { return NameIn(sim::Controller::kRegisters, offset & ~3u); }
const char* ProcessorWordName(std::uint32_t offset) { return NameIn(sim::Processor::kRegisters, offset & ~3u); }
const char* CodecRegisterName(std::uint32_t index) { return NameIn(sim::Ac97Codec::kRegisters, index); }

}  // namespace view
