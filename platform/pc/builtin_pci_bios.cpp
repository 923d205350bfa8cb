// The built-in PCI BIOS (builtin_pci_bios.h): its directory, its services over configuration
// mechanism #1, and the decision whether the program runs on it.
#include "platform/pc/builtin_pci_bios.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/pc/framebuffer.h"
#include "platform/pc/pc_backend.h"
#include "platform/pc/runtime/pc_runtime.h"
#include "shared/pci_bios_codes.h"

namespace {

// BIOS32 Service Directory: "_32_", entry, revision 0, length 1 paragraph, checksum.
constexpr std::uint32_t kBiosAreaBase = 0xE0000;
// The last paragraph tried, inclusive, which is also the last one ScanBios32Directory examines.
constexpr std::uint32_t kBiosAreaLastCandidate = 0xFFFE0;
using shared::bios32::kChecksumField;
using shared::bios32::kLengthField;
using shared::bios32::kParagraph;
using shared::bios32::kSignature;
constexpr std::uint32_t kPciServiceId = shared::bios32::kPciService;
constexpr std::uint8_t kServicePresent = shared::bios32::kPresent;
constexpr std::uint8_t kServiceAbsent = shared::bios32::kNotPresent;
constexpr std::uint8_t kDirectoryFunctionUnknown = shared::bios32::kUnknownFunction;

// PCI BIOS functions (AH B1h) and return codes.
constexpr std::uint8_t kPciFunctionId = shared::pci_bios::kFunctionId;
using shared::pci_bios::kBadRegisterNumber;
using shared::pci_bios::kBadVendorId;
using shared::pci_bios::kDeviceNotFound;
using shared::pci_bios::kFindClass;
using shared::pci_bios::kFindDevice;
using shared::pci_bios::kFunctionNotSupported;
using shared::pci_bios::kInstallationCheck;
using shared::pci_bios::kNoVendor;
using shared::pci_bios::kReadByte;
using shared::pci_bios::kReadDword;
using shared::pci_bios::kReadWord;
using shared::pci_bios::kSuccessful;
using shared::pci_bios::kWriteByte;
using shared::pci_bios::kWriteDword;
using shared::pci_bios::kWriteWord;
constexpr std::uint32_t kPciSignature = shared::pci_bios::kSignature;
constexpr std::uint8_t kMechanism1 = 0x01;
constexpr std::uint16_t kVersion = 0x0210;  // 2.10, BCD

// Configuration mechanism #1.
constexpr std::uint16_t kConfigAddressPort = 0xCF8;
constexpr std::uint16_t kConfigDataPort = 0xCFC;
constexpr std::uint32_t kConfigEnable = 0x80000000u;
constexpr std::uint32_t kRegisterLimit = 0x100;
constexpr std::uint8_t kRegVendor = 0x00;
constexpr std::uint8_t kRegClass = 0x08;  // revision in bits 7-0, class code above
constexpr std::uint8_t kRegHeaderType = 0x0E;
constexpr std::uint8_t kRegSubordinateBus = 0x1A;
constexpr std::uint8_t kMultiFunction = 0x80;
constexpr std::uint8_t kHeaderTypeMask = 0x7F;
constexpr std::uint8_t kBridgeHeader = 0x01;
constexpr int kDevices = 32;
constexpr int kFunctions = 8;

// Register fields.
constexpr std::uint32_t kLow8 = 0xFF;
constexpr std::uint32_t kLow16 = 0xFFFF;
constexpr std::uint32_t kClassMask = 0xFFFFFF;

// Firmware directories hidden from the program when the built-in one is chosen over them.
constexpr int kMaxHidden = 8;

// The header shown to the program at kPcBuiltInDirectoryAddress. It is filled in by
// PcBuiltInPciBiosSetUp and served only once pcBuiltInPciBiosOn is set.
std::uint8_t directory[kParagraph];
// Upper end of the bus walk in ForEachFunction, and the value the installation check reports in
// CL. FindLastBus also moves it while it is still discovering buses.
std::uint8_t lastBus = 0;
std::uint32_t hidden[kMaxHidden];
int hiddenCount = 0;

inline void Out32(std::uint16_t port, std::uint32_t value) { asm volatile("outl %%eax, %%dx" : : "a"(value), "d"(port)); }
inline void Out16(std::uint16_t port, std::uint16_t value) { asm volatile("outw %%ax, %%dx" : : "a"(value), "d"(port)); }
inline std::uint16_t In16(std::uint16_t port) {
  std::uint16_t value;
  asm volatile("inw %%dx, %%ax" : "=a"(value) : "d"(port));
  return value;
}

// Bus 1, devFn 0x1A, register 0x3D gives 0x80011A3C. The port takes dword addresses only, so the
// low two register bits are cleared here and DataPort puts them back. The selection stays in force
// until the next one, so it must come directly before each data access.
void SelectRegister(std::uint8_t bus, std::uint8_t devFn, std::uint32_t reg) {
  Out32(kConfigAddressPort, kConfigEnable | static_cast<std::uint32_t>(bus) << 16 | static_cast<std::uint32_t>(devFn) << 8 |
                                (reg & 0xFCu));
}
// Register 0x3D is byte 1 of its dword and is reached at port 0xCFD.
std::uint16_t DataPort(std::uint32_t reg) { return static_cast<std::uint16_t>(kConfigDataPort + (reg & 3u)); }

std::uint8_t Read8(std::uint8_t bus, std::uint8_t devFn, std::uint32_t reg) {
  SelectRegister(bus, devFn, reg);
  return pc::In8(DataPort(reg));
}
std::uint16_t Read16(std::uint8_t bus, std::uint8_t devFn, std::uint32_t reg) {
  SelectRegister(bus, devFn, reg);
  return In16(DataPort(reg));
}
// Reads the data port without an offset, so reg has to be a multiple of 4; the service checks this
// with Aligned before calling.
std::uint32_t Read32(std::uint8_t bus, std::uint8_t devFn, std::uint32_t reg) {
  SelectRegister(bus, devFn, reg);
  return pc::In32(kConfigDataPort);
}

// Mechanism #1 keeps the written address readable at the same port. Getting exactly the enable bit
// back is taken as proof that it is there.
bool MechanismPresent() {
  Out32(kConfigAddressPort, kConfigEnable);
  return pc::In32(kConfigAddressPort) == kConfigEnable;
}

// Every function present, in bus, device, function order; `visit` returns true to stop.
template <typename Visit>
bool ForEachFunction(Visit visit) {
  // The counter is wider than a bus number: with lastBus at 255, an 8-bit counter would wrap to 0
  // and the loop would never end.
  for (std::uint32_t bus = 0; bus <= lastBus; ++bus) {
    for (int device = 0; device < kDevices; ++device) {
      const auto devFn0 = static_cast<std::uint8_t>(device << 3);
      // A device must implement function 0, so when that is absent the other seven are not probed.
      if (Read16(static_cast<std::uint8_t>(bus), devFn0, kRegVendor) == kNoVendor) continue;
      // Functions 1 to 7 are tried only if the header type says they exist, because a
      // single-function device may answer to every function number.
      const bool multi = (Read8(static_cast<std::uint8_t>(bus), devFn0, kRegHeaderType) & kMultiFunction) != 0;
      for (int function = 0; function < (multi ? kFunctions : 1); ++function) {
        const auto devFn = static_cast<std::uint8_t>(devFn0 | function);
        // Function numbers of a multi-function device may have gaps, so each one is checked for
        // itself.
        if (Read16(static_cast<std::uint8_t>(bus), devFn, kRegVendor) == kNoVendor) continue;
        if (visit(static_cast<std::uint8_t>(bus), devFn)) return true;
      }
    }
  }
  return false;
}

// The last bus: the highest subordinate bus of any bridge, found bus by bus.
std::uint8_t FindLastBus() {
  // The limit grows while the loop runs. If bus 0 has a bridge with subordinate bus 2, buses 1 and
  // 2 are walked as well, and a bridge there reporting 3 extends the walk to bus 3.
  lastBus = 0;
  std::uint8_t last = 0;
  for (std::uint32_t bus = 0; bus <= last; ++bus) {
    // ForEachFunction stops at lastBus, so it has to be raised before the current bus can be
    // reached. Each walk starts again at bus 0, and the test on b skips the buses already handled.
    lastBus = static_cast<std::uint8_t>(bus);
    ForEachFunction([&](std::uint8_t b, std::uint8_t devFn) {
      if (b == bus && (Read8(b, devFn, kRegHeaderType) & kHeaderTypeMask) == kBridgeHeader) {
        const std::uint8_t subordinate = Read8(b, devFn, kRegSubordinateBus);
        if (subordinate > last) last = subordinate;
      }
      // Never stops early, since a later bridge on the same bus may have a higher subordinate
      // number.
      return false;
    });
  }
  return last;
}

std::uint8_t Ah(const platform::BiosRegisters& r) { return static_cast<std::uint8_t>(r.eax >> 8); }
std::uint8_t Al(const platform::BiosRegisters& r) { return static_cast<std::uint8_t>(r.eax); }
std::uint8_t Bh(const platform::BiosRegisters& r) { return static_cast<std::uint8_t>(r.ebx >> 8); }
std::uint8_t Bl(const platform::BiosRegisters& r) { return static_cast<std::uint8_t>(r.ebx); }
// These setters replace only the named part and keep the rest of the 32-bit register, as a BIOS
// working on AH, BX or CL would.
void SetAh(platform::BiosRegisters& r, std::uint8_t v) { r.eax = (r.eax & ~0xFF00u) | static_cast<std::uint32_t>(v) << 8; }
void SetAl(platform::BiosRegisters& r, std::uint8_t v) { r.eax = (r.eax & ~kLow8) | v; }
void SetBx(platform::BiosRegisters& r, std::uint16_t v) { r.ebx = (r.ebx & ~kLow16) | v; }
void SetCl(platform::BiosRegisters& r, std::uint8_t v) { r.ecx = (r.ecx & ~kLow8) | v; }
void SetCx(platform::BiosRegisters& r, std::uint16_t v) { r.ecx = (r.ecx & ~kLow16) | v; }

// The result of a PCI function: AH, and carry exactly when it is not success.
bool Result(platform::BiosRegisters& r, std::uint8_t code) {
  SetAh(r, code);
  return code != kSuccessful;
}

// Checks the range as well as the alignment. The limit is a multiple of each width, so an accepted
// access ends inside the 256 bytes: for a dword 0xFC passes, while 0xFE and 0x100 do not.
bool Aligned(std::uint32_t reg, std::uint32_t width) { return reg < kRegisterLimit && reg % width == 0; }

bool DirectoryAt(std::uint32_t p) {
  for (std::size_t i = 0; i < sizeof kSignature; ++i) {
    if (platform::ReadBiosByte(p + static_cast<std::uint32_t>(i)) != kSignature[i]) return false;
  }
  const std::uint32_t length = platform::ReadBiosByte(p + kLengthField) * kParagraph;
  // With length 0 the loop below would add nothing and the sum of 0 would pass as valid.
  if (length == 0) return false;
  std::uint8_t sum = 0;
  for (std::uint32_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + platform::ReadBiosByte(p + i));
  return sum == 0;
}

// The firmware's directories, by the standard's rule (signature, a nonzero length, a byte sum
// of 0), each noted to be hidden; returns how many there are.
int FindFirmwareDirectories() {
  int found = 0;
  for (std::uint32_t p = kBiosAreaBase; p <= kBiosAreaLastCandidate; p += kParagraph) {
    if (!DirectoryAt(p)) continue;
    // The list holds the first eight addresses, while the returned count covers all that were
    // found.
    if (hiddenCount < kMaxHidden) hidden[hiddenCount++] = p;
    ++found;
  }
  return found;
}

// kAuto uses the built-in BIOS only with an active framebuffer and no firmware directory; kBuiltIn
// prefers it even over a firmware directory; kFirmware never sets it up.
enum class Mode { kAuto, kBuiltIn, kFirmware };

Mode ChosenMode() {
  const char* value = PcRuntimeWordValue("pcibios");
  if (value == nullptr) return Mode::kAuto;
  // Compares whole words, case included: the loop stops at the first difference or at the end, and
  // the result is true only if both strings ended together. Any other value falls back to kAuto.
  auto same = [](const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
      ++a;
      ++b;
    }
    return *a == *b;
  };
  if (same(value, "builtin")) return Mode::kBuiltIn;
  if (same(value, "firmware")) return Mode::kFirmware;
  return Mode::kAuto;
}

}  // namespace

extern "C" {
// Declared as arrays so that the name itself is the address; only the addresses are used, never
// the contents.
extern char pc_builtin_bios32_entry[];
extern char pc_builtin_pci_entry[];
extern char pc_code_begin[];
extern char pc_code_end[];

// The entries' frame: PUSHAL's registers (edi lowest), then es and ds.
struct ServiceFrame {
  // The order is fixed by PUSHAL, which pushes EAX first and EDI last. It must match what the
  // entry code leaves on the stack.
  std::uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
  std::uint32_t es, ds;
};
std::uint32_t pc_builtin_bios32_frame(ServiceFrame* frame);
std::uint32_t pc_builtin_pci_frame(ServiceFrame* frame);
}

namespace {

std::uint32_t Address(const char* symbol) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(symbol)); }

// Lets the services work on BiosRegisters whether they are reached by a far call or by
// PcBuiltInInterrupt1A. The general registers are written back to the frame, where the entry code
// can restore them; EBP, ESP and the segment registers are left as they were. The carry is handed
// back as 1 or 0.
template <bool (*Service)(platform::BiosRegisters&)>
std::uint32_t RunFrame(ServiceFrame* f) {
  platform::BiosRegisters r;
  r.eax = f->eax;
  r.ebx = f->ebx;
  r.ecx = f->ecx;
  r.edx = f->edx;
  r.esi = f->esi;
  r.edi = f->edi;
  r.ds = static_cast<std::uint16_t>(f->ds);
  r.es = static_cast<std::uint16_t>(f->es);
  const bool carry = Service(r);
  f->eax = r.eax;
  f->ebx = r.ebx;
  f->ecx = r.ecx;
  f->edx = r.edx;
  f->esi = r.esi;
  f->edi = r.edi;
  return carry ? 1 : 0;
}

}  // namespace

std::uint32_t pc_builtin_bios32_frame(ServiceFrame* frame) { return RunFrame<PcBuiltInBios32Service>(frame); }
std::uint32_t pc_builtin_pci_frame(ServiceFrame* frame) { return RunFrame<PcBuiltInPciService>(frame); }

// The directory reports its outcome in AL alone, so each path returns false for the carry.
bool PcBuiltInBios32Service(platform::BiosRegisters& r) {
  // The selector is tested before the service, so an unknown function is reported as such whatever
  // EAX asks for.
  if (Bl(r) != 0) {
    SetAl(r, kDirectoryFunctionUnknown);
    return false;
  }
  if (r.eax != kPciServiceId) {
    SetAl(r, kServiceAbsent);
    return false;
  }
  // The service's code is the image's code: its base and length cover it all.
  const std::uint32_t base = Address(pc_code_begin);
  // Replaces all of EAX, which held the service identifier, so that nothing of it remains above
  // the status.
  r.eax = kServicePresent;
  r.ebx = base;
  r.ecx = Address(pc_code_end) - base;
  // The caller adds EBX and EDX to get the entry, as LookupPciBiosService does. With the code at
  // 0x100000 and the entry at 0x101230, EDX is 0x1230.
  r.edx = Address(pc_builtin_pci_entry) - base;
  return false;
}

// Returns the carry flag, true for every code but success. The location and register number are
// taken out first, because the answers overwrite parts of the same registers.
bool PcBuiltInPciService(platform::BiosRegisters& r) {
  if (Ah(r) != kPciFunctionId) return Result(r, kFunctionNotSupported);
  const std::uint8_t bus = Bh(r);
  const std::uint8_t devFn = Bl(r);
  const std::uint32_t reg = r.edi & kLow16;
  switch (Al(r)) {
    case kInstallationCheck:
      r.edx = kPciSignature;
      SetAl(r, kMechanism1);
      SetBx(r, kVersion);
      SetCl(r, lastBus);
      return Result(r, kSuccessful);
    case kFindDevice:
    case kFindClass: {
      const bool byClass = Al(r) == kFindClass;
      const auto vendor = static_cast<std::uint16_t>(r.edx);
      const auto device = static_cast<std::uint16_t>(r.ecx);
      const std::uint32_t classCode = r.ecx & kClassMask;
      // This vendor number is what an absent function reads as, so no device can be found under
      // it.
      if (!byClass && vendor == kNoVendor) return Result(r, kBadVendorId);
      // Counts down over the matches. With index 1 the first match sees 1, lowers it to 0 and goes
      // on; the second sees 0 and is taken.
      std::uint32_t index = r.esi & kLow16;
      std::uint8_t foundBus = 0;
      std::uint8_t foundDevFn = 0;
      const bool found = ForEachFunction([&](std::uint8_t b, std::uint8_t df) {
        // The shift drops the revision: 0x03000002 becomes class 0x030000. The identifiers are
        // compared as one dword, vendor in the low half and device in the high half.
        const bool match = byClass ? (Read32(b, df, kRegClass) >> 8) == classCode
                                   : Read32(b, df, kRegVendor) == (static_cast<std::uint32_t>(device) << 16 | vendor);
        if (!match) return false;
        if (index-- != 0) return false;
        foundBus = b;
        foundDevFn = df;
        return true;
      });
      // Also the answer when there are matches but fewer than the index asks for, which is how a
      // caller stepping through them learns that it has reached the end.
      if (!found) return Result(r, kDeviceNotFound);
      SetBx(r, static_cast<std::uint16_t>(foundBus << 8 | foundDevFn));
      return Result(r, kSuccessful);
    }
    case kReadByte:
      // With width 1 only the upper limit can fail.
      if (!Aligned(reg, 1)) return Result(r, kBadRegisterNumber);
      SetCl(r, Read8(bus, devFn, reg));
      return Result(r, kSuccessful);
    case kReadWord:
      if (!Aligned(reg, 2)) return Result(r, kBadRegisterNumber);
      SetCx(r, Read16(bus, devFn, reg));
      return Result(r, kSuccessful);
    case kReadDword:
      if (!Aligned(reg, 4)) return Result(r, kBadRegisterNumber);
      r.ecx = Read32(bus, devFn, reg);
      return Result(r, kSuccessful);
    case kWriteByte:
      if (!Aligned(reg, 1)) return Result(r, kBadRegisterNumber);
      // The write goes out in the requested width at the matching byte port, so the neighbouring
      // bytes of the dword are not touched.
      SelectRegister(bus, devFn, reg);
      pc::Out8(DataPort(reg), static_cast<std::uint8_t>(r.ecx));
      return Result(r, kSuccessful);
    case kWriteWord:
      if (!Aligned(reg, 2)) return Result(r, kBadRegisterNumber);
      SelectRegister(bus, devFn, reg);
      Out16(DataPort(reg), static_cast<std::uint16_t>(r.ecx));
      return Result(r, kSuccessful);
    case kWriteDword:
      if (!Aligned(reg, 4)) return Result(r, kBadRegisterNumber);
      SelectRegister(bus, devFn, reg);
      Out32(kConfigDataPort, r.ecx);
      return Result(r, kSuccessful);
    default:
      // B106 special cycles (not offered in AL), B10E routing options (no table), B10F
      // setting an interrupt (the routing hardware is the chipset's), and the rest.
      return Result(r, kFunctionNotSupported);
  }
}

// Decides once whether the program sees this BIOS, then builds what it will see. Each early return
// leaves the flag as it was, so normally the built-in BIOS stays off.
void PcBuiltInPciBiosSetUp() {
  const Mode mode = ChosenMode();
  if (mode == Mode::kFirmware) return;
  if (mode == Mode::kAuto && !PcFramebufferActive()) return;
  hiddenCount = 0;
  // Runs for kBuiltIn too, although the count matters only to kAuto: it also fills the list of
  // directories to be hidden.
  const int firmware = FindFirmwareDirectories();
  if (mode == Mode::kAuto && firmware != 0) return;
  // Every service depends on this mechanism, so without it the built-in BIOS stays off even when
  // it was asked for by name.
  if (!MechanismPresent()) return;
  // Has to come before the flag is set: the searches walk only as far as lastBus.
  lastBus = FindLastBus();
  const std::uint32_t entry = Address(pc_builtin_bios32_entry);
  // Clears the revision and the unused bytes, and also the checksum byte, which must count as 0 in
  // the sum below.
  std::memset(directory, 0, sizeof directory);
  for (std::size_t i = 0; i < sizeof kSignature; ++i) directory[i] = kSignature[i];
  // Low byte first: entry 0x00101230 is stored as 30 12 10 00 in bytes 4 to 7.
  for (int i = 0; i < 4; ++i) directory[4 + i] = static_cast<std::uint8_t>(entry >> (8 * i));
  directory[kLengthField] = 1;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < sizeof directory; ++i) sum = static_cast<std::uint8_t>(sum + directory[i]);
  // Brings the byte sum to 0: a sum of 0x35 gives 0xCB. A sum of 0 gives 0x100, which the cast
  // cuts to 0.
  directory[kChecksumField] = static_cast<std::uint8_t>(0x100 - sum);
  // Set last, so that the functions below never answer from a half-built directory.
  pcBuiltInPciBiosOn = true;
}

bool pcBuiltInPciBiosOn = false;

bool PcBuiltInPciBiosInUse() { return pcBuiltInPciBiosOn; }

// Returns true when the byte is answered here; on false value is untouched and the real memory
// counts.
bool PcBuiltInBiosAreaByte(std::uint32_t physical, std::uint8_t& value) {
  if (!pcBuiltInPciBiosOn) return false;
  // The subtraction is unsigned, so an address below the directory wraps to a huge number and one
  // comparison checks both ends. Tested before the hidden list, so the built-in directory wins if
  // a firmware one lies at the same address.
  if (physical - kPcBuiltInDirectoryAddress < kParagraph) {
    value = directory[physical - kPcBuiltInDirectoryAddress];
    return true;
  }
  // A hidden firmware directory's signature reads as zeros.
  for (int i = 0; i < hiddenCount; ++i) {
    // Four zero bytes are enough, as a scan rejects the header at its signature. For one at
    // 0xF0000, addresses 0xF0000 to 0xF0003 read as 0 and 0xF0004 onwards is left to the real
    // memory.
    if (physical - hidden[i] < sizeof kSignature) {
      value = 0;
      return true;
    }
  }
  return false;
}

// Answers as soon as one of the four bytes is replaced, because the dword may lie partly outside
// the directory or a hidden signature.
bool PcBuiltInBiosAreaDword(std::uint32_t physical, std::uint32_t& value) {
  bool answered = false;
  std::uint8_t byte = 0;
  for (std::uint32_t i = 0; i < 4; ++i) answered = PcBuiltInBiosAreaByte(physical + i, byte) || answered;
  if (!answered) return false;
  // Byte by byte from the answers and the area itself, not through the platform's reads: the
  // access record takes this as the one dword read it is.
  value = 0;
  for (std::uint32_t i = 0; i < 4; ++i) {
    if (!PcBuiltInBiosAreaByte(physical + i, byte)) {
      byte = *reinterpret_cast<const volatile std::uint8_t*>(static_cast<std::uintptr_t>(physical + i));
    }
    // Assembled low byte first, so the entry bytes 30 12 10 00 read back as 0x00101230.
    value |= static_cast<std::uint32_t>(byte) << (8 * i);
  }
  return true;
}

// The result says whether the call was handled, not whether it succeeded; success is in AH and the
// carry. On false the registers are unchanged.
bool PcBuiltInInterrupt1A(platform::BiosRegisters& regs) {
  if (!pcBuiltInPciBiosOn) return false;
  regs.carry = PcBuiltInPciService(regs);
  return true;
}
