#include "steps.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "format.h"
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

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

constexpr std::uint32_t kPowerdownRegister = sim::Ac97Codec::kPowerdown;


using view::Printf;

class Analyser {
 public:
  Analyser(const sim::Machine& m, bool failed) : m_(m), rec_(m.trace.records()) {
    run_.failed = failed;
    run_.endNs = m.now();
    for (std::size_t r = 0; r < m.regions().size(); ++r) {
      if (m.regions()[r].name == "reg") reg_ = static_cast<int>(r);
      if (m.regions()[r].name == "proc") proc_ = static_cast<int>(r);
    }
  }

  Run Analyse() {
    // Accesses are grouped only inside a step: no group crosses a mark.
    boundary_.assign(rec_.size() + 1, false);
    EventCursor marks(rec_);
    for (const sim::StepMark& m : m_.stepMarks()) boundary_[marks.RecordAt(m.eventIndex)] = true;
    FindTransfers();
    BuildItems();
    FindSteps();
    FindWaits();
    CountAccesses();
    MarkFailure();
    return std::move(run_);
  }

 private:
  // ---- records ----
  // Trace event numbers of records, walked forwards only (the passes go through the records in
  // order, so no table of every record's first event is needed).
  class EventCursor {
   public:
    // A cursor of its own: it walks other records than the passes beside it.
    explicit EventCursor(const sim::Records& rec) : rec_(rec) {}
    // The number of the first trace event of record `record` (or the total, at the end).
    std::size_t EventsBefore(std::size_t record) {
      while (record_ < record) Step(record - record_);
      return events_;
    }
    // The record at which trace event `event` begins (marks lie between records).
    std::size_t RecordAt(std::size_t event) {
      while (record_ < rec_.size() && events_ < event) Step(event - events_);
      return record_;
    }

   private:
    // On by at most `most` records (a packed run at once).
    void Step(std::size_t most) {
      const sim::Records::Span span = rec_.SpanFrom(record_, most);
      events_ += span.accesses;
      record_ += span.records;
    }


    sim::Records rec_;
    std::size_t record_ = 0;
    std::size_t events_ = 0;
  };

  struct Events {
    const sim::Records& r;
    Event operator[](std::size_t i) const { return r[i].event; }
    std::size_t size() const { return r.size(); }
  };
  bool Is(std::size_t i, Op op, int region, std::uint32_t offset) const {
    return i < ev_.size() && ev_[i].op == op && ev_[i].region == region && ev_[i].offset == offset;
  }
  // Timer port reads in records [from, to).
  std::uint32_t PortReads(std::size_t from, std::size_t to) const {
    std::uint32_t n = 0;
    for (std::size_t i = from; i < to; ++i) n += rec_[i].count;
    return n;
  }
  bool RegRead(std::size_t i, std::uint32_t offset) const { return Is(i, Op::kMmioRead, reg_, offset); }
  bool RegWrite(std::size_t i, std::uint32_t offset) const { return Is(i, Op::kMmioWrite, reg_, offset); }
  // The record after a run of port reads from record i on (a mark ends the run).
  std::size_t SkipPortReads(std::size_t i) const {
    const std::size_t from = i;
    while (i < ev_.size() && ev_[i].op == Op::kPortIn && (i == from || !boundary_[i])) ++i;
    return i;
  }
  // Records from i on that are packed with it, the same access but for time, address and
  // value, up to the next mark.
  std::size_t SameUpToBoundary(std::size_t i) const {
    const std::size_t run = rec_.RunFrom(i).length;
    std::size_t k = 1;
    while (k < run && !boundary_[i + k]) ++k;
    return k;
  }
  std::uint64_t TimeAt(std::size_t i) const { return i < ev_.size() ? ev_[i].t_ns : run_.endNs; }

  // ---- items ----
  void BuildItems() {
    run_.items.reserve(rec_.size());
    EventCursor items(rec_);
    std::size_t i = 0;
    while (i < ev_.size()) {
      Item it;
      const Event& e = ev_[i];
      std::size_t end = i + 1;
      switch (e.op) {
        case Op::kBiosRead8:
        case Op::kBiosRead32:
          it.kind = Item::Kind::kBiosReads;
          while (end < ev_.size() && !boundary_[end] && (ev_[end].op == Op::kBiosRead8 || ev_[end].op == Op::kBiosRead32)) {
            end += SameUpToBoundary(end);
          }
          it.count = static_cast<std::uint32_t>(end - i);
          break;
        case Op::kPortIn:
          it.kind = Item::Kind::kDelay;
          end = SkipPortReads(i);
          it.count = PortReads(i, end) / 2;
          break;
        case Op::kFarCall:
        case Op::kInt1A: it.kind = Item::Kind::kBiosCall; break;
        case Op::kPhysAddr: it.kind = Item::Kind::kPhysAddr; break;
        case Op::kMmioRead:
        case Op::kMmioWrite:
          if (std::size_t codecEnd = CodecAccess(i, it); codecEnd != kNone) {
            end = codecEnd;
            break;
          }
          it.kind = e.op == Op::kMmioRead ? Item::Kind::kRead : Item::Kind::kWrite;
          it.region = e.region;
          it.offset = e.offset;
          it.value = e.value;
          it.count = 1;
          // Writes that follow one another are one item (a block copy is thousands), up to
          // the first of a codec access.
          if (e.op == Op::kMmioWrite) {
            Item probe;
            while (end < ev_.size() && !boundary_[end] && ev_[end].op == Op::kMmioWrite && CodecAccess(end, probe) == kNone) {
              // Outside the register window no store begins a codec access: a packed run of
              // them goes at once.
              const std::size_t n = ev_[end].region != reg_ ? SameUpToBoundary(end) : 1;
              end += n;
              it.count += static_cast<std::uint32_t>(n);
            }
          }
          break;
        default: it.kind = Item::Kind::kOther; break;
      }
      it.firstRecord = i;
      it.endRecord = end;
      it.first = items.EventsBefore(i);
      it.end = items.EventsBefore(end);
      it.beginNs = e.t_ns;
      it.endNs = TimeAt(end);
      run_.items.push_back(it);
      i = end;
    }
  }

  // The codec transfers the controller began, as it recorded them (Signal::kCodecTransfer
  // becoming active), in time order.
  void FindTransfers() {
    for (const sim::SignalChange& c : m_.trace.signals()) {
      if (c.signal == sim::Signal::kCodecTransfer && !c.voided && (c.value & sim::kTransferActive) != 0) {
        transfers_.push_back(c);
      }
    }
    std::sort(transfers_.begin(), transfers_.end(),
              [](const sim::SignalChange& a, const sim::SignalChange& b) { return a.t_ns < b.t_ns; });
  }
  // The transfer (kTransferActive | kTransferRead | index) that began at `t`, or 0.
  std::uint32_t TransferStartedAt(std::uint64_t t) const {
    const auto c = std::lower_bound(transfers_.begin(), transfers_.end(), t,
                                    [](const sim::SignalChange& a, std::uint64_t at) { return a.t_ns < at; });
    return c != transfers_.end() && c->t_ns == t ? c->value : 0;
  }

  // A codec access through the command interface beginning at event i: fills `it` and returns
  // the index of the first event after it, or kNone.
  std::size_t CodecAccess(std::size_t i, Item& it) const {
    // Every codec access begins in the register window (most accesses are elsewhere).
    if (reg_ < 0 || i >= ev_.size() || ev_[i].region != reg_) return kNone;
    std::size_t j = i;
    if (RegRead(j, Controller::kCodecReadData)) ++j;  // the read's discarding read
    if (!RegWrite(j, Controller::kCodecAddress) || !RegWrite(j + 1, Controller::kCodecWriteData) ||
        !RegWrite(j + 2, Controller::kCodecControl)) {
      return kNone;
    }
    // A transfer the controller began with this write, as it recorded it; or a command it did
    // not take (written while a transfer was in flight), known only from what the driver wrote.
    const std::uint32_t command = ev_[j + 2].value;
    const std::uint32_t transfer = TransferStartedAt(ev_[j + 2].t_ns);
    if (transfer == 0 && (command & Controller::kCommandBusy) == 0) return kNone;
    it.kind = Item::Kind::kCodecAccess;
    it.region = static_cast<std::int16_t>(reg_);
    // The access as the codec served it (its record follows the command write): the register,
    // the direction and the value, a read's as the codec sampled it.
    const bool served = j + 3 < ev_.size() && (ev_[j + 3].op == Op::kCodecRead || ev_[j + 3].op == Op::kCodecWrite);
    if (served) {
      it.offset = ev_[j + 3].address;
      it.codecRead = ev_[j + 3].op == Op::kCodecRead;
      it.value = ev_[j + 3].value;
    } else if (transfer != 0) {
      // A transfer the codec never served (it stays busy, or the read is never answered).
      it.offset = transfer & ~(sim::kTransferActive | sim::kTransferRead);
      it.codecRead = (transfer & sim::kTransferRead) != 0;
    } else {
      it.offset = ev_[j].value;
      it.codecRead = (command & Controller::kCommandRead) != 0;
    }
    std::size_t k = j + 3;
    while (k < ev_.size() && (ev_[k].op == Op::kCodecRead || ev_[k].op == Op::kCodecWrite)) ++k;

    bool busy = true;
    while (true) {
      const std::size_t p = SkipPortReads(k);
      if (!RegRead(p, Controller::kCodecControl)) break;
      ++it.busyPolls;
      k = p + 1;
      busy = (ev_[p].value & Controller::kCommandBusy) != 0;
      if (!busy) break;
    }
    if (!it.codecRead) {
      it.codecDone = !busy && it.busyPolls > 0;
      return k;
    }
    if (busy) return k;
    // The data wait reads first and waits after each reading without the data.
    bool arrived = false;
    while (RegRead(k, Controller::kCodecStatus)) {
      ++it.dataPolls;
      arrived = (ev_[k].value & Controller::kReadDataArrived) != 0;
      ++k;
      if (arrived) break;
      const std::size_t p = SkipPortReads(k);
      if (RegRead(p, Controller::kCodecStatus)) {
        k = p;
        continue;
      }
      k = p;  // the wait after the last reading
      break;
    }
    if (arrived && RegRead(k, Controller::kCodecReadData)) {
      it.codecDone = true;
      ++k;
    }
    return k;
  }

  // ---- BIOS calls ----
  // The call of a BIOS call item as the model that answered decoded it, if the model named
  // is the one that did.
  const sim::BiosCallRecord* BiosCall(const Item& it, std::string_view model) const {
    if (it.kind != Item::Kind::kBiosCall) return nullptr;
    const sim::BiosCallRecord* call = m_.BiosCallOf(ev_[it.firstRecord]);
    return call != nullptr && call->model == model ? call : nullptr;
  }

  // ---- steps ----
  // The item that begins at record `record` (or the first after it).
  std::size_t ItemAt(std::size_t record) const {
    const auto& items = run_.items;
    const auto it = std::lower_bound(items.begin(), items.end(), record,
                                     [](const Item& item, std::size_t r) { return item.firstRecord < r; });
    return static_cast<std::size_t>(it - items.begin());
  }
  void AddStep(Step s, std::size_t fromRecord, std::size_t toRecord, std::uint64_t beginNs, std::uint64_t endNs) {
    s.firstRecord = fromRecord;
    s.endRecord = toRecord;
    s.firstEvent = steps_.EventsBefore(fromRecord);
    s.endEvent = steps_.EventsBefore(toRecord);
    s.firstItem = ItemAt(fromRecord);
    s.endItem = ItemAt(toRecord);
    s.beginNs = beginNs;
    s.endNs = endNs;
    s.traced = false;
    for (std::size_t r = fromRecord; r < toRecord && !s.traced; ++r) s.traced = ev_[r].op != Op::kHeapNew;
    run_.steps.push_back(s);
  }

  // The driver's accesses between marked operations, when there are any, or a heap request it
  // was refused (its own heap requests alone, which take no time, belong to no step).
  void AddDriverStep(std::size_t fromRecord, std::size_t toRecord, std::uint64_t beginNs, std::uint64_t endNs) {
    bool shown = false;
    for (std::size_t r = fromRecord; r < toRecord && !shown; ++r) shown = ev_[r].op != Op::kHeapNew || ev_[r].busError;
    if (shown) AddStep(Step{}, fromRecord, toRecord, beginNs, endNs);
  }

  static StepId IdOf(const char* name) {
    for (int k = 0; k < static_cast<int>(StepId::kOther); ++k) {
      if (std::string_view(StepName(static_cast<StepId>(k))) == name) return static_cast<StepId>(k);
    }
    return StepId::kOther;
  }

  void FindSteps() {
    // Only the outermost marks make steps (an operation that calls another is one step).
    std::size_t record = 0;
    std::uint64_t t = 0;
    int depth = 0;
    const sim::StepMark* open = nullptr;
    EventCursor marks(rec_);
    for (const sim::StepMark& m : m_.stepMarks()) {
      const std::size_t at = marks.RecordAt(m.eventIndex);
      if (!m.end) {
        if (depth++ > 0) continue;
        AddDriverStep(record, at, t, m.t_ns);
        open = &m;
        record = at;
        t = m.t_ns;
        continue;
      }
      if (depth == 0 || --depth > 0 || open == nullptr) continue;
      Step s;
      s.marked = true;
      s.mark = open->step;
      s.id = IdOf(open->step);
      s.result = m.result;
      AddStep(s, record, at, t, m.t_ns);
      record = at;
      t = m.t_ns;
      open = nullptr;
    }
    AddDriverStep(record, rec_.size(), t, run_.endNs);
  }

  int StepOfItem(std::size_t item) const {
    for (std::size_t k = run_.steps.size(); k-- > 0;) {
      if (run_.steps[k].firstItem <= item) return static_cast<int>(k);
    }
    return -1;
  }

  // ---- waits ----
  struct Key {
    bool codec = false;
    int region = -1;
    std::uint32_t offset = 0;
    bool operator==(const Key&) const = default;
  };
  static std::optional<Key> PollKey(const Item& it) {
    if (it.kind == Item::Kind::kRead) return Key{false, it.region, it.offset};
    if (it.kind == Item::Kind::kCodecAccess && it.codecRead) return Key{true, -1, it.offset};
    return std::nullopt;
  }
  static bool SameKey(const Item& it, const Key& key) {
    const auto k = PollKey(it);
    return k && *k == key;
  }

  // What a polling loop on a register waits for: bits of a status register, whose meaning
  // (the state waited for, and its name) is the model's (its status fields).
  struct Condition {
    std::optional<StepId> step;
    bool codec;
    int region;
    std::uint32_t offset;
    std::uint32_t mask;
    sim::FieldTable fields;
  };
  std::vector<Condition> Conditions() const {
    return {
        {std::nullopt, false, reg_, Controller::kFifoStatus, Controller::kFifoBusy, Controller::kStatusFields},
        {std::nullopt, false, reg_, Controller::kCodecStatus, Controller::kCodecReady, Controller::kStatusFields},
        {std::nullopt, false, reg_, Controller::kSlotStatus, Controller::kIsv3 | Controller::kIsv4,
         Controller::kStatusFields},
        {std::nullopt, false, proc_, Processor::kControl, Processor::kControlRunRequest, Processor::kStatusFields},
        {StepId::kPowerUpDac, true, -1, kPowerdownRegister, sim::Ac97Codec::kDacReady, sim::Ac97Codec::kStatusFields},
        {StepId::kPowerUpAdc, true, -1, kPowerdownRegister, sim::Ac97Codec::kAdcReady, sim::Ac97Codec::kStatusFields},
    };
  }
  // The state a condition waits for, by the model's fields: the bits wanted and its name
  // (the fields' names joined).
  static void Wanted(const Condition& c, std::uint32_t& want, std::string& purpose) {
    want = 0;
    purpose.clear();
    for (const sim::StatusField& f : c.fields) {
      if (f.offset != c.offset || (f.mask & c.mask) != f.mask) continue;
      want |= f.ready;
      purpose += (purpose.empty() ? "" : " and ") + std::string(f.readyName);
    }
  }

  std::string What(const Key& key) const {
    if (key.codec) {
      return Printf("codec register 0x%02x", static_cast<unsigned>(key.offset));
    }
    const char* name = nullptr;
    if (key.region == reg_ && key.region >= 0) name = view::RegisterName(key.offset);
    if (key.region == proc_ && key.region >= 0) name = view::ProcessorWordName(key.offset);
    const std::string where = key.region >= 0 ? m_.regions()[static_cast<std::size_t>(key.region)].name : "bus";
    if (name == nullptr) return Printf("%s+0x%05x", where.c_str(), static_cast<unsigned>(key.offset));
    return Printf("%s 0x%03x", name, static_cast<unsigned>(key.offset));
  }

  void Judge(Wait& w, const Key& key, int step) const {
    w.what = What(key);
    for (const Condition& c : Conditions()) {
      if (c.codec != key.codec || c.offset != key.offset || (!c.codec && c.region != key.region)) continue;
      if (c.step && (step < 0 || run_.steps[static_cast<std::size_t>(step)].id != *c.step)) continue;
      std::uint32_t want = 0;
      Wanted(c, want, w.purpose);
      if (w.lastValueKnown) w.outcome = (w.lastValue & c.mask) == want ? Outcome::kMet : Outcome::kNotMet;
      return;
    }
  }

  void FindWaits() {
    const auto& items = run_.items;
    const std::size_t n = items.size();
    struct Loop {
      Wait wait;
      Key key;
      int step;
    };
    // Room from the start: the waits are large, and copying them as the lists grow touches
    // twice the memory.
    std::vector<Loop> loops;
    std::vector<Wait> fixed;
    loops.reserve(n / 2 + 1);
    fixed.reserve(n / 2 + 1);
    std::size_t i = 0;
    while (i < n) {
      if (items[i].kind != Item::Kind::kDelay || i + 1 >= n || !PollKey(items[i + 1])) {
        if (items[i].kind == Item::Kind::kDelay) {
          Wait w;
          w.kind = Wait::Kind::kFixed;
          w.firstItem = i;
          w.endItem = i + 1;
          w.beginNs = items[i].beginNs;
          w.endNs = items[i].endNs;
          w.timerReadings = items[i].count;
          w.what = "delay";
          fixed.push_back(w);
        }
        ++i;
        continue;
      }
      const Key key = *PollKey(items[i + 1]);
      std::size_t last = i + 1;
      std::uint32_t polls = 1;
      while (last + 2 < n && items[last + 1].kind == Item::Kind::kDelay && SameKey(items[last + 2], key)) {
        last += 2;
        ++polls;
      }
      Loop l;
      l.key = key;
      l.step = StepOfItem(i);
      Wait& w = l.wait;
      w.kind = Wait::Kind::kPoll;
      w.codec = key.codec;
      w.region = static_cast<std::int16_t>(key.region);
      w.offset = key.offset;
      w.loops = 1;
      w.polls = w.minPolls = w.maxPolls = w.lastPolls = polls;
      const Item& lastRead = items[last];
      w.lastValueKnown = !key.codec || lastRead.codecDone;
      w.lastValue = lastRead.value;
      Judge(w, key, l.step);
      const std::size_t endItem = last + 1;
      w.firstItem = i;
      w.endItem = endItem;
      w.beginNs = items[i].beginNs;
      w.endNs = items[endItem - 1].endNs;
      loops.push_back(l);
      i = endItem;
    }

    // Loops of one register in one step with only register writes between them are one wait.
    std::vector<Loop> merged;
    merged.reserve(loops.size());
    for (Loop& l : loops) {
      if (!merged.empty()) {
        Loop& p = merged.back();
        bool onlyWrites = p.key == l.key && p.step == l.step;
        for (std::size_t k = p.wait.endItem; onlyWrites && k < l.wait.firstItem; ++k) {
          onlyWrites = items[k].kind == Item::Kind::kWrite;
        }
        if (onlyWrites) {
          Wait& w = p.wait;
          w.loops += 1;
          w.polls += l.wait.polls;
          w.minPolls = std::min(w.minPolls, l.wait.polls);
          w.maxPolls = std::max(w.maxPolls, l.wait.polls);
          w.lastPolls = l.wait.polls;
          w.endItem = l.wait.endItem;
          w.endNs = l.wait.endNs;
          w.lastValueKnown = l.wait.lastValueKnown;
          w.lastValue = l.wait.lastValue;
          w.outcome = l.wait.outcome;
          continue;
        }
      }
      merged.push_back(l);
    }

    // Into the steps, in time order.
    std::vector<Wait> all;
    all.reserve(merged.size() + fixed.size());
    for (Loop& l : merged) all.push_back(std::move(l.wait));
    all.insert(all.end(), std::make_move_iterator(fixed.begin()), std::make_move_iterator(fixed.end()));
    // (Each wait begins at an item of its own. No std::stable_sort: its buffer would come from the
    // simulated heap.)
    std::sort(all.begin(), all.end(), [](const Wait& a, const Wait& b) { return a.firstItem < b.firstItem; });
    for (Wait& w : all) {
      const int s = StepOfItem(w.firstItem);
      if (s >= 0) run_.steps[static_cast<std::size_t>(s)].waits.push_back(std::move(w));
    }
  }

  // ---- counts ----
  void CountAccesses() {
    for (Step& s : run_.steps) {
      Accesses& a = s.accesses;
      for (std::size_t i = s.firstRecord; i < s.endRecord;) {
        const Event& e = ev_[i];
        // A packed run counts at once: its accesses differ only in time, address and value.
        const auto n = static_cast<std::uint32_t>(std::min(rec_.RunFrom(i).length, s.endRecord - i));
        const bool reg = e.region >= 0 && e.region == reg_;
        const bool proc = e.region >= 0 && e.region == proc_;
        switch (e.op) {
          case Op::kBiosRead8:
          case Op::kBiosRead32: a.biosReads += n; break;
          case Op::kFarCall:
          case Op::kInt1A: a.biosCalls += n; break;
          case Op::kMmioRead: (reg ? a.regReads : proc ? a.procReads : a.otherReads) += n; break;
          case Op::kMmioWrite: (reg ? a.regWrites : proc ? a.procWrites : a.otherWrites) += n; break;
          case Op::kPortIn: a.timerReads += rec_[i].count; break;
          case Op::kHeapNew: a.heapRequests += n; break;
          case Op::kPhysAddr: a.physAddr += n; break;
          case Op::kCodecRead: a.codecReads += n; break;
          case Op::kCodecWrite: a.codecWrites += n; break;
        }
        if (e.busError) a.busErrors += n;
        i += n;
      }
      for (std::size_t k = s.firstItem; k < s.endItem; ++k) {
        const Item& it = run_.items[k];
        if (it.kind != Item::Kind::kCodecAccess) continue;
        CodecTransfers& c = s.codec;
        ++(it.codecRead ? c.reads : c.writes);
        if (!it.codecDone) ++c.unfinished;
        c.busyPolls += it.busyPolls;
        c.dataPolls += it.dataPolls;
        c.maxBusyPolls = std::max(c.maxBusyPolls, it.busyPolls);
        c.maxDataPolls = std::max(c.maxDataPolls, it.dataPolls);
        c.timeNs += it.endNs - it.beginNs;
      }
    }
  }

  // ---- failure ----
  std::string FailureNote(const Step& s) const {
    for (auto w = s.waits.rbegin(); w != s.waits.rend(); ++w) {
      if (w->kind != Wait::Kind::kPoll || w->outcome != Outcome::kNotMet) continue;
      return Printf("%s not seen: %u polls of the %s", w->purpose.c_str(), w->lastPolls, w->what.c_str()) +
             (w->loops > 1 ? Printf(" (in loop %u)", w->loops) : "");
    }
    for (std::size_t k = s.endItem; k-- > s.firstItem;) {
      const Item& it = run_.items[k];
      if (it.kind == Item::Kind::kCodecAccess && !it.codecDone) {
        return Printf("codec %s of register 0x%02x did not complete (%u busy polls, %u data polls)",
                      it.codecRead ? "read" : "write", static_cast<unsigned>(it.offset), it.busyPolls, it.dataPolls);
      }
      const sim::BiosCallRecord* pci = BiosCall(it, "pci-bios");
      if (pci != nullptr && pci->out.carry) {
        return Printf("PCI BIOS function %04Xh set carry (return code %02Xh)", static_cast<unsigned>(pci->function),
                      static_cast<unsigned>(pci->result));
      }
    }
    for (std::size_t r = s.endRecord; r-- > s.firstRecord;) {
      if (ev_[r].op == Op::kHeapNew && ev_[r].busError) {
        return Printf("the heap refused a block of %u bytes", static_cast<unsigned>(ev_[r].value));
      }
    }
    if (!s.traced && s.marked) {
      return Printf("returned %lld before its first access", static_cast<long long>(s.result));
    }
    switch (s.id) {
      case StepId::kOpenPciDevice:
        for (std::size_t k = s.firstItem; k < s.endItem; ++k) {
          const sim::BiosCallRecord* lookup = BiosCall(run_.items[k], "bios32");
          if (lookup != nullptr && !lookup->succeeded) {
            return Printf("the BIOS32 directory reports no PCI service (AL=%02Xh)",
                          static_cast<unsigned>(lookup->result));
          }
        }
        return "no usable BIOS32 Service Directory in the BIOS area";
      case StepId::kRestoreConfig: return "the configuration was restored: a window address is zero";
      default: return "";
    }
  }

  // The last marked operation that failed, unless a step began after it; else the last step.
  void MarkFailure() {
    if (!run_.failed || run_.steps.empty()) return;
    std::size_t failing = run_.steps.size() - 1;
    for (std::size_t k = run_.steps.size(); k-- > 0;) {
      if (run_.steps[k].marked && run_.steps[k].result != 0) {
        failing = k;
        break;
      }
    }
    if (failing + 1 < run_.steps.size()) failing = run_.steps.size() - 1;
    Step& s = run_.steps[failing];
    s.failed = true;
    s.note = FailureNote(s);
    run_.failingStep = static_cast<int>(failing);
  }

  const sim::Machine& m_;
  sim::Records rec_;
  Events ev_{rec_};
  EventCursor steps_{rec_};          // the steps' event numbers, in step order
  std::vector<bool> boundary_;      // a mark lies before the record
  std::vector<sim::SignalChange> transfers_;  // the codec transfers' beginnings
  int reg_ = -2;
  int proc_ = -2;
  Run run_;
};

}  // namespace

const char* StepName(StepId id) {
  if (id == StepId::kDriver) return "BringupMain";
  const auto k = static_cast<std::size_t>(id);
  return k >= 1 && k <= shared::kStepCount ? shared::kSteps[k - 1].name : "?";
}

void Accesses::Add(const Accesses& o) {
  regReads += o.regReads;
  regWrites += o.regWrites;
  procReads += o.procReads;
  procWrites += o.procWrites;
  otherReads += o.otherReads;
  otherWrites += o.otherWrites;
  busErrors += o.busErrors;
  codecReads += o.codecReads;
  codecWrites += o.codecWrites;
  biosReads += o.biosReads;
  biosCalls += o.biosCalls;
  timerReads += o.timerReads;
  physAddr += o.physAddr;
  heapRequests += o.heapRequests;
}

const Step* Run::StepAt(std::uint64_t t) const {
  const Step* at = nullptr;
  for (const Step& s : steps) {
    if (s.beginNs <= t) at = &s;
  }
  return at;
}

Run AnalyseRun(const sim::Machine& machine, bool failed) { return Analyser(machine, failed).Analyse(); }

}  // namespace view
