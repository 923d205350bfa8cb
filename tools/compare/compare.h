// The card's access record beside the model's run (bringup-sim --compare).
//
// Both sides are brought to one form, the record's: the model's JSON Lines trace loses what
// a card cannot record (the codec model's own view, the violations) and is packed by the
// rules the PC packs its record by (platform/pc/record.cpp): a port's readings with nothing
// between them as one run with its number of reads and the timer counts they saw; eight or
// more BIOS byte reads or device stores at one steady address step as one run with the
// CRC-32 of its values. A record's repeats are expanded. The two sides are then cut into
// steps at the step marks and compared step by step: writes, BIOS calls and heap requests
// exactly; reads of one register in a row (a polling loop) as their number and the sequence
// of distinct values; BIOS-area scans as their extent; delays as the time the timer counted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace card_compare {

struct Regs {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ds = 0, es = 0;
};

// One operation in the record's form.
struct Access {
  std::string op;  // as in --trace-json: "mmio.read", "port.in.run", "step.begin", ...
  int line = 0;    // the record's line it came from (0 for the model's)
  bool timed = false;
  std::uint64_t t_ns = 0;
  std::uint32_t address = 0;  // address, or the port
  std::uint32_t width = 0;
  std::uint32_t value = 0;
  std::uint32_t count = 1;   // accesses of a run, byte reads of a port run
  std::uint32_t stride = 0;  // a run's address step
  std::uint32_t crc = 0;     // a run's CRC-32 of its values
  std::int64_t counts = 0;   // a port run: the timer counts its readings saw
  std::uint32_t entry = 0;
  std::uint32_t size = 0;
  bool granted = false;
  bool carry = false;
  bool busError = false;
  Regs in, out;
  std::string step;
  std::int64_t result = 0;
  std::string window;  // the model's: "reg" or "proc" (empty when it named none)
  std::uint32_t offset = 0;
};

struct Record {
  std::string tool, version, processor;
  std::vector<std::string> rates;
  bool timeStamps = false;
  std::uint64_t tscHz = 0;
  std::int64_t status = 0;
  std::uint32_t lost = 0;
  std::vector<Access> accesses;
};

// The delimiter line that begins a record on the serial console.
extern const char kDelimiter[];

// Reads a serial capture: everything up to the delimiter line is skipped, then the record
// from its first line to its end line. Returns "" or the one line that says what is wrong,
// with the line number (not JSON, an unknown operation, a missing field, no delimiter, no end).
std::string ReadRecord(std::string_view capture, Record& record);

// The model's --trace-json text in the record's form. Returns "" or what is wrong.
std::string CanonicalTrace(std::string_view jsonLines, std::vector<Access>& out);

// An access as text, without its time: what the record holds of it.
std::string AccessText(const Access& a);

// One step of the comparison.
struct StepRow {
  std::string step;
  bool onCard = false, inModel = false;
  std::string cardResult, modelResult;  // "0", "30", ... or "-" (unfinished)
  std::uint32_t cardPolls = 0, modelPolls = 0;
  std::uint64_t cardWaitNs = 0, modelWaitNs = 0;
  std::uint32_t cardReadings = 0, modelReadings = 0;
  bool same = true;
  std::string difference;  // the first difference, for people
  int cardLine = 0;        // the record's line of it
};

struct Comparison {
  bool agree = true;
  std::string partedAt;    // the first step that differs
  std::string difference;  // its first difference
  std::vector<StepRow> rows;
  std::int64_t cardStatus = 0, modelStatus = 0;
};

Comparison Compare(const Record& card, const std::vector<Access>& model, int modelStatus);

// The table for people, ending with the verdict line; and the same as one JSON object.
std::string ComparisonTable(const Comparison& c, const Record& card, const std::string& file);
std::string ComparisonJson(const Comparison& c, const Record& card, const std::string& file);
// The verdict: "the card behaves as the model" or "the card and the model part at STEP: ...".
std::string Verdict(const Comparison& c);

}  // namespace card_compare
