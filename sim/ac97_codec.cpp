/*
 * Keeps a 16-bit value for each even register index and, for each of four analog blocks, the time
 * it was last powered up. Readiness is not stored: it is worked out from those times, the
 * power-down controls and the machine's clock whenever it is asked for. Writes pass through Take
 * to TakeWrite, which checks, masks and stores them, after which RecordChanges logs the result;
 * reads go through Peek, which alters nothing. Both resets that restore defaults share
 * ResetRegisters, while a warm reset only clears a control bit.
 */
#include "sim/ac97_codec.h"

#include <algorithm>
#include <cstdio>

#include "sim/machine.h"

namespace sim {

namespace {

// (The reset values are the register table's, Ac97Codec::kRegisters.)
struct RegisterInfo {
  std::uint8_t index;
  std::uint16_t held;      // bits that hold what is written
  std::uint16_t sixthBit;  // per 5-bit volume field, the bit above it: set, the field reads 11111b
};

// The mixer registers, 02h to 20h.
constexpr RegisterInfo kMixerRegisters[] = {
    {Ac97Codec::kMasterVolume, 0x9F1F, 0x2020},
    {Ac97Codec::kAltLineOutVolume, 0x9F1F, 0x2020},
    {Ac97Codec::kMonoVolume, 0x801F, 0x0020},
    {Ac97Codec::kPcBeepVolume, 0x9FFE, 0},
    {Ac97Codec::kPhoneVolume, 0x801F, 0},
    {Ac97Codec::kMicVolume, 0x805F, 0},
    {Ac97Codec::kLineInVolume, 0x9F1F, 0},
    {Ac97Codec::kCdVolume, 0x9F1F, 0},
    {Ac97Codec::kVideoVolume, 0x9F1F, 0},
    {Ac97Codec::kAuxVolume, 0x9F1F, 0},
    {Ac97Codec::kPcmOutVolume, 0x9F1F, 0},
    {Ac97Codec::kRecordSelect, 0x0707, 0},
    {Ac97Codec::kRecordGain, 0x8F0F, 0},
    {Ac97Codec::kGeneralPurpose, 0x8380, 0},
};

// The low five bits below each sixth bit.
constexpr std::uint16_t kFieldBelowSixthBit = 0x1F;
// Distance from a sixth bit down to the lowest bit of its field: bit 13 gives a field starting at
// bit 8, bit 5 one starting at bit 0.
constexpr unsigned kFieldWidth = 5;

// Null means that the index has no storage of the mixer kind. Peek then reads 0 and TakeWrite
// drops the value, so 00h, 26h and the vendor IDs must be handled before this lookup.
const RegisterInfo* FindMixer(std::uint8_t index) {
  for (const auto& r : kMixerRegisters) {
    if (r.index == index) return &r;
  }
  return nullptr;
}

// Block number of each 26h ready bit (bit n is block n) and the controls that power it down.
constexpr std::uint16_t kBlockControls[] = {
    Ac97Codec::kPr0Adc,
    Ac97Codec::kPr1Dac,
    Ac97Codec::kPr2Mixer | Ac97Codec::kPr3Vref,
    Ac97Codec::kPr3Vref,
};
// Same block order as kBlockControls and poweredUpAt_ (ADC, DAC, mixer, Vref); the three are
// indexed together.
constexpr std::uint64_t kBlockSettleNs[] = {
    Ac97Codec::kAdcSettleNs,
    Ac97Codec::kDacSettleNs,
    Ac97Codec::kMixerSettleNs,
    Ac97Codec::kVrefSettleNs,
};

// Bits AC'97 2.3 marks reserved ("X") in the implemented registers (26h: its low byte is
// read-only and AC'97 lets a write carry anything there).
struct Reserved {
  std::uint8_t index;
  std::uint16_t bits;
};
// A bit that is neither held nor listed here is dropped without a report. For 02h, 9F1Fh held,
// 2020h sixth bits and 40C0h reserved make up all 16 bits; for 20h, bit 13 (3D) is in neither
// table.
constexpr Reserved kReservedBits[] = {
    {Ac97Codec::kMasterVolume, 0x40C0},  {Ac97Codec::kAltLineOutVolume, 0x40C0}, {Ac97Codec::kMonoVolume, 0x7FC0},
    {Ac97Codec::kPcBeepVolume, 0x6001},  {Ac97Codec::kPhoneVolume, 0x7FE0},      {Ac97Codec::kMicVolume, 0x7FA0},
    {Ac97Codec::kLineInVolume, 0x60E0},  {Ac97Codec::kCdVolume, 0x60E0},         {Ac97Codec::kVideoVolume, 0x60E0},
    {Ac97Codec::kAuxVolume, 0x60E0},     {Ac97Codec::kPcmOutVolume, 0x60E0},     {Ac97Codec::kRecordSelect, 0xF8F8},
    {Ac97Codec::kRecordGain, 0x70F0},    {Ac97Codec::kGeneralPurpose, 0x5C7F},
};

}  // namespace

// The reset reads the machine's clock and trace, so both must be usable by now. resetControls is
// still 0 here; a value set later takes effect at the next cold or register reset.
Ac97Codec::Ac97Codec(Machine& machine) : machine_(machine) { ColdReset(); }

void Ac97Codec::ColdReset() {
  registers_.fill(0);
  poweredUpAt_.fill(machine_.now());
  ResetRegisters();
  // ResetRegisters restamps only blocks that go from down to up, and the cleared controls show
  // none as down. Stamping all four here makes even a block that was already running settle again.
  poweredUpAt_.fill(machine_.now());
  RecordChanges(false);
}

void Ac97Codec::RecordChanges(bool write) {
  if (!machine_.trace.enabled) return;
  for (const Register& r : kRegisters) {
    // Read-only registers are answered from constants in Peek and their slots in registers_ stay
    // 0, so logging those slots would record wrong values.
    if (r.access != Access::kReadWrite) continue;
    log_.Changed(machine_.trace, machine_.now(), r.offset, registers_[r.offset / 2], write);
  }
}

void Ac97Codec::ResetRegisters() {
  ResetMixer();
  const std::uint16_t before = registers_[kPowerdown / 2];
  const std::uint16_t after = resetControls;
  for (std::size_t block = 0; block < poweredUpAt_.size(); ++block) {
    // Only a block that this reset powers up gets a new start time. With controls going from 0200h
    // to 0000h the DAC settles again, while the ADC, mixer and Vref keep their times and stay
    // ready.
    if ((before & kBlockControls[block]) != 0 && (after & kBlockControls[block]) == 0) poweredUpAt_[block] = machine_.now();
  }
  registers_[kPowerdown / 2] = after;
}

bool Ac97Codec::DacWorking() const {
  if ((registers_[kPowerdown / 2] & (kPr1Dac | kPr3Vref)) != 0) return false;
  constexpr std::size_t kDac = 1;
  constexpr std::size_t kVref = 3;
  // The later of the two settling ends counts. After a cold reset at 0 that is Vref's 20,000,000
  // ns; if only PR1 is cleared at 50,000,000 ns with Vref long settled, it is 51,000,000 ns.
  const std::uint64_t from =
      std::max(poweredUpAt_[kDac] + kBlockSettleNs[kDac], poweredUpAt_[kVref] + kBlockSettleNs[kVref]);
  return machine_.now() >= from;
}

// Reports only; the caller goes on to store the value through the held mask.
void Ac97Codec::CheckReserved(std::uint8_t index, std::uint16_t value) {
  for (const Reserved& r : kReservedBits) {
    if (r.index != index || (value & r.bits) == 0) continue;
    char reason[112];
    std::snprintf(reason, sizeof reason, "write of 0x%04X to register %02Xh sets reserved bits 0x%04X; AC'97 wants them 0",
                  value, index, value & r.bits);
    machine_.ReportViolation("codec", index, reason, Basis::kStandard);
  }
}

void Ac97Codec::WarmReset() {
  std::uint16_t& controls = registers_[kPowerdown / 2];
  if ((controls & kPr5Clock) != 0) {
    machine_.ReportViolation("codec", kPowerdown,
                             "warm reset of a codec whose internal clock is off (PR5); only a cold reset restarts it",
                             Basis::kStandard);
    return;
  }
  // PR4 belongs to no block's controls, so no start time changes and settled blocks are ready at
  // once after the wake-up.
  controls = static_cast<std::uint16_t>(controls & ~kPr4Link);
  RecordChanges(false);
}

bool Ac97Codec::LinkPoweredDown() const { return (registers_[kPowerdown / 2] & (kPr4Link | kPr5Clock)) != 0; }

// Gives a moment, not a yes or no: it may already be past, and the caller has to compare it with
// the current time.
std::uint64_t Ac97Codec::AdcDataFrom() const {
  if ((registers_[kPowerdown / 2] & (kPr0Adc | kPr3Vref)) != 0) return kNever;
  constexpr std::size_t kAdc = 0;
  constexpr std::size_t kVref = 3;
  return std::max(poweredUpAt_[kAdc] + kBlockSettleNs[kAdc], poweredUpAt_[kVref] + kBlockSettleNs[kVref]);
}

void Ac97Codec::RecordSignals() const {
  Trace& trace = machine_.trace;
  if (!trace.enabled) return;
  const std::uint64_t now = machine_.now();
  for (std::uint8_t index = 0; index < kLastIndex; index = static_cast<std::uint8_t>(index + 2)) {
    if (index != kPowerdown) trace.SetSignal(Signal::kCodecRegister, index, now, Peek(index));
  }
  // 26h: each block's ready bit rises once it has settled.
  std::array<std::uint64_t, 4> at{};
  std::size_t n = 0;
  for (std::size_t block = 0; block < poweredUpAt_.size(); ++block) {
    const std::uint64_t settled = poweredUpAt_[block] + kBlockSettleNs[block];
    // A block that settles exactly now is already counted in the current value, because
    // PowerdownStatus includes the end of the settling time.
    if (settled <= now) continue;
    std::size_t k = n++;
    // Insertion sort, so that the scheduled values go out in time order. After a cold reset at 0
    // the times are 400,000, 1,000,000, 1,000,000 and 20,000,000 ns; the first three still show no
    // ready bit, and with no faults set the last shows 000Fh.
    for (; k > 0 && at[k - 1] > settled; --k) at[k] = at[k - 1];
    at[k] = settled;
  }
  const std::uint16_t controls = registers_[kPowerdown / 2];
  auto value = [&](std::size_t k) {
    return k < n ? Scheduled{at[k], static_cast<std::uint32_t>(controls | PowerdownStatus(at[k]))}
                 : Scheduled{kNeverNs, 0};
  };
  trace.SetSignal(Signal::kCodecRegister, kPowerdown, now, controls | PowerdownStatus(now),
                  {value(0), value(1), value(2), value(3)});
}

void Ac97Codec::ResetMixer() {
  for (const auto& r : kMixerRegisters) {
    // Every index in kMixerRegisters needs a row in kRegisters too, since the lookup's result is
    // dereferenced directly.
    registers_[r.index / 2] = static_cast<std::uint16_t>(FindRegister(kRegisters, r.index)->reset);
  }
}

std::uint16_t Ac97Codec::PowerdownStatus(std::uint64_t now) const {
  const std::uint16_t controls = registers_[kPowerdown / 2];
  std::uint16_t settled = 0;
  for (std::size_t block = 0; block < poweredUpAt_.size(); ++block) {
    // The mixer has two controls, and either one keeps it down. Going from 0C00h to 0400h starts
    // Vref alone; the mixer starts when PR2 is cleared as well.
    if ((controls & kBlockControls[block]) != 0) continue;
    if (now < poweredUpAt_[block] + kBlockSettleNs[block]) continue;
    settled = static_cast<std::uint16_t>(settled | (1u << block));
  }
  // The converters and the mixer work from the reference voltage.
  if ((settled & kVrefReady) == 0) settled = 0;
  if (faults.dacNeverReady) settled = static_cast<std::uint16_t>(settled & ~kDacReady);
  if (faults.adcNeverReady) settled = static_cast<std::uint16_t>(settled & ~kAdcReady);
  return settled;
}

std::uint16_t Ac97Codec::Peek(std::uint8_t index) const {
  // Odd indices must stop here: 03h / 2 would land on the slot of 02h. An index of 80h or more
  // would fall outside the array.
  if (index > kLastIndex || (index & 1u) != 0) return 0;
  switch (index) {
    case kReset: return kCapabilities;
    case kPowerdown: return static_cast<std::uint16_t>(registers_[kPowerdown / 2] | PowerdownStatus(machine_.now()));
    case kVendorId1Register: return kVendorId1;
    case kVendorId2Register: return kVendorId2;
    default: return FindMixer(index) != nullptr ? registers_[index / 2] : 0;
  }
}

// Only reports; Peek and TakeWrite each turn an odd index away themselves.
void Ac97Codec::ReportOddIndex(std::uint8_t index) {
  if ((index & 1u) == 0) return;
  char reason[80];
  std::snprintf(reason, sizeof reason, "access to odd register index 0x%02X; the registers are at even indices", index);
  machine_.ReportViolation("codec", index, reason, Basis::kStandard);
}

std::ptrdiff_t Ac97Codec::TraceAccess(bool read, std::uint8_t index, std::uint16_t value) {
  Event e;
  e.t_ns = machine_.now();
  e.op = read ? Op::kCodecRead : Op::kCodecWrite;
  e.width = 2;
  e.address = index;
  e.value = value;
  return machine_.trace.Add(e);
}

std::uint16_t Ac97Codec::Read(std::uint8_t index) {
  const std::uint16_t value = Peek(index);
  TraceAccess(true, index, value);
  ReportOddIndex(index);
  return value;
}

void Ac97Codec::Write(std::uint8_t index, std::uint16_t value) {
  TraceAccess(false, index, value);
  Take(index, value);
}

std::uint16_t Ac97Codec::Sample(std::uint8_t index) {
  ReportOddIndex(index);
  return Peek(index);
}

void Ac97Codec::Take(std::uint8_t index, std::uint16_t value) {
  TakeWrite(index, value);
  RecordChanges(true);
}

void Ac97Codec::TakeWrite(std::uint8_t index, std::uint16_t value) {
  ReportOddIndex(index);
  if (index > kLastIndex || (index & 1u) != 0) return;
  CheckReserved(index, value);
  if (index == kReset) {
    ResetRegisters();
    return;
  }
  if (index == kPowerdown) {
    const std::uint16_t before = registers_[kPowerdown / 2];
    const auto after = static_cast<std::uint16_t>(value & kPowerdownControls);
    // Only the step from link up to link down is timed. Adding PR5 while PR4 is already set keeps
    // the earlier moment.
    if ((before & (kPr4Link | kPr5Clock)) == 0 && (after & (kPr4Link | kPr5Clock)) != 0) {
      linkPoweredDownAt_ = machine_.now();
    }
    for (std::size_t block = 0; block < poweredUpAt_.size(); ++block) {
      const bool wasDown = (before & kBlockControls[block]) != 0;
      const bool isDown = (after & kBlockControls[block]) != 0;
      // Needs the old controls, so it runs before the register is overwritten. Writing 0 again to
      // a powered block does not restart its settling.
      if (wasDown && !isDown) poweredUpAt_[block] = machine_.now();
    }
    registers_[kPowerdown / 2] = after;
    return;
  }
  const RegisterInfo* r = FindMixer(index);
  if (r == nullptr) return;
  std::uint16_t stored = value;
  for (unsigned bit = 0; bit < 16; ++bit) {
    const auto sixth = static_cast<std::uint16_t>(1u << bit);
    if ((r->sixthBit & sixth) != 0 && (value & sixth) != 0) {
      // Fills the field under a set sixth bit with ones; the held mask then removes the sixth bit
      // itself. Writing 2000h to 02h gives 3F00h here and stores 1F00h. The shift cannot go
      // negative, since sixthBit contains only bits 5 and 13.
      stored = static_cast<std::uint16_t>(stored | (kFieldBelowSixthBit << (bit - kFieldWidth)));
    }
  }
  registers_[index / 2] = static_cast<std::uint16_t>(stored & r->held);
}

}  // namespace sim
