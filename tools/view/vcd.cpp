#include "vcd.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "names.h"
#include "sim/ac97_codec.h"
#include "sim/controller.h"
#include "sim/processor.h"

namespace view {

namespace {

using sim::Controller;
using sim::Event;
using sim::Op;
using sim::Processor;

constexpr std::uint32_t kCodecRegisterCount = 64;  // 00h-7Eh, even indices
constexpr std::uint32_t kCodecIndexStep = 2;
constexpr std::uint32_t kByteMask = 0xFF;
constexpr std::uint32_t kConfigRegisterMask = 0xFC;  // the dword a configuration register lies in
constexpr std::uint32_t kBitsPerByte = 8;

// A signal's value at one moment: a number, unknown, or a string.
struct Value {
  enum class Kind : std::uint8_t { kNumber, kUnknown, kString };
  Kind kind = Kind::kUnknown;
  std::uint64_t number = 0;
  std::string text;
  bool operator==(const Value&) const = default;
  static Value Number(std::uint64_t n) { return Value{Kind::kNumber, n, {}}; }
  static Value Text(std::string s) { return Value{Kind::kString, 0, std::move(s)}; }
};

struct Signal {
  std::string scope;
  std::string name;
  int width = 1;  // 0: a string
  Value initial;
};

struct Change {
  std::uint64_t t;
  std::size_t signal;
  Value value;
};

class Dump {
 public:
  std::size_t Add(const std::string& scope, const std::string& name, int width, Value initial = Value{}) {
    signals_.push_back(Signal{scope, name, width, std::move(initial)});
    return signals_.size() - 1;
  }
  void Set(std::size_t s, std::uint64_t t, Value v) { changes_.push_back(Change{t, s, std::move(v)}); }
  void Set(std::size_t s, std::uint64_t t, std::uint64_t n) { Set(s, t, Value::Number(n)); }

  void Write(std::ostream& out, std::uint64_t endNs) {
    out << "$comment bringup-sim: one run of the bring-up on the simulated PC, in virtual time $end\n"
        << "$version bringup-sim $end\n"
        << "$timescale 1ns $end\n"
        << "$scope module pc $end\n";
    std::string scope;
    for (std::size_t i = 0; i < signals_.size(); ++i) {
      const Signal& s = signals_[i];
      if (s.scope != scope) {
        if (!scope.empty()) out << "$upscope $end\n";
        out << "$scope module " << s.scope << " $end\n";
        scope = s.scope;
      }
      if (s.width == 0) {
        out << "$var string 1 " << Id(i) << ' ' << s.name << " $end\n";
      } else {
        out << "$var wire " << s.width << ' ' << Id(i) << ' ' << s.name << " $end\n";
      }
    }
    if (!scope.empty()) out << "$upscope $end\n";
    out << "$upscope $end\n$enddefinitions $end\n";

    std::stable_sort(changes_.begin(), changes_.end(), [](const Change& a, const Change& b) { return a.t < b.t; });
    std::vector<Value> current(signals_.size());
    std::vector<Value> next(signals_.size());
    for (std::size_t i = 0; i < signals_.size(); ++i) next[i] = signals_[i].initial;
    std::size_t c = 0;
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
    while (c < changes_.size()) {
      const std::uint64_t t = changes_[c].t;
      std::vector<std::size_t> touched;
      for (; c < changes_.size() && changes_[c].t == t; ++c) {
        next[changes_[c].signal] = changes_[c].value;
        touched.push_back(changes_[c].signal);
      }
      std::sort(touched.begin(), touched.end());
      touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
      bool stamped = false;
      for (std::size_t s : touched) {
        if (next[s] == current[s]) continue;
        if (!stamped) out << '#' << t << '\n';
        stamped = true;
        WriteValue(out, s, next[s]);
        current[s] = next[s];
      }
    }
    out << '#' << endNs << '\n';
  }

 private:
  // Identifiers: printable ASCII 33-126, as short as the count allows.
  static std::string Id(std::size_t i) {
    constexpr std::size_t kFirst = 33;
    constexpr std::size_t kCount = 94;
    std::string id;
    do {
      id += static_cast<char>(kFirst + i % kCount);
      i /= kCount;
    } while (i > 0);
    return id;
  }

  void WriteValue(std::ostream& out, std::size_t i, const Value& v) const {
    const Signal& s = signals_[i];
    if (s.width == 0) {
      out << 's' << (v.kind == Value::Kind::kString && !v.text.empty() ? v.text : std::string("-")) << ' ' << Id(i)
          << '\n';
      return;
    }
    if (s.width == 1) {
      out << (v.kind == Value::Kind::kNumber ? ((v.number & 1u) ? '1' : '0') : 'x') << Id(i) << '\n';
      return;
    }
    if (v.kind != Value::Kind::kNumber) {
      out << "bx " << Id(i) << '\n';
      return;
    }
    std::string bits;
    std::uint64_t n = v.number;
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

std::string Hex(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, static_cast<unsigned>(v));
  return buf;
}

// A bit whose falling edge follows a documented latency unless a read shows otherwise. Its
// edges, in time order, are the result.
class TimedBit {
 public:
  using Edges = std::vector<std::pair<std::uint64_t, bool>>;

  // The value at `t`, once the changes due by then have happened.
  bool At(std::uint64_t t) {
    if (clearAt_ && *clearAt_ <= t) Commit();
    return value_;
  }
  void Clear(std::uint64_t t) {
    clearAt_.reset();
    Change(t, false);
  }
  // Rises now and falls `latency` later, unless a read says otherwise.
  void Pulse(std::uint64_t t, std::uint64_t latency) {
    Change(t, true);
    clearAt_ = t + latency;
  }
  void Observe(std::uint64_t t, bool seen) {
    if (clearAt_ && *clearAt_ <= t) {
      if (!seen) {
        Commit();
        return;
      }
      clearAt_.reset();  // the read contradicts the timing: still set, until a read shows it clear
    } else if (clearAt_ && !seen) {
      clearAt_.reset();  // cleared before the timing says
    }
    Change(t, seen);
  }
  const Edges& Finish(std::uint64_t endNs) {
    if (clearAt_ && *clearAt_ <= endNs) Commit();
    return edges_;
  }

 private:
  void Commit() {
    Change(*clearAt_, false);
    clearAt_.reset();
  }
  void Change(std::uint64_t t, bool v) {
    if (v == value_) return;
    value_ = v;
    edges_.emplace_back(t, v);
  }

  bool value_ = false;
  std::optional<std::uint64_t> clearAt_;
  Edges edges_;
};

class VcdBuilder {
 public:
  VcdBuilder(const sim::SimulatedPc& pc, const Run& run)
      : pc_(pc), m_(pc.machine), run_(run), ev_(pc.machine.trace.events()) {}

  void Write(std::ostream& out) {
    Bringup();
    Pci();
    Link();
    CodecInterface();
    Codec();
    Processor();
    Words("task_words", {0x064, 0x2A4});
    Words("audio_page", {0x0C8, 0x10C});
    Words("converters", {0x288, 0x2B4, 0x2C8, 0x2D8, 0x2E0, 0x2F4, 0x134, 0x138, 0x13C, 0x340, 0x344});
    dump_.Write(out, run_.endNs);
  }

 private:
  bool IsReg(const Event& e) const { return e.region >= 0 && e.region == pc_.regRegion; }
  bool IsProc(const Event& e) const { return e.region >= 0 && e.region == pc_.procRegion; }
  bool IsMmio(const Event& e) const { return e.op == Op::kMmioRead || e.op == Op::kMmioWrite; }

  void Bringup() {
    const std::size_t step = dump_.Add("bringup", "step", 0, Value::Text("-"));
    const std::size_t wait = dump_.Add("bringup", "wait", 0, Value::Text("-"));
    const std::size_t failed = dump_.Add("bringup", "failed", 1, Value::Number(0));
    for (const Step& s : run_.steps) {
      std::string name = Word(s.name());
      if (s.failed) name += "_(FAILED)";
      dump_.Set(step, s.beginNs, Value::Text(name));
      for (const Wait& w : s.waits) {
        std::string what = w.kind == Wait::Kind::kFixed
                               ? "delay"
                               : "poll:" + Word(w.purpose.empty() ? w.what : w.purpose);
        if (w.kind == Wait::Kind::kPoll && w.loops > 1) what += "_(" + std::to_string(w.loops) + "_loops)";
        dump_.Set(wait, w.beginNs, Value::Text(what));
        dump_.Set(wait, w.endNs, Value::Text("-"));
      }
    }
    const Step* failing = run_.FailingStep();
    dump_.Set(step, run_.endNs,
              Value::Text(failing != nullptr ? "end_(failed_in_" + Word(failing->name()) + ")"
                                             : run_.failed ? "end_(failed)" : "end_(complete)"));
    if (run_.failed) dump_.Set(failed, run_.endNs, 1u);
  }

  void Pci() {
    const sim::PciFunction& fn = *pc_.controllerFunction;
    const std::size_t command = dump_.Add("pci", "command", 8);
    const std::size_t memory = dump_.Add("pci", "memory_space", 1);
    const std::size_t master = dump_.Add("pci", "bus_master", 1);
    const std::size_t line = dump_.Add("pci", "interrupt_line", 8);
    struct Byte {
      std::uint32_t reg;
      std::size_t signal;
      std::optional<std::uint32_t> before;  // the value until the first write
      bool written = false;
      std::vector<std::pair<std::uint64_t, std::uint32_t>> values;
    } bytes[] = {{sim::PciFunction::kCommand, command, {}, false, {}},
                 {sim::PciFunction::kInterruptLine, line, {}, false, {}}};
    for (const Event& e : ev_) {
      const PciBiosCall c = DecodePciBiosCall(m_, e);
      if (!c.pci || c.carry || c.bus != fn.bus() || c.devFn != fn.devFn()) continue;
      for (Byte& b : bytes) {
        if ((c.reg & kConfigRegisterMask) != (b.reg & kConfigRegisterMask) || c.reg > b.reg) continue;
        const std::uint32_t shift = (b.reg - c.reg) * kBitsPerByte;
        if (c.isConfigWrite()) {
          b.written = true;
          b.values.emplace_back(e.t_ns, (c.valueIn >> shift) & kByteMask);
        } else if (c.isConfigRead()) {
          if (!b.written && !b.before) b.before = (c.valueOut >> shift) & kByteMask;
          b.values.emplace_back(e.t_ns, (c.valueOut >> shift) & kByteMask);
        }
      }
    }
    for (Byte& b : bytes) {
      // Untouched by the run, the byte kept its power-on value throughout.
      if (!b.before && !b.written) b.before = fn.Read8(static_cast<std::uint16_t>(b.reg));
      if (b.before) dump_.Set(b.signal, 0, *b.before);
      for (const auto& [t, v] : b.values) dump_.Set(b.signal, t, v);
    }
    const Byte& cmd = bytes[0];
    if (cmd.before) {
      dump_.Set(memory, 0, (*cmd.before & sim::PciFunction::kCommandMemorySpace) != 0 ? 1u : 0u);
      dump_.Set(master, 0, (*cmd.before & sim::PciFunction::kCommandBusMaster) != 0 ? 1u : 0u);
    }
    for (const auto& [t, v] : cmd.values) {
      dump_.Set(memory, t, (v & sim::PciFunction::kCommandMemorySpace) != 0 ? 1u : 0u);
      dump_.Set(master, t, (v & sim::PciFunction::kCommandBusMaster) != 0 ? 1u : 0u);
    }
  }

  // A register-window word that follows its writes and reads.
  struct Tracked {
    std::uint32_t offset;
    std::size_t signal;
    bool reads = true;
    bool writes = true;
  };

  void Follow(const std::vector<Tracked>& tracked, bool proc) {
    for (const Event& e : ev_) {
      if (!IsMmio(e) || !(proc ? IsProc(e) : IsReg(e))) continue;
      for (const Tracked& t : tracked) {
        if (t.offset != e.offset) continue;
        if ((e.op == Op::kMmioWrite && t.writes) || (e.op == Op::kMmioRead && t.reads)) {
          dump_.Set(t.signal, e.t_ns, e.value);
        }
      }
    }
  }

  std::string RegName(std::uint32_t offset) const { return "reg_" + Hex(offset, 3); }

  void Link() {
    std::vector<Tracked> tracked;
    for (std::uint32_t off : {0x400u, 0x404u, 0x408u, 0x40Cu, 0x420u, 0x428u, 0x42Cu, 0x468u, 0x4D8u}) {
      tracked.push_back({off, dump_.Add("link", RegName(off), 32, Value::Number(0))});
    }
    tracked.push_back({Controller::kFifoIndex, dump_.Add("link", "fifo_index_448", 32, Value::Number(0))});
    const std::size_t busy = dump_.Add("link", "fifo_busy", 1, Value::Number(0));
    tracked.push_back({Controller::kCodecControl, dump_.Add("link", "codec_control_460", 32, Value::Number(0))});
    tracked.push_back({Controller::kCodecStatus, dump_.Add("link", "codec_status_464", 32), true, false});
    tracked.push_back({Controller::kSlotStatus, dump_.Add("link", "slot_status_474", 32), true, false});
    Follow(tracked, false);

    TimedBit fifo;
    std::uint32_t serialControl = 0;
    for (const Event& e : ev_) {
      if (!IsMmio(e) || !IsReg(e)) continue;
      if (e.op == Op::kMmioWrite && e.offset == Controller::kSerialControl) serialControl = e.value;
      if (e.op == Op::kMmioRead && e.offset == Controller::kFifoStatus) {
        fifo.Observe(e.t_ns, (e.value & Controller::kFifoBusy) != 0);
      }
      // A store command works only with the FIFOs enabled, and is lost while one is in progress.
      if (e.op == Op::kMmioWrite && e.offset == Controller::kFifoCommand && e.value == Controller::kFifoStore &&
          (serialControl & Controller::kFifoEnable) != 0 && !fifo.At(e.t_ns)) {
        fifo.Pulse(e.t_ns, Controller::kFifoEntryNs);
      }
    }
    for (const auto& [t, v] : fifo.Finish(run_.endNs)) dump_.Set(busy, t, v ? 1u : 0u);
  }

  void CodecInterface() {
    std::vector<Tracked> tracked = {
        {Controller::kCodecAddress, dump_.Add("codec_if", "address_46c", 32, Value::Number(0))},
        {Controller::kCodecWriteData, dump_.Add("codec_if", "write_data_470", 32, Value::Number(0))},
        {Controller::kCodecReadData, dump_.Add("codec_if", "read_data_47c", 32), true, false},
    };
    Follow(tracked, false);
    const std::size_t busy = dump_.Add("codec_if", "busy", 1, Value::Number(0));
    const std::size_t arrived = dump_.Add("codec_if", "data_arrived", 1);
    const std::size_t transfer = dump_.Add("codec_if", "transfer", 0, Value::Text("-"));
    for (const Event& e : ev_) {
      if (!IsMmio(e) || !IsReg(e)) continue;
      if (e.offset == Controller::kCodecControl) {
        dump_.Set(busy, e.t_ns, (e.value & Controller::kCommandBusy) != 0 ? 1u : 0u);
      }
      if (e.op == Op::kMmioRead && e.offset == Controller::kCodecStatus) {
        dump_.Set(arrived, e.t_ns, (e.value & Controller::kReadDataArrived) != 0 ? 1u : 0u);
      }
    }
    for (const Item& it : run_.items) {
      if (it.kind != Item::Kind::kCodecAccess) continue;
      std::string what = std::string(it.codecRead ? "read_" : "write_") + Hex(it.offset, 2);
      if (!it.codecDone) what += "_(unfinished)";
      dump_.Set(transfer, it.beginNs, Value::Text(what));
      dump_.Set(transfer, it.endNs, Value::Text("-"));
    }
  }

  static std::string CodecSignalName(std::uint32_t index) {
    const char* name = names::CodecRegisterName(index);
    std::string s = "r" + Hex(index, 2);
    if (name != nullptr) s += "_" + Identifier(name);
    return s;
  }

  void Codec() {
    std::size_t first = 0;
    for (std::uint32_t r = 0; r < kCodecRegisterCount; ++r) {
      const std::size_t s = dump_.Add("ac97", CodecSignalName(r * kCodecIndexStep), 16);
      if (r == 0) first = s;
    }
    // A codec of its own, on a clock of its own, fed with what the run's codec received.
    sim::Machine replayMachine;
    replayMachine.trace.enabled = false;
    sim::Ac97Codec codec(replayMachine);
    codec.faults = pc_.codec.faults;
    auto sampleAll = [&](std::uint64_t t) {
      for (std::uint32_t r = 0; r < kCodecRegisterCount; ++r) {
        dump_.Set(first + r, t, codec.Peek(static_cast<std::uint8_t>(r * kCodecIndexStep)));
      }
    };
    const std::size_t powerdown = first + sim::Ac97Codec::kPowerdown / kCodecIndexStep;
    sampleAll(0);
    std::uint16_t held = codec.Peek(sim::Ac97Codec::kPowerdown);
    bool outOfReset = false;
    for (const Event& e : ev_) {
      if (e.t_ns > replayMachine.now()) replayMachine.Advance(e.t_ns - replayMachine.now());
      bool changed = false;
      if (e.op == Op::kMmioWrite && IsReg(e) && e.offset == Controller::kCodecControl) {
        const bool released = (e.value & Controller::kCodecReset) != 0;
        if (released && !outOfReset) {
          codec.ColdReset();
          changed = true;
        }
        outOfReset = released;
      }
      if (e.op == Op::kCodecWrite) {
        codec.Write(static_cast<std::uint8_t>(e.address), static_cast<std::uint16_t>(e.value));
        changed = true;
      }
      if (changed) {
        sampleAll(e.t_ns);
        held = codec.Peek(sim::Ac97Codec::kPowerdown);
      } else if (const std::uint16_t now = codec.Peek(sim::Ac97Codec::kPowerdown); now != held) {
        dump_.Set(powerdown, e.t_ns, now);
        held = now;
      }
    }
    if (run_.endNs > replayMachine.now()) replayMachine.Advance(run_.endNs - replayMachine.now());
    sampleAll(run_.endNs);
  }

  void Processor() {
    const std::size_t control = dump_.Add("processor", "control_30000", 32, Value::Number(0));
    const std::size_t runfr = dump_.Add("processor", "spcr_runfr", 1, Value::Number(0));
    std::vector<Tracked> tracked = {
        {Processor::kIndex, dump_.Add("processor", "index_30004", 32, Value::Number(0))},
        {Processor::kData, dump_.Add("processor", "data_3000c", 32, Value::Number(0))},
        {Processor::kRegister30030, dump_.Add("processor", "reg_30030", 32, Value::Number(0))},
    };
    Follow(tracked, true);

    // SPCR_RUNFR first, then the control register as a read would show it: the bits last
    // written with SPCR_RUNFR as it stands.
    TimedBit request;
    bool inReset = false;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> written;
    for (const Event& e : ev_) {
      if (!IsMmio(e) || !IsProc(e) || e.offset != Processor::kControl) continue;
      if (e.op == Op::kMmioRead) {
        request.Observe(e.t_ns, (e.value & Processor::kControlRunRequest) != 0);
        continue;
      }
      written.emplace_back(e.t_ns, e.value & ~Processor::kControlRunRequest);
      request.At(e.t_ns);
      if ((e.value & Processor::kControlReset) != 0) {
        inReset = true;
        request.Clear(e.t_ns);
        continue;
      }
      if (inReset && (e.value & Processor::kControlEnable) == 0) continue;  // still held in reset
      inReset = false;
      if ((e.value & Processor::kControlRunRequest) != 0) request.Pulse(e.t_ns, Processor::kStartLatencyNs);
    }
    const TimedBit::Edges& edges = request.Finish(run_.endNs);
    std::size_t w = 0, r = 0;
    std::uint32_t bits = 0;
    bool req = false;
    while (w < written.size() || r < edges.size()) {
      const bool takeWrite = r >= edges.size() || (w < written.size() && written[w].first <= edges[r].first);
      std::uint64_t t;
      if (takeWrite) {
        t = written[w].first;
        bits = written[w].second;
        ++w;
      } else {
        t = edges[r].first;
        req = edges[r].second;
        dump_.Set(runfr, t, req ? 1u : 0u);
        ++r;
      }
      dump_.Set(control, t, bits | (req ? Processor::kControlRunRequest : 0u));
    }
  }

  void Words(const char* scope, std::initializer_list<std::uint32_t> offsets) {
    std::vector<Tracked> tracked;
    for (std::uint32_t off : offsets) {
      const char* name = names::ProcessorWordName(off);
      std::string signal = Identifier(name != nullptr ? name : "word");
      if (signal.find(Hex(off, 0)) == std::string::npos) signal += "_" + Hex(off, 3);
      tracked.push_back({off, dump_.Add(scope, signal, 32, Value::Number(0))});
    }
    Follow(tracked, true);
  }

  const sim::SimulatedPc& pc_;
  const sim::Machine& m_;
  const Run& run_;
  const std::vector<Event>& ev_;
  Dump dump_;
};

}  // namespace

void WriteVcd(std::ostream& out, const sim::SimulatedPc& pc, const Run& run) { VcdBuilder(pc, run).Write(out); }

}  // namespace view
