/*
 * Turns a finished run into a plain-text closing report, computing nothing about the run beyond
 * sums and halved timer counts. The step table comes first, and the loop that prints it also adds
 * up the totals, so the per-window section after it depends on that loop having run. The last
 * section goes through the steps again for their polling loops and codec transfers. The small
 * helpers only build strings; the output itself goes through one lambda that puts the same prefix
 * on each line.
 */
#include "summary.h"

#include <string>

#include "format.h"
#include "names.h"
#include "sim/controller.h"

namespace view {

namespace {

// A controller register and the state software waits for in one of its status bits, both as
// the controller's tables name them: "codec control register 0x460 (transfer done)".
std::string WaitedFor(std::uint32_t offset, std::uint32_t mask) {
  // FindField may give null for a mask the table lacks; the state then prints as "?" and the line
  // is kept.
  const sim::StatusField* field = sim::FindField(sim::Controller::kStatusFields, offset, mask);
  return std::string(RegisterName(offset)) + " 0x" + HexDigits(offset, 3) + " (" + (field ? field->readyName : "?") + ")";
}

std::string RW(std::uint32_t reads, std::uint32_t writes) { return Printf("%u/%u", reads, writes); }

std::string Count(std::uint32_t n, const char* one, const char* many) { return Printf("%u %s", n, n == 1 ? one : many); }

// Three forms, the shortest that loses nothing: one loop of 5 gives "5 polls"; three loops of 2
// give "3 loops, 2 polls each"; loops of 2, 2 and 3 give "3 loops, 7 polls (2 to 3 per loop)".
std::string Polls(const view::Wait& w) {
  std::string s = w.loops == 1 ? Printf("%u poll%s", w.polls, w.polls == 1 ? "" : "s")
                  : w.minPolls == w.maxPolls
                      ? Printf("%u loops, %u poll%s each", w.loops, w.minPolls, w.minPolls == 1 ? "" : "s")
                      : Printf("%u loops, %u polls (%u to %u per loop)", w.loops, w.polls, w.minPolls, w.maxPolls);
  return s;
}

// An unknown outcome gives an empty string, which the caller takes as the sign to leave out the
// comma as well.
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
  // The prefix holds the end time of the run, even on lines about an early step, so the summary
  // sorts after the trace.
  const std::string mark = "MARK " + Secs(run.endNs) + " summary: ";
  auto line = [&](const std::string& text) { out << mark << text << '\n'; };

  const view::Step* failing = run.FailingStep();
  line(Printf("%s after %s of virtual time", run.failed ? "FAILED" : "complete", Duration(run.endNs).c_str()) +
       (failing != nullptr ? std::string(" in ") + failing->name() : std::string()) +
       (failing != nullptr && !failing->note.empty() ? ": " + failing->note : std::string()));

  line("time per step, and its accesses (reads/writes) per window");
  // These column widths are repeated in the row format below; change both together or the table
  // goes out of line.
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
  // Bus errors are already counted among these accesses, so the separate line for them further
  // down is not an addition to this one.
  if (total.otherReads + total.otherWrites > 0) window("outside the windows", total.otherReads, total.otherWrites);
  line(Printf("  %-34s %8u reads", "BIOS area", total.biosReads));
  line(Printf("  %-34s %8u calls", "BIOS services", total.biosCalls));
  line(Printf("  %-34s %8u readings (%u port reads)", "interval timer (port 0x40)", total.timerReads / 2,
              total.timerReads));
  if (total.busErrors > 0) line(Printf("  %u BUS ERRORS (no device answered)", total.busErrors));

  line("polls per loop");
  for (const view::Step& s : run.steps) {
    for (const view::Wait& w : s.waits) {
      // Fixed waits have no polls to report.
      if (w.kind != view::Wait::Kind::kPoll) continue;
      std::string what = w.what + (w.purpose.empty() ? "" : " (" + w.purpose + ")");
      std::string outcome = OutcomeText(w.outcome);
      line(Printf("  %-22s %-44s %s over %s", s.name(), what.c_str(), Polls(w).c_str(),
                  Duration(w.durationNs()).c_str()) +
           (outcome.empty() ? "" : ", " + outcome));
    }
    const view::CodecTransfers& c = s.codec;
    // Skipping here also keeps the read line below from printing for a step without transfers.
    if (c.count() == 0) continue;
    line(Printf("  %-22s %-44s %u transfers (%s, %s), %u polls, at most %u per transfer", s.name(),
                WaitedFor(sim::Controller::kCodecControl, sim::Controller::kCommandBusy).c_str(), c.count(), Count(c.reads, "read", "reads").c_str(),
                Count(c.writes, "write", "writes").c_str(), c.busyPolls, c.maxBusyPolls) +
         (c.unfinished > 0 ? Printf(", %u UNFINISHED", c.unfinished) : ""));
    // Reads and writes both wait on the control register, but only a read goes on to poll the
    // status register for its data.
    if (c.reads > 0) {
      line(Printf("  %-22s %-44s %u reads, %u polls, at most %u per read", s.name(),
                  WaitedFor(sim::Controller::kCodecStatus, sim::Controller::kReadDataArrived).c_str(), c.reads, c.dataPolls, c.maxDataPolls));
    }
  }
}

}  // namespace view
