// The simulated machine's core: virtual time, the interval timer, memory decoding, heap.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"
#include "support/trace_query.h"

namespace {

class Ram : public sim::MmioDevice {
 public:
  std::uint32_t words[16] = {};
  std::uint32_t Read32(std::uint32_t offset) override { return words[offset / 4]; }
  void Write32(std::uint32_t offset, std::uint32_t value) override { words[offset / 4] = value; }
};

TEST(Machine, EveryOperationCostsItsVirtualTime) {
  sim::Machine m;
  Ram ram;
  m.MapRegion("ram", 0xFE000000, sizeof ram.words, ram);
  struct Case {
    const char* what;
    std::function<void()> op;
    std::uint64_t cost;
  } cases[] = {
      {"bios byte", [] { platform::ReadBiosByte(0xF0000); }, sim::cost::kBiosReadNs},
      {"bios dword", [] { platform::ReadBiosDword(0xF0000); }, sim::cost::kBiosReadNs},
      {"device load", [] { platform::ReadDevice32(0xFE000000); }, sim::cost::kMmioReadNs},
      {"device store", [] { platform::WriteDevice32(0xFE000004, 1); }, sim::cost::kMmioWriteNs},
      {"port", [] { platform::InPort8(0x40); }, sim::cost::kPortInNs},
      {"far call", [] { platform::BiosRegisters r; platform::FarCall32(0xFD000, r); }, sim::cost::kFarCallNs},
      {"int 1Ah", [] { platform::BiosRegisters r; platform::Interrupt1A(r); }, sim::cost::kInt1ANs},
  };
  for (const auto& c : cases) {
    const std::uint64_t before = m.now();
    const std::size_t events = m.trace.events().size();
    c.op();
    EXPECT_EQ(m.now() - before, c.cost) << c.what;
    ASSERT_EQ(m.trace.events().size(), events + 1) << c.what;
    EXPECT_EQ(m.trace.events().back().t_ns, before) << c.what;
  }
}

TEST(Machine, TimerCountsDownAndEachByteIsSampledAtItsOwnRead) {
  sim::Machine m;
  // 838.095 ns per count: after 1 ms the counter has moved by 1193 counts.
  EXPECT_EQ(m.timer.CountAt(0), 0x0000);  // reload value 65536 reads as 0
  EXPECT_EQ(m.timer.CountAt(1000000), static_cast<std::uint16_t>(0x10000 - 1193));
  EXPECT_EQ(m.timer.CountAt(1000000000ull), static_cast<std::uint16_t>(0x10000 - (1193182 % 65536)));

  // A torn reading: the low byte is read just before it rolls over, the high byte after.
  m.timer.phaseCounts = 0x10000 - 0x1200;  // count 0x1200 at t = 0
  const std::uint8_t low = platform::InPort8(0x40);   // at t = 0: 0x00
  const std::uint8_t high = platform::InPort8(0x40);  // 1 us later: count 0x11FF
  EXPECT_EQ(low, 0x00);
  EXPECT_EQ(high, 0x11);
  EXPECT_EQ(high * 256 + low, 0x1100) << "256 counts below the true count";
}

// Ticks are t x 1193182 / 1e9 rounded down, at any virtual time: checked against the exact
// product in 128 bits, around the point where the count changes its way of working and at
// times where the product's fraction comes closest to a whole tick.
TEST(Machine, TimerTicksAreTheExactClockCountAtAnyTime) {
  constexpr std::uint64_t kDirectUpTo = ~std::uint64_t{0} / (sim::IntervalTimer::kInputHz / 2);
  std::vector<std::uint64_t> times = {0, 1, 837, 838, 839, 999999999, 1000000000, 1000000001,
                                      kDirectUpTo - 1, kDirectUpTo, kDirectUpTo + 1, kDirectUpTo + 1000000000,
                                      ~std::uint64_t{0} / 2, ~std::uint64_t{0}};
  std::uint64_t x = 0x243F6A8885A308D3ull;
  for (int i = 0; i < 2000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    times.push_back(i % 2 == 0 ? x % (kDirectUpTo * 2) : x % 100000000000ull);
  }
  for (std::uint64_t k = 1; k < 40; ++k) {
    const std::uint64_t firstOfTick = (k * 500000000ull + 596590) / 596591;  // where tick k begins
    times.insert(times.end(), {firstOfTick - 1, firstOfTick});
  }
  sim::IntervalTimer timer;
  timer.phaseCounts = 0x1234;
  for (const std::uint64_t t : times) {
    const unsigned __int128 exact = static_cast<unsigned __int128>(t) * sim::IntervalTimer::kInputHz / 1000000000u;
    ASSERT_EQ(timer.TicksAt(t), 0x1234 + static_cast<std::uint64_t>(exact)) << "t = " << t;
  }
}

TEST(Machine, BarRegionsDecodeOnlyWhileMemorySpaceIsEnabled) {
  sim::Machine m;
  Ram ram;
  auto& fn = m.AddPciFunction(std::make_unique<sim::PciFunction>(0, 0x20, 0x1234, 0x5678, 0x04010000));
  fn.SetMemoryBar(0, 0xFEB00000, 0x1000);
  const int region = m.MapBar("ram", fn, 0, ram);
  ram.words[1] = 0xCAFEF00D;

  EXPECT_EQ(platform::ReadDevice32(0xFEB00004), 0xFFFFFFFFu) << "memory space off: master abort";
  fn.Write8(sim::PciFunction::kCommand, sim::PciFunction::kCommandMemorySpace);
  EXPECT_EQ(platform::ReadDevice32(0xFEB00004), 0xCAFEF00Du);
  EXPECT_EQ(platform::ReadDevice32(0xFEB01000), 0xFFFFFFFFu) << "past the window";
  EXPECT_EQ(m.errors.busErrors, 2u);

  const auto accesses = testing_support::RegionAccesses(m, region);
  ASSERT_EQ(accesses.size(), 1u);
  EXPECT_EQ(accesses[0], (testing_support::Access{'R', 4, 0xCAFEF00D}));

  // Sizing like a real BAR: all ones reads back the size mask with the flag bits.
  fn.Write32(sim::PciFunction::kBar0, 0xFFFFFFFF);
  EXPECT_EQ(fn.Bar(0), 0xFFFFF000u);
}

TEST(Machine, BiosAreaReadsOutsideTheAreaAreFlagged) {
  sim::Machine m;
  const std::uint8_t sig[4] = {'_', '3', '2', '_'};
  m.PutBiosBytes(0xFFFE0, sig, 4);
  EXPECT_EQ(platform::ReadBiosDword(0xFFFE0), 0x5F32335Fu);
  EXPECT_EQ(m.errors.biosReadsOutside, 0u);
  platform::ReadBiosDword(0xFFFFE);
  platform::ReadBiosByte(0xDFFFF);
  EXPECT_EQ(m.errors.biosReadsOutside, 2u);
}

TEST(Machine, BiosAreaHoldsWhatWasPutAcrossItsPagesAndZerosElsewhere) {
  sim::Machine m;
  const std::uint8_t bytes[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  m.PutBiosBytes(0xE0FFD, bytes, sizeof bytes);  // three bytes on each side of a 4 KB boundary
  m.PutBiosBytes(0xFFFFF, bytes, 2);             // the area's last byte; the next is outside it
  EXPECT_EQ(platform::ReadBiosDword(0xE0FFC), 0x33221100u);
  EXPECT_EQ(platform::ReadBiosDword(0xE0FFE), 0x55443322u);
  EXPECT_EQ(platform::ReadBiosByte(0xE1002), 0x66);
  EXPECT_EQ(platform::ReadBiosByte(0xE1003), 0x00);
  EXPECT_EQ(platform::ReadBiosByte(0xFFFFF), 0x11);
  EXPECT_EQ(platform::ReadBiosDword(0xF7FFE), 0u) << "a page nothing was put in";
  EXPECT_EQ(m.BiosByte(0xE0FFF), 0x33);
  EXPECT_EQ(m.errors.biosReadsOutside, 0u);
}

TEST(Machine, HostBlocksGetDeterministicPhysicalAddresses) {
  alignas(4096) static std::uint8_t block[8192];
  std::uint32_t first = 0;
  for (int run = 0; run < 2; ++run) {
    sim::Machine m;
    // Where the host put the block plays no part: two runs give the same addresses.
    const std::uint32_t a = platform::PhysicalAddressOf(block + 0x123 + run * 0x10, 100);
    if (run == 0) first = a;
    EXPECT_EQ(a, first);
    EXPECT_EQ(a & 0xFFFu, sim::Machine::kHostBlockHeader) << "16 bytes into its slot, like a heap block";
    EXPECT_EQ(platform::PhysicalAddressOf(block + 0x123 + run * 0x10, 100), a) << "same block, same address";
    EXPECT_EQ(m.HostMemory(a + 10, 90), block + 0x123 + run * 0x10 + 10);
    EXPECT_EQ(m.HostMemory(a + 10, 91), nullptr) << "past the block";
    const std::uint32_t b = platform::PhysicalAddressOf(block + 0x1000, 16);
    EXPECT_GE(b, a + 100) << "blocks do not overlap";
    m.PlaceNextHostBlockAt(0x00501001);
    EXPECT_EQ(platform::PhysicalAddressOf(block + 0x1000, 16), 0x00501001u);
  }
}

TEST(Machine, HeapExhaustionFromTheNthAllocation) {
  sim::Machine m;
  m.heap.failFrom = 2;
  int* a = new (std::nothrow) int(1);
  int* b = new (std::nothrow) int(2);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  delete a;
}

// The heap model records each block it handed out while the program holds it, by its address,
// its size as asked and the allocation that gave it; a block given back (delete, delete[],
// either of their sized forms) leaves the held ones for the released ones, in the order of
// release. A refused allocation hands out nothing, and a block of another allocator passes
// the record by.
TEST(Machine, HeapRecordsTheBlocksItHoldsUntilTheyAreReleased) {
  struct Object {
    std::uint32_t words[5];
  };
  sim::Machine m;
  m.heap.failFrom = 3;
  auto* bytes = new (std::nothrow) std::uint8_t[37];
  auto* object = new (std::nothrow) Object;
  auto* refused = new (std::nothrow) std::uint8_t[8];
  ASSERT_NE(bytes, nullptr);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(refused, nullptr);
  const auto at = [](const void* p) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); };
  const sim::HeapBlock bytesBlock{at(bytes), 37, 1};
  const sim::HeapBlock objectBlock{at(object), sizeof(Object), 2};
  EXPECT_EQ(m.heap.held, (std::vector<sim::HeapBlock>{bytesBlock, objectBlock}));
  EXPECT_TRUE(m.heap.released.empty());

  auto* other = new std::uint8_t[16];  // the ordinary allocator's: not the heap model's
  delete[] other;
  delete object;
  EXPECT_EQ(m.heap.held, (std::vector<sim::HeapBlock>{bytesBlock}));
  EXPECT_EQ(m.heap.released, (std::vector<sim::HeapBlock>{objectBlock}));
  delete[] bytes;
  EXPECT_TRUE(m.heap.held.empty());
  EXPECT_EQ(m.heap.released, (std::vector<sim::HeapBlock>{objectBlock, bytesBlock}));
}

// The heap runs out at the allocation a point names, placed by the step marks: each case is a
// run of step marks and allocations, each allocation with whether it must get storage.
TEST(Machine, HeapExhaustionAtTheAllocationThatAPointNames) {
  using At = sim::HeapExhaustion::At;
  struct Action {
    char kind;  // 'B' step entry, 'E' step return, 'a' an allocation that succeeds, 'x' one that gets null
    const char* step;
  };
  struct Case {
    const char* what;
    std::vector<sim::HeapExhaustion> points;
    std::uint32_t failFrom;
    std::vector<Action> actions;
  };
  const Action kAdapter{'a', ""};
  const std::vector<Case> cases = {
      {"the first allocation of the run, before any step", {{At::kFirstAllocation, ""}}, 0,
       {{'x', ""}, {'B', "OpenPciDevice"}, {'x', ""}}},
      {"the first allocation after a step returned",
       {{At::kFirstAfterStep, "OpenPciDevice"}},
       0,
       {kAdapter, {'B', "OpenPciDevice"}, {'a', ""}, {'E', "OpenPciDevice"}, {'x', ""}, {'B', "Initialize"},
        {'E', "Initialize"}, {'x', ""}}},
      {"a step that never returns starves nothing",
       {{At::kFirstAfterStep, "OpenPciDevice"}},
       0,
       {kAdapter, {'B', "OpenPciDevice"}, {'a', ""}, {'a', ""}}},
      {"the first allocation inside a step",
       {{At::kFirstInsideStep, "AllocateAudioBuffers"}},
       0,
       {kAdapter, {'B', "OpenPciDevice"}, {'a', ""}, {'E', "OpenPciDevice"}, {'a', ""}, {'B', "AllocateAudioBuffers"},
        {'x', ""}, {'E', "AllocateAudioBuffers"}, {'x', ""}}},
      {"a step that allocates nothing starves nothing after it",
       {{At::kFirstInsideStep, "AllocateAudioBuffers"}},
       0,
       {kAdapter, {'B', "AllocateAudioBuffers"}, {'E', "AllocateAudioBuffers"}, {'a', ""}}},
      {"of two points, the first one met holds",
       {{At::kFirstInsideStep, "AllocateAudioBuffers"}, {At::kFirstAfterStep, "OpenPciDevice"}},
       0,
       {kAdapter, {'B', "OpenPciDevice"}, {'a', ""}, {'E', "OpenPciDevice"}, {'x', ""}}},
      {"a count that comes first holds",
       {{At::kFirstInsideStep, "AllocateAudioBuffers"}},
       2,
       {kAdapter, {'B', "OpenPciDevice"}, {'x', ""}, {'E', "OpenPciDevice"}, {'x', ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Machine m;
    m.heap.exhaustAt = c.points;
    m.heap.failFrom = c.failFrom;
    int allocation = 0;
    for (const Action& a : c.actions) {
      if (a.kind == 'B') m.StepBegin(a.step);
      if (a.kind == 'E') m.StepEnd(a.step, 0);
      if (a.kind != 'a' && a.kind != 'x') continue;
      ++allocation;
      int* block = new (std::nothrow) int(allocation);
      EXPECT_EQ(block != nullptr, a.kind == 'a') << "allocation " << allocation;
      delete block;
    }
  }
}

// Scheduled device work runs before the first platform operation at or after its moment,
// in the order of the moments, with the clock showing its moment; nothing runs early.
TEST(Machine, ScheduledWorkRunsAtItsMomentBeforeTheNextOperation) {
  sim::Machine m;
  std::vector<std::pair<int, std::uint64_t>> ran;
  m.Schedule(5000, [&] { ran.emplace_back(2, m.now()); });
  m.Schedule(3000, [&] { ran.emplace_back(1, m.now()); });
  m.Schedule(5000, [&] { ran.emplace_back(3, m.now()); });
  m.Advance(2999);
  platform::InPort8(sim::IntervalTimer::kPort);  // at 2999 ns
  EXPECT_TRUE(ran.empty());
  m.Advance(10000);
  platform::InPort8(sim::IntervalTimer::kPort);
  const std::vector<std::pair<int, std::uint64_t>> expected = {{1, 3000}, {2, 5000}, {3, 5000}};
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(m.now(), 2999 + sim::cost::kPortInNs + 10000 + sim::cost::kPortInNs) << "the clock is back";
}

}  // namespace
