/*
 * Writes a recorded run as lines of text in three forms. WriteText hands the machine's events to
 * TextWriter, whose handlers each take the index of an event, consume as many events as belong
 * together and return the index to go on from, so that polls, delays and block copies shrink to
 * one line. WriteJsonLines merges nothing and gives one object per event. WriteSummary works on
 * the steps of a view::Run instead and prints tables of times, accesses and polls as MARK lines.
 */
#include "trace_writers.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "names.h"

namespace trace_writers {

namespace {

using sim::Event;
using sim::Op;

// Formats into a fixed buffer, so a result is cut after 511 characters. The arguments go to
// snprintf unchanged: they must match the format, and a std::string has to be passed as c_str().
std::string Format(const char* fmt, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// mmiotrace timestamps: seconds and microseconds.
std::string Secs(std::uint64_t t_ns) {
  // Cuts to whole microseconds without rounding: 1234567890 ns becomes 1234567 us and prints as
  // 1.234567. The fraction is padded to six digits, without which 5 us would read as half a
  // second.
  const std::uint64_t us = t_ns / 1000;
  return Format("%u.%06lu", static_cast<unsigned>(us / 1000000), static_cast<unsigned long>(us % 1000000));
}

// The unit is chosen before rounding, so 1500000 ns gives 1.500 ms while 999999 ns still gives
// 1000.0 us.
std::string Duration(std::uint64_t ns) {
  if (ns >= 1000000) return Format("%.3f ms", static_cast<double>(ns) / 1e6);
  return Format("%.1f us", static_cast<double>(ns) / 1e3);
}

// Returns a reference, so the name for accesses outside every region is static and outlives the
// call.
const std::string& RegionName(const sim::Machine& m, const Event& e) {
  static const std::string none = "-";
  return e.region >= 0 ? m.regions()[static_cast<std::size_t>(e.region)].name : none;
}

// Only offsets in the reg and proc regions are looked up by name. Elsewhere, or for an offset
// without a name, the text stops at the region and offset, as in reg+0x00460.
std::string Where(const sim::Machine& m, const Event& e) {
  if (e.region < 0) return Format("BUS ERROR at 0x%08x: no device answered", e.address);
  const std::string& region = RegionName(m, e);
  const char* name = nullptr;
  if (region == "reg") name = names::RegisterName(e.offset);
  if (region == "proc") name = names::ProcessorWordName(e.offset);
  std::string s = Format("%s+0x%05x", region.c_str(), e.offset);
  if (name != nullptr) s += Format(" %s", name);
  return s;
}

std::string CodecName(std::uint32_t index) {
  const char* name = names::CodecRegisterName(index);
  return name != nullptr ? Format("0x%02x %s", index, name) : Format("0x%02x", index);
}

std::string Regs(const platform::BiosRegisters& r) {
  return Format("eax=%08x ebx=%08x ecx=%08x edx=%08x esi=%08x edi=%08x ds=%04x es=%04x", r.eax, r.ebx, r.ecx, r.edx,
                r.esi, r.edi, r.ds, r.es);
}

// Goes through the events once, from front to back. It keeps references to the machine and its
// event list, so both must stay alive and unchanged during Run.
class TextWriter {
 public:
  TextWriter(std::ostream& out, const sim::Machine& m) : out_(out), m_(m), ev_(m.trace.events()) {}

  void Run() {
    out_ << "VERSION 20070824\n";
    std::size_t i = 0;
    while (i < ev_.size()) {
      const Event& e = ev_[i];
      // Every handler returns an index beyond the one it was given, which is what makes the loop
      // end. A new handler has to do the same.
      switch (e.op) {
        case Op::kBiosRead8:
        case Op::kBiosRead32: i = BiosReads(i); break;
        case Op::kPortIn: i = PortReads(i); break;
        case Op::kMmioRead: i = Reads(i); break;
        case Op::kMmioWrite: i = Writes(i); break;
        default: Single(e); ++i; break;
      }
    }
  }

 private:
  void Mark(std::uint64_t t, const std::string& text) { out_ << "MARK " << Secs(t) << ' ' << text << '\n'; }

  // Announces a region once, just before its first record, because the record refers to it by map
  // id. The base comes from the access itself: address 0xF0000460 at offset 0x460 gives
  // 0xF0000000. Ids are the region index plus one, which leaves 0 for accesses that no region
  // answered.
  void MapIfNew(const Event& e) {
    if (e.region < 0) return;
    const auto r = static_cast<std::size_t>(e.region);
    if (mapped_.size() <= r) mapped_.resize(r + 1, false);
    if (mapped_[r]) return;
    mapped_[r] = true;
    const std::uint32_t base = e.address - e.offset;
    out_ << "MAP " << Secs(e.t_ns) << ' ' << (r + 1) << Format(" 0x%x 0x%x 0x%x 0x0 0", base, base, m_.regions()[r].size)
         << '\n';
  }

  void Record(const Event& e, const std::string& note) {
    MapIfNew(e);
    out_ << (e.op == Op::kMmioRead ? 'R' : 'W') << ' ' << static_cast<int>(e.width) << ' ' << Secs(e.t_ns) << ' '
         << (e.region + 1) << Format(" 0x%x 0x%x 0x0 0", e.address, e.value) << " ; " << Where(m_, e);
    if (!note.empty()) out_ << ", " << note;
    out_ << '\n';
  }

  void Single(const Event& e) {
    switch (e.op) {
      case Op::kMmioWrite: Record(e, ""); break;
      case Op::kFarCall:
      case Op::kInt1A: {
        const std::string what = e.op == Op::kFarCall ? Format("bios: far call 0x%08x", e.address) : "bios: int 1Ah";
        // Without recorded registers the call is still marked, but as one line instead of the pair
        // with the registers before and after.
        if (e.bios < 0) {
          Mark(e.t_ns, what);
          break;
        }
        const auto& call = m_.trace.Bios(e);
        Mark(e.t_ns, what + " in " + Regs(call.in));
        Mark(e.t_ns, what + " out " + Regs(call.out) + (call.out.carry ? " CF=1" : " CF=0") +
                         (e.busError ? " (no BIOS code at the entry)" : ""));
        break;
      }
      case Op::kPhysAddr:
        Mark(e.t_ns, Format("heap: block of %u bytes at physical 0x%08x", e.value, e.address));
        break;
      case Op::kCodecRead: Mark(e.t_ns, "codec: read " + CodecName(e.address) + Format(" = 0x%04x", e.value)); break;
      case Op::kCodecWrite: Mark(e.t_ns, "codec: write " + CodecName(e.address) + Format(" = 0x%04x", e.value)); break;
      default: break;
    }
  }

  std::size_t BiosReads(std::size_t i) {
    const std::size_t first = i;
    std::uint32_t lo = ev_[i].address, hi = ev_[i].address;
    std::size_t outside = 0;
    while (i < ev_.size() && (ev_[i].op == Op::kBiosRead8 || ev_[i].op == Op::kBiosRead32)) {
      lo = std::min(lo, ev_[i].address);
      // The upper bound is the last byte read, not the last address: a 4-byte read at 0xF0000
      // raises it to 0xF0003.
      hi = std::max(hi, ev_[i].address + ev_[i].width - 1);
      if (ev_[i].busError) ++outside;
      ++i;
    }
    // The stretch lasts until the next event begins, or until the machine's present time at the
    // end of the trace, so the time of the last read is included.
    const std::uint64_t end = i < ev_.size() ? ev_[i].t_ns : m_.now();
    Mark(ev_[first].t_ns, Format("bios: %zu reads of the BIOS area between 0x%05x and 0x%05x over %s%s", i - first, lo,
                                 hi, Duration(end - ev_[first].t_ns).c_str(),
                                 outside ? Format(", %zu OUTSIDE 0xE0000-0xFFFFF", outside).c_str() : ""));
    return i;
  }

  // A run of timer readings: one delay (or the start of a poll loop's wait).
  std::size_t PortRunEnd(std::size_t i) const {
    while (i < ev_.size() && ev_[i].op == Op::kPortIn) ++i;
    return i;
  }

  std::size_t PortReads(std::size_t i) {
    const std::size_t end = PortRunEnd(i);
    const std::uint64_t tEnd = end < ev_.size() ? ev_[end].t_ns : m_.now();
    // One timer reading takes two port reads, so 10 events are reported as 5 readings.
    Mark(ev_[i].t_ns, Format("delay: %zu timer readings over %s", (end - i) / 2, Duration(tEnd - ev_[i].t_ns).c_str()));
    return end;
  }

  // A read, and the reads of the same word that follow it with only delays between them.
  std::size_t Reads(std::size_t i) {
    const Event& first = ev_[i];
    std::size_t last = i;
    std::size_t reads = 1;
    std::size_t j = i + 1;
    while (true) {
      // Looks past the timer readings, but takes them in only if another read of the same address
      // follows. Otherwise last still points at the latest matching read, and the trailing
      // readings are left for PortReads to report as a delay of their own. Reads that follow each
      // other without a delay are merged too.
      const std::size_t k = PortRunEnd(j);
      if (k < ev_.size() && ev_[k].op == Op::kMmioRead && ev_[k].address == first.address) {
        last = k;
        ++reads;
        j = k + 1;
      } else {
        break;
      }
    }
    if (reads == 1) {
      Record(first, "");
      return i + 1;
    }
    // The record carries the time and value of the last read, the one that ended the polling; the
    // first value is kept in the note. The duration runs from the start of the first read to the
    // start of the last.
    Record(ev_[last], Format("polled: %zu reads over %s, first 0x%x", reads,
                             Duration(ev_[last].t_ns - first.t_ns).c_str(), first.value));
    return last + 1;
  }

  // A write, or a block copy: a run of writes to ascending words of one region.
  std::size_t Writes(std::size_t i) {
    std::size_t j = i + 1;
    // Each write must lie exactly 4 bytes after the one before it in the same region. Writes that
    // no region answered are never merged, so each bus error keeps its own record.
    while (j < ev_.size() && ev_[j].op == Op::kMmioWrite && ev_[j].region == ev_[i].region && ev_[i].region >= 0 &&
           ev_[j].offset == ev_[j - 1].offset + 4) {
      ++j;
    }
    const std::size_t words = j - i;
    // Short runs are usually separate registers, whose values matter one by one: seven writes in a
    // row give seven records, eight give a single one.
    if (words < kBlockCopyWords) {
      for (std::size_t k = i; k < j; ++k) Record(ev_[k], "");
      return j;
    }
    // This is the common reflected CRC-32, starting from all ones and inverted at the end. Bytes
    // are taken from the low end of each word, the order they have in little-endian memory, so the
    // result can be compared with the checksum of the same data in a file.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t k = i; k < j; ++k) {
      for (int b = 0; b < 4; ++b) {
        crc ^= (ev_[k].value >> (8 * b)) & 0xFFu;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
      }
    }
    // The record shows the address and value of the first word. The range ends at the last byte: 8
    // words from offset 0x100 end at 0x11C + 3 = 0x11F.
    Record(ev_[i], Format("block copy: %zu words to 0x%05x-0x%05x over %s, crc32 of the words 0x%08x", words,
                          ev_[i].offset, ev_[j - 1].offset + 3,
                          Duration(ev_[j - 1].t_ns - ev_[i].t_ns).c_str(), ~crc));
    return j;
  }

  static constexpr std::size_t kBlockCopyWords = 8;

  std::ostream& out_;
  const sim::Machine& m_;
  const std::vector<Event>& ev_;
  std::vector<bool> mapped_;
};

void JsonRegs(std::ostream& out, const platform::BiosRegisters& r, bool withCarry) {
  out << "{\"eax\":" << r.eax << ",\"ebx\":" << r.ebx << ",\"ecx\":" << r.ecx << ",\"edx\":" << r.edx
      << ",\"esi\":" << r.esi << ",\"edi\":" << r.edi << ",\"ds\":" << r.ds << ",\"es\":" << r.es;
  if (withCarry) out << ",\"carry\":" << (r.carry ? "true" : "false");
  out << '}';
}

}  // namespace

void WriteText(std::ostream& out, const sim::Machine& machine) { TextWriter(out, machine).Run(); }

// Numbers are written in decimal because JSON has no hexadecimal form.
void WriteJsonLines(std::ostream& out, const sim::Machine& m) {
  for (const Event& e : m.trace.events()) {
    out << "{\"t_ns\":" << e.t_ns << ",\"op\":\"" << sim::OpName(e.op) << '"';
    switch (e.op) {
      case Op::kBiosRead8:
      case Op::kBiosRead32:
        out << ",\"address\":" << e.address << ",\"width\":" << int{e.width} << ",\"value\":" << e.value;
        break;
      case Op::kMmioRead:
      case Op::kMmioWrite:
        out << ",\"address\":" << e.address;
        // An access outside every region has no window and offset keys, so a reader must not
        // expect them on each MMIO line.
        if (e.region >= 0) out << ",\"window\":\"" << RegionName(m, e) << "\",\"offset\":" << e.offset;
        out << ",\"width\":" << int{e.width} << ",\"value\":" << e.value;
        break;
      case Op::kPortIn:
        out << ",\"port\":" << e.address << ",\"width\":" << int{e.width} << ",\"value\":" << e.value;
        break;
      case Op::kFarCall:
      case Op::kInt1A:
        if (e.op == Op::kFarCall) out << ",\"entry\":" << e.address;
        // The register sets and the carry flag appear only if the call has a record; the carry
        // flag stands beside them as a key of its own.
        if (e.bios >= 0) {
          const auto& call = m.trace.Bios(e);
          out << ",\"in\":";
          JsonRegs(out, call.in, false);
          out << ",\"out\":";
          JsonRegs(out, call.out, false);
          out << ",\"carry\":" << (call.out.carry ? "true" : "false");
        }
        break;
      case Op::kPhysAddr: out << ",\"address\":" << e.address << ",\"size\":" << e.value; break;
      case Op::kCodecRead:
      case Op::kCodecWrite: out << ",\"index\":" << e.address << ",\"value\":" << e.value; break;
    }
    // The key is written only when true; its absence means that no bus error was recorded.
    if (e.busError) out << ",\"bus_error\":true";
    out << "}\n";
  }
}

}  // namespace trace_writers

namespace trace_writers {

namespace {

std::string RW(std::uint32_t reads, std::uint32_t writes) { return Format("%u/%u", reads, writes); }

std::string Count(std::uint32_t n, const char* one, const char* many) { return Format("%u %s", n, n == 1 ? one : many); }

// One loop gives "5 polls", three equal loops "3 loops, 2 polls each", and three unequal ones the
// total with its range, as in "3 loops, 9 polls (2 to 4 per loop)".
std::string Polls(const view::Wait& w) {
  std::string s = w.loops == 1 ? Format("%u poll%s", w.polls, w.polls == 1 ? "" : "s")
                  : w.minPolls == w.maxPolls
                      ? Format("%u loops, %u poll%s each", w.loops, w.minPolls, w.minPolls == 1 ? "" : "s")
                      : Format("%u loops, %u polls (%u to %u per loop)", w.loops, w.polls, w.minPolls, w.maxPolls);
  return s;
}

// An unknown outcome gives an empty text, which WriteSummary takes as the sign to leave the
// outcome out.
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
  // All summary lines share the time of the run's end and the MARK form, so they fit behind the
  // text trace as further marks.
  const std::string mark = "MARK " + Secs(run.endNs) + " summary: ";
  auto line = [&](const std::string& text) { out << mark << text << '\n'; };

  const view::Step* failing = run.FailingStep();
  // The step's name and note are appended outside Format, so a long note isn't cut by its buffer.
  line(Format("%s after %s of virtual time", run.failed ? "FAILED" : "complete", Duration(run.endNs).c_str()) +
       (failing != nullptr ? std::string(" in ") + failing->name() : std::string()) +
       (failing != nullptr && !failing->note.empty() ? ": " + failing->note : std::string()));

  line("time per step, and its accesses (reads/writes) per window");
  line(Format("  %-30s %12s %12s %11s %11s %9s %7s %6s %6s", "step", "start", "time", "reg", "proc", "codec",
              "timer", "bios", "calls"));
  view::Accesses total;
  // The totals are gathered while the table is printed, so the window table has to come after this
  // loop.
  for (const view::Step& s : run.steps) {
    const view::Accesses& a = s.accesses;
    total.Add(a);
    std::string name = s.name();
    if (s.failed) name += " (FAILED)";
    // The widths must match those of the heading line, or the columns shift. A step without traced
    // accesses shows a dash for its time.
    line(Format("  %-30s %12s %12s %11s %11s %9s %7u %6u %6u", name.c_str(), Duration(s.beginNs).c_str(),
                s.traced ? Duration(s.durationNs()).c_str() : "-", RW(a.regReads, a.regWrites).c_str(),
                RW(a.procReads, a.procWrites).c_str(), RW(a.codecReads, a.codecWrites).c_str(), a.timerReads / 2,
                a.biosReads, a.biosCalls));
  }

  line("accesses per window");
  auto window = [&](const char* name, std::uint32_t reads, std::uint32_t writes) {
    line(Format("  %-34s %8u reads %8u writes", name, reads, writes));
  };
  window("reg  (register window, BAR0)", total.regReads, total.regWrites);
  window("proc (processor memory window, BAR1)", total.procReads, total.procWrites);
  window("codec registers (over the link)", total.codecReads, total.codecWrites);
  if (total.otherReads + total.otherWrites > 0) window("outside the windows", total.otherReads, total.otherWrites);
  line(Format("  %-34s %8u reads", "BIOS area", total.biosReads));
  line(Format("  %-34s %8u calls", "BIOS services", total.biosCalls));
  line(Format("  %-34s %8u readings (%u port reads)", "interval timer (port 0x40)", total.timerReads / 2,
              total.timerReads));
  if (total.busErrors > 0) line(Format("  %u BUS ERRORS (no device answered)", total.busErrors));

  line("polls per loop");
  for (const view::Step& s : run.steps) {
    for (const view::Wait& w : s.waits) {
      // Only polling loops are listed; fixed delays have no polls to count.
      if (w.kind != view::Wait::Kind::kPoll) continue;
      std::string what = w.what + (w.purpose.empty() ? "" : " (" + w.purpose + ")");
      std::string outcome = OutcomeText(w.outcome);
      line(Format("  %-22s %-44s %s over %s", s.name(), what.c_str(), Polls(w).c_str(),
                  Duration(w.durationNs()).c_str()) +
           (outcome.empty() ? "" : ", " + outcome));
    }
    const view::CodecTransfers& c = s.codec;
    // A step without codec transfers has nothing more to print. For the others, the busy polls
    // cover reads and writes alike, while the line on data polls follows only if there were reads.
    if (c.count() == 0) continue;
    line(Format("  %-22s %-44s %u transfers (%s, %s), %u polls, at most %u per transfer", s.name(),
                "codec control register 0x460 (transfer done)", c.count(), Count(c.reads, "read", "reads").c_str(),
                Count(c.writes, "write", "writes").c_str(), c.busyPolls, c.maxBusyPolls) +
         (c.unfinished > 0 ? Format(", %u UNFINISHED", c.unfinished) : ""));
    if (c.reads > 0) {
      line(Format("  %-22s %-44s %u reads, %u polls, at most %u per read", s.name(),
                  "codec status register 0x464 (read data)", c.reads, c.dataPolls, c.maxDataPolls));
    }
  }
}

}  // namespace trace_writers
