/*
 * Writes one JSON object straight to the stream, section by section: PCI function, link,
 * processor, processor memory, codec, heap, then errors and violations. It only reads the
 * simulated PC, through a const reference. Each section ends its own text with the comma that the
 * next one needs, so adding, moving or removing a section means checking the commas around it.
 * Lists put their separator before each entry, which leaves no trailing comma.
 */
#include "state.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "format.h"
#include "names.h"

namespace view {

namespace {

// Used for object keys, which JSON requires to be strings; the values beside them are plain
// numbers.
std::string Hex(std::uint32_t v, int digits) { return "0x" + view::HexDigits(v, digits); }

// A stream prints a bool as 1 or 0 by default, which JSON would read as a number.
const char* Bool(bool b) { return b ? "true" : "false"; }

using view::JsonQuoted;

// The processor-memory words that the bring-up writes after the download: the memory words
// of the processor's register table, by offset.
std::vector<std::uint32_t> BringupWords() {
  std::vector<std::uint32_t> words;
  for (const sim::Register& r : sim::Processor::kRegisters) {
    if (r.access == sim::Access::kMemory) words.push_back(r.offset);
  }
  // Sorting makes the output order follow the offsets, whatever order the table lists its
  // registers in.
  std::sort(words.begin(), words.end());
  return words;
}

}  // namespace

// Numbers are inserted without setting a base, so the stream must still be in its default decimal
// mode: a hex stream would produce invalid JSON.
void WriteState(std::ostream& out, const sim::SimulatedPc& pc, int exitStatus) {
  const sim::PciFunction& fn = *pc.controllerFunction;
  out << "{\n";
  out << "  \"exit_status\": " << exitStatus << ",\n";
  // The int{} conversions matter for byte-sized values, since a stream prints a std::uint8_t as a
  // character.
  out << "  \"virtual_time_ns\": " << pc.machine.now() << ",\n";
  out << "  \"pci\": {\"bus\": " << int{fn.bus()} << ", \"dev_fn\": " << int{fn.devFn()}
      << ", \"command\": " << int{fn.Read8(sim::PciFunction::kCommand)}
      << ", \"memory_space\": " << Bool(fn.MemoryEnabled()) << ", \"bus_master\": " << Bool(fn.BusMasterEnabled())
      << ", \"interrupt_line\": " << int{fn.Read8(sim::PciFunction::kInterruptLine)}
      << ", \"interrupt_pin\": " << int{fn.Read8(sim::PciFunction::kInterruptPin)} << ", \"bar0\": " << fn.Bar(0)
      << ", \"bar1\": " << fn.Bar(1) << "},\n";
  out << "  \"link\": {\"running\": " << Bool(pc.controller.linkRunning())
      << ", \"codec_reset_released\": " << Bool(pc.controller.codecResetReleased()) << "},\n";
  const sim::Processor& p = pc.processor;
  out << "  \"processor\": {\"running\": " << Bool(p.running()) << ", \"in_reset\": " << Bool(p.inReset())
      << ", \"reset_done\": " << Bool(p.resetDone()) << ", \"image_present\": " << Bool(p.imagePresent())
      << ", \"start_pending\": " << Bool(p.startPending()) << ", \"control\": " << p.control() << "},\n";
  out << "  \"processor_memory\": {";
  bool first = true;
  for (std::uint32_t w : BringupWords()) {
    // These offsets come from the table that the name lookup searches, so the name is streamed
    // without the null check the codec loop makes.
    out << (first ? "\n" : ",\n") << "    \"" << Hex(w, 3) << "\": {\"name\": \"" << view::ProcessorWordName(w)
        << "\", \"value\": " << p.Word(w) << "}";
    first = false;
  }
  out << "\n  },\n";
  out << "  \"codec\": {";
  first = true;
  // Covers the even indices 0x00 to 0x7E, 64 entries; one without a name is still listed, with an
  // empty name.
  for (std::uint32_t i = 0; i <= 0x7E; i += 2) {
    const char* name = view::CodecRegisterName(i);
    out << (first ? "\n" : ",\n") << "    \"" << Hex(i, 2) << "\": {\"name\": \"" << (name ? name : "") << "\", \"value\": "
        << pc.codec.Peek(static_cast<std::uint8_t>(i)) << "}";
    first = false;
  }
  out << "\n  },\n";
  // The blocks the heap handed out and still holds, in the order it handed them out.
  const auto& held = pc.machine.heap.held;
  out << "  \"heap\": {\"blocks_held\": [";
  for (std::size_t i = 0; i < held.size(); ++i) {
    out << (i == 0 ? "\n" : ",\n") << "    {\"address\": " << held[i].address << ", \"size\": " << held[i].size
        << ", \"allocation\": " << held[i].allocation << "}";
  }
  // An empty list closes on the line that opened it, as [].
  out << (held.empty() ? "]},\n" : "\n  ]},\n");
  // Every counter of the machine's errors, then the models' violations, counted and listed.
  out << "  \"machine_errors\": {";
  // Each counter is followed by a comma because "violations" comes next in every case.
  for (const auto& field : sim::Machine::ErrorFields()) out << '"' << field.name << "\": " << pc.machine.errors.*field.counter << ", ";
  const auto& violations = pc.machine.violations();
  out << "\"violations\": " << pc.machine.violationsReported() << ", \"violation_list\": [";
  for (std::size_t i = 0; i < violations.size(); ++i) {
    const sim::Violation& v = violations[i];
    out << (i == 0 ? "\n" : ",\n") << "    {\"t_ns\": " << v.t_ns << ", \"event\": " << v.eventIndex << ", \"model\": " << JsonQuoted(v.model)
        << ", \"reg\": " << v.reg << ", \"reason\": " << JsonQuoted(v.reason) << ", \"basis\": \"" << sim::BasisName(v.basis)
        << "\"}";
  }
  out << (violations.empty() ? "]" : "\n  ]");
  // Past the first of a kind, violations are counted per kind (the list holds the first).
  const auto& repeated = pc.machine.repeatedViolations();
  // The key is left out when nothing repeated, so a reader must treat it as optional.
  if (!repeated.empty()) {
    out << ", \"violations_not_listed\": [";
    for (std::size_t i = 0; i < repeated.size(); ++i) {
      const sim::RepeatedViolations& r = repeated[i];
      out << (i == 0 ? "\n" : ",\n") << "    {\"model\": " << JsonQuoted(r.model) << ", \"reason\": " << JsonQuoted(r.reason)
          << ", \"basis\": \"" << sim::BasisName(r.basis) << "\", \"count\": " << r.count << ", \"first_t_ns\": " << r.firstNs << ", \"last_t_ns\": " << r.lastNs << "}";
    }
    out << "\n  ]";
  }
  // This brace closes "machine_errors"; the next closes the whole object.
  out << "}\n";
  out << "}\n";
}

}  // namespace view
