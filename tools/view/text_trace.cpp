/*
 * Writes a machine's trace as text in the manner of mmiotrace: MAP, R and W lines for device
 * accesses, MARK lines for the rest. One loop walks the records and hands the current index to a
 * method chosen by the operation; that method prints one or more records and returns the index
 * after the last one it used. Long delays, polls, scans and block copies are collapsed this way.
 * Violations are printed ahead of the record they precede, and a table of cuts, built before the
 * walk, keeps collapsed lines from reaching across them.
 */
#include "text_trace.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "crc32.h"
#include "format.h"
#include "names.h"
#include "trace_order.h"

namespace view {

namespace {

using sim::Event;
using sim::Op;

// A negative region means that no device answered, so there is no region to look up and the bare
// address is printed.
void Where(view::Writer& w, const sim::Machine& m, const Event& e) {
  if (e.region < 0) {
    w.Compiled(FMT_COMPILE("BUS ERROR at 0x{:08x}: no device answered"), e.address);
    return;
  }
  const std::string& region = RegionName(m, e);
  const char* name = nullptr;
  if (region == "reg") name = view::RegisterName(e.offset);
  if (region == "proc") name = view::ProcessorWordName(e.offset);
  w.Compiled(FMT_COMPILE("{}+0x{:05x}"), region, e.offset);
  if (name != nullptr) w.Compiled(FMT_COMPILE(" {}"), name);
}

std::string CodecName(std::uint32_t index) {
  const char* name = view::CodecRegisterName(index);
  return name != nullptr ? Printf("0x%02x %s", index, name) : Printf("0x%02x", index);
}

void Regs(view::Writer& w, const shared::BiosRegisters& r) {
  w.Compiled(FMT_COMPILE("eax={:08x} ebx={:08x} ecx={:08x} edx={:08x} esi={:08x} edi={:08x} ds={:04x} es={:04x}"), r.eax, r.ebx,
        r.ecx, r.edx, r.esi, r.edi, r.ds, r.es);
}

class TextWriter {
 public:
  TextWriter(std::ostream& out, const sim::Machine& m) : w_(out), m_(m), rec_(m.trace.records()), order_(m) {
    // The records before which a violation lies: no collapsed line reaches over one.
    cut_.assign(rec_.size() + 1, false);
    // Both counters only move forward, so the violations must come in ascending event order. With
    // records of 1, 5 and 1 accesses, a violation at event 6 stops the count at record 2 and cuts
    // there; one at event 3 falls inside record 1 and makes no cut.
    std::size_t r = 0, events = 0;
    for (const sim::Violation& v : m.violations()) {
      for (; r < rec_.size() && events < v.eventIndex; ++r) events += rec_[r].count;
      if (events == v.eventIndex) cut_[r] = true;
    }
  }

  void Run() {
    w_.Text("VERSION 20070824\n");
    std::size_t i = 0;
    // Each branch must return an index above the one it was given, or this loop would not end.
    while (i < rec_.size()) {
      // Comes before the dispatch, so that violations stand above the record they precede.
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
    // What is left lies after the last record and has no later record to be printed in front of.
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
    // Records and accesses differ in number, since one record can stand for several accesses. The
    // count resumes where the last call stopped, so `i` must not go down from one call to the
    // next.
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

  // Announces a region the first time one of its accesses is printed. The base follows from the
  // access itself: address 0xF0000460 at offset 0x460 gives 0xF0000000.
  void MapIfNew(const Event& e) {
    if (e.region < 0) return;
    const auto r = static_cast<std::size_t>(e.region);
    if (mapped_.size() <= r) mapped_.resize(r + 1, false);
    if (mapped_[r]) return;
    mapped_[r] = true;
    const std::uint32_t base = e.address - e.offset;
    // Map numbers start at 1 here while regions start at 0; Record adds the same 1, and the two
    // must agree.
    w_.Compiled(FMT_COMPILE("MAP {} {} 0x{:x} 0x{:x} 0x{:x} 0x0 0\n"), Secs(e.t_ns), r + 1, base, base, m_.regions()[r].size);
  }

  // An mmiotrace record; the caller adds a note after ", " if it has one, and the newline.
  void Record(const Event& e) {
    // The MAP line has to come out before the first line that uses its number. An access without a
    // region gets none and is printed with map number 0.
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
        // No registers were recorded for this call, so one line without them is all there is to
        // print.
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
      // The event's fields change meaning with the operation: here the value is a size, and for
      // the codec operations below the address is a register index.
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
      // Operations without a case leave no line in the text.
      default: break;
    }
  }

  std::size_t BiosReads(std::size_t i) {
    const std::size_t first = i;
    std::uint32_t lo = rec_[i].event.address, hi = rec_[i].event.address;
    std::size_t outside = 0;
    // The first record is accepted even at a cut, because Run has already printed the violations
    // before it; refusing it would return `i` unchanged and stall the walk.
    while (i < rec_.size() && (i == first || !cut_[i]) &&
           (rec_[i].event.op == Op::kBiosRead8 || rec_[i].event.op == Op::kBiosRead32)) {
      const Event& e = rec_[i].event;
      // A packed run of reads (the scan) up to the next cut: its addresses move on by one step,
      // so where they do not wrap its first and last are its lowest and highest.
      const sim::Records::Run run = rec_.RunFrom(i);
      std::size_t n = 1;
      while (n < run.length && !cut_[i + n]) ++n;
      // Worked out in 64 bits so that a wrap shows as a value above 0xFFFFFFFF; such a run is then
      // taken one record at a time. Three 4-byte reads from 0xE0000 with stride 4 give a last
      // address of 0xE0008 and a highest byte of 0xE000B.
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
    // The time runs to the start of the next record, so it includes the last read; at the end of
    // the trace the machine's clock stands in.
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
    // Returns `i` itself when no port read stands there, which Reads uses to step over a delay
    // that may be absent.
    const std::size_t first = i;
    while (i < rec_.size() && (i == first || !cut_[i]) && rec_[i].event.op == Op::kPortIn) ++i;
    return i;
  }

  std::size_t PortReads(std::size_t i) {
    const std::size_t end = PortRunEnd(i);
    const std::uint64_t tEnd = end < rec_.size() ? rec_[end].event.t_ns : m_.now();
    std::size_t reads = 0;
    // A record may hold several port reads, and a timer reading takes two: records of 4 and 2 make
    // 3 readings.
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
      // Stops at a cut both before and after the delay, so a violation between two polls splits
      // them into separate lines.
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
    // The line carries the time and value of the last read, the one that ended the polling; the
    // first value goes into the note.
    Record(lastRead);
    w_.Compiled(FMT_COMPILE(", polled: {} reads over {}, first 0x{:x}\n"), reads, Duration(lastRead.t_ns - first.t_ns), first.value);
    // Resumes after the last matching read, not after `j` or `k`: a delay that no further read of
    // the word followed is still to be printed on its own.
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
    // Seven ascending words are still listed one by one; eight become a single line.
    if (words < kBlockCopyWords) {
      for (std::size_t k = i; k < j; ++k) {
        Record(rec_[k].event);
        w_.Char('\n');
      }
      return j;
    }
    // Shows the first word as a normal write. Eight words from offset 0x100 end with the word at
    // 0x11c, so the range reads 0x00100-0x0011f.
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
  // Has one entry more than there are records, for a violation after the last one.
  std::vector<bool> cut_;
  // Copied from `rec_`, so it must stay declared after it: members are initialised in the order of
  // declaration.
  sim::Records counting_{rec_};  // a cursor of its own, behind the writer's
  std::size_t counted_ = 0;  // records counted into events_
  std::size_t events_ = 0;
};

}  // namespace

// The writer keeps a reference to the machine and lives only for this call; Run flushes the text
// before it returns.
void WriteText(std::ostream& out, const sim::Machine& machine) { TextWriter(out, machine).Run(); }

}  // namespace view
