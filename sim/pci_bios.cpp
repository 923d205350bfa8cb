/*
 * Answers PCI BIOS calls by editing the caller's register block in place. Both entry points go
 * through Answer, which keeps a copy of the incoming registers, lets Dispatch pick a handler by
 * AL, and then describes the call to the machine from the copy and the result. Handlers finish
 * through Succeed or Fail, which touch only AH and carry, so other answers are merged into their
 * registers separately. Install must come before the first call, because the handlers reach the
 * PCI functions and the caller's buffers through machine_. Error counts and IRQ settings
 * accumulate from call to call.
 */
#include "sim/pci_bios.h"

#include <cstring>
#include <utility>

namespace sim {

namespace {

using shared::pci_bios::kFindClass;
using shared::pci_bios::kFindDevice;
using shared::pci_bios::kGetIrqRoutingOptions;
using shared::pci_bios::kInstallationCheck;
using shared::pci_bios::kNoVendor;
using shared::pci_bios::kReadByte;
using shared::pci_bios::kReadDword;
using shared::pci_bios::kReadWord;
using shared::pci_bios::kSetIrq;
using shared::pci_bios::kWriteByte;
using shared::pci_bios::kWriteDword;
using shared::pci_bios::kWriteWord;
constexpr std::uint8_t kPciFunctionId = shared::pci_bios::kFunctionId;
// A class code has 24 bits, so the top byte of ECX plays no part in a class search and is left out
// of the record.
constexpr std::uint32_t kClassCodeMask = 0x00FFFFFF;
constexpr std::uint32_t kConfigSpaceSize = 256;
constexpr std::uint8_t kFirstPin = 0x0A;  // INTA#
constexpr std::uint8_t kLastPin = 0x0D;   // INTD#

// The 32-bit routing descriptor: u16 size, u32 offset, u16 selector.
constexpr std::size_t kDescriptorSize = 8;
// The descriptor is packed: the 32-bit offset starts at byte 2, which is unaligned for its type.
// Its fields are therefore copied with memcpy and not read through a struct, which would normally
// be padded.
constexpr std::size_t kDescriptorOffset = 2;
constexpr std::size_t kDescriptorSelector = 6;
// The real-mode form: u16 size, u16 offset, u16 segment.
constexpr std::size_t kRealModeDescriptorSize = 6;

std::uint8_t Ah(const shared::BiosRegisters& r) { return static_cast<std::uint8_t>(r.eax >> 8); }
std::uint8_t Al(const shared::BiosRegisters& r) { return static_cast<std::uint8_t>(r.eax); }
std::uint8_t Bh(const shared::BiosRegisters& r) { return static_cast<std::uint8_t>(r.ebx >> 8); }
std::uint8_t Bl(const shared::BiosRegisters& r) { return static_cast<std::uint8_t>(r.ebx); }
std::uint16_t Di(const shared::BiosRegisters& r) { return static_cast<std::uint16_t>(r.edi); }
std::uint16_t Si(const shared::BiosRegisters& r) { return static_cast<std::uint16_t>(r.esi); }

// Clears AH alone. AL and the upper half of EAX keep what the caller passed unless the handler
// replaces them.
void Succeed(shared::BiosRegisters& r) {
  r.eax &= ~0xFF00u;
  r.carry = false;
}

// Puts the code in AH and keeps the rest: EAX 0000B102h with code 86h becomes 00008602h. The other
// registers are untouched, so a failed call still shows the caller's arguments in them.
void Fail(shared::BiosRegisters& r, std::uint8_t code) {
  r.eax = (r.eax & ~0xFF00u) | (static_cast<std::uint32_t>(code) << 8);
  r.carry = true;
}

// Width 4 is handled apart because shifting a 32-bit value by 32 is undefined in C++. Width 2
// gives (1 << 16) - 1 = FFFFh.
std::uint32_t WidthMask(unsigned width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

// The functions by their number in AL, as the PCI BIOS standard names them.
const char* FunctionName(std::uint8_t function) {
  switch (function) {
    case kInstallationCheck: return "installation check";
    case kFindDevice: return "find device";
    case kFindClass: return "find class code";
    case kReadByte: return "read configuration byte";
    case kReadWord: return "read configuration word";
    case kReadDword: return "read configuration dword";
    case kWriteByte: return "write configuration byte";
    case kWriteWord: return "write configuration word";
    case kWriteDword: return "write configuration dword";
    case kGetIrqRoutingOptions: return "get IRQ routing options";
    case kSetIrq: return "set PCI IRQ";
    default: return "unknown function";
  }
}

const char* ReturnCodeName(std::uint8_t code) {
  switch (code) {
    case PciBios::kSuccessful: return "successful";
    case PciBios::kFuncNotSupported: return "function not supported";
    case PciBios::kBadVendorId: return "bad vendor id";
    case PciBios::kDeviceNotFound: return "device not found";
    case PciBios::kBadRegisterNumber: return "bad register number";
    case PciBios::kSetFailed: return "set failed";
    case PciBios::kBufferTooSmall: return "buffer too small";
    default: return "unknown return code";
  }
}

// The arguments and answers of a call by their names in the standard, from the registers
// before and after.
std::vector<BiosCallField> Fields(const shared::BiosRegisters& in, const shared::BiosRegisters& out) {
  // Answers are listed only when carry is clear; after a failure the output registers may still
  // hold the caller's own values, which would read as results.
  const bool ok = !out.carry;
  const auto bus = [](const shared::BiosRegisters& r) { return BiosCallField{"bus", Bh(r)}; };
  const auto devFn = [](const shared::BiosRegisters& r) { return BiosCallField{"dev_fn", Bl(r)}; };
  switch (Al(in)) {
    case kInstallationCheck:
      if (!ok) return {};
      return {{"mechanisms", Al(out)}, {"version", out.ebx & 0xFFFFu}, {"last_bus", out.ecx & 0xFFu}};
    case kFindDevice:
    case kFindClass: {
      std::vector<BiosCallField> f;
      if (Al(in) == kFindDevice) {
        f = {{"device", in.ecx & 0xFFFFu}, {"vendor", in.edx & 0xFFFFu}};
      } else {
        f = {{"class_code", in.ecx & kClassCodeMask}};
      }
      f.push_back({"index", Si(in)});
      if (ok) f.insert(f.end(), {bus(out), devFn(out)});
      return f;
    }
    case kReadByte:
    case kReadWord:
    case kReadDword: {
      std::vector<BiosCallField> f = {bus(in), devFn(in), {"register", Di(in)}};
      // Depends on the byte, word and dword codes being consecutive: 08h, 09h and 0Ah give shifts
      // of 0, 1 and 2, hence widths of 1, 2 and 4 bytes.
      const unsigned width = 1u << (Al(in) - kReadByte);
      if (ok) f.push_back({"value", out.ecx & WidthMask(width)});
      return f;
    }
    case kWriteByte:
    case kWriteWord:
    case kWriteDword: {
      // A write has no answer beyond its return code, so the value comes from the incoming ECX,
      // cut to the width, and is listed even when the call failed.
      const unsigned width = 1u << (Al(in) - kWriteByte);
      return {bus(in), devFn(in), {"register", Di(in)}, {"value", in.ecx & WidthMask(width)}};
    }
    case kGetIrqRoutingOptions: {
      std::vector<BiosCallField> f = {{"buffer", in.edi}};
      if (ok) f.push_back({"pci_irqs", out.ebx & 0xFFFFu});
      return f;
    }
    case kSetIrq:
      return {bus(in), devFn(in), {"pin", in.ecx & 0xFFu}, {"irq", (in.ecx >> 8) & 0xFFu}};
    default: return {};
  }
}

}  // namespace

// Counted here and in the machine's errors, where the views show them.
void PciBios::WrongSegment() {
  ++errors.wrongSegment;
  ++machine_->errors.pciBiosWrongSegment;
}

void PciBios::UnreachableBuffer() {
  ++errors.unreachableBuffer;
  ++machine_->errors.pciBiosUnreachableBuffer;
}

// Serialises a route into the 16-byte layout. Each pin takes three bytes from byte 2 on: the link,
// then the IRQ bitmap with its low byte first. INTD# (pin 3) thus lands in bytes 11, 12 and 13,
// the slot follows in byte 14, and byte 15 stays zero from the array's initialisation.
void PciBios::AddRoute(const Route& route) {
  std::uint8_t bytes[kRouteEntrySize] = {route.bus, route.devFn};
  for (std::size_t pin = 0; pin < 4; ++pin) {
    bytes[2 + 3 * pin] = route.link[pin];
    bytes[3 + 3 * pin] = static_cast<std::uint8_t>(route.irqBitmap[pin]);
    bytes[4 + 3 * pin] = static_cast<std::uint8_t>(route.irqBitmap[pin] >> 8);
  }
  bytes[14] = route.slot;
  routingTable.insert(routingTable.end(), bytes, bytes + kRouteEntrySize);
}

// The entry address is computed here, so base and offset must be set beforehand; changing them
// later does not move the registered entry. Both callbacks capture this, so the object must also
// stay at the same place in memory.
void PciBios::Install(Machine& machine) {
  machine_ = &machine;
  machine.SetBiosEntry(entry(), [this](shared::BiosRegisters& regs) { Call32(regs); });
  machine.SetInterrupt1A([this](shared::BiosRegisters& regs) { CallInt1A(regs); });
}

void PciBios::Call32(shared::BiosRegisters& regs) { Answer(regs, false); }
void PciBios::CallInt1A(shared::BiosRegisters& regs) { Answer(regs, true); }

// A call whose AH is not the PCI function number is none of the PCI BIOS's: refused, and
// not decoded as one of its functions.
void PciBios::Answer(shared::BiosRegisters& regs, bool viaInt1A) {
  // The copy has to be taken before Dispatch, which overwrites AH and, for many functions, the
  // argument registers that the record needs.
  const shared::BiosRegisters in = regs;
  Dispatch(regs, viaInt1A);
  if (machine_ == nullptr || Ah(in) != kPciFunctionId) return;
  Machine::BiosCallDecoding d;
  d.model = "pci-bios";
  d.function = in.eax & 0xFFFFu;
  d.functionName = FunctionName(Al(in));
  d.result = Ah(regs);
  d.resultName = ReturnCodeName(Ah(regs));
  d.succeeded = !regs.carry && Ah(regs) == kSuccessful;
  d.fields = Fields(in, regs);
  machine_->DecodedBiosCall(std::move(d));
}

void PciBios::Dispatch(shared::BiosRegisters& regs, bool viaInt1A) {
  if (Ah(regs) != kPciFunctionId) return Fail(regs, kFuncNotSupported);
  switch (Al(regs)) {
    case kInstallationCheck: {
      // The last bus is the highest bus number among the functions that are present. Missing ones
      // do not count, and with no function at all the answer is 0.
      std::uint8_t lastBus = 0;
      for (const auto& f : machine_->pciFunctions()) {
        if (!f->missing && f->bus() > lastBus) lastBus = f->bus();
      }
      Succeed(regs);
      // AL, BX and CL are merged so that the upper bits of their registers survive, while EDX is
      // replaced whole by the signature.
      regs.eax = (regs.eax & ~0xFFu) | mechanisms;
      regs.ebx = (regs.ebx & ~0xFFFFu) | version;
      regs.ecx = (regs.ecx & ~0xFFu) | lastBus;
      regs.edx = kSignature;
      if (Qemu()) regs.edi = entry();
      return;
    }
    case kFindDevice: return Find(regs, false);
    case kFindClass: return Find(regs, true);
    case kReadByte: return ConfigRead(regs, 1);
    case kReadWord: return ConfigRead(regs, 2);
    case kReadDword: return ConfigRead(regs, 4);
    case kWriteByte: return ConfigWrite(regs, 1);
    case kWriteWord: return ConfigWrite(regs, 2);
    case kWriteDword: return ConfigWrite(regs, 4);
    // The descriptor of the routing call is in its 32-bit form, reachable only from the
    // 32-bit entry; the real-mode form is not modelled.
    case kGetIrqRoutingOptions:
      // The QEMU personality has a handler for each entry, because the address of the descriptor
      // is formed differently; the standard one refuses the interrupt.
      if (Qemu()) return viaInt1A ? GetRoutingOptionsRealMode(regs) : GetRoutingOptionsQemu32(regs);
      return viaInt1A ? Fail(regs, kFuncNotSupported) : GetRoutingOptions(regs);
    case kSetIrq: return Qemu() ? Fail(regs, kFuncNotSupported) : SetIrq(regs);
    default: return Fail(regs, kFuncNotSupported);
  }
}

// Linear search that returns the first match, or null when nothing is there or the function is
// marked missing. The pointer is borrowed from the machine's list and must not be deleted.
PciFunction* PciBios::At(std::uint8_t bus, std::uint8_t devFn) const {
  for (const auto& f : machine_->pciFunctions()) {
    if (!f->missing && f->bus() == bus && f->devFn() == devFn) return f.get();
  }
  return nullptr;
}

// Counts matches down from SI in the order of the machine's function list, not sorted by bus or
// device. With SI = 1 the first match only lowers the index to 0 and the second is returned.
// Running out of matches gives 86h, which is how a caller stepping through the indexes learns that
// it is done.
void PciBios::Find(shared::BiosRegisters& regs, bool byClass) const {
  const auto vendor = static_cast<std::uint16_t>(regs.edx);
  const auto device = static_cast<std::uint16_t>(regs.ecx);
  // Class searches skip this test, since DX is not one of their arguments.
  if (!byClass && vendor == kNoVendor && !Qemu()) return Fail(regs, kBadVendorId);
  std::uint16_t index = Si(regs);
  for (const auto& f : machine_->pciFunctions()) {
    if (f->missing) continue;
    // The register holds the revision in its low byte and the class code above it: 06040001h
    // shifted right by 8 is class code 060400h.
    const bool match = byClass ? (f->Read32(PciFunction::kClassRevision) >> 8) == (regs.ecx & kClassCodeMask)
                               : f->vendorId() == vendor && f->deviceId() == device;
    if (!match) continue;
    if (index-- == 0) {
      // Bus 2 with device/function 18h gives BX = 0218h; the upper half of EBX is kept.
      regs.ebx = (regs.ebx & ~0xFFFFu) | (static_cast<std::uint32_t>(f->bus()) << 8) | f->devFn();
      return Succeed(regs);
    }
  }
  Fail(regs, kDeviceNotFound);
}

// The register an access reaches: checked (standard), or as mechanism #1 addresses it (QEMU).
bool PciBios::Register(shared::BiosRegisters& regs, unsigned width, std::uint16_t& reg) const {
  reg = Di(regs);
  if (Qemu()) {
    // Wraps at 256 and rounds down to the width instead of failing: a dword access at 107h becomes
    // 07h, then 04h.
    reg = static_cast<std::uint16_t>(reg & (kConfigSpaceSize - 1) & ~(width - 1));
    return true;
  }
  // An aligned register below 256 also keeps the whole access inside the space, the last dword
  // being at 252. Register 3Eh is good for a word but not for a dword, as 62 % 4 = 2. Fail has
  // already been called when false is returned, so callers just leave.
  if (reg >= kConfigSpaceSize || reg % width != 0) {
    Fail(regs, kBadRegisterNumber);
    return false;
  }
  return true;
}

// The register number is checked before the function is looked up, so a bad register gives 87h
// even where no device exists.
void PciBios::ConfigRead(shared::BiosRegisters& regs, unsigned width) const {
  std::uint16_t reg = 0;
  if (!Register(regs, width, reg)) return;
  const PciFunction* f = At(Bh(regs), Bl(regs));
  if (f != nullptr && f->failConfigReads) return Fail(regs, kDeviceNotFound);
  // This value stands when no function is found, and the call still succeeds: the caller
  // recognises an empty location by the ones, not by carry.
  std::uint32_t value = 0xFFFFFFFFu;
  if (f != nullptr) value = width == 1 ? f->Read8(reg) : width == 2 ? f->Read16(reg) : f->Read32(reg);
  const std::uint32_t mask = WidthMask(width);
  // Only the bytes read are replaced; a byte read changes CL and leaves the upper 24 bits of ECX
  // alone.
  regs.ecx = (regs.ecx & ~mask) | (value & mask);
  Succeed(regs);
}

// Unlike reads, writes do not look at failConfigReads, so a function set to fail its reads still
// takes them.
void PciBios::ConfigWrite(shared::BiosRegisters& regs, unsigned width) const {
  std::uint16_t reg = 0;
  if (!Register(regs, width, reg)) return;
  PciFunction* f = At(Bh(regs), Bl(regs));
  if (f != nullptr) {
    if (width == 1) f->Write8(reg, static_cast<std::uint8_t>(regs.ecx));
    if (width == 2) f->Write16(reg, static_cast<std::uint16_t>(regs.ecx));
    if (width == 4) f->Write32(reg, regs.ecx);
  }
  Succeed(regs);
}

void PciBios::GetRoutingOptions(shared::BiosRegisters& regs) {
  // The segments are checked before the descriptor is touched, so a refused call leaves the
  // caller's memory unchanged.
  if (regs.ds != Machine::kBiosDataSelector || regs.es != Machine::kFlatDataSelector) {
    WrongSegment();
    return Fail(regs, kFuncNotSupported);
  }
  auto* descriptor = static_cast<std::uint8_t*>(machine_->HostMemory(regs.edi, kDescriptorSize));
  if (descriptor == nullptr) {
    UnreachableBuffer();
    return Fail(regs, kFuncNotSupported);
  }
  std::uint16_t size;
  std::uint32_t offset;
  std::uint16_t selector;
  std::memcpy(&size, descriptor, sizeof size);
  std::memcpy(&offset, descriptor + kDescriptorOffset, sizeof offset);
  std::memcpy(&selector, descriptor + kDescriptorSelector, sizeof selector);

  // The descriptor's size field has 16 bits, so the table must stay below 65536 bytes.
  const auto needed = static_cast<std::uint16_t>(routingTable.size());
  if (size < needed) {
    // Tells the caller how much to provide on a retry: three entries need 48, so a size of 32 is
    // replaced by 48 and no table data is copied.
    std::memcpy(descriptor, &needed, sizeof needed);
    return Fail(regs, kBufferTooSmall);
  }
  // With an empty table neither the selector nor the data buffer is looked at; the call succeeds
  // with size 0.
  if (needed > 0) {
    if (selector != Machine::kFlatDataSelector) {
      WrongSegment();
      return Fail(regs, kFuncNotSupported);
    }
    void* data = machine_->HostMemory(offset, needed);
    if (data == nullptr) {
      UnreachableBuffer();
      return Fail(regs, kFuncNotSupported);
    }
    std::memcpy(data, routingTable.data(), needed);
  }
  // Stored only after the copy, so a bad selector or an unreachable data buffer leaves the
  // descriptor as the caller wrote it.
  std::memcpy(descriptor, &needed, sizeof needed);
  regs.ebx = (regs.ebx & ~0xFFFFu) | pciIrqs;
  Succeed(regs);
}

void PciBios::GetRoutingOptionsRealMode(shared::BiosRegisters& regs) {
  // Real-mode address arithmetic: ES = 1234h and DI = 0010h give 12340h + 10h = 12350h.
  CopyRoutingTable16(regs, (static_cast<std::uint32_t>(regs.es) << 4) + Di(regs), true);
}

void PciBios::GetRoutingOptionsQemu32(shared::BiosRegisters& regs) {
  // Anything but the call in the BIOS's own segment with the buffer named in ES faults in
  // that BIOS; the model refuses it and says so.
  if (regs.ds != Machine::kBiosDataSelector || regs.es != Machine::kFlatDataSelector) {
    WrongSegment();
    machine_->ReportViolation("pci-bios", 0xB10E, "routing options from the 32-bit entry outside the BIOS's segment; QEMU's BIOS faults",
                              Basis::kModel);
    return Fail(regs, kFuncNotSupported);
  }
  CopyRoutingTable16(regs, regs.edi, false);
}

void PciBios::CopyRoutingTable16(shared::BiosRegisters& regs, std::uint32_t at, bool realMode) {
  auto* descriptor = static_cast<std::uint8_t*>(machine_->HostMemory(at, kRealModeDescriptorSize));
  if (descriptor == nullptr) {
    UnreachableBuffer();
    return Fail(regs, kFuncNotSupported);
  }
  std::uint16_t size, offset, segment;
  std::memcpy(&size, descriptor, 2);
  std::memcpy(&offset, descriptor + 2, 2);
  std::memcpy(&segment, descriptor + 4, 2);
  const auto needed = static_cast<std::uint16_t>(routingTable.size());
  // Written before the comparison and before the segment is resolved, so the caller finds the
  // table's size here even when the call is then refused.
  std::memcpy(descriptor, &needed, sizeof needed);
  if (size < needed) return Fail(regs, kBufferTooSmall);
  // From the 32-bit entry the descriptor is still read as 16:16, and its "segment" is loaded
  // as a protected-mode selector of the caller's: one that is no usable data segment (the
  // high half of a 32-bit offset, as a rule) makes that BIOS fault.
  std::uint32_t segmentBase = static_cast<std::uint32_t>(segment) << 4;
  // In real mode the shifted segment is used as it is and no selector is looked up. From the
  // 32-bit entry the selector must resolve even for an empty table, because this test comes before
  // the check of the size.
  if (!realMode && !machine_->SelectorBase(segment, segmentBase)) {
    machine_->ReportViolation("pci-bios", 0xB10E,
                              "routing table copy from the 32-bit entry through a 16:16 descriptor whose segment is no "
                              "selector; QEMU's BIOS faults",
                              Basis::kModel);
    return Fail(regs, kFuncNotSupported);
  }
  if (needed > 0) {
    void* data = machine_->HostMemory(segmentBase + offset, needed);
    if (data == nullptr) {
      UnreachableBuffer();
      return Fail(regs, kFuncNotSupported);
    }
    std::memcpy(data, routingTable.data(), needed);
  }
  regs.ebx = (regs.ebx & ~0xFFFFu) | pciIrqs;
  Succeed(regs);
}

void PciBios::SetIrq(shared::BiosRegisters& regs) {
  if (regs.ds != Machine::kBiosDataSelector) {
    WrongSegment();
    return Fail(regs, kFuncNotSupported);
  }
  const auto pin = static_cast<std::uint8_t>(regs.ecx);
  const auto irq = static_cast<std::uint8_t>(regs.ecx >> 8);
  // Nothing is recorded unless the pin lies in 0Ah-0Dh and the function is present.
  if (pin < kFirstPin || pin > kLastPin || At(Bh(regs), Bl(regs)) == nullptr) return Fail(regs, kSetFailed);
  // Settings are appended in call order and never merged, so setting the same pin twice leaves two
  // entries. The function's own interrupt line register is not changed.
  irqSettings.push_back(IrqSetting{Bh(regs), Bl(regs), pin, irq});
  Succeed(regs);
}

}  // namespace sim
