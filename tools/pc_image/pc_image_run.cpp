#include "pc_image_run.h"

#include <unicorn/unicorn.h>

#include "shared/step_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace pc_image {

namespace {

// The physical map.
constexpr std::uint32_t kConventionalTop = 0xA0000;
constexpr std::uint32_t kVgaTextBase = 0xB8000;
constexpr std::uint32_t kVgaTextSize = 0x8000;
constexpr std::uint32_t kExtendedBase = 0x100000;
constexpr std::uint32_t kBiosBase = sim::Machine::kBiosAreaBase;
constexpr std::uint32_t kBiosSize = sim::Machine::kBiosAreaSize;
constexpr std::uint64_t kAddressSpaceTop = 0x100000000ull;
// Return addresses of the step operations and of granted allocations are sent to this page,
// which nothing maps (the VGA graphics window): fetching from it is the operation's return.
constexpr std::uint32_t kReturnPage = 0xA0000;
constexpr std::uint32_t kReturnSlot = 16;

// What a loader leaves: its GDT, the information block, the command line and its name, in
// one page of its own. As GRUB puts its information where the image is not, the page is the
// first one that no segment of the image occupies: 9000h, below it, above it in conventional
// memory, or above the image in extended memory.
constexpr std::uint32_t kLoaderPageSize = 0x1000;
constexpr std::uint32_t kLoaderPagePreferred = 0x9000;
constexpr std::uint32_t kLoaderPageLowest = 0x1000;  // above the interrupt table and the BIOS data
constexpr std::uint32_t kLoaderGdt = 0x000;           // offsets in the page
constexpr std::uint32_t kMultibootInfo = 0x500;
constexpr std::uint32_t kCommandLine = 0x600;
// The PC runtime keeps the first 1023 characters of the command line and 31 words after
// the program's name; the runner refuses a longer one rather than hand over a cut one.
constexpr std::uint32_t kCommandLineMax = kCommandLineCharacters + 1;
constexpr std::uint32_t kLoaderName = 0xE00;
constexpr char kLoaderNameText[] = "bringup-sim";
constexpr std::uint32_t kLoaderStackTop = 0x7000;
constexpr std::uint32_t kLoaderMagic = 0x2BADB002;
constexpr std::uint32_t kInfoMemory = 1u << 0;
constexpr std::uint32_t kInfoCommandLine = 1u << 2;
constexpr std::uint32_t kInfoLoaderName = 1u << 9;
constexpr std::uint16_t kLoaderCode = 0x08;
constexpr std::uint16_t kLoaderData = 0x10;
constexpr std::uint32_t kBdaVideoMode = 0x449;
constexpr std::uint32_t kBdaColumns = 0x44A;
constexpr std::uint32_t kBdaCrtcPort = 0x463;
constexpr std::uint32_t kBdaRows = 0x484;
constexpr std::uint32_t kIvtInt1A = 0x1A * 4;
constexpr std::uint32_t kBiosInt1AVector = 0xF000FE6Eu;  // F000:FE6E, where a PC BIOS has it

// Flags and control bits.
constexpr std::uint32_t kFlagCarry = 1u << 0;
constexpr std::uint32_t kFlagReserved = 1u << 1;
constexpr std::uint32_t kFlagTrap = 1u << 8;
constexpr std::uint32_t kFlagInterrupt = 1u << 9;
constexpr std::uint32_t kCr0Protection = 1u << 0;
constexpr std::uint8_t kHltOpcode = 0xF4;

// The exceptions for which the processor pushes an error code.
bool HasErrorCode(std::uint32_t vector) {
  return vector == 8 || (vector >= 10 && vector <= 14) || vector == 17 || vector == 21 || vector == 29 || vector == 30;
}

const char* ExceptionName(std::uint32_t vector) {
  static const char* const kNames[] = {"#DE divide error",  "#DB debug",         "NMI",
                                       "#BP breakpoint",    "#OF overflow",      "#BR bound range",
                                       "#UD invalid opcode", "#NM no coprocessor", "#DF double fault",
                                       "coprocessor segment overrun", "#TS invalid TSS", "#NP segment not present",
                                       "#SS stack fault",   "#GP general protection", "#PF page fault",
                                       "reserved",          "#MF floating point", "#AC alignment check",
                                       "#MC machine check", "#XM SIMD floating point"};
  return vector < sizeof kNames / sizeof kNames[0] ? kNames[vector] : "interrupt";
}

std::string Hex8(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

// The step operations of the bring-up, as the host build's link-time seam marks them.
using shared::kSteps;
using Result = shared::StepResult;
constexpr const char* kOperatorNew[] = {"_ZnwjRKSt9nothrow_t", "_ZnajRKSt9nothrow_t"};
// operator delete and delete[], and their sized forms.
constexpr const char* kOperatorDelete[] = {"_ZdlPv", "_ZdaPv", "_ZdlPvj", "_ZdaPvj"};
constexpr const char* kPhysicalAddressOf = "_ZN8platform17PhysicalAddressOfEPKvj";

class Runner;

struct Hook {
  Runner* runner;
  int index;  // into kSteps, or -1 for operator new, -2 for PhysicalAddressOf, -3 for operator delete
};

class Runner {
 public:
  Runner(const ElfImage& image, sim::SimulatedPc& pc, std::FILE* out, std::FILE* diagnostics, const Limits& limits)
      : image_(image), m_(pc.machine), serial_(pc.serial), exit_(pc.exitDevice), out_(out), diagnostics_(diagnostics),
        limits_(limits), text_([out](char c) { std::fputc(c, out); }) {
    m_.SetSelectorResolver([this](std::uint16_t selector, std::uint32_t& base) { return SegmentBase(selector, base); });
    // The terminal on the console port: its lines to `out` as text.
    serial_.terminalOutput = [this](char c) { text_.Put(c); };
    exit_.onWrite = [this] { Exit(); };
  }
  ~Runner() {
    text_.Flush();
    exit_.onWrite = nullptr;
    serial_.terminalOutput = nullptr;
    m_.SetSelectorResolver(nullptr);
    if (uc_ != nullptr) uc_close(uc_);
  }

  int Run(const std::vector<std::string>& args);

 private:
  // Why the processor stopped, when a hook stopped it.
  enum class Stop { kNone, kExit, kFailed };

  std::uint32_t Reg(int id) const {
    std::uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
  }
  void SetReg(int id, std::uint32_t v) { uc_reg_write(uc_, id, &v); }
  std::uint32_t Load32(std::uint32_t linear) const {
    std::uint32_t v = 0;
    uc_mem_read(uc_, linear, &v, sizeof v);
    return v;
  }
  void Store32(std::uint32_t linear, std::uint32_t v) { uc_mem_write(uc_, linear, &v, sizeof v); }

  // The base of a segment selector as the processor has it loaded (real mode: selector * 16).
  bool SegmentBase(std::uint16_t selector, std::uint32_t& base) const;
  // Whether the instruction before EIP is `int vector`.
  bool AfterIntInstruction(std::uint32_t vector) const;
  std::uint32_t Linear(int segmentRegister, std::uint32_t offset) const {
    std::uint32_t base = 0;
    SegmentBase(static_cast<std::uint16_t>(Reg(segmentRegister)), base);
    return base + offset;
  }
  std::uint32_t StackTop() const { return Linear(UC_X86_REG_SS, Reg(UC_X86_REG_ESP)); }
  std::uint32_t Pop32() {
    const std::uint32_t v = Load32(StackTop());
    SetReg(UC_X86_REG_ESP, Reg(UC_X86_REG_ESP) + 4);
    return v;
  }
  void Push32(std::uint32_t v) {
    SetReg(UC_X86_REG_ESP, Reg(UC_X86_REG_ESP) - 4);
    Store32(StackTop(), v);
  }

  void Fail(const std::string& what, std::uint32_t eip);
  // A write to the exit device: the run ends with its status, or fails without one.
  void Exit();
  void StopWith(Stop stop) {
    stop_ = stop;
    uc_emu_stop(uc_);
  }
  bool PastVirtualLimit() {
    if (m_.now() <= limits_.virtualNs) return false;
    Fail("the run passed its limit of " + std::to_string(limits_.virtualNs / 1000000) + " ms of virtual time",
         Reg(UC_X86_REG_EIP));
    return true;
  }

  std::string SetUp(const std::vector<std::string>& args);
  // The page for the loader's tables, or false when every page is the image's.
  bool LoaderPage(std::uint32_t& page) const;
  void BootState(const std::vector<std::string>& args);
  void AddHooks();

  // BIOS.
  std::uint16_t ToModelSelector(std::uint16_t selector) const;
  void FarCall(std::uint32_t entry);
  void Interrupt1A();
  // The six general registers and the carry flag as a BIOS call's register set, and back.
  shared::BiosRegisters GeneralRegisters() const;
  void SetGeneralRegisters(const shared::BiosRegisters& regs);
  // Exceptions: delivered through the image's IDT, as the processor would.
  void Exception(std::uint32_t vector, bool software);
  // Step operations.
  void StepEntry(int index);
  void StepReturn(std::uint32_t linear);
  struct PendingReturn;
  // Sends the return of the operation just entered through the return page, to `pending`.
  void ReturnThroughPage(PendingReturn pending);

  // Callbacks.
  static std::uint64_t BiosRead(uc_engine*, std::uint64_t offset, unsigned size, void* user);
  static void BiosWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user);
  static std::uint64_t DeviceRead(uc_engine*, std::uint64_t offset, unsigned size, void* user);
  static void DeviceWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user);
  static std::uint32_t PortIn(uc_engine*, std::uint32_t port, int size, void* user);
  static void PortOut(uc_engine*, std::uint32_t port, int size, std::uint32_t value, void* user);
  static void Interrupt(uc_engine*, std::uint32_t vector, void* user);
  static bool InvalidInstruction(uc_engine*, void* user);
  static bool Unmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void* user);
  static void Code(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
  static void Block(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
  static void Translated(uc_engine*, uc_tb* current, uc_tb* previous, void* user);

  const ElfImage& image_;
  sim::Machine& m_;
  sim::SerialPorts& serial_;
  sim::ExitDevice& exit_;
  std::FILE* out_;
  std::FILE* diagnostics_;
  Limits limits_;
  sim::CrLfToLf text_;
  uc_engine* uc_ = nullptr;
  std::unique_ptr<std::uint8_t, decltype(&std::free)> ram_{nullptr, &std::free};
  std::vector<std::unique_ptr<Hook>> hooks_;

  std::uint32_t loaderPage_ = kLoaderPagePreferred;
  Stop stop_ = Stop::kNone;
  int status_ = kGuestFailedStatus;
  std::uint64_t blocks_ = 0;
  std::uint64_t translations_ = 0;
  // Set when an exception has been delivered to the image's handler: another one while the
  // handler runs is fatal.
  bool inHandler_ = false;
  std::uint32_t handlerFrameEnd_ = 0;
  bool HandlerReturned() const { return StackTop() >= handlerFrameEnd_; }
  // Set when a hook has sent the processor on elsewhere after it stopped.
  bool resume_ = false;
  std::string handledException_;
  // The pending returns of step operations and of granted allocations (innermost last).
  struct PendingReturn {
    int step;  // into kSteps, or -1 for an allocation
    std::uint32_t returnAddress;
    std::uint32_t size = 0;        // an allocation's: the bytes asked and which allocation it is
    std::uint32_t allocation = 0;
  };
  std::vector<PendingReturn> returns_;
  // Unmapped access seen by the hook.
  std::string unmapped_;
};

bool Runner::SegmentBase(std::uint16_t selector, std::uint32_t& base) const {
  if ((Reg(UC_X86_REG_CR0) & kCr0Protection) == 0) {
    base = static_cast<std::uint32_t>(selector) << 4;
    return true;
  }
  base = 0;
  uc_x86_mmr gdtr{};
  uc_reg_read(uc_, UC_X86_REG_GDTR, &gdtr);
  const std::uint32_t index = selector & ~7u;
  if ((selector & 4u) != 0 || index == 0 || index + 7 > gdtr.limit) return false;
  std::uint8_t d[8];
  if (uc_mem_read(uc_, gdtr.base + index, d, sizeof d) != UC_ERR_OK) return false;
  base = static_cast<std::uint32_t>(d[2]) | (static_cast<std::uint32_t>(d[3]) << 8) |
         (static_cast<std::uint32_t>(d[4]) << 16) | (static_cast<std::uint32_t>(d[7]) << 24);
  return true;
}

void Runner::Fail(const std::string& what, std::uint32_t eip) {
  if (stop_ != Stop::kNone) return;
  std::fflush(out_);
  std::uint32_t base = 0;
  SegmentBase(static_cast<std::uint16_t>(Reg(UC_X86_REG_CS)), base);
  std::fprintf(diagnostics_, "bringup-sim: the image went wrong: %s, at EIP %08x (%s)\n", what.c_str(), eip,
               image_.Nearest(base + eip).c_str());
  status_ = kGuestFailedStatus;
  StopWith(Stop::kFailed);
}

std::string Runner::SetUp(const std::vector<std::string>& args) {
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK) return "cannot start the x86 processor (unicorn)";
  ram_.reset(static_cast<std::uint8_t*>(std::calloc(kRamTop, 1)));
  if (!ram_) return "cannot allocate the machine's RAM";
  std::uint8_t* ram = ram_.get();
  struct Map {
    std::uint32_t base, size;
  } maps[] = {{0, kConventionalTop}, {kVgaTextBase, kVgaTextSize}, {kExtendedBase, kRamTop - kExtendedBase}};
  for (const Map& map : maps) {
    if (uc_mem_map_ptr(uc_, map.base, map.size, UC_PROT_ALL, ram + map.base) != UC_ERR_OK) return "cannot map RAM";
    m_.AddRam(map.base, map.size, ram + map.base);
  }
  if (uc_mmio_map(uc_, kBiosBase, kBiosSize, BiosRead, this, BiosWrite, this) != UC_ERR_OK ||
      uc_mmio_map(uc_, kRamTop, kAddressSpaceTop - kRamTop, DeviceRead, this, DeviceWrite, this) != UC_ERR_OK) {
    return "cannot map the BIOS area and the PCI memory space";
  }
  for (const Segment& s : image_.segments) {
    std::memcpy(ram + s.physical, s.bytes.data(), s.bytes.size());
    std::memset(ram + s.physical + s.bytes.size(), 0, s.memorySize - s.bytes.size());
  }
  if (!LoaderPage(loaderPage_)) return "the image leaves no page of RAM free for the loader's information";
  BootState(args);
  AddHooks();
  return "";
}

bool Runner::LoaderPage(std::uint32_t& page) const {
  auto free = [&](std::uint32_t p) {
    return std::none_of(image_.segments.begin(), image_.segments.end(), [&](const Segment& s) {
      return std::uint64_t{s.physical} + s.memorySize > p && s.physical < std::uint64_t{p} + kLoaderPageSize;
    });
  };
  if (free(kLoaderPagePreferred)) {
    page = kLoaderPagePreferred;
    return true;
  }
  for (std::uint32_t p = kLoaderPageLowest; p + kLoaderPageSize <= kConventionalTop; p += kLoaderPageSize) {
    if (free(p)) {
      page = p;
      return true;
    }
  }
  std::uint64_t end = kExtendedBase;
  for (const Segment& s : image_.segments) end = std::max(end, std::uint64_t{s.physical} + s.memorySize);
  end = (end + kLoaderPageSize - 1) & ~std::uint64_t{kLoaderPageSize - 1};
  if (end + kLoaderPageSize > kRamTop) return false;
  page = static_cast<std::uint32_t>(end);
  return true;
}

void Runner::BootState(const std::vector<std::string>& args) {
  std::uint8_t* ram = ram_.get();
  auto put16 = [&](std::uint32_t at, std::uint16_t v) { std::memcpy(ram + at, &v, sizeof v); };
  auto put32 = [&](std::uint32_t at, std::uint32_t v) { std::memcpy(ram + at, &v, sizeof v); };
  // What the BIOS leaves: the text mode, its columns, rows and CRTC, and interrupt 1Ah's vector.
  ram[kBdaVideoMode] = 3;
  put16(kBdaColumns, 80);
  put16(kBdaCrtcPort, sim::Crtc::kIndexPort);
  ram[kBdaRows] = 24;
  put32(kIvtInt1A, kBiosInt1AVector);

  // What the loader leaves: the information block with the memory sizes, the command line
  // as GRUB 2 hands it (the arguments only, without the image's path) and the loader's name.
  std::string line;
  for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
  line.resize(std::min<std::size_t>(line.size(), kCommandLineMax - 1));
  const std::uint32_t info = loaderPage_ + kMultibootInfo;
  std::memcpy(ram + loaderPage_ + kCommandLine, line.c_str(), line.size() + 1);
  std::memcpy(ram + loaderPage_ + kLoaderName, kLoaderNameText, sizeof kLoaderNameText);
  put32(info + 0, kInfoMemory | kInfoCommandLine | kInfoLoaderName);
  put32(info + 4, kConventionalTop / 1024);
  put32(info + 8, (kRamTop - kExtendedBase) / 1024);
  put32(info + 16, loaderPage_ + kCommandLine);
  put32(info + 64, loaderPage_ + kLoaderName);

  // Flat protected mode, interrupts off, on a GDT of the loader's own.
  const std::uint64_t gdt[] = {0, 0x00CF9A000000FFFFull, 0x00CF92000000FFFFull};
  std::memcpy(ram + loaderPage_ + kLoaderGdt, gdt, sizeof gdt);
  uc_x86_mmr gdtr{};
  gdtr.base = loaderPage_ + kLoaderGdt;
  gdtr.limit = sizeof gdt - 1;
  uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr);
  SetReg(UC_X86_REG_CR0, kCr0Protection);
  SetReg(UC_X86_REG_CS, kLoaderCode);
  for (int r : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS, UC_X86_REG_SS}) SetReg(r, kLoaderData);
  SetReg(UC_X86_REG_ESP, kLoaderStackTop);
  SetReg(UC_X86_REG_EFLAGS, kFlagReserved);
  SetReg(UC_X86_REG_EAX, kLoaderMagic);
  SetReg(UC_X86_REG_EBX, info);
}

void Runner::AddHooks() {
  uc_hook h;
  uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(PortIn), this, 1, 0, UC_X86_INS_IN);
  uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(PortOut), this, 1, 0, UC_X86_INS_OUT);
  uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(Interrupt), this, 1, 0);
  uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(InvalidInstruction), this, 1, 0);
  uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(Unmapped), this, 1, 0);
  uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(Block), this, 1, 0);
  uc_hook_add(uc_, &h, UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(Translated), this, 1, 0);
  auto codeHook = [&](std::uint32_t address, int index) {
    if (address == 0) return;
    hooks_.push_back(std::make_unique<Hook>(Hook{this, index}));
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(Code), hooks_.back().get(), address, address);
  };
  for (int i = 0; i < static_cast<int>(std::size(kSteps)); ++i) codeHook(image_.Address(kSteps[i].symbol), i);
  for (const char* symbol : kOperatorNew) codeHook(image_.Address(symbol), -1);
  for (const char* symbol : kOperatorDelete) codeHook(image_.Address(symbol), -3);
  codeHook(image_.Address(kPhysicalAddressOf), -2);
}

// Why the processor stopped, in words, where no hook of ours said it already.
std::string EngineStopText(uc_err err) {
  switch (err) {
    case UC_ERR_READ_PROT: return "a read of memory that may not be read";
    case UC_ERR_WRITE_PROT: return "a write to memory that may not be written";
    case UC_ERR_FETCH_PROT: return "a fetch of code from memory that may not be run";
    case UC_ERR_READ_UNALIGNED: case UC_ERR_WRITE_UNALIGNED: case UC_ERR_FETCH_UNALIGNED:
      return "an access at an address the processor cannot take unaligned";
    case UC_ERR_READ_UNMAPPED: case UC_ERR_WRITE_UNMAPPED: case UC_ERR_FETCH_UNMAPPED:
      return "an access outside RAM and the decoded ranges";
    case UC_ERR_INSN_INVALID: return "an instruction the processor cannot run";
    case UC_ERR_EXCEPTION: return "an exception the processor could not deliver";
    default: return std::string("the processor stopped (") + uc_strerror(err) + ")";
  }
}

int Runner::Run(const std::vector<std::string>& args) {
  if (std::string error = SetUp(args); !error.empty()) {
    std::fprintf(diagnostics_, "bringup-sim: %s\n", error.c_str());
    return kGuestFailedStatus;
  }
  std::uint32_t eip = image_.entry;
  for (;;) {
    unmapped_.clear();
    resume_ = false;
    const uc_err err = uc_emu_start(uc_, eip, kAddressSpaceTop, 0, 0);
    if (stop_ == Stop::kExit) break;
    if (stop_ == Stop::kFailed) return status_;
    eip = Reg(UC_X86_REG_EIP);
    if (resume_) continue;
    std::uint32_t csBase = 0;
    SegmentBase(static_cast<std::uint16_t>(Reg(UC_X86_REG_CS)), csBase);
    const std::uint32_t linear = csBase + eip;
    if (err == UC_ERR_FETCH_PROT && linear >= kBiosBase && linear - kBiosBase < kBiosSize) {
      FarCall(linear);
    } else if (err == UC_ERR_FETCH_UNMAPPED && linear >= kReturnPage && linear - kReturnPage < 4096) {
      StepReturn(linear);
    } else if (err == UC_ERR_OK) {
      std::uint8_t previous = 0;
      uc_mem_read(uc_, linear - 1, &previous, 1);
      if (previous == kHltOpcode) {
        Fail((Reg(UC_X86_REG_EFLAGS) & kFlagInterrupt) != 0 ? "the processor halted and no interrupt can come"
                                                             : "the processor halted with interrupts off",
             eip - 1);
      } else {
        Fail("the processor stopped", eip);
      }
    } else {
      Fail(unmapped_.empty() ? EngineStopText(err) : unmapped_, eip);
    }
    if (stop_ == Stop::kFailed) return status_;
    if (stop_ == Stop::kExit) break;
    eip = Reg(UC_X86_REG_EIP);
  }
  text_.Flush();
  std::fflush(out_);
  if (inHandler_ && !HandlerReturned()) {
    std::fprintf(diagnostics_, "bringup-sim: the image reported %s and exited with status %d\n",
                 handledException_.c_str(), status_);
  }
  return status_;
}

// ---------------------------------------------------------------------------------------
// BIOS.

std::uint16_t Runner::ToModelSelector(std::uint16_t selector) const {
  std::uint32_t base = 0;
  if (!SegmentBase(selector, base)) return selector;
  if (base == 0) return sim::Machine::kFlatDataSelector;
  if (base == kBiosBase + 0x10000) return sim::Machine::kBiosDataSelector;
  return selector;
}

void Runner::FarCall(std::uint32_t entry) {
  const auto ds = static_cast<std::uint16_t>(Reg(UC_X86_REG_DS));
  const auto es = static_cast<std::uint16_t>(Reg(UC_X86_REG_ES));
  shared::BiosRegisters regs = GeneralRegisters();
  regs.ds = ToModelSelector(ds);
  regs.es = ToModelSelector(es);
  // A buffer named by a segment of its own (ES based at the buffer, EDI an offset in it) is
  // the same bytes by the flat selector at base + EDI, as the models take a buffer.
  std::uint32_t esBase = 0;
  const bool bufferSegment = SegmentBase(es, esBase) && esBase != 0 && esBase != kBiosBase + 0x10000;
  if (bufferSegment) {
    regs.es = sim::Machine::kFlatDataSelector;
    regs.edi += esBase;
  }
  const shared::BiosRegisters in = regs;
  m_.FarCall32(entry, regs);
  if (bufferSegment) regs.edi -= esBase;
  SetGeneralRegisters(regs);
  if (regs.ds != in.ds) SetReg(UC_X86_REG_DS, regs.ds);
  if (regs.es != in.es) SetReg(UC_X86_REG_ES, regs.es);
  // The BIOS's far return.
  const std::uint32_t eip = Pop32();
  const std::uint32_t cs = Pop32() & 0xFFFF;
  if (cs != Reg(UC_X86_REG_CS) && uc_reg_write(uc_, UC_X86_REG_CS, &cs) != UC_ERR_OK) {
    Fail("the BIOS's far return to selector " + Hex8(cs).substr(4) + " faults", eip);
    return;
  }
  SetReg(UC_X86_REG_EIP, eip);
  PastVirtualLimit();
}

void Runner::Interrupt1A() {
  // In real mode DS and ES are segments: a buffer the BIOS takes at ES:DI is the guest's RAM
  // at ES * 16 + DI, where the model looks for it.
  const auto ds = static_cast<std::uint16_t>(Reg(UC_X86_REG_DS));
  const auto es = static_cast<std::uint16_t>(Reg(UC_X86_REG_ES));
  shared::BiosRegisters regs = GeneralRegisters();
  regs.ds = ds;
  regs.es = es;
  m_.Interrupt1A(regs);
  SetGeneralRegisters(regs);
  if (regs.ds != ds) SetReg(UC_X86_REG_DS, regs.ds);
  if (regs.es != es) SetReg(UC_X86_REG_ES, regs.es);
  PastVirtualLimit();
}

shared::BiosRegisters Runner::GeneralRegisters() const {
  shared::BiosRegisters regs;
  regs.eax = Reg(UC_X86_REG_EAX);
  regs.ebx = Reg(UC_X86_REG_EBX);
  regs.ecx = Reg(UC_X86_REG_ECX);
  regs.edx = Reg(UC_X86_REG_EDX);
  regs.esi = Reg(UC_X86_REG_ESI);
  regs.edi = Reg(UC_X86_REG_EDI);
  // A BIOS that leaves the flags alone returns the carry flag the caller came with.
  regs.carry = (Reg(UC_X86_REG_EFLAGS) & kFlagCarry) != 0;
  return regs;
}

void Runner::SetGeneralRegisters(const shared::BiosRegisters& regs) {
  SetReg(UC_X86_REG_EAX, regs.eax);
  SetReg(UC_X86_REG_EBX, regs.ebx);
  SetReg(UC_X86_REG_ECX, regs.ecx);
  SetReg(UC_X86_REG_EDX, regs.edx);
  SetReg(UC_X86_REG_ESI, regs.esi);
  SetReg(UC_X86_REG_EDI, regs.edi);
  const std::uint32_t flags = Reg(UC_X86_REG_EFLAGS);
  SetReg(UC_X86_REG_EFLAGS, regs.carry ? flags | kFlagCarry : flags & ~kFlagCarry);
}

// ---------------------------------------------------------------------------------------
// Exceptions.

void Runner::Exception(std::uint32_t vector, bool software) {
  const std::uint32_t eip = Reg(UC_X86_REG_EIP);
  const std::string what = software ? "software interrupt " + std::to_string(vector)
                                    : "processor exception " + std::to_string(vector) + " (" + ExceptionName(vector) + ")";
  if ((Reg(UC_X86_REG_CR0) & kCr0Protection) == 0) {
    Fail(what + " in real mode, where no BIOS handler is", eip);
    return;
  }
  // A handler that has returned (iret took its frame off the stack) is no longer running.
  if (inHandler_ && HandlerReturned()) inHandler_ = false;
  if (inHandler_) {
    Fail(what + " inside the handler of " + handledException_ + ": a triple fault", eip);
    return;
  }
  uc_x86_mmr idtr{};
  uc_reg_read(uc_, UC_X86_REG_IDTR, &idtr);
  std::uint8_t gate[8] = {};
  const bool inTable = vector * 8 + 7 <= idtr.limit && uc_mem_read(uc_, idtr.base + vector * 8, gate, sizeof gate) == UC_ERR_OK;
  const std::uint8_t type = gate[5];
  // Present, and a 32-bit interrupt (Eh) or trap (Fh) gate.
  if (!inTable || (type & 0x80) == 0 || ((type & 0x1F) != 0x0E && (type & 0x1F) != 0x0F)) {
    Fail(what + " without a gate in the IDT: a triple fault", eip);
    return;
  }
  const std::uint32_t offset = static_cast<std::uint32_t>(gate[0]) | (static_cast<std::uint32_t>(gate[1]) << 8) |
                               (static_cast<std::uint32_t>(gate[6]) << 16) | (static_cast<std::uint32_t>(gate[7]) << 24);
  const std::uint32_t selector = static_cast<std::uint32_t>(gate[2]) | (static_cast<std::uint32_t>(gate[3]) << 8);
  const std::uint32_t flags = Reg(UC_X86_REG_EFLAGS);
  Push32(flags);
  Push32(Reg(UC_X86_REG_CS));
  Push32(eip);
  // The processor's error code is not visible from here; the frame carries 0.
  if (!software && HasErrorCode(vector)) Push32(0);
  // The frame's top: a stack above it again means the handler has returned.
  handlerFrameEnd_ = StackTop() + (!software && HasErrorCode(vector) ? 16 : 12);
  std::uint32_t newFlags = flags & ~kFlagTrap;
  if ((type & 0x1F) == 0x0E) newFlags &= ~kFlagInterrupt;
  SetReg(UC_X86_REG_EFLAGS, newFlags);
  if (selector != Reg(UC_X86_REG_CS) && uc_reg_write(uc_, UC_X86_REG_CS, &selector) != UC_ERR_OK) {
    Fail(what + " with a gate to an unusable selector: a triple fault", eip);
    return;
  }
  SetReg(UC_X86_REG_EIP, offset);
  inHandler_ = true;
  handledException_ = what + " at EIP " + Hex8(eip) + " (" + image_.Nearest(eip) + ")";
}

void Runner::Interrupt(uc_engine*, std::uint32_t vector, void* user) {
  auto* r = static_cast<Runner*>(user);
  if (r->stop_ != Stop::kNone) return;
  const bool realMode = (r->Reg(UC_X86_REG_CR0) & kCr0Protection) == 0;
  if (realMode && vector == 0x1A) {
    r->Interrupt1A();
    return;
  }
  // Vectors from 32 on can only be software interrupts. Below 32, an `int n` (CD nn, after
  // which the engine leaves EIP) is one too: it pushes no error code and is not the
  // processor's exception of that number.
  r->Exception(vector, vector >= 32 || r->AfterIntInstruction(vector));
}

bool Runner::AfterIntInstruction(std::uint32_t vector) const {
  constexpr std::uint8_t kIntOpcode = 0xCD;
  std::uint32_t csBase = 0;
  if (!SegmentBase(static_cast<std::uint16_t>(Reg(UC_X86_REG_CS)), csBase)) return false;
  std::uint8_t bytes[2] = {};
  const std::uint32_t at = csBase + Reg(UC_X86_REG_EIP) - 2;
  return uc_mem_read(uc_, at, bytes, sizeof bytes) == UC_ERR_OK && bytes[0] == kIntOpcode && bytes[1] == vector;
}

bool Runner::InvalidInstruction(uc_engine*, void* user) {
  auto* r = static_cast<Runner*>(user);
  if (r->stop_ != Stop::kNone) return false;
  constexpr std::uint32_t kInvalidOpcode = 6;
  r->Exception(kInvalidOpcode, false);
  // The processor stops after this hook either way; the run goes on at the handler.
  r->resume_ = r->stop_ == Stop::kNone;
  return r->resume_;
}

bool Runner::Unmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user) {
  auto* r = static_cast<Runner*>(user);
  const auto a = static_cast<std::uint32_t>(address);
  if (type == UC_MEM_FETCH_UNMAPPED && a >= kReturnPage && a - kReturnPage < 4096) return false;
  const char* kind = type == UC_MEM_FETCH_UNMAPPED ? "a fetch" : type == UC_MEM_WRITE_UNMAPPED ? "a write" : "a read";
  if (address >= kAddressSpaceTop) {
    // The engine splits an access that crosses a page; the part past FFFFFFFFh is reported
    // at its own address, beyond the processor's 4 GB.
    r->unmapped_ = std::string(kind) + " that runs past the top of the 4 GB address space (beyond " +
                   Hex8(static_cast<std::uint32_t>(kAddressSpaceTop - 1)) + ")";
    return false;
  }
  r->unmapped_ = std::string(kind) + " of " + std::to_string(size) + " bytes at " + Hex8(a) +
                 ", outside RAM and the decoded ranges";
  return false;
}

void Runner::Block(uc_engine*, std::uint64_t, std::uint32_t, void* user) {
  auto* r = static_cast<Runner*>(user);
  if (++r->blocks_ > r->limits_.blocks) {
    r->Fail("the run passed its limit of " + std::to_string(r->limits_.blocks) + " instruction blocks",
            r->Reg(UC_X86_REG_EIP));
  }
  // A record of the machine that has no room left: what the program does next could not be
  // recorded, so the run ends here.
  if (!r->m_.recordFull().empty()) {
    r->Fail("the machine's record of " + r->m_.recordFull() + " is full", r->Reg(UC_X86_REG_EIP));
  }
}

// The engine translates the guest's code into host code once per block and keeps it in a
// buffer of its own (1 GB). Code that rewrites itself is translated again after every write;
// the engine empties a full buffer in the middle of running a block, and then patches a jump
// of a block that no longer exists (a crash). The run ends long before the buffer fills: a
// complete bring-up translates a few thousand blocks.
void Runner::Translated(uc_engine*, uc_tb* current, uc_tb*, void* user) {
  auto* r = static_cast<Runner*>(user);
  if (++r->translations_ > r->limits_.translations) {
    r->Fail("the run passed its limit of " + std::to_string(r->limits_.translations) +
                " code translations (code that rewrites itself is translated again each time)",
            static_cast<std::uint32_t>(current->pc));
  }
}

// ---------------------------------------------------------------------------------------
// Step operations, the heap and the physical address.

void Runner::StepEntry(int index) {
  m_.StepBegin(kSteps[index].name);
  ReturnThroughPage(PendingReturn{index, 0});
}

void Runner::ReturnThroughPage(PendingReturn pending) {
  const std::uint32_t top = StackTop();
  pending.returnAddress = Load32(top);
  returns_.push_back(pending);
  Store32(top, kReturnPage + kReturnSlot * static_cast<std::uint32_t>(returns_.size()));
}

void Runner::StepReturn(std::uint32_t linear) {
  if (returns_.empty() || linear != kReturnPage + kReturnSlot * returns_.size()) {
    Fail("a return into the step marks' return page out of turn", Reg(UC_X86_REG_EIP));
    return;
  }
  const PendingReturn r = returns_.back();
  returns_.pop_back();
  const std::uint32_t eax = Reg(UC_X86_REG_EAX);
  if (r.step < 0) {
    // The image's heap placed the block the machine's heap granted (or had none to give).
    if (eax != 0) m_.NoteBlockHandedOut(eax, r.size, r.allocation);
    SetReg(UC_X86_REG_EIP, r.returnAddress);
    return;
  }
  std::int64_t result = static_cast<std::int32_t>(eax);
  if (kSteps[r.step].result == Result::kBool) result = (eax & 0xFF) != 0 ? 1 : 0;
  // OpenPciDevice's mark carries the status of the other steps: 0 with a device, 1 without.
  if (kSteps[r.step].result == Result::kPointer) result = eax != 0 ? 0 : 1;
  m_.StepEnd(kSteps[r.step].name, result);
  SetReg(UC_X86_REG_EIP, r.returnAddress);
}

void Runner::Code(uc_engine*, std::uint64_t, std::uint32_t, void* user) {
  auto* hook = static_cast<Hook*>(user);
  Runner* r = hook->runner;
  if (r->stop_ != Stop::kNone) return;
  if (hook->index >= 0) {
    r->StepEntry(hook->index);
    return;
  }
  const std::uint32_t top = r->StackTop();
  if (hook->index == -2) {
    r->m_.RecordPhysicalAddress(r->Load32(top + 4), r->Load32(top + 8));
    return;
  }
  if (hook->index == -3) {
    r->m_.NoteBlockReleased(r->Load32(top + 4));
    return;
  }
  // operator new (std::nothrow): the machine's heap decides first, and its answer is recorded
  // as the host build's allocation functions record it; a refusal returns null at once.
  const std::uint32_t size = r->Load32(top + 4);
  const bool granted = r->m_.AllowAllocation(size);
  r->m_.NoteAllocation(size, granted);
  if (!granted) {
    r->SetReg(UC_X86_REG_EAX, 0);
    r->SetReg(UC_X86_REG_EIP, r->Pop32());
    return;
  }
  // Where the image's heap put the block is known on the return.
  r->ReturnThroughPage(PendingReturn{-1, 0, size, r->m_.heap.allocations});
}

// ---------------------------------------------------------------------------------------
// Memory.

std::uint64_t Runner::BiosRead(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  auto* r = static_cast<Runner*>(user);
  if (r->stop_ != Stop::kNone) return 0;
  const std::uint64_t value = r->m_.BiosLoad(static_cast<std::uint32_t>(kBiosBase + offset), size);
  r->PastVirtualLimit();
  return value;
}

void Runner::BiosWrite(uc_engine*, std::uint64_t offset, unsigned, std::uint64_t, void* user) {
  auto* r = static_cast<Runner*>(user);
  if (r->stop_ != Stop::kNone) return;
  r->m_.BiosStore(static_cast<std::uint32_t>(kBiosBase + offset));
}

std::uint64_t Runner::DeviceRead(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  auto* r = static_cast<Runner*>(user);
  if (r->stop_ != Stop::kNone) return 0;
  const std::uint32_t value = r->m_.DeviceLoad(static_cast<std::uint32_t>(kRamTop + offset), size);
  r->PastVirtualLimit();
  return value;
}

void Runner::DeviceWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
  auto* r = static_cast<Runner*>(user);
  if (r->stop_ != Stop::kNone) return;
  r->m_.DeviceStore(static_cast<std::uint32_t>(kRamTop + offset), size, value);
  r->PastVirtualLimit();
}

// ---------------------------------------------------------------------------------------
// Ports: the machine's port bus and its devices. A device's input takes no virtual time,
// so the check after it finds the limit where the last timed access left it.

std::uint32_t Runner::PortIn(uc_engine*, std::uint32_t port, int size, void* user) {
  auto* r = static_cast<Runner*>(user);
  if (r->stop_ != Stop::kNone) return 0;
  const std::uint32_t value = r->m_.PortIn(static_cast<std::uint16_t>(port), static_cast<unsigned>(size));
  r->PastVirtualLimit();
  return value;
}

void Runner::PortOut(uc_engine*, std::uint32_t port, int size, std::uint32_t value, void* user) {
  auto* r = static_cast<Runner*>(user);
  if (r->stop_ != Stop::kNone) return;
  r->m_.PortOut(static_cast<std::uint16_t>(port), static_cast<unsigned>(size), value);
}

// The statuses the exit device carries are the image's own; the machine's stop is the next.
static_assert(sim::ExitDevice::kHighestStatus + 1 == kGuestFailedStatus);

void Runner::Exit() {
  int status = 0;
  if (!exit_.Status(status)) {
    Fail(exit_.Refusal(), Reg(UC_X86_REG_EIP));
    return;
  }
  status_ = status;
  StopWith(Stop::kExit);
}

}  // namespace

std::vector<RamRange> MachineRam() {
  return {{0, kConventionalTop}, {kExtendedBase, kRamTop - kExtendedBase}};
}

std::string CheckArguments(const std::vector<std::string>& args) {
  std::size_t length = 0;
  for (const auto& a : args) length += (length == 0 ? 0 : 1) + a.size();
  if (length > kCommandLineCharacters) {
    return "the arguments take " + std::to_string(length) + " characters on the image's command line, more than the " +
           std::to_string(kCommandLineCharacters) + " the PC runtime keeps";
  }
  if (args.size() > kCommandLineWords) {
    return std::to_string(args.size()) + " arguments are more than the " + std::to_string(kCommandLineWords) +
           " the PC runtime takes from the image's command line";
  }
  for (const auto& a : args) {
    if (a.empty()) return "an empty argument cannot be passed on the image's command line";
    if (a.find_first_of(" \t") != std::string::npos) {
      return "the argument \"" + a + "\" holds a blank and cannot be passed on the image's command line";
    }
  }
  return "";
}

std::string MissingHeapHook(const ElfImage& image, const std::string& step) {
  if (image.Address(kOperatorNew[0]) == 0 && image.Address(kOperatorNew[1]) == 0) {
    return std::string(kOperatorNew[0]) + " (operator new(unsigned int, std::nothrow_t const&))";
  }
  if (step.empty()) return "";
  for (const shared::StepOperation& s : kSteps) {
    if (step == s.name && image.Address(s.symbol) == 0) return std::string(s.symbol) + " (the step " + s.name + ")";
  }
  return "";
}

int RunImage(const ElfImage& image, const std::vector<std::string>& args, sim::SimulatedPc& pc, std::FILE* out,
             std::FILE* diagnostics, const Limits& limits) {
  Runner runner(image, pc, out, diagnostics, limits);
  return runner.Run(args);
}

}  // namespace pc_image

#if defined(__SANITIZE_ADDRESS__)
#define BRINGUP_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRINGUP_LEAK_CHECKED 1
#endif
#endif
#ifdef BRINGUP_LEAK_CHECKED
// The engine keeps a bitmap of the code in a page once the page has been written often
// (512 bytes, from its own calloc) and does not free it when it is closed: a leak of the
// engine's own, reported for any guest that stores next to its code. Only that allocation
// is passed over by the leak checker.
extern "C" const char* __lsan_default_suppressions() { return "leak:tb_invalidate_phys_page_fast\n"; }
#endif
