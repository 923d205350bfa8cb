// Heap: a first-fit list of blocks in a fixed arena, each block behind a 16-byte header so
// that every payload is 16-byte aligned (a bus master's buffer may need it). Freed blocks
// merge with free neighbours.
#include <cstddef>
#include <new>

namespace {

constexpr std::size_t kArenaSize = 1u << 20;
constexpr std::size_t kAlign = 16;

struct alignas(kAlign) BlockHeader {
  std::size_t size;  // payload bytes, a multiple of kAlign
  bool free;
};
static_assert(sizeof(BlockHeader) == kAlign, "the header keeps payloads aligned");

alignas(kAlign) unsigned char arena[kArenaSize];
bool arenaReady = false;

BlockHeader* First() { return reinterpret_cast<BlockHeader*>(arena); }
// Blocks fill the arena without gaps, so a payload's end is the next header; a wrong size would
// derail every walk.
BlockHeader* Next(BlockHeader* b) {
  return reinterpret_cast<BlockHeader*>(reinterpret_cast<unsigned char*>(b + 1) + b->size);
}
bool InArena(const void* p) { return p >= arena + sizeof(BlockHeader) && p < arena + kArenaSize; }
BlockHeader* End() { return reinterpret_cast<BlockHeader*>(arena + kArenaSize); }

void* Allocate(std::size_t size) {
  if (!arenaReady) {
    First()->size = kArenaSize - sizeof(BlockHeader);
    First()->free = true;
    arenaReady = true;
  }
  // Checked before rounding up, which would wrap a size near the type's maximum to a small need.
  if (size > kArenaSize) return nullptr;
  // A request for 20 becomes 32; one for 0 still gets 16 bytes.
  const std::size_t need = size == 0 ? kAlign : (size + kAlign - 1) & ~(kAlign - 1);
  for (BlockHeader* b = First(); b != End(); b = Next(b)) {
    if (!b->free || b->size < need) continue;
    // Split only if the rest holds a header and 16 bytes: for a need of 32, a block of 64 is
    // split, one of 48 handed out whole.
    if (b->size >= need + sizeof(BlockHeader) + kAlign) {
      auto* rest = reinterpret_cast<BlockHeader*>(reinterpret_cast<unsigned char*>(b + 1) + need);
      // Computed from the old b->size, so it must come before the shrinking below.
      rest->size = b->size - need - sizeof(BlockHeader);
      rest->free = true;
      b->size = need;
    }
    b->free = false;
    return b + 1;
  }
  return nullptr;
}

// The block must be an address Allocate returned, as its header is found just before it.
void Release(void* block) {
  if (block == nullptr || !InArena(block)) return;
  static_cast<BlockHeader*>(block)[-1].free = true;
  // Joins each run of free blocks into its first; the End() test comes first because no header
  // lies there.
  for (BlockHeader* b = First(); b != End(); b = Next(b)) {
    while (b->free && Next(b) != End() && Next(b)->free) b->size += sizeof(BlockHeader) + Next(b)->size;
  }
}

}  // namespace

const std::nothrow_t std::nothrow{};

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
