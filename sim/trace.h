// The trace of a simulated run, as the machine and its models record it:
//
// - accesses: every platform operation with its virtual time, plus the codec register accesses
//   as the codec model sees them at the far end of the link, and the heap's answers;
// - signals: the models' own signal changes (a FIFO entry busy, Codec Ready, the command
//   interface's busy bit, SPCR_RUNFR, the codec registers, the PCI command byte...) at the
//   virtual moment they change, including the changes a model has already scheduled (a busy
//   bit that falls 651 ns after the command), which a later change of the same signal voids.
//
// Storage is compact: a run of timer port reads at a steady pace is one record whose readings
// are one byte each, so a run that waits seconds in virtual time stays small. Runs of BIOS
// byte reads and of device stores that move through memory at a steady pace (the BIOS scan,
// the firmware download) are kept as one segment with a value per access, and read back as
// a record per access. Nothing is recorded while `enabled` is false (a run without outputs
// makes no allocation per access).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "shared/bios_registers.h"

namespace sim {

enum class Op : std::uint8_t {
  kBiosRead8,    // byte of the BIOS area
  kBiosRead32,   // 32-bit word of the BIOS area
  kFarCall,      // 32-bit BIOS far call; `bios` holds the registers
  kInt1A,        // software interrupt 1Ah; `bios` holds the registers
  kMmioRead,     // 32-bit device load
  kMmioWrite,    // 32-bit device store
  kPortIn,       // byte input from an I/O port
  kPhysAddr,     // physical address of a host block (address = result, value = size)
  kCodecRead,    // the codec model answered a register read (address = index)
  kCodecWrite,   // the codec model took a register write (address = index)
  kHeapNew,      // an allocation asked of the heap (value = bytes; busError: refused)
};

const char* OpName(Op op);

// The registers of one BIOS call, before and after.
struct BiosCall {
  shared::BiosRegisters in;
  shared::BiosRegisters out;
};

struct Event {
  std::uint64_t t_ns = 0;      // virtual time at which the access was made
  Op op = Op::kMmioRead;
  std::uint8_t width = 4;      // bytes
  bool busError = false;       // no device answered (reads give all ones)
  std::int16_t region = -1;    // index of the memory region that answered, -1 none
  std::uint32_t address = 0;   // physical address, port, entry point or codec index
  std::uint32_t offset = 0;    // offset inside the region (MMIO only)
  std::uint32_t value = 0;     // value read or written
  std::int32_t bios = -1;      // index into Trace::biosCalls for kFarCall / kInt1A
};

// One stored record: an event, or (kPortIn) a run of `count` reads of one port, `stride`
// nanoseconds apart, whose values are `count` bytes from `value` on in Trace::portValues.
struct Record {
  Event event;
  std::uint32_t count = 1;
  std::uint32_t stride = 0;
  std::uint64_t lastNs() const { return event.t_ns + static_cast<std::uint64_t>(count - 1) * stride; }
};

class Trace;

// The records of a trace, in order: a record per access, but one for a run of port reads.
// Records are worked out from the trace's segments when read, so each comes by value; a
// reader walking forwards finds each one at constant cost.
class Records {
 public:
  explicit Records(const Trace& trace) : trace_(&trace) {}
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  Record operator[](std::size_t i) const;

  // The records from `i` to the end of the packed run it lies in (one for a record of its
  // own), and the run's steps: each access is `timeStride` ns and `addressStride` bytes on.
  struct Run {
    std::size_t length = 1;
    std::uint32_t timeStride = 0;
    std::uint32_t addressStride = 0;
  };
  Run RunFrom(std::size_t i) const;
  // For a reader counting accesses: how many records it may pass from `i` in one go, at most
  // `most` (a packed run at once, else the one record), and the accesses they hold.
  struct Span {
    std::size_t records = 1;
    std::size_t accesses = 1;
  };
  Span SpanFrom(std::size_t i, std::size_t most) const {
    const std::size_t packed = std::min(RunFrom(i).length, most);
    return packed > 1 ? Span{packed, packed} : Span{1, (*this)[i].count};
  }

 private:
  const Trace* trace_;
  mutable std::size_t segment_ = 0;  // where the last record read was found
};

// The signals the models record. `unit` tells instances apart: the PCI function's index for
// the PCI signals, the register index for a codec register.
enum class Signal : std::uint8_t {
  kPciCommand,         // the command register's low byte
  kPciInterruptLine,   // configuration register 3Ch
  kFifoBusy,           // register 0x440 bit 1: a FIFO entry operation in progress
  kCodecReady,         // register 0x464 bit 0
  kSlotValid,          // register 0x474: ISV3 (bit 0) and ISV4 (bit 1)
  kCodecBusy,          // register 0x460 bit 3: a codec command in progress
  kReadDataArrived,    // register 0x464 bit 1
  kCodecTransfer,      // the codec command in flight: 0 none, else kTransfer* | index
  kProcControl,        // the processor control register as a read shows it
  kCodecRegister,      // a codec register as the codec holds it (unit = index)
  kCount,
};
inline constexpr std::uint32_t kTransferActive = 0x100;  // kCodecTransfer: a command in flight
inline constexpr std::uint32_t kTransferRead = 0x200;    // kCodecTransfer: the command is a read

// A register's change as the model that owns it recorded it (sim/registers.h): `reg` is the
// row of the model's table; `oldKnown` false when nothing had shown the register before.
struct Register;
struct RegisterChange {
  std::uint64_t t_ns = 0;
  const char* model = "";
  const Register* reg = nullptr;
  std::uint32_t old = 0;
  std::uint32_t value = 0;
  bool oldKnown = true;
  bool write = false;  // made by a write (else by a read or by the model itself)
};

struct SignalChange {
  std::uint64_t t_ns = 0;
  std::uint32_t value = 0;
  Signal signal = Signal::kPciCommand;
  std::uint8_t unit = 0;
  bool voided = false;  // a scheduled change that a later change of the signal took back
};

// A change a model has scheduled: the signal takes `value` at `t_ns`.
struct Scheduled {
  std::uint64_t t_ns;
  std::uint32_t value;
};
inline constexpr std::uint64_t kNeverNs = ~std::uint64_t{0};

class Trace {
 public:
  // Recording can be switched off (bringup-sim without outputs, benchmarks); the machine
  // behaves the same.
  bool enabled = true;

  // The trace's bounds: past any of them it stops (`enabled` falls) and says where it did
  // (`capped()`), and the run goes on untraced. A complete bring-up stays far inside them
  // (about 151 000 accesses in 1 000 records stored apart, and 700 signal changes). A BIOS call is a
  // record of its own, so the record bound holds its registers too.
  struct Bounds {
    std::size_t accesses = std::size_t{1} << 25;       // 33.5 million: one byte each in a run of port reads
    std::size_t records = std::size_t{1} << 20;        // records stored apart, 56 bytes each
    std::size_t signalChanges = std::size_t{1} << 22;  // 24 bytes each
    std::size_t registerChanges = std::size_t{1} << 22;  // 40 bytes each
  } bounds;
  struct Cap {
    bool reached = false;
    std::uint64_t t_ns = 0;    // the moment of the first access (or change) not recorded
    const char* what = "";     // the bound passed: "accesses", "records", "signal changes"
    std::size_t limit = 0;
  };
  const Cap& capped() const { return cap_; }

  // Adds an access; returns its record index (for SetValue), or -1 when not recording.
  std::ptrdiff_t Add(const Event& e) {
    if (!enabled) return -1;
    if (accesses_ >= bounds.accesses) return Stop(e.t_ns, "accesses", bounds.accesses);
    if (e.op == Op::kPortIn && !e.busError && e.width == 1) return AddPortRead(e.t_ns, e.address, e.value);
    if (Packs(e)) return AddPacked(e);
    return AddRecord(e);
  }
  // A byte read from an I/O port that answered. The common case inline: the next reading of a
  // run of port reads, on its pace.
  [[gnu::always_inline]] std::ptrdiff_t AddPortRead(std::uint64_t t_ns, std::uint32_t port, std::uint32_t value) {
    if (!enabled) return -1;
    if (open_ && t_ns == nextPortNs_ && port == openPort_ && accesses_ < bounds.accesses) {
      ++accesses_;
      Record& run = segments_.back().head;
      ++run.count;
      nextPortNs_ += run.stride;
      portValues_.push_back(static_cast<std::uint8_t>(value));
      return static_cast<std::ptrdiff_t>(records_ - 1);
    }
    return AddFirstPortRead(t_ns, port, value);
  }
  std::int32_t AddBiosCall(const BiosCall& call) {
    if (!enabled) return -1;
    biosCalls_.push_back(call);
    return static_cast<std::int32_t>(biosCalls_.size() - 1);
  }
  // The value of an access that is known only after it was recorded (a device read).
  void SetValue(std::ptrdiff_t record, std::uint32_t value);
  // Ends the current run of port reads, so that the next read starts a record of its own (a
  // step mark or a violation lies between them). Packed accesses read back as a record each,
  // so a mark may fall inside their run.
  void Seal() { open_ = false; }

  // A model's signal: its value from `now` on, and the changes the model has scheduled after
  // it (those with kNeverNs are left out). Earlier scheduled changes of the signal after `now`
  // are void. Nothing is recorded while the signal and its schedule stay the same.
  void SetSignal(Signal signal, std::uint8_t unit, std::uint64_t now, std::uint32_t value,
                 std::initializer_list<Scheduled> scheduled = {});

  // A register change a model recorded.
  void AddRegisterChange(const RegisterChange& change) {
    if (!enabled) return;
    if (registerChanges_.size() >= bounds.registerChanges) {
      Stop(change.t_ns, "register changes", bounds.registerChanges);
      return;
    }
    registerChanges_.push_back(change);
  }
  const std::vector<RegisterChange>& registerChanges() const { return registerChanges_; }

  // Accesses recorded so far (a run of port reads counts each read).
  std::size_t size() const { return accesses_; }
  Records records() const { return Records(*this); }
  const std::vector<std::uint8_t>& portValues() const { return portValues_; }
  const std::vector<SignalChange>& signals() const { return signals_; }

  // Every access as an event of its own, in order (built on demand, for tests and tools that
  // walk single accesses; the views read the records).
  const std::vector<Event>& events() const;

  const std::vector<BiosCall>& biosCalls() const { return biosCalls_; }
  const BiosCall& Bios(const Event& e) const { return biosCalls_.at(static_cast<std::size_t>(e.bios)); }
  void Clear();

 private:
  friend class Records;
  // A stored record, or a packed run of `length` accesses (BIOS byte reads, device stores)
  // that differ from `head` only in time, address (and offset) and value: access k is
  // `timeStride` x k ns and `addressStride` x k bytes on, its value at `valueAt` + k in the
  // byte or the word pool.
  struct Segment {
    Record head;
    std::size_t firstRecord = 0;
    std::uint32_t length = 1;
    std::uint32_t timeStride = 0;
    std::uint32_t addressStride = 0;
    std::uint32_t valueAt = 0;
  };
  static bool Packable(const Event& e) {
    return !e.busError && (e.op == Op::kBiosRead8 || (e.op == Op::kMmioWrite && e.region >= 0));
  }
  // Whether access `e` goes on the last segment's packed run, on its pace: a segment whose
  // first access is packable has its value in a pool and may grow.
  bool Packs(const Event& e) const {
    if (segments_.empty() || !Packable(e)) return false;
    const Segment& g = segments_.back();
    const Event& h = g.head.event;
    if (h.busError) return false;
    // One region: the offset moves with the address. Each field is compared on its own: one
    // wide load over the event's small fields, just stored one by one, would stall on them.
    if (e.op != h.op) return false;
    if (e.region != h.region) return false;
    if (e.width != h.width) return false;
    // Any steady step: access k is read back by the same wrapping arithmetic that measured it.
    const std::uint64_t dt = e.t_ns - h.t_ns;
    const std::uint32_t da = e.address - h.address;
    if (g.length == 1) return dt <= 0xFFFFFFFFu;
    return dt == static_cast<std::uint64_t>(g.length) * g.timeStride && da == g.length * g.addressStride;
  }
  std::ptrdiff_t AddPacked(const Event& e) {
    Segment& g = segments_.back();
    if (g.length == 1) {
      g.timeStride = static_cast<std::uint32_t>(e.t_ns - g.head.event.t_ns);
      g.addressStride = e.address - g.head.event.address;
    }
    ++g.length;
    ++accesses_;
    open_ = false;
    if (e.op == Op::kMmioWrite) {
      wordValues_.push_back(e.value);
    } else {
      portValues_.push_back(static_cast<std::uint8_t>(e.value));
    }
    return static_cast<std::ptrdiff_t>(records_++);
  }
  std::size_t SegmentOf(std::size_t record, std::size_t hint) const;
  std::size_t SearchSegment(std::size_t record) const;
  Record RecordIn(std::size_t segment, std::size_t record) const;

  struct SignalState {
    bool known = false;
    std::uint32_t value = 0;              // the value recorded last, at or before `since`
    std::vector<std::size_t> scheduled;   // indices in signals_ of changes still to come
  };
  SignalState& State(Signal signal, std::uint8_t unit);
  std::ptrdiff_t AddRecord(const Event& e);
  // Stops the trace at a bound; returns -1 (nothing recorded).
  std::ptrdiff_t Stop(std::uint64_t t_ns, const char* what, std::size_t limit);
  Cap cap_;
  std::ptrdiff_t AddFirstPortRead(std::uint64_t t_ns, std::uint32_t port, std::uint32_t value);

  std::vector<Segment> segments_;
  std::size_t records_ = 0;
  std::vector<std::uint8_t> portValues_;  // port readings and BIOS bytes of packed runs
  std::vector<std::uint32_t> wordValues_;  // device stores of packed runs
  std::vector<BiosCall> biosCalls_;
  std::vector<SignalChange> signals_;
  std::vector<RegisterChange> registerChanges_;
  std::array<std::vector<SignalState>, static_cast<std::size_t>(Signal::kCount)> signalStates_;
  std::size_t accesses_ = 0;
  bool open_ = false;  // the last record is a run of port reads that may go on
  // While open_ and the run has two readings or more: its port and the time of its next reading.
  std::uint32_t openPort_ = 0;
  std::uint64_t nextPortNs_ = kNeverNs;

  mutable std::vector<Event> expanded_;
  mutable std::size_t expandedRecords_ = 0;  // records fully expanded into expanded_
};

inline std::size_t Records::size() const { return trace_->records_; }

[[gnu::always_inline]] inline Record Records::operator[](std::size_t i) const {
  segment_ = trace_->SegmentOf(i, segment_);
  return trace_->RecordIn(segment_, i);
}

inline Records::Run Records::RunFrom(std::size_t i) const {
  segment_ = trace_->SegmentOf(i, segment_);
  const Trace::Segment& g = trace_->segments_[segment_];
  return Run{g.firstRecord + g.length - i, g.timeStride, g.addressStride};
}

[[gnu::always_inline]] inline std::size_t Trace::SegmentOf(std::size_t record, std::size_t hint) const {
  // Readers go forwards and look a few records ahead or one back: the segments near the hint,
  // else a search.
  const auto holds = [&](std::size_t s) {
    return s < segments_.size() && record - segments_[s].firstRecord < segments_[s].length;  // wraps before it
  };
  if (holds(hint)) return hint;
  for (std::size_t s = hint + 1; s <= hint + 3; ++s) {
    if (holds(s)) return s;
  }
  if (hint > 0 && holds(hint - 1)) return hint - 1;
  return SearchSegment(record);
}

[[gnu::always_inline]] inline Record Trace::RecordIn(std::size_t segment, std::size_t record) const {
  const Segment& g = segments_[segment];
  Record r = g.head;
  if (g.length > 1) {
    const auto k = static_cast<std::uint32_t>(record - g.firstRecord);
    r.event.t_ns += static_cast<std::uint64_t>(k) * g.timeStride;
    r.event.address += k * g.addressStride;
    if (r.event.op == Op::kMmioWrite) {
      r.event.offset += k * g.addressStride;
      r.event.value = wordValues_[g.valueAt + k];
    } else {
      r.event.value = portValues_[g.valueAt + k];
    }
  }
  return r;
}

}  // namespace sim
