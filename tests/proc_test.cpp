// Processor reset, image download and start, on the processor model's trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "support/controller_fixture.h"
#include "support/processor_fixture.h"

namespace {

using testing_support::Access;
using testing_support::ProcessorFixture;

// Builds the word from single bytes, lowest byte first, so the result depends neither on the
// host's byte order nor on the position's alignment: bytes 11 22 33 44 (hex) give 0x44332211. The
// position counts from imageBytes, not from the table before it, and must leave four bytes to
// read.
std::uint32_t ImageWord(std::uint32_t bytePosition) {
  const std::uint8_t* b = firmware::firmwareImage.imageBytes + bytePosition;
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// The time the delay of 125 us waits at least: 149 timer counts of 838.095 ns.
constexpr std::uint64_t kMinPollGapNs = 149 * 838;
// Serves the upper bounds: a gap has to stay under 2 * 125 * 1000 = 250000 ns, so two full waits
// in a row fail. The lower bound is kMinPollGapNs, 124862 ns, a little under 125 us because the
// timer counts in whole steps.
constexpr std::uint64_t kPollUs = 125;

using ProcReset = ProcessorFixture;

// The twenty are two control writes, eight pairs of index (0x30004) and data (0x3000C), then the
// index put back to 0 and 0x30030 set. Each data write goes to the register named just before it,
// so the order matters as much as the values.
TEST_F(ProcReset, MakesTwentyWritesInOrderWithoutReadsOrWaits) {
  const std::vector<Access> expected = {
      {'W', 0x30000, 0x40},   {'W', 0x30000, 0x20},   {'W', 0x30004, 0x500}, {'W', 0x3000C, 0xFFFF},
      {'W', 0x30004, 0x501},  {'W', 0x3000C, 0xFFFF}, {'W', 0x30004, 0x502}, {'W', 0x3000C, 0xFFFF},
      {'W', 0x30004, 0x503},  {'W', 0x3000C, 0xFFFF}, {'W', 0x30004, 0x504}, {'W', 0x3000C, 0xFFFF},
      {'W', 0x30004, 0x505},  {'W', 0x3000C, 0xFFFF}, {'W', 0x30004, 0x506}, {'W', 0x3000C, 0xFFFF},
      {'W', 0x30004, 0x507},  {'W', 0x3000C, 0xFFFF}, {'W', 0x30004, 0},     {'W', 0x30030, 0xADF},
  };
  EXPECT_EQ(hw.ProcReset(), kStatusOk);
  EXPECT_EQ(ProcAccesses(), expected);
  // Nothing but the twenty writes: no read, no timer reading in between.
  EXPECT_EQ(machine.trace.events().size(), expected.size());
  EXPECT_TRUE(processor.resetDone());
  EXPECT_FALSE(processor.running());
}

using DownloadImage = ProcessorFixture;

TEST_F(DownloadImage, CopiesTheThreeSegmentsWordByWordFromTheirImagePositions) {
  EXPECT_EQ(hw.DownloadImage(), kStatusOk);
  const std::vector<Access> writes = ProcAccesses();
  ASSERT_EQ(writes.size(), 3072u + 3584u + 7168u);

  struct Segment {
    std::uint32_t offset;
    std::uint32_t firstImageByte;
    std::uint32_t words;
  };
  // The segments lie end to end in the image though they are far apart in the window: 3072 words
  // end at byte 12288, and 12288 + 3584 * 4 = 26624.
  const Segment segments[] = {{0x00000, 0, 3072}, {0x10000, 12288, 3584}, {0x20000, 26624, 7168}};
  // Runs on across the segments and is not reset for each, because the writes form one log;
  // segment 1 therefore begins at writes[3072].
  std::size_t n = 0;
  for (const Segment& s : segments) {
    for (std::uint32_t k = 0; k < s.words; ++k, ++n) {
      const Access expected{'W', s.offset + 4 * k, ImageWord(s.firstImageByte + 4 * k)};
      ASSERT_EQ(writes[n], expected) << "write " << n;
    }
  }
  // Word 0 of segment 1 is image bytes 12288-12291, lowest byte first, at 0x10000.
  EXPECT_EQ(writes[3072], (Access{'W', 0x10000, ImageWord(12288)}));
  EXPECT_EQ(processor.Word(0x10000), ImageWord(12288));
  EXPECT_EQ(processor.Word(0x20000), ImageWord(26624));
  EXPECT_TRUE(processor.imagePresent());
  // Nothing beyond the segments, nothing near the processor registers.
  EXPECT_FALSE(processor.WordWritten(0x3000));
  // Each address checked here is the first one past its segment: 3072 words end at 0x3000, 3584
  // words from 0x10000 end at 0x13800, and 7168 words from 0x20000 end at 0x27000.
  EXPECT_FALSE(processor.WordWritten(0x13800));
  EXPECT_FALSE(processor.WordWritten(0x27000));
}

using ProcStart = ProcessorFixture;

TEST_F(ProcStart, ProcessorThatAcknowledgesAtOnceTakesOneWaitAndOneReading) {
  ResetAndDownload();
  // Taken after the reset and the download, so that their thousands of writes stay out of the
  // comparison.
  const std::size_t mark = Mark();
  testing::internal::CaptureStdout();
  EXPECT_EQ(hw.ProcStart(), kStatusOk);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  const std::vector<Access> expected = {
      {'W', 0x30030, 0xADF},
      {'W', 0x30000, 0x25},
      {'R', 0x30000, 0x21},  // SPCR_RUNFR already clear
  };
  EXPECT_EQ(ProcAccesses(mark), expected);
  const auto events = ProcEvents(mark);
  ASSERT_EQ(events.size(), 3u);
  // From the start request, events[1], to the only reading, events[2]: the wait comes before the
  // first reading, even when the processor has acknowledged by then.
  const std::uint64_t gap = events[2].t_ns - events[1].t_ns;
  EXPECT_GE(gap, kMinPollGapNs);
  EXPECT_LT(gap, 2 * kPollUs * 1000) << "one 125 us wait";
  EXPECT_TRUE(processor.running());
}

// With the timer read about four times a count, the wait before the reading shows its own
// length to the count.
TEST_F(ProcStart, ItsWaitLastsItsOwnTargetToTheCount) {
  ResetAndDownload();
  machine.portInNs = testing_support::kFastPortInNs;
  const std::size_t mark = Mark();
  EXPECT_EQ(hw.ProcStart(), kStatusOk);
  const std::vector<std::string> script = testing_support::Script(machine, mark);
  EXPECT_EQ(testing_support::Count(script, testing_support::Wait(125)), 1u);
}

// Readings come about every 125 us after the request, so the first one at or past the latency ends
// the polling: for 200 us the second (250 us), for 300 us the third (375 us), for 950 us the
// eighth (1000 us).
TEST_F(ProcStart, StopsPollingAtTheFirstReadingWithTheRequestClear) {
  struct Case {
    std::uint64_t latencyUs;
    std::size_t readings;
  } cases[] = {{200, 2}, {300, 3}, {950, 8}};
  for (const Case& c : cases) {
    sim::Machine m;
    sim::Processor p{m};
    m.MapRegion("proc", kProcBase, sim::Processor::kWindowSize, p);
    // The model gets the whole structure, table and segments together, because it finds the
    // segments through the table.
    p.ExpectImage(reinterpret_cast<const std::uint8_t*>(&firmware::firmwareImage), sizeof firmware::firmwareImage);
    HW local;
    local.procMemWindow = kProcBase;
    local.ProcReset();
    ASSERT_EQ(local.DownloadImage(), kStatusOk);
    p.startLatencyNs = c.latencyUs * 1000;
    // The reset writes 0x30000 too; starting the search here leaves the start request as the write
    // that sets startAt.
    const std::size_t mark = m.trace.events().size();

    EXPECT_EQ(local.ProcStart(), kStatusOk) << c.latencyUs;
    std::vector<sim::Event> reads;
    std::uint64_t startAt = 0;
    for (std::size_t i = mark; i < m.trace.events().size(); ++i) {
      const sim::Event& e = m.trace.events()[i];
      if (e.op == sim::Op::kMmioWrite && e.offset == 0x30000) startAt = e.t_ns;
      if (e.op == sim::Op::kMmioRead) reads.push_back(e);
    }
    // Has to be an ASSERT: reads.back() below needs at least one reading.
    ASSERT_EQ(reads.size(), c.readings) << c.latencyUs << " us";
    for (std::size_t i = 0; i + 1 < reads.size(); ++i) {
      EXPECT_EQ(reads[i].value & 0x4u, 0x4u) << "reading " << i;
      EXPECT_LT(reads[i].t_ns - startAt, c.latencyUs * 1000);
    }
    EXPECT_EQ(reads.back().value & 0x4u, 0u);
    EXPECT_GE(reads.back().t_ns - startAt, c.latencyUs * 1000);
  }
}

TEST_F(ProcStart, ProcessorThatNeverAcknowledgesFailsAfterTwentyFiveReadings) {
  ResetAndDownload();
  processor.runRequestNeverClears = true;
  const std::size_t mark = Mark();
  testing::internal::CaptureStdout();
  EXPECT_EQ(hw.ProcStart(), kStatusNotReady);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n  Start(): SPCR_RUNFR never reset.");

  const auto events = ProcEvents(mark);
  ASSERT_EQ(events.size(), 2u + 25u);
  EXPECT_EQ(events[0].op, sim::Op::kMmioWrite);
  EXPECT_EQ(events[0].offset, 0x30030u);
  EXPECT_EQ(events[1].op, sim::Op::kMmioWrite);
  EXPECT_EQ(events[1].offset, 0x30000u);
  EXPECT_EQ(events[1].value, 0x25u);
  // For i = 2 the gap is measured from the start request itself, so the first of the 25 readings
  // is preceded by a wait as well.
  for (std::size_t i = 2; i < events.size(); ++i) {
    EXPECT_EQ(events[i].op, sim::Op::kMmioRead) << i;
    EXPECT_EQ(events[i].offset, 0x30000u) << i;
    EXPECT_EQ(events[i].value, 0x25u) << i;
    const std::uint64_t gap = events[i].t_ns - events[i - 1].t_ns;
    EXPECT_GE(gap, kMinPollGapNs) << "a 125 us wait before reading " << i - 1;
    EXPECT_LT(gap, 2 * kPollUs * 1000) << i;
  }
  // The last reading decides and nothing follows it.
  EXPECT_EQ(machine.trace.events().back().op, sim::Op::kMmioRead);
  EXPECT_FALSE(processor.running());
}

// Each case ends in the same status and message as a request that is never acknowledged, so a
// caller cannot tell from them which step was left out.
TEST_F(ProcStart, ProcessorWithoutResetOrImageNeverAcknowledges) {
  struct Case {
    const char* what;
    bool reset;
    bool download;
  } cases[] = {{"no reset", false, true}, {"no image", true, false}, {"neither", false, false}};
  for (const Case& c : cases) {
    sim::Machine m;
    sim::Processor p{m};
    m.MapRegion("proc", kProcBase, sim::Processor::kWindowSize, p);
    HW local;
    local.procMemWindow = kProcBase;
    if (c.reset) local.ProcReset();
    if (c.download) {
      ASSERT_EQ(local.DownloadImage(), kStatusOk);
    }
    // Begun and ended within each pass, since gtest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    EXPECT_EQ(local.ProcStart(), kStatusNotReady) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n  Start(): SPCR_RUNFR never reset.") << c.what;
    EXPECT_FALSE(p.running()) << c.what;
  }
}

// The processor steps of the bring-up in their order leave the processor running with the
// words that the steps between download and start wrote.
TEST_F(ProcStart, RunsAfterTheBringUpStepsInTheirOrder) {
  // The download has to come first: segment 0 covers 0x0000 to 0x2FFF, so a later download would
  // overwrite the words at 0x64, 0x2A4, 0x2B4 and 0x2F4 that the next steps set.
  ResetAndDownload();
  hw.ClearTaskWord2A4();
  hw.ClearTaskWord64();
  EXPECT_EQ(hw.SetPlaySampleRate(44100), kStatusOk);
  EXPECT_EQ(hw.SetCaptureSampleRate(8000), kStatusOk);
  testing::internal::CaptureStdout();
  EXPECT_EQ(hw.ProcStart(), kStatusOk);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(processor.running());
  // The two rate words fit opposite ratios, scaled by 2^26: 44100 / 48000 gives 61656268.8, cut to
  // 0x03ACCCCC, and 48000 / 8000 = 6 gives 0x18000000.
  EXPECT_EQ(processor.Word(0x2B4), 0x03ACCCCCu);
  EXPECT_EQ(processor.Word(0x2F4), 0x18000000u);
  // Checks the upper 16 bits alone; the lower half of the word may hold anything here.
  EXPECT_EQ(processor.Word(0x2A4) & 0xFFFF0000u, 0u);
}

}  // namespace
