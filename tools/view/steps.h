// The bring-up's steps and the waits inside them, as the machine recorded them.
//
// The steps are the step seam's marks (the link-time wrappers of the host build): each
// marked operation from its entry to its return, with its result. The accesses the driver
// makes between two marked operations (switching memory space and bus mastering on, the heap
// requests of its own objects) form a step of their own, `BringupMain`. A failed run's
// failing step is the last marked operation that returned a failure (nonzero), when no step
// began after it; otherwise the step the run ended in (a refused heap request of the driver's,
// the restored configuration). A step without accesses of its own (`traced` false) failed
// before its first access.
//
// Inside the steps the recorded accesses are grouped, without any rule of the models:
//
// A codec register access is begun by the command written to 0x460, with the driver's accesses
// around it: the discarding read of 0x47C (reads only) and the writes of the codec address
// and write-data registers before it, the polls of 0x460 after it (and for a read those of
// 0x464 and the read of 0x47C). It becomes one item, a read or a write of the codec
// register: its register, direction and value as the codec model recorded the access it
// served. A transfer the codec never served is the controller's (Signal::kCodecTransfer); a
// command the controller did not take (one written while a transfer was in flight, so that
// no transfer began) is still the driver's codec access, one that never completes: its
// register and direction are those the driver wrote.
//
// Waits. A fixed wait is a run of timer port readings (one DelayMicroseconds, or several
// back to back). A polling loop is a delay followed by a read, repeated on one register (a
// window word, or a codec register). Loops on the same register in one step with only
// register writes between them (the FIFO clearing, one loop per entry) are one wait with a
// count of loops. The polls inside codec accesses are counted per step as codec transfers.
// What a loop waits for (and whether its last reading showed it) is the polled model's status
// field (sim/registers.h): its state's name and bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format.h"
#include "shared/step_table.h"
#include "sim/machine.h"

namespace view {

// The driver's own work, each step operation of the step table (shared/step_table.h) in its
// order, as k<name>, and a marked operation of another name.
enum class StepId : std::uint8_t {
  kDriver,  // the driver's own accesses between marked operations
#define BRINGUP_STEP_ID(NAME, ...) k##NAME,
  BRINGUP_STEP_TABLE(BRINGUP_STEP_ID)
#undef BRINGUP_STEP_ID
  kOther,  // a marked operation of another name
};

const char* StepName(StepId id);

// One operation of the run as the bring-up made it.
struct Item {
  enum class Kind : std::uint8_t { kBiosReads, kBiosCall, kDelay, kRead, kWrite, kCodecAccess, kPhysAddr, kOther };
  Kind kind = Kind::kOther;
  std::size_t first = 0;  // trace events [first, end), as Trace::events() numbers them
  std::size_t end = 0;
  std::size_t firstRecord = 0;  // trace records [firstRecord, endRecord)
  std::size_t endRecord = 0;
  std::uint64_t beginNs = 0;
  std::uint64_t endNs = 0;   // time of the next event, or the end of the run
  std::int16_t region = -1;  // kRead, kWrite
  std::uint32_t offset = 0;  // kRead, kWrite: offset in the region; kCodecAccess: codec register index
  std::uint32_t value = 0;   // read or written; kCodecAccess: written, or read when answered
                             // (kWrite: of the first of `count` writes one after another)
  // kCodecAccess
  bool codecRead = false;
  bool codecDone = false;  // the busy bit cleared (and for a read, the data arrived and was read)
  std::uint32_t busyPolls = 0;
  std::uint32_t dataPolls = 0;
  // kBiosReads: the number of reads; kDelay: the number of timer readings (two port reads
  // each); kRead 1; kWrite the writes
  std::uint32_t count = 0;
};

enum class Outcome : std::uint8_t { kUnknown, kMet, kNotMet };

struct Wait {
  enum class Kind : std::uint8_t { kFixed, kPoll };
  Kind kind = Kind::kFixed;
  std::uint64_t beginNs = 0;
  std::uint64_t endNs = 0;
  std::size_t firstItem = 0;  // items [firstItem, endItem)
  std::size_t endItem = 0;
  std::uint32_t timerReadings = 0;  // kFixed
  // kPoll
  bool codec = false;        // a codec register (offset = index) rather than a window word
  std::int16_t region = -1;  // window of the polled word
  std::uint32_t offset = 0;
  std::uint32_t loops = 0;
  std::uint32_t polls = 0;
  std::uint32_t minPolls = 0;
  std::uint32_t maxPolls = 0;
  std::uint32_t lastPolls = 0;  // of the last loop
  bool lastValueKnown = false;
  std::uint32_t lastValue = 0;
  Outcome outcome = Outcome::kUnknown;  // whether the last reading showed what the loop waits for
  std::string what;                     // the polled register, e.g. "codec status register 0x464"
  std::string purpose;                  // what the loop waits for, e.g. "Codec Ready" (may be empty)

  std::uint64_t durationNs() const { return endNs - beginNs; }
};

// Trace events of a step by kind and window.
struct Accesses {
  std::uint32_t regReads = 0;
  std::uint32_t regWrites = 0;
  std::uint32_t procReads = 0;
  std::uint32_t procWrites = 0;
  std::uint32_t otherReads = 0;  // device accesses outside the two windows (bus errors included)
  std::uint32_t otherWrites = 0;
  std::uint32_t busErrors = 0;
  std::uint32_t codecReads = 0;  // codec register accesses that reached the codec
  std::uint32_t codecWrites = 0;
  std::uint32_t biosReads = 0;
  std::uint32_t biosCalls = 0;
  std::uint32_t timerReads = 0;  // port reads
  std::uint32_t physAddr = 0;
  std::uint32_t heapRequests = 0;
  void Add(const Accesses& o);
};

// The codec accesses of a step as the command interface made them.
struct CodecTransfers {
  std::uint32_t reads = 0;
  std::uint32_t writes = 0;
  std::uint32_t unfinished = 0;  // busy never cleared, or a read whose data never arrived
  std::uint32_t busyPolls = 0;   // reads of the codec control register
  std::uint32_t dataPolls = 0;   // reads of the codec status register
  std::uint32_t maxBusyPolls = 0;
  std::uint32_t maxDataPolls = 0;
  std::uint64_t timeNs = 0;
  std::uint32_t count() const { return reads + writes; }
};

struct Step {
  StepId id = StepId::kDriver;
  const char* mark = "BringupMain";  // the operation's name as marked
  bool traced = true;  // false: the step failed before its first access
  bool failed = false;
  std::size_t firstItem = 0;  // items [firstItem, endItem)
  std::size_t endItem = 0;
  std::size_t firstEvent = 0;  // trace events [firstEvent, endEvent)
  std::size_t endEvent = 0;
  std::size_t firstRecord = 0;  // trace records [firstRecord, endRecord)
  std::size_t endRecord = 0;
  bool marked = false;     // a marked operation (false: the driver between them)
  std::int64_t result = 0;  // the operation's result, as marked at its return
  std::uint64_t beginNs = 0;
  std::uint64_t endNs = 0;
  std::vector<Wait> waits;
  Accesses accesses;
  CodecTransfers codec;
  std::string note;  // for the failing step: what the trace shows of the failure

  const char* name() const { return mark; }
  std::uint64_t durationNs() const { return endNs - beginNs; }
};

struct Run {
  std::vector<Item> items;
  std::vector<Step> steps;
  std::uint64_t endNs = 0;
  bool failed = false;
  int failingStep = -1;  // index into steps, or -1

  const Step* FailingStep() const { return failingStep < 0 ? nullptr : &steps[static_cast<std::size_t>(failingStep)]; }
  // The step in progress at `t` (the last one that began at or before it), or null before the first.
  const Step* StepAt(std::uint64_t t) const;
};

// The steps of a finished run. `failed`: the bring-up returned a nonzero status.
Run AnalyseRun(const sim::Machine& machine, bool failed);


}  // namespace view
