/*
 * Turns a run into one SVG picture, laid out from top to bottom. Write draws the title, a panel of
 * the whole run, a close-up of each stretch of short steps and the legend; each part appends its
 * shapes to body_ and moves the shared y cursor down, so the order of the calls is the order on
 * the page. The SVG header needs the final height, so nothing reaches the stream until every part
 * is drawn. Within a panel, one scale maps times to pixels for the axis and the rows alike, and
 * the free functions before the class supply colours and wording.
 */
#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace view {

namespace {

// Layout, in pixels.
constexpr double kWidth = 1400;
constexpr double kMargin = 16;
// The columns of a row are the step name from kMargin, the bars between kPlotLeft and kPlotRight,
// and the details from kDetailsLeft. The plot is therefore 640 px wide, and a name that is too
// long runs into it, since nothing clips the text.
constexpr double kPlotLeft = 240;
constexpr double kPlotRight = 880;
constexpr double kDetailsLeft = 896;
constexpr double kRowHeight = 32;
constexpr double kBarHeight = 18;
// Waits are drawn 3 px inside the bar at top and bottom, 12 px high in a bar of 18, so the step's
// own colour stays visible around them.
constexpr double kWaitInset = 3;
// The minimum widths keep a step or wait visible when its true width is a fraction of a pixel. A
// shape at the minimum no longer shows its duration to scale and may reach over its right-hand
// neighbour.
constexpr double kMinBarWidth = 2;
constexpr double kMinWaitWidth = 1;
constexpr double kAxisHeight = 30;
constexpr double kPanelTitleHeight = 26;
constexpr double kPanelGap = 22;
constexpr double kFontSize = 11;
// Text is never measured, so label fitting and the legend's spacing rest on this estimate. It has
// to change together with the font size.
constexpr double kCharWidth = 6.4;  // average advance of the 11 px sans-serif face
constexpr std::size_t kDetailsChars = 78;
constexpr int kTargetTicks = 8;

// A step under this share of the run is short; a stretch of short steps gets a panel.
constexpr double kShortShare = 0.02;
// With 2, a short step between two long ones gets no close-up.
constexpr std::size_t kMinZoomSteps = 2;

constexpr const char* kFixedFill = "#8c8c8c";
constexpr const char* kPollFill = "#f0a030";
constexpr const char* kGaveUpFill = "#d62728";
constexpr const char* kFailColour = "#c00000";
constexpr const char* kTransferFill = "#8a4b08";
// Codec transfers are a thin strip along the lower edge of the step's bar, which leaves the waits
// above them readable.
constexpr double kTransferHeight = 4;

struct Colours {
  const char* fill;
  const char* stroke;
  const char* name;
};
constexpr Colours kPci = {"#cfe2f3", "#3d85c6", "PCI"};
constexpr Colours kLink = {"#d9ead3", "#6aa84f", "serial link"};
constexpr Colours kProcessor = {"#e1d5e7", "#8e7cc3", "processor"};
constexpr Colours kWords = {"#d0e0e3", "#45818e", "processor memory words"};
constexpr Colours kCodec = {"#fce5cd", "#e69138", "codec"};

// A step that isn't listed gets the PCI colours, so a new StepId of another group needs a case
// here or the picture will show it in the wrong group.
const Colours& ColoursOf(StepId id) {
  switch (id) {
    case StepId::kInitialize: return kLink;
    case StepId::kProcReset:
    case StepId::kDownloadImage:
    case StepId::kProcStart: return kProcessor;
    case StepId::kClearTaskWord2A4:
    case StepId::kClearTaskWord64:
    case StepId::kAllocateAudioBuffers:
    case StepId::kSetPlaySampleRate:
    case StepId::kSetCaptureSampleRate:
    case StepId::kRestoreTaskWord64:
    case StepId::kRestoreTaskWord2A4: return kWords;
    case StepId::kPowerUpDac:
    case StepId::kPowerUpAdc:
    case StepId::kSetupMixer: return kCodec;
    default: return kPci;
  }
}

using view::Printf;

// Makes text fit for element content and for attributes in double quotes. Single quotes pass
// unchanged, so the result must not go into a single-quoted attribute. Text must be escaped just
// once: a second pass would turn &lt; into &amp;lt; and show the entity itself.
std::string Escape(const std::string& text) {
  std::string s;
  for (char c : text) {
    switch (c) {
      case '&': s += "&amp;"; break;
      case '<': s += "&lt;"; break;
      case '>': s += "&gt;"; break;
      case '"': s += "&quot;"; break;
      default: s += c;
    }
  }
  return s;
}

std::string Plural(std::uint32_t n, const char* one, const char* many) {
  return Printf("%u %s", n, n == 1 ? one : many);
}

// What a wait says in the details column and, where it fits, on its bar.
std::string WaitText(const Wait& w) {
  if (w.kind == Wait::Kind::kFixed) return "delay " + FormatDuration(w.durationNs());
  const std::string what = w.purpose.empty() ? w.what : w.purpose;
  // A single loop gives its poll count, as in "5 polls". Several loops give their number and the
  // largest count of one loop: 3 loops of 2 to 4 polls become "3 loops × 4 (min 2)", and the
  // minimum is left out when all loops took equally many.
  std::string polls = w.loops == 1 ? Plural(w.polls, "poll", "polls")
                                   : Printf("%u loops × %u", w.loops, w.maxPolls) +
                                         (w.minPolls != w.maxPolls ? Printf(" (min %u)", w.minPolls) : "");
  std::string s = what + ": " + polls;
  if (w.outcome == Outcome::kNotMet) s += ", NOT SEEN";
  return s;
}

// The short form for the bar itself, where 3 loops of at most 4 polls read "3×4" after the name.
// It leaves out the minimum and the outcome; the bar's colour and its WaitText tooltip carry
// those.
std::string BarText(const Wait& w) {
  if (w.kind == Wait::Kind::kFixed) return FormatDuration(w.durationNs());
  const std::string what = w.purpose.empty() ? w.what : w.purpose;
  if (w.loops > 1) return Printf("%s %u×%u", what.c_str(), w.loops, w.maxPolls);
  return Printf("%s ×%u", what.c_str(), w.polls);
}

// The step's details as at most two lines.
std::vector<std::string> Details(const Step& s) {
  // Parts are gathered in order of interest and only then laid out on lines. Fixed delays are
  // counted first because their number decides how they are shown.
  std::vector<std::string> parts;
  std::uint64_t fixedNs = 0;
  std::uint32_t fixed = 0;
  for (const Wait& w : s.waits) {
    if (w.kind == Wait::Kind::kFixed) {
      fixedNs += w.durationNs();
      ++fixed;
    }
  }
  // Several delays are merged into one part with their total, so two delays of 1 ms and 2 ms count
  // as 2 delays with 3 ms in all. A single delay is left to the next loop, which lists it in its
  // place among the polling loops.
  if (fixed > 1) parts.push_back(Printf("%u delays, ", fixed) + FormatDuration(fixedNs));
  for (const Wait& w : s.waits) {
    if (w.kind == Wait::Kind::kPoll || fixed == 1) parts.push_back(WaitText(w));
  }
  if (s.codec.count() > 0) {
    std::string c = "codec";
    if (s.codec.reads > 0) c += " " + Plural(s.codec.reads, "read", "reads") + ",";
    if (s.codec.writes > 0) c += " " + Plural(s.codec.writes, "write", "writes") + ",";
    c += " " + Plural(s.codec.busyPolls + s.codec.dataPolls, "poll", "polls");
    if (s.codec.unfinished > 0) c += Printf(", %u UNFINISHED", s.codec.unfinished);
    parts.push_back(c);
  }
  // Plain access counts are only a fallback for a step without waits or codec transfers. A step
  // may have none of these either, and then parts stays empty.
  if (parts.empty()) {
    const Accesses& a = s.accesses;
    if (a.biosReads > 0) parts.push_back(Printf("%u BIOS-area reads", a.biosReads));
    if (a.biosCalls > 0) parts.push_back(Plural(a.biosCalls, "BIOS call", "BIOS calls"));
    if (a.procWrites > 0) parts.push_back(Printf("%u processor-memory writes", a.procWrites));
    if (a.procReads > 0) parts.push_back(Printf("%u processor-memory reads", a.procReads));
  }
  // Starting with one empty line guarantees that the result is never empty, which Row relies on
  // when it takes lines.front().
  std::vector<std::string> lines(1);
  for (const std::string& p : parts) {
    std::string& l = lines.back();
    const std::string sep = l.empty() ? "" : " · ";
    // A part that would pass the limit opens the second line, and the separator is dropped at the
    // break. After that no further line is opened, so all remaining parts join the second line
    // whatever its length.
    if (!l.empty() && l.size() + sep.size() + p.size() > kDetailsChars && lines.size() < 2) {
      lines.emplace_back(p);
    } else {
      l += sep + p;
    }
  }
  for (std::string& l : lines) {
    // Only lines over 98 bytes are cut, to 95 bytes and three dots, so a line slightly over the
    // wrapping limit is kept whole.
    if (l.size() > kDetailsChars + 20) l = l.substr(0, kDetailsChars + 17) + "...";
  }
  return lines;
}

// Tick spacing: 1, 2 or 5 times a power of ten, about kTargetTicks over the span.
double TickStep(double spanNs) {
  // The raw spacing is rounded up to the next round value, so the span holds at most about eight
  // intervals. A span of 1000000 ns gives raw 125000 and power 100000; 1 times that is too small,
  // so the step is 200000. The span must be above zero for the logarithm, which Panel ensures.
  const double raw = spanNs / kTargetTicks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

// Labels in the unit of the axis's end, with the decimals that the spacing needs.
std::string TickLabel(double tNs, double stepNs, double endNs) {
  double unit = 1;
  const char* name = "ns";
  if (endNs >= 1e6) {
    unit = 1e6;
    name = "ms";
  } else if (endNs >= 1e3) {
    unit = 1e3;
    name = "us";
  }
  const double step = stepNs / unit;
  // Steps below one unit need as many decimals as their first significant digit: 0.2 ms gives 0.69
  // and so 1 decimal, 0.05 ms gives 2. The small subtraction keeps rounding noise in the logarithm
  // of an exact 0.01 from asking for a third.
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  return Printf("%.*f %s", decimals, tNs / unit, name);
}

// Builds a single picture. Write doesn't clear body_ or reset panel_, so each picture needs an
// object of its own, and the run must outlive it because only a reference is held.
class Svg {
 public:
  explicit Svg(const Run& run) : run_(run) {}

  void Write(std::ostream& out, const std::string& caption) {
    double y = kMargin;
    Title(y, caption);
    Panel(y, "Whole run", 0, run_.steps.size(), 0, run_.endNs);
    for (const auto& [first, end] : ShortStretches()) {
      const Step& a = run_.steps[first];
      // The stretch is half open, so its last step is at end - 1; the panel's time axis runs from
      // the start of the first step to the end of that one.
      const Step& b = run_.steps[end - 1];
      y += kPanelGap;
      const std::string title = end - first == 1 ? std::string(a.name()) : std::string(a.name()) + " to " + b.name();
      Panel(y, "Close-up: " + title, first, end, a.beginNs, b.endNs);
    }
    y += kPanelGap;
    Legend(y);
    y += kMargin;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << Printf("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                  "font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"%.0f\">\n",
                  kWidth, y, kWidth, y, kFontSize)
        << Printf("<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n", kWidth, y) << body_
        << "</svg>\n";
  }

 private:
  // Places text by its baseline and escapes it here, so callers pass plain text. The attributes
  // are written as they stand and must already be valid markup.
  void Text(double x, double y, const std::string& text, const std::string& attrs = "") {
    body_ += Printf("<text x=\"%.1f\" y=\"%.1f\"%s>", x, y, attrs.empty() ? "" : (" " + attrs).c_str()) +
             Escape(text) + "</text>\n";
  }
  void Rect(double x, double y, double w, double h, const std::string& attrs) {
    body_ += Printf("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" %s/>\n", x, y, w, h, attrs.c_str());
  }

  void Title(double& y, const std::string& caption) {
    // The failing step decides the whole heading: null means a completed run, otherwise the title
    // names the step, turns red and is followed by the step's note if it has one.
    const Step* f = run_.FailingStep();
    std::string title = f == nullptr ? "Bring-up complete: " + FormatDuration(run_.endNs) + " of virtual time"
                                     : "Bring-up FAILED in " + std::string(f->name()) + " after " +
                                           FormatDuration(run_.endNs) + " of virtual time";
    y += 18;
    Text(kMargin, y, title, Printf("font-size=\"17\" font-weight=\"bold\"%s",
                                   f != nullptr ? Printf(" fill=\"%s\"", kFailColour).c_str() : ""));
    if (f != nullptr && !f->note.empty()) {
      y += 18;
      Text(kMargin, y, f->note, Printf("font-size=\"13\" fill=\"%s\"", kFailColour));
    }
    if (!caption.empty()) {
      y += 17;
      Text(kMargin, y, caption, "font-size=\"12\" fill=\"#555555\"");
    }
    y += 10;
  }

  // Stretches [first, end) of two or more consecutive short steps, when the run has a long one.
  std::vector<std::pair<std::size_t, std::size_t>> ShortStretches() const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (run_.endNs == 0) return out;
    // The comparison is strict: in a run of 100 ms the limit is 2 ms, and a step of exactly 2 ms
    // counts as long.
    const double limit = kShortShare * static_cast<double>(run_.endNs);
    auto isShort = [&](const Step& s) { return static_cast<double>(s.durationNs()) < limit; };
    bool anyLong = false;
    for (const Step& s : run_.steps) anyLong = anyLong || !isShort(s);
    // If every step were short, they would form one stretch covering the whole run, and its
    // close-up would only repeat the first panel.
    if (!anyLong) return out;
    std::size_t i = 0;
    while (i < run_.steps.size()) {
      if (!isShort(run_.steps[i])) {
        ++i;
        continue;
      }
      // Step i is short, so j ends at least one past it and the outer loop always moves on. For
      // short, short, long, short the result is just [0, 2), as the last stretch has a single
      // step.
      std::size_t j = i;
      while (j < run_.steps.size() && isShort(run_.steps[j])) ++j;
      if (j - i >= kMinZoomSteps) out.emplace_back(i, j);
      i = j;
    }
    return out;
  }

  void Panel(double& y, const std::string& title, std::size_t first, std::size_t end, std::uint64_t t0,
             std::uint64_t t1) {
    ++panel_;
    // At least 1 ns, so that a panel without duration neither divides by zero in X nor hands
    // TickStep a zero span. The subtraction is unsigned, so t1 must not lie before t0.
    const double span = std::max<double>(1.0, static_cast<double>(t1 - t0));
    // Maps a time to a pixel: a quarter of the way through the panel lies at 240 + 160 = 400. Both
    // times become doubles before they are subtracted, since a time before t0 would wrap around as
    // unsigned; the clamp then puts it on the plot's edge.
    auto X = [&](std::uint64_t t) {
      const double rel = (static_cast<double>(t) - static_cast<double>(t0)) / span;
      return kPlotLeft + std::clamp(rel, 0.0, 1.0) * (kPlotRight - kPlotLeft);
    };
    y += kPanelTitleHeight - 8;
    Text(kMargin, y, title + ": " + (t0 == 0 ? std::string("0") : FormatDuration(t0)) + " to " + FormatDuration(t1),
         "font-size=\"13\" font-weight=\"bold\"");
    Text(kDetailsLeft, y, "time, and the waits inside the step", "font-size=\"11\" fill=\"#555555\"");
    y += 8;

    // Axis with ticks and grid lines over the rows.
    const double rowsTop = y + kAxisHeight;
    const double rowsBottom = rowsTop + kRowHeight * static_cast<double>(end - first);
    const double step = TickStep(span);
    // Ticks lie on multiples of the step, not at the panel's start: with t0 at 250 and a step of
    // 200 the first one is at 400.
    const double firstTick = std::ceil(static_cast<double>(t0) / step) * step;
    body_ += Printf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\"/>\n", kPlotLeft,
                    rowsTop - 4, kPlotRight, rowsTop - 4);
    // Repeated addition gathers rounding errors, and the small tolerance keeps a last tick that
    // should fall exactly on t1.
    for (double t = firstTick; t <= static_cast<double>(t1) + 1e-6; t += step) {
      const double x = X(static_cast<std::uint64_t>(std::llround(t)));
      body_ += Printf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\"/>\n", x, rowsTop - 8,
                      x, rowsTop - 4);
      // Grid lines enter body_ before the rows because SVG paints in document order and the bars
      // have to lie on top.
      body_ += Printf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#e0e0e0\"/>\n", x, rowsTop, x,
                      rowsBottom);
      Text(x, rowsTop - 12, TickLabel(t, step, static_cast<double>(t1)), "text-anchor=\"middle\" font-size=\"10\"");
    }
    y = rowsTop;
    for (std::size_t k = first; k < end; ++k) {
      Row(y, run_.steps[k], (k - first) % 2 == 1, X);
      y += kRowHeight;
    }
  }

  // A template because the scale is a lambda of Panel, whose type has no name. Shapes are added
  // from back to front: shading, step bar, waits, then codec transfers.
  template <typename Scale>
  void Row(double y, const Step& s, bool shaded, Scale X) {
    if (shaded) Rect(kMargin, y, kWidth - 2 * kMargin, kRowHeight, "fill=\"#f6f6f6\"");
    // Which step and panel a shape belongs to, for the programs that read the picture.
    const std::string tag = Printf("data-panel=\"%d\" data-step=\"", panel_) + Escape(s.name()) + "\"";
    const double barY = y + (kRowHeight - kBarHeight) / 2;
    const double textY = y + kRowHeight / 2 + 4;
    Text(kMargin + 4, textY, s.name(),
         s.failed ? Printf("font-weight=\"bold\" fill=\"%s\"", kFailColour) : std::string("font-weight=\"bold\""));

    const Colours& c = ColoursOf(s.id);
    if (!s.traced) {
      // Failed before its first access: a marker at the end of the run.
      const double x = X(s.beginNs);
      body_ += Printf("<polygon class=\"silent\" %s points=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f\" fill=\"%s\"/>\n",
                      tag.c_str(), x, barY, x + 7, barY + kBarHeight / 2, x, barY + kBarHeight, x - 7,
                      barY + kBarHeight / 2, kFailColour);
    } else {
      const double x0 = X(s.beginNs);
      const double w = std::max(kMinBarWidth, X(s.endNs) - x0);
      Rect(x0, barY, w, kBarHeight,
           Printf("class=\"step\" %s fill=\"%s\" stroke=\"%s\" stroke-width=\"%s\"", tag.c_str(), c.fill,
                  s.failed ? kFailColour : c.stroke, s.failed ? "2.5" : "1"));
      for (const Wait& wt : s.waits) {
        const double wx = X(wt.beginNs);
        const double ww = std::max(kMinWaitWidth, X(wt.endNs) - wx);
        // The kind is tested first, so a fixed delay is grey whatever its outcome. A polling loop
        // is red only when its condition was not met; an unknown outcome is drawn amber like a met
        // one. The class names below follow the same choice and must stay in step with it.
        const char* fill = wt.kind == Wait::Kind::kFixed       ? kFixedFill
                           : wt.outcome == Outcome::kNotMet ? kGaveUpFill
                                                            : kPollFill;
        const char* kind = wt.kind == Wait::Kind::kFixed       ? "wait fixed"
                           : wt.outcome == Outcome::kNotMet ? "wait gave-up"
                                                            : "wait poll";
        body_ += Printf("<rect class=\"%s\" %s x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"><title>",
                        kind, tag.c_str(), wx, barY + kWaitInset, ww, kBarHeight - 2 * kWaitInset, fill) +
                 Escape(WaitText(wt)) + "</title></rect>\n";
        const std::string label = BarText(wt);
        // The factor 0.9 allows for the label's 10 px face against the 11 px that kCharWidth is
        // measured for, and 6 px are left as padding. A label of 10 bytes needs 63.6 px; one that
        // doesn't fit is dropped, and its text remains in the tooltip.
        if (ww >= static_cast<double>(label.size()) * kCharWidth * 0.9 + 6) {
          Text(wx + ww / 2, barY + kBarHeight / 2 + 3.5, label,
               Printf("text-anchor=\"middle\" font-size=\"10\" fill=\"%s\"",
                      wt.kind == Wait::Kind::kFixed || wt.outcome == Outcome::kNotMet ? "#ffffff" : "#000000"));
        }
      }
      // The step owns the items from firstItem up to but not including endItem in the run's shared
      // list, of which only the codec accesses are drawn here.
      for (std::size_t k = s.firstItem; k < s.endItem; ++k) {
        const Item& it = run_.items[k];
        if (it.kind != Item::Kind::kCodecAccess) continue;
        const double tx = X(it.beginNs);
        // Half a pixel is taken off so that transfers following each other directly still show as
        // separate marks.
        const double tw = std::max(kMinWaitWidth, X(it.endNs) - tx - 0.5);
        body_ += Printf("<rect class=\"transfer\" %s x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"><title>",
                        tag.c_str(), tx, barY + kBarHeight - kTransferHeight - 1, tw, kTransferHeight,
                        it.codecDone ? kTransferFill : kGaveUpFill) +
                 Escape(Printf("codec %s of register 0x%02x: %u busy polls, %u data polls",
                               it.codecRead ? "read" : "write", static_cast<unsigned>(it.offset), it.busyPolls,
                               it.dataPolls)) +
                 "</title></rect>\n";
      }
    }

    const std::vector<std::string> lines = Details(s);
    // A failed step always uses two lines, since the second one carries the failure. Its own
    // second line of details, if there is one, is not shown.
    const bool twoLines = lines.size() > 1 || s.failed;
    const double line1 = twoLines ? y + 13 : textY;
    const std::string duration = s.traced ? FormatDuration(s.durationNs()) : "no access";
    Text(kDetailsLeft, line1, duration, "font-weight=\"bold\"");
    const double after = kDetailsLeft + 80;
    if (s.failed) {
      Text(after, line1, lines.front());
      Text(kDetailsLeft, y + 26, "FAILED" + (s.note.empty() ? std::string() : ": " + s.note),
           Printf("font-weight=\"bold\" fill=\"%s\"", kFailColour));
    } else {
      Text(after, line1, lines.front());
      if (lines.size() > 1) Text(after, y + 26, lines[1]);
    }
  }

  void Legend(double& y) {
    double x = kMargin;
    // Draws one sample with its label and moves x past both by the estimated text width: a label
    // of 12 bytes takes 28 + 76.8 + 18 = 122.8 px. It holds x and y by reference, so setting them
    // for the second row is enough to move the samples after it.
    auto swatch = [&](const char* fill, const char* stroke, const std::string& label, double strokeWidth = 1) {
      Rect(x, y - 10, 22, 12, Printf("fill=\"%s\" stroke=\"%s\" stroke-width=\"%.1f\"", fill, stroke, strokeWidth));
      Text(x + 28, y, label);
      x += 28 + static_cast<double>(label.size()) * kCharWidth + 18;
    };
    y += 8;
    Text(x, y, "Steps:", "font-weight=\"bold\"");
    x += 50;
    for (const Colours* c : {&kPci, &kLink, &kProcessor, &kWords, &kCodec}) swatch(c->fill, c->stroke, c->name);
    swatch("#ffffff", kFailColour, "failing step", 2.5);
    y += 22;
    x = kMargin;
    Text(x, y, "Waits:", "font-weight=\"bold\"");
    x += 50;
    swatch(kFixedFill, kFixedFill, "fixed delay");
    swatch(kPollFill, kPollFill, "polling loop (× polls; loops × polls)");
    swatch(kGaveUpFill, kGaveUpFill, "loop that ended without what it waited for");
    swatch(kTransferFill, kTransferFill, "codec transfer (with its own polls)");
    y += 18;
    Text(kMargin, y,
         "Virtual time of the simulated PC. Steps are recognised from the accesses that begin them; a step "
         "that failed before its first access is a diamond at the end of the run.",
         "font-size=\"10\" fill=\"#555555\"");
  }

  const Run& run_;
  std::string body_;
  // Raised before each panel is drawn, so the whole run carries data-panel 0 and the close-ups
  // count from 1.
  int panel_ = -1;
};

}  // namespace

void WriteTimeline(std::ostream& out, const Run& run, const std::string& caption) { Svg(run).Write(out, caption); }

}  // namespace view
