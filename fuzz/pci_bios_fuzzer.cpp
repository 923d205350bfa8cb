// OpenPciDevice, the PciDevice operations and FindInterruptLink against arbitrary PCI BIOS
// answers.
//
// The machine has one BIOS32 directory that leads to a scripted PCI BIOS: every call to it
// takes its answer from the input (carry, AH, and EAX, EBX, ECX, EDX, ESI, EDI as they
// come). The routing call also reads the caller's descriptor through the machine's host
// memory, writes back a size from the input and, when the caller gave it a buffer, fills the
// whole buffer with table bytes from the input; the host memory gives only what the caller's
// block holds, so a descriptor that promises more than the block is a finding. The input
// also decides which operations run, in which order, with which arguments, whether the
// directory finds the PCI service, and whether the heap is exhausted.
//
// After each operation an independent reference walks the calls that were made and the
// answers that were given: it checks each call's function and inputs, that no call follows
// the one that decided the outcome, and the result (and the record's fields). libFuzzer's
// leak check catches a record or table that a failure path does not release.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pci/bios32.h"
#include "pci/pci_config.h"
#include "pci/pci_device.h"
#include "platform/platform.h"
#include "sim/bios32_directory.h"
#include "sim/machine.h"
#include "support/require.h"
#include "support/stdout_capture.h"

namespace {

constexpr std::size_t kMaxOperations = 8;

constexpr std::uint8_t kFindDevice = 0x02;
constexpr std::uint8_t kReadByte = 0x08;
constexpr std::uint8_t kReadDword = 0x0A;
constexpr std::uint8_t kWriteByte = 0x0B;
constexpr std::uint8_t kWriteDword = 0x0D;
constexpr std::uint8_t kRoutingOptions = 0x0E;
constexpr std::uint8_t kBufferTooSmall = 0x89;

constexpr std::uint16_t kCommand = 0x04;
constexpr std::uint16_t kBar0 = 0x10;
constexpr std::uint16_t kBar1 = 0x14;
constexpr std::uint16_t kInterrupt = 0x3C;

// The routing descriptor, 32-bit form: u16 size, u32 offset, u16 selector.
constexpr std::uint32_t kDescriptorSize = 8;
constexpr std::size_t kRouteEntrySize = 16;

std::uint8_t Ah(std::uint32_t eax) { return static_cast<std::uint8_t>(eax >> 8); }
std::uint8_t Al(std::uint32_t eax) { return static_cast<std::uint8_t>(eax); }
std::uint16_t Low16(std::uint32_t x) { return static_cast<std::uint16_t>(x); }

template <typename T>
T Pick(FuzzedDataProvider& in, const std::vector<T>& usual) {
  if (in.ConsumeBool()) return usual[in.ConsumeIntegralInRange<std::size_t>(0, usual.size() - 1)];
  return in.ConsumeIntegral<T>();
}

// One call to the PCI BIOS as the scripted BIOS saw and answered it.
struct Call {
  platform::BiosRegisters in;
  platform::BiosRegisters out;
  // Routing calls: the descriptor as given, the size written back and the table handed out.
  std::uint16_t givenSize = 0;
  std::uint32_t givenOffset = 0;
  std::uint16_t givenSelector = 0;
  std::uint16_t reportedSize = 0;
  std::vector<std::uint8_t> table;
};

class ScriptedPciBios {
 public:
  ScriptedPciBios(FuzzedDataProvider& in, sim::Machine& machine) : in_(in), machine_(machine) {}

  std::vector<Call> log;

  void Answer(platform::BiosRegisters& regs) {
    Call c;
    c.in = regs;
    const std::uint8_t ah = Pick<std::uint8_t>(in_, {0x00, kBufferTooSmall, 0x81, 0x86});
    regs.eax = (in_.ConsumeIntegral<std::uint32_t>() & ~0xFF00u) | (static_cast<std::uint32_t>(ah) << 8);
    regs.ebx = in_.ConsumeIntegral<std::uint32_t>();
    regs.ecx = in_.ConsumeIntegral<std::uint32_t>();
    regs.edx = in_.ConsumeIntegral<std::uint32_t>();
    regs.esi = in_.ConsumeIntegral<std::uint32_t>();
    regs.edi = in_.ConsumeIntegral<std::uint32_t>();
    regs.carry = in_.ConsumeBool();
    if (Al(c.in.eax) == kRoutingOptions) Route(c);
    c.out = regs;
    log.push_back(std::move(c));
  }

 private:
  void Route(Call& c) {
    FUZZ_REQUIRE(c.in.ds == platform::BiosDataSelector());
    FUZZ_REQUIRE(c.in.es == platform::FlatDataSelector());
    auto* descriptor = static_cast<std::uint8_t*>(machine_.HostMemory(c.in.edi, kDescriptorSize));
    FUZZ_REQUIRE(descriptor != nullptr);
    std::memcpy(&c.givenSize, descriptor, 2);
    std::memcpy(&c.givenOffset, descriptor + 2, 4);
    std::memcpy(&c.givenSelector, descriptor + 6, 2);
    if (c.givenSize > 0) {
      FUZZ_REQUIRE(c.givenSelector == platform::FlatDataSelector());
      void* data = machine_.HostMemory(c.givenOffset, c.givenSize);
      FUZZ_REQUIRE(data != nullptr);
      c.table = in_.ConsumeBytes<std::uint8_t>(c.givenSize);
      c.table.resize(c.givenSize, 0);
      std::memcpy(data, c.table.data(), c.table.size());
    }
    c.reportedSize = Pick<std::uint16_t>(in_, {0, 16, 32, 40, 48, 0xFFFF});
    std::memcpy(descriptor, &c.reportedSize, 2);
  }

  FuzzedDataProvider& in_;
  sim::Machine& machine_;
};

// Walks the calls an operation made, in order, checking each against what the operation
// must have asked. Without a known entry no call reaches the BIOS: the operation sees the
// failure of an unsupported function, with its registers as it loaded them.
class Calls {
 public:
  Calls(const std::vector<Call>& log, bool entryKnown) : log_(log), entryKnown_(entryKnown) {}

  const Call& Next(std::uint8_t function) {
    if (!entryKnown_) {
      failed_ = Call{};
      failed_.out.carry = true;
      failed_.out.eax = 0x8100;
      return failed_;
    }
    FUZZ_REQUIRE(next_ < log_.size());
    const Call& c = log_[next_++];
    FUZZ_REQUIRE(Ah(c.in.eax) == 0xB1 && Al(c.in.eax) == function);
    return c;
  }

  const Call& Config(std::uint8_t function, std::uint8_t bus, std::uint8_t devFn, std::uint16_t reg) {
    const Call& c = Next(function);
    if (entryKnown_) {
      FUZZ_REQUIRE(Low16(c.in.ebx) == ((bus << 8) | devFn));
      FUZZ_REQUIRE(Low16(c.in.edi) == reg);
    }
    return c;
  }

  // Whether the calls reach the BIOS, so that their inputs can be checked.
  bool reached() const { return entryKnown_; }

  // Nothing was called after the call that decided the outcome.
  void End() const { FUZZ_REQUIRE(next_ == (entryKnown_ ? log_.size() : 0)); }

 private:
  const std::vector<Call>& log_;
  bool entryKnown_;
  std::size_t next_ = 0;
  Call failed_;
};

struct Run {
  Run(FuzzedDataProvider& input) : in(input), bios(input, machine) {
    machine.trace.enabled = false;
    directory.Install(machine);
    machine.SetBiosEntry(directory.entryPoint, [this](platform::BiosRegisters& regs) {
      ++directoryCalls;
      directory.Call(regs);
    });
    machine.SetBiosEntry(pciEntry, [this](platform::BiosRegisters& regs) { bios.Answer(regs); });
    PciBiosEntry = 0;
  }
  ~Run() { delete record; }

  // Exhausts the heap for the next allocation when the input says so.
  bool MaybeExhaustHeap() {
    const bool exhausted = in.ConsumeBool();
    machine.heap.failFrom = exhausted ? machine.heap.allocations + 1 : 0;
    return exhausted;
  }

  void Begin() {
    bios.log.clear();
    directoryCalls = 0;
    fuzz_support::TakeStdout();
  }
  Calls Made() const { return Calls(bios.log, PciBiosEntry != 0); }

  void Open() {
    const auto deviceId = Pick<std::uint16_t>(in, {0x5D27});
    const auto vendorId = Pick<std::uint16_t>(in, {0x1E3A});
    const bool servicePresent = in.ConsumeBool();
    directory.pciStatus = servicePresent ? sim::Bios32Directory::kPresent : sim::Bios32Directory::kNotPresent;
    const bool exhausted = MaybeExhaustHeap();
    Begin();
    PciDevice* got = OpenPciDevice(deviceId, vendorId);
    machine.heap.failFrom = 0;
    const bool printed = !fuzz_support::TakeStdout().empty();

    // No storage: nothing is scanned or called. No PCI service: no PCI BIOS call, entry 0.
    PciDevice* expected = nullptr;
    PciDevice want{};
    if (exhausted) {
      FUZZ_REQUIRE(directoryCalls == 0 && !printed && bios.log.empty());
    } else {
      FUZZ_REQUIRE(directoryCalls == 1 && printed);
      FUZZ_REQUIRE(PciBiosEntry == (servicePresent ? pciEntry : 0));
      expected = ExpectOpen(deviceId, vendorId, want);
    }
    FUZZ_REQUIRE((got == nullptr) == (expected == nullptr));
    if (got != nullptr) {
      FUZZ_REQUIRE(got->bar0 == want.bar0 && got->bar1 == want.bar1);
      FUZZ_REQUIRE(got->savedCommand == want.savedCommand && got->savedInterruptLine == want.savedInterruptLine);
      FUZZ_REQUIRE(got->deviceId == deviceId && got->vendorId == vendorId);
      FUZZ_REQUIRE(got->bus == want.bus && got->devFn == want.devFn);
      delete record;
      record = got;
    }
  }

  PciDevice* ExpectOpen(std::uint16_t deviceId, std::uint16_t vendorId, PciDevice& want) {
    Calls calls = Made();
    if (PciBiosEntry == 0) {
      calls.End();
      return nullptr;
    }
    const Call& find = calls.Next(kFindDevice);
    FUZZ_REQUIRE(Low16(find.in.ecx) == deviceId && Low16(find.in.edx) == vendorId && Low16(find.in.esi) == 0);
    if (find.out.carry) {
      calls.End();
      return nullptr;
    }
    want.bus = static_cast<std::uint8_t>(find.out.ebx >> 8);
    want.devFn = static_cast<std::uint8_t>(find.out.ebx);
    struct Read {
      std::uint8_t function;
      std::uint16_t reg;
    };
    const Read reads[] = {{kReadDword, kBar0}, {kReadDword, kBar1}, {kReadByte, kCommand}, {kReadByte, kInterrupt}};
    std::uint32_t values[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
      const Call& c = calls.Config(reads[i].function, want.bus, want.devFn, reads[i].reg);
      if (c.out.carry) {
        calls.End();
        return nullptr;
      }
      values[i] = c.out.ecx;
    }
    calls.End();
    want.bar0 = values[0];
    want.bar1 = values[1];
    want.savedCommand = static_cast<std::uint8_t>(values[2]);
    want.savedInterruptLine = static_cast<std::uint8_t>(values[3]);
    return &want;
  }

  void FindLink() {
    const auto bus = Pick<std::uint8_t>(in, {0, 1});
    const auto devFn = Pick<std::uint8_t>(in, {0x20, 0x21, 0});
    const bool exhausted = MaybeExhaustHeap();
    Begin();
    const std::uint8_t got = FindInterruptLink(bus, devFn);
    machine.heap.failFrom = 0;
    FUZZ_REQUIRE(fuzz_support::TakeStdout().empty());

    Calls calls = Made();
    std::uint8_t want = 1;  // the table was not obtained
    const Call& ask = calls.Next(kRoutingOptions);
    if (calls.reached()) {
      FUZZ_REQUIRE(Low16(ask.in.ebx) == 0 && ask.givenSize == 0 && ask.givenOffset == 0);
      if (Ah(ask.out.eax) == kBufferTooSmall && !exhausted) {
        const std::uint16_t allocated = ask.reportedSize;
        const Call& fetch = calls.Next(kRoutingOptions);
        FUZZ_REQUIRE(Low16(fetch.in.ebx) == 0 && fetch.givenSize == allocated);
        FUZZ_REQUIRE(fetch.givenSelector == platform::FlatDataSelector());
        if (Ah(fetch.out.eax) == 0) {
          // Whole entries only, and only of the buffer the table was fetched into.
          const std::size_t walked = std::min<std::size_t>(fetch.reportedSize, allocated) / kRouteEntrySize * kRouteEntrySize;
          want = 0;
          for (std::size_t e = 0; e < walked; e += kRouteEntrySize) {
            if (fetch.table[e] == bus && fetch.table[e + 1] == devFn) {
              want = fetch.table[e + 2];
              break;
            }
          }
        }
      }
    }
    calls.End();
    FUZZ_REQUIRE(got == want);
  }

  // The operations on an open record.
  void RecordOperation(unsigned which) {
    PciDevice& d = *record;
    const bool on = in.ConsumeBool();
    const auto line = in.ConsumeIntegral<std::uint8_t>();
    Begin();
    std::uint32_t lineRead = 0x5A5A5A5A;
    int got = 0;
    switch (which) {
      case 0: got = d.IsMemoryEnabled(); break;
      case 1: got = d.SetMemoryEnable(on ? 1 : 0) ? 1 : 0; break;
      case 2: got = d.IsBusMasterEnabled(); break;
      case 3: got = d.SetBusMasterEnable(on ? 1 : 0) ? 1 : 0; break;
      case 4: got = d.GetInterruptLine(lineRead) ? 1 : 0; break;
      case 5: got = d.SetInterruptLine(line) ? 1 : 0; break;
      case 6: got = d.HasAssignedInterrupt(); break;
      default: got = d.RestoreConfig() ? 1 : 0; break;
    }
    FUZZ_REQUIRE(fuzz_support::TakeStdout().empty());

    Calls calls = Made();
    int want = 0;
    switch (which) {
      case 0:
      case 2: {
        const std::uint8_t bit = which == 0 ? 0x02 : 0x04;
        const Call& r = calls.Config(kReadByte, d.bus, d.devFn, kCommand);
        want = !r.out.carry && (r.out.ecx & bit) != 0 ? 1 : 0;
        break;
      }
      case 1:
      case 3: {
        const std::uint8_t bit = which == 1 ? 0x02 : 0x04;
        const Call& r = calls.Config(kReadByte, d.bus, d.devFn, kCommand);
        if (r.out.carry) break;
        const auto old = static_cast<std::uint8_t>(r.out.ecx);
        const auto wanted = static_cast<std::uint8_t>(on ? (old | bit) : (old & ~bit));
        const Call& w = calls.Config(kWriteByte, d.bus, d.devFn, kCommand);
        FUZZ_REQUIRE(!calls.reached() || static_cast<std::uint8_t>(w.in.ecx) == wanted);
        want = w.out.carry ? 0 : 1;
        break;
      }
      case 4: {
        const Call& r = calls.Config(kReadDword, d.bus, d.devFn, kInterrupt);
        want = r.out.carry ? 0 : 1;
        FUZZ_REQUIRE(lineRead == (r.out.carry ? r.out.ecx : (r.out.ecx & 0xFF)));
        break;
      }
      case 5: {
        const Call& r = calls.Config(kReadDword, d.bus, d.devFn, kInterrupt);
        if (r.out.carry) break;
        const Call& w = calls.Config(kWriteDword, d.bus, d.devFn, kInterrupt);
        FUZZ_REQUIRE(!calls.reached() || w.in.ecx == ((r.out.ecx & ~0xFFu) | line));
        want = w.out.carry ? 0 : 1;
        break;
      }
      case 6: {
        const Call& r = calls.Config(kReadDword, d.bus, d.devFn, kInterrupt);
        want = !r.out.carry && ((r.out.ecx >> 8) & 0xFF) == 1 && (r.out.ecx & 0xFF) != 0xFF ? 1 : 0;
        break;
      }
      default: {
        const Call& command = calls.Config(kWriteByte, d.bus, d.devFn, kCommand);
        FUZZ_REQUIRE(!calls.reached() || static_cast<std::uint8_t>(command.in.ecx) == d.savedCommand);
        const bool commandOk = !command.out.carry;
        const Call& interrupt = calls.Config(kWriteByte, d.bus, d.devFn, kInterrupt);
        FUZZ_REQUIRE(!calls.reached() || static_cast<std::uint8_t>(interrupt.in.ecx) == d.savedInterruptLine);
        want = commandOk && !interrupt.out.carry ? 1 : 0;
        break;
      }
    }
    calls.End();
    FUZZ_REQUIRE(got == want);
  }

  FuzzedDataProvider& in;
  sim::Machine machine;
  sim::Bios32Directory directory;
  const std::uint32_t pciEntry = directory.pciBase + directory.pciOffset;
  ScriptedPciBios bios;
  std::uint32_t directoryCalls = 0;
  PciDevice* record = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::CaptureStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Run run(in);
  const std::size_t operations = in.ConsumeIntegralInRange<std::size_t>(1, kMaxOperations);
  for (std::size_t i = 0; i < operations && in.remaining_bytes() > 0; ++i) {
    const unsigned which = in.ConsumeIntegralInRange<unsigned>(0, 9);
    if (which == 0 || (which >= 2 && run.record == nullptr)) {
      run.Open();
    } else if (which == 1) {
      run.FindLink();
    } else {
      run.RecordOperation(which - 2);
    }
  }
  FUZZ_REQUIRE(run.machine.errors.strayCalls == 0);
  FUZZ_REQUIRE(run.machine.errors.biosReadsOutside == 0);
  return 0;
}
