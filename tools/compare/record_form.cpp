// Reading a card's record, and the model's trace in the record's form (compare.h).
#include <cstdio>
#include <map>

#include "compare.h"
#include "tools/json/json_reader.h"

namespace card_compare {

using json::JsonValue;

// ReadRecord compares whole lines with this text, so a line with extra blanks does not start the
// record.
const char kDelimiter[] = "-- the access record follows (JSON Lines) --";

namespace {

// The shortest sequence that is packed: seven evenly spaced accesses stay seven entries, and the
// eighth folds them into one run.
constexpr std::uint32_t kRunAccesses = 8;

// CRC-32 (IEEE 802.3, reflected), run inverted between bytes as the PC's record runs it.
std::uint32_t CrcBytes(std::uint32_t crc, std::uint32_t value, std::uint32_t bytes) {
  // The table is built once, on the first call, and shared by later ones.
  static const auto table = [] {
    std::vector<std::uint32_t> t(256);
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // The low byte goes in first: 0x12345678 with four bytes feeds 78, 56, 34, 12, and with one byte
  // only 78.
  for (std::uint32_t k = 0; k < bytes; ++k) crc = table[(crc ^ (value >> (8 * k))) & 0xFFu] ^ (crc >> 8);
  return crc;
}

// Gives how far a 16-bit reading fell, through a wrap as well: from 0x0002 to 0xFFFE is 4. The
// result is signed, so a fall of more than 32767 comes out negative.
std::int64_t TimerStep(std::uint16_t from, std::uint16_t to) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(from - to));
}

// Packs one access after another by the PC record's rules. The packed runs keep their
// values' CRC register (inverted) until Finish.
class Packer {
 public:
  explicit Packer(std::vector<Access>& out) : out_(out) {}

  // Only the last entry of the output can grow, so an access pushed on its own ends the run before
  // it. Byte reads and memory writes that met a bus error are pushed that way and never join a
  // run.
  void Add(const Access& a) {
    if (a.op == "port.in") {
      Port(a.address, static_cast<std::uint8_t>(a.value), a);
      return;
    }
    if (a.op == "bios.read8" && !a.busError) {
      Runnable(a, "bios.read8.run", 1);
      return;
    }
    if (a.op == "mmio.write" && !a.busError) {
      Runnable(a, "mmio.write.run", 4);
      return;
    }
    Push(a);
  }

  // Takes port reads as alternating low and high bytes of a 16-bit reading and sums the steps
  // between whole readings. The bytes 10, 20, 08, 20 (hex) are the readings 0x2010 and 0x2008, so
  // the run ends with count 4 and counts 8. Even a single read opens a run here; Finish turns it
  // back.
  void Port(std::uint32_t port, std::uint8_t value, const Access& like) {
    Access* e = Last();
    if (e == nullptr || e->op != "port.in.run" || e->address != port) {
      Access run = like;
      run.op = "port.in.run";
      run.address = port;
      run.width = 1;
      run.count = 0;
      run.counts = 0;
      Push(run);
      // Push may move the vector's storage, so the pointer is fetched again.
      e = Last();
      // A new run must not measure its first step from the last reading of an earlier run.
      pending_ = PortState{};
    }
    // The parity of the count tells which half this byte is; the count goes up only at the end of
    // the method.
    if (e->count % 2 == 0) {
      pending_.low = value;
    } else {
      const auto reading = static_cast<std::uint16_t>(pending_.low | (value << 8));
      // The first whole reading has nothing before it and only sets the starting point.
      if (pending_.whole) e->counts += TimerStep(pending_.reading, reading);
      pending_.reading = reading;
      pending_.whole = true;
    }
    // The value keeps the latest byte, which is the access's own value when the run ends up as a
    // single read.
    e->value = value;
    ++e->count;
  }

  // To be called once, after the last Add: a second call would invert the checksums again, and a
  // run extended afterwards would go on from a finished CRC instead of the register.
  void Finish() {
    for (Access& a : out_) {
      if (a.op == "bios.read8.run" || a.op == "mmio.write.run") a.crc = ~a.crc;
      // A port run of one read is a reading on its own.
      if (a.op == "port.in.run" && a.count == 1) {
        a.op = "port.in";
        a.counts = 0;
      }
    }
  }

 private:
  struct PortState {
    std::uint8_t low = 0;
    std::uint16_t reading = 0;
    bool whole = false;
  };

  // The pointer holds until the next Push, which may reallocate the vector.
  Access* Last() { return out_.empty() ? nullptr : &out_.back(); }
  void Push(const Access& a) { out_.push_back(a); }

  // First tries to extend the run at the end of the output; failing that, stores the access alone
  // and checks whether the last eight entries now form a run. Packing is therefore decided as
  // accesses arrive, without looking ahead.
  void Runnable(const Access& a, const char* runOp, std::uint32_t bytes) {
    Access* last = Last();
    // The next address must follow exactly: a run from 0x1000 with stride 4 and count 8 takes
    // 0x1020 and nothing else. The arithmetic is unsigned and wraps, so a descending run works
    // too, a step of -4 being 0xFFFFFFFC.
    if (last != nullptr && last->op == runOp && a.address == last->address + last->count * last->stride) {
      ++last->count;
      last->crc = CrcBytes(last->crc, a.value, bytes);
      return;
    }
    Push(a);
    if (out_.size() < kRunAccesses) return;
    Access* first = &out_[out_.size() - kRunAccesses];
    const std::uint32_t stride = first[1].address - first[0].address;
    // Repeated accesses to one address stay separate entries.
    if (stride == 0) return;
    for (std::uint32_t k = 0; k < kRunAccesses; ++k) {
      // An existing run has another op name, so it cannot be swallowed into a new one; any
      // different operation among the eight prevents the packing as well.
      if (first[k].op != a.op || first[k].busError || first[k].address != first[0].address + k * stride) return;
    }
    // The register starts at all ones and takes the eight values in order; Runnable goes on from
    // it for later accesses.
    std::uint32_t crc = ~0u;
    for (std::uint32_t k = 0; k < kRunAccesses; ++k) crc = CrcBytes(crc, first[k].value, bytes);
    first->op = runOp;
    first->count = kRunAccesses;
    first->stride = stride;
    first->crc = crc;
    // The first of the eight has become the run and keeps its own address, time and window; the
    // other seven are dropped.
    out_.resize(out_.size() - (kRunAccesses - 1));
  }

  std::vector<Access>& out_;
  PortState pending_;
};

// Members of one object, with what is missing or mistyped named.
class Fields {
 public:
  // Both references must outlive the object. The getters report a failure through the shared error
  // and still return something, so a caller may read several members in a row but must check the
  // error before using them.
  Fields(const JsonValue& v, std::string& error) : v_(v), error_(error) {}

  bool Has(const char* key) const { return v_.Find(key) != nullptr; }

  // The default limit is the largest 32-bit number, which lets callers cast the result down
  // without losing bits; 64-bit members pass a larger limit.
  std::uint64_t U(const char* key, std::uint64_t max = 0xFFFFFFFFu) {
    const JsonValue* m = v_.Find(key);
    std::uint64_t n = 0;
    if (m == nullptr) {
      Fail(std::string("no \"") + key + "\"");
    } else if (!m->Unsigned(n) || n > max) {
      Fail(std::string("\"") + key + "\" is not a number of the range it takes");
    }
    return n;
  }

  // Unsigned accepts no sign, so the minus is cut off and applied afterwards: "-5" is read as 5
  // and negated. Fractions and exponents are refused, and the magnitude may not exceed the largest
  // signed 64-bit number.
  std::int64_t S(const char* key) {
    const JsonValue* m = v_.Find(key);
    if (m == nullptr) {
      Fail(std::string("no \"") + key + "\"");
      return 0;
    }
    std::string t = m->text;
    bool negative = !t.empty() && t[0] == '-';
    JsonValue magnitude = *m;
    if (negative) magnitude.text = t.substr(1);
    std::uint64_t n = 0;
    if (m->kind != JsonValue::Kind::kNumber || !magnitude.Unsigned(n) || n > 0x7FFFFFFFFFFFFFFFull) {
      Fail(std::string("\"") + key + "\" is not a whole number");
      return 0;
    }
    return negative ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
  }

  bool B(const char* key) {
    const JsonValue* m = v_.Find(key);
    if (m == nullptr || m->kind != JsonValue::Kind::kBool) {
      Fail(std::string("no true or false \"") + key + "\"");
      return false;
    }
    return m->boolean;
  }

  std::string Str(const char* key) {
    const JsonValue* m = v_.Find(key);
    if (m == nullptr || m->kind != JsonValue::Kind::kString) {
      Fail(std::string("no string \"") + key + "\"");
      return "";
    }
    return m->text;
  }

  Regs R(const char* key) {
    Regs r;
    const JsonValue* m = v_.Find(key);
    if (m == nullptr || m->kind != JsonValue::Kind::kObject) {
      Fail(std::string("no register set \"") + key + "\"");
      return r;
    }
    // The nested reader shares the error, so a missing register is reported by its own name. The
    // segment registers are held to 16 bits.
    Fields f(*m, error_);
    r.eax = static_cast<std::uint32_t>(f.U("eax"));
    r.ebx = static_cast<std::uint32_t>(f.U("ebx"));
    r.ecx = static_cast<std::uint32_t>(f.U("ecx"));
    r.edx = static_cast<std::uint32_t>(f.U("edx"));
    r.esi = static_cast<std::uint32_t>(f.U("esi"));
    r.edi = static_cast<std::uint32_t>(f.U("edi"));
    r.ds = static_cast<std::uint32_t>(f.U("ds", 0xFFFF));
    r.es = static_cast<std::uint32_t>(f.U("es", 0xFFFF));
    return r;
  }

  // The result points into the parsed value and lives no longer than it does; null means that the
  // error is set.
  const JsonValue* Array(const char* key) {
    const JsonValue* m = v_.Find(key);
    if (m == nullptr || m->kind != JsonValue::Kind::kArray) {
      Fail(std::string("no array \"") + key + "\"");
      return nullptr;
    }
    return m;
  }

  void Fail(const std::string& what) {
    // The first failure is kept, since later ones may only follow from it.
    if (error_.empty()) error_ = what;
  }

 private:
  const JsonValue& v_;
  std::string& error_;
};

// The fields every kind of operation has, read from one object (a record's or the model's).
// Runs are read as they stand; the caller expands what it must.
bool ReadAccess(const JsonValue& v, Access& a, std::string& error) {
  Fields f(v, error);
  // The error must be empty on entry, because the result is judged by it. The op comes first since
  // it decides which members are required.
  a.op = f.Str("op");
  if (!error.empty()) return false;
  if (f.Has("t_ns")) {
    a.timed = true;
    a.t_ns = f.U("t_ns", ~0ull);
  }
  // Optional: a missing member, or one that is not a boolean, counts as no bus error and is no
  // failure.
  if (const JsonValue* b = v.Find("bus_error"); b != nullptr) a.busError = b->kind == JsonValue::Kind::kBool && b->boolean;
  const std::string& op = a.op;
  auto u32 = [&](const char* key) { return static_cast<std::uint32_t>(f.U(key)); };
  if (op == "bios.read8" || op == "bios.read32" || op == "mmio.read" || op == "mmio.write") {
    a.address = u32("address");
    a.width = u32("width");
    a.value = u32("value");
  } else if (op == "bios.read8.run" || op == "mmio.write.run") {
    a.address = u32("address");
    // The stride is left to the callers, as are the CRC that a record gives and the values that
    // the model's trace gives.
    a.width = u32("width");
    a.count = u32("count");
  } else if (op == "port.in") {
    // The port number is kept in the address field, where Packer and AccessText look for it.
    a.address = u32("port");
    a.width = u32("width");
    a.value = u32("value");
  } else if (op == "port.in.run") {
    // The count is not read here: it is one number in a plain run but an array inside a repeat,
    // and the model's trace lists the values instead.
    a.address = u32("port");
    a.width = u32("width");
  } else if (op == "bios.farcall" || op == "bios.int1a") {
    if (op == "bios.farcall") a.entry = u32("entry");
    a.in = f.R("in");
    a.out = f.R("out");
    a.carry = f.B("carry");
  } else if (op == "phys.addr") {
    a.address = u32("address");
    a.size = u32("size");
  } else if (op == "heap.new") {
    a.size = u32("size");
    a.granted = f.B("granted");
  } else if (op == "step.begin" || op == "step.end") {
    a.step = f.Str("step");
    if (op == "step.end") a.result = f.S("result");
  } else if (op == "codec.read" || op == "codec.write" || op == "violation" || op == "violations.repeated" ||
             op == "trace.stopped" || op == "repeat" || op == "record.begin" || op == "record.end") {
    // read by their callers, or not part of the record's form
  } else {
    error = "an unknown operation \"" + op + "\"";
    return false;
  }
  // An offset is required only beside a window name; a null window is passed over like a missing
  // one.
  if (const JsonValue* w = v.Find("window"); w != nullptr && w->kind == JsonValue::Kind::kString) {
    a.window = w->text;
    a.offset = u32("offset");
  }
  return error.empty();
}

std::string Hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// The views point into the text, which must outlive them. Empty lines are kept, so that index plus
// one is the line number in the capture, but a final newline adds none: "a\n\nb\n" gives three
// lines.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = last ? end : end + 1;
  }
  return lines;
}

}  // namespace

// Skips everything up to the delimiter, reads the opening line, then takes operations until
// record.end, which is the one successful way out. Repeats are written out in full, so the result
// is a flat list in the order of the accesses. After an error the record may be partly filled.
std::string ReadRecord(std::string_view capture, Record& record) {
  record = Record{};
  const std::vector<std::string_view> lines = Lines(capture);
  std::size_t i = 0;
  while (i < lines.size() && lines[i] != kDelimiter) ++i;
  if (i == lines.size()) return std::string("no access record: no line \"") + kDelimiter + "\"";
  ++i;
  std::string step;  // the step the record is in, for the messages
  // Takes a zero-based index and reports it counted from one. The step is captured by reference,
  // so a message names the step open at that moment.
  auto at = [&](std::size_t k, const std::string& what) {
    return "line " + std::to_string(k + 1) + ": " + what + (step.empty() ? "" : " (in step " + step + ")");
  };
  auto parse = [&](std::size_t k, JsonValue& v) -> std::string {
    // This bound is what ends the endless loop below when the record has no end line.
    if (k >= lines.size()) {
      return "the record is truncated: it ends after line " + std::to_string(lines.size()) +
             " without its end line (record.end)";
    }
    // A blank line inside the record fails here, as an empty text holds no value.
    if (std::string e = json::ParseJson(lines[k], v); !e.empty()) return at(k, "not JSON: " + e);
    if (v.kind != JsonValue::Kind::kObject) return at(k, "not a JSON object");
    return "";
  };
  JsonValue v;
  if (std::string e = parse(i, v); !e.empty()) return e;
  {
    std::string error;
    Fields f(v, error);
    if (f.Str("op") != "record.begin") return at(i, "the record does not begin with record.begin");
    record.tool = f.Str("tool");
    record.version = f.Str("version");
    record.processor = f.Str("processor");
    record.timeStamps = f.B("time_stamps");
    // The clock rate is demanded only of a record that says it has time stamps.
    if (record.timeStamps) record.tscHz = f.U("tsc_hz", ~0ull);
    if (const JsonValue* r = f.Array("rates"); r != nullptr) {
      for (const JsonValue& x : r->items) {
        if (x.kind != JsonValue::Kind::kString) f.Fail("\"rates\" holds a value that is not a string");
        record.rates.push_back(x.text);
      }
    }
    if (!error.empty()) return at(i, error);
  }
  for (++i;; ++i) {
    if (std::string e = parse(i, v); !e.empty()) return e;
    std::string error;
    Access a;
    if (!ReadAccess(v, a, error)) return at(i, error);
    a.line = static_cast<int>(i + 1);
    if (a.op == "record.end") {
      Fields f(v, error);
      record.status = f.S("status");
      record.lost = static_cast<std::uint32_t>(f.U("lost"));
      if (!error.empty()) return at(i, error);
      // A record with lost operations is refused even though it is well formed, because its gaps
      // would look like differences.
      if (record.lost != 0) {
        return at(i, "the card's record lost " + std::to_string(record.lost) + " operations (its memory was full)");
      }
      return "";
    }
    if (a.op == "record.begin") return at(i, "a second record.begin");
    // ReadAccess accepts these names because it also serves the model's trace, so they have to be
    // turned away here.
    if (a.op == "codec.read" || a.op == "codec.write" || a.op == "violation" || a.op == "violations.repeated" ||
        a.op == "trace.stopped") {
      return at(i, "\"" + a.op + "\" is the model's, not a card's operation");
    }
    if (a.op != "repeat") {
      Fields f(v, error);
      if (a.op == "bios.read8.run" || a.op == "mmio.write.run") {
        a.stride = static_cast<std::uint32_t>(f.U("address_stride"));
        a.crc = static_cast<std::uint32_t>(f.U("crc32"));
      } else if (a.op == "port.in.run") {
        a.count = static_cast<std::uint32_t>(f.U("count"));
        a.counts = f.S("counts");
      }
      if (!error.empty()) return at(i, error);
      // Set before the following lines are read and cleared after step.end, so errors between
      // steps name no step.
      if (a.op == "step.begin") step = a.step;
      record.accesses.push_back(a);
      if (a.op == "step.end") step.clear();
      continue;
    }
    // A repeat: its lines once, with the steps of their addresses and values and the port
    // runs' numbers instance by instance.
    Fields f(v, error);
    const auto times = static_cast<std::uint32_t>(f.U("count"));
    const auto lineCount = static_cast<std::uint32_t>(f.U("lines"));
    if (!error.empty()) return at(i, error);
    if (times == 0 || lineCount == 0) return at(i, "a repeat of nothing");
    struct Line {
      Access a;
      std::int64_t addressStep = 0, valueStep = 0;
      std::vector<std::uint64_t> count;
      std::vector<std::int64_t> counts;
    };
    std::vector<Line> group;
    const std::size_t head = i;
    for (std::uint32_t j = 0; j < lineCount; ++j) {
      // This moves the outer loop's own index through the group, so reading resumes after its last
      // line.
      ++i;
      JsonValue lv;
      if (std::string e = parse(i, lv); !e.empty()) return e;
      Line l;
      if (!ReadAccess(lv, l.a, error)) return at(i, error);
      l.a.line = static_cast<int>(i + 1);
      Fields lf(lv, error);
      if (l.a.op == "port.in.run") {
        const JsonValue* c = lf.Array("count");
        const JsonValue* k = lf.Array("counts");
        if (!error.empty()) return at(i, error);
        // The expansion indexes both arrays by instance, so each needs exactly one number per
        // instance.
        if (c->items.size() != times || k->items.size() != times) {
          return at(i, "a repeated port run needs " + std::to_string(times) + " numbers in \"count\" and \"counts\"");
        }
        for (const JsonValue& x : c->items) {
          std::uint64_t n = 0;
          if (!x.Unsigned(n) || n > 0xFFFFFFFFu) return at(i, "\"count\" holds a value that is not a count");
          l.count.push_back(n);
        }
        for (const JsonValue& x : k->items) {
          // S looks a number up by key, so the bare array item is wrapped in an object with one
          // member to get the same sign and range checks.
          JsonValue holder;
          holder.kind = JsonValue::Kind::kObject;
          holder.members.emplace_back("n", x);
          Fields xf(holder, error);
          l.counts.push_back(xf.S("n"));
          if (!error.empty()) return at(i, "\"counts\" holds a value that is not a whole number");
        }
      } else if (l.a.op == "bios.read8" || l.a.op == "bios.read32" || l.a.op == "mmio.read" || l.a.op == "mmio.write") {
        // A missing step stays zero, and the address or value is then the same in each instance.
        if (lf.Has("address_step")) l.addressStep = lf.S("address_step");
        if (lf.Has("value_step")) l.valueStep = lf.S("value_step");
        if (!error.empty()) return at(i, error);
      } else {
        // Steps, calls, packed memory runs and nested repeats are therefore refused inside a
        // group.
        return at(i, "a repeat holds \"" + l.a.op + "\", which is never repeated");
      }
      group.push_back(l);
    }
    (void)head;
    // Instances on the outside and lines on the inside restore the order: A and B repeated twice
    // become A, B, A, B.
    for (std::uint32_t k = 0; k < times; ++k) {
      for (const Line& l : group) {
        Access a2 = l.a;
        // The line carries one time stamp, which belongs to the first instance.
        a2.timed = a2.timed && k == 0;
        // A negative step works through 32-bit wrapping: from 0x100 with step -4, the second
        // instance is at 0xFC.
        a2.address = static_cast<std::uint32_t>(l.a.address + static_cast<std::uint32_t>(k * l.addressStep));
        a2.value = static_cast<std::uint32_t>(l.a.value + static_cast<std::uint32_t>(k * l.valueStep));
        if (a2.op == "port.in.run") {
          a2.count = static_cast<std::uint32_t>(l.count[k]);
          a2.counts = l.counts[k];
        }
        record.accesses.push_back(a2);
      }
    }
  }
}

// Unrolls the trace's own runs and passes the single accesses through Packer, so that runs begin
// and end by Packer's rules, however the trace grouped them. On an error the output is incomplete
// and its checksums are unfinished.
std::string CanonicalTrace(std::string_view jsonLines, std::vector<Access>& out) {
  out.clear();
  Packer packer(out);
  const std::vector<std::string_view> lines = Lines(jsonLines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Blank lines are skipped but still counted for the messages.
    if (lines[i].empty()) continue;
    JsonValue v;
    if (std::string e = json::ParseJson(lines[i], v); !e.empty()) {
      return "the model's trace, line " + std::to_string(i + 1) + ": " + e;
    }
    std::string error;
    Access a;
    if (!ReadAccess(v, a, error)) return "the model's trace, line " + std::to_string(i + 1) + ": " + error;
    if (a.op == "trace.stopped") {
      return "the model's trace, line " + std::to_string(i + 1) + ": stopped at its bound; the run cannot be compared whole";
    }
    // Dropped before packing, so such a line between two accesses does not split their run.
    if (a.op == "codec.read" || a.op == "codec.write" || a.op == "violation" || a.op == "violations.repeated") continue;
    const bool run = a.op == "bios.read8.run" || a.op == "mmio.write.run" || a.op == "port.in.run";
    if (!run) {
      packer.Add(a);
      continue;
    }
    Fields f(v, error);
    const JsonValue* values = f.Array("values");
    // A port run stays on one port and has no stride to read.
    const std::uint64_t stride = a.op == "port.in.run" ? 0 : f.U("address_stride");
    if (!error.empty()) return "the model's trace, line " + std::to_string(i + 1) + ": " + error;
    Access one = a;
    one.op = a.op == "bios.read8.run" ? "bios.read8" : a.op == "mmio.write.run" ? "mmio.write" : "port.in";
    one.count = 1;
    for (std::size_t k = 0; k < values->items.size(); ++k) {
      std::uint64_t value = 0;
      values->items[k].Unsigned(value);
      one.value = static_cast<std::uint32_t>(value);
      if (one.op != "port.in") {
        // The address and the window offset advance together: from 0x2000 with stride 4, the third
        // value belongs to 0x2008.
        one.address = static_cast<std::uint32_t>(a.address + k * stride);
        one.offset = static_cast<std::uint32_t>(a.offset + k * stride);
      }
      packer.Add(one);
    }
  }
  // Needed only on the successful path: it completes the checksums and turns port runs of one read
  // back into single reads.
  packer.Finish();
  return "";
}

// Chooses the fields by operation, so an op without a branch shows just its name. Addresses and
// values are in hexadecimal, counts and sizes in decimal.
std::string AccessText(const Access& a) {
  std::string s = a.op;
  auto add = [&](const char* name, std::uint64_t v, bool hex) {
    s += std::string(" ") + name + "=" + (hex ? Hex(v) : std::to_string(v));
  };
  auto regs = [&](const char* name, const Regs& r) {
    char b[160];
    std::snprintf(b, sizeof b, " %s{eax=%x ebx=%x ecx=%x edx=%x esi=%x edi=%x ds=%x es=%x}", name, r.eax, r.ebx, r.ecx,
                  r.edx, r.esi, r.edi, r.ds, r.es);
    s += b;
  };
  const std::string& op = a.op;
  if (op == "bios.read8" || op == "bios.read32" || op == "mmio.read" || op == "mmio.write") {
    add("address", a.address, true);
    add("width", a.width, false);
    add("value", a.value, true);
  } else if (op == "bios.read8.run" || op == "mmio.write.run") {
    add("address", a.address, true);
    add("width", a.width, false);
    add("count", a.count, false);
    add("address_stride", a.stride, false);
    add("crc32", a.crc, true);
  } else if (op == "port.in") {
    add("port", a.address, true);
    add("value", a.value, true);
  } else if (op == "port.in.run") {
    add("port", a.address, true);
    add("count", a.count, false);
    // Written directly because counts may be negative and the helper takes unsigned numbers.
    s += " counts=" + std::to_string(a.counts);
  } else if (op == "bios.farcall" || op == "bios.int1a") {
    if (op == "bios.farcall") add("entry", a.entry, true);
    regs("in", a.in);
    regs("out", a.out);
    s += a.carry ? " carry" : " no-carry";
  } else if (op == "phys.addr") {
    add("address", a.address, true);
    add("size", a.size, false);
  } else if (op == "heap.new") {
    add("size", a.size, false);
    s += a.granted ? " granted" : " refused";
  } else if (op == "step.begin" || op == "step.end") {
    s += " " + a.step;
    if (op == "step.end") s += " result=" + std::to_string(a.result);
  }
  if (a.busError) s += " bus_error";
  return s;
}

}  // namespace card_compare
