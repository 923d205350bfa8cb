#include "json_lines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "format.h"
#include "trace_order.h"

namespace view {

namespace {

using sim::Event;
using sim::Op;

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
  p = PutDec(PutText(p, "{\"t_ns\":"), e.t_ns);
  p = PutText(PutText(PutText(p, ",\"op\":\""), OpText(e.op)), "\"");
  p = PutDec(PutText(p, e.op == Op::kPortIn ? ",\"port\":" : ",\"address\":"), e.address);
  if (windowed) {
    p = PutText(PutText(PutText(p, ",\"window\":\""), window), "\"");
    p = PutDec(PutText(p, ",\"offset\":"), e.offset);
  }
  p = PutDec(PutText(p, ",\"width\":"), e.width);
  p = PutDec(PutText(p, ",\"value\":"), e.value);
  if (e.busError) p = PutText(p, ",\"bus_error\":true");
  w.Advance(PutText(p, "}\n"));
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
      p = PutText(p, "}\n");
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
  p = PutDec(PutText(p, "{\"t_ns\":"), e.t_ns);
  p = PutText(PutText(PutText(p, ",\"op\":\""), OpText(e.op)), ".run\"");
  p = PutDec(PutText(p, ",\"address\":"), e.address);
  if (windowed) {
    p = PutText(PutText(PutText(p, ",\"window\":\""), window), "\"");
    p = PutDec(PutText(p, ",\"offset\":"), e.offset);
  }
  p = PutDec(PutText(p, ",\"width\":"), e.width);
  p = PutDec(PutText(p, ",\"count\":"), count);
  p = PutDec(PutText(p, ",\"stride_ns\":"), run.timeStride);
  w.Advance(PutDec(PutText(p, ",\"address_stride\":"), run.addressStride));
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
  p = PutDec(PutText(p, kHead[0]), r.event.t_ns);
  p = PutDec(PutText(p, kHead[1]), r.event.address);
  p = PutDec(PutText(p, kHead[2]), r.event.width);
  p = PutDec(PutText(p, kHead[3]), r.count);
  w.Advance(PutDec(PutText(p, kHead[4]), r.stride));
  // A byte's digits are copied with the table's comma, which the one JsonValues adds overwrites.
  JsonValues(w, r.count, 3, [&](char* at, std::size_t k) {
    const ByteText& b = kByteTexts[values[k]];
    std::memcpy(at, b.text, sizeof b.text);
    return at + b.size - 1;
  });
}

}  // namespace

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

}  // namespace view
