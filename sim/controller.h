// The audio controller's register window (4 KB, mapped at the controller's BAR0), with the
// serial link to the AC97 codec and the codec command interface.
//
// How the model behaves, register by register:
//
// - The registers it defines are those of its table (kRegisters: offset, name, width, reset
//   value, access). Each is a 32-bit word that holds what is written and resets to 0 (0x460
//   aside, below), except for the status registers, which are read-only (writes are ignored)
//   and show the state of the FIFO, the link and the codec at the virtual moment of the read.
//   Every other offset of the window reads 0 and ignores writes. The model records every
//   change of a register of its table (sim/registers.h) in the machine's trace.
//
// Serial FIFOs (256 entries of 32 bits, whose content is undefined at power-on: the model
// fills them with kFifoPowerOnPattern):
// - A write of 2 to the FIFO command register 0x444 stores the FIFO data register 0x450 into
//   the entry that the FIFO index register 0x448 names (its low 8 bits). The operation keeps
//   the FIFO status register 0x440 bit 1 set for kFifoEntryNs. A command written while the
//   FIFO is busy is lost.
// - Bit 0 of the FIFO status register records such a loss (an overrun, as FIFO controllers
//   commonly keep one, so that software can tell that an entry it meant to store was not
//   stored): it reads 1 from the lost command on until the FIFO takes the next command, and 0
//   after power-on. It says nothing of the FIFO's state now: while bit 1 reads 0 a command is
//   taken, whatever bit 0 shows. Disabling the FIFOs (register 0x400 bit 5) does not clear it,
//   so an overrun left by software that ran before stays visible.
// - The FIFOs work only while register 0x400 has bit 5 set; without it a command is ignored
//   (no busy bit, no entry written).
//
// The link (codec control register 0x460, bits 0 to 2):
// - Bit 0 drives the codec's reset line (AC'97 RESET#): 0 holds the codec in reset, and the
//   codec leaves reset when bit 0 rises. The register powers up with bit 0 set
//   (kCodecControlPowerOn): the card holds RESET# low only while the platform's own reset
//   (PCI RST#) lasts, so the codec has had its power-on reset and is out of reset, idle, when
//   software first sees it. A cold reset by software is therefore a pulse that software
//   makes itself: bit 0 written 0, then 1 at least kMinResetPulseNs later (AC'97 Trst_low,
//   1 us). After a shorter pulse the codec has not reset and keeps its registers and its power
//   state. After a valid pulse it comes out with its registers at their reset values
//   (Ac97Codec::ColdReset). Bit 1 starts the link's frames (SYNC). The codec samples SYNC as
//   it leaves reset: bit 1 must rise in a later write than bit 0 (0 -> 1 -> 3); with 0 -> 3
//   the codec enters its test mode (AC'97: SYNC high at RESET#'s rising edge) and stays
//   silent until the next reset.
// - The link runs while bits 0 and 1 are set that way, the serial port is enabled and
//   configured (register 0x400 bit 4 set, registers 0x404, 0x408 and 0x40C nonzero: their
//   reset value 0 leaves the port unclocked) and the codec's link is powered (not PR4 or
//   PR5 in its register 26h). Frames of 20.8 us (256 bits of the 12.288 MHz bit clock,
//   48 kHz) start when it begins to run.
// - The codec reports Codec Ready (0x464 bit 0) kCodecReadyNs after the link began to run,
//   within the 400 us that AC'97 allows.
// - Warm reset (AC'97 2.3, 3.6.2 and 9.2.1.2): a codec that powered its link down with PR4
//   (no BIT_CLK) wakes when SYNC is held high for at least kWarmResetSyncNs (Tsync_high,
//   1 us): 0x460 written with bit 1 clear, then set, bit 0 staying set. SYNC that falls again
//   sooner wakes nothing. The codec wakes kWarmResetSyncNs after the rising edge, with its
//   registers kept (PR4 reads 0 again), and the link's frames run from then on. A SYNC pulse
//   earlier than four frames after the frame that carried the PR4 write
//   (kWarmResetAfterFrames) is not taken either (AC'97 5.8.1: the link may be woken only
//   four frames after it was powered down). With PR5 (internal clock off) only a cold reset
//   wakes the codec. While BIT_CLK runs, SYNC is ordinary frame sync and resets nothing.
// - Bit 2 enables the audio slots. The slot status register 0x474 shows ISV3 and ISV4 (bits 0
//   and 1), the capture slots, each from its own frame on: the codec sends a slot's tag bit
//   once its channel has a sample, ISV3 kSlot3ValidFrames and ISV4 kSlot4ValidFrames frames
//   after the last of: bit 2 set, the codec ready, and the codec's ADC powered (PR0 clear)
//   and settled (Ac97Codec::AdcDataFrom); for as long as all three hold. (AC'97 gives the
//   tag bits per slot and no delay; the model's right channel starts a frame after its left.)
//
// The codec command interface:
// - The codec address register 0x46C and the write-data register 0x470 hold what is written.
//   A write to 0x460 with bit 3 set starts a transfer, a read if bit 4 is set as well; bit 3
//   then reads 1 while the transfer is in progress (bits 0, 1, 2 and 4 read as written).
// - The command goes out in the next frame that starts after the write: the register index
//   (the low 7 bits of 0x46C, as the link's address slot carries them) in slot 1, the write
//   data (the low 16 bits of 0x470) in slot 2. Busy clears once slot 2 has been sent
//   (kSlot2EndNs into that frame). The codec takes the access when slot 2 has arrived, at
//   that moment of virtual time (a scheduled event of the machine): a write changes the
//   codec's registers only from then on, a read samples the register then. The access's
//   trace entry follows the command write (Ac97Codec::TraceAccess), a read's value filled in
//   when it is sampled.
// - A read's answer comes back in slot 2 of the following frame: then 0x47C holds the value
//   and 0x464 bit 1 reads 1. The flag stays set until 0x47C is read.
// - 0x47C: bits 0-15 the data of the codec's slot 2, bits 16-22 the register index of its
//   slot 1 (the codec echoes the index whose data it returns, and the controller latches
//   both slots in one register, as AC'97 controllers commonly present the status address
//   beside the status data); bits 23-31 read 0. A read of register 26h thus returns
//   0x0026xxxx, so software must take the low 16 bits and not write the word back whole.
// - A command written while a transfer is in progress is ignored. No transfer completes
//   before the codec is ready: a command written earlier stays busy until the next reset
//   (0x460 bit 0 cleared), and so does one in flight when the link stops.
//
// The protocol monitor (Machine::ReportViolation, model "controller"; it only reports, the
// behaviour above stays as it is). Each rule with its basis: "standard" where AC'97 2.3 says
// so, "model" where the rule is the model's own reading of the controller's register
// description, which gives the registers' values and bits but not what their other values
// would mean:
// - model: a read or write of an offset the model does not define, a write to a status
//   register;
// - model: a codec command written while the previous one is in progress;
// - standard: a codec command before Codec Ready (AC'97: no register access before it);
// - standard: a codec command whose address register has bits above the 7-bit index, a write
//   command whose write-data register has bits above the 16 the data slot carries;
// - standard: a cold reset pulse on 0x460 bit 0 shorter than kMinResetPulseNs; SYNC raised in
//   the write that releases the reset (the codec's test mode);
// - standard: a warm reset SYNC pulse shorter than kWarmResetSyncNs, or one earlier than four
//   frames after the link was powered down;
// - model: a link register left unprogrammed (still 0) when the function that needs it
//   starts: 0x4D8 and 0x420 when the link starts to run, 0x428 and 0x42C when the audio slots
//   are enabled, 0x468 at a codec command; and audio slots enabled while FIFO entries still
//   hold their power-on content (not all 256 stored since power-on);
// - model: a FIFO command written while an entry operation is in progress (it is lost);
// - model: a value the register description does not give a register (kLinkValues: 0x404 only
//   8, 0x408 only 0x3A, 0x40C only 0x7E, 0x420 0, 2 or 3, 0x428 and 0x42C only 3, 0x468 only 3,
//   0x4D8 only 8; 0 always, the reset value), and bits the description does not define in
//   0x400 (bits 4 and 5 only) and 0x460 (bits 0 to 4 only).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "sim/machine.h"
#include "sim/registers.h"

namespace sim {

class Ac97Codec;

class Controller : public MmioDevice {
 public:
  static constexpr std::uint32_t kWindowSize = 0x1000;

  // Registers that the model gives a behaviour.
  static constexpr std::uint32_t kSerialControl = 0x400;
  static constexpr std::uint32_t kSerialConfig1 = 0x404;
  static constexpr std::uint32_t kSerialConfig2 = 0x408;
  static constexpr std::uint32_t kSerialConfig3 = 0x40C;
  static constexpr std::uint32_t kFifoStatus = 0x440;
  static constexpr std::uint32_t kFifoCommand = 0x444;
  static constexpr std::uint32_t kFifoIndex = 0x448;
  static constexpr std::uint32_t kFifoData = 0x450;
  static constexpr std::uint32_t kCodecControl = 0x460;
  static constexpr std::uint32_t kCodecStatus = 0x464;
  static constexpr std::uint32_t kCodecAddress = 0x46C;
  static constexpr std::uint32_t kCodecWriteData = 0x470;
  static constexpr std::uint32_t kSlotStatus = 0x474;
  static constexpr std::uint32_t kCodecReadData = 0x47C;
  // Registers that hold what is written and that the link needs programmed.
  static constexpr std::uint32_t kRegister420 = 0x420;
  static constexpr std::uint32_t kRegister428 = 0x428;
  static constexpr std::uint32_t kRegister42C = 0x42C;
  static constexpr std::uint32_t kRegister468 = 0x468;
  static constexpr std::uint32_t kRegister4D8 = 0x4D8;

  static constexpr std::uint32_t kSerialEnable = 0x10;    // 0x400 bit 4
  static constexpr std::uint32_t kFifoEnable = 0x20;      // 0x400 bit 5
  static constexpr std::uint32_t kFifoOverrun = 0x1;      // 0x440 bit 0
  static constexpr std::uint32_t kFifoBusy = 0x2;         // 0x440 bit 1
  static constexpr std::uint32_t kFifoStore = 2;          // 0x444 command
  static constexpr std::uint32_t kCodecReset = 0x1;       // 0x460 bit 0 (1 = out of reset)
  static constexpr std::uint32_t kLinkSync = 0x2;         // 0x460 bit 1
  static constexpr std::uint32_t kSlotsEnable = 0x4;      // 0x460 bit 2
  static constexpr std::uint32_t kCommandBusy = 0x8;      // 0x460 bit 3
  static constexpr std::uint32_t kCommandRead = 0x10;     // 0x460 bit 4
  static constexpr std::uint32_t kCodecReady = 0x1;       // 0x464 bit 0
  static constexpr std::uint32_t kReadDataArrived = 0x2;  // 0x464 bit 1
  static constexpr std::uint32_t kIsv3 = 0x1;             // 0x474 bit 0
  static constexpr std::uint32_t kIsv4 = 0x2;             // 0x474 bit 1

  // 0x460 at power-on: the codec's reset line released (see above).
  static constexpr std::uint32_t kCodecControlPowerOn = kCodecReset;

  // The registers the model defines (every other offset reads 0 and ignores writes). Each
  // rests on the model's reading of the controller's register description, which gives the
  // registers and their bits; the link's serial port is unclocked until programmed.
  static constexpr Register kRegisters[] = {
      {kSerialControl, "register 0x400", "reg", 32, 0, Access::kReadWrite, Basis::kModel, "serial port"},
      {kSerialConfig1, "register 0x404", "reg", 32, 0, Access::kReadWrite, Basis::kModel, "serial port"},
      {kSerialConfig2, "register 0x408", "reg", 32, 0, Access::kReadWrite, Basis::kModel, "serial port"},
      {kSerialConfig3, "register 0x40C", "reg", 32, 0, Access::kReadWrite, Basis::kModel, "serial port"},
      {kRegister420, "register 0x420", "reg", 32, 0, Access::kReadWrite, Basis::kModel, "link"},
      {kRegister428, "register 0x428", "reg", 32, 0, Access::kReadWrite, Basis::kModel, "link"},
      {kRegister42C, "register 0x42C", "reg", 32, 0, Access::kReadWrite, Basis::kModel, "link"},
      {kFifoStatus, "FIFO status register", "fifo_status", 32, 0, Access::kStatus, Basis::kModel, "serial FIFOs"},
      {kFifoCommand, "FIFO command register", "fifo_command", 32, 0, Access::kReadWrite, Basis::kModel, "serial FIFOs"},
      {kFifoIndex, "FIFO index register", "fifo_index", 32, 0, Access::kReadWrite, Basis::kModel, "serial FIFOs"},
      {kFifoData, "FIFO data register", "fifo_data", 32, 0, Access::kReadWrite, Basis::kModel, "serial FIFOs"},
      {kCodecControl, "codec control register", "codec_control", 32, kCodecControlPowerOn, Access::kReadWrite,
       Basis::kModel, "link"},
      {kCodecStatus, "codec status register", "codec_status", 32, 0, Access::kStatus, Basis::kModel, "link"},
      {kRegister468, "register 0x468", "reg", 32, 0, Access::kReadWrite, Basis::kModel, "link"},
      {kCodecAddress, "codec address register", "address", 32, 0, Access::kReadWrite, Basis::kModel,
       "codec command interface"},
      {kCodecWriteData, "codec write-data register", "write_data", 32, 0, Access::kReadWrite, Basis::kModel,
       "codec command interface"},
      {kSlotStatus, "slot status register", "slot_status", 32, 0, Access::kStatus, Basis::kModel, "link"},
      {kCodecReadData, "codec read-data register", "read_data", 32, 0, Access::kStatus, Basis::kModel,
       "codec command interface"},
      {kRegister4D8, "register 0x4D8", "reg", 32, 0, Access::kReadWrite, Basis::kModel, "link"},
  };
  // The status bits software waits for, and the state it waits for in each.
  static constexpr StatusField kStatusFields[] = {
      {kFifoStatus, kFifoOverrun, "FIFO overrun", 0, "no FIFO overrun", Basis::kModel},
      {kFifoStatus, kFifoBusy, "FIFO busy", 0, "FIFO free", Basis::kModel},
      {kCodecControl, kCommandBusy, "codec command busy", 0, "transfer done", Basis::kModel},
      {kCodecStatus, kCodecReady, "Codec Ready", kCodecReady, "Codec Ready", Basis::kStandard},
      {kCodecStatus, kReadDataArrived, "read data arrived", kReadDataArrived, "read data", Basis::kModel},
      {kSlotStatus, kIsv3, "ISV3", kIsv3, "ISV3", Basis::kStandard},
      {kSlotStatus, kIsv4, "ISV4", kIsv4, "ISV4", Basis::kStandard},
  };
  static constexpr std::uint32_t kSerialControlBits = kSerialEnable | kFifoEnable;
  static constexpr std::uint32_t kCodecControlBits = 0x1F;

  // The values the register description gives the link registers (0, the reset value, aside).
  struct LinkValues {
    std::uint32_t offset;
    std::uint32_t values[3];
    std::size_t count;
  };
  static constexpr LinkValues kLinkValues[] = {
      {kSerialConfig1, {0x8}, 1},  {kSerialConfig2, {0x3A}, 1}, {kSerialConfig3, {0x7E}, 1},
      {kRegister420, {2, 3}, 2},   {kRegister428, {3}, 1},      {kRegister42C, {3}, 1},
      {kRegister468, {3}, 1},      {kRegister4D8, {8}, 1},
  };

  static constexpr std::size_t kFifoEntries = 256;
  static constexpr std::uint32_t kFifoPowerOnPattern = 0xA5A5A5A5;

  // Timings. The link's bit clock is 12.288 MHz; a frame is 256 bits.
  static constexpr std::uint64_t kBitClockHz = 12288000;
  static constexpr std::uint64_t kBitsPerFrame = 256;
  static constexpr std::uint64_t kFramesPerSecond = kBitClockHz / kBitsPerFrame;  // 48000
  // A FIFO entry operation takes eight bit clocks, clock-domain crossing included.
  static constexpr std::uint64_t kFifoEntryNs = 8 * 1000000000ull / kBitClockHz;  // 651
  // Slot 2 ends 56 bits into a frame (tag slot 16 bits, slots 1 and 2 20 bits each).
  static constexpr std::uint64_t kSlot2EndNs = 56 * 1000000000ull / kBitClockHz;  // 4557
  static constexpr std::uint64_t kCodecReadyNs = 250000;
  // AC'97: RESET# held low for at least 1 us makes a cold reset.
  static constexpr std::uint64_t kMinResetPulseNs = 1000;
  // 0x47C: where the echoed register index sits.
  static constexpr unsigned kReadDataIndexShift = 16;
  static constexpr std::uint64_t kSlot3ValidFrames = 3;
  static constexpr std::uint64_t kSlot4ValidFrames = 4;
  // AC'97 Tsync_high: SYNC high for at least 1 us wakes a codec whose link is down.
  static constexpr std::uint64_t kWarmResetSyncNs = 1000;
  static constexpr std::uint64_t kWarmResetAfterFrames = 4;

  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

  Controller(Machine& machine, Ac97Codec& codec);

  std::uint32_t Read32(std::uint32_t offset) override;
  void Write32(std::uint32_t offset, std::uint32_t value) override;

  // Records the model's signals in the machine's trace: their value now and the changes
  // already scheduled (FIFO busy, Codec Ready, slot valid bits, command busy and transfer,
  // read data arrived); after a write of the codec control register, the codec's too.
  void AfterAccess(std::uint32_t offset, bool write) override;
  void RecordSignals();

  // Faults, switched on per run.
  struct Faults {
    bool codecReadyNever = false;          // Codec Ready never rises
    std::uint64_t codecReadyLateNs = 0;    // Codec Ready rises this much later than usual
    std::uint32_t slotValidBits = kIsv3 | kIsv4;  // slots the codec marks valid (0x474 bits)
    int stuckFifoEntry = -1;               // the operation on this FIFO entry never ends
    std::uint32_t codecBusyStuckFrom = 0;  // from this codec access on (1 = the first) the
                                           // busy bit sticks and nothing is sent; 0: never
    std::uint64_t codecBusyExtraNs = 0;    // every codec transfer stays busy this much longer
    bool readDataNever = false;            // the codec never answers a read
  } faults;

  // How long a FIFO entry operation keeps 0x440 bit 1 set (a slower controller, for tests).
  std::uint64_t fifoEntryNs = kFifoEntryNs;

  // State for inspection (no bus access).
  std::uint32_t fifoEntry(std::size_t index) const { return fifo_[index]; }
  bool linkRunning() const { return linkRunning_; }
  std::uint64_t linkRunningSince() const { return linkSince_; }
  std::uint32_t codecAccesses() const { return codecAccesses_; }
  bool slotsEnabled() const { return slotsEnabled_; }
  // The slot status register as a read would return it now.
  std::uint32_t SlotStatus() const;
  // The codec's reset line (0x460 bit 0) now: 1 = released.
  bool codecResetReleased() const { return phase_ != Phase::kReset; }
  std::uint32_t fifoCommandsLost() const { return fifoCommandsLost_; }

 private:
  enum class Phase { kReset, kOutOfReset, kTestMode, kSync };

  std::uint32_t ReadRegister(std::uint32_t offset);
  void WriteRegister(std::uint32_t offset, std::uint32_t value);
  void WriteCodecControl(std::uint32_t value, std::uint64_t now);
  void StartCommand(bool read, std::uint64_t now);
  void DropCommand();
  void Report(std::uint32_t offset, const std::string& reason, Basis basis);
  void CheckValue(std::uint32_t offset, std::uint32_t value);
  void StartWarmReset(std::uint64_t now);
  void RequireProgrammed(std::uint32_t offset, const char* when);
  static bool Defined(std::uint32_t offset);
  static bool ReadOnly(std::uint32_t offset);
  void EvaluateLink(std::uint64_t now);
  void DeliverReadData(std::uint64_t now);
  std::uint64_t CodecReadyAt() const;
  std::uint64_t SlotsValidAt(std::uint64_t frames) const;
  std::uint64_t FrameStart(std::uint64_t frame) const;
  bool CodecLinkPowered() const;

  std::uint32_t& Reg(std::uint32_t offset) { return registers_[offset / 4]; }

  Machine& machine_;
  Ac97Codec& codec_;
  RegisterLog log_{"controller", kRegisters};
  std::array<std::uint32_t, kWindowSize / 4> registers_{};
  std::array<std::uint32_t, kFifoEntries> fifo_{};
  std::array<bool, kFifoEntries> fifoStored_{};  // stored since power-on
  std::uint64_t fifoBusyUntil_ = 0;
  bool fifoOverrun_ = false;

  Phase phase_ = Phase::kOutOfReset;  // released at power-on (kCodecControlPowerOn)
  std::uint64_t resetLowSince_ = 0;
  std::uint64_t syncHighSince_ = 0;
  std::uint64_t warmGeneration_ = 0;  // a warm reset on its way is taken only if still current
  bool warmPending_ = false;
  std::uint32_t fifoCommandsLost_ = 0;
  bool linkRunning_ = false;
  std::uint64_t linkSince_ = 0;
  bool slotsEnabled_ = false;
  std::uint64_t slotsEnabledSince_ = 0;

  std::uint64_t commandBusyUntil_ = 0;
  std::uint64_t commandGeneration_ = 0;  // a command on its way is taken only if still current
  std::uint64_t readDataAt_ = kNever;
  std::uint32_t readData_ = 0;
  bool readDataArrived_ = false;
  std::uint32_t codecAccesses_ = 0;
  std::uint32_t transfer_ = 0;  // the last command taken, as Signal::kCodecTransfer shows it
};

}  // namespace sim
