// The controller's on-chip processor as its memory window shows it (the window that the
// controller's BAR1 maps, 256 KB).
//
// Memory: 32-bit words over the whole window, except the register block at 0x30000-0x30033.
// It powers up holding zeros and keeps its contents through a reset (a reset stops the
// processor, it does not clear its memory). Writes are stored as they come; nothing is
// checked or mirrored.
//
// Registers (the rest of the block, 0x30008 and 0x30010-0x3002C, reads 0 and ignores writes):
//   0x30000  control. Bit 6 (0x40) reset, bit 5 (0x20) enable, bit 2 (0x04) SPCR_RUNFR, the
//            start request, bit 0 (0x01) run. Reads back what was last written, except that
//            SPCR_RUNFR reads 1 from a start request until the processor runs.
//   0x30004  index: selects an internal register for the data register; reads back.
//   0x3000C  data: writes and reads the internal register that the index selects.
//   0x30030  holds what is written (power-on value 0); the model gives it no meaning.
//
// Reset: a control write with bit 6 set holds the processor in reset: it stops, a pending
// start request is dropped and SPCR_RUNFR reads 0, the internal registers return to 0 and
// ignore writes. A later control write with bit 6 clear and bit 5 set releases it, stopped.
// The reset is done once, after the release, the internal registers 0x500-0x507 all hold
// 0xFFFF (so the whole sequence 0x40, 0x20, then the eight index/data pairs puts the
// processor in a known stopped state; it comes up from power-on with the reset not done).
//
// Start: a control write with SPCR_RUNFR set is a start request; the bit reads 1 from then.
// When the processor is in a state to run at that moment - reset done, the image present,
// and the same write setting run and enable - it starts and clears SPCR_RUNFR
// kStartLatencyNs later (its start-up code runs first). Otherwise the bit stays set until
// the next reset. A control write with run clear stops the processor.
//
// Image present: every word of the three areas the firmware image fills (0x00000-0x02FFF,
// 0x10000-0x137FF, 0x20000-0x26FFF; `imageAreas`) has been written through the window
// since power-on. A download that stopped part-way leaves nothing the processor can run.
//
// Fault hook: `runRequestNeverClears` - the processor never acknowledges a start.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/machine.h"

namespace sim {

class Processor : public MmioDevice {
 public:
  static constexpr std::uint32_t kWindowSize = 0x40000;

  static constexpr std::uint32_t kControl = 0x30000;
  static constexpr std::uint32_t kIndex = 0x30004;
  static constexpr std::uint32_t kData = 0x3000C;
  static constexpr std::uint32_t kRegister30030 = 0x30030;
  static constexpr std::uint32_t kRegisterBlockFirst = 0x30000;
  static constexpr std::uint32_t kRegisterBlockEnd = 0x30034;

  static constexpr std::uint32_t kControlRun = 0x01;
  static constexpr std::uint32_t kControlRunRequest = 0x04;  // SPCR_RUNFR
  static constexpr std::uint32_t kControlEnable = 0x20;
  static constexpr std::uint32_t kControlReset = 0x40;

  // The internal registers that the reset sequence sets up, and the value it gives them.
  static constexpr std::uint32_t kResetRegisterFirst = 0x500;
  static constexpr std::uint32_t kResetRegisterCount = 8;
  static constexpr std::uint32_t kResetRegisterValue = 0xFFFF;

  // From a start request to SPCR_RUNFR clearing: the firmware's start-up code.
  static constexpr std::uint64_t kStartLatencyNs = 40000;

  struct Area {
    std::uint32_t offset;
    std::uint32_t length;
  };

  explicit Processor(Machine& machine);

  std::uint32_t Read32(std::uint32_t offset) override;
  void Write32(std::uint32_t offset, std::uint32_t value) override;

  // Fault hook and timing, set before the run.
  // Records the control register, as a read shows it, in the machine's trace: its value now
  // and the acknowledgement of a start already scheduled (after every write of it).
  void AfterAccess(std::uint32_t offset, bool write) override;
  void RecordSignals() const;

  bool runRequestNeverClears = false;
  std::uint64_t startLatencyNs = kStartLatencyNs;
  std::vector<Area> imageAreas = {{0x00000, 0x3000}, {0x10000, 0x3800}, {0x20000, 0x7000}};

  // State, as of the machine's current virtual time.
  bool running() const;
  bool inReset() const { return inReset_; }
  bool resetDone() const;
  bool imagePresent() const;
  // Whether a start request is waiting to be acknowledged (SPCR_RUNFR reads 1).
  bool startPending() const;
  std::uint32_t startRequests() const { return startRequests_; }
  // The control register as a read would return it now.
  std::uint32_t control() const;
  std::uint32_t InternalRegister(std::uint32_t index) const;

  // Memory words by byte offset (the two low bits are ignored). `Word` reads one; `PokeWord`
  // stores one as the processor itself would, not through the window (it does not count
  // towards the image being present).
  std::uint32_t Word(std::uint32_t offset) const;
  void PokeWord(std::uint32_t offset, std::uint32_t value);
  // Whether the word at `offset` has been written through the window since power-on.
  bool WordWritten(std::uint32_t offset) const;

 private:
  static bool InRegisterBlock(std::uint32_t offset) {
    return offset >= kRegisterBlockFirst && offset < kRegisterBlockEnd;
  }
  void WriteControl(std::uint32_t value);
  void Stop();

  Machine& machine_;
  std::vector<std::uint32_t> memory_;
  std::vector<bool> written_;
  std::map<std::uint32_t, std::uint32_t> internal_;  // internal registers by index, 0 unless written

  std::uint32_t control_ = 0;  // as last written, SPCR_RUNFR aside
  std::uint32_t index_ = 0;
  std::uint32_t register30030_ = 0;
  bool inReset_ = false;
  bool released_ = false;      // a reset has been asserted and released since power-on
  bool requestPending_ = false;  // a start request was made since the last reset
  bool ackScheduled_ = false;    // and the processor acknowledges it at ackAt_
  std::uint64_t ackAt_ = 0;
  bool runScheduled_ = false;    // the processor runs from runFrom_ on
  std::uint64_t runFrom_ = 0;
  std::uint32_t startRequests_ = 0;
};

}  // namespace sim
