// Realistic driver mistakes, planted one at a time in a copy of the bring-up's behaviour that
// drives the simulated PC through the platform exactly as the bring-up does: every step is
// the system's own operation except the one the case does wrong, written here as a driver
// author might have got it wrong. Each mistake must make a model report what the hardware
// would do wrong (or change the run's visible outcome), and the same copy done right, on the
// same machine, must run to its end with no violation at all: a model that objects to a
// correct bring-up proves nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/adapter.h"
#include "hw/hw.h"
#include "pci/bios32.h"
#include "pci/pci_config.h"
#include "pci/pci_device.h"
#include "platform/platform.h"
#include "sim/pc.h"
#include "support/program_firmware.h"

namespace {

using sim::Ac97Codec;
using sim::Basis;
using sim::Controller;

// Codec registers are reached through the same register calls as the controller's, at this base
// plus their own index, so codec register 0x26 is read at 0x1026.
constexpr std::uint32_t kCodecBase = 0x1000;

// ---- Copies of steps, with the knobs a driver author could get wrong ------------------------

std::uint32_t Read(HW& hw, std::uint32_t offset) {
  // The read's status is dropped here. Starting from 0 keeps the result defined whatever the call
  // does with v.
  std::uint32_t v = 0;
  hw.ReadRegister(offset, v);
  return v;
}

// Up to `polls` times: wait, read, stop when (value & mask) == want.
std::uint32_t Poll(HW& hw, std::uint32_t offset, std::uint32_t mask, std::uint32_t want, std::uint32_t polls,
                   std::uint32_t us) {
  // With polls at 0 the loop neither waits nor reads and the result is 0, which is how a plant
  // leaves a wait out entirely.
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < polls; ++i) {
    // The wait comes before the read, so the register is never sampled at once: 5 polls of 100 us
    // read first after 100 us and give up after about 500 us.
    DelayMicroseconds(us);
    v = Read(hw, offset);
    if ((v & mask) == want) break;
  }
  // This is the last value read, matched or not. Nothing marks a timeout, so a caller that cares
  // must test the bits again.
  return v;
}

// The link bring-up as the register description gives it.
struct Link {
  // At 0 the delay call is skipped altogether, leaving the reset writes back to back.
  std::uint32_t resetHoldUs = 100;
  bool syncWithRelease = false;  // 0 -> 3 instead of 0 -> 1 -> 3
  // Bit 1 of 0x440 is the one that says an entry operation is in progress; bit 0 is the overrun
  // bit.
  std::uint32_t fifoBusyMask = 0x2;
  bool isvEither = false;        // accept ISV3 or ISV4 instead of both
  std::uint32_t v404 = 8, v408 = 0x3A, v40C = 0x7E, v4D8 = 8, v468 = 3;
  // ORed into both non-zero writes of 0x400, so an extra bit stays set from the first of them to
  // the second.
  std::uint32_t serialControlExtra = 0;
};

// With a default Link this is the correct sequence, and each plant changes one field. It returns
// kStatusNotReady from any of three waits: the FIFO busy bit, bit 0 of 0x464, and the slot valid
// bits of 0x474. Both windows are stored before the first register access.
int InitializeCopy(HW& hw, std::uint32_t reg, std::uint32_t proc, const Link& m) {
  hw.regWindow = reg;
  hw.procMemWindow = proc;
  hw.WriteRegister(0x400, 0);
  hw.WriteRegister(0x420, 0);
  hw.WriteRegister(0x4D8, m.v4D8);
  hw.WriteRegister(0x460, 0);
  if (m.resetHoldUs != 0) DelayMicroseconds(m.resetHoldUs);
  // Left out, 0x460 goes from 0 straight to 3, so reset release and SYNC arrive in one write. The
  // default path writes 1 first and 3 second.
  if (!m.syncWithRelease) hw.WriteRegister(0x460, 1);
  hw.WriteRegister(0x460, 3);
  DelayMicroseconds(50000);
  hw.WriteRegister(0x420, 2);
  hw.WriteRegister(0x40C, m.v40C);
  hw.WriteRegister(0x408, m.v408);
  hw.WriteRegister(0x404, m.v404);
  hw.WriteRegister(0x400, 0x10 | m.serialControlExtra);
  DelayMicroseconds(50000);
  hw.WriteRegister(0x400, 0x30 | m.serialControlExtra);
  hw.WriteRegister(0x450, 0);
  // Each of the 256 entries waits for the FIFO, writes its index to 0x448 and then the command to
  // 0x444. The wait has to come before the command, because a command written during an entry
  // operation is lost. The masked value is tested again because Poll also returns after its last
  // try.
  for (std::uint32_t i = 0; i < 256; ++i) {
    if ((Poll(hw, 0x440, m.fifoBusyMask, 0, 5, 100) & m.fifoBusyMask) != 0) return kStatusNotReady;
    hw.WriteRegister(0x448, i);
    hw.WriteRegister(0x444, 2);
  }
  hw.WriteRegister(0x428, 3);
  hw.WriteRegister(0x42C, 3);
  hw.WriteRegister(0x420, 3);
  // Up to 1000 polls of 125 us, so about 125 ms before the bring-up gives up.
  if ((Poll(hw, 0x464, 1, 1, 1000, 125) & 1) == 0) return kStatusNotReady;
  hw.WriteRegister(0x460, 7);
  // If 0x474 stays at 0x1, the correct test polls for about a second and fails, since both bits
  // are required. The planted test stops at the first 0x1 and goes on. Its poll wants exactly 0x1,
  // so a steady 0x3 runs through all 1000 polls and is still accepted by the non-zero check that
  // follows.
  const std::uint32_t slots = m.isvEither ? Poll(hw, 0x474, 0x3, 0x1, 1000, 1000) : Poll(hw, 0x474, 0x3, 0x3, 1000, 1000);
  if (m.isvEither ? (slots & 0x3) == 0 : (slots & 0x3) != 0x3) return kStatusNotReady;
  hw.WriteRegister(0x468, m.v468);
  return kStatusOk;
}

// The processor reset as the register description gives it.
struct Reset {
  // When false, the processor is still held in reset by the 0x40 write when the later steps run,
  // and the start's own write is the one that releases it.
  bool release = true;          // the 0x20 write
  // Counted from 0x500: 8 covers 0x500 to 0x507, 7 leaves out 0x507, and 0 leaves all of them
  // untouched.
  std::uint32_t registers = 8;  // internal registers 0x500 on that get 0xFFFF
  bool dataBeforeIndex = false;
  std::uint32_t value30030 = 0xADF;
};

// The internal registers are reached indirectly, with the index written to 0x30004 and the data to
// 0x3000C. The default Reset gives the correct sequence.
void ProcResetCopy(HW& hw, const Reset& m) {
  hw.WriteProcMemory(0x30000, 0x40);
  if (m.release) hw.WriteProcMemory(0x30000, 0x20);
  for (std::uint32_t i = 0; i < m.registers; ++i) {
    // Data goes to whichever index was selected last. With the order swapped, the first 0xFFFF
    // lands on the index left from before, and the following ones on 0x500 to 0x506, one behind.
    // 0x507 is selected last and gets no data, which is why the plant expects a report about that
    // register.
    if (m.dataBeforeIndex) hw.WriteProcMemory(0x3000C, 0xFFFF);
    hw.WriteProcMemory(0x30004, 0x500 + i);
    if (!m.dataBeforeIndex) hw.WriteProcMemory(0x3000C, 0xFFFF);
  }
  hw.WriteProcMemory(0x30004, 0);
  hw.WriteProcMemory(0x30030, m.value30030);
}

// The capture words for 48000 Hz as the register description's table gives them, one changed.
int CaptureWords(HW& hw, std::uint32_t offset, std::uint32_t value) {
  // 0xFF800000 at 0x2D8 is the two's complement of 0x00800000, so dropping the sign gives the
  // plant's value. The word at 0x138 is the 1 from 0x134 with bit 23 added.
  const std::pair<std::uint32_t, std::uint32_t> words[] = {{0x2C8, 0},     {0x2D8, 0xFF800000}, {0x2E0, 0x00600080},
                                                           {0x2F4, 0x04000000}, {0x134, 1},     {0x138, 0x00800001},
                                                           {0x13C, 0xFFFF}, {0x340, 0x20000},   {0x344, 0xFFFF}};
  // Only the word whose offset matches is replaced. An offset that is not in the table changes
  // nothing, and the plant would then run as the correct step.
  for (const auto& [o, v] : words) hw.WriteProcMemory(o, o == offset ? value : v);
  return kStatusOk;
}

// The audio page: `round` to the next 4 KB boundary, the halves' words and distance.
int AudioBuffersCopy(Adapter& a, bool round, std::uint32_t firstWord, std::uint32_t half) {
  // The block is held in a global that RunBringup frees after the run, so this step must allocate
  // it with new[].
  audioBlock = new std::uint8_t[kAudioBlockSize];
  const std::uint32_t physical = platform::PhysicalAddressOf(audioBlock, kAudioBlockSize);
  // Adding 0xFFF before masking moves an unaligned address up and leaves an aligned one alone:
  // 0x12345 becomes 0x13000, while 0x12000 stays 0x12000. The start can move by as much as 0xFFF
  // bytes, so the block must be larger than the part used.
  audioPageAddress = round ? (physical + 0xFFF) & ~0xFFFu : physical;
  a.hw->WriteProcMemory(firstWord, audioPageAddress);
  a.hw->WriteProcMemory(0x10C, audioPageAddress + half);
  return kStatusOk;
}

// The mixer's fourteen writes, one value changed.
int MixerCopy(HW& hw, std::uint32_t index, std::uint32_t value) {
  // The writes go out in table order. An index that is not listed leaves every value correct.
  const std::pair<std::uint32_t, std::uint32_t> writes[] = {
      {0x1A, 0x0404}, {0x1C, 0x0000}, {0x02, 0x0808}, {0x04, 0x0808}, {0x06, 0x8000}, {0x0A, 0x8000}, {0x0C, 0x8008},
      {0x0E, 0x8008}, {0x10, 0x8808}, {0x12, 0x8808}, {0x14, 0x8808}, {0x16, 0x8808}, {0x18, 0x0000}, {0x20, 0x0000}};
  for (const auto& [i, v] : writes) {
    // The first write that fails ends the step, and its status becomes the bring-up's status for
    // SetupMixer.
    const int status = hw.WriteRegister(kCodecBase + i, i == index ? value : v);
    if (status != kStatusOk) return status;
  }
  return kStatusOk;
}

// The DAC's power-up waiting on `readyBit`, then its PCM Out write.
void PowerUpDacCopy(HW& hw, std::uint32_t readyBit, std::uint32_t polls) {
  std::uint32_t v = 0;
  // The mask 0xFDFF clears bit 9, the DAC's power-down bit, and keeps the other low bits: 0x020F
  // becomes 0x000F. If the read fails there is no value to modify, so the write is skipped.
  if (hw.ReadRegister(kCodecBase + 0x26, v) == kStatusOk) hw.WriteRegister(kCodecBase + 0x26, v & 0xFDFF);
  // The result is ignored, so PCM Out is written whether or not the bit came up. A wrong readyBit
  // that is already set ends the wait after one 125 us poll.
  Poll(hw, kCodecBase + 0x26, readyBit, readyBit, polls, 125);
  hw.WriteRegister(kCodecBase + 0x18, 0x0808);
}

// ---- The bring-up's order, every step replaceable -------------------------------------------

struct Steps {
  // Steps holds one callable for each replaceable stage, and the defaults call the driver's own
  // code. A plant overwrites only what it gets wrong. This default sets each enable bit only where
  // it is still off.
  std::function<void(PciDevice&)> enable = [](PciDevice& d) {
    if (!d.IsMemoryEnabled()) d.SetMemoryEnable(1);
    if (!d.IsBusMasterEnabled()) d.SetBusMasterEnable(1);
  };
  std::function<int(HW&, std::uint32_t, std::uint32_t)> initialize = [](HW& hw, std::uint32_t r, std::uint32_t p) {
    return hw.Initialize(r, p);
  };
  std::function<void(HW&)> procReset = [](HW& hw) { hw.ProcReset(); };
  std::function<int(HW&)> download = [](HW& hw) { return hw.DownloadImage(); };
  // These two words are put back by RunBringup after the mixer step, in the opposite order.
  std::function<void(HW&)> clearTaskWords = [](HW& hw) {
    hw.ClearTaskWord2A4();
    hw.ClearTaskWord64();
  };
  std::function<void(HW&)> powerUp = [](HW& hw) {
    hw.PowerUpDac();
    hw.PowerUpAdc();
  };
  std::function<int(Adapter&)> audioBuffers = [](Adapter& a) { return AllocateAudioBuffers(a); };
  std::function<int(HW&)> playRate = [](HW& hw) { return hw.SetPlaySampleRate(48000); };
  std::function<int(HW&)> captureRate = [](HW& hw) { return hw.SetCaptureSampleRate(48000); };
  std::function<int(HW&)> start = [](HW& hw) { return hw.ProcStart(); };
  std::function<int(Adapter&)> mixer = [](Adapter& a) { return SetupMixer(a); };
};

struct Outcome {
  // Stays -1 until a step fails or the whole sequence ends.
  int status = -1;  // 0 complete, else the failing step's own status
  std::string failedAt;
  std::vector<sim::Violation> violations;
  bool running = false;
};

using Setting = std::function<void(sim::SimulatedPc&)>;

// Builds a fresh simulated PC, runs the steps in their fixed order up to the first failure, then
// frees what the run allocated and copies out what the models recorded. Every call starts from its
// own machine, so a planted run inherits nothing from the correct run before it.
Outcome RunBringup(const Steps& s, const Setting& setting) {
  // These globals outlive a run, so they are cleared to keep values found on the previous
  // simulated PC from being used on this one.
  PciBiosEntry = 0;
  audioPageAddress = 0;
  auto pc = std::make_unique<sim::SimulatedPc>(testing_support::ProgramLayout());
  // The setting goes in before PowerOn, so that its reset values and faults are in place when the
  // machine comes up.
  if (setting) setting(*pc);
  pc->PowerOn();
  Outcome o;
  ::testing::internal::CaptureStdout();
  auto* a = new Adapter;
  a->pciDevice = OpenPciDevice(0x5D27, 0x1E3A);
  a->hw = new HW;
  const auto fail = [&](const char* step, int status) {
    o.failedAt = step;
    o.status = status;
  };
  // The steps sit in a lambda called on the spot, so that a failing step can return early and
  // still reach the end of the stdout capture and the cleanup below.
  [&] {
    if (a->pciDevice == nullptr) return fail("OpenPciDevice", 1);
    s.enable(*a->pciDevice);
    // The low four bits of a PCI memory BAR are type flags, not address: 0xFEBF0008 gives the
    // window 0xFEBF0000.
    a->regWindow = a->pciDevice->GetBar0() & ~0xFu;
    a->procMemWindow = a->pciDevice->GetBar1() & ~0xFu;
    HW& hw = *a->hw;
    if (const int st = s.initialize(hw, a->regWindow, a->procMemWindow); st != 0) return fail("Initialize", st);
    s.procReset(hw);
    if (const int st = s.download(hw); st != 0) return fail("DownloadImage", st);
    s.clearTaskWords(hw);
    s.powerUp(hw);
    if (const int st = s.audioBuffers(*a); st != 0) return fail("AllocateAudioBuffers", st);
    if (const int st = s.playRate(hw); st != 0) return fail("SetPlaySampleRate", st);
    if (const int st = s.captureRate(hw); st != 0) return fail("SetCaptureSampleRate", st);
    if (const int st = s.start(hw); st != 0) return fail("ProcStart", st);
    if (const int st = s.mixer(*a); st != 0) return fail("SetupMixer", st);
    // Reached only when every step succeeded; a run that stops earlier leaves the task words as
    // they are.
    hw.RestoreTaskWord64();
    hw.RestoreTaskWord2A4();
    o.status = 0;
  }();
  ::testing::internal::GetCapturedStdout();
  // A run that stops before the audio step has no block, and deleting null does nothing. Setting
  // the pointer to null afterwards keeps the next run, if it stops early, from freeing the same
  // block twice.
  delete[] audioBlock;
  audioBlock = nullptr;
  delete a;
  // Copied by value, because the simulated PC and its violation list are destroyed when this
  // function returns.
  o.violations = pc->machine.violations();
  o.running = pc->processor.running();
  return o;
}

// ---- The plants -------------------------------------------------------------------------------

struct Seen {
  // One kind of report a plant is expected to cause. All four fields must agree with a violation,
  // with the reason compared as a substring so that the rest of the message may vary.
  const char* model;
  std::uint32_t reg;
  const char* reason;  // a part of the reason
  Basis basis;
};

// One table row. The same setting is used for the correct and the planted run, so any difference
// between them comes from the planted step.
struct Plant {
  const char* what;
  Setting setting;                       // the machine the mistake matters on (null: the default)
  std::function<void(Steps&)> plant;     // the one step done wrong
  std::vector<Seen> seen;                // every kind the models report, in order of first report
  const char* failedAt = "";             // where the planted run ends ("" complete)
  const char* rightFailsAt = "";         // where the run done right ends on that machine
};

// Shared by the plants after which the processor does not come up, so that the start step reports
// the failure.
const char* const kNotStarted = "ProcStart";

// 150 us per entry is longer than the first 100 us poll but shorter than the second at 200 us, so
// the correct wait passes and a wait on the wrong bit does not hold back the command.
Setting SlowFifo() {
  return [](sim::SimulatedPc& pc) { pc.controller.fifoEntryNs = 150000; };
}
// On this machine the DAC must be powered up and waited for, which makes a missing or misdirected
// wait visible.
Setting DacPoweredDownAfterReset() {
  return [](sim::SimulatedPc& pc) { pc.codec.resetControls = Ac97Codec::kPr1Dac; };
}
// 0x474 can never show both slots valid here, so the correct bring-up also stops, in Initialize.
// That is why its plant sets rightFailsAt.
Setting SlotFourNeverValid() {
  return [](sim::SimulatedPc& pc) { pc.controller.faults.slotValidBits = Controller::kIsv3; };
}

// The change is applied to a fresh default Link, so all the other knobs stay correct. The result
// is captured by value because the step runs after this local is gone.
std::function<void(Steps&)> LinkMistake(std::function<void(Link&)> change) {
  return [change](Steps& s) {
    Link m;
    change(m);
    s.initialize = [m](HW& hw, std::uint32_t r, std::uint32_t p) { return InitializeCopy(hw, r, p, m); };
  };
}
std::function<void(Steps&)> ResetMistake(std::function<void(Reset&)> change) {
  return [change](Steps& s) {
    Reset m;
    change(m);
    s.procReset = [m](HW& hw) { ProcResetCopy(hw, m); };
  };
}
// Replaces the capture rate step with the word table, one entry altered.
std::function<void(Steps&)> CaptureWord(std::uint32_t offset, std::uint32_t value) {
  return [offset, value](Steps& s) { s.captureRate = [offset, value](HW& hw) { return CaptureWords(hw, offset, value); }; };
}

std::vector<Plant> Plants() {
  const char* const lost = "FIFO command written while an entry operation is in progress";
  const char* const notSetUp = "not set up to 0xFFFF since the reset";
  return {
      // The codec's reset pulse.
      {"the reset's 100 us hold dropped", nullptr, LinkMistake([](Link& m) { m.resetHoldUs = 0; }),
       {{"controller", 0x460, "codec reset pulse of 100 ns, shorter than the codec's 1 us minimum", Basis::kStandard}}},
      {"SYNC raised in the write that releases the reset", nullptr, LinkMistake([](Link& m) { m.syncWithRelease = true; }),
       {{"controller", 0x460, "SYNC raised in the write that releases the codec's reset", Basis::kStandard}},
       "Initialize"},
      // Bus mastering.
      {"bus mastering never switched on", nullptr,
       [](Steps& s) {
         // Memory space is still enabled, so the register windows work and the mistake shows only
         // when the processor is started.
         s.enable = [](PciDevice& d) {
           if (!d.IsMemoryEnabled()) d.SetMemoryEnable(1);
         };
       },
       {{"processor", 0x30000, "bus mastering off", Basis::kStandard}}},
      {"bit 0 (I/O space) set for bus mastering", nullptr,
       [](Steps& s) {
         s.enable = [](PciDevice& d) {
           std::uint8_t command = 0;
           ReadConfigByte(d.bus, d.devFn, 4, command);
           // 0x03 sets I/O space and memory space, while bus mastering is bit 2 (0x04). From a
           // command byte of 0 the function keeps just 0x02, as its I/O bit is hardwired to 0.
           WriteConfigByte(d.bus, d.devFn, 4, static_cast<std::uint8_t>(command | 0x03));
         };
       },
       {{"processor", 0x30000, "bus mastering off", Basis::kStandard}}},
      // Waits that test the wrong thing, on a machine where the wait matters.
      {"the FIFO busy wait masking the overrun bit (a FIFO slower than the first 100 us)", SlowFifo(),
       LinkMistake([](Link& m) { m.fifoBusyMask = 0x1; }),
       // The lost command sets the overrun bit, which the wrong mask then waits on in vain.
       {{"controller", 0x444, lost, Basis::kModel}},
       "Initialize"},
      {"the DAC's ready wait testing the ADC's bit (a DAC that leaves reset powered down)", DacPoweredDownAfterReset(),
       [](Steps& s) {
         s.powerUp = [](HW& hw) {
           PowerUpDacCopy(hw, 0x1, 32);
           hw.PowerUpAdc();
         };
       },
       {{"processor", 0x30000, "codec's DAC is not ready", Basis::kStandard}}},
      {"the DAC's ready wait left out (a DAC that leaves reset powered down)", DacPoweredDownAfterReset(),
       [](Steps& s) {
         s.powerUp = [](HW& hw) {
           PowerUpDacCopy(hw, 0x2, 0);
           hw.PowerUpAdc();
         };
       },
       {{"processor", 0x30000, "codec's DAC is not ready", Basis::kStandard}}},
      {"the slot test accepting ISV3 or ISV4 (a codec whose slot 4 never turns valid)", SlotFourNeverValid(),
       LinkMistake([](Link& m) { m.isvEither = true; }),
       {{"processor", 0x30000, "capture slot not valid (0x474 reads 0x1)", Basis::kStandard}},
       "",
       "Initialize"},
      // Values no device would take.
      {"0x404 written 9", nullptr, LinkMistake([](Link& m) { m.v404 = 9; }),
       {{"controller", 0x404, "register 0x404 written 0x9", Basis::kModel}}},
      {"0x40C written 0x7F", nullptr, LinkMistake([](Link& m) { m.v40C = 0x7F; }),
       {{"controller", 0x40C, "register 0x40C written 0x7F", Basis::kModel}}},
      {"0x4D8 written 0x10", nullptr, LinkMistake([](Link& m) { m.v4D8 = 0x10; }),
       {{"controller", 0x4D8, "register 0x4D8 written 0x10", Basis::kModel}}},
      {"0x468 written 2", nullptr, LinkMistake([](Link& m) { m.v468 = 2; }),
       {{"controller", 0x468, "register 0x468 written 0x2", Basis::kModel}}},
      {"0x400 written with bit 0 as well", nullptr, LinkMistake([](Link& m) { m.serialControlExtra = 1; }),
       {{"controller", 0x400, "bits 0x1 are not described", Basis::kModel}}},
      {"the play step with 27 fraction bits (2.0 at 48000 Hz)", nullptr,
       [](Steps& s) {
         s.playRate = [](HW& hw) {
           hw.WriteProcMemory(0x288, 0);
           // 0x08000000 is 1.0 with 27 fraction bits but 2.0 with 26. The models accept at most
           // 65535 / 48000, about 1.37.
           hw.WriteProcMemory(0x2B4, 0x08000000);
           return kStatusOk;
         };
       },
       {{"processor", 0x2B4, "a play step above 65535 Hz / 48000", Basis::kModel}}},
      {"the capture ratio written without its sign", nullptr, CaptureWord(0x2D8, 0x00800000),
       {{"processor", 0x2D8, "not a negative ratio", Basis::kModel}}},
      {"the capture span without its 0x80", nullptr, CaptureWord(0x2E0, 0x00600000),
       {{"processor", 0x2E0, "not a span", Basis::kModel}}},
      {"the capture period flag word without bit 23", nullptr, CaptureWord(0x138, 0x1),
       {{"processor", 0x138, "not the capture period with bit 23 set", Basis::kModel}}},
      {"the audio page not rounded up to its 4 KB boundary", nullptr,
       [](Steps& s) { s.audioBuffers = [](Adapter& a) { return AudioBuffersCopy(a, false, 0xC8, 0x800); }; },
       {{"processor", 0xC8, "not a 4 KB aligned page", Basis::kModel}}},
      {"the audio page's second half 1 KB above the first", nullptr,
       [](Steps& s) { s.audioBuffers = [](Adapter& a) { return AudioBuffersCopy(a, true, 0xC8, 0x400); }; },
       {{"processor", 0x10C, "not the page's second half", Basis::kModel}}},
      {"mono output muted with bit 14", nullptr, [](Steps& s) { s.mixer = [](Adapter& a) { return MixerCopy(*a.hw, 0x06, 0x4000); }; },
       {{"codec", 0x06, "sets reserved bits 0x4000", Basis::kStandard}}},
      // The processor's reset and start.
      {"the internal registers left as they powered up", nullptr, ResetMistake([](Reset& m) { m.registers = 0; }),
       {{"processor", 0x30000, notSetUp, Basis::kModel}}, kNotStarted},
      {"seven internal registers set up of eight", nullptr, ResetMistake([](Reset& m) { m.registers = 7; }),
       {{"processor", 0x30000, "internal register 0x507 holding", Basis::kModel}}, kNotStarted},
      {"the reset never released before the start", nullptr, ResetMistake([](Reset& m) { m.release = false; }),
       {{"processor", 0x30000, "in the write that releases the reset", Basis::kModel},
        {"processor", 0x30000, notSetUp, Basis::kModel}},
       kNotStarted},
      {"the data register written before the index", nullptr, ResetMistake([](Reset& m) { m.dataBeforeIndex = true; }),
       {{"processor", 0x30000, "internal register 0x507 holding", Basis::kModel}}, kNotStarted},
      {"0x30030 written 0xADE by both steps", nullptr,
       [](Steps& s) {
         // Both steps are replaced because the start writes 0x30030 again; a wrong value from the
         // reset alone would be overwritten before it mattered.
         s.procReset = [](HW& hw) {
           Reset m;
           m.value30030 = 0xADE;
           ProcResetCopy(hw, m);
         };
         s.start = [](HW& hw) {
           hw.WriteProcMemory(0x30030, 0xADE);
           hw.WriteProcMemory(0x30000, 0x25);
           const std::uint32_t control = [&] {
             std::uint32_t v = 0;
             // Bit 2 of the 0x25 just written has to read back as 0 before the start counts as
             // done. 25 polls of 125 us allow about 3 ms.
             for (int i = 0; i < 25; ++i) {
               DelayMicroseconds(125);
               hw.ReadProcMemory(0x30000, v);
               if ((v & 0x4) == 0) break;
             }
             return v;
           }();
           return (control & 0x4) != 0 ? kStatusNotReady : kStatusOk;
         };
       },
       {{"processor", 0x30000, "register 0x30030 holding 0xADE", Basis::kModel}}},
      // The firmware image overwritten after its download.
      {"task word 0x64's clear made one word off, at 0x60", nullptr,
       [](Steps& s) {
         s.clearTaskWords = [](HW& hw) {
           hw.ClearTaskWord2A4();
           // The save and clear follow the pattern for 0x64 but hit the neighbouring word: from
           // 0x12345678 the low half 0x5678 is saved and 0x12340000 is written back. Word 0x60
           // belongs to the downloaded image, so the image no longer matches at the start.
           std::uint32_t w = 0;
           hw.ReadProcMemory(0x60, w);
           hw.saved64Low = w & 0xFFFF;
           hw.WriteProcMemory(0x60, w & 0xFFFF0000);
         };
       },
       {{"processor", 0x30000, "image word 0x00060 overwritten after the download", Basis::kModel}}, kNotStarted},
      {"the audio page's first word written at 0xC4", nullptr,
       [](Steps& s) { s.audioBuffers = [](Adapter& a) { return AudioBuffersCopy(a, true, 0xC4, 0x800); }; },
       {{"processor", 0x30000, "image word 0x000C4 overwritten after the download", Basis::kModel}}, kNotStarted},
  };
}

bool Matches(const sim::Violation& v, const Seen& s) {
  return v.model == s.model && v.reg == s.reg && v.reason.find(s.reason) != std::string::npos && v.basis == s.basis;
}

std::string Describe(const std::vector<sim::Violation>& vs) {
  std::string out;
  for (const auto& v : vs) {
    // The buffer holds only the short prefix, and snprintf cuts it off if it is too long. The
    // reason is appended as a string, so its length is not limited.
    char line[64];
    std::snprintf(line, sizeof line, "\n  %s 0x%x [%s]: ", v.model.c_str(), v.reg, sim::BasisName(v.basis));
    out += line + v.reason;
  }
  return out;
}

// Runs each plant's machine twice, first with the default steps and then with the planted one. The
// first run must record no violation, and the second must record exactly the expected kinds, each
// at least once.
TEST(PlantedMistakes, EachIsSeenByAModelAndTheSameStepsDoneRightAreNot) {
  for (const Plant& p : Plants()) {
    SCOPED_TRACE(p.what);
    // The bring-up done right on the same machine: quiet; it completes, except where the
    // machine itself leaves it no way to (slot 4 never valid).
    const Outcome right = RunBringup(Steps{}, p.setting);
    EXPECT_TRUE(right.violations.empty()) << "done right:" << Describe(right.violations);
    EXPECT_EQ(right.failedAt, p.rightFailsAt);

    Steps steps;
    p.plant(steps);
    const Outcome wrong = RunBringup(steps, p.setting);
    EXPECT_EQ(wrong.failedAt, p.failedAt);
    // Every kind expected, in order of first report, and nothing else.
    std::vector<const Seen*> firsts;
    // A kind may be reported many times in a run. Only its first match is kept, so firsts ends up
    // as the distinct kinds in order of first report.
    for (const sim::Violation& v : wrong.violations) {
      const Seen* match = nullptr;
      for (const Seen& s : p.seen) {
        // There is no break, so if two entries match the same violation the later one counts.
        // Entries of one plant should therefore have reasons that tell them apart.
        if (Matches(v, s)) match = &s;
      }
      EXPECT_NE(match, nullptr) << "unexpected:" << Describe({v});
      if (match != nullptr && std::find(firsts.begin(), firsts.end(), match) == firsts.end()) firsts.push_back(match);
    }
    // A fatal check, because the loop below indexes p.seen by position in firsts. When it fails,
    // the test ends and the remaining plants are not run.
    ASSERT_EQ(firsts.size(), p.seen.size()) << "reported:" << Describe(wrong.violations);
    // The pointers refer to elements of p.seen, so equal addresses at each position mean the same
    // kinds in the same order.
    for (std::size_t i = 0; i < firsts.size(); ++i) EXPECT_EQ(firsts[i], &p.seen[i]) << i;
  }
}

}  // namespace
