#include "trace_writers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "format.h"
#include "names.h"

namespace trace_writers {

namespace {

using sim::Event;
using sim::Op;

using view::Printf;

std::string Duration(std::uint64_t ns) {
  if (ns >= 1000000) return fmt::format(FMT_COMPILE("{:.3f} ms"), static_cast<double>(ns) / 1e6);
  return fmt::format(FMT_COMPILE("{:.1f} us"), static_cast<double>(ns) / 1e3);
}

using view::Secs;

const std::string& RegionName(const sim::Machine& m, const Event& e) {
  static const std::string none = "-";
  return e.region >= 0 ? m.regions()[static_cast<std::size_t>(e.region)].name : none;
}

void Where(view::Writer& w, const sim::Machine& m, const Event& e) {
  if (e.region < 0) {
    w.Compiled(FMT_COMPILE("BUS ERROR at 0x{:08x}: no device answered"), e.address);
    return;
  }
  const std::string& region = RegionName(m, e);
  const char* name = nullptr;
  if (region == "reg") name = names::RegisterName(e.offset);
  if (region == "proc") name = names::ProcessorWordName(e.offset);
  w.Compiled(FMT_COMPILE("{}+0x{:05x}"), region, e.offset);
  if (name != nullptr) w.Compiled(FMT_COMPILE(" {}"), name);
}

std::string CodecName(std::uint32_t index) {
  const char* name = names::CodecRegisterName(index);
  return name != nullptr ? Printf("0x%02x %s", index, name) : Printf("0x%02x", index);
}

void Regs(view::Writer& w, const shared::BiosRegisters& r) {
  w.Compiled(FMT_COMPILE("eax={:08x} ebx={:08x} ecx={:08x} edx={:08x} esi={:08x} edi={:08x} ds={:04x} es={:04x}"), r.eax, r.ebx,
        r.ecx, r.edx, r.esi, r.edi, r.ds, r.es);
}

// The violations and step marks of a run, in the order of the accesses they follow.
class Interleave {
 public:
  explicit Interleave(const sim::Machine& m) : m_(m) {}
  // Calls `violation` for every violation recorded before access number `event`.
  template <typename F>
  void Violations(std::size_t event, F&& violation) {
    const auto& v = m_.violations();
    for (; next_ < v.size() && v[next_].eventIndex <= event; ++next_) violation(v[next_]);
  }
  template <typename F>
  void Marks(std::size_t event, F&& mark) {
    const auto& s = m_.stepMarks();
    for (; nextMark_ < s.size() && s[nextMark_].eventIndex <= event; ++nextMark_) mark(s[nextMark_]);
  }
  bool ViolationsLeft() const { return next_ < m_.violations().size(); }
  // The access number before which the next step mark or violation not yet given lies.
  std::size_t NextDue() const {
    const auto& v = m_.violations();
    const auto& s = m_.stepMarks();
    std::size_t next = kNone;
    if (next_ < v.size()) next = std::min(next, v[next_].eventIndex);
    if (nextMark_ < s.size()) next = std::min(next, s[nextMark_].eventIndex);
    return next;
  }
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Whether a step mark or a violation not yet given lies before access number `event`.
  bool Due(std::size_t event) const { return NextDue() <= event; }

 private:
  const sim::Machine& m_;
  std::size_t next_ = 0;
  std::size_t nextMark_ = 0;
};

constexpr std::size_t kEnd = static_cast<std::size_t>(-1);

// CRC-32 (the reflected polynomial 0xEDB88320 of zlib and Ethernet), a word at a time: table
// k gives the CRC of a byte followed by k zero bytes, so the four bytes of a word (lowest
// first) are looked up independently.
constexpr std::array<std::array<std::uint32_t, 256>, 4> kCrcTables = [] {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    t[0][n] = c;
  }
  for (std::size_t k = 1; k < 4; ++k) {
    for (std::uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
  }
  return t;
}();

// The running CRC `crc` (not inverted) carried over the word's four bytes, lowest first.
std::uint32_t CrcWord(std::uint32_t crc, std::uint32_t word) {
  crc ^= word;
  return kCrcTables[3][crc & 0xFFu] ^ kCrcTables[2][(crc >> 8) & 0xFFu] ^ kCrcTables[1][(crc >> 16) & 0xFFu] ^
         kCrcTables[0][crc >> 24];
}

class TextWriter {
 public:
  TextWriter(std::ostream& out, const sim::Machine& m) : w_(out), m_(m), rec_(m.trace.records()), order_(m) {
    // The records before which a violation lies: no collapsed line reaches over one.
    cut_.assign(rec_.size() + 1, false);
    std::size_t r = 0, events = 0;
    for (const sim::Violation& v : m.violations()) {
      for (; r < rec_.size() && events < v.eventIndex; ++r) events += rec_[r].count;
      if (events == v.eventIndex) cut_[r] = true;
    }
  }

  void Run() {
    w_.Text("VERSION 20070824\n");
    std::size_t i = 0;
    while (i < rec_.size()) {
      Violations(i);
      const Event& e = rec_[i].event;
      switch (e.op) {
        case Op::kBiosRead8:
        case Op::kBiosRead32: i = BiosReads(i); break;
        case Op::kPortIn: i = PortReads(i); break;
        case Op::kMmioRead: i = Reads(i); break;
        case Op::kMmioWrite: i = Writes(i); break;
        default: Single(i); ++i; break;
      }
    }
    order_.Violations(kEnd, [&](const sim::Violation& v) { Violation(v); });
    for (const sim::RepeatedViolations& r : m_.repeatedViolations()) {
      w_.Compiled(FMT_COMPILE("MARK {} violation: {}: {} [{}]: {} more from {} on, after the first {}, not listed\n"),
                  Secs(r.lastNs), r.model, r.reason, sim::BasisName(r.basis), r.count, Secs(r.firstNs),
                  sim::Machine::kViolationsKeptPerKind);
    }
    if (const sim::Trace::Cap& cap = m_.trace.capped(); cap.reached) {
      w_.Compiled(FMT_COMPILE("MARK {} trace: stopped here at its limit of {} {}; the run went on untraced\n"), Secs(cap.t_ns),
                  cap.limit, cap.what);
    }
    w_.Flush();
  }

 private:
  // The number of the access that record `i` begins with.
  std::size_t Start(std::size_t i) {
    while (counted_ < i && counted_ < rec_.size()) {
      const sim::Records::Span span = counting_.SpanFrom(counted_, i - counted_);
      events_ += span.accesses;
      counted_ += span.records;
    }
    return events_;
  }
  void Violations(std::size_t i) {
    if (!order_.ViolationsLeft()) return;  // most runs have none: no need to count accesses
    order_.Violations(Start(i), [&](const sim::Violation& v) { Violation(v); });
  }
  void Violation(const sim::Violation& v) {
    w_.Compiled(FMT_COMPILE("MARK {} violation: {} 0x{:x}: {} [{}]\n"), Secs(v.t_ns), v.model, v.reg, v.reason,
                sim::BasisName(v.basis));
  }

  void MarkStart(std::uint64_t t) { w_.Compiled(FMT_COMPILE("MARK {} "), Secs(t)); }

  void MapIfNew(const Event& e) {
    if (e.region < 0) return;
    const auto r = static_cast<std::size_t>(e.region);
    if (mapped_.size() <= r) mapped_.resize(r + 1, false);
    if (mapped_[r]) return;
    mapped_[r] = true;
    const std::uint32_t base = e.address - e.offset;
    w_.Compiled(FMT_COMPILE("MAP {} {} 0x{:x} 0x{:x} 0x{:x} 0x0 0\n"), Secs(e.t_ns), r + 1, base, base, m_.regions()[r].size);
  }

  // An mmiotrace record; the caller adds a note after ", " if it has one, and the newline.
  void Record(const Event& e) {
    MapIfNew(e);
    w_.Compiled(FMT_COMPILE("{} {} {} {} 0x{:x} 0x{:x} 0x0 0 ; "), e.op == Op::kMmioRead ? 'R' : 'W', int{e.width}, Secs(e.t_ns),
           e.region + 1, e.address, e.value);
    Where(w_, m_, e);
  }

  void Single(std::size_t i) {
    const Event& e = rec_[i].event;
    switch (e.op) {
      case Op::kMmioWrite:
        Record(e);
        w_.Char('\n');
        break;
      case Op::kFarCall:
      case Op::kInt1A: {
        const std::string what = e.op == Op::kFarCall ? Printf("bios: far call 0x%08x", e.address) : "bios: int 1Ah";
        if (e.bios < 0) {
          MarkStart(e.t_ns);
          w_.Compiled(FMT_COMPILE("{}\n"), what);
          break;
        }
        const auto& call = m_.trace.Bios(e);
        MarkStart(e.t_ns);
        w_.Compiled(FMT_COMPILE("{} in "), what);
        Regs(w_, call.in);
        w_.Char('\n');
        MarkStart(e.t_ns);
        w_.Compiled(FMT_COMPILE("{} out "), what);
        Regs(w_, call.out);
        w_.Compiled(FMT_COMPILE("{}{}\n"), call.out.carry ? " CF=1" : " CF=0", e.busError ? " (no BIOS code at the entry)" : "");
        break;
      }
      case Op::kPhysAddr:
        MarkStart(e.t_ns);
        w_.Compiled(FMT_COMPILE("heap: block of {} bytes at physical 0x{:08x}\n"), e.value, e.address);
        break;
      case Op::kHeapNew:
        MarkStart(e.t_ns);
        w_.Compiled(FMT_COMPILE("heap: new of {} bytes{}\n"), e.value, e.busError ? " REFUSED" : "");
        break;
      case Op::kCodecRead:
      case Op::kCodecWrite:
        MarkStart(e.t_ns);
        w_.Compiled(FMT_COMPILE("codec: {} {} = 0x{:04x}\n"), e.op == Op::kCodecRead ? "read" : "write", CodecName(e.address), e.value);
        break;
      default: break;
    }
  }

  std::size_t BiosReads(std::size_t i) {
    const std::size_t first = i;
    std::uint32_t lo = rec_[i].event.address, hi = rec_[i].event.address;
    std::size_t outside = 0;
    while (i < rec_.size() && (i == first || !cut_[i]) &&
           (rec_[i].event.op == Op::kBiosRead8 || rec_[i].event.op == Op::kBiosRead32)) {
      const Event& e = rec_[i].event;
      // A packed run of reads (the scan) up to the next cut: its addresses move on by one step,
      // so where they do not wrap its first and last are its lowest and highest.
      const sim::Records::Run run = rec_.RunFrom(i);
      std::size_t n = 1;
      while (n < run.length && !cut_[i + n]) ++n;
      const std::uint64_t last = e.address + static_cast<std::uint64_t>(n - 1) * run.addressStride;
      if (n > 1 && last <= 0xFFFFFFFFu) {
        lo = std::min(lo, e.address);
        hi = std::max(hi, static_cast<std::uint32_t>(last) + e.width - 1);
        i += n;
        continue;
      }
      lo = std::min(lo, e.address);
      hi = std::max(hi, e.address + e.width - 1);
      if (e.busError) ++outside;
      ++i;
    }
    const std::uint64_t end = i < rec_.size() ? rec_[i].event.t_ns : m_.now();
    MarkStart(rec_[first].event.t_ns);
    w_.Compiled(FMT_COMPILE("bios: {} reads of the BIOS area between 0x{:05x} and 0x{:05x} over {}"), i - first, lo, hi,
           Duration(end - rec_[first].event.t_ns));
    if (outside > 0) w_.Compiled(FMT_COMPILE(", {} OUTSIDE 0xE0000-0xFFFFF"), outside);
    w_.Char('\n');
    return i;
  }

  // A run of timer readings: one delay (or the start of a poll loop's wait).
  std::size_t PortRunEnd(std::size_t i) const {
    const std::size_t first = i;
    while (i < rec_.size() && (i == first || !cut_[i]) && rec_[i].event.op == Op::kPortIn) ++i;
    return i;
  }

  std::size_t PortReads(std::size_t i) {
    const std::size_t end = PortRunEnd(i);
    const std::uint64_t tEnd = end < rec_.size() ? rec_[end].event.t_ns : m_.now();
    std::size_t reads = 0;
    for (std::size_t k = i; k < end; ++k) reads += rec_[k].count;
    MarkStart(rec_[i].event.t_ns);
    w_.Compiled(FMT_COMPILE("delay: {} timer readings over {}\n"), reads / 2, Duration(tEnd - rec_[i].event.t_ns));
    return end;
  }

  // A read, and the reads of the same word that follow it with only delays between them.
  std::size_t Reads(std::size_t i) {
    const Event& first = rec_[i].event;
    std::size_t last = i;
    std::size_t reads = 1;
    std::size_t j = i + 1;
    while (true) {
      const std::size_t k = j < rec_.size() && cut_[j] ? j : PortRunEnd(j);
      if (k < rec_.size() && !cut_[k] && rec_[k].event.op == Op::kMmioRead && rec_[k].event.address == first.address) {
        last = k;
        ++reads;
        j = k + 1;
      } else {
        break;
      }
    }
    if (reads == 1) {
      Record(first);
      w_.Char('\n');
      return i + 1;
    }
    const Event& lastRead = rec_[last].event;
    Record(lastRead);
    w_.Compiled(FMT_COMPILE(", polled: {} reads over {}, first 0x{:x}\n"), reads, Duration(lastRead.t_ns - first.t_ns), first.value);
    return last + 1;
  }

  // A write, or a block copy: a run of writes to ascending words of one region.
  std::size_t Writes(std::size_t i) {
    const Event& head = rec_[i].event;
    // One pass over the run: its extent and the CRC-32 of its words.
    std::uint32_t crc = CrcWord(0xFFFFFFFFu, head.value);
    Event last = head;
    std::size_t j = i + 1;
    for (; j < rec_.size() && !cut_[j] && head.region >= 0; ++j) {
      const Event next = rec_[j].event;
      if (next.op != Op::kMmioWrite || next.region != head.region || next.offset != last.offset + 4) break;
      crc = CrcWord(crc, next.value);
      last = next;
    }
    const std::size_t words = j - i;
    if (words < kBlockCopyWords) {
      for (std::size_t k = i; k < j; ++k) {
        Record(rec_[k].event);
        w_.Char('\n');
      }
      return j;
    }
    Record(head);
    w_.Compiled(FMT_COMPILE(", block copy: {} words to 0x{:05x}-0x{:05x} over {}, crc32 of the words 0x{:08x}\n"), words, head.offset,
           last.offset + 3, Duration(last.t_ns - head.t_ns), ~crc);
    return j;
  }

  static constexpr std::size_t kBlockCopyWords = 8;

  view::Writer w_;
  const sim::Machine& m_;
  sim::Records rec_;
  Interleave order_;
  std::vector<bool> mapped_;
  std::vector<bool> cut_;
  sim::Records counting_{rec_};  // a cursor of its own, behind the writer's
  std::size_t counted_ = 0;  // records counted into events_
  std::size_t events_ = 0;
};

void JsonRegs(view::Writer& w, const shared::BiosRegisters& r) {
  w.Compiled(FMT_COMPILE("{{\"eax\":{},\"ebx\":{},\"ecx\":{},\"edx\":{},\"esi\":{},\"edi\":{},\"ds\":{},\"es\":{}}}"),
             r.eax, r.ebx, r.ecx, r.edx, r.esi, r.edi, r.ds, r.es);
}

// `"name":value`, after a comma.
void Field(view::Writer& w, std::string_view name, std::uint64_t value) {
  w.Char(',');
  w.Char('"');
  w.Text(name);
  w.Text("\":");
  w.Dec(value);
}

// The decimal digits of a byte and a comma after them, in four bytes, and how many of them
// count: a run's values are copied in without a conversion each.
struct ByteText {
  char text[4];
  std::uint8_t size;
};
constexpr std::array<ByteText, 256> kByteTexts = [] {
  std::array<ByteText, 256> t{};
  for (unsigned v = 0; v < 256; ++v) {
    ByteText& b = t[v];
    std::uint8_t n = 0;
    if (v >= 100) b.text[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) b.text[n++] = static_cast<char>('0' + v / 10 % 10);
    b.text[n++] = static_cast<char>('0' + v % 10);
    b.text[n++] = ',';
    b.size = n;
  }
  return t;
}();

// The room PutDec needs: the digits of a 64-bit number at most.
constexpr std::size_t kNumberRoom = 20;

char* Put(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}
// The digits of 00 to 99, two by two.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int v = 0; v < 100; ++v) {
    t[2 * v] = static_cast<char>('0' + v / 10);
    t[2 * v + 1] = static_cast<char>('0' + v % 10);
  }
  return t;
}();

// Four digits of `group` (below 10000), leading zeros included.
void PutFour(char* p, std::uint32_t group) {
  std::memcpy(p, &kDigitPairs[2 * (group / 100)], 2);
  std::memcpy(p + 2, &kDigitPairs[2 * (group % 100)], 2);
}
// A number below 10000 without leading zeros; the end of it.
char* PutSmall(char* p, std::uint32_t x) {
  if (x < 10) {
    *p = static_cast<char>('0' + x);
    return p + 1;
  }
  if (x < 100) {
    std::memcpy(p, &kDigitPairs[2 * x], 2);
    return p + 2;
  }
  if (x < 1000) {
    *p = static_cast<char>('0' + x / 100);
    std::memcpy(p + 1, &kDigitPairs[2 * (x % 100)], 2);
    return p + 3;
  }
  PutFour(p, x);
  return p + 4;
}

// A number in decimal at `p`, which has kNumberRoom characters of room; the end of it. The
// numbers of a trace nearly all fit in 32 bits: they are cut in groups of four digits, made
// independently of one another.
char* PutDec(char* p, std::uint64_t v) {
  if (v > 0xFFFFFFFFu) return std::to_chars(p, p + kNumberRoom, v).ptr;
  const auto x = static_cast<std::uint32_t>(v);
  if (x < 10000) return PutSmall(p, x);
  const std::uint32_t high = x / 10000;
  char* q = high < 10000 ? PutSmall(p, high) : PutSmall(p, high / 10000);
  if (high >= 10000) {
    PutFour(q, high % 10000);
    q += 4;
  }
  PutFour(q, x % 10000);
  return q + 4;
}

// The name of an operation as a view of its text, without a length to count each time.
std::string_view OpText(Op op) {
  static const auto names = [] {
    std::array<std::string_view, static_cast<std::size_t>(Op::kHeapNew) + 1> n{};
    for (std::size_t k = 0; k < n.size(); ++k) n[k] = sim::OpName(static_cast<Op>(k));
    return n;
  }();
  return names[static_cast<std::size_t>(op)];
}

// A read or write of the BIOS area, a device or a port: most of a trace's objects, each built
// in place in the writer's buffer.
void JsonAccess(view::Writer& w, const sim::Machine& m, const Event& e) {
  constexpr std::size_t kLongest = 160 + 5 * kNumberRoom;  // more than the names and marks, and five numbers
  const bool windowed = (e.op == Op::kMmioRead || e.op == Op::kMmioWrite) && e.region >= 0;
  const std::string_view window = windowed ? std::string_view(RegionName(m, e)) : std::string_view();
  char* p = w.Room(kLongest + window.size());
  p = PutDec(Put(p, "{\"t_ns\":"), e.t_ns);
  p = Put(Put(Put(p, ",\"op\":\""), OpText(e.op)), "\"");
  p = PutDec(Put(p, e.op == Op::kPortIn ? ",\"port\":" : ",\"address\":"), e.address);
  if (windowed) {
    p = Put(Put(Put(p, ",\"window\":\""), window), "\"");
    p = PutDec(Put(p, ",\"offset\":"), e.offset);
  }
  p = PutDec(Put(p, ",\"width\":"), e.width);
  p = PutDec(Put(p, ",\"value\":"), e.value);
  if (e.busError) p = Put(p, ",\"bus_error\":true");
  w.Advance(Put(p, "}\n"));
}

void JsonEvent(view::Writer& w, const sim::Machine& m, const Event& e) {
  switch (e.op) {
    case Op::kBiosRead8:
    case Op::kBiosRead32:
    case Op::kMmioRead:
    case Op::kMmioWrite:
    case Op::kPortIn: JsonAccess(w, m, e); return;
    default: break;
  }
  w.Text("{\"t_ns\":");
  w.Dec(e.t_ns);
  w.Text(",\"op\":\"");
  w.Text(OpText(e.op));
  w.Char('"');
  switch (e.op) {
    case Op::kFarCall:
    case Op::kInt1A:
      if (e.op == Op::kFarCall) Field(w, "entry", e.address);
      if (e.bios >= 0) {
        const auto& call = m.trace.Bios(e);
        w.Text(",\"in\":");
        JsonRegs(w, call.in);
        w.Text(",\"out\":");
        JsonRegs(w, call.out);
        w.Text(call.out.carry ? ",\"carry\":true" : ",\"carry\":false");
      }
      break;
    case Op::kPhysAddr:
      Field(w, "address", e.address);
      Field(w, "size", e.value);
      break;
    case Op::kCodecRead:
    case Op::kCodecWrite:
      Field(w, "index", e.address);
      Field(w, "value", e.value);
      break;
    case Op::kHeapNew:
      Field(w, "size", e.value);
      w.Text(e.busError ? ",\"granted\":false" : ",\"granted\":true");
      break;
    default: break;  // the accesses, above
  }
  if (e.busError && e.op != Op::kHeapNew) w.Text(",\"bus_error\":true");
  w.Text("}\n");
}

// A run of BIOS reads or stores this long or longer is one object (a block copy, a scan).
constexpr std::size_t kRunAccesses = 8;

// The end of a run's object: `"values":[v0,v1,...]}` and its newline, the `count` values put
// straight into the writer's buffer by `put` (at most `room` characters each, a comma added),
// a block of them at a time, so that a run of any length fits.
template <typename PutValue>
void JsonValues(view::Writer& w, std::size_t count, std::size_t room, PutValue put) {
  w.Text(",\"values\":[");
  const std::size_t block = (1u << 14) / (room + 1);
  for (std::size_t from = 0; from < count; from += block) {
    const std::size_t to = std::min(count, from + block);
    char* p = w.Room((room + 1) * (to - from) + 2);
    for (std::size_t k = from; k < to; ++k) {
      p = put(p, k);
      *p++ = ',';
    }
    if (to == count) {
      p[-1] = ']';  // in place of the last comma
      p = Put(p, "}\n");
    }
    w.Advance(p);
  }
}

// `count` BIOS byte reads or device stores at a steady pace from record `first` on: one object
// with the values in order.
void JsonAccessRun(view::Writer& w, const sim::Machine& m, const sim::Records& records, std::size_t first,
                   std::size_t count, const sim::Records::Run& run) {
  const Event e = records[first].event;
  const bool windowed = e.op == Op::kMmioWrite && e.region >= 0;
  const std::string_view window = windowed ? std::string_view(RegionName(m, e)) : std::string_view();
  char* p = w.Room(200 + 7 * kNumberRoom + window.size());
  p = PutDec(Put(p, "{\"t_ns\":"), e.t_ns);
  p = Put(Put(Put(p, ",\"op\":\""), OpText(e.op)), ".run\"");
  p = PutDec(Put(p, ",\"address\":"), e.address);
  if (windowed) {
    p = Put(Put(Put(p, ",\"window\":\""), window), "\"");
    p = PutDec(Put(p, ",\"offset\":"), e.offset);
  }
  p = PutDec(Put(p, ",\"width\":"), e.width);
  p = PutDec(Put(p, ",\"count\":"), count);
  p = PutDec(Put(p, ",\"stride_ns\":"), run.timeStride);
  w.Advance(PutDec(Put(p, ",\"address_stride\":"), run.addressStride));
  JsonValues(w, count, kNumberRoom, [&](char* at, std::size_t k) { return PutDec(at, records[first + k].event.value); });
}

// A run of two readings or more of one port as one object: reading k at t_ns + k * stride_ns,
// its value the kth of `values`.
void JsonPortRun(view::Writer& w, const sim::Record& r, const std::uint8_t* values) {
  constexpr std::string_view kHead[] = {"{\"t_ns\":", ",\"op\":\"port.in.run\",\"port\":", ",\"width\":",
                                        ",\"count\":", ",\"stride_ns\":"};
  std::size_t headBytes = 5 * kNumberRoom;
  for (std::string_view piece : kHead) headBytes += piece.size();
  char* p = w.Room(headBytes);
  p = PutDec(Put(p, kHead[0]), r.event.t_ns);
  p = PutDec(Put(p, kHead[1]), r.event.address);
  p = PutDec(Put(p, kHead[2]), r.event.width);
  p = PutDec(Put(p, kHead[3]), r.count);
  w.Advance(PutDec(Put(p, kHead[4]), r.stride));
  // A byte's digits are copied with the table's comma, which the one JsonValues adds overwrites.
  JsonValues(w, r.count, 3, [&](char* at, std::size_t k) {
    const ByteText& b = kByteTexts[values[k]];
    std::memcpy(at, b.text, sizeof b.text);
    return at + b.size - 1;
  });
}

}  // namespace

void WriteText(std::ostream& out, const sim::Machine& machine) { TextWriter(out, machine).Run(); }

void WriteJsonLines(std::ostream& out, const sim::Machine& m) {
  view::Writer w(out);
  Interleave order(m);
  auto marks = [&](std::size_t event) {
    order.Marks(event, [&](const sim::StepMark& s) {
      w.Compiled(FMT_COMPILE("{{\"t_ns\":{},\"op\":\"{}\",\"step\":"), s.t_ns, s.end ? "step.end" : "step.begin");
      w.JsonString(s.step);
      if (s.end) w.Compiled(FMT_COMPILE(",\"result\":{}"), s.result);
      w.Text("}\n");
    });
    order.Violations(event, [&](const sim::Violation& v) {
      w.Compiled(FMT_COMPILE("{{\"t_ns\":{},\"op\":\"violation\",\"model\":"), v.t_ns);
      w.JsonString(v.model);
      w.Compiled(FMT_COMPILE(",\"reg\":{},\"reason\":"), v.reg);
      w.JsonString(v.reason);
      w.Compiled(FMT_COMPILE(",\"basis\":\"{}\""), sim::BasisName(v.basis));
      w.Text("}\n");
    });
  };
  const auto& pool = m.trace.portValues();
  const sim::Records records = m.trace.records();
  std::size_t event = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // A step mark or a violation seals a run of port readings (Trace::Seal), so every one
    // lies between records.
    if (order.Due(event)) marks(event);
    const sim::Record r = records[i];
    if (r.event.op == Op::kBiosRead8 || r.event.op == Op::kMmioWrite) {
      // A block of BIOS reads or stores at a steady pace, up to the next mark or violation.
      const sim::Records::Run run = records.RunFrom(i);
      const std::size_t count = std::min(run.length, order.NextDue() - event);
      if (count >= kRunAccesses) {
        JsonAccessRun(w, m, records, i, count, run);
        i += count - 1;
        event += count;
        continue;
      }
    }
    if (r.event.op == Op::kPortIn && !r.event.busError) {
      const std::uint8_t* values = pool.data() + r.event.value;
      if (r.count == 1) {
        Event single = r.event;
        single.value = values[0];
        JsonEvent(w, m, single);
      } else {
        JsonPortRun(w, r, values);
      }
    } else {
      JsonEvent(w, m, r.event);
    }
    event += r.count;
  }
  marks(kEnd);
  for (const sim::RepeatedViolations& r : m.repeatedViolations()) {
    w.Compiled(FMT_COMPILE("{{\"t_ns\":{},\"op\":\"violations.repeated\",\"model\":"), r.firstNs);
    w.JsonString(r.model);
    w.Text(",\"reason\":");
    w.JsonString(r.reason);
    w.Compiled(FMT_COMPILE(",\"basis\":\"{}\",\"count\":{},\"last_t_ns\":{}}}\n"), sim::BasisName(r.basis), r.count,
               r.lastNs);
  }
  if (const sim::Trace::Cap& cap = m.trace.capped(); cap.reached) {
    w.Compiled(FMT_COMPILE("{{\"t_ns\":{},\"op\":\"trace.stopped\",\"limit\":{},\"of\":\"{}\"}}\n"), cap.t_ns, cap.limit,
               cap.what);
  }
}

}  // namespace trace_writers

namespace trace_writers {

namespace {

std::string RW(std::uint32_t reads, std::uint32_t writes) { return Printf("%u/%u", reads, writes); }

std::string Count(std::uint32_t n, const char* one, const char* many) { return Printf("%u %s", n, n == 1 ? one : many); }

std::string Polls(const view::Wait& w) {
  std::string s = w.loops == 1 ? Printf("%u poll%s", w.polls, w.polls == 1 ? "" : "s")
                  : w.minPolls == w.maxPolls
                      ? Printf("%u loops, %u poll%s each", w.loops, w.minPolls, w.minPolls == 1 ? "" : "s")
                      : Printf("%u loops, %u polls (%u to %u per loop)", w.loops, w.polls, w.minPolls, w.maxPolls);
  return s;
}

const char* OutcomeText(view::Outcome o) {
  switch (o) {
    case view::Outcome::kMet: return "seen";
    case view::Outcome::kNotMet: return "NOT SEEN";
    case view::Outcome::kUnknown: break;
  }
  return "";
}

}  // namespace

void WriteSummary(std::ostream& out, const view::Run& run) {
  const std::string mark = "MARK " + Secs(run.endNs) + " summary: ";
  auto line = [&](const std::string& text) { out << mark << text << '\n'; };

  const view::Step* failing = run.FailingStep();
  line(Printf("%s after %s of virtual time", run.failed ? "FAILED" : "complete", Duration(run.endNs).c_str()) +
       (failing != nullptr ? std::string(" in ") + failing->name() : std::string()) +
       (failing != nullptr && !failing->note.empty() ? ": " + failing->note : std::string()));

  line("time per step, and its accesses (reads/writes) per window");
  line(Printf("  %-30s %12s %12s %11s %11s %9s %7s %6s %6s", "step", "start", "time", "reg", "proc", "codec",
              "timer", "bios", "calls"));
  view::Accesses total;
  for (const view::Step& s : run.steps) {
    const view::Accesses& a = s.accesses;
    total.Add(a);
    std::string name = s.name();
    if (s.failed) name += " (FAILED)";
    line(Printf("  %-30s %12s %12s %11s %11s %9s %7u %6u %6u", name.c_str(), Duration(s.beginNs).c_str(),
                s.traced ? Duration(s.durationNs()).c_str() : "-", RW(a.regReads, a.regWrites).c_str(),
                RW(a.procReads, a.procWrites).c_str(), RW(a.codecReads, a.codecWrites).c_str(), a.timerReads / 2,
                a.biosReads, a.biosCalls));
  }

  line("accesses per window");
  auto window = [&](const char* name, std::uint32_t reads, std::uint32_t writes) {
    line(Printf("  %-34s %8u reads %8u writes", name, reads, writes));
  };
  window("reg  (register window, BAR0)", total.regReads, total.regWrites);
  window("proc (processor memory window, BAR1)", total.procReads, total.procWrites);
  window("codec registers (over the link)", total.codecReads, total.codecWrites);
  if (total.otherReads + total.otherWrites > 0) window("outside the windows", total.otherReads, total.otherWrites);
  line(Printf("  %-34s %8u reads", "BIOS area", total.biosReads));
  line(Printf("  %-34s %8u calls", "BIOS services", total.biosCalls));
  line(Printf("  %-34s %8u readings (%u port reads)", "interval timer (port 0x40)", total.timerReads / 2,
              total.timerReads));
  if (total.busErrors > 0) line(Printf("  %u BUS ERRORS (no device answered)", total.busErrors));

  line("polls per loop");
  for (const view::Step& s : run.steps) {
    for (const view::Wait& w : s.waits) {
      if (w.kind != view::Wait::Kind::kPoll) continue;
      std::string what = w.what + (w.purpose.empty() ? "" : " (" + w.purpose + ")");
      std::string outcome = OutcomeText(w.outcome);
      line(Printf("  %-22s %-44s %s over %s", s.name(), what.c_str(), Polls(w).c_str(),
                  Duration(w.durationNs()).c_str()) +
           (outcome.empty() ? "" : ", " + outcome));
    }
    const view::CodecTransfers& c = s.codec;
    if (c.count() == 0) continue;
    line(Printf("  %-22s %-44s %u transfers (%s, %s), %u polls, at most %u per transfer", s.name(),
                "codec control register 0x460 (transfer done)", c.count(), Count(c.reads, "read", "reads").c_str(),
                Count(c.writes, "write", "writes").c_str(), c.busyPolls, c.maxBusyPolls) +
         (c.unfinished > 0 ? Printf(", %u UNFINISHED", c.unfinished) : ""));
    if (c.reads > 0) {
      line(Printf("  %-22s %-44s %u reads, %u polls, at most %u per read", s.name(),
                  "codec status register 0x464 (read data)", c.reads, c.dataPolls, c.maxDataPolls));
    }
  }
}

}  // namespace trace_writers
