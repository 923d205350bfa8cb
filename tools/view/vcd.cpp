/*
 * Turns the records of one finished simulated run into value change dump text. VcdBuilder goes
 * through the run's steps, the violations and the machine's trace, declares signals with Dump::Add
 * and queues their changes with Dump::Set; no text goes out until Dump::Write prints the header,
 * the starting values and then the changes by time. The index that Add returns ties it together:
 * it is the signal's place in the list, the target of its changes and the source of its printed
 * identifier. Changes may be queued in any time order, but signals of one scope have to be added
 * one after another. Register changes are matched to signals in a single late pass, so registers
 * must be declared before it.
 */
#include "vcd.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "format.h"
#include "names.h"
#include "sim/ac97_codec.h"
#include "sim/controller.h"
#include "sim/processor.h"

namespace view {

namespace {

using sim::Controller;
using sim::Processor;

constexpr std::uint32_t kCodecRegisterCount = 64;  // 00h-7Eh, even indices
constexpr std::uint32_t kCodecIndexStep = 2;

// A signal's value at one moment: a number, unknown, or a string.
struct Value {
  enum class Kind : std::uint8_t { kNumber, kUnknown, kString };
  Kind kind = Kind::kUnknown;
  std::uint64_t number = 0;
  std::string text;
  // Dump::Write relies on this to drop changes that alter nothing. It compares kind, number and
  // text, before a number is narrowed to the signal's width.
  bool operator==(const Value&) const = default;
  static Value Number(std::uint64_t n) { return Value{Kind::kNumber, n, {}}; }
  static Value Text(std::string s) { return Value{Kind::kString, 0, std::move(s)}; }
};

struct Signal {
  std::string scope;
  std::string name;
  int width = 1;  // 0: a string
  // Holds until the first change; a change at time 0 replaces it in the opening dump.
  Value initial;
};

struct Change {
  std::uint64_t t;
  std::size_t signal;
  Value value;
  std::size_t seq;  // the order of the Set calls, among changes at one time
};

class Dump {
 public:
  // The index stays valid because signals are never removed. The order of the calls is also the
  // order in the header, and the first 94 signals get one-character identifiers.
  std::size_t Add(const std::string& scope, const std::string& name, int width, Value initial = Value{}) {
    signals_.push_back(Signal{scope, name, width, std::move(initial)});
    return signals_.size() - 1;
  }
  // The argument is evaluated before the append, so seq counts 0, 1, 2 and so on across all
  // signals. Being unique, it leaves no ties for the sort in Write.
  void Set(std::size_t s, std::uint64_t t, Value v) { changes_.push_back(Change{t, s, std::move(v), changes_.size()}); }
  void Set(std::size_t s, std::uint64_t t, std::uint64_t n) { Set(s, t, Value::Number(n)); }

  void Write(std::ostream& out, std::uint64_t endNs) {
    out << "$comment bringup-sim: one run of the bring-up on the simulated PC, in virtual time $end\n"
        << "$version bringup-sim $end\n"
        << "$timescale 1ns $end\n"
        << "$scope module pc $end\n";
    std::string scope;
    for (std::size_t i = 0; i < signals_.size(); ++i) {
      const Signal& s = signals_[i];
      // Compares with the previous signal's scope alone, so a scope that comes back after another
      // one is opened a second time. An empty name means that no inner scope is open yet.
      if (s.scope != scope) {
        if (!scope.empty()) out << "$upscope $end\n";
        out << "$scope module " << s.scope << " $end\n";
        scope = s.scope;
      }
      if (s.width == 0) {
        // String variables, and the 's' values that go with them, are a common extension to the
        // VCD standard, so a viewer has to support them.
        out << "$var string 1 " << Id(i) << ' ' << s.name << " $end\n";
      } else {
        out << "$var wire " << s.width << ' ' << Id(i) << ' ' << s.name << " $end\n";
      }
    }
    if (!scope.empty()) out << "$upscope $end\n";
    out << "$upscope $end\n$enddefinitions $end\n";

    // In time order, and in the order of the Set calls at one time. (No std::stable_sort: its
    // buffer would come from the simulated heap.)
    std::sort(changes_.begin(), changes_.end(),
              [](const Change& a, const Change& b) { return a.t != b.t ? a.t < b.t : a.seq < b.seq; });
    // current is what the dump last printed for a signal and next is what the queue has set it to;
    // a signal is printed again when the two differ.
    std::vector<Value> current(signals_.size());
    std::vector<Value> next(signals_.size());
    for (std::size_t i = 0; i < signals_.size(); ++i) next[i] = signals_[i].initial;
    std::size_t c = 0;
    // Changes at time 0 are folded into the opening dump, so a signal set at 0 starts with that
    // value and not with its initial one.
    while (c < changes_.size() && changes_[c].t == 0) {
      next[changes_[c].signal] = changes_[c].value;
      ++c;
    }
    out << "#0\n$dumpvars\n";
    for (std::size_t i = 0; i < signals_.size(); ++i) {
      WriteValue(out, i, next[i]);
      current[i] = next[i];
    }
    out << "$end\n";
    // (A change the models had scheduled for after the end of the run never happened.)
    while (c < changes_.size() && changes_[c].t <= endNs) {
      const std::uint64_t t = changes_[c].t;
      std::vector<std::size_t> touched;
      for (; c < changes_.size() && changes_[c].t == t; ++c) {
        // The last Set at one time wins. If one wait ends at 500 and the next begins at 500, the
        // "-" is overwritten by the new wait's text and never printed; a pulse that rises and
        // falls within one nanosecond disappears in the same way.
        next[changes_[c].signal] = changes_[c].value;
        touched.push_back(changes_[c].signal);
      }
      // A signal set several times at this moment must be printed once. The sort brings its
      // duplicates together for unique and also puts the output in declaration order.
      std::sort(touched.begin(), touched.end());
      touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
      bool stamped = false;
      for (std::size_t s : touched) {
        if (next[s] == current[s]) continue;
        // The time is held back until a signal has really changed, so a moment whose changes
        // cancel out leaves no trace.
        if (!stamped) out << '#' << t << '\n';
        stamped = true;
        WriteValue(out, s, next[s]);
        current[s] = next[s];
      }
    }
    // Carries the time axis to the end of the run, even if nothing changed for a long while before
    // it.
    out << '#' << endNs << '\n';
  }

 private:
  // Identifiers: printable ASCII 33-126, as short as the count allows.
  static std::string Id(std::size_t i) {
    constexpr std::size_t kFirst = 33;
    constexpr std::size_t kCount = 94;
    std::string id;
    do {
      // The index in base 94, lowest digit first: 0 gives "!", 93 gives "~", and 94 gives "!"
      // followed by a double quote. The do loop makes sure that index 0 still yields a character.
      id += static_cast<char>(kFirst + i % kCount);
      i /= kCount;
    } while (i > 0);
    return id;
  }

  void WriteValue(std::ostream& out, std::size_t i, const Value& v) const {
    const Signal& s = signals_[i];
    if (s.width == 0) {
      // An empty value would leave the reader without a word before the identifier, so "-" stands
      // in for it. Text is printed as given, which is why callers pass names through Word first.
      out << 's' << (v.kind == Value::Kind::kString && !v.text.empty() ? v.text : std::string("-")) << ' ' << Id(i)
          << '\n';
      return;
    }
    if (s.width == 1) {
      out << (v.kind == Value::Kind::kNumber ? ((v.number & 1u) ? '1' : '0') : 'x') << Id(i) << '\n';
      return;
    }
    if (v.kind != Value::Kind::kNumber) {
      // A reader extends a leading x to the left, so one x covers the full width.
      out << "bx " << Id(i) << '\n';
      return;
    }
    std::string bits;
    std::uint64_t n = v.number;
    // Collects bits from the lowest up, stopping at the highest set bit or at the width. 6 gives
    // 0, 1, 1, reversed to "110"; 5 in a 2-bit signal gives "01", the bits above the width being
    // dropped. Zero still gives "0", and readers fill the omitted high bits with zeros.
    do {
      bits += static_cast<char>('0' + (n & 1u));
      n >>= 1;
    } while (n != 0 && bits.size() < static_cast<std::size_t>(s.width));
    std::reverse(bits.begin(), bits.end());
    out << 'b' << bits << ' ' << Id(i) << '\n';
  }

  std::vector<Signal> signals_;
  std::vector<Change> changes_;
};

// A name as a VCD identifier: letters, digits and underscores.
std::string Identifier(const std::string& text) {
  // Letters become lower case and a run of other characters becomes one underscore, with none at
  // either end: "PCM Out (L/R)" gives "pcm_out_l_r". Text without a letter or digit gives an empty
  // string.
  std::string s;
  for (char ch : text) {
    const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (alnum) {
      s += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    } else if (!s.empty() && s.back() != '_') {
      s += '_';
    }
  }
  while (!s.empty() && s.back() == '_') s.pop_back();
  return s;
}

// A string value: no white space, since the dump separates values from identifiers by it.
std::string Word(const std::string& text) {
  std::string s;
  for (char ch : text) s += (ch == ' ' || ch == '\t' || ch == '\n') ? '_' : ch;
  return s;
}

using view::HexDigits;
std::string Hex(std::uint32_t v, int digits) { return HexDigits(v, digits); }

// The recorded changes of one signal, in time order, without the voided ones.
std::vector<std::pair<std::uint64_t, std::uint32_t>> Changes(const sim::Machine& m, sim::Signal signal,
                                                             std::uint8_t unit) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> out;
  std::vector<std::size_t> order;
  const auto& all = m.trace.signals();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].signal == signal && all[i].unit == unit && !all[i].voided) order.push_back(i);
  }
  // Sorts indices so that records of equal time keep the order in which they were recorded,
  // without needing a stable sort.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return all[a].t_ns != all[b].t_ns ? all[a].t_ns < all[b].t_ns : a < b; });
  for (std::size_t i : order) out.emplace_back(all[i].t_ns, all[i].value);
  return out;
}

// Keeps references to the simulated PC and the run, so both must outlive it. It serves for one
// Write: a second call would declare all the signals again in the same dump.
class VcdBuilder {
 public:
  VcdBuilder(const sim::SimulatedPc& pc, const Run& run) : pc_(pc), m_(pc.machine), run_(run) {}

  void Write(std::ostream& out) {
    // The order of these calls is the order of the scopes in the dump. FromRegisters needs the
    // list filled by Link, CodecInterface, Processor and Words, and must itself come before the
    // dump is written.
    Bringup();
    Pci();
    Link();
    CodecInterface();
    Codec();
    Processor();
    Words();
    FromRegisters();
    dump_.Write(out, run_.endNs);
  }

 private:
  void Bringup() {
    const std::size_t step = dump_.Add("bringup", "step", 0, Value::Text("-"));
    const std::size_t wait = dump_.Add("bringup", "wait", 0, Value::Text("-"));
    const std::size_t failed = dump_.Add("bringup", "failed", 1, Value::Number(0));
    for (const Step& s : run_.steps) {
      std::string name = Word(s.name());
      if (s.failed) name += "_(FAILED)";
      // No change marks the end of a step: its name stays until the next step begins or the run
      // ends.
      dump_.Set(step, s.beginNs, Value::Text(name));
      for (const Wait& w : s.waits) {
        std::string what = w.kind == Wait::Kind::kFixed
                               ? "delay"
                               : "poll:" + Word(w.purpose.empty() ? w.what : w.purpose);
        // The loop count is shown from two loops up: a poll with purpose "codec ready" and 12
        // loops reads "poll:codec_ready_(12_loops)".
        if (w.kind == Wait::Kind::kPoll && w.loops > 1) what += "_(" + std::to_string(w.loops) + "_loops)";
        dump_.Set(wait, w.beginNs, Value::Text(what));
        dump_.Set(wait, w.endNs, Value::Text("-"));
      }
    }
    const Step* failing = run_.FailingStep();
    // Queued after all the steps, so it wins over a step that begins at the very end. A run can be
    // marked failed without a failing step to name, hence the plain "end_(failed)".
    dump_.Set(step, run_.endNs,
              Value::Text(failing != nullptr ? "end_(failed_in_" + Word(failing->name()) + ")"
                                             : run_.failed ? "end_(failed)" : "end_(complete)"));
    if (run_.failed) dump_.Set(failed, run_.endNs, 1u);
    // Every violation a model reported: its text, and the count so far.
    const std::size_t violation = dump_.Add("bringup", "violation", 0, Value::Text("-"));
    const std::size_t violations = dump_.Add("bringup", "violations", 16, Value::Number(0));
    std::uint64_t count = 0;
    for (const sim::Violation& v : m_.violations()) {
      dump_.Set(violation, v.t_ns, Value::Text(Word(v.model + ":" + Hex(v.reg, 0) + ":" + v.reason + ":" + sim::BasisName(v.basis))));
      // The count shows what the text cannot. Three violations at one time leave just the third
      // text but raise the count by three, and a repeated identical text prints nothing while the
      // count still rises.
      dump_.Set(violations, v.t_ns, ++count);
    }
  }

  // A recorded signal, or one bit of it, as the signal `s`.
  void FromSignal(std::size_t s, sim::Signal signal, std::uint8_t unit = 0, std::uint32_t mask = ~0u) {
    for (const auto& [t, v] : Changes(m_, signal, unit)) {
      // A full mask passes the whole value on; another mask reduces it to 1 if one of its bits is
      // set, so no shift is needed. A signal without records keeps its initial value.
      dump_.Set(s, t, mask == ~0u ? v : ((v & mask) != 0 ? 1u : 0u));
    }
  }

  void Pci() {
    std::uint8_t unit = 0;
    for (std::size_t f = 0; f < m_.pciFunctions().size(); ++f) {
      // The controller's position in the machine's function list is the unit that selects its
      // records. Unit 0 remains if no function matches.
      if (m_.pciFunctions()[f].get() == pc_.controllerFunction) unit = static_cast<std::uint8_t>(f);
    }
    FromSignal(dump_.Add("pci", "command", 8), sim::Signal::kPciCommand, unit);
    FromSignal(dump_.Add("pci", "memory_space", 1), sim::Signal::kPciCommand, unit,
               sim::PciFunction::kCommandMemorySpace);
    FromSignal(dump_.Add("pci", "bus_master", 1), sim::Signal::kPciCommand, unit, sim::PciFunction::kCommandBusMaster);
    FromSignal(dump_.Add("pci", "interrupt_line", 8), sim::Signal::kPciInterruptLine, unit);
  }

  // A register as its model's table gives it: its name, and its value before the first
  // record: the power-on value where the table gives one, unknown for a status register
  // (known from its first read), 0 for a processor memory word (its power-on content is no
  // value software set up).
  static Value Initial(const sim::Register& r) {
    if (r.resetKnown()) return Value::Number(r.reset);
    return r.access == sim::Access::kMemory ? Value::Number(0) : Value{};
  }
  static std::string SignalName(const sim::Register& r) { return std::string(r.shortName) + "_" + Hex(r.offset, 3); }

  // The register's changes as its model recorded them, as the signal `s` (set in one pass
  // over the records, FromRegisters).
  void FromRegister(std::size_t s, const sim::Register& r) { registers_.emplace_back(&r, s); }
  void FromRegisters() {
    std::sort(registers_.begin(), registers_.end());
    for (const sim::RegisterChange& c : m_.trace.registerChanges()) {
      // Index 0 is the lowest possible, so the search lands on the first pair for this register,
      // and the loop then feeds all signals that show it. With pairs (A,3), (A,9), (B,5), a change
      // of A sets signals 3 and 9. A register that is not shown matches nothing.
      const auto at = std::lower_bound(registers_.begin(), registers_.end(), std::make_pair(c.reg, std::size_t{0}));
      for (auto r = at; r != registers_.end() && r->first == c.reg; ++r) dump_.Set(r->second, c.t_ns, c.value);
    }
  }
  // A register of `table` at `offset`, as a signal of `scope` named from the table.
  void AddRegister(const char* scope, sim::RegisterTable table, std::uint32_t offset) {
    const sim::Register* r = sim::FindRegister(table, offset);
    // An offset that the table lacks adds no signal at all, rather than one that stays unknown.
    if (r == nullptr) return;
    FromRegister(dump_.Add(scope, SignalName(*r), r->width, Initial(*r)), *r);
  }

  void Link() {
    for (std::uint32_t off : {Controller::kSerialControl, Controller::kSerialConfig1, Controller::kSerialConfig2,
                              Controller::kSerialConfig3, Controller::kRegister420, Controller::kRegister428,
                              Controller::kRegister42C, Controller::kRegister468, Controller::kRegister4D8,
                              Controller::kFifoIndex}) {
      AddRegister("link", Controller::kRegisters, off);
    }
    // Declared here to stand right after the FIFO index in the header; its changes can be queued
    // later, since Set does not depend on declaration order.
    const std::size_t busy = dump_.Add("link", "fifo_busy", 1, Value::Number(0));
    for (std::uint32_t off : {Controller::kCodecControl, Controller::kCodecStatus, Controller::kSlotStatus}) {
      AddRegister("link", Controller::kRegisters, off);
    }
    FromSignal(busy, sim::Signal::kFifoBusy);
    FromSignal(dump_.Add("link", "codec_ready", 1), sim::Signal::kCodecReady);
    FromSignal(dump_.Add("link", "slot_valid", 2), sim::Signal::kSlotValid);
  }

  void CodecInterface() {
    for (std::uint32_t off : {Controller::kCodecAddress, Controller::kCodecWriteData, Controller::kCodecReadData}) {
      AddRegister("codec_if", Controller::kRegisters, off);
    }
    FromSignal(dump_.Add("codec_if", "busy", 1), sim::Signal::kCodecBusy);
    FromSignal(dump_.Add("codec_if", "data_arrived", 1), sim::Signal::kReadDataArrived);
    const std::size_t transfer = dump_.Add("codec_if", "transfer", 0, Value::Text("-"));
    for (const auto& [t, v] : Changes(m_, sim::Signal::kCodecTransfer, 0)) {
      // One recorded word packs the whole transfer: a flag for active, a flag for the direction
      // and the register index in the low seven bits. Without the active flag the other bits are
      // ignored.
      const std::string what = (v & sim::kTransferActive) == 0 ? "-"
                               : std::string((v & sim::kTransferRead) != 0 ? "read_" : "write_") + Hex(v & 0x7F, 2);
      dump_.Set(transfer, t, Value::Text(what));
    }
  }

  static std::string CodecSignalName(std::uint32_t index) {
    const char* name = view::CodecRegisterName(index);
    std::string s = "r" + Hex(index, 2);
    if (name != nullptr) s += "_" + Identifier(name);
    return s;
  }

  void Codec() {
    for (std::uint32_t r = 0; r < kCodecRegisterCount; ++r) {
      const std::size_t s = dump_.Add("ac97", CodecSignalName(r * kCodecIndexStep), 16);
      // The record's unit is the register index itself, not its ordinal: r = 19 selects 26h. The
      // last one, 63, gives 7Eh, which fits the 8-bit unit. With no initial value given, these
      // signals are unknown until their first record.
      FromSignal(s, sim::Signal::kCodecRegister, static_cast<std::uint8_t>(r * kCodecIndexStep));
    }
  }

  // Shares its name with the sim::Processor type. The two do not clash, because a name before "::"
  // is looked up among types and namespaces, so Processor::kIndex still finds the type.
  void Processor() {
    FromSignal(dump_.Add("processor", "control_30000", 32), sim::Signal::kProcControl);
    FromSignal(dump_.Add("processor", "spcr_runfr", 1), sim::Signal::kProcControl, 0, Processor::kControlRunRequest);
    for (std::uint32_t off : {Processor::kIndex, Processor::kData, Processor::kRegister30030}) {
      AddRegister("processor", Processor::kRegisters, off);
    }
  }

  // The processor's memory words of its table, a scope per group, named from the table.
  void Words() {
    for (const sim::Register& r : Processor::kRegisters) {
      if (r.access != sim::Access::kMemory) continue;
      std::string signal = Identifier(r.name);
      // The offset tells apart words that share a name, and is left off where the name already
      // contains it.
      if (signal.find(Hex(r.offset, 0)) == std::string::npos) signal += "_" + Hex(r.offset, 3);
      // The scope comes from the entry's group, so words of one group should stay together in the
      // table, or their scope is opened more than once.
      FromRegister(dump_.Add(Identifier(r.group), signal, r.width, Initial(r)), r);
    }
  }

  const sim::SimulatedPc& pc_;
  const sim::Machine& m_;
  const Run& run_;
  Dump dump_;
  std::vector<std::pair<const sim::Register*, std::size_t>> registers_;  // shown, with their signals
};

}  // namespace

// A new builder for each call, so no signals or changes carry over from an earlier dump.
void WriteVcd(std::ostream& out, const sim::SimulatedPc& pc, const Run& run) { VcdBuilder(pc, run).Write(out); }

}  // namespace view
