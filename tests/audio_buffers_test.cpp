// The audio page: a heap block, the 4 KB page inside it, and its two halves announced to
// the processor.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "driver/adapter.h"
#include "support/processor_fixture.h"

namespace {

using testing_support::Access;
using testing_support::ProcessorFixture;

class AudioBuffers : public ProcessorFixture {
 protected:
  AudioBuffers() {
    adapter.hw = new (std::nothrow) HW;
    adapter.hw->procMemWindow = kProcBase;
    // The image holds zeros in both words; a marker shows whether they were written.
    processor.PokeWord(0xC8, kUntouched);
    processor.PokeWord(0x10C, kUntouched);
  }
  ~AudioBuffers() override {
    delete[] audioBlock;
    audioBlock = nullptr;
  }

  // The physical-address requests of the run.
  std::vector<sim::Event> PhysRequests() const {
    return testing_support::Select(machine, [](const sim::Event& e) { return e.op == sim::Op::kPhysAddr; });
  }

  static constexpr std::uint32_t kUntouched = 0x5EEDF00D;
  Adapter adapter;
};

TEST_F(AudioBuffers, PageIsTheFirstPageBoundaryInTheBlock) {
  struct Case {
    std::uint32_t block;
    std::uint32_t page;
  } cases[] = {
      {0x00501000, 0x00501000},  // block on a boundary: the page begins at its first byte
      {0x00511001, 0x00512000},  // one past: the page ends at the block's last byte
      {0x00521800, 0x00522000},
      {0x00531FFF, 0x00532000},
      {0x7FFFD000, 0x7FFFD000},
  };
  // The blocks stay allocated until the end, so that each case gets a block of its own.
  std::vector<std::uint8_t*> blocks;
  for (const Case& c : cases) {
    machine.PlaceNextHostBlockAt(c.block);
    const std::size_t mark = Mark();
    ASSERT_EQ(AllocateAudioBuffers(adapter), kStatusOk);
    ASSERT_NE(audioBlock, nullptr);
    EXPECT_EQ(audioPageAddress, c.page);
    EXPECT_EQ(ProcAccesses(mark), (std::vector<Access>{{'W', 0xC8, c.page}, {'W', 0x10C, c.page + 2048}}));
    EXPECT_EQ(processor.Word(0xC8), c.page);
    EXPECT_EQ(processor.Word(0x10C), c.page + 2048);
    // The whole page lies in the block, which is 8191 bytes long.
    EXPECT_EQ(machine.HostMemory(c.page, 4096), audioBlock + (c.page - c.block));
    blocks.push_back(audioBlock);
    audioBlock = nullptr;
  }
  for (std::uint8_t* b : blocks) delete[] b;
  const auto requests = PhysRequests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (const auto& e : requests) EXPECT_EQ(e.value, 8191u) << "the size of the block";
}

TEST_F(AudioBuffers, BlockOnePastABoundaryEndsExactlyAtThePageEnd) {
  machine.PlaceNextHostBlockAt(0x00601001);
  ASSERT_EQ(AllocateAudioBuffers(adapter), kStatusOk);
  EXPECT_EQ(audioPageAddress, 0x00601001u + 4095u) << "4095 bytes into the block";
  EXPECT_EQ(audioPageAddress + 4095u, 0x00601001u + 8190u) << "the page's last byte is the block's";
  EXPECT_EQ(machine.HostMemory(audioPageAddress + 4095u, 1), audioBlock + 8190);
}

TEST_F(AudioBuffers, MachinePlacedBlockGetsThePageAboveIt) {
  ASSERT_EQ(AllocateAudioBuffers(adapter), kStatusOk);
  const auto requests = PhysRequests();
  ASSERT_EQ(requests.size(), 1u);
  const std::uint32_t physical = requests[0].address;
  EXPECT_NE(physical & 0xFFFu, 0u) << "a heap block is not page aligned";
  EXPECT_EQ(audioPageAddress & 0xFFFu, 0u);
  EXPECT_GE(audioPageAddress, physical);
  EXPECT_LT(audioPageAddress - physical, 4096u);
  EXPECT_EQ(processor.Word(0x10C), processor.Word(0xC8) + 2048u);
}

TEST_F(AudioBuffers, ExhaustedHeapGivesOneAndWritesNothing) {
  machine.heap.failFrom = machine.heap.allocations + 1;
  const std::size_t mark = Mark();
  EXPECT_EQ(AllocateAudioBuffers(adapter), kStatusFailed);
  EXPECT_EQ(audioBlock, nullptr);
  EXPECT_TRUE(ProcAccesses(mark).empty());
  EXPECT_TRUE(PhysRequests().empty());
  EXPECT_EQ(processor.Word(0xC8), kUntouched);
  EXPECT_EQ(processor.Word(0x10C), kUntouched);
}

}  // namespace
