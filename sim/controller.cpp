#include "sim/controller.h"

#include <algorithm>

#include "sim/ac97_codec.h"

namespace sim {

namespace {

constexpr std::uint64_t kNsPerSecond = 1000000000ull;
constexpr std::uint32_t kFifoIndexMask = 0xFF;
constexpr std::uint32_t kLinkAddressMask = 0x7F;  // the address slot carries 7 bits
constexpr std::uint32_t kLinkDataMask = 0xFFFF;   // the data slot carries 16 bits

}  // namespace

Controller::Controller(Machine& machine, Ac97Codec& codec) : machine_(machine), codec_(codec) {
  fifo_.fill(kFifoPowerOnPattern);
}

std::uint64_t Controller::FrameStart(std::uint64_t frame) const {
  return linkSince_ + frame * kNsPerSecond / kFramesPerSecond;
}

std::uint64_t Controller::CodecReadyAt() const {
  if (!linkRunning_ || faults.codecReadyNever) return kNever;
  return linkSince_ + kCodecReadyNs + faults.codecReadyLateNs;
}

std::uint64_t Controller::SlotsValidAt() const {
  const std::uint64_t ready = CodecReadyAt();
  if (!slotsEnabled_ || ready == kNever) return kNever;
  return std::max(slotsEnabledSince_, ready) + kSlotValidFrames * kNsPerSecond / kFramesPerSecond;
}

void Controller::DeliverReadData(std::uint64_t now) {
  if (now < readDataAt_) return;
  Reg(kCodecReadData) = readData_;
  readDataArrived_ = true;
  readDataAt_ = kNever;
}

void Controller::EvaluateLink(std::uint64_t now) {
  const bool running = phase_ == Phase::kSync && (Reg(kSerialControl) & kSerialEnable) != 0 &&
                       Reg(kSerialConfig1) != 0 && Reg(kSerialConfig2) != 0 && Reg(kSerialConfig3) != 0;
  if (running && !linkRunning_) {
    linkRunning_ = true;
    linkSince_ = now;
  } else if (!running && linkRunning_) {
    linkRunning_ = false;
    // A transfer in flight never finishes, and an answer on its way is lost.
    if (now < commandBusyUntil_) commandBusyUntil_ = kNever;
    readDataAt_ = kNever;
  }
}

void Controller::WriteCodecControl(std::uint32_t value, std::uint64_t now) {
  DeliverReadData(now);
  if ((value & kCodecReset) == 0) {
    phase_ = Phase::kReset;
    // The reset clears the command engine.
    commandBusyUntil_ = 0;
    readDataAt_ = kNever;
  } else if (phase_ == Phase::kReset) {
    phase_ = (value & kLinkSync) != 0 ? Phase::kTestMode : Phase::kOutOfReset;
    codec_.ColdReset();
  } else if (phase_ == Phase::kOutOfReset && (value & kLinkSync) != 0) {
    phase_ = Phase::kSync;
  } else if (phase_ == Phase::kSync && (value & kLinkSync) == 0) {
    phase_ = Phase::kOutOfReset;
  }
  if ((value & kSlotsEnable) == 0) {
    slotsEnabled_ = false;
  } else if (!slotsEnabled_) {
    slotsEnabled_ = true;
    slotsEnabledSince_ = now;
  }
  Reg(kCodecControl) = value & ~kCommandBusy;
  EvaluateLink(now);
  if ((value & kCommandBusy) != 0) StartCommand((value & kCommandRead) != 0, now);
}

void Controller::StartCommand(bool read, std::uint64_t now) {
  if (now < commandBusyUntil_) return;
  ++codecAccesses_;
  transfer_ = kTransferActive | (read ? kTransferRead : 0u) | (Reg(kCodecAddress) & kLinkAddressMask);
  if (faults.codecBusyStuckFrom != 0 && codecAccesses_ >= faults.codecBusyStuckFrom) {
    commandBusyUntil_ = kNever;
    return;
  }
  if (now < CodecReadyAt()) {
    commandBusyUntil_ = kNever;
    return;
  }
  const std::uint64_t frame = (now - linkSince_) * kFramesPerSecond / kNsPerSecond + 1;
  commandBusyUntil_ = FrameStart(frame) + kSlot2EndNs + faults.codecBusyExtraNs;
  const auto index = static_cast<std::uint8_t>(Reg(kCodecAddress) & kLinkAddressMask);
  if (!read) {
    codec_.Write(index, static_cast<std::uint16_t>(Reg(kCodecWriteData) & kLinkDataMask));
  } else if (!faults.readDataNever) {
    readData_ = codec_.Read(index);
    readDataAt_ = std::max(commandBusyUntil_, FrameStart(frame + 1) + kSlot2EndNs);
  }
}

std::uint32_t Controller::Read32(std::uint32_t offset) {
  const std::uint64_t now = machine_.now();
  DeliverReadData(now);
  switch (offset) {
    case kFifoStatus: return (now < fifoBusyUntil_ ? kFifoBusy : 0) | (fifoOverrun_ ? kFifoOverrun : 0);
    case kCodecControl: return Reg(kCodecControl) | (now < commandBusyUntil_ ? kCommandBusy : 0);
    case kCodecStatus:
      return (now >= CodecReadyAt() ? kCodecReady : 0) | (readDataArrived_ ? kReadDataArrived : 0);
    case kSlotStatus: return now >= SlotsValidAt() ? faults.slotValidBits : 0;
    case kCodecReadData: readDataArrived_ = false; return Reg(kCodecReadData);
    default: return Reg(offset);
  }
}

void Controller::RecordSignals() {
  Trace& trace = machine_.trace;
  if (!trace.enabled) return;
  const std::uint64_t now = machine_.now();
  const std::uint64_t ready = CodecReadyAt();
  const std::uint64_t valid = SlotsValidAt();
  const bool busy = now < commandBusyUntil_;
  trace.SetSignal(Signal::kFifoBusy, 0, now, now < fifoBusyUntil_ ? 1u : 0u, {{fifoBusyUntil_, 0}});
  trace.SetSignal(Signal::kCodecReady, 0, now, now >= ready ? 1u : 0u, {{ready, 1}});
  trace.SetSignal(Signal::kSlotValid, 0, now, now >= valid ? faults.slotValidBits : 0u, {{valid, faults.slotValidBits}});
  trace.SetSignal(Signal::kCodecBusy, 0, now, busy ? 1u : 0u, {{commandBusyUntil_, 0}});
  trace.SetSignal(Signal::kCodecTransfer, 0, now, busy ? transfer_ : 0u, {{commandBusyUntil_, 0}});
  trace.SetSignal(Signal::kReadDataArrived, 0, now, readDataArrived_ || now >= readDataAt_ ? 1u : 0u,
                  {{readDataAt_, 1}});
}

void Controller::AfterAccess(std::uint32_t offset, bool write) {
  RecordSignals();
  // The codec changes only through a write of the codec control register (a reset, a command).
  if (write && offset == kCodecControl) codec_.RecordSignals();
}

void Controller::Write32(std::uint32_t offset, std::uint32_t value) {
  const std::uint64_t now = machine_.now();
  switch (offset) {
    case kFifoStatus:
    case kCodecStatus:
    case kSlotStatus:
    case kCodecReadData: return;  // read-only
    case kCodecControl: WriteCodecControl(value, now); return;
    case kFifoCommand:
      Reg(offset) = value;
      if (value != kFifoStore || (Reg(kSerialControl) & kFifoEnable) == 0) return;
      fifoOverrun_ = now < fifoBusyUntil_;
      if (fifoOverrun_) return;
      {
        const std::uint32_t index = Reg(kFifoIndex) & kFifoIndexMask;
        if (faults.stuckFifoEntry == static_cast<int>(index)) {
          fifoBusyUntil_ = kNever;
          return;
        }
        fifo_[index] = Reg(kFifoData);
        fifoBusyUntil_ = now + kFifoEntryNs;
      }
      return;
    default:
      Reg(offset) = value;
      if (offset == kSerialControl || offset == kSerialConfig1 || offset == kSerialConfig2 || offset == kSerialConfig3) {
        EvaluateLink(now);
      }
      return;
  }
}

}  // namespace sim
