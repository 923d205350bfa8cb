// The host page through which the controller moves audio by bus mastering.
#include <new>

#include "driver/adapter.h"
#include "hw/hw.h"
#include "platform/platform.h"

std::uint8_t* audioBlock = nullptr;
std::uint32_t audioPageAddress = 0;

namespace {

// The page is 4 KB on a 4 KB physical boundary; the block (kAudioBlockSize, one byte short
// of two pages) holds one wherever the heap puts it.
constexpr std::uint32_t kPageMask = 0xFFF;
// The processor takes the page as two halves of 2 KB, each announced in its own word.
constexpr std::uint32_t kHalfSize = 0x800;
constexpr std::uint32_t kFirstHalfWord = 0xC8;
constexpr std::uint32_t kSecondHalfWord = 0x10C;

}  // namespace

int AllocateAudioBuffers(Adapter& adapter) {
  audioBlock = new (std::nothrow) std::uint8_t[kAudioBlockSize];
  if (audioBlock == nullptr) return kStatusFailed;
  const std::uint32_t physical = platform::PhysicalAddressOf(audioBlock, kAudioBlockSize);
  audioPageAddress = (physical + kPageMask) & ~kPageMask;
  adapter.hw->WriteProcMemory(kFirstHalfWord, audioPageAddress);
  adapter.hw->WriteProcMemory(kSecondHalfWord, audioPageAddress + kHalfSize);
  return kStatusOk;
}
