// The bring-up's steps and the waits inside them, as the trace of a run shows them.
//
// The system does not announce its steps; they are recognised from the accesses that begin
// them, in the bring-up's fixed order. Each marker is searched for after the previous
// step's marker, and a step ends where the next one begins (the last one at the end of the
// run):
//
//   ScanBios32Directory   the first read of the BIOS area
//   OpenPciDevice         the first PCI BIOS call (function B1xxh): find, then the snapshot
//   Enable                the first PCI BIOS access to the command register (04h) after the
//                         snapshot's read of the interrupt line (3Ch)
//   RestoreConfig         a write of the command register followed by a write of the
//                         interrupt line (only when a window address is zero)
//   Initialize            the write of 0 to register 0x400
//   ProcReset             the write of 0x40 to the processor control register
//   DownloadImage         the first write to processor memory offset 0x0
//   ClearTaskWords        the read of task word 0x2A4
//   PowerUpDac            the first codec read of register 26h
//   PowerUpAdc            the next codec read of 26h that is not a poll (no delay before it)
//   AllocateAudioBuffers  the physical-address request (or else the write of 0xC8)
//   SetPlaySampleRate     the write of word 0x288
//   SetCaptureSampleRate  the write of word 0x2C8
//   ProcStart             the write of 0xADF to 0x30030 after the converters
//   SetupMixer            the first codec access after ProcStart began
//   RestoreTaskWords      the read of task word 0x64 after the mixer
//
// A step whose marker is missing ends the search: the bring-up stops at the first step that
// fails, so nothing of a later step can follow (RestoreConfig alone is optional, since only
// the zero-window path takes it, and the run ends with it).
//
// When the run failed, the failing step is the last one recognised, except where that step
// is known to have finished: an untested step (ProcReset, the task-word clears, the codec
// power-ups), OpenPciDevice without a failed BIOS call, AllocateAudioBuffers that wrote both
// page words, SetPlaySampleRate that wrote both play words. Then the step after it failed
// before making any access (no storage, a refused rate, a refused first copy), and it is
// recorded with `traced` false at the end of the run. A failed run with no access at all
// failed at the creation of the Adapter.
//
// A codec register access is recognised at the register level, where the codec command
// interface shows it: the discarding read of 0x47C (reads only), the writes of the codec
// address and write-data registers and the command written to 0x460, the polls of 0x460
// (and for a read those of 0x464 and the read of 0x47C). It becomes one item, a read or a
// write of the codec register, so that the waits of the steps see codec registers the way
// the bring-up reads them.
//
// Waits. A fixed wait is a run of timer port readings (one DelayMicroseconds, or several
// back to back). A polling loop is a delay followed by a read, repeated on one register (a
// window word, or a codec register): the bring-up's loops all wait before each reading, so a
// single read right after a delay is a loop of one poll. Loops on the same register in one
// step with only register writes between them (the FIFO clearing, one loop per entry) are
// one wait with a count of loops. The polls inside codec accesses (whose data wait reads
// first) are counted per step as codec transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace view {

enum class StepId : std::uint8_t {
  kNewAdapter,
  kScan,
  kOpen,
  kNewHw,
  kEnable,
  kRestoreConfig,
  kInitialize,
  kProcReset,
  kDownload,
  kClearTaskWords,
  kPowerUpDac,
  kPowerUpAdc,
  kAudioBuffers,
  kPlayRate,
  kCaptureRate,
  kProcStart,
  kSetupMixer,
  kRestoreTaskWords,
};

const char* StepName(StepId id);

// One operation of the run as the bring-up made it.
struct Item {
  enum class Kind : std::uint8_t { kBiosReads, kBiosCall, kDelay, kRead, kWrite, kCodecAccess, kPhysAddr, kOther };
  Kind kind = Kind::kOther;
  std::size_t first = 0;  // trace events [first, end)
  std::size_t end = 0;
  std::uint64_t beginNs = 0;
  std::uint64_t endNs = 0;   // time of the next event, or the end of the run
  std::int16_t region = -1;  // kRead, kWrite
  std::uint32_t offset = 0;  // kRead, kWrite: offset in the region; kCodecAccess: codec register index
  std::uint32_t value = 0;   // read or written; kCodecAccess: written, or read when answered
  // kCodecAccess
  bool codecRead = false;
  bool codecDone = false;  // the busy bit cleared (and for a read, the data arrived and was read)
  std::uint32_t busyPolls = 0;
  std::uint32_t dataPolls = 0;
  // kBiosReads: the number of reads; kDelay: the number of timer readings (two port reads each)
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
  StepId id = StepId::kScan;
  bool traced = true;  // false: the step failed before its first access
  bool failed = false;
  std::size_t firstItem = 0;  // items [firstItem, endItem)
  std::size_t endItem = 0;
  std::size_t firstEvent = 0;  // trace events [firstEvent, endEvent)
  std::size_t endEvent = 0;
  std::uint64_t beginNs = 0;
  std::uint64_t endNs = 0;
  std::vector<Wait> waits;
  Accesses accesses;
  CodecTransfers codec;
  std::string note;  // for the failing step: what the trace shows of the failure

  const char* name() const { return StepName(id); }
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

// A PCI BIOS call (function B1xxh) of the trace, decoded; `pci` is false for any other event.
struct PciBiosCall {
  bool pci = false;
  std::uint32_t function = 0;  // AL: 02h find, 08h-0Ah configuration reads, 0Bh-0Dh writes
  std::uint32_t bus = 0;       // BH
  std::uint32_t devFn = 0;     // BL
  std::uint32_t reg = 0;       // DI: configuration register
  std::uint32_t valueIn = 0;   // ECX in: the value of a write
  std::uint32_t valueOut = 0;  // ECX out: the value of a read
  bool carry = false;
  std::uint32_t returnCode = 0;  // AH out
  bool isConfigRead() const;
  bool isConfigWrite() const;
};
PciBiosCall DecodePciBiosCall(const sim::Machine& machine, const sim::Event& e);

// Recognises the steps of a finished run. `failed`: the bring-up returned a nonzero status.
Run AnalyseRun(const sim::Machine& machine, bool failed);

// "127.580 ms", "102.0 us", "650 ns".
std::string FormatDuration(std::uint64_t ns);

}  // namespace view
