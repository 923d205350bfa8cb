// The AC97 codec at the far end of the controller's serial link.
//
// The model is the codec's register file as the AC'97 component standard (2.3) lays it out,
// reached one register at a time by the commands that the controller sends over the link:
//
// - Registers are 16 bits at even indices 00h to 7Eh. Odd indices read 0 and ignore writes.
// - Implemented registers, with their reset values and the bits that hold what is written
//   (every other bit is reserved and reads 0):
//     00h Reset             kCapabilities, read-only; any write resets the mixer registers
//     02h Master Volume     8000h  mute, left 13:8, right 5:0   (5-bit fields, see below)
//     04h Alt line-out      8000h  mute, left 13:8, right 5:0   (5-bit fields)
//     06h Mono Volume       8000h  mute, 5:0                    (5-bit field)
//     0Ah PC Beep           0000h  mute, frequency 12:5, volume 4:1
//     0Ch Phone             8008h  mute, gain 4:0
//     0Eh Mic               8008h  mute, 20 dB boost (bit 6), gain 4:0
//     10h-18h Line In, CD, Video, Aux, PCM Out
//                           8808h  mute, left gain 12:8, right gain 4:0
//     1Ah Record Select     0000h  left source 10:8, right source 2:0
//     1Ch Record Gain       8000h  mute, left 11:8, right 3:0
//     20h General Purpose   0000h  POP (15), MIX (9), MS (8), LPBK (7)
//     26h Powerdown         see below
//     7Ch/7Eh Vendor ID     kVendorId1 / kVendorId2, read-only
//   Every other register (the optional ones: 08h, 1Eh, 22h, 24h, the extended audio and
//   modem registers from 28h up, the vendor registers) is not implemented: it reads 0000h
//   and ignores writes.
// - The volume fields of 02h, 04h and 06h have five bits; a value written with the field's
//   sixth bit (bit 13 or bit 5) set reads back as 11111b, so 3Fh reads 1Fh.
// - A write to 00h (AC'97's register reset) and a cold reset return every audio register to
//   its reset value: the mixer registers (02h to 20h) and 26h's controls alike (AC'97 2.3,
//   9.2.1: "Registers should take their default values after Cold or Register reset"); a
//   block that the register reset powers up settles anew. A warm reset keeps them all.
// - 26h Powerdown Control/Status: bits 8-15 are the power-down controls and hold what is
//   written (0 after reset: everything powered). Bits 0-3 are read-only status, 1 = ready:
//   bit 0 ADC (powered down by PR0, bit 8), bit 1 DAC (PR1, bit 9), bit 2 analog mixer (PR2,
//   bit 10, or PR3), bit 3 Vref (PR3, bit 11). A ready bit reads 0 while its block is powered
//   down and rises the block's settling time after the block was powered up, that is after
//   the last write that cleared its power-down bits, or after the reset; the ADC, DAC and
//   mixer bits also need the Vref bit, since those blocks work from the reference voltage.
//   The blocks settle at different times (kAdcSettleNs, kDacSettleNs: AC'97 gives no figure,
//   only that software reads 26h before it uses a block), so a wait for one converter's bit
//   does not stand for the other's. PR6 and EAPD (bits 14, 15) are held and change nothing the
//   model shows. After a cold or register reset the controls hold `resetControls` (0 by
//   default, everything powered, as AC'97's power-down flow starts; AC'97 gives 26h no fixed
//   default, and a test may give a codec whose DAC comes out of reset powered down).
// - PR4 (bit 12) powers the AC-link down: from the write that sets it the codec stops its
//   bit clock and sends no more frames, so it reports no Codec Ready and takes no commands.
//   A warm reset (a SYNC pulse from the controller, WarmReset) wakes it with its registers
//   kept and PR4 cleared. PR5 (bit 13) stops the codec's internal clock as well: the link is
//   down as with PR4 and a warm reset cannot wake it (there is no clock to time the pulse
//   against); only a cold reset does. (AC'97 2.3, power-down states.)
// - A cold reset (ColdReset; RESET# held low long enough, which the controller judges)
//   returns every register to its reset value, 26h's controls included, and every block
//   settles anew.
// - The ADC's data: the capture slots carry valid data once the ADC is powered (PR0 and PR3
//   clear) and it and the reference voltage have settled (`AdcDataFrom`); this follows the
//   power state, not the ready bit that 26h reports (a ready-bit fault does not stop it).
// - Protocol monitor (model "codec"), each rule with its basis:
//   standard: an access to an odd index (AC'97: registers at even indices);
//   standard: a warm reset of a codec whose clock is off (PR5); it does nothing;
//   standard: a write that sets bits AC'97 marks reserved in an implemented register
//   (kReservedBits; AC'97 Appendix A: zeros are written to them). Optional bits the model
//   leaves out (a volume field's sixth bit, 3D) are not reserved: software may probe them.
//
// Every register access that reaches the codec is recorded in the machine's trace as
// Op::kCodecRead / Op::kCodecWrite with address = index and value = the 16-bit value read or
// written. Through the controller's link the entry is made when the command is written (so
// it follows that write in the trace, at its time) and the access itself happens when its
// slot arrives (Controller); a read's value is the one sampled then.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/registers.h"

namespace sim {

class Machine;

class Ac97Codec {
 public:
  // Register indices.
  static constexpr std::uint8_t kReset = 0x00;
  static constexpr std::uint8_t kMasterVolume = 0x02;
  static constexpr std::uint8_t kAltLineOutVolume = 0x04;
  static constexpr std::uint8_t kMonoVolume = 0x06;
  static constexpr std::uint8_t kPcBeepVolume = 0x0A;
  static constexpr std::uint8_t kPhoneVolume = 0x0C;
  static constexpr std::uint8_t kMicVolume = 0x0E;
  static constexpr std::uint8_t kLineInVolume = 0x10;
  static constexpr std::uint8_t kCdVolume = 0x12;
  static constexpr std::uint8_t kVideoVolume = 0x14;
  static constexpr std::uint8_t kAuxVolume = 0x16;
  static constexpr std::uint8_t kPcmOutVolume = 0x18;
  static constexpr std::uint8_t kRecordSelect = 0x1A;
  static constexpr std::uint8_t kRecordGain = 0x1C;
  static constexpr std::uint8_t kGeneralPurpose = 0x20;
  static constexpr std::uint8_t kPowerdown = 0x26;
  static constexpr std::uint8_t kVendorId1Register = 0x7C;
  static constexpr std::uint8_t kVendorId2Register = 0x7E;
  static constexpr std::uint8_t kLastIndex = 0x7F;  // the link carries a 7-bit index

  // What 00h reports: 18-bit DAC and ADC resolution (ID6, ID8), no optional features.
  static constexpr std::uint16_t kCapabilities = 0x0140;
  static constexpr std::uint16_t kVendorId1 = 0x5858;
  static constexpr std::uint16_t kVendorId2 = 0x0001;

  // Register 26h.
  static constexpr std::uint16_t kAdcReady = 0x0001;
  static constexpr std::uint16_t kDacReady = 0x0002;
  static constexpr std::uint16_t kMixerReady = 0x0004;
  static constexpr std::uint16_t kVrefReady = 0x0008;
  static constexpr std::uint16_t kPowerdownControls = 0xFF00;
  static constexpr std::uint16_t kPr0Adc = 0x0100;
  static constexpr std::uint16_t kPr1Dac = 0x0200;
  static constexpr std::uint16_t kPr2Mixer = 0x0400;
  static constexpr std::uint16_t kPr3Vref = 0x0800;
  static constexpr std::uint16_t kPr4Link = 0x1000;
  static constexpr std::uint16_t kPr5Clock = 0x2000;

  static constexpr std::uint64_t kNever = ~0ull;

  // The registers by index, as AC'97 2.3 names them, with their reset values and how they
  // answer (the optional registers that the model leaves out read 0000h). 00h reads the
  // capabilities and any write to it resets the mixer; 26h's low bits are status (see above).
  // The model records every change of a register that holds what is written
  // (sim/registers.h); 26h's value there is its controls, its ready bits are the signal.
  static constexpr Register kRegisters[] = {
      {kReset, "Reset", "", 16, kCapabilities, Access::kReadOnly, Basis::kStandard, "reset"},
      {kMasterVolume, "Master Volume", "", 16, 0x8000, Access::kReadWrite, Basis::kStandard, "mixer"},
      {kAltLineOutVolume, "Aux Out Volume", "", 16, 0x8000, Access::kReadWrite, Basis::kStandard, "mixer"},
      {kMonoVolume, "Mono Volume", "", 16, 0x8000, Access::kReadWrite, Basis::kStandard, "mixer"},
      {0x08, "Master Tone", "", 16, 0, Access::kNotImplemented, Basis::kStandard, "mixer"},
      {kPcBeepVolume, "PC Beep Volume", "", 16, 0x0000, Access::kReadWrite, Basis::kStandard, "mixer"},
      {kPhoneVolume, "Phone Volume", "", 16, 0x8008, Access::kReadWrite, Basis::kStandard, "mixer"},
      {kMicVolume, "Mic Volume", "", 16, 0x8008, Access::kReadWrite, Basis::kStandard, "mixer"},
      {kLineInVolume, "Line In Volume", "", 16, 0x8808, Access::kReadWrite, Basis::kStandard, "mixer"},
      {kCdVolume, "CD Volume", "", 16, 0x8808, Access::kReadWrite, Basis::kStandard, "mixer"},
      {kVideoVolume, "Video Volume", "", 16, 0x8808, Access::kReadWrite, Basis::kStandard, "mixer"},
      {kAuxVolume, "Aux In Volume", "", 16, 0x8808, Access::kReadWrite, Basis::kStandard, "mixer"},
      {kPcmOutVolume, "PCM Out Volume", "", 16, 0x8808, Access::kReadWrite, Basis::kStandard, "mixer"},
      {kRecordSelect, "Record Select", "", 16, 0x0000, Access::kReadWrite, Basis::kStandard, "mixer"},
      {kRecordGain, "Record Gain", "", 16, 0x8000, Access::kReadWrite, Basis::kStandard, "mixer"},
      {0x1E, "Record Gain Mic", "", 16, 0, Access::kNotImplemented, Basis::kStandard, "mixer"},
      {kGeneralPurpose, "General Purpose", "", 16, 0x0000, Access::kReadWrite, Basis::kStandard, "mixer"},
      {0x22, "3D Control", "", 16, 0, Access::kNotImplemented, Basis::kStandard, "mixer"},
      {kPowerdown, "Powerdown Control/Status", "", 16, 0x0000, Access::kReadWrite, Basis::kStandard, "power"},
      {0x28, "Extended Audio ID", "", 16, 0, Access::kNotImplemented, Basis::kStandard, "extended audio"},
      {0x2A, "Extended Audio Status/Control", "", 16, 0, Access::kNotImplemented, Basis::kStandard, "extended audio"},
      {0x2C, "PCM Front DAC Rate", "", 16, 0, Access::kNotImplemented, Basis::kStandard, "extended audio"},
      {0x32, "PCM L/R ADC Rate", "", 16, 0, Access::kNotImplemented, Basis::kStandard, "extended audio"},
      {kVendorId1Register, "Vendor ID1", "", 16, kVendorId1, Access::kReadOnly, Basis::kStandard, "vendor"},
      {kVendorId2Register, "Vendor ID2", "", 16, kVendorId2, Access::kReadOnly, Basis::kStandard, "vendor"},
  };
  // 26h's ready bits: each block is ready once powered up and settled.
  static constexpr StatusField kStatusFields[] = {
      {kPowerdown, kAdcReady, "ADC ready", kAdcReady, "ADC ready", Basis::kStandard},
      {kPowerdown, kDacReady, "DAC ready", kDacReady, "DAC ready", Basis::kStandard},
      {kPowerdown, kMixerReady, "analog mixer ready", kMixerReady, "analog mixer ready", Basis::kStandard},
      {kPowerdown, kVrefReady, "Vref ready", kVrefReady, "Vref ready", Basis::kStandard},
  };

  // Settling times after a block is powered up, of the order real codecs need: the
  // converters a fraction of a millisecond, the analog mixer a millisecond, the reference
  // voltage (which charges an external capacitor) tens of milliseconds.
  static constexpr std::uint64_t kAdcSettleNs = 400000;
  static constexpr std::uint64_t kDacSettleNs = 1000000;
  static constexpr std::uint64_t kMixerSettleNs = 1000000;
  static constexpr std::uint64_t kVrefSettleNs = 20000000;

  explicit Ac97Codec(Machine& machine);

  // One register access arriving over the link (index as the link carries it, 0 to 7Fh),
  // traced at this moment.
  std::uint16_t Read(std::uint8_t index);
  void Write(std::uint8_t index, std::uint16_t value);
  // The same in two parts, for a link that announces the access when its command is written
  // and delivers it in a later slot: the trace entry (returning its event index, so that a
  // read's value can be filled in when it is known), then the access itself, untraced.
  std::ptrdiff_t TraceAccess(bool read, std::uint8_t index, std::uint16_t value);
  std::uint16_t Sample(std::uint8_t index);
  void Take(std::uint8_t index, std::uint16_t value);

  // The cold reset ends now: every register back to its reset value, every block settles anew.
  void ColdReset();
  // A warm reset (SYNC pulse with the link powered down): wakes a codec in PR4.
  void WarmReset();
  // Whether the codec has powered its link down (PR4 or PR5): no bit clock, no frames; and the
  // moment the write that powered it down was taken.
  bool LinkPoweredDown() const;
  std::uint64_t LinkPoweredDownAt() const { return linkPoweredDownAt_; }
  // Whether the DAC works now: powered (PR1 and PR3 clear) and settled with the reference
  // voltage. This is the block's state, not the ready bit that 26h reports.
  bool DacWorking() const;
  // From when the ADC delivers valid capture data (kNever while it is powered down).
  std::uint64_t AdcDataFrom() const;

  // A register's value as a read would return it now, without a link access or trace entry.
  std::uint16_t Peek(std::uint8_t index) const;

  // Records every register in the machine's trace as the codec holds it, with the changes of
  // 26h's ready bits still to come as the blocks settle (the controller calls it after every
  // access that can reach the codec).
  void RecordSignals() const;

  // 26h's controls after a cold or register reset (see above).
  std::uint16_t resetControls = 0;

  struct Faults {
    bool dacNeverReady = false;  // the DAC ready bit (26h bit 1) never rises
    bool adcNeverReady = false;  // the ADC ready bit (26h bit 0) never rises
  } faults;

 private:
  void ResetMixer();
  void ResetRegisters();
  void CheckReserved(std::uint8_t index, std::uint16_t value);
  std::uint16_t PowerdownStatus(std::uint64_t now) const;
  void ReportOddIndex(std::uint8_t index);
  // Records the registers that changed since the last record (`write`: a write made it).
  void RecordChanges(bool write);
  void TakeWrite(std::uint8_t index, std::uint16_t value);

  Machine& machine_;
  RegisterLog log_{"codec", kRegisters};
  std::array<std::uint16_t, (kLastIndex + 1) / 2> registers_{};
  // When each block of 26h (ADC, DAC, mixer, Vref) was last powered up.
  std::array<std::uint64_t, 4> poweredUpAt_{};
  std::uint64_t linkPoweredDownAt_ = 0;
};

}  // namespace sim
