/*
 * Models a processor behind a memory window: words are stored as written, a small register block
 * is acted on, and a start request is granted or left unanswered. Window accesses pass through
 * log_ to ReadWindow and WriteWindow, and control writes go on to WriteControl. Nothing fires when
 * a start completes: WriteControl stores the times ackAt_ and runFrom_, and running(),
 * startPending() and control() compare them with the machine's clock. ExpectImage has to come
 * before the download, because WriteWindow counts image words as they arrive. Failed conditions
 * for running refuse the start, while CheckStart and CheckWords only report.
 */
#include "sim/processor.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "sim/ac97_codec.h"
#include "sim/controller.h"

namespace sim {

namespace {

// Needs four readable bytes at p. Each byte is widened before its shift, so a top byte of 0x80 or
// more does not shift into the sign bit of an int.
std::uint32_t LittleEndianWord(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr std::size_t kEntryBytes = 8;

// The converter words' ranges, from the register description: rates in hertz, base rate
// 48000; the play rates it computes words for reach 65535 Hz, the capture rates lie between
// 1/9th of the base rate (5334 Hz) and the base rate.
constexpr std::uint64_t kBaseRate = 48000;
constexpr std::uint64_t kHighestPlayRate = 65535;
constexpr std::uint64_t kLowestCaptureRate = 5334;
constexpr std::uint64_t kStepOne = 1ull << 26;     // 26 fraction bits
constexpr std::uint64_t kRatioOne = 1ull << 23;    // 23 fraction bits, two's complement
constexpr std::uint64_t kHalfRateOne = 1ull << 16; // 16 fraction bits
// A remainder R is packed as R mod 200 in the upper half and R div 200 in the lower. For 47999
// that is 199 and 239, so the word is 0x00C700EF; the lower half must stay below 48000 / 200 =
// 240.
constexpr std::uint32_t kRemainderSplit = 200;     // R div 200 below, R mod 200 above
constexpr std::uint32_t kPeriodFlag = 0x800000;
constexpr std::uint32_t kCaptureFixed = 0xFFFF;
constexpr std::uint32_t kSpanLowBits = 0x3FFFF;
constexpr std::uint32_t kSpanLow = 0x80;
constexpr unsigned kSpanShift = 18;
constexpr std::uint32_t kHalfBase = 24000;
constexpr std::uint32_t kPageSize = 0x1000;
constexpr std::uint32_t kHalfPage = 0x800;

// What is wrong with converter word `offset` holding `v` (null: nothing); `period` is 0x134.
const char* ConverterWordFault(std::uint32_t offset, std::uint32_t v, std::uint32_t period) {
  switch (offset) {
    case 0x288:
    case 0x2C8:
      return (v & 0xFFFF) < kBaseRate / kRemainderSplit && (v >> 16) < kRemainderSplit
                 ? nullptr
                 : "not a remainder below 48000 split by 200";
    case 0x2B4:
      // The product is formed in 64 bits, since 65535 x 2^26 does not fit in 32. A step for 48000
      // Hz is 0x4000000, and the limit works out at 91624570.
      return v <= kHighestPlayRate * kStepOne / kBaseRate ? nullptr : "a play step above 65535 Hz / 48000";
    case 0x2D8: {
      const auto ratio = static_cast<std::int32_t>(v);
      // Read as signed, the accepted words run from 0xFF800000 (-1.0) to 0xFFFFFFFF; zero is
      // refused.
      return ratio < 0 && ratio >= -static_cast<std::int32_t>(kRatioOne) ? nullptr
                                                                        : "not a negative ratio of magnitude 1.0 or less";
    }
    case 0x2E0: {
      // The upper 14 bits count periods and the lower 18 must be exactly 0x80, so the smallest
      // valid word is 24 << 18 | 0x80 = 0x600080. The upper limit is 1152000 / 5334, rounded down
      // to 215, plus 1 = 216.
      const std::uint32_t n = v >> kSpanShift;
      return (v & kSpanLowBits) == kSpanLow && n >= 24 && n <= 24 * kBaseRate / kLowestCaptureRate + 1
                 ? nullptr
                 : "not a span of 24 to 216 periods over 0x80";
    }
    case 0x2F4:
      return v >= kStepOne && v <= kBaseRate * kStepOne / kLowestCaptureRate ? nullptr
                                                                             : "not a capture step between 1.0 and 9.0";
    // The zero test has to come first, as it keeps the remainder from dividing by zero.
    case 0x134: return v != 0 && v <= kHalfBase && kHalfBase % v == 0 ? nullptr : "not a divisor of 24000";
    // Judged against whatever 0x134 holds at the start, even if that word is itself at fault: a
    // period of 0x64 requires 0x800064 here.
    case 0x138: return v == (period | kPeriodFlag) ? nullptr : "not the capture period with bit 23 set";
    case 0x13C:
    case 0x344: return v == kCaptureFixed ? nullptr : "not 0xFFFF";
    case 0x340: return v != 0 && v <= 2 * kHalfRateOne ? nullptr : "not a ratio to 24000 of 2.0 or less";
    default: return nullptr;
  }
}

}  // namespace

// The two word arrays are deliberately left uninitialised; held_ and inImage_ say which of their
// entries may be read. Reading memory_ without going through Stored would yield indeterminate
// values.
Processor::Processor(Machine& machine)
    : machine_(machine),
      memory_(new std::uint32_t[kWindowSize / 4]),
      held_(kWindowSize / 4, false),
      written_(kWindowSize / 4, false),
      inImage_(kWindowSize / 4, false),
      imageValue_(new std::uint32_t[kWindowSize / 4]),
      loaded_(kWindowSize / 4, false),
      changed_(kWindowSize / 4, false) {}

// Window words are numbered below 0x10000, so adding kWindowSize to the index draws from a
// separate part of the pattern. The replacement for kSetupValue ensures that SetupReady cannot
// pass on a register nobody has written.
std::uint32_t Processor::InternalPowerOnValue(std::uint32_t index) {
  const std::uint32_t v = PowerOnWord(4 * (index + kWindowSize)) & 0xFFFF;
  return v == kSetupValue ? 0x5A5A : v;
}

bool Processor::IsParameterWord(std::uint32_t offset) {
  const Register* r = FindRegister(kRegisters, offset & ~3u);
  return r != nullptr && r->access == Access::kMemory;
}

// The multiplication binds tighter than the XOR, so word 0 starts from 0x9E3779B9 ^ 0x2545F491 =
// 0xBB728D28. Dividing the offset by 4 gives all four byte offsets of a word the same value.
std::uint32_t Processor::PowerOnWord(std::uint32_t offset) {
  std::uint32_t x = (offset / 4 + 1) * 0x9E3779B9u ^ kPowerOnSeed;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// The previous image is dropped before parsing, so a call that returns false leaves no image at
// all and imagePresent() stays false.
bool Processor::ExpectImage(const std::uint8_t* bytes, std::size_t size) {
  areas_.clear();
  inImage_.assign(kWindowSize / 4, false);
  imageWords_ = 0;
  // The table has n entries when its 8 x n bytes and the n segments fill the bytes exactly.
  std::size_t entries = 0;
  std::uint64_t lengths = 0;
  // Tries each entry count in turn, adding one length per step. With segments of 16 and 4 bytes
  // the size is 36: n = 1 gives 8 + 16 = 24, n = 2 gives 16 + 20 = 36 and matches. The total only
  // grows, so passing the size ends the search; the 64-bit sum keeps huge lengths from wrapping.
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
    // A segment must end at or below the register block at 0x30000. The sum is taken in 64 bits so
    // that an offset near the top of the 32-bit range cannot wrap past the test. All entries are
    // checked before any word is marked.
    if (static_cast<std::uint64_t>(a.offset) + a.length > kRegisterBlockFirst) return false;
    areas.push_back(a);
  }
  const std::uint8_t* segment = bytes + kEntryBytes * entries;
  for (const Area& a : areas) {
    for (std::uint32_t p = 0; p + 4 <= a.length; p += 4) {
      const std::uint32_t word = (a.offset + p) / 4;
      // Where segments overlap, a word is counted once and the later segment's value wins.
      // Counting it twice would put imageWords_ out of reach of loadedWords_, which counts each
      // word once.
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
  changed_.assign(kWindowSize / 4, false);
  changedWords_ = 0;
  return true;
}

void Processor::Report(std::uint32_t offset, const std::string& reason, Basis basis) {
  machine_.ReportViolation("processor", offset, reason, basis);
}

std::uint32_t Processor::Read32(std::uint32_t offset) {
  const std::uint32_t value = ReadWindow(offset);
  log_.Carried(machine_.trace, machine_.now(), offset, value, false);
  return value;
}

// The access is logged before it takes effect, ahead of any violation that WriteWindow reports.
// Read32 has to do it the other way round, as the value is not known until the read is done.
void Processor::Write32(std::uint32_t offset, std::uint32_t value) {
  log_.Carried(machine_.trace, machine_.now(), offset, value, true);
  WriteWindow(offset, value);
}

std::uint32_t Processor::ReadWindow(std::uint32_t offset) {
  if (offset >= kWindowSize) return 0;
  if (!InRegisterBlock(offset)) return Stored(offset / 4);
  // Registers match on the exact offset, so 0x30001 is reported as undefined, whereas memory reads
  // ignore the two low bits.
  switch (offset) {
    case kControl: return control();
    case kIndex: return index_;
    case kData: return InternalRegister(index_);
    case kRegister30030: return register30030_;
    default: Report(offset, "read of a processor register offset that is not defined", Basis::kModel); return 0;
  }
}

void Processor::WriteWindow(std::uint32_t offset, std::uint32_t value) {
  if (offset >= kWindowSize) return;
  if (!InRegisterBlock(offset)) {
    const std::uint32_t word = offset / 4;
    Store(word, value);
    written_[word] = true;
    if (!inImage_[word]) return;
    // For an image word of value 5: writing 7 first counts for nothing, 5 marks it loaded, a later
    // 7 marks it changed, and 5 again clears that. Each flag is tested before its counter moves,
    // so repeated writes do not count twice. Parameter words are never marked changed.
    if (imageValue_[word] == value) {
      if (!loaded_[word]) {
        loaded_[word] = true;
        ++loadedWords_;
      }
      if (changed_[word]) {
        changed_[word] = false;
        --changedWords_;
      }
    } else if (loaded_[word] && !changed_[word] && !IsParameterWord(offset)) {
      changed_[word] = true;
      ++changedWords_;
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
    default: Report(offset, "write of a processor register offset that is not defined", Basis::kModel); break;
  }
}

// Leaves requestPending_ alone, so a request cut short stays visible. With a request at 0 ns and
// the default latency, a write clearing run at 20000 ns leaves SPCR_RUNFR reading 1.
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
  // The request bit is kept out of control_ because control() derives it from the pending request
  // and the clock.
  control_ = value & ~kControlRunRequest;
  // Taken before inReset_ changes below; it is the only sign that this same write released the
  // reset.
  const bool wasInReset = inReset_;
  // Reset wins over every other bit in the write: a start request made along with it is neither
  // counted nor reported.
  if ((value & kControlReset) != 0) {
    inReset_ = true;
    resetDone_ = false;
    requestPending_ = false;
    Stop();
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
  // The checks below do not stop at the first failure, so one request can report several broken
  // rules. A wrong value in 0x30030 is reported but does not prevent the start.
  bool canRun = runEnabled && !runRequestNeverClears;
  if (!resetDone()) {
    Report(kControl, "start requested with the processor not reset since power-on", Basis::kModel);
    canRun = false;
  } else {
    if (wasInReset) {
      Report(kControl,
             "start requested in the write that releases the reset; the processor leaves reset stopped and does not see it",
             Basis::kModel);
      canRun = false;
    }
    if (!SetupReady()) canRun = false;
    if (register30030_ != kRegister30030Value) {
      char reason[112];
      std::snprintf(reason, sizeof reason, "start requested with register 0x30030 holding 0x%X, not 0x%X", register30030_,
                    kRegister30030Value);
      Report(kControl, reason, Basis::kModel);
    }
  }
  if (!imagePresent()) {
    if (imageWords_ != 0 && loadedWords_ == imageWords_) {
      // The search needs no bound: every image word is loaded yet imagePresent() is false, so
      // changedWords_ is above zero and some word is marked.
      std::uint32_t word = 0;
      while (!changed_[word]) ++word;
      char reason[160];
      std::snprintf(reason, sizeof reason,
                    "start requested with image word 0x%05X overwritten after the download (the model's check that the "
                    "download arrived intact)",
                    4 * word);
      Report(kControl, reason, Basis::kModel);
    } else {
      Report(kControl, "start requested without the firmware image downloaded intact (the model's check of the download)",
             Basis::kModel);
    }
    canRun = false;
  }
  if (canRun) {
    CheckStart();
    ackScheduled_ = true;
    ackAt_ = now + startLatencyNs;
    // A processor already running keeps its runFrom_, so a repeated request does not interrupt it.
    // If the first start is still waiting, both times move: requests at 0 and 10000 ns give a
    // start at 50000 ns with the default latency.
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

// Hands over the present value together with the change still to come, since nothing runs at
// ackAt_ to record it. Writing 0x25 in a successful start records 0x25 now and 0x21 at the
// acknowledgement; without a scheduled one, the time is kNeverNs.
void Processor::RecordSignals() const {
  if (!machine_.trace.enabled) return;
  const bool acknowledged = startPending() && ackScheduled_;
  machine_.trace.SetSignal(Signal::kProcControl, 0, machine_.now(), control(),
                           {{acknowledged ? ackAt_ : kNeverNs, control_}});
}

bool Processor::running() const { return runScheduled_ && machine_.now() >= runFrom_; }

// A comparison of counters, so it needs no scan of the window. The first test makes it false
// without an image, when the other two would hold trivially.
bool Processor::imagePresent() const {
  return imageWords_ != 0 && loadedWords_ == imageWords_ && changedWords_ == 0;
}

// Reports only the first register that is not set up. One never written shows its power-on pattern
// through InternalRegister, so it fails here too.
bool Processor::SetupReady() {
  for (std::uint32_t i = 0; i < kSetupCount; ++i) {
    const std::uint32_t value = InternalRegister(kSetupFirst + i);
    if (value == kSetupValue) continue;
    char reason[144];
    std::snprintf(reason, sizeof reason,
                  "start requested with internal register 0x%03X holding 0x%X, not set up to 0x%X since the reset; the "
                  "processor does not start",
                  kSetupFirst + i, value, kSetupValue);
    Report(kControl, reason, Basis::kModel);
    return false;
  }
  return true;
}

// Called once the start has been granted; what it finds is reported but does not hold the start
// back. Checks whose function, link or codec has not been connected are skipped.
void Processor::CheckStart() {
  if (function_ != nullptr && !function_->BusMasterEnabled()) {
    Report(kControl,
           "processor started with the function's bus mastering off; its fetches and stores of the audio page do not "
           "happen",
           Basis::kStandard);
  }
  if (link_ != nullptr && link_->linkRunning()) {
    if (codec_ != nullptr && !codec_->DacWorking()) {
      Report(kControl, "processor started while the codec's DAC is not ready; the playback it sends is lost",
             Basis::kStandard);
    }
    // Both capture slots must be valid, so a single one present is still reported, but only while
    // the link has its slots enabled.
    const std::uint32_t slots = link_->SlotStatus() & (Controller::kIsv3 | Controller::kIsv4);
    if (link_->slotsEnabled() && slots != (Controller::kIsv3 | Controller::kIsv4)) {
      char reason[128];
      std::snprintf(reason, sizeof reason,
                    "processor started with a capture slot not valid (0x474 reads 0x%X); it captures no data there", slots);
      Report(kControl, reason, Basis::kStandard);
    }
  }
  CheckWords();
}

void Processor::CheckWords() {
  // Only what software wrote over the image's own values: those are the firmware's.
  const auto setUp = [&](std::uint32_t offset) {
    const std::uint32_t word = offset / 4;
    // The image test guards the comparison, as imageValue_ holds nothing meaningful for words
    // outside the image.
    return written_[word] && (!inImage_[word] || imageValue_[word] != Stored(word));
  };
  char reason[160];
  for (const Register& r : kRegisters) {
    if (std::string_view(r.group) != kConverters) continue;
    const std::uint32_t offset = r.offset;
    if (!setUp(offset)) continue;
    const char* fault = ConverterWordFault(offset, Stored(offset / 4), Stored(0x134 / 4));
    if (fault == nullptr) continue;
    std::snprintf(reason, sizeof reason, "at the start, converter word 0x%03X holds 0x%08X: %s (the model's reading)", offset,
                  Stored(offset / 4), fault);
    Report(offset, reason, Basis::kModel);
  }
  const std::uint32_t page = Stored(kAudioPageFirstHalf / 4);
  if (setUp(kAudioPageFirstHalf) &&
      (page % kPageSize != 0 || page == 0 || machine_.HostMemory(page, kPageSize) == nullptr)) {
    std::snprintf(reason, sizeof reason,
                  "at the start, audio page word 0x0C8 holds 0x%08X: not a 4 KB aligned page of host memory", page);
    Report(kAudioPageFirstHalf, reason, Basis::kModel);
  }
  const std::uint32_t second = Stored(kAudioPageSecondHalf / 4);
  // Setting up either half triggers this check, so moving the page while leaving the old second
  // half is caught. A page at 0x12000 needs 0x12800 here.
  if ((setUp(kAudioPageFirstHalf) || setUp(kAudioPageSecondHalf)) && second != page + kHalfPage) {
    std::snprintf(reason, sizeof reason,
                  "at the start, audio page word 0x10C holds 0x%08X: not the page's second half at 0x%08X", second,
                  page + kHalfPage);
    Report(kAudioPageSecondHalf, reason, Basis::kModel);
  }
}

bool Processor::startPending() const {
  return requestPending_ && !(ackScheduled_ && machine_.now() >= ackAt_);
}

std::uint32_t Processor::control() const { return control_ | (startPending() ? kControlRunRequest : 0u); }

// Looks the index up without inserting it, so reading leaves the map unchanged. Unwritten setup
// registers give their power-on pattern, other indexes 0.
std::uint32_t Processor::InternalRegister(std::uint32_t index) const {
  const auto it = internal_.find(index);
  if (it != internal_.end()) return it->second;
  return index >= kSetupFirst && index < kSetupFirst + kSetupCount ? InternalPowerOnValue(index) : 0u;
}

// Reads the backing memory even for offsets in the register block, so it does not return the
// control or index register there.
std::uint32_t Processor::Word(std::uint32_t offset) const {
  return offset < kWindowSize ? Stored(offset / 4) : 0u;
}

// Bypasses written_, loaded_ and changed_: altering an image word this way does not make
// imagePresent() false.
void Processor::PokeWord(std::uint32_t offset, std::uint32_t value) {
  if (offset < kWindowSize) Store(offset / 4, value);
}

bool Processor::WordWritten(std::uint32_t offset) const { return offset < kWindowSize && written_[offset / 4]; }

}  // namespace sim
