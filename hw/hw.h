// The audio controller object and its operations.
//
// The controller is reached through two memory windows taken from its first two PCI memory
// BARs: the register window (registers below 0x1000; offsets from 0x1000 up name AC97 codec
// registers, 0x1000 + index) and the processor memory window (the on-chip processor's
// memory, its control registers from 0x30000 up). Every access is one 32-bit word at the
// offset with its two low bits cleared, made exactly once and in program order.
#pragma once

#include <cstdint>

struct Adapter;

// Status codes of the controller operations.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusFailed = 1;          // codec access did not complete, no heap
inline constexpr int kStatusRateOutOfRange = 6;  // a sample rate the converter cannot take
inline constexpr int kStatusNotReady = 30;       // link, codec or processor never ready
inline constexpr int kStatusMisaligned = 33;     // misaligned block copy into processor memory

// Codec registers are reached as register offset kCodecRegisterBase + index.
inline constexpr std::uint32_t kCodecRegisterBase = 0x1000;

struct HW {
  std::uint32_t shadow400;
  std::uint32_t shadow404;
  std::uint32_t shadow408;
  std::uint32_t shadow40C;
  std::uint32_t shadow420;
  std::uint32_t shadow428;
  std::uint32_t shadow42C;
  std::uint32_t regWindow;
  std::uint32_t procMemWindow;
  std::uint32_t saved2A4High;
  std::uint32_t saved64Low;

  // Sets the two window addresses to null and nothing else: the shadows get their values in
  // Initialize, the saved halves in the task-word clears, before anything reads them.
  HW();

  // Register window, with the codec behind offsets 0x1000 and up.
  int ReadRegister(std::uint32_t offset, std::uint32_t& value);
  int WriteRegister(std::uint32_t offset, std::uint32_t value);
  // Processor memory window.
  int ReadProcMemory(std::uint32_t offset, std::uint32_t& value);
  int WriteProcMemory(std::uint32_t offset, std::uint32_t value);
  // Copies byteCount bytes (a multiple of 4) from `source` (any alignment) into processor
  // memory at `destination` (a multiple of 4), one word at a time in ascending order.
  int CopyToProcMemory(const void* source, std::uint32_t destination, std::uint32_t byteCount);

  // AC97 codec register access through the codec command interface (offset = 0x1000 + index).
  int ReadCodec(std::uint32_t offset, std::uint32_t& value);
  int WriteCodec(std::uint32_t offset, std::uint32_t value);

  // Serial link bring-up.
  int Initialize(std::uint32_t regWindowBase, std::uint32_t procMemWindowBase);
  int ClearSerialFIFOs();

  // On-chip processor.
  int ProcReset();
  int DownloadImage();
  int ProcStart();

  // Task words 0x2A4 and 0x64: one half of each held at zero between download and mixer.
  int ClearTaskWord2A4();
  int ClearTaskWord64();
  int RestoreTaskWord64();
  int RestoreTaskWord2A4();

  // Sample-rate converters.
  int SetPlaySampleRate(std::uint32_t rate);
  int SetCaptureSampleRate(std::uint32_t rate);

  // Codec converters.
  int PowerUpDac();
  int PowerUpAdc();
};

// Busy-waits `us` microseconds on channel 0 of the interval timer.
void DelayMicroseconds(std::uint32_t us);

// The host page through which the controller moves audio by bus mastering (program-wide).
extern std::uint8_t* audioBlock;          // the heap block, kAudioBlockSize bytes, or null
extern std::uint32_t audioPageAddress;    // physical address of the 4 KB page inside it
inline constexpr std::uint32_t kAudioBlockSize = 8191;

int AllocateAudioBuffers(Adapter& adapter);
int SetupMixer(Adapter& adapter);
