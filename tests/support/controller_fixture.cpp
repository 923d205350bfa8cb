#include "support/controller_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace testing_support {

namespace {

// The delays that the controller code uses; a run of timer readings is named after the one
// whose target count the counter moved by. A delay overshoots its target by the readings it
// takes to notice (the one that shows the target, one more after a reading that may be torn,
// one more after a torn start; about 2.4 counts each at the machine's usual port read cost),
// by one count per wrap, and, where readings lie a count or more apart, by the count the
// last reading may lie beyond. With fast port reads a delay thus shows its target exactly.
constexpr std::uint32_t kKnownDelaysUs[] = {0, 25, 100, 125, 1000, 50000};
constexpr std::uint64_t kNoticeReadings = 3;

std::uint64_t OvershootCounts(const sim::Machine& m, std::uint64_t wraps) {
  const std::uint64_t readingTicks = 2 * m.portInNs * sim::IntervalTimer::kInputHz;  // x 1e9
  const std::uint64_t notice = kNoticeReadings * readingTicks / 1000000000ull;
  return notice + wraps + (readingTicks >= 1000000000ull ? 1 : 0);
}

// Times the count passed through its reload over a run of readings: a reading more than half
// the range above the one before (the small rise after a torn reading is no wrap).
std::uint64_t Wraps(const std::vector<sim::Event>& ev, std::size_t from, std::size_t to) {
  constexpr std::uint32_t kHalfRange = 0x8000;
  std::uint64_t wraps = 0;
  for (std::size_t k = from + 2; k + 1 < to; k += 2) {
    const std::uint32_t before = ev[k - 1].value * 256u + ev[k - 2].value;
    const std::uint32_t now = ev[k + 1].value * 256u + ev[k].value;
    wraps += now > before && now - before >= kHalfRange ? 1 : 0;
  }
  return wraps;
}

std::string Format(const char* format, std::uint32_t a, std::uint32_t b) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

}  // namespace

ControllerRig::ControllerRig() {
  regRegion = machine.MapRegion("reg", kRegWindowBase, sim::Controller::kWindowSize, controller);
  procRegion = machine.MapRegion("proc", kProcWindowBase, kProcWindowSize, procMemory);
}

void ControllerRig::OpenWindows() {
  hw.regWindow = kRegWindowBase;
  hw.procMemWindow = kProcWindowBase;
}

int ControllerRig::Initialize() { return hw.Initialize(kRegWindowBase, kProcWindowBase); }

void ControllerRig::BringUpAndClearTrace() {
  if (Initialize() != kStatusOk) {
    std::fputs("controller fixture: the link did not come up\n", stderr);
    std::abort();
  }
  machine.trace.Clear();
}

std::string W(std::uint32_t offset, std::uint32_t value) { return Format("W %03X %08X", offset, value); }
std::string R(std::uint32_t offset, std::uint32_t value) { return Format("R %03X %08X", offset, value); }
std::string Wait(std::uint32_t us) { return Format("wait %uus", us, 0); }
std::string CodecW(std::uint32_t index, std::uint32_t value) { return Format("codec W %02X %04X", index, value); }
std::string CodecR(std::uint32_t index, std::uint32_t value) { return Format("codec R %02X %04X", index, value); }

std::uint64_t TicksBetween(const sim::Machine& m, std::uint64_t from, std::uint64_t to) {
  return m.timer.TicksAt(to) - m.timer.TicksAt(from);
}

std::size_t Count(const std::vector<std::string>& script, const std::string& line) {
  return static_cast<std::size_t>(std::count(script.begin(), script.end(), line));
}

std::vector<std::string> Script(const ControllerRig& rig, std::size_t from) { return Script(rig.machine, from); }

std::vector<std::string> Script(const sim::Machine& m, std::size_t from) {
  const auto& ev = m.trace.events();
  std::vector<std::string> out;
  std::size_t i = from;
  while (i < ev.size()) {
    const sim::Event& e = ev[i];
    if (e.op == sim::Op::kPortIn) {
      std::size_t j = i;
      while (j < ev.size() && ev[j].op == sim::Op::kPortIn) ++j;
      const std::size_t reads = j - i;
      std::string line;
      if (reads % 2 == 0) {
        // Each reading samples the count at its low-byte read.
        const std::uint64_t moved = TicksBetween(m, ev[i].t_ns, ev[j - 2].t_ns);
        const std::uint64_t overshoot = OvershootCounts(m, Wraps(ev, i, j));
        for (std::uint32_t us : kKnownDelaysUs) {
          const std::uint64_t target = us * 1000u / 838u;
          if (moved >= target && moved <= target + overshoot && (us != 0 || reads == 2)) {
            line = Wait(us);
            break;
          }
        }
        if (line.empty()) line = Format("wait of %u counts in %u readings", static_cast<std::uint32_t>(moved), static_cast<std::uint32_t>(reads / 2));
      } else {
        line = Format("%u timer byte reads (odd)", static_cast<std::uint32_t>(reads), 0);
      }
      out.push_back(line);
      i = j;
      continue;
    }
    const char kind = e.op == sim::Op::kMmioRead || e.op == sim::Op::kCodecRead ? 'R' : 'W';
    switch (e.op) {
      case sim::Op::kMmioRead:
      case sim::Op::kMmioWrite:
        if (e.busError) {
          out.push_back(Format("bus error %c %08X", static_cast<std::uint32_t>(kind), e.address));
        } else if (m.regions()[static_cast<std::size_t>(e.region)].name == "reg") {
          out.push_back(kind == 'R' ? R(e.offset, e.value) : W(e.offset, e.value));
        } else {
          out.push_back(m.regions()[static_cast<std::size_t>(e.region)].name + " " +
                        Format("%c %05X", static_cast<std::uint32_t>(kind), e.offset) + Format(" %08X", e.value, 0));
        }
        break;
      case sim::Op::kCodecRead: out.push_back(CodecR(e.address, e.value)); break;
      case sim::Op::kCodecWrite: out.push_back(CodecW(e.address, e.value)); break;
      default: out.push_back(sim::OpName(e.op)); break;
    }
    ++i;
  }
  return out;
}

}  // namespace testing_support
