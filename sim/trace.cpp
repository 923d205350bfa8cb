#include "sim/trace.h"

namespace sim {

namespace {
constexpr std::size_t kSegmentsReserved = 1 << 11;     // a complete run makes about 1 000
constexpr std::size_t kPortValuesReserved = 1 << 18;   // and 128 000 timer port reads
constexpr std::size_t kWordValuesReserved = 1 << 14;   // and 14 500 stores of the download
}  // namespace

std::size_t Trace::SearchSegment(std::size_t record) const {
  std::size_t lo = 0, hi = segments_.size();
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (segments_[mid].firstRecord <= record) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::ptrdiff_t Trace::Stop(std::uint64_t t_ns, const char* what, std::size_t limit) {
  enabled = false;
  open_ = false;
  cap_ = Cap{true, t_ns, what, limit};
  return -1;
}

std::ptrdiff_t Trace::AddRecord(const Event& e) {
  // Each record stored apart takes a segment; packed accesses take a byte or a word each.
  if (segments_.size() >= bounds.records) return Stop(e.t_ns, "records", bounds.records);
  if (accesses_ >= bounds.accesses) return Stop(e.t_ns, "accesses", bounds.accesses);
  // Room for a complete bring-up's records and readings from the start, so that the storage
  // is not copied over and over as it grows (pages are taken only as they are written).
  if (segments_.capacity() == 0) {
    segments_.reserve(kSegmentsReserved);
    portValues_.reserve(kPortValuesReserved);
    wordValues_.reserve(kWordValuesReserved);
  }
  ++accesses_;
  const std::ptrdiff_t index = static_cast<std::ptrdiff_t>(records_);
  if (e.op == Op::kPortIn && e.width == 1 && !e.busError) {
    if (open_ && !segments_.empty()) {
      Record& r = segments_.back().head;
      const Event& first = r.event;
      const bool samePort = first.address == e.address;
      const bool onPace = r.count == 1 ? e.t_ns > first.t_ns && e.t_ns - first.t_ns <= 0xFFFFFFFFu
                                        : e.t_ns == r.lastNs() + r.stride;
      if (samePort && onPace) {
        if (r.count == 1) r.stride = static_cast<std::uint32_t>(e.t_ns - first.t_ns);
        if (r.stride == e.t_ns - r.lastNs()) {
          ++r.count;
          portValues_.push_back(static_cast<std::uint8_t>(e.value));
          openPort_ = e.address;
          nextPortNs_ = r.lastNs() + r.stride;
          return index - 1;
        }
      }
    }
    Segment g;
    g.head.event = e;
    g.head.event.value = static_cast<std::uint32_t>(portValues_.size());
    g.firstRecord = records_++;
    portValues_.push_back(static_cast<std::uint8_t>(e.value));
    segments_.push_back(g);
    open_ = true;
    nextPortNs_ = kNeverNs;  // a second reading sets the run's pace
    return index;
  }
  open_ = false;
  Segment g;
  g.head = Record{e, 1, 0};
  g.firstRecord = records_++;
  if (Packable(e)) {
    if (e.op == Op::kMmioWrite) {
      g.valueAt = static_cast<std::uint32_t>(wordValues_.size());
      wordValues_.push_back(e.value);
    } else {
      g.valueAt = static_cast<std::uint32_t>(portValues_.size());
      portValues_.push_back(static_cast<std::uint8_t>(e.value));
    }
  }
  segments_.push_back(g);
  return index;
}

void Trace::SetValue(std::ptrdiff_t record, std::uint32_t value) {
  if (record < 0 || static_cast<std::size_t>(record) >= records_) return;
  Segment& g = segments_[SegmentOf(static_cast<std::size_t>(record), segments_.size() - 1)];
  // Reads are never packed: the record is the segment's own.
  if (g.length == 1) g.head.event.value = value;
}

// A port read that does not go on a run on its pace (a run's first or second reading).
std::ptrdiff_t Trace::AddFirstPortRead(std::uint64_t t_ns, std::uint32_t port, std::uint32_t value) {
  Event e;
  e.t_ns = t_ns;
  e.op = Op::kPortIn;
  e.width = 1;
  e.address = port;
  e.value = value;
  return AddRecord(e);
}

Trace::SignalState& Trace::State(Signal signal, std::uint8_t unit) {
  // Each signal's units as far as they are used: most signals have one.
  auto& units = signalStates_[static_cast<std::size_t>(signal)];
  if (units.size() <= unit) units.resize(std::size_t{unit} + 1);
  return units[unit];
}

void Trace::SetSignal(Signal signal, std::uint8_t unit, std::uint64_t now, std::uint32_t value,
                      std::initializer_list<Scheduled> scheduled) {
  if (!enabled) return;
  if (signals_.size() >= bounds.signalChanges) {
    Stop(now, "signal changes", bounds.signalChanges);
    return;
  }
  SignalState& s = State(signal, unit);
  // Changes scheduled earlier: those due by now have happened; the rest stand only if the
  // model still schedules exactly them.
  std::size_t due = 0;
  while (due < s.scheduled.size() && signals_[s.scheduled[due]].t_ns <= now) {
    s.value = signals_[s.scheduled[due]].value;
    ++due;
  }
  s.scheduled.erase(s.scheduled.begin(), s.scheduled.begin() + static_cast<std::ptrdiff_t>(due));
  std::size_t wanted = 0;
  bool same = s.known && s.value == value;
  for (const Scheduled& c : scheduled) {
    if (c.t_ns == kNeverNs || c.t_ns <= now) continue;
    same = same && wanted < s.scheduled.size() && signals_[s.scheduled[wanted]].t_ns == c.t_ns &&
           signals_[s.scheduled[wanted]].value == c.value;
    ++wanted;
  }
  if (same && wanted == s.scheduled.size()) return;

  for (std::size_t i : s.scheduled) signals_[i].voided = true;
  s.scheduled.clear();
  if (!s.known || s.value != value) signals_.push_back(SignalChange{now, value, signal, unit, false});
  s.known = true;
  s.value = value;
  std::uint32_t last = value;
  for (const Scheduled& c : scheduled) {
    if (c.t_ns == kNeverNs || c.t_ns <= now || c.value == last) continue;
    s.scheduled.push_back(signals_.size());
    signals_.push_back(SignalChange{c.t_ns, c.value, signal, unit, false});
    last = c.value;
  }
}

const std::vector<Event>& Trace::events() const {
  // The records before `expandedRecords_` are final; the last one may be a run that grows.
  const Records records(*this);
  std::size_t keep = 0;
  for (std::size_t r = 0; r < expandedRecords_; ++r) keep += records[r].count;
  expanded_.resize(keep);
  for (std::size_t r = expandedRecords_; r < records.size(); ++r) {
    const Record rec = records[r];
    if (rec.event.op != Op::kPortIn || (rec.count == 1 && rec.event.busError)) {
      expanded_.push_back(rec.event);
      continue;
    }
    for (std::uint32_t k = 0; k < rec.count; ++k) {
      Event e = rec.event;
      e.t_ns += static_cast<std::uint64_t>(k) * rec.stride;
      e.value = portValues_[rec.event.value + k];
      expanded_.push_back(e);
    }
  }
  expandedRecords_ = records.empty() ? 0 : records.size() - 1;
  return expanded_;
}

void Trace::Clear() {
  segments_.clear();
  records_ = 0;
  portValues_.clear();
  wordValues_.clear();
  biosCalls_.clear();
  signals_.clear();
  registerChanges_.clear();
  for (auto& units : signalStates_) units.clear();
  accesses_ = 0;
  open_ = false;
  cap_ = Cap{};
  expanded_.clear();
  expandedRecords_ = 0;
}

}  // namespace sim
