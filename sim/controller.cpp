/*
 * Answers register accesses by turning stored deadlines into status bits: operations such as a
 * FIFO store or a codec transfer save the virtual time at which they end, and a read compares it
 * with the machine's clock. Just two things run as scheduled events, the codec taking a command
 * and its waking from a warm reset. A generation counter guards each, since a reset, a stopped
 * link or a newer pulse must turn an event already queued into a no-op. A codec control write
 * settles reset and SYNC first, then the slots, then the link, and starts a command last, because
 * each step relies on the state left by the one before. The deadline kNever stands for "does not
 * happen".
 */
#include "sim/controller.h"

#include <algorithm>
#include <cstdio>

#include "sim/ac97_codec.h"

namespace sim {

namespace {

constexpr std::uint64_t kNsPerSecond = 1000000000ull;
constexpr std::uint32_t kFifoIndexMask = 0xFF;
constexpr std::uint32_t kLinkAddressMask = 0x7F;  // the address slot carries 7 bits
constexpr std::uint32_t kLinkDataMask = 0xFFFF;   // the data slot carries 16 bits

}  // namespace

// The table's reset values leave the codec control register with bit 0 set, which has to agree
// with the initial phase_ of kOutOfReset.
Controller::Controller(Machine& machine, Ac97Codec& codec) : machine_(machine), codec_(codec) {
  fifo_.fill(kFifoPowerOnPattern);
  for (const Register& r : kRegisters) Reg(r.offset) = r.reset;
}

bool Controller::Defined(std::uint32_t offset) { return FindRegister(kRegisters, offset) != nullptr; }

// An undefined offset gives false here, so WriteRegister has to test Defined first.
bool Controller::ReadOnly(std::uint32_t offset) {
  const Register* r = FindRegister(kRegisters, offset);
  return r != nullptr && !r->takesWrites();
}

void Controller::Report(std::uint32_t offset, const std::string& reason, Basis basis) {
  machine_.ReportViolation("controller", offset, reason, basis);
}

// Reports only; the caller stores the value whatever the outcome. For example 0x31 written to
// 0x400 is reported for bit 0x1, as only 0x30 is described.
void Controller::CheckValue(std::uint32_t offset, std::uint32_t value) {
  char reason[128];
  if (offset == kSerialControl || offset == kCodecControl) {
    const std::uint32_t defined = offset == kSerialControl ? kSerialControlBits : kCodecControlBits;
    if ((value & ~defined) == 0) return;
    std::snprintf(reason, sizeof reason, "register 0x%03X written 0x%X: bits 0x%X are not described (the model's reading)",
                  offset, value, value & ~defined);
    Report(offset, reason, Basis::kModel);
    return;
  }
  for (const LinkValues& l : kLinkValues) {
    // 0 passes for each link register, being its reset value; a register without an entry in the
    // table runs through the loop unreported.
    if (l.offset != offset || value == 0) continue;
    if (std::find(l.values, l.values + l.count, value) != l.values + l.count) return;
    std::snprintf(reason, sizeof reason,
                  "register 0x%03X written 0x%X, a value its description does not give it (the model's reading)", offset,
                  value);
    Report(offset, reason, Basis::kModel);
  }
}

// Zero is the only sign of "unprogrammed", so software that writes 0 explicitly is reported as
// well.
void Controller::RequireProgrammed(std::uint32_t offset, const char* when) {
  if (Reg(offset) != 0) return;
  char reason[96];
  std::snprintf(reason, sizeof reason, "register 0x%03X left unprogrammed %s", offset, when);
  Report(offset, reason, Basis::kModel);
}

std::uint64_t Controller::FrameStart(std::uint64_t frame) const {
  // Multiplying before dividing keeps the rounding from adding up: frame 3 starts at 62500 ns,
  // where three rounded frames of 20833 ns would give 62499.
  return linkSince_ + frame * kNsPerSecond / kFramesPerSecond;
}

bool Controller::CodecLinkPowered() const { return !codec_.LinkPoweredDown(); }

// Worked out afresh at each call, so a link that restarts or a codec that wakes moves the moment
// by moving linkSince_, with no stored deadline to correct.
std::uint64_t Controller::CodecReadyAt() const {
  if (!linkRunning_ || faults.codecReadyNever || !CodecLinkPowered()) return kNever;
  return linkSince_ + kCodecReadyNs + faults.codecReadyLateNs;
}

std::uint64_t Controller::SlotsValidAt(std::uint64_t frames) const {
  const std::uint64_t ready = CodecReadyAt();
  const std::uint64_t adc = codec_.AdcDataFrom();
  // kNever has to be caught before the sum below: it is the largest 64-bit value, and adding
  // frames to it would wrap to a small time that reads as already valid.
  if (!slotsEnabled_ || ready == kNever || adc == Ac97Codec::kNever) return kNever;
  return std::max({slotsEnabledSince_, ready, adc}) + frames * kNsPerSecond / kFramesPerSecond;
}

std::uint32_t Controller::SlotStatus() const {
  const std::uint64_t now = machine_.now();
  // Bit 0 is slot 3's tag bit, bit 1 slot 4's; any other bit a fault shows comes with slot 4.
  std::uint32_t bits = 0;
  if (now >= SlotsValidAt(kSlot3ValidFrames)) bits |= kIsv3;
  if (now >= SlotsValidAt(kSlot4ValidFrames)) bits |= ~kIsv3;
  return bits & faults.slotValidBits;
}

void Controller::StartWarmReset(std::uint64_t now) {
  const std::uint64_t frame = kNsPerSecond / kFramesPerSecond;
  // The frame that carried the power-down write ends within a frame of it; four more follow.
  const std::uint64_t allowedFrom = codec_.LinkPoweredDownAt() + (kWarmResetAfterFrames + 1) * frame;
  // A frame is 20833 ns here, so SYNC is accepted from 104165 ns after the power-down. An earlier
  // pulse leaves warmPending_ clear and schedules nothing; software has to lower SYNC and raise it
  // again.
  if (now < allowedFrom) {
    char reason[128];
    std::snprintf(reason, sizeof reason,
                  "warm reset %llu ns after the codec powered its link down; AC'97 wakes it only four frames after",
                  static_cast<unsigned long long>(now - codec_.LinkPoweredDownAt()));
    Report(kCodecControl, reason, Basis::kStandard);
    return;
  }
  syncHighSince_ = now;
  warmPending_ = true;
  // The number tells pulses apart. With SYNC raised at 0, dropped at 400 ns and raised again at
  // 600 ns, the event at 1000 ns finds a newer generation and does nothing; the one at 1600 ns
  // wakes the codec.
  const std::uint64_t generation = ++warmGeneration_;
  machine_.Schedule(now + kWarmResetSyncNs, [this, generation] {
    if (generation != warmGeneration_ || !warmPending_) return;
    warmPending_ = false;
    codec_.WarmReset();
    // The link's frames start once the codec's bit clock runs again.
    if (linkRunning_) linkSince_ = machine_.now();
    // The wake comes from an event and not from a register access, so the changed signals are
    // recorded here.
    RecordSignals();
    codec_.RecordSignals();
  });
}

// Moves a due answer into the read-data register. No event does this, so code that looks at the
// register or the arrived flag, or that may drop an answer, must call it first.
void Controller::DeliverReadData(std::uint64_t now) {
  if (now < readDataAt_) return;
  Reg(kCodecReadData) = readData_;
  readDataArrived_ = true;
  readDataAt_ = kNever;
}

// Makes the queued codec event do nothing and forgets an answer still on its way.
// commandBusyUntil_ is left to the caller: a reset clears it, a stopped link makes it kNever.
void Controller::DropCommand() {
  ++commandGeneration_;
  readDataAt_ = kNever;
}

void Controller::EvaluateLink(std::uint64_t now) {
  const bool running = phase_ == Phase::kSync && (Reg(kSerialControl) & kSerialEnable) != 0 &&
                       Reg(kSerialConfig1) != 0 && Reg(kSerialConfig2) != 0 && Reg(kSerialConfig3) != 0;
  // Acts on changes only, so rewriting a serial register with another nonzero value while the link
  // runs does not restart its frames or delay Codec Ready again.
  if (running && !linkRunning_) {
    linkRunning_ = true;
    linkSince_ = now;
    RequireProgrammed(kRegister4D8, "when the link starts");
    RequireProgrammed(kRegister420, "when the link starts");
  } else if (!running && linkRunning_) {
    linkRunning_ = false;
    // A transfer in flight never finishes, and an answer on its way is lost.
    if (now < commandBusyUntil_) commandBusyUntil_ = kNever;
    DropCommand();
  }
}

void Controller::WriteCodecControl(std::uint32_t value, std::uint64_t now) {
  // An answer that is already due must be latched before the reset below, or a link that stops,
  // can discard it.
  DeliverReadData(now);
  if ((value & kCodecReset) == 0) {
    // Further writes with bit 0 clear do not restart the pulse; its length counts from the first
    // one.
    if (phase_ != Phase::kReset) resetLowSince_ = now;
    phase_ = Phase::kReset;
    warmPending_ = false;
    // The reset clears the command engine.
    commandBusyUntil_ = 0;
    DropCommand();
  } else if (phase_ == Phase::kReset) {
    // No branch below matches kTestMode, so the codec leaves it only through another write with
    // bit 0 clear.
    phase_ = (value & kLinkSync) != 0 ? Phase::kTestMode : Phase::kOutOfReset;
    // Low at 5000 ns and released at 5800 ns is an 800 ns pulse: it is reported and ColdReset is
    // skipped, yet the phase has moved on and the link can start.
    if (now - resetLowSince_ < kMinResetPulseNs) {
      char reason[96];
      std::snprintf(reason, sizeof reason, "codec reset pulse of %llu ns, shorter than the codec's 1 us minimum",
                    static_cast<unsigned long long>(now - resetLowSince_));
      Report(kCodecControl, reason, Basis::kStandard);
    } else {
      codec_.ColdReset();
    }
    if (phase_ == Phase::kTestMode) {
      Report(kCodecControl, "SYNC raised in the write that releases the codec's reset; the codec enters its test mode",
             Basis::kStandard);
    }
  } else if (phase_ == Phase::kOutOfReset && (value & kLinkSync) != 0) {
    phase_ = Phase::kSync;
    // SYNC held high with the link powered down (no bit clock): a warm reset.
    if (codec_.LinkPoweredDown()) StartWarmReset(now);
  } else if (phase_ == Phase::kSync && (value & kLinkSync) == 0) {
    phase_ = Phase::kOutOfReset;
    // warmPending_ is still set only if the wake event has not run; clearing it makes that event
    // return without waking the codec.
    if (warmPending_ && now - syncHighSince_ < kWarmResetSyncNs) {
      warmPending_ = false;
      char reason[128];
      std::snprintf(reason, sizeof reason, "warm reset SYNC pulse of %llu ns, shorter than AC'97's 1 us",
                    static_cast<unsigned long long>(now - syncHighSince_));
      Report(kCodecControl, reason, Basis::kStandard);
    }
  }
  if ((value & kSlotsEnable) == 0) {
    slotsEnabled_ = false;
  } else if (!slotsEnabled_) {
    slotsEnabled_ = true;
    // Taken only when bit 2 rises, so later writes that keep it set, such as codec commands, do
    // not restart the slots' delay.
    slotsEnabledSince_ = now;
    RequireProgrammed(kRegister428, "when the audio slots are enabled");
    RequireProgrammed(kRegister42C, "when the audio slots are enabled");
    const auto stored = static_cast<std::size_t>(std::count(fifoStored_.begin(), fifoStored_.end(), true));
    if (stored < kFifoEntries) {
      char reason[96];
      std::snprintf(reason, sizeof reason, "audio slots enabled with %zu FIFO entries never cleared",
                    kFifoEntries - stored);
      Report(kCodecControl, reason, Basis::kModel);
    }
  }
  // The busy bit is left out of the stored word because ReadRegister derives it from
  // commandBusyUntil_; stored, it would read 1 for good.
  Reg(kCodecControl) = value & ~kCommandBusy;
  // Must come before StartCommand, which needs linkRunning_ and linkSince_ as this write leaves
  // them.
  EvaluateLink(now);
  if ((value & kCommandBusy) != 0) StartCommand((value & kCommandRead) != 0, now);
}

void Controller::StartCommand(bool read, std::uint64_t now) {
  // With commandBusyUntil_ at kNever this refuses every command until a reset sets it back to 0.
  if (now < commandBusyUntil_) {
    Report(kCodecControl, "codec command written while the previous one is in progress; it is ignored", Basis::kModel);
    return;
  }
  // Counts commands that are then stuck or not sent too; codecBusyStuckFrom is compared with this
  // count.
  ++codecAccesses_;
  transfer_ = kTransferActive | (read ? kTransferRead : 0u) | (Reg(kCodecAddress) & kLinkAddressMask);
  if ((Reg(kCodecAddress) & ~kLinkAddressMask) != 0) {
    Report(kCodecAddress, "codec address register has bits above the 7-bit index; the link sends the low 7",
           Basis::kStandard);
  }
  if (!read && (Reg(kCodecWriteData) & ~kLinkDataMask) != 0) {
    Report(kCodecWriteData, "codec write data has reserved bits 16-31 set; the data slot carries 16 bits",
           Basis::kStandard);
  }
  RequireProgrammed(kRegister468, "at a codec command");
  if (faults.codecBusyStuckFrom != 0 && codecAccesses_ >= faults.codecBusyStuckFrom) {
    commandBusyUntil_ = kNever;
    return;
  }
  // CodecReadyAt gives kNever while the link is stopped, so this catches that case too, and the
  // frame arithmetic below can rely on a valid linkSince_.
  if (now < CodecReadyAt()) {
    Report(kCodecControl, "codec command before Codec Ready; it is never sent", Basis::kStandard);
    commandBusyUntil_ = kNever;
    return;
  }
  // The + 1 picks the next frame even for a write exactly on a frame's start. A command 250000 ns
  // after linkSince_ gives 12 + 1 = 13: that frame starts at 270833 ns and its slot 2 ends at
  // 275390 ns.
  const std::uint64_t frame = (now - linkSince_) * kFramesPerSecond / kNsPerSecond + 1;
  const std::uint64_t slot2End = FrameStart(frame) + kSlot2EndNs;
  // The extra time lengthens only the busy bit; the codec still takes the access at slot2End.
  commandBusyUntil_ = slot2End + faults.codecBusyExtraNs;
  // Index and data are copied now, so software may rewrite both registers before the slots go out
  // without changing this command.
  const auto index = static_cast<std::uint8_t>(Reg(kCodecAddress) & kLinkAddressMask);
  const auto data = static_cast<std::uint16_t>(Reg(kCodecWriteData) & kLinkDataMask);
  const std::uint64_t generation = ++commandGeneration_;
  // The answer comes one frame after the command, but not before busy clears. For the command in
  // frame 13 that is 291666 + 4557 = 296223 ns after linkSince_.
  if (read) readDataAt_ = faults.readDataNever ? kNever : std::max(commandBusyUntil_, FrameStart(frame + 1) + kSlot2EndNs);
  // A codec that never answers a read has nothing to show for it.
  const bool answered = !read || !faults.readDataNever;
  const std::ptrdiff_t traced = answered ? codec_.TraceAccess(read, index, read ? 0 : data) : -1;
  machine_.Schedule(slot2End, [this, generation, read, index, data, traced] {
    // A reset or a stopped link since the command was written: the slots never went out.
    if (generation != commandGeneration_) return;
    if (!read) {
      codec_.Take(index, data);
    } else if (!faults.readDataNever) {
      const std::uint16_t value = codec_.Sample(index);
      // Held back in readData_ until readDataAt_ passes. Index 0x26 with value 0x000F gives
      // 0x0026000F.
      readData_ = (static_cast<std::uint32_t>(index) << kReadDataIndexShift) | value;
      machine_.trace.SetValue(traced, value);
    }
    // The codec's registers as they are from this slot on.
    if (!read) codec_.RecordSignals();
  });
}

std::uint32_t Controller::Read32(std::uint32_t offset) {
  const std::uint32_t value = ReadRegister(offset);
  log_.Carried(machine_.trace, machine_.now(), offset, value, false);
  return value;
}

std::uint32_t Controller::ReadRegister(std::uint32_t offset) {
  const std::uint64_t now = machine_.now();
  DeliverReadData(now);
  if (!Defined(offset)) {
    Report(offset, "read of an offset the controller does not define", Basis::kModel);
    return 0;
  }
  switch (offset) {
    case kFifoStatus: return (now < fifoBusyUntil_ ? kFifoBusy : 0) | (fifoOverrun_ ? kFifoOverrun : 0);
    case kCodecControl: return Reg(kCodecControl) | (now < commandBusyUntil_ ? kCommandBusy : 0);
    case kCodecStatus:
      return (now >= CodecReadyAt() ? kCodecReady : 0) | (readDataArrived_ ? kReadDataArrived : 0);
    case kSlotStatus: return SlotStatus();
    // The read clears the arrived flag but keeps the data, so a second read returns the same word.
    case kCodecReadData: readDataArrived_ = false; return Reg(kCodecReadData);
    default: return Reg(offset);
  }
}

void Controller::RecordSignals() {
  Trace& trace = machine_.trace;
  if (!trace.enabled) return;
  const std::uint64_t now = machine_.now();
  const std::uint64_t ready = CodecReadyAt();
  const std::uint64_t valid3 = SlotsValidAt(kSlot3ValidFrames);
  const std::uint64_t valid4 = SlotsValidAt(kSlot4ValidFrames);
  const bool busy = now < commandBusyUntil_;
  trace.SetSignal(Signal::kFifoBusy, 0, now, now < fifoBusyUntil_ ? 1u : 0u, {{fifoBusyUntil_, 0}});
  trace.SetSignal(Signal::kCodecReady, 0, now, now >= ready ? 1u : 0u, {{ready, 1}});
  const std::uint32_t isv3 = faults.slotValidBits & kIsv3;
  // A slot whose time has passed is given kNeverNs as its change, since SlotStatus already
  // includes its bits.
  trace.SetSignal(Signal::kSlotValid, 0, now, SlotStatus(),
                  {{now < valid3 ? valid3 : kNeverNs, isv3}, {now < valid4 ? valid4 : kNeverNs, faults.slotValidBits}});
  trace.SetSignal(Signal::kCodecBusy, 0, now, busy ? 1u : 0u, {{commandBusyUntil_, 0}});
  trace.SetSignal(Signal::kCodecTransfer, 0, now, busy ? transfer_ : 0u, {{commandBusyUntil_, 0}});
  // An answer may be due while no access has latched it yet, so the deadline is tested beside the
  // flag.
  trace.SetSignal(Signal::kReadDataArrived, 0, now, readDataArrived_ || now >= readDataAt_ ? 1u : 0u,
                  {{readDataAt_, 1}});
}

void Controller::AfterAccess(std::uint32_t offset, bool write) {
  RecordSignals();
  // The codec changes only through a write of the codec control register (a reset, a command).
  if (write && offset == kCodecControl) codec_.RecordSignals();
}

void Controller::Write32(std::uint32_t offset, std::uint32_t value) {
  log_.Carried(machine_.trace, machine_.now(), offset, value, true);
  WriteRegister(offset, value);
}

void Controller::WriteRegister(std::uint32_t offset, std::uint32_t value) {
  const std::uint64_t now = machine_.now();
  // This test also protects Reg, which indexes its array with the offset unchecked.
  if (!Defined(offset)) {
    Report(offset, "write of an offset the controller does not define", Basis::kModel);
    return;
  }
  if (ReadOnly(offset)) {
    Report(offset, "write to a read-only status register", Basis::kModel);
    return;
  }
  CheckValue(offset, value);
  switch (offset) {
    case kCodecControl: WriteCodecControl(value, now); return;
    case kFifoCommand:
      Reg(offset) = value;
      // The command word is stored even when nothing is done. This return comes before the overrun
      // flag is touched, so an ignored command leaves an earlier overrun showing.
      if (value != kFifoStore || (Reg(kSerialControl) & kFifoEnable) == 0) return;
      // One assignment both sets and clears the flag: a lost command raises it, the next one taken
      // lowers it.
      fifoOverrun_ = now < fifoBusyUntil_;
      if (fifoOverrun_) {
        ++fifoCommandsLost_;
        Report(kFifoCommand, "FIFO command written while an entry operation is in progress; the command is lost",
               Basis::kModel);
        return;
      }
      {
        // Only the low 8 bits count, so index 0x105 names entry 5.
        const std::uint32_t index = Reg(kFifoIndex) & kFifoIndexMask;
        if (faults.stuckFifoEntry == static_cast<int>(index)) {
          // The entry keeps its old content, and as busy never ends, later store commands are lost
          // as overruns.
          fifoBusyUntil_ = kNever;
          return;
        }
        fifo_[index] = Reg(kFifoData);
        fifoStored_[index] = true;
        // The entry is written at once and only the busy time is modelled. At the default 651 ns,
        // after a store at 10000 ns a command at 10600 is lost and one at 10651 is taken.
        fifoBusyUntil_ = now + fifoEntryNs;
      }
      return;
    default:
      Reg(offset) = value;
      // These four registers, with the codec control register, decide whether the link runs, so a
      // write to one of them has to re-evaluate it.
      if (offset == kSerialControl || offset == kSerialConfig1 || offset == kSerialConfig2 || offset == kSerialConfig3) {
        EvaluateLink(now);
      }
      return;
  }
}

}  // namespace sim
