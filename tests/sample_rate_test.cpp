// The play and capture converter words.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/processor_fixture.h"

namespace {

using testing_support::Access;
using testing_support::ProcessorFixture;

// Compared for equality with the whole of stdout, so the leading newline, the missing trailing one
// and every character count.
constexpr char kBelowNinth[] = "\nSetCaptureSampleRate(): Requested output rate is below 1/9th the input rate.";
constexpr char kAboveInput[] = "\nSetCaptureSampleRate(): Requested output rate is greater than the input rate.";
constexpr char kPlayTooHigh[] = "\nSetPlaySampleRate(): Requested input rate is above 65535 Hz.";

using SampleRate = ProcessorFixture;

// The step word is rate x 2^26 / 48000 rounded down, and the other word carries the remainder of
// that division. For 44100 the quotient is 61656268 (0x03ACCCCC) and the remainder 38400, packed
// as 38400 / 200 = 192 (0xC0) in the low half and 38400 % 200 = 0 in the high half. Rate 0 is
// accepted and gives two zero words.
TEST_F(SampleRate, PlayWordsForTheWorkedAndEdgeRates) {
  struct Case {
    std::uint32_t rate;
    std::uint32_t remainderWord;  // 0x288
    std::uint32_t stepWord;       // 0x2B4
  } cases[] = {
      {48000, 0x00000000, 0x04000000}, {44100, 0x000000C0, 0x03ACCCCC}, {8000, 0x000000A0, 0x00AAAAAA},
      {0, 0x00000000, 0x00000000},     {1, 0x00400018, 0x00000576},     {65535, 0x002800D3, 0x0576147A},
  };
  for (const Case& c : cases) {
    // Taken before the call, so that the accesses compared below are this rate's alone.
    const std::size_t mark = Mark();
    testing::internal::CaptureStdout();
    EXPECT_EQ(hw.SetPlaySampleRate(c.rate), kStatusOk) << c.rate;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.rate;
    // Comparing whole vectors fixes the order and the number of the accesses as well as their
    // values.
    EXPECT_EQ(ProcAccesses(mark), (std::vector<Access>{{'W', 0x288, c.remainderWord}, {'W', 0x2B4, c.stepWord}}))
        << c.rate;
  }
}

// There is only an upper bound here: negative rates arrive as large unsigned values and are
// refused by the same limit.
TEST_F(SampleRate, PlayRatesAbove65535AreRefusedWithoutAWrite) {
  const std::uint32_t rates[] = {65536, 96000, 192000, 0x7FFFFFFF,
                                 0xFFFFFFFF /* -1 */, 0xFFFF4480 /* -48000 */, 0x80000000 /* -2^31 */};
  for (const std::uint32_t rate : rates) {
    const std::size_t mark = Mark();
    testing::internal::CaptureStdout();
    EXPECT_EQ(hw.SetPlaySampleRate(rate), kStatusRateOutOfRange) << rate;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kPlayTooHigh) << rate;
    EXPECT_TRUE(ProcAccesses(mark).empty()) << rate;
  }
}

// Fields are named by the offset each word is written to. 0x13C and 0x344 have no field because
// they take 0xFFFF at every accepted rate.
struct CaptureWords {
  std::uint32_t w2C8, w2D8, w2E0, w2F4, w134, w138, w340;
};

// The nine writes in the order the converter must make them; a reordering fails the comparison
// even when the final words agree.
std::vector<Access> CaptureWrites(const CaptureWords& w) {
  return {{'W', 0x2C8, w.w2C8}, {'W', 0x2D8, w.w2D8}, {'W', 0x2E0, w.w2E0}, {'W', 0x2F4, w.w2F4},  //
          {'W', 0x134, w.w134}, {'W', 0x138, w.w138}, {'W', 0x13C, 0xFFFF}, {'W', 0x340, w.w340},
          {'W', 0x344, 0xFFFF}};
}

TEST_F(SampleRate, CaptureWordsForTheWorkedAndEdgeRates) {
  struct Case {
    std::uint32_t rate;
    CaptureWords words;
  } cases[] = {
      {48000, {0x00000000, 0xFF800000, 0x00600080, 0x04000000, 0x00000001, 0x00800001, 0x00020000}},
      {44100, {0x0064006D, 0xFF8A6667, 0x006C0080, 0x045A8ECD, 0x00000050, 0x00800050, 0x0001D666}},
      {8000, {0x00000000, 0xFFEAAAAB, 0x02400080, 0x18000000, 0x00000003, 0x00800003, 0x00005555}},
      // The lowest rate taken: n = 216 (216 << 18 | 0x80), m = 4000.
      {5334, {0x008E0019, 0xFFF1C6A8, 0x03600080, 0x23FED91F, 0x00000FA0, 0x00800FA0, 0x000038E5}},
      {22050, {0x0064006D, 0xFFC53334, 0x00D40080, 0x08B51D9A, 0x000000A0, 0x008000A0, 0x0000EB33}},
  };
  for (const Case& c : cases) {
    const std::size_t mark = Mark();
    testing::internal::CaptureStdout();
    EXPECT_EQ(hw.SetCaptureSampleRate(c.rate), kStatusOk) << c.rate;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.rate;
    EXPECT_EQ(ProcAccesses(mark), CaptureWrites(c.words)) << c.rate;
  }
}

// The lower limit is 9 x rate >= 48000: 5333 gives 47997 and is refused, 5334 gives 48006 and is
// taken. For 0x1C71C71D the product is 2^32 + 5, which 32 bits would cut to 5, so a wrapped
// comparison would print the line for too low a rate.
TEST_F(SampleRate, CaptureRatesOutOfRangeAreRefusedWithTheirLineAndWithoutAWrite) {
  struct Case {
    std::uint32_t rate;
    const char* line;
  } cases[] = {
      {5333, kBelowNinth},
      {0, kBelowNinth},  // refused before anything divides by it
      {1, kBelowNinth},
      {48001, kAboveInput},
      {96000, kAboveInput},
      {0xFFFFFFFF, kAboveInput},  // -1 on the command line
      {0xFFFF4480, kAboveInput},  // -48000
      {0x80000000, kAboveInput},  // -2^31
      {0x1C71C71D, kAboveInput},  // 9 x rate wraps in 32 bits to a value below 48000
  };
  for (const Case& c : cases) {
    const std::size_t mark = Mark();
    testing::internal::CaptureStdout();
    EXPECT_EQ(hw.SetCaptureSampleRate(c.rate), kStatusRateOutOfRange) << c.rate;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.rate;
    EXPECT_TRUE(ProcAccesses(mark).empty()) << c.rate;
  }
}

// 8000 goes first because it leaves different values in the words checked: 0x288 holds 0xA0 and
// 0x134 holds 3, so a write skipped at 48000 would show.
TEST_F(SampleRate, EachCallReplacesAllWordsOfItsPath) {
  ASSERT_EQ(hw.SetCaptureSampleRate(8000), kStatusOk);
  ASSERT_EQ(hw.SetPlaySampleRate(8000), kStatusOk);
  ASSERT_EQ(hw.SetCaptureSampleRate(48000), kStatusOk);
  ASSERT_EQ(hw.SetPlaySampleRate(48000), kStatusOk);
  EXPECT_EQ(processor.Word(0x2F4), 0x04000000u);
  EXPECT_EQ(processor.Word(0x2E0), 0x00600080u);
  EXPECT_EQ(processor.Word(0x134), 1u);
  EXPECT_EQ(processor.Word(0x2B4), 0x04000000u);
  EXPECT_EQ(processor.Word(0x288), 0u);
  // A refused rate leaves the words of the last accepted one.
  testing::internal::CaptureStdout();
  EXPECT_EQ(hw.SetCaptureSampleRate(48001), 6) << "the interface's code for a rate out of range";
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(processor.Word(0x2F4), 0x04000000u);
}

// The words in 32-bit unsigned arithmetic only, by two-stage divisions: an independent
// reference for the exact definitions over every accepted rate.
std::uint32_t RemainderWord(std::uint32_t r) { return (r / 200) | ((r % 200) << 16); }

// rate x 2^26 does not fit in 32 bits, so the scaling is split into 2^16 and 2^10, with the first
// remainder carried into the second division. It holds up to 65535, where rate x 65536 is still
// below 2^32.
void TwoStagePlay(std::uint32_t rate, std::uint32_t& remainderWord, std::uint32_t& step) {
  const std::uint32_t q = (rate * 65536u) / 48000u;
  const std::uint32_t s = (rate * 65536u) % 48000u;
  step = q * 1024u + (s * 1024u) / 48000u;
  remainderWord = RemainderWord((s * 1024u) % 48000u);
}

// Needs a nonzero rate, since it divides by it. Intermediate products stay within 32 bits for the
// accepted range, 5334 to 48000.
CaptureWords TwoStageCapture(std::uint32_t rate) {
  CaptureWords w{};
  const std::uint32_t qk = (rate * 65536u) / 48000u;
  const std::uint32_t sk = (rate * 65536u) % 48000u;
  // k is rate x 2^23 / 48000 rounded down, scaled by 2^16 and then 2^7. For 8000: 10922 x 128 + 85
  // = 1398101 (0x155555).
  const std::uint32_t k = qk * 128u + (sk * 128u) / 48000u;
  // 3145728000 is 48000 x 65536, the first stage of 48000 x 2^26 / rate.
  const std::uint32_t q = 3145728000u / rate;
  const std::uint32_t s = 3145728000u % rate;
  // Rounds 1152000 / rate up: 44100 gives 26.1 and so 27, while 48000 divides exactly and stays
  // 24.
  const std::uint32_t n = (1152000u + rate - 1u) / rate;
  // m from the factors of 24000 = 2^6 x 3 x 5^3 that do not divide the rate.
  std::uint32_t m = 1;
  // Each power of two that fails to divide the rate leaves one factor 2 in m, which ends as 24000
  // / gcd(rate, 24000). For 44100, 8 to 64 fail (16), 3 divides, and of the fives only 125 fails
  // (5), so m = 80.
  for (const std::uint32_t d : {2u, 4u, 8u, 16u, 32u, 64u}) {
    if (rate % d != 0) m *= 2;
  }
  if (rate % 3 != 0) m *= 3;
  for (const std::uint32_t d : {5u, 25u, 125u}) {
    if (rate % d != 0) m *= 5;
  }
  w.w2C8 = RemainderWord((s * 1024u) % rate);
  // Negation modulo 2^32 gives the two's complement of k: 0x155555 becomes 0xFFEAAAAB.
  w.w2D8 = 0u - k;
  w.w2E0 = (n << 18) | 0x80u;
  w.w2F4 = q * 1024u + (s * 1024u) / rate;
  w.w134 = m;
  w.w138 = m | 0x800000u;
  w.w340 = (rate * 65536u) / 24000u;
  return w;
}

TEST_F(SampleRate, PlayWordsAgreeWithTheTwoStageFormForEveryAcceptedRate) {
  // With recording off there are no accesses to compare, so the words are read back from the
  // processor model.
  machine.trace.enabled = false;
  // The counter must be wider than 16 bits, or it would wrap at 65535 and the loop would not end.
  for (std::uint32_t rate = 0; rate <= 65535; ++rate) {
    ASSERT_EQ(hw.SetPlaySampleRate(rate), kStatusOk) << rate;
    std::uint32_t remainderWord = 0, step = 0;
    TwoStagePlay(rate, remainderWord, step);
    ASSERT_EQ(processor.Word(0x288), remainderWord) << rate;
    ASSERT_EQ(processor.Word(0x2B4), step) << rate;
  }
}

TEST_F(SampleRate, CaptureWordsAgreeWithTheTwoStageFormForEveryAcceptedRate) {
  machine.trace.enabled = false;
  // Both ends are accepted rates; one step beyond either is refused, and the status assertion
  // would stop the test.
  for (std::uint32_t rate = 5334; rate <= 48000; ++rate) {
    ASSERT_EQ(hw.SetCaptureSampleRate(rate), kStatusOk) << rate;
    const CaptureWords w = TwoStageCapture(rate);
    ASSERT_EQ(processor.Word(0x2C8), w.w2C8) << rate;
    ASSERT_EQ(processor.Word(0x2D8), w.w2D8) << rate;
    ASSERT_EQ(processor.Word(0x2E0), w.w2E0) << rate;
    ASSERT_EQ(processor.Word(0x2F4), w.w2F4) << rate;
    ASSERT_EQ(processor.Word(0x134), w.w134) << rate;
    ASSERT_EQ(processor.Word(0x138), w.w138) << rate;
    ASSERT_EQ(processor.Word(0x13C), 0xFFFFu) << rate;
    ASSERT_EQ(processor.Word(0x340), w.w340) << rate;
    ASSERT_EQ(processor.Word(0x344), 0xFFFFu) << rate;
  }
}

}  // namespace
