/*
 * Places a service directory header in the machine's BIOS area and answers the calls made to its
 * entry point. Install writes the header, then its checksum, and registers Call as the handler.
 * Call has Answer change the registers and then reports the decoded call to the machine. The
 * object's settings decide the answers, including deliberately odd ones.
 */
#include "sim/bios32_directory.h"

#include <utility>

namespace sim {

namespace {
constexpr std::uint32_t kServiceLookup = 0;
using shared::bios32::kChecksumField;
using shared::bios32::kEntryPointField;
using shared::bios32::kLengthField;
using shared::bios32::kParagraph;
using shared::bios32::kRevisionField;
constexpr std::uint32_t kAlMask = 0xFF;
}  // namespace

void Bios32Directory::Install(Machine& machine) {
  if (absent) return;
  std::uint8_t header[kHeaderSize] = {};
  for (std::size_t i = 0; i < sizeof shared::bios32::kSignature; ++i) header[i] = shared::bios32::kSignature[i];
  // Stored low byte first whatever the host's byte order: 000F1234h becomes 34 12 0F 00.
  for (std::size_t i = 0; i < 4; ++i) header[kEntryPointField + i] = static_cast<std::uint8_t>(entryPoint >> (8 * i));
  header[kRevisionField] = revision;
  header[kLengthField] = lengthParagraphs;
  machine.PutBiosBytes(headerAddress, header, sizeof header);

  // The checksum covers the whole length, including whatever lies in the BIOS area after
  // the 16 bytes of a longer header.
  std::uint8_t sum = 0;
  // Bytes beyond the header must be in place before Install, as later changes would not be in the
  // sum. A length of 0 sums nothing.
  const std::uint32_t length = static_cast<std::uint32_t>(lengthParagraphs) * kParagraph;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (i != kChecksumField) sum = static_cast<std::uint8_t>(sum + machine.BiosByte(headerAddress + i));
  }
  // Makes all the bytes add up to checksumSkew modulo 256. With no skew, a sum of 37h gives C9h,
  // and 37h + C9h = 100h, whose low byte is 0.
  const auto checksum = static_cast<std::uint8_t>(0x100 - sum + checksumSkew);
  machine.PutBiosBytes(headerAddress + kChecksumField, &checksum, 1);

  machine_ = &machine;
  // The handler keeps a pointer to this object, which must therefore stay at its address for as
  // long as the machine can call the entry.
  machine.SetBiosEntry(entryPoint, [this](shared::BiosRegisters& regs) { Call(regs); });
}

namespace {

const char* StatusName(std::uint8_t status) {
  switch (status) {
    case Bios32Directory::kPresent: return "present";
    case Bios32Directory::kNotPresent: return "not present";
    case Bios32Directory::kUnknownFunction: return "unknown function";
    default: return "nonconforming status";
  }
}

}  // namespace

void Bios32Directory::Call(shared::BiosRegisters& regs) const {
  // Copied first because Answer overwrites the inputs: EBX carries the function on entry and the
  // base address on return.
  const shared::BiosRegisters in = regs;
  Answer(regs);
  if (machine_ == nullptr) return;
  // The directory's one function is the service lookup; QEMU's takes any selector for it.
  const bool lookup = qemu || in.ebx == kServiceLookup;
  const auto status = static_cast<std::uint8_t>(regs.eax & kAlMask);
  Machine::BiosCallDecoding d;
  d.model = "bios32";
  d.function = in.ebx;
  d.functionName = lookup ? "service lookup" : "unknown function";
  d.result = status;
  d.resultName = StatusName(status);
  d.succeeded = status == kPresent;
  d.fields = {{"service", in.eax}};
  // Matches the case in which Answer fills the three registers. Otherwise they still hold the
  // caller's values and would be reported as results. A nonconforming status does fill them.
  if (lookup && in.eax == kPciService && status != kNotPresent && status != kUnknownFunction) {
    d.fields.insert(d.fields.end(), {{"base", regs.ebx}, {"length", regs.ecx}, {"entry_offset", regs.edx}});
  }
  machine_->DecodedBiosCall(std::move(d));
}

void Bios32Directory::Answer(shared::BiosRegisters& regs) const {
  // Replaces AL only; the upper 24 bits of EAX keep what the caller passed.
  auto setStatus = [&regs](std::uint8_t status) { regs.eax = (regs.eax & ~kAlMask) | status; };
  // Outside QEMU mode carry is cleared even when the lookup fails, so the outcome shows only in
  // AL. In QEMU mode carry is left as it came.
  if (!qemu) regs.carry = false;
  if (!qemu && regs.ebx != kServiceLookup) {
    setStatus(kUnknownFunction);
    return;
  }
  if (regs.eax != kPciService) {
    setStatus(kNotPresent);
    return;
  }
  setStatus(pciStatus);
  if (pciStatus == kNotPresent || pciStatus == kUnknownFunction) return;
  regs.ebx = pciBase;
  regs.ecx = pciLength;
  regs.edx = pciOffset;
}

}  // namespace sim
