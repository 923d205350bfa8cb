// The controller's on-chip processor as its memory window shows it (the window that the
// controller's BAR1 maps, 256 KB).
//
// Memory: 32-bit words over the whole window, except the register block at 0x30000-0x30033.
// Static RAM powers up in no defined state: the model fills it with a fixed pseudo-random
// pattern (PowerOnWord: xorshift32 of the word's number and kPowerOnSeed), the same in every
// run, so a word that is read before it is written shows as garbage, never as a plausible 0.
// Memory keeps its contents through a reset (a reset stops the processor, it does not clear
// its memory). Writes are stored as they come.
//
// Registers (the rest of the block, 0x30008 and 0x30010-0x3002C, reads 0 and ignores writes):
//   0x30000  control. Bit 6 (0x40) reset, bit 5 (0x20) enable, bit 2 (0x04) SPCR_RUNFR, the
//            start request, bit 0 (0x01) run. Reads back what was last written, except that
//            SPCR_RUNFR reads 1 from a start request until the processor runs.
//   0x30004  index: selects an internal register for the data register; reads back.
//   0x3000C  data: writes and reads the internal register that the index selects.
//   0x30030  holds what is written (power-on value 0); the model gives it no meaning.
//
// Reset: the processor powers up in no known state (its start-up logic has not been reset),
// so it can run only after a reset. A control write with bit 6 set holds it in reset: it
// stops, a pending start request is dropped and SPCR_RUNFR reads 0, and the internal
// registers ignore writes while the reset is held. A later control write with bit 6 clear and
// bit 5 set releases it, stopped: from then on the reset is done (until the next reset).
// The reset takes effect at once; no minimum length.
//
// Internal registers 0x500-0x507 (kSetupFirst, kSetupCount), reached through the index and data
// registers: they power up holding a pattern of their own (InternalPowerOnValue, never
// 0xFFFF) and the reset bit does not change them, so software sets each to 0xFFFF
// (kSetupValue, the value the register description gives them) after the reset. Every other
// index holds what is written (0 at power-on). (The model's reading of the description: it
// names no field of them.)
//
// Start: a control write with SPCR_RUNFR set is a start request; the bit reads 1 from then.
// When the processor is in a state to run at that moment - reset done before this write, the
// internal registers 0x500-0x507 set up, the image present, and the same write setting run
// and enable - it starts and clears SPCR_RUNFR kStartLatencyNs later (its start-up code runs
// first). Otherwise the bit stays set until the next reset. A write that both releases the
// reset and requests the start leaves reset stopped: the request, made while it was still in
// reset, is not seen. A control write with run clear stops the processor.
//
// Running, the processor moves audio between the host's audio page (words 0xC8 and 0x10C
// name its halves) and the link's audio slots: as a PCI bus master, so only while the
// controller function's command register has Bus Master set (PCI 2.1); the page's stores and
// fetches do not happen otherwise. It takes the converters' words (kRegisters) when it
// starts.
//
// Image present: the processor runs the firmware image it is given (`ExpectImage`), taken
// from the image's bytes as the program stores them: a segment table of entries (u32 offset
// in processor memory, u32 length in bytes, little-endian), followed by the segments' bytes
// in table order. The number of entries is not given: it is the n for which 8 x n plus the
// sum of the first n lengths is the whole size. The image is present once every word of
// every segment (the four bytes at segment position p, little-endian, at offset + p) has
// been written through the window with the image's value since power-on; a word written
// with another value does not count. After that, the words the register description lets
// software set up before the start (the parameter words of kRegisters: task words, audio page,
// converters) may
// hold anything; any other word of the image written with a value other than its own makes
// the image incomplete again until it is written back. This is a check that the download
// arrived intact and stayed so, the model's own: a real processor would run whatever its
// memory holds. Without an image given, no start succeeds.
//
// Protocol monitor (model "processor"), each rule with its basis:
// - model: a start request without the reset done since power-on; one in the write that
//   releases the reset; one with an internal register 0x500-0x507 not set up (its value is
//   named); one with 0x30030 not holding kRegister30030Value (the value the description gives
//   it); one without the image downloaded intact, or with an image word overwritten since;
// - model: an access to an offset of the register block that the processor does not define;
// - standard: a start (one that the processor acknowledges) with the function's bus mastering
//   off (PCI 2.1: a function masters the bus only while Bus Master is set);
// - standard: a start while the link runs with the codec's DAC not working, or with the
//   audio slots enabled and a capture slot not valid (AC'97: software uses a block only once
//   26h shows it ready, and a slot's data only while its tag bit is set);
// - model: at the start, a converter word or audio page word that software wrote with a value
//   outside what the register description gives it (the converter words: the remainder words
//   split by 200, the steps and ratios within the rates the description allows, the span and
//   period words' fixed bits; the audio page 4 KB aligned, in host memory, its second half
//   0x800 above the first).
//
// Fault hook: `runRequestNeverClears` - the processor never acknowledges a start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/registers.h"

namespace sim {

class Ac97Codec;
class Controller;

class Processor : public MmioDevice {
 public:
  static constexpr std::uint32_t kWindowSize = 0x40000;

  static constexpr std::uint32_t kControl = 0x30000;
  static constexpr std::uint32_t kIndex = 0x30004;
  static constexpr std::uint32_t kData = 0x3000C;
  static constexpr std::uint32_t kRegister30030 = 0x30030;
  static constexpr std::uint32_t kRegisterBlockFirst = 0x30000;
  static constexpr std::uint32_t kRegisterBlockEnd = 0x30034;

  static constexpr std::uint32_t kControlRun = 0x01;
  static constexpr std::uint32_t kControlRunRequest = 0x04;  // SPCR_RUNFR
  static constexpr std::uint32_t kControlEnable = 0x20;
  static constexpr std::uint32_t kControlReset = 0x40;

  static constexpr std::uint32_t kPowerOnSeed = 0x2545F491;

  // Internal registers that software sets up after the reset, and 0x30030's value.
  static constexpr std::uint32_t kSetupFirst = 0x500;
  static constexpr std::uint32_t kSetupCount = 8;
  static constexpr std::uint32_t kSetupValue = 0xFFFF;
  static constexpr std::uint32_t kRegister30030Value = 0xADF;

  // Words of the loaded image that software sets up before the start.
  static constexpr std::uint32_t kTaskWord64 = 0x64;
  static constexpr std::uint32_t kTaskWord2A4 = 0x2A4;
  static constexpr std::uint32_t kAudioPageFirstHalf = 0xC8;
  static constexpr std::uint32_t kAudioPageSecondHalf = 0x10C;
  static constexpr const char* kTaskWords = "task words";
  static constexpr const char* kAudioPage = "audio page";
  static constexpr const char* kConverters = "converters";

  // The register block's registers, then the memory words that software sets up before the
  // start (the parameter words: the task words, the audio page, the converters), each group in
  // the order the register description lists it. The register block's rules and the words'
  // meanings are the model's reading of the description. The model records every change of
  // these (sim/registers.h) in the machine's trace.
  static constexpr Register kRegisters[] = {
      {kControl, "processor control register", "control", 32, 0, Access::kReadWrite, Basis::kModel, "registers"},
      {kIndex, "processor index register", "index", 32, 0, Access::kReadWrite, Basis::kModel, "registers"},
      {kData, "processor data register", "data", 32, 0, Access::kReadWrite, Basis::kModel, "registers"},
      {kRegister30030, "processor register 0x30030", "reg", 32, 0, Access::kReadWrite, Basis::kModel, "registers"},
      {kTaskWord64, "task word 0x64", "", 32, 0, Access::kMemory, Basis::kModel, kTaskWords},
      {kTaskWord2A4, "task word 0x2A4", "", 32, 0, Access::kMemory, Basis::kModel, kTaskWords},
      {kAudioPageFirstHalf, "audio page first half", "", 32, 0, Access::kMemory, Basis::kModel, kAudioPage},
      {kAudioPageSecondHalf, "audio page second half", "", 32, 0, Access::kMemory, Basis::kModel, kAudioPage},
      {0x288, "play step remainder word", "", 32, 0, Access::kMemory, Basis::kModel, kConverters},
      {0x2B4, "play step word", "", 32, 0, Access::kMemory, Basis::kModel, kConverters},
      {0x2C8, "capture step remainder word", "", 32, 0, Access::kMemory, Basis::kModel, kConverters},
      {0x2D8, "capture negative ratio word", "", 32, 0, Access::kMemory, Basis::kModel, kConverters},
      {0x2E0, "capture span word", "", 32, 0, Access::kMemory, Basis::kModel, kConverters},
      {0x2F4, "capture step word", "", 32, 0, Access::kMemory, Basis::kModel, kConverters},
      {0x134, "capture period word", "", 32, 0, Access::kMemory, Basis::kModel, kConverters},
      {0x138, "capture period flag word", "", 32, 0, Access::kMemory, Basis::kModel, kConverters},
      {0x13C, "capture word 0x13C", "", 32, 0, Access::kMemory, Basis::kModel, kConverters},
      {0x340, "capture half-rate ratio word", "", 32, 0, Access::kMemory, Basis::kModel, kConverters},
      {0x344, "capture word 0x344", "", 32, 0, Access::kMemory, Basis::kModel, kConverters},
  };
  static constexpr StatusField kStatusFields[] = {
      {kControl, kControlRunRequest, "SPCR_RUNFR", 0, "SPCR_RUNFR clear", Basis::kModel},
  };

  // From a start request to SPCR_RUNFR clearing: the firmware's start-up code.
  static constexpr std::uint64_t kStartLatencyNs = 40000;

  struct Area {
    std::uint32_t offset;
    std::uint32_t length;
  };

  explicit Processor(Machine& machine);

  // What the processor reaches when it runs: its PCI function (bus mastering) and the link.
  void Connect(const PciFunction* function, const Controller* link, const Ac97Codec* codec) {
    function_ = function;
    link_ = link;
    codec_ = codec;
  }

  std::uint32_t Read32(std::uint32_t offset) override;
  void Write32(std::uint32_t offset, std::uint32_t value) override;

  // The image the processor runs, as bytes (see above), given before it is downloaded: only
  // writes made after this count as loading it. Returns false, and gives no image, when the
  // bytes do not parse as a table followed by its segments inside the window.
  bool ExpectImage(const std::uint8_t* bytes, std::size_t size);
  // The segments of the image given, as parsed.
  const std::vector<Area>& imageAreas() const { return areas_; }

  // Fault hook and timing, set before the run.
  // Records the control register, as a read shows it, in the machine's trace: its value now
  // and the acknowledgement of a start already scheduled (after every write of it).
  void AfterAccess(std::uint32_t offset, bool write) override;
  void RecordSignals() const;

  bool runRequestNeverClears = false;
  std::uint64_t startLatencyNs = kStartLatencyNs;

  // State, as of the machine's current virtual time.
  bool running() const;
  bool inReset() const { return inReset_; }
  bool resetDone() const { return resetDone_ && !inReset_; }
  bool imagePresent() const;
  // Whether a start request is waiting to be acknowledged (SPCR_RUNFR reads 1).
  bool startPending() const;
  std::uint32_t startRequests() const { return startRequests_; }
  // The control register as a read would return it now.
  std::uint32_t control() const;
  std::uint32_t InternalRegister(std::uint32_t index) const;

  // The word memory holds at power-on at `offset`; an internal register's power-on value.
  static std::uint32_t PowerOnWord(std::uint32_t offset);
  static std::uint32_t InternalPowerOnValue(std::uint32_t index);
  static bool IsParameterWord(std::uint32_t offset);

  // Memory words by byte offset (the two low bits are ignored). `Word` reads one; `PokeWord`
  // stores one as the processor itself would, not through the window (it does not count
  // towards the image being present).
  std::uint32_t Word(std::uint32_t offset) const;
  void PokeWord(std::uint32_t offset, std::uint32_t value);
  // Whether the word at `offset` has been written through the window since power-on.
  bool WordWritten(std::uint32_t offset) const;

 private:
  static bool InRegisterBlock(std::uint32_t offset) {
    return offset >= kRegisterBlockFirst && offset < kRegisterBlockEnd;
  }
  void WriteControl(std::uint32_t value);
  void Stop();
  void Report(std::uint32_t offset, const std::string& reason, Basis basis);
  // The start's checks: whether the processor can run, and what it finds as it starts.
  bool SetupReady();
  void CheckStart();
  void CheckWords();

  // A word never stored holds the power-on pattern, worked out when it is read: the memory is
  // allocated untouched, so a run pays only for the pages it stores into.
  std::uint32_t Stored(std::uint32_t word) const { return held_[word] ? memory_[word] : PowerOnWord(4 * word); }
  void Store(std::uint32_t word, std::uint32_t value) {
    memory_[word] = value;
    held_[word] = true;
  }

  std::uint32_t ReadWindow(std::uint32_t offset);
  void WriteWindow(std::uint32_t offset, std::uint32_t value);

  Machine& machine_;
  RegisterLog log_{"processor", kRegisters};
  std::unique_ptr<std::uint32_t[]> memory_;  // valid where held_
  std::vector<bool> held_;
  std::vector<bool> written_;
  std::vector<Area> areas_;
  // The image as given, word by word over the window: whether a word belongs to it, its value.
  std::vector<bool> inImage_;
  std::unique_ptr<std::uint32_t[]> imageValue_;  // valid where inImage_
  std::uint32_t imageWords_ = 0;    // words that belong to the image
  std::vector<bool> loaded_;        // written with the image's value since power-on
  std::uint32_t loadedWords_ = 0;   // image words among them
  std::vector<bool> changed_;       // loaded, then overwritten with another value (not a parameter word)
  std::uint32_t changedWords_ = 0;
  std::map<std::uint32_t, std::uint32_t> internal_;  // internal registers by index, 0 unless written

  std::uint32_t control_ = 0;  // as last written, SPCR_RUNFR aside
  std::uint32_t index_ = 0;
  std::uint32_t register30030_ = 0;
  bool inReset_ = false;
  bool resetDone_ = false;     // a reset has been asserted and released since power-on
  bool requestPending_ = false;  // a start request was made since the last reset
  bool ackScheduled_ = false;    // and the processor acknowledges it at ackAt_
  std::uint64_t ackAt_ = 0;
  bool runScheduled_ = false;    // the processor runs from runFrom_ on
  std::uint64_t runFrom_ = 0;
  std::uint32_t startRequests_ = 0;
  const PciFunction* function_ = nullptr;
  const Controller* link_ = nullptr;
  const Ac97Codec* codec_ = nullptr;
};

}  // namespace sim
