#include "sim/processor.h"

namespace sim {

Processor::Processor(Machine& machine)
    : machine_(machine), memory_(kWindowSize / 4, 0), written_(kWindowSize / 4, false) {}

std::uint32_t Processor::Read32(std::uint32_t offset) {
  if (offset >= kWindowSize) return 0;
  if (!InRegisterBlock(offset)) return memory_[offset / 4];
  switch (offset) {
    case kControl: return control();
    case kIndex: return index_;
    case kData: return InternalRegister(index_);
    case kRegister30030: return register30030_;
    default: return 0;
  }
}

void Processor::Write32(std::uint32_t offset, std::uint32_t value) {
  if (offset >= kWindowSize) return;
  if (!InRegisterBlock(offset)) {
    memory_[offset / 4] = value;
    written_[offset / 4] = true;
    return;
  }
  switch (offset) {
    case kControl: WriteControl(value); break;
    case kIndex: index_ = value; break;
    case kData:
      // Held in reset, the internal registers keep their reset values.
      if (!inReset_) internal_[index_] = value;
      break;
    case kRegister30030: register30030_ = value; break;
    default: break;
  }
}

void Processor::Stop() {
  runScheduled_ = false;
  ackScheduled_ = false;
}

void Processor::WriteControl(std::uint32_t value) {
  const std::uint64_t now = machine_.now();
  // A request already acknowledged is over: stopping afterwards does not bring it back.
  if (ackScheduled_ && now >= ackAt_) {
    requestPending_ = false;
    ackScheduled_ = false;
  }
  control_ = value & ~kControlRunRequest;
  if ((value & kControlReset) != 0) {
    inReset_ = true;
    released_ = false;
    requestPending_ = false;
    Stop();
    internal_.clear();
    return;
  }
  if (inReset_) {
    if ((value & kControlEnable) == 0) return;  // still held in reset
    inReset_ = false;
    released_ = true;
  }
  const bool runEnabled = (value & kControlRun) != 0 && (value & kControlEnable) != 0;
  if (!runEnabled) Stop();
  if ((value & kControlRunRequest) == 0) return;

  ++startRequests_;
  requestPending_ = true;
  if (runEnabled && resetDone() && imagePresent() && !runRequestNeverClears) {
    ackScheduled_ = true;
    ackAt_ = now + startLatencyNs;
    if (!running()) {
      runScheduled_ = true;
      runFrom_ = ackAt_;
    }
  } else {
    // Not in a state to run: the request stays unanswered.
    Stop();
  }
}

void Processor::AfterAccess(std::uint32_t offset, bool write) {
  if (write && offset == kControl) RecordSignals();
}

void Processor::RecordSignals() const {
  if (!machine_.trace.enabled) return;
  const bool acknowledged = startPending() && ackScheduled_;
  machine_.trace.SetSignal(Signal::kProcControl, 0, machine_.now(), control(),
                           {{acknowledged ? ackAt_ : kNeverNs, control_}});
}

bool Processor::running() const { return runScheduled_ && machine_.now() >= runFrom_; }

bool Processor::resetDone() const {
  if (!released_ || inReset_) return false;
  for (std::uint32_t i = 0; i < kResetRegisterCount; ++i) {
    if (InternalRegister(kResetRegisterFirst + i) != kResetRegisterValue) return false;
  }
  return true;
}

bool Processor::imagePresent() const {
  for (const Area& area : imageAreas) {
    for (std::uint32_t offset = area.offset; offset < area.offset + area.length; offset += 4) {
      if (!WordWritten(offset)) return false;
    }
  }
  return true;
}

bool Processor::startPending() const {
  return requestPending_ && !(ackScheduled_ && machine_.now() >= ackAt_);
}

std::uint32_t Processor::control() const { return control_ | (startPending() ? kControlRunRequest : 0u); }

std::uint32_t Processor::InternalRegister(std::uint32_t index) const {
  const auto it = internal_.find(index);
  return it == internal_.end() ? 0u : it->second;
}

std::uint32_t Processor::Word(std::uint32_t offset) const {
  return offset < kWindowSize ? memory_[offset / 4] : 0u;
}

void Processor::PokeWord(std::uint32_t offset, std::uint32_t value) {
  if (offset < kWindowSize) memory_[offset / 4] = value;
}

bool Processor::WordWritten(std::uint32_t offset) const { return offset < kWindowSize && written_[offset / 4]; }

}  // namespace sim
