// The access record (record.h): kept in memory during the run, sent on COM1 at its end.
//
// In memory each operation is one entry; what the link cannot carry one by one is packed as
// it is recorded, by the rules that bringup-sim's comparison packs the model's run by:
// - the readings of one port with no other operation between them are one run: the number
//   of byte reads, and the timer counts they saw pass (the readings taken as low byte, then
//   high byte; each step from one reading to the next counted as the signed 16-bit
//   difference, so that a torn reading, 256 low, is taken back by the next);
// - eight or more BIOS byte reads, or device stores, in a row whose addresses move on by one
//   steady nonzero step are one run: count, step and the CRC-32 of the values (bytes, and
//   words little-endian);
// - when the record is sent, a group of up to eight operations that happens three times or
//   more in a row (a polling loop, the FIFO clearing), alike but for addresses and values that
//   move on by a steady step and the port readings' numbers, is sent once as a "repeat".
#include "platform/pc/record.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "bringup_version.h"
#include "platform/pc/backend_parts.h"
#include "platform/pc/pc_backend.h"
#include "platform/pc/runtime/pc_runtime.h"

bool pcRecordOn = false;

extern "C" {
int pc_record_flag_toggles(std::uint32_t mask);
void pc_record_cpuid(std::uint32_t leaf, std::uint32_t out[4]);
std::uint64_t pc_record_rdtsc();
}

namespace {

enum class Kind : std::uint8_t {
  kBiosRead8,
  kBiosRead32,
  kBiosRead8Run,
  kFarCall,
  kInt1A,
  kMmioRead,
  kMmioWrite,
  kMmioWriteRun,
  kPortRun,
  kPhysAddr,
  kHeapNew,
  kStepBegin,
  kStepEnd,
};

// One recorded operation. For a run: `value` is the first value, `count` the accesses,
// `stride` the address step and `crc` the CRC-32 register over the values so far. For port
// readings: `count` byte reads, `counts` the timer counts seen, `reading` the last whole
// reading, `low` a low byte waiting for its high byte.
struct Entry {
  std::uint64_t tsc;
  std::uint32_t address;  // physical address, port, entry point, or the step's name
  std::uint32_t value;    // value, size, call index, or the step's result
  std::uint32_t count;
  std::uint32_t stride;
  std::uint32_t crc;
  std::int32_t counts;
  std::uint16_t reading;
  std::uint8_t low;
  Kind kind;
  std::uint8_t width;
  bool flag;  // heap: granted; port run: a whole reading has been seen
};

struct Call {
  platform::BiosRegisters in;
  platform::BiosRegisters out;
};

// A complete run makes about 2 600 entries before packing (about 1 000 of them the FIFO
// clearing's), a run whose codec never reports ready about 2 600 too; the bounds leave room
// for a card that keeps polling loops running to their ends.
constexpr std::uint32_t kMaxEntries = 16384;
constexpr std::uint32_t kMaxCalls = 256;
[[gnu::section(".noinit")]] Entry entries[kMaxEntries];
[[gnu::section(".noinit")]] Call calls[kMaxCalls];
std::uint32_t entryCount = 0;
std::uint32_t callCount = 0;
std::uint32_t lost = 0;

// A run of BIOS byte reads or device stores: this many at a steady step, or more.
constexpr std::uint32_t kRunAccesses = 8;

// CRC-32 (IEEE 802.3, reflected, as zlib computes it).
constexpr std::uint32_t kCrcPolynomial = 0xEDB88320u;
std::uint32_t crcTable[256];

void MakeCrcTable() {
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? kCrcPolynomial ^ (c >> 1) : c >> 1;
    crcTable[n] = c;
  }
}

// The CRC register runs inverted between bytes; the CRC of the values is ~crc.
std::uint32_t CrcBytes(std::uint32_t crc, std::uint32_t value, std::uint32_t bytes) {
  for (std::uint32_t k = 0; k < bytes; ++k) crc = crcTable[(crc ^ (value >> (8 * k))) & 0xFFu] ^ (crc >> 8);
  return crc;
}

// The processor and its time stamp counter.
constexpr std::uint32_t kFlagAc = 1u << 18;
constexpr std::uint32_t kFlagId = 1u << 21;
constexpr std::uint32_t kCpuidTsc = 1u << 4;
char processor[64];
bool timeStamps = false;
std::uint64_t tscHz = 0;
std::uint64_t tscStart = 0;

// The interval timer, read for the calibration as the delay reads it: port 40h twice, low
// byte then high byte, without a latch command.
constexpr std::uint16_t kTimerPort = 0x40;
constexpr std::uint64_t kTimerHz = 1193182;
// The calibration watches the timer for 10 ms; a timer that does not count gives up.
constexpr std::int32_t kCalibrationCounts = 11932;
constexpr std::uint32_t kCalibrationReadings = 2000000;

std::uint16_t ReadTimer() {
  const std::uint8_t low = pc::In8(kTimerPort);
  const std::uint8_t high = pc::In8(kTimerPort);
  return static_cast<std::uint16_t>(low | (high << 8));
}

std::int32_t TimerStep(std::uint16_t from, std::uint16_t to) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(from - to));
}

void Calibrate() {
  std::uint16_t last = ReadTimer();
  const std::uint64_t first = pc_record_rdtsc();
  std::int32_t counts = 0;
  for (std::uint32_t n = 0; n < kCalibrationReadings && counts < kCalibrationCounts; ++n) {
    const std::uint16_t now = ReadTimer();
    counts += TimerStep(last, now);
    last = now;
  }
  const std::uint64_t ticks = pc_record_rdtsc() - first;
  if (counts < kCalibrationCounts || ticks == 0) return;
  tscHz = ticks * kTimerHz / static_cast<std::uint64_t>(counts);
  timeStamps = tscHz != 0;
}

// Small text helpers for the processor's name.
char* Append(char* at, const char* end, const char* text) {
  while (*text != '\0' && at + 1 < end) *at++ = *text++;
  *at = '\0';
  return at;
}

char* AppendNumber(char* at, const char* end, std::uint32_t n) {
  char digits[12];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (k > 0 && at + 1 < end) *at++ = digits[--k];
  *at = '\0';
  return at;
}

void IdentifyProcessor() {
  const char* end = processor + sizeof processor;
  if (pc_record_flag_toggles(kFlagAc) == 0) {
    Append(processor, end, "i386");
    return;
  }
  if (pc_record_flag_toggles(kFlagId) == 0) {
    Append(processor, end, "i486 without CPUID");
    return;
  }
  std::uint32_t r[4];
  pc_record_cpuid(0, r);
  const std::uint32_t maxLeaf = r[0];
  char vendor[13];
  const std::uint32_t order[3] = {r[1], r[3], r[2]};
  for (int w = 0; w < 3; ++w) {
    for (int b = 0; b < 4; ++b) vendor[4 * w + b] = static_cast<char>(order[w] >> (8 * b));
  }
  vendor[12] = '\0';
  char* at = Append(processor, end, vendor);
  if (maxLeaf < 1) return;
  pc_record_cpuid(1, r);
  std::uint32_t family = (r[0] >> 8) & 0xFu;
  std::uint32_t model = (r[0] >> 4) & 0xFu;
  if (family == 0xF) family += (r[0] >> 20) & 0xFFu;
  if (family == 0x6 || family >= 0xF) model |= ((r[0] >> 16) & 0xFu) << 4;
  at = AppendNumber(Append(at, end, " family "), end, family);
  at = AppendNumber(Append(at, end, " model "), end, model);
  AppendNumber(Append(at, end, " stepping "), end, r[0] & 0xFu);
  timeStamps = (r[3] & kCpuidTsc) != 0;
}

std::uint64_t Now() { return timeStamps ? pc_record_rdtsc() : 0; }

Entry* NewEntry(Kind kind) {
  if (entryCount == kMaxEntries) {
    ++lost;
    return nullptr;
  }
  Entry* e = &entries[entryCount++];
  *e = Entry{};
  e->tsc = Now();
  e->kind = kind;
  e->count = 1;
  return e;
}

Entry* Last() { return entryCount == 0 ? nullptr : &entries[entryCount - 1]; }

// A BIOS byte read or a device store: it extends the run before it, or is recorded on its own
// and, as the eighth at one steady step, turns the seven before it and itself into a run.
void RecordRunnable(Kind single, Kind run, std::uint32_t address, std::uint32_t value, std::uint32_t bytes) {
  Entry* last = Last();
  if (last != nullptr && last->kind == run && address == last->address + last->count * last->stride) {
    ++last->count;
    last->crc = CrcBytes(last->crc, value, bytes);
    return;
  }
  Entry* e = NewEntry(single);
  if (e == nullptr) return;
  e->address = address;
  e->value = value;
  e->width = static_cast<std::uint8_t>(bytes);
  if (entryCount < kRunAccesses) return;
  Entry* first = &entries[entryCount - kRunAccesses];
  const std::uint32_t stride = first[1].address - first[0].address;
  if (stride == 0) return;
  for (std::uint32_t k = 0; k < kRunAccesses; ++k) {
    if (first[k].kind != single || first[k].address != first[0].address + k * stride) return;
  }
  std::uint32_t crc = ~0u;
  for (std::uint32_t k = 0; k < kRunAccesses; ++k) crc = CrcBytes(crc, first[k].value, bytes);
  first->kind = run;
  first->count = kRunAccesses;
  first->stride = stride;
  first->crc = crc;
  entryCount -= kRunAccesses - 1;
}

void RecordStep(const char* step, bool begin, std::int64_t result) {
  if (!pcRecordOn) return;
  Entry* e = NewEntry(begin ? Kind::kStepBegin : Kind::kStepEnd);
  if (e == nullptr) return;
  e->address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(step));
  e->value = static_cast<std::uint32_t>(result);
}

void RecordHeap(std::uint32_t size, bool granted) {
  Entry* e = NewEntry(Kind::kHeapNew);
  if (e == nullptr) return;
  e->value = size;
  e->flag = granted;
}

int programArgc = 0;
char** programArgv = nullptr;

void StartRecord() {
  const char* where = PcRuntimeWordValue("record");
  if (where == nullptr) return;
  const char serial[] = "serial";
  for (std::size_t k = 0; k < sizeof serial; ++k) {
    if (where[k] != serial[k]) return;
  }
  programArgv = PcProgramArguments(programArgc);
  MakeCrcTable();
  IdentifyProcessor();
  if (timeStamps) Calibrate();
  PcAddStepHook(RecordStep);
  tscStart = Now();
  pcRecordOn = true;
}

// The record begins before the program: start-up runs the static constructors after the
// command line is split and before the program's main function.
struct RecordStart {
  RecordStart() { StartRecord(); }
} recordStart;

// ---------------------------------------------------------------------------------------
// Sending.

void Put(char c) { PcSerialConsoleWrite(c); }

void Put(const char* text) {
  while (*text != '\0') Put(*text++);
}

void PutU64(std::uint64_t n) {
  char digits[21];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (k > 0) Put(digits[--k]);
}

void PutI64(std::int64_t n) {
  if (n < 0) {
    Put('-');
    PutU64(static_cast<std::uint64_t>(-(n + 1)) + 1);
    return;
  }
  PutU64(static_cast<std::uint64_t>(n));
}

void PutField(const char* name, std::uint64_t n) {
  Put(",\"");
  Put(name);
  Put("\":");
  PutU64(n);
}

void PutSignedField(const char* name, std::int64_t n) {
  Put(",\"");
  Put(name);
  Put("\":");
  PutI64(n);
}

void PutBool(const char* name, bool b) {
  Put(",\"");
  Put(name);
  Put(b ? "\":true" : "\":false");
}

// A JSON string: the step names and the command line's words.
void PutString(const char* s) {
  Put('"');
  for (; *s != '\0'; ++s) {
    const auto c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\') {
      Put('\\');
      Put(*s);
    } else if (c < 0x20 || c >= 0x7F) {
      const char hex[] = "0123456789abcdef";
      Put("\\u00");
      Put(hex[c >> 4]);
      Put(hex[c & 0xFu]);
    } else {
      Put(*s);
    }
  }
  Put('"');
}

std::uint64_t Nanoseconds(std::uint64_t tsc) {
  const std::uint64_t ticks = tsc - tscStart;
  constexpr std::uint64_t kNsPerSecond = 1000000000;
  return ticks / tscHz * kNsPerSecond + ticks % tscHz * kNsPerSecond / tscHz;
}

void PutRegs(const platform::BiosRegisters& r) {
  Put("{\"eax\":");
  PutU64(r.eax);
  PutField("ebx", r.ebx);
  PutField("ecx", r.ecx);
  PutField("edx", r.edx);
  PutField("esi", r.esi);
  PutField("edi", r.edi);
  PutField("ds", r.ds);
  PutField("es", r.es);
  Put('}');
}

const char* OpName(Kind kind) {
  switch (kind) {
    case Kind::kBiosRead8: return "bios.read8";
    case Kind::kBiosRead32: return "bios.read32";
    case Kind::kBiosRead8Run: return "bios.read8.run";
    case Kind::kFarCall: return "bios.farcall";
    case Kind::kInt1A: return "bios.int1a";
    case Kind::kMmioRead: return "mmio.read";
    case Kind::kMmioWrite: return "mmio.write";
    case Kind::kMmioWriteRun: return "mmio.write.run";
    case Kind::kPortRun: return "port.in.run";
    case Kind::kPhysAddr: return "phys.addr";
    case Kind::kHeapNew: return "heap.new";
    case Kind::kStepBegin: return "step.begin";
    case Kind::kStepEnd: return "step.end";
  }
  return "";
}

void PutHead(const char* op, std::uint64_t tsc) {
  Put('{');
  if (timeStamps) {
    Put("\"t_ns\":");
    PutU64(Nanoseconds(tsc));
    Put(',');
  }
  Put("\"op\":\"");
  Put(op);
  Put('"');
}

// One entry as its object. In a repeat of `times` instances `stride` entries apart, the
// steps of address and value are given, and a port run's numbers instance by instance.
void PutEntry(const Entry* e, std::uint32_t times, std::uint32_t stride) {
  const bool single = e->kind == Kind::kPortRun && times == 1 && e->count == 1;
  PutHead(single ? "port.in" : OpName(e->kind), e->tsc);
  auto steps = [&] {
    if (times < 2) return;
    const Entry* next = e + stride;
    if (next->address != e->address) PutSignedField("address_step", static_cast<std::int32_t>(next->address - e->address));
    if (next->value != e->value) PutSignedField("value_step", static_cast<std::int32_t>(next->value - e->value));
  };
  switch (e->kind) {
    case Kind::kBiosRead8:
    case Kind::kBiosRead32:
    case Kind::kMmioRead:
    case Kind::kMmioWrite:
      PutField("address", e->address);
      PutField("width", e->width);
      PutField("value", e->value);
      steps();
      break;
    case Kind::kBiosRead8Run:
    case Kind::kMmioWriteRun:
      PutField("address", e->address);
      PutField("width", e->width);
      PutField("count", e->count);
      PutField("address_stride", e->stride);
      PutField("crc32", ~e->crc);
      break;
    case Kind::kFarCall:
    case Kind::kInt1A: {
      const Call& c = calls[e->value];
      if (e->kind == Kind::kFarCall) PutField("entry", e->address);
      Put(",\"in\":");
      PutRegs(c.in);
      Put(",\"out\":");
      PutRegs(c.out);
      PutBool("carry", c.out.carry);
      break;
    }
    case Kind::kPortRun:
      PutField("port", e->address);
      PutField("width", 1);
      if (single) {
        PutField("value", e->low);
        break;
      }
      if (times == 1) {
        PutField("count", e->count);
        PutSignedField("counts", e->counts);
        break;
      }
      Put(",\"count\":[");
      for (std::uint32_t k = 0; k < times; ++k) {
        if (k > 0) Put(',');
        PutU64(e[k * stride].count);
      }
      Put("],\"counts\":[");
      for (std::uint32_t k = 0; k < times; ++k) {
        if (k > 0) Put(',');
        PutI64(e[k * stride].counts);
      }
      Put(']');
      break;
    case Kind::kPhysAddr:
      PutField("address", e->address);
      PutField("size", e->value);
      break;
    case Kind::kHeapNew:
      PutField("size", e->value);
      PutBool("granted", e->flag);
      break;
    case Kind::kStepBegin:
    case Kind::kStepEnd:
      Put(",\"step\":");
      PutString(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(e->address)));
      if (e->kind == Kind::kStepEnd) PutSignedField("result", static_cast<std::int32_t>(e->value));
      break;
  }
  Put("}\n");
}

// Whether entry `b` is `a` again, `k` instances on, with the steps that instance 1 set.
bool Repeats(const Entry* a, const Entry* one, const Entry* b, std::uint32_t k) {
  if (a->kind != b->kind) return false;
  switch (a->kind) {
    case Kind::kBiosRead8:
    case Kind::kBiosRead32:
    case Kind::kMmioRead:
    case Kind::kMmioWrite:
      return a->width == b->width && b->address == a->address + k * (one->address - a->address) &&
             b->value == a->value + k * (one->value - a->value);
    case Kind::kPortRun: return a->address == b->address && a->count > 1 && b->count > 1;
    default: return false;
  }
}

constexpr std::uint32_t kMaxRepeatLines = 8;
constexpr std::uint32_t kMinRepeats = 3;

// The longest repeat at entry i: its instances and lines; 0 instances when there is none.
void FindRepeat(std::uint32_t i, std::uint32_t& times, std::uint32_t& lines) {
  times = 0;
  lines = 0;
  std::uint32_t best = 0;
  for (std::uint32_t p = 1; p <= kMaxRepeatLines && i + kMinRepeats * p <= entryCount; ++p) {
    const Entry* a = &entries[i];
    std::uint32_t n = 1;
    while (i + (n + 1) * p <= entryCount) {
      bool same = true;
      for (std::uint32_t j = 0; j < p && same; ++j) same = Repeats(a + j, a + p + j, a + n * p + j, n);
      if (!same) break;
      ++n;
    }
    if (n >= kMinRepeats && n * p > best) {
      best = n * p;
      times = n;
      lines = p;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The hooks.

void PcRecordBiosRead(std::uint32_t physical, std::uint32_t width, std::uint32_t value) {
  if (width == 1) {
    RecordRunnable(Kind::kBiosRead8, Kind::kBiosRead8Run, physical, value, 1);
    return;
  }
  Entry* e = NewEntry(Kind::kBiosRead32);
  if (e == nullptr) return;
  e->address = physical;
  e->value = value;
  e->width = static_cast<std::uint8_t>(width);
}

namespace {

void RecordCall(Kind kind, std::uint32_t entry, const platform::BiosRegisters& in, const platform::BiosRegisters& out) {
  if (callCount == kMaxCalls) {
    ++lost;
    return;
  }
  Entry* e = NewEntry(kind);
  if (e == nullptr) return;
  e->address = entry;
  e->value = callCount;
  calls[callCount++] = Call{in, out};
}

}  // namespace

void PcRecordFarCall(std::uint32_t entry, const platform::BiosRegisters& in, const platform::BiosRegisters& out) {
  RecordCall(Kind::kFarCall, entry, in, out);
}

void PcRecordInterrupt1A(const platform::BiosRegisters& in, const platform::BiosRegisters& out) {
  RecordCall(Kind::kInt1A, 0, in, out);
}

void PcRecordDeviceRead(std::uint32_t physical, std::uint32_t value) {
  Entry* e = NewEntry(Kind::kMmioRead);
  if (e == nullptr) return;
  e->address = physical;
  e->value = value;
  e->width = 4;
}

void PcRecordDeviceWrite(std::uint32_t physical, std::uint32_t value) {
  RecordRunnable(Kind::kMmioWrite, Kind::kMmioWriteRun, physical, value, 4);
}

void PcRecordPortIn(std::uint16_t port, std::uint8_t value) {
  Entry* e = Last();
  if (e == nullptr || e->kind != Kind::kPortRun || e->address != port) {
    e = NewEntry(Kind::kPortRun);
    if (e == nullptr) return;
    e->address = port;
    e->count = 0;
  }
  // Even reads are low bytes, odd reads complete a reading.
  if (e->count % 2 == 0) {
    e->low = value;
  } else {
    const auto reading = static_cast<std::uint16_t>(e->low | (value << 8));
    if (e->flag) e->counts += TimerStep(e->reading, reading);
    e->reading = reading;
    e->flag = true;
  }
  ++e->count;
}

void PcRecordPhysicalAddress(std::uint32_t address, std::uint32_t size) {
  Entry* e = NewEntry(Kind::kPhysAddr);
  if (e == nullptr) return;
  e->address = address;
  e->value = size;
}

void PcRecordSend(int status) {
  if (!pcRecordOn) return;
  pcRecordOn = false;
  if (!PcSerialConsoleAtLineStart()) Put('\n');
  Put(kPcRecordDelimiter);
  Put("\n{\"op\":\"record.begin\",\"tool\":");
  PutString(kPcProgramName);
  Put(",\"version\":");
  PutString(BRINGUP_VERSION);
  Put(",\"commit\":");
  PutString(BRINGUP_COMMIT);
  Put(",\"processor\":");
  PutString(processor);
  Put(",\"rates\":[");
  for (int k = 1; k < programArgc; ++k) {
    if (k > 1) Put(',');
    PutString(programArgv[k]);
  }
  Put(']');
  PutBool("time_stamps", timeStamps);
  if (timeStamps) PutField("tsc_hz", tscHz);
  Put("}\n");
  for (std::uint32_t i = 0; i < entryCount;) {
    std::uint32_t times = 0;
    std::uint32_t lines = 0;
    FindRepeat(i, times, lines);
    if (times == 0) {
      PutEntry(&entries[i], 1, 0);
      ++i;
      continue;
    }
    PutHead("repeat", entries[i].tsc);
    PutField("count", times);
    PutField("lines", lines);
    if (timeStamps) {
      PutField("period_ns", (Nanoseconds(entries[i + (times - 1) * lines].tsc) - Nanoseconds(entries[i].tsc)) / (times - 1));
    }
    Put("}\n");
    for (std::uint32_t j = 0; j < lines; ++j) PutEntry(&entries[i + j], times, lines);
    i += times * lines;
  }
  Put("{\"op\":\"record.end\"");
  PutSignedField("status", status);
  PutField("lost", lost);
  Put("}\n");
}

// ---------------------------------------------------------------------------------------
// Heap requests: the program's calls of operator new (std::nothrow) reach it through these
// wrappers (the linker's --wrap), which record the request and whether it was granted.

extern "C" void* __real__ZnwjRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept;
extern "C" void* __real__ZnajRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept;

extern "C" void* __wrap__ZnwjRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept {
  void* block = __real__ZnwjRKSt9nothrow_t(size, tag);
  if (pcRecordOn) RecordHeap(static_cast<std::uint32_t>(size), block != nullptr);
  return block;
}

extern "C" void* __wrap__ZnajRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept {
  void* block = __real__ZnajRKSt9nothrow_t(size, tag);
  if (pcRecordOn) RecordHeap(static_cast<std::uint32_t>(size), block != nullptr);
  return block;
}
