#include "sim/processor.h"

namespace sim {

namespace {

std::uint32_t LittleEndianWord(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr std::size_t kEntryBytes = 8;

}  // namespace

Processor::Processor(Machine& machine)
    : machine_(machine),
      memory_(new std::uint32_t[kWindowSize / 4]),
      held_(kWindowSize / 4, false),
      written_(kWindowSize / 4, false),
      inImage_(kWindowSize / 4, false),
      imageValue_(new std::uint32_t[kWindowSize / 4]),
      loaded_(kWindowSize / 4, false) {}

std::uint32_t Processor::PowerOnWord(std::uint32_t offset) {
  std::uint32_t x = (offset / 4 + 1) * 0x9E3779B9u ^ kPowerOnSeed;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

bool Processor::ExpectImage(const std::uint8_t* bytes, std::size_t size) {
  areas_.clear();
  inImage_.assign(kWindowSize / 4, false);
  imageWords_ = 0;
  // The table has n entries when its 8 x n bytes and the n segments fill the bytes exactly.
  std::size_t entries = 0;
  std::uint64_t lengths = 0;
  for (std::size_t n = 1; kEntryBytes * n <= size; ++n) {
    lengths += LittleEndianWord(bytes + kEntryBytes * (n - 1) + 4);
    if (kEntryBytes * n + lengths == size) {
      entries = n;
      break;
    }
    if (kEntryBytes * n + lengths > size) break;
  }
  if (entries == 0) return false;
  std::vector<Area> areas;
  for (std::size_t n = 0; n < entries; ++n) {
    const Area a{LittleEndianWord(bytes + kEntryBytes * n), LittleEndianWord(bytes + kEntryBytes * n + 4)};
    if (static_cast<std::uint64_t>(a.offset) + a.length > kRegisterBlockFirst) return false;
    areas.push_back(a);
  }
  const std::uint8_t* segment = bytes + kEntryBytes * entries;
  for (const Area& a : areas) {
    for (std::uint32_t p = 0; p + 4 <= a.length; p += 4) {
      const std::uint32_t word = (a.offset + p) / 4;
      if (!inImage_[word]) ++imageWords_;
      inImage_[word] = true;
      imageValue_[word] = LittleEndianWord(segment + p);
    }
    segment += a.length;
  }
  areas_ = areas;
  // Words count as loaded from the moment the image is given.
  loaded_.assign(kWindowSize / 4, false);
  loadedWords_ = 0;
  return true;
}

void Processor::Report(std::uint32_t offset, const char* reason) { machine_.ReportViolation("processor", offset, reason); }

std::uint32_t Processor::Read32(std::uint32_t offset) {
  if (offset >= kWindowSize) return 0;
  if (!InRegisterBlock(offset)) return Stored(offset / 4);
  switch (offset) {
    case kControl: return control();
    case kIndex: return index_;
    case kData: return InternalRegister(index_);
    case kRegister30030: return register30030_;
    default: Report(offset, "read of a processor register offset that is not defined"); return 0;
  }
}

void Processor::Write32(std::uint32_t offset, std::uint32_t value) {
  if (offset >= kWindowSize) return;
  if (!InRegisterBlock(offset)) {
    const std::uint32_t word = offset / 4;
    Store(word, value);
    written_[word] = true;
    if (inImage_[word] && imageValue_[word] == value && !loaded_[word]) {
      loaded_[word] = true;
      ++loadedWords_;
    }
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
    default: Report(offset, "write of a processor register offset that is not defined"); break;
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
    resetDone_ = false;
    requestPending_ = false;
    Stop();
    internal_.clear();
    return;
  }
  if (inReset_) {
    if ((value & kControlEnable) == 0) return;  // still held in reset
    inReset_ = false;
    resetDone_ = true;
  }
  const bool runEnabled = (value & kControlRun) != 0 && (value & kControlEnable) != 0;
  if (!runEnabled) Stop();
  if ((value & kControlRunRequest) == 0) return;

  ++startRequests_;
  requestPending_ = true;
  if (!resetDone()) Report(kControl, "start requested with the processor not reset since power-on");
  if (!imagePresent()) Report(kControl, "start requested without the firmware image in memory");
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

bool Processor::imagePresent() const {
  return imageWords_ != 0 && loadedWords_ == imageWords_;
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
  return offset < kWindowSize ? Stored(offset / 4) : 0u;
}

void Processor::PokeWord(std::uint32_t offset, std::uint32_t value) {
  if (offset < kWindowSize) Store(offset / 4, value);
}

bool Processor::WordWritten(std::uint32_t offset) const { return offset < kWindowSize && written_[offset / 4]; }

}  // namespace sim
