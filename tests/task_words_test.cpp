// Task words 0x2A4 and 0x64: one half of each held at zero and put back.
#include <gtest/gtest.h>

#include <vector>

#include "support/processor_fixture.h"

namespace {

using testing_support::Access;
using testing_support::ProcessorFixture;

using TaskWords = ProcessorFixture;

// Each row gives both words as the processor holds them and what the clears must leave: 0x2A4
// loses its upper half, 0x64 its lower. The all-ones row shows that no bit outside the held half
// is touched, and the all-zero row that the same accesses are made when there is nothing to clear.
TEST_F(TaskWords, ClearHoldsOneHalfAtZeroAndRestorePutsItBack) {
  struct Case {
    std::uint32_t word2A4, cleared2A4;
    std::uint32_t word64, cleared64;
  } cases[] = {
      {0x00300000, 0x00000000, 0x00200040, 0x00200000},  // the image's values
      {0xFFFFFFFF, 0x0000FFFF, 0xFFFFFFFF, 0xFFFF0000},
      {0x1234ABCD, 0x0000ABCD, 0xCAFEF00D, 0xCAFE0000},
      {0x00000000, 0x00000000, 0x00000000, 0x00000000},
  };
  for (const Case& c : cases) {
    processor.PokeWord(0x2A4, c.word2A4);
    processor.PokeWord(0x64, c.word64);
    std::size_t mark = Mark();
    EXPECT_EQ(hw.ClearTaskWord2A4(), kStatusOk);
    EXPECT_EQ(hw.ClearTaskWord64(), kStatusOk);
    // The whole list is compared, so a clear must be exactly one read and one write of its own
    // word, in call order. In the third row 0x1234ABCD is written back as 0x0000ABCD and
    // 0xCAFEF00D as 0xCAFE0000.
    EXPECT_EQ(ProcAccesses(mark), (std::vector<Access>{{'R', 0x2A4, c.word2A4},
                                                       {'W', 0x2A4, c.cleared2A4},
                                                       {'R', 0x64, c.word64},
                                                       {'W', 0x64, c.cleared64}}));
    EXPECT_EQ(processor.Word(0x2A4), c.cleared2A4);
    EXPECT_EQ(processor.Word(0x64), c.cleared64);
    EXPECT_EQ(hw.saved2A4High, c.word2A4 & 0xFFFF0000u) << "the half in place, not shifted";
    EXPECT_EQ(hw.saved64Low, c.word64 & 0x0000FFFFu);

    // A fresh mark leaves the clears' accesses out of the next comparison. The restores run in the
    // opposite order to the clears, and each word has its own saved field.
    mark = Mark();
    EXPECT_EQ(hw.RestoreTaskWord64(), kStatusOk);
    EXPECT_EQ(hw.RestoreTaskWord2A4(), kStatusOk);
    EXPECT_EQ(ProcAccesses(mark), (std::vector<Access>{{'R', 0x64, c.cleared64},
                                                       {'W', 0x64, c.word64},
                                                       {'R', 0x2A4, c.cleared2A4},
                                                       {'W', 0x2A4, c.word2A4}}));
    EXPECT_EQ(processor.Word(0x2A4), c.word2A4);
    EXPECT_EQ(processor.Word(0x64), c.word64);
  }
}

// A restore must merge the saved half into the word as it is now, not write back the word seen at
// the clear. Both halves of each word change in between, which tells the two apart.
TEST_F(TaskWords, RestoreKeepsWhatChangedInTheOtherHalfSinceTheClear) {
  processor.PokeWord(0x2A4, 0x00300000);
  processor.PokeWord(0x64, 0x00200040);
  hw.ClearTaskWord2A4();
  hw.ClearTaskWord64();
  // The processor rewrites the halves that were not held, and overwrites the held ones.
  processor.PokeWord(0x2A4, 0xABCDBEEF);
  processor.PokeWord(0x64, 0x7777ABCD);

  const std::size_t mark = Mark();
  hw.RestoreTaskWord64();
  hw.RestoreTaskWord2A4();
  // From 0x7777ABCD the restore keeps 0x7777 and replaces 0xABCD with the saved 0x0040; from
  // 0xABCDBEEF it keeps 0xBEEF and replaces 0xABCD with the saved 0x0030.
  EXPECT_EQ(ProcAccesses(mark), (std::vector<Access>{{'R', 0x64, 0x7777ABCD},
                                                     {'W', 0x64, 0x77770040},
                                                     {'R', 0x2A4, 0xABCDBEEF},
                                                     {'W', 0x2A4, 0x0030BEEF}}));
  EXPECT_EQ(processor.Word(0x2A4), 0x0030BEEFu) << "saved upper half, new lower half";
  EXPECT_EQ(processor.Word(0x64), 0x77770040u) << "new upper half, saved lower half";
}

}  // namespace
