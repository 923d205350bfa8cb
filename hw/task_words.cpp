// Task words 0x2A4 and 0x64 of the downloaded image: one half of each is held at zero from
// the download until the mixer is set up, then put back.
#include "hw/hw.h"

namespace {

constexpr std::uint32_t kTaskWord2A4 = 0x2A4;
constexpr std::uint32_t kTaskWord64 = 0x64;
constexpr std::uint32_t kUpperHalf = 0xFFFF0000;
constexpr std::uint32_t kLowerHalf = 0x0000FFFF;

}  // namespace

int HW::ClearTaskWord2A4() {
  std::uint32_t word = 0;
  ReadProcMemory(kTaskWord2A4, word);
  saved2A4High = word & kUpperHalf;
  WriteProcMemory(kTaskWord2A4, word & kLowerHalf);
  return kStatusOk;
}

int HW::ClearTaskWord64() {
  std::uint32_t word = 0;
  ReadProcMemory(kTaskWord64, word);
  saved64Low = word & kLowerHalf;
  WriteProcMemory(kTaskWord64, word & kUpperHalf);
  return kStatusOk;
}

// A restore reads the word afresh: what the processor wrote into the other half since the
// clear stays.
int HW::RestoreTaskWord64() {
  std::uint32_t word = 0;
  ReadProcMemory(kTaskWord64, word);
  WriteProcMemory(kTaskWord64, (word & kUpperHalf) | saved64Low);
  return kStatusOk;
}

int HW::RestoreTaskWord2A4() {
  std::uint32_t word = 0;
  ReadProcMemory(kTaskWord2A4, word);
  WriteProcMemory(kTaskWord2A4, saved2A4High | (word & kLowerHalf));
  return kStatusOk;
}
