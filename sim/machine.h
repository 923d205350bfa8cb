// The simulated PC on which the unchanged bring-up runs on the host.
//
// One Machine per run. It holds a virtual clock in nanoseconds, the BIOS area with whatever
// a scenario lays out in it, the BIOS code entry points (BIOS32 directory, PCI BIOS) and
// interrupt 1Ah, the PCI functions, the memory regions that device models answer, the
// interval timer, the port bus with the port devices attached to it, the host blocks that
// have a physical address, and the trace.
//
// Every platform operation costs a fixed amount of virtual time (see `cost` below), charged
// after the access is made: the access happens at the time it is traced, then the clock moves
// on. Delays and polling loops therefore run in virtual time, always the same way.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/bios_registers.h"
#include "sim/pci_function.h"
#include "sim/registers.h"
#include "sim/timer.h"
#include "sim/trace.h"

namespace sim {

class PortDevice;
struct PortRule;

// Virtual time of each platform operation, in nanoseconds.
namespace cost {
inline constexpr std::uint64_t kBiosReadNs = 100;     // one read of the BIOS area (shadowed ROM)
inline constexpr std::uint64_t kFarCallNs = 5000;     // a 32-bit BIOS service call, in and out
inline constexpr std::uint64_t kInt1ANs = 20000;      // interrupt 1Ah through real mode and back
inline constexpr std::uint64_t kMmioReadNs = 500;     // a non-posted PCI memory read
inline constexpr std::uint64_t kMmioWriteNs = 100;    // a posted PCI memory write
inline constexpr std::uint64_t kPortInNs = 1000;      // an ISA-bus port read
inline constexpr std::uint64_t kPhysAddrNs = 0;       // address arithmetic only
}  // namespace cost

// A device model answering 32-bit loads and stores in a memory region.
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual std::uint32_t Read32(std::uint32_t offset) = 0;
  virtual void Write32(std::uint32_t offset, std::uint32_t value) = 0;
  // After every access while the trace records: a model records its signal changes here.
  virtual void AfterAccess(std::uint32_t /*offset*/, bool /*write*/) {}
};

// A region of the physical address space answered by a device model. A region that belongs
// to a PCI function's BAR decodes only while the function's memory space is enabled, at the
// address its BAR holds at the moment of the access.
struct Region {
  std::string name;           // short name used in traces, e.g. "reg", "proc"
  std::uint32_t base = 0;     // fixed base (unused when `function` is set)
  std::uint32_t size = 0;
  MmioDevice* device = nullptr;
  PciFunction* function = nullptr;
  int bar = -1;
};

// Where one of the bring-up's step operations began or ended, as the step seam reports it
// (link-time wrappers in the host build, symbol hooks when the PC image runs on the machine).
struct StepMark {
  std::uint64_t t_ns = 0;
  std::size_t eventIndex = 0;  // trace events recorded before the mark
  const char* step = "";       // the operation's name, e.g. "Initialize"
  bool end = false;            // false: entry; true: return
  std::int64_t result = 0;     // the returned value at the end (0 for operations returning nothing)
};

// What a rule of the protocol monitor rests on: sim::Basis (sim/registers.h).

// Something a real device would ignore, misread or punish, as the model that saw it reports
// it. The model still behaves as the hardware would; this is only the record.
struct Violation {
  std::uint64_t t_ns = 0;
  std::size_t eventIndex = 0;  // trace events recorded before it
  std::string model;           // "controller", "codec", "processor", "pci", "machine", ...
  std::uint32_t reg = 0;       // the register, offset or port concerned
  std::string reason;          // a short sentence
  Basis basis = Basis::kStandard;  // what the rule rests on
};

// Violations of one kind (the same model and reason) beyond the first
// Machine::kViolationsKeptPerKind: counted, not kept one by one.
struct RepeatedViolations {
  std::string model;
  std::string reason;
  Basis basis = Basis::kStandard;
  std::uint64_t count = 0;    // reported after the kept ones
  std::uint64_t firstNs = 0;  // the first and the last of them
  std::uint64_t lastNs = 0;
};

// Where the heap runs out, named by the allocation it starves, as the step marks place it:
// - kFirstAllocation: the first allocation of the run (whatever step marks there are);
// - kFirstAfterStep: the first allocation after `step` has returned (its end mark is in);
// - kFirstInsideStep: the first allocation made while `step` runs (after its entry mark and
//   before its end mark).
// A point that the run never reaches (the step never runs, or allocates nothing) starves
// nothing. From the allocation it meets on, the heap stays exhausted.
struct HeapExhaustion {
  enum class At { kFirstAllocation, kFirstAfterStep, kFirstInsideStep };
  At at = At::kFirstAllocation;
  const char* step = "";
};

// A block the heap handed out: where the program holds it, its size as asked, and which
// allocation of the run (counting from 1, as Machine::Heap counts) gave it. The address is
// the program's own: the host's pointer in the host build, the address in its RAM for a
// program on a processor model (the PC image), each as its own heap placed the block.
struct HeapBlock {
  std::uint64_t address = 0;
  std::uint32_t size = 0;
  std::uint32_t allocation = 0;
  bool operator==(const HeapBlock&) const = default;
};

// One value of a BIOS call, by the name the model that decoded the call gives it.
struct BiosCallField {
  const char* name;
  std::uint32_t value;
  bool operator==(const BiosCallField& o) const { return std::string_view(name) == o.name && value == o.value; }
};

// A BIOS call that reached the machine (a far call to an entry point, or interrupt 1Ah): the
// registers before and after, and what the model that answered made of it. `model` is ""
// when no model decoded the call (no BIOS code at the address, a handler that decodes
// nothing, a call that is none of the model's functions).
struct BiosCallRecord {
  std::uint64_t t_ns = 0;
  std::size_t eventIndex = 0;   // trace events recorded before it
  std::int32_t traced = -1;     // the call's index among the trace's BIOS calls (-1: not traced)
  bool viaInt1A = false;
  std::uint32_t entry = 0;      // the entry point called (0x1A for the interrupt)
  shared::BiosRegisters in;
  shared::BiosRegisters out;
  // As the model decoded it.
  const char* model = "";         // "bios32" (the directory), "pci-bios"
  std::uint32_t function = 0;     // the PCI BIOS: AX (B1xxh); the directory: the selector in EBX
  const char* functionName = "";  // "find device", "service lookup", ...
  std::uint32_t result = 0;       // the PCI BIOS: the return code (AH); the directory: its status (AL)
  const char* resultName = "";    // "successful", "device not found", "not present", ...
  bool succeeded = false;         // the function did what it was asked
  std::vector<BiosCallField> fields;  // its arguments and answers by name ("bus", "register", ...)
};

// A host block that has been given a physical address.
struct HostBlock {
  const void* host = nullptr;
  std::uint32_t size = 0;
  std::uint32_t physical = 0;
};

class Machine {
 public:
  static constexpr std::uint32_t kBiosAreaBase = 0xE0000;
  static constexpr std::uint32_t kBiosAreaSize = 0x20000;
  // Physical addresses handed out for host blocks: one 64 KB slot each from here up, the block
  // 16 bytes into its slot as after a heap's block header (so a block is not page aligned,
  // as on a PC heap). Deterministic: the host's own addresses play no part.
  static constexpr std::uint32_t kHostBlockBase = 0x00400000;
  static constexpr std::uint32_t kHostBlockSlot = 0x00010000;
  static constexpr std::uint32_t kHostBlockHeader = 16;

  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine that the platform operations of this thread reach (the newest one alive).
  static Machine* Current() { return current_; }

  // Virtual clock.
  std::uint64_t now() const { return now_; }
  void Advance(std::uint64_t ns) { now_ += ns; }

  Trace trace;
  IntervalTimer timer;

  // BIOS area, 0xE0000 to 0xFFFFF, as bytes that a scenario lays out.
  void PutBiosBytes(std::uint32_t physical, const void* bytes, std::size_t count);
  std::uint8_t BiosByte(std::uint32_t physical) const;

  // BIOS code: a handler at a physical entry point, and the handler of interrupt 1Ah.
  using BiosHandler = std::function<void(shared::BiosRegisters&)>;
  void SetBiosEntry(std::uint32_t entry, BiosHandler handler);
  void SetInterrupt1A(BiosHandler handler);
  // Every BIOS call of the run, in order, each with what the model that answered made of it:
  // the model reports that with DecodedBiosCall while it answers. Past kBiosCallLimit calls
  // the record is full (recordFull()).
  struct BiosCallDecoding {
    const char* model = "";
    std::uint32_t function = 0;
    const char* functionName = "";
    std::uint32_t result = 0;
    const char* resultName = "";
    bool succeeded = false;
    std::vector<BiosCallField> fields;
  };
  void DecodedBiosCall(BiosCallDecoding decoding);
  const std::vector<BiosCallRecord>& biosCallRecords() const { return biosCallRecords_; }
  // The record of a traced far call or interrupt 1Ah, or null.
  const BiosCallRecord* BiosCallOf(const Event& e) const;
  static constexpr std::size_t kBiosCallLimit = std::size_t{1} << 16;
  // The base of a protected-mode selector in the caller's descriptor table, for a BIOS that
  // loads a selector of its caller's: a processor model running the PC image answers from
  // its GDT. Without a resolver (the host build) no selector resolves.
  using SelectorResolver = std::function<bool(std::uint16_t selector, std::uint32_t& base)>;
  void SetSelectorResolver(SelectorResolver resolver) { selectorResolver_ = std::move(resolver); }
  bool SelectorBase(std::uint16_t selector, std::uint32_t& base) const {
    return selectorResolver_ && selectorResolver_(selector, base);
  }

  // PCI functions of the machine, in the order the PCI BIOS enumerates them.
  PciFunction& AddPciFunction(std::unique_ptr<PciFunction> function);
  const std::vector<std::unique_ptr<PciFunction>>& pciFunctions() const { return pci_; }

  // Memory regions. Returns the region's index (as recorded in trace events).
  int MapRegion(const std::string& name, std::uint32_t base, std::uint32_t size, MmioDevice& device);
  int MapBar(const std::string& name, PciFunction& function, int bar, MmioDevice& device);
  const std::vector<Region>& regions() const { return regions_; }

  // Host blocks with a physical address (bus-master and BIOS reachable memory).
  std::uint32_t PhysicalAddressOf(const void* block, std::uint32_t size);
  // Place the next new host block at this physical address instead of the next slot
  // (for scenarios that need a block at a particular place in its page).
  void PlaceNextHostBlockAt(std::uint32_t physical) { nextPlacement_ = physical; hasPlacement_ = true; }
  // The host memory behind [physical, physical + size), or null when no single block (or RAM
  // range) holds it.
  void* HostMemory(std::uint32_t physical, std::uint32_t size);
  // RAM that a processor model runs in (the PC image on the machine): `size` bytes of host
  // memory at `host` seen at `physical`, so that a BIOS model reaches a buffer the guest
  // passes it.
  void AddRam(std::uint32_t physical, std::uint32_t size, void* host);
  const std::vector<HostBlock>& hostBlocks() const { return hostBlocks_; }

  // Heap model for `new (std::nothrow)`: allocations are counted from 1 in each run. The heap
  // gives null from allocation number `failFrom` on (0: never), and from the first allocation
  // that meets one of the points in `exhaustAt` on (`exhausted` then stays set).
  // `beyondBlock`: the bytes that lie right after every block the heap gives (on a PC the next
  // block's header or data), so that a read past a block reads them in any build; under
  // AddressSanitizer they are poisoned as well, so that the read is reported.
  struct Heap {
    std::uint32_t allocations = 0;
    std::uint32_t failFrom = 0;
    std::vector<HeapExhaustion> exhaustAt;
    bool exhausted = false;
    std::vector<std::uint8_t> beyondBlock;
    // The blocks handed out and not yet released, in the order they were handed out; and
    // those released, in the order of their release.
    std::vector<HeapBlock> held;
    std::vector<HeapBlock> released;
  } heap;
  bool AllowAllocation(std::size_t size);
  // The heap's answer to one allocation, for the trace (the allocation functions report it).
  void NoteAllocation(std::size_t size, bool granted);
  // The block that allocation number `allocation` (granted) handed out, once the allocation
  // functions know where it lies. A held block at the same address was released unseen: it
  // moves to the released ones first.
  void NoteBlockHandedOut(std::uint64_t address, std::size_t size, std::uint32_t allocation);
  // The program gave back the block at `address` (operator delete or delete[]). An address
  // that the heap does not hold (null, a block of someone else's allocator) is passed over:
  // false.
  bool NoteBlockReleased(std::uint64_t address);
  // Of held and released blocks together the record keeps this many; past it the record is
  // full (recordFull()).
  static constexpr std::size_t kHeapBlockLimit = std::size_t{1} << 16;

  // A hold-up of the processor (an interrupt handler, a bus stall) just before port read
  // number `beforePortRead` of the run (counting from 1; 0: none): the clock moves on by `ns`
  // before that read samples the port.
  struct Stall {
    std::uint64_t beforePortRead = 0;
    std::uint64_t ns = 0;
  } stall;
  std::uint64_t portReads() const { return portReads_; }
  // Virtual time of one port read: cost::kPortInNs, unless a scenario wants the timer read
  // more often (a faster bus), so that a delay's length shows to the count.
  std::uint64_t portInNs = cost::kPortInNs;

  // What went wrong at the machine level: reads of the BIOS area outside it, calls to
  // addresses where no BIOS code is, device accesses that no region answered, reads of ports
  // that nothing decodes, PCI BIOS calls refused.
  struct Errors {
    std::uint32_t biosReadsOutside = 0;
    std::uint32_t strayCalls = 0;
    std::uint32_t busErrors = 0;
    std::uint32_t undecodedPortReads = 0;  // port reads that no device decodes (the bus floats)
    // The PCI BIOS model's own: calls refused for a segment they cannot work with, and for a
    // descriptor or buffer that is no memory the model can reach (PciBios::Errors).
    std::uint32_t pciBiosWrongSegment = 0;
    std::uint32_t pciBiosUnreachableBuffer = 0;
  } errors;
  // Every counter of Errors with its name in the state dump ("bios_reads_outside", ...).
  // A counter added to Errors belongs here as well (machine.cpp checks the count).
  struct ErrorField {
    const char* name;
    std::uint32_t Errors::*counter;
  };
  static const std::vector<ErrorField>& ErrorFields();

  // Step seam: the entry and the return of a step operation.
  void StepBegin(const char* step);
  void StepEnd(const char* step, std::int64_t result);
  const std::vector<StepMark>& stepMarks() const { return stepMarks_; }

  // Protocol monitor: recorded whether or not the trace is on. Of each kind (model and
  // reason) the first kViolationsKeptPerKind are kept with their times and places; the rest
  // are counted per kind. Past kViolationKinds kinds the record is full (recordFull()).
  // `basis`: what the rule rests on.
  static constexpr std::size_t kViolationsKeptPerKind = 16;
  static constexpr std::size_t kViolationKinds = 1024;
  void ReportViolation(std::string model, std::uint32_t reg, std::string reason, Basis basis);
  const std::vector<Violation>& violations() const { return violations_; }
  const std::vector<RepeatedViolations>& repeatedViolations() const { return repeated_; }
  // Every violation reported, the kept and the counted.
  std::uint64_t violationsReported() const { return violationsReported_; }

  // The machine's records of a run that grow with what the program does (violations of new
  // kinds, step marks) are bounded: when one is full, what it could not keep is lost, and
  // this names it ("" while every record has room). A processor model running a program that
  // may do anything ends the run then.
  static constexpr std::size_t kStepMarkLimit = std::size_t{1} << 16;  // a complete run: 32
  const std::string& recordFull() const { return recordFull_; }

  // Device work that happens at a virtual moment of its own rather than at a bus access (a
  // codec taking a command in the link slot that carries it). It runs before the first
  // platform operation made at or after `at`, in the order of the moments (then of
  // scheduling), with the clock showing `at` while it runs. What is still due after the last
  // operation of a run has not happened.
  void Schedule(std::uint64_t at, std::function<void()> work);

  // The platform operations, as platform/sim forwards them.
  std::uint8_t BiosRead8(std::uint32_t physical);
  std::uint32_t BiosRead32(std::uint32_t physical);
  void FarCall32(std::uint32_t entry, shared::BiosRegisters& regs);
  void Interrupt1A(shared::BiosRegisters& regs);
  std::uint32_t MmioRead32(std::uint32_t physical);
  void MmioWrite32(std::uint32_t physical, std::uint32_t value);
  // A port read. The interval timer's port is read about once a microsecond of every wait,
  // so its path is inline; every other port goes through PortIn.
  std::uint8_t PortIn8(std::uint16_t port) {
    if (port != IntervalTimer::kPort) return static_cast<std::uint8_t>(PortIn(port, 1));
    return BusIn8(port);
  }
  // A port write. Only the runtime around the program writes ports (the system reads the
  // timer and writes none): its start-up sets the interval timer's channel 0 before the
  // program runs. The work due by now runs first; then the write goes through PortOut.
  void PortOut8(std::uint16_t port, std::uint8_t value);

  // The port bus (sim/bus_access.cpp). Port devices (sim/port_device.h) are offered each
  // access in the order they were attached; the simulated PC attaches its own (sim/pc.h).
  // The interval timer's ports 40h-43h are the machine's own: no device may decode them.
  // - PortIn: the first device that decodes the input answers it, free of virtual time and
  //   untraced. Otherwise the byte is the timer's count, or the floating bus of a port that
  //   nothing decodes (reported, traced as a bus error); either is charged and counted as a
  //   port read. An input wider than a byte there is reported: the timer and the ISA bus are
  //   8 bits wide, and the bytes above the first read as all ones.
  // - PortOut: the first device that decodes the output takes it; otherwise 40h-43h reach
  //   the timer (the work due by now runs first) and any other port is reported as one that
  //   nothing decodes. A write costs no virtual time and is not traced, so that the host
  //   build's run and the PC image's stay one run.
  void AttachPortDevice(PortDevice& device) { portDevices_.push_back(&device); }
  const std::vector<PortDevice*>& portDevices() const { return portDevices_; }
  std::uint32_t PortIn(std::uint16_t port, unsigned width);
  void PortOut(std::uint16_t port, unsigned width, std::uint32_t value);
  // The processor's memory accesses at the widths it makes them (the PC image's loads and
  // stores; the host build's platform operations are the 32-bit and byte forms above).
  // - BiosLoad: a dword is one BiosRead32, a byte one BiosRead8, any other width as many byte
  //   reads, low byte first.
  // - BiosStore: the BIOS area is shadowed and write-protected: the store goes nowhere and is
  //   reported.
  // - DeviceLoad / DeviceStore: the device windows take aligned 32-bit accesses. Any other is
  //   reported and made as the 32-bit access at the dword that holds it: a load gives the
  //   bytes at its address, a store writes its value shifted to its address (the bytes above
  //   the dword dropped).
  std::uint64_t BiosLoad(std::uint32_t physical, unsigned width);
  void BiosStore(std::uint32_t physical);
  std::uint32_t DeviceLoad(std::uint32_t physical, unsigned width);
  void DeviceStore(std::uint32_t physical, unsigned width, std::uint64_t value);
  // The rules that the port bus and these accesses report (model "machine"), and the timer's
  // (model "timer"), with what each rests on.
  static std::span<const PortRule> AccessRules();
  std::uint32_t PlatformPhysicalAddress(const void* block, std::uint32_t size);
  // The record of that operation when the caller knows the address itself (the PC image,
  // whose heap is in its own RAM).
  void RecordPhysicalAddress(std::uint32_t physical, std::uint32_t size);

  // Selectors as the simulated BIOS sees them.
  static constexpr std::uint16_t kFlatDataSelector = 0x10;
  static constexpr std::uint16_t kBiosDataSelector = 0x18;

 private:
  // Whether an allocation made now meets the exhaustion point.
  bool Meets(const HeapExhaustion& point) const;
  // The region answering a 32-bit access at `physical`, or -1; sets `offset`.
  int Decode(std::uint32_t physical, std::uint32_t& offset) const;
  // Whether a BAR region would answer `physical` if its function's memory space were on.
  bool DecodesWithMemorySpaceOff(std::uint32_t physical) const;
  // Runs the scheduled work that is due by now (checked before every access: the test inline).
  void RunDue() {
    if (!scheduled_.empty() && scheduled_.front().at <= now_) RunScheduled();
  }
  void RunScheduled();
  // A byte read past the port devices: the timer, or a port that nothing decodes.
  std::uint8_t BusIn8(std::uint16_t port) {
    if (++portReads_ == stall.beforePortRead) now_ += stall.ns;
    RunDue();
    if (port != IntervalTimer::kPort) return UndecodedPortIn8(port);
    const std::uint8_t value = timer.ReadPort(now_);
    trace.AddPortRead(now_, port, value);
    now_ += portInNs;
    return value;
  }
  std::uint8_t UndecodedPortIn8(std::uint16_t port);
  // Reports the violation of one of AccessRules() (by its index), with its number.
  void ReportAccess(std::size_t rule, std::uint32_t reg, unsigned number = 0);
  // A far call or an interrupt 1Ah reaching `handler` (null or empty: no BIOS code there).
  void CallBios(Op op, std::uint32_t address, const BiosHandler* handler, std::uint64_t costNs,
                shared::BiosRegisters& regs);
  // An access that nobody answered: counted, and reported when memory space is the reason.
  void MissedAccess(std::uint32_t physical, Event& e);

  static constinit inline thread_local Machine* current_ = nullptr;
  std::uint64_t now_ = 0;
  std::uint64_t portReads_ = 0;
  Machine* previous_ = nullptr;
  // The BIOS area in 4 KB pages, each allocated when first written; a page never written
  // reads as zeros (the option-ROM scan reads every page, and most of them hold nothing).
  static constexpr std::uint32_t kBiosPage = 0x1000;
  std::uint8_t BiosAt(std::uint32_t offset) const {
    const auto& page = biosPages_[offset / kBiosPage];
    return page ? page[offset % kBiosPage] : std::uint8_t{0};
  }
  std::array<std::unique_ptr<std::uint8_t[]>, kBiosAreaSize / kBiosPage> biosPages_;
  std::vector<std::pair<std::uint32_t, BiosHandler>> entries_;
  BiosHandler int1A_;
  std::vector<BiosCallRecord> biosCallRecords_;
  BiosCallRecord* callInProgress_ = nullptr;  // the BIOS call being answered
  SelectorResolver selectorResolver_;
  std::vector<std::unique_ptr<PciFunction>> pci_;
  std::vector<Region> regions_;
  std::vector<PortDevice*> portDevices_;
  std::vector<HostBlock> hostBlocks_;
  std::vector<HostBlock> ram_;
  std::vector<StepMark> stepMarks_;
  std::vector<Violation> violations_;
  // Keeps a violation as ReportViolation describes, whatever it holds.
  void KeepViolation(Violation v);
  void RecordFull(const std::string& what);
  struct ViolationKind {
    std::size_t kept = 0;
    std::size_t repeated = static_cast<std::size_t>(-1);  // index in repeated_ once there is one
  };
  std::map<std::pair<std::string, std::string>, ViolationKind> violationKinds_;
  std::vector<RepeatedViolations> repeated_;
  std::uint64_t violationsReported_ = 0;
  std::string recordFull_;
  struct Scheduled {
    std::uint64_t at;
    std::function<void()> work;
  };
  std::vector<Scheduled> scheduled_;  // by `at`, then by scheduling order
  std::uint32_t nextSlot_ = kHostBlockBase;
  std::uint32_t nextPlacement_ = 0;
  bool hasPlacement_ = false;
};

}  // namespace sim
