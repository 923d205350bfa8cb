// DelayMicroseconds on the modelled interval timer: its targets, its wrap rule, and torn
// readings (the count read without a latch, 256 low when the low byte rolls over between the
// two byte reads).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "sim/machine.h"

namespace {

constexpr std::uint64_t kNsPerReading = 2 * sim::cost::kPortInNs;  // two byte reads
// A delay ends at the first reading that shows its target; one more reading when that one
// may be torn. Each reading is about 2.4 counts after the one before.
constexpr std::uint64_t kMaxOvershootCounts = 6;

struct Reading {
  std::uint64_t t_ns;      // when the low byte was read
  std::uint32_t value;     // high * 256 + low, as the delay saw it
  std::uint64_t ticks;     // timer clock ticks at the low-byte read (phase included)
  std::uint16_t trueCount; // the count at the low-byte read
};

// The delay's readings, from the trace; fails the test if anything else happened.
std::vector<Reading> Readings(const sim::Machine& m) {
  std::vector<Reading> out;
  const auto& ev = m.trace.events();
  EXPECT_EQ(ev.size() % 2, 0u) << "every reading is two byte reads";
  for (std::size_t i = 0; i + 1 < ev.size(); i += 2) {
    for (std::size_t k = i; k < i + 2; ++k) {
      EXPECT_EQ(ev[k].op, sim::Op::kPortIn);
      EXPECT_EQ(ev[k].address, 0x40u);
    }
    out.push_back({ev[i].t_ns, ev[i + 1].value * 256u + ev[i].value, m.timer.TicksAt(ev[i].t_ns),
                   m.timer.CountAt(ev[i].t_ns)});
  }
  return out;
}

// Times the count passed through its reload (a reading rises) between two tick values: the
// count reads 1, 0, then 0xFFFF as the tick count's low 16 bits go from 0 to 1.
std::uint64_t Wraps(std::uint64_t fromTicks, std::uint64_t toTicks) {
  return ((toTicks + 0xFFFF) >> 16) - ((fromTicks + 0xFFFF) >> 16);
}

bool IsTorn(const Reading& r) { return r.value == static_cast<std::uint16_t>(r.trueCount - 256u); }

// The timer phase that puts count `count` at the low-byte read of reading `k` of a delay that
// starts at virtual time 0 (readings are kNsPerReading apart).
std::uint64_t PhaseForCountAtReading(std::uint16_t count, std::uint64_t k) {
  sim::IntervalTimer plain;
  const std::uint64_t ticks = plain.TicksAt(k * kNsPerReading);
  return (0x10000u - count - ticks) & 0xFFFFu;
}

struct Case {
  const char* what;
  std::uint32_t us;
  std::uint32_t target;      // counts
  std::uint16_t startCount;  // count at the first reading
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what << ", " << c.us << " us"; }

class DelayTargets : public ::testing::TestWithParam<Case> {};

// The delay lasts until the counter has moved by its target, each wrap counting 65535.
TEST_P(DelayTargets, LastsUntilTheCounterHasMovedByTheTarget) {
  const Case& c = GetParam();
  sim::Machine m;
  m.timer.phaseCounts = PhaseForCountAtReading(c.startCount, 0);
  DelayMicroseconds(c.us);
  const auto r = Readings(m);
  ASSERT_GE(r.size(), 2u);
  ASSERT_EQ(r.front().value, c.startCount) << "the phase puts this count at the first reading";

  const std::uint64_t wraps = Wraps(r.front().ticks, r.back().ticks);
  const std::uint64_t needed = c.target + wraps;
  const std::uint64_t moved = r.back().ticks - r.front().ticks;
  EXPECT_GE(moved, needed) << "ended early";
  EXPECT_LE(moved, needed + kMaxOvershootCounts) << "ran long";
  if (r.size() >= 3) {
    // At most one reading more than the first that shows the target (when that one may be torn).
    EXPECT_LT(r[r.size() - 3].ticks - r.front().ticks, needed) << "went on past the target";
  }
  EXPECT_FALSE(m.timer.highByteNext()) << "ended between two readings";
}

INSTANTIATE_TEST_SUITE_P(
    Targets, DelayTargets,
    ::testing::Values(Case{"codec poll", 25, 29, 0x8123}, Case{"FIFO poll", 100, 119, 0x8123},
                      Case{"Codec Ready poll", 125, 149, 0x8123}, Case{"ISV poll", 1000, 1193, 0x8123},
                      Case{"link settle", 50000, 59665, 0xF123},
                      // The counter wraps during these: each wrap counts 65535, one short.
                      Case{"ISV poll across a wrap", 1000, 1193, 0x0201},
                      Case{"link settle across a wrap", 50000, 59665, 0x2040},
                      Case{"long delay, two wraps", 100000, 119331, 0x8040}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(Delay, ZeroAndAWrappedTargetTakeOneReading) {
  // 4294968 us * 1000 wraps in 32 bits to 704, which is below one count of 838 ns.
  for (std::uint32_t us : {0u, 4294968u}) {
    sim::Machine m;
    m.timer.phaseCounts = 0x1234;
    DelayMicroseconds(us);
    EXPECT_EQ(Readings(m).size(), 1u) << us << " us";
    EXPECT_EQ(m.trace.events().size(), 2u) << us << " us";
  }
}

struct TornCase {
  const char* what;
  std::uint32_t us;
  std::uint32_t target;
  std::uint64_t tornReading;  // index of the reading that the phase makes torn
};

void PrintTo(const TornCase& c, std::ostream* os) { *os << c.what << ", " << c.us << " us"; }

class DelayTornReadings : public ::testing::TestWithParam<TornCase> {};

// A torn reading shows 256 counts too many; the reading after it is a small rise. Neither may
// end the delay early or make it long.
TEST_P(DelayTornReadings, HoldTheirLength) {
  const TornCase& c = GetParam();
  sim::Machine m;
  m.timer.phaseCounts = PhaseForCountAtReading(0x9000, c.tornReading);
  DelayMicroseconds(c.us);
  const auto r = Readings(m);
  ASSERT_GT(r.size(), c.tornReading + 1);
  ASSERT_TRUE(IsTorn(r[c.tornReading])) << "reading " << c.tornReading << " is " << std::hex << r[c.tornReading].value
                                        << ", count " << r[c.tornReading].trueCount;

  const std::uint64_t needed = c.target + Wraps(r.front().ticks, r.back().ticks);
  const std::uint64_t moved = r.back().ticks - r.front().ticks;
  EXPECT_GE(moved, needed) << "ended early";
  EXPECT_LE(moved, needed + kMaxOvershootCounts) << "ran long";
}

// Reading k is at 2 us * k; the counter moves 2.39 counts per reading.
INSTANTIATE_TEST_SUITE_P(Torn, DelayTornReadings,
                         ::testing::Values(TornCase{"start_reading", 1000, 1193, 0},
                                           TornCase{"first_reading_after_start", 25, 29, 1},
                                           TornCase{"shortly_before_the_target", 1000, 1193, 420},
                                           TornCase{"showing_the_target_too_soon", 25, 29, 10},
                                           TornCase{"in_a_long_delay", 50000, 59665, 12000}),
                         [](const ::testing::TestParamInfo<TornCase>& info) { return std::string(info.param.what); });

// Over a long delay the low byte passes zero hundreds of times, and about half of those
// crossings fall between the two byte reads of a reading.
TEST(Delay, TornReadingsHappenAndEveryLinkWaitHoldsItsLength) {
  for (std::uint64_t phase : {0ull, 0x55AAull, 0x8000ull, 0xFFFFull}) {
    sim::Machine m;
    m.timer.phaseCounts = phase;
    DelayMicroseconds(50000);
    const auto r = Readings(m);
    std::size_t torn = 0;
    for (const auto& x : r) torn += IsTorn(x) ? 1 : 0;
    EXPECT_GT(torn, 50u) << "phase " << phase;
    const std::uint64_t needed = 59665 + Wraps(r.front().ticks, r.back().ticks);
    const std::uint64_t moved = r.back().ticks - r.front().ticks;
    EXPECT_GE(moved, needed) << "phase " << phase;
    EXPECT_LE(moved, needed + kMaxOvershootCounts) << "phase " << phase;
  }
}

}  // namespace

// The processor held up between the two byte reads of a reading (an interrupt handler runs
// there on a PC; interrupts stay enabled): the high byte is read many counts later, and the
// reading comes out one or more times 256 counts low. Whichever reading of a 125 us delay
// it hits, the delay still lasts until the counter has really moved by its target.
TEST(Delay, AHoldUpBetweenTheByteReadsNeverEndsADelayEarly) {
  constexpr std::uint32_t kUs = 125;
  constexpr std::uint32_t kTarget = 149;
  for (const std::uint64_t holdUpNs : {20000ull, 40000ull, 110000ull}) {
    for (std::uint64_t reading = 1; reading <= 70; ++reading) {
      for (const std::uint64_t phase : {0x9000ull, 0x9010ull, 0x9077ull}) {
        sim::Machine m;
        m.timer.phaseCounts = phase;
        m.stall.beforePortRead = 2 * reading + 2;  // the high byte of the reading after the start
        m.stall.ns = holdUpNs;
        const std::uint64_t startTicks = m.timer.TicksAt(m.now());  // the start's low-byte read
        DelayMicroseconds(kUs);
        const std::uint64_t moved = m.timer.TicksAt(m.now()) - startTicks;
        EXPECT_GE(moved, kTarget) << "hold-up of " << holdUpNs << " ns before the high byte of reading " << reading
                                  << ", phase 0x" << std::hex << phase;
      }
    }
  }
}

namespace {

// A hold-up of the processor (an SMI, a long interrupt handler, an emulator stall) right before
// one byte read of a delay, of any length: the delay never ends before the counter has moved by
// its target. The counter shows its movement only modulo one period (65536 counts), and a
// remainder within 256 counts of a period looks like the small rise after a torn reading: of a
// hold-up that long the delay does not see the whole periods and may wait on beyond the
// hold-up, but it ends at most two readings after the counter has moved by its target plus
// those unseen periods (or two readings after the hold-up, when that is later). Each case runs
// with the counter at 0x2080 when the hold-up begins, so that every hold-up above 7 ms passes
// through the reload, and at 0xF080, so that those up to 51 ms do not.
constexpr std::uint64_t kPeriodCounts = 0x10000;
constexpr std::uint16_t kUndisturbedStartCount = 0x2080;

enum class At { kStartReading, kFirstReading, kTenth, kMiddle, kLastReading };
enum class Byte { kLow, kHigh };

struct HoldUpCase {
  std::uint32_t us;
  std::uint32_t target;
  At at;
  Byte byte;
  std::uint32_t holdUpMs;
  std::uint16_t countAtHoldUp;
};

const char* AtName(At at) {
  switch (at) {
    case At::kStartReading: return "start_reading";
    case At::kFirstReading: return "first_reading";
    case At::kTenth: return "tenth";
    case At::kMiddle: return "middle";
    case At::kLastReading: return "last_reading";
  }
  return "";
}

std::string HoldUpCaseName(const HoldUpCase& c) {
  return std::to_string(c.us) + "us_" + AtName(c.at) + (c.byte == Byte::kLow ? "_low_" : "_high_") +
         std::to_string(c.holdUpMs) + "ms_at_" + (c.countAtHoldUp == 0x2080 ? "2080" : "F080");
}

void PrintTo(const HoldUpCase& c, std::ostream* os) { *os << HoldUpCaseName(c); }

// The readings that the delay makes without a hold-up (the start reading included).
std::uint64_t UndisturbedReadings(std::uint32_t us) {
  sim::Machine m;
  m.timer.phaseCounts = PhaseForCountAtReading(kUndisturbedStartCount, 0);
  DelayMicroseconds(us);
  return m.portReads() / 2;
}

std::uint64_t ReadingIndex(const HoldUpCase& c) {
  const std::uint64_t last = UndisturbedReadings(c.us) - 1;
  switch (c.at) {
    case At::kStartReading: return 0;
    case At::kFirstReading: return 1;
    case At::kTenth: return last / 10;
    case At::kMiddle: return last / 2;
    case At::kLastReading: return last;
  }
  return 0;
}

// The whole periods of a fall of `counts` that the counter cannot show: a fall is seen as its
// remainder modulo a period, or, within 256 counts of a period, as the rise to the next one.
std::uint64_t UnseenCounts(std::uint64_t counts) {
  const std::uint64_t rest = counts % kPeriodCounts;
  return counts - rest + (rest > kPeriodCounts - 256 ? kPeriodCounts : 0);
}

class DelayHoldUps : public ::testing::TestWithParam<HoldUpCase> {};

TEST_P(DelayHoldUps, NeverEndADelayBeforeTheCounterHasMovedByItsTarget) {
  const HoldUpCase& c = GetParam();
  const std::uint64_t reading = ReadingIndex(c);
  sim::Machine m;
  m.timer.phaseCounts = PhaseForCountAtReading(c.countAtHoldUp, reading);
  m.stall.beforePortRead = 2 * reading + (c.byte == Byte::kLow ? 1 : 2);
  m.stall.ns = c.holdUpMs * 1000000ull;
  DelayMicroseconds(c.us);

  const auto& ev = m.trace.events();
  ASSERT_GT(m.portReads(), 2 * reading + 1) << "the delay ended before the read that the hold-up precedes";
  ASSERT_EQ(ev.size(), m.portReads());
  const std::uint64_t first = m.timer.TicksAt(ev.front().t_ns);
  const std::uint64_t last = m.timer.TicksAt(ev.back().t_ns);
  const std::uint64_t moved = last - first;
  EXPECT_GE(moved, c.target) << "ended early";

  const std::uint64_t holdUpCounts = m.stall.ns * sim::IntervalTimer::kInputHz / 1000000000ull;
  const std::uint64_t readingCounts = kNsPerReading * sim::IntervalTimer::kInputHz / 1000000000ull + 1;
  const std::uint64_t holdUpEnd = m.timer.TicksAt(ev[m.stall.beforePortRead - 1].t_ns) - first;
  // A hold-up in the start reading comes before the delay starts counting: it counts from the
  // reading, whose high byte is read after the hold-up and whose low byte before, so that it
  // may lie up to 255 counts above the count at its end.
  const bool inStart = c.at == At::kStartReading;
  const std::uint64_t from = inStart ? holdUpEnd + (c.byte == Byte::kHigh ? 255 : 0) : 0;
  const std::uint64_t unseen = inStart ? 0 : UnseenCounts(holdUpCounts);
  const std::uint64_t needed = from + c.target + Wraps(first, last) + unseen;
  EXPECT_LE(moved, std::max(needed, holdUpEnd) + 2 * readingCounts + kMaxOvershootCounts) << "ran long";
  EXPECT_FALSE(m.timer.highByteNext()) << "ended between two readings";
}

std::vector<HoldUpCase> HoldUpCases() {
  struct Delay {
    std::uint32_t us, target;
  };
  std::vector<HoldUpCase> cases;
  for (const Delay d : {Delay{125, 149}, Delay{1000, 1193}, Delay{50000, 59665}}) {
    for (const At at : {At::kStartReading, At::kFirstReading, At::kTenth, At::kMiddle, At::kLastReading}) {
      for (const Byte byte : {Byte::kLow, Byte::kHigh}) {
        for (const std::uint32_t ms : {1u, 27u, 28u, 40u, 54u, 56u, 100u}) {
          for (const std::uint16_t count : {std::uint16_t{0x2080}, std::uint16_t{0xF080}}) {
            cases.push_back({d.us, d.target, at, byte, ms, count});
          }
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(HoldUps, DelayHoldUps, ::testing::ValuesIn(HoldUpCases()),
                         [](const ::testing::TestParamInfo<HoldUpCase>& info) { return HoldUpCaseName(info.param); });

}  // namespace

namespace {

// Only a reading after a torn one rises by less than 256 counts. A hold-up between two
// readings that leaves the counter exactly 256 counts above the reading before (a fall of a
// period less 256) is the counter's fall, which may end the delay; one that leaves it 255
// above looks like that small rise, and the delay waits on for its target. A reading that
// falls that far may itself be torn, and so may the one after it when it falls only a little:
// the delay ends at the reading after that.
TEST(Delay, AFallOfAPeriodLess256CountsIsMovementAndLess255IsATornReadingsRise) {
  constexpr std::uint32_t kUs = 50000;
  constexpr std::uint64_t kTarget = 59665;
  constexpr std::uint64_t kReading = 10;  // the hold-up before its low byte
  for (const std::uint64_t fall : {kPeriodCounts - 256, kPeriodCounts - 255}) {
    sim::Machine m;
    m.timer.phaseCounts = PhaseForCountAtReading(0x9000, 0);
    // The hold-up that makes the counter fall by `fall` between readings 9 and 10.
    const std::uint64_t before = m.timer.TicksAt((kReading - 1) * kNsPerReading);
    std::uint64_t holdUp = 0;
    while (m.timer.TicksAt(kReading * kNsPerReading + holdUp) - before < fall) holdUp += 100;
    while (m.timer.TicksAt(kReading * kNsPerReading + holdUp) - before > fall) --holdUp;
    ASSERT_EQ(m.timer.TicksAt(kReading * kNsPerReading + holdUp) - before, fall);
    m.stall.beforePortRead = 2 * kReading + 1;
    m.stall.ns = holdUp;
    DelayMicroseconds(kUs);
    const auto r = Readings(m);
    ASSERT_GT(r.size(), kReading);
    ASSERT_EQ((r[kReading - 1].value - r[kReading].value) & 0xFFFFu, fall) << "the readings around the hold-up";
    const std::uint64_t moved = r.back().ticks - r.front().ticks;
    if (fall == kPeriodCounts - 256) {
      EXPECT_EQ(r.size(), kReading + 3) << "a fall that shows the target ends the delay two readings later";
    } else {
      EXPECT_GE(moved, fall + kTarget) << "a small rise is taken back, and the delay runs its target from there";
    }
  }
}

}  // namespace

namespace {

// With the timer read about four times a count, a torn reading lies exactly 256 counts below
// the one before it whenever the count stays put between them. Wherever such a reading falls
// in a short delay (the start count and, through a hold-up of under a count before the first
// read, where in its count the delay starts), the delay lasts its target.
TEST(Delay, TornReadingsOfFastPortReadsHoldTheirLength) {
  constexpr std::uint32_t kUs = 25;
  constexpr std::uint64_t kTarget = 29;
  std::size_t torn = 0;
  for (std::uint16_t count = 0x9001; count <= 0x9024; ++count) {
    for (std::uint64_t offsetNs = 0; offsetNs < 838; offsetNs += 50) {
      sim::Machine m;
      m.portInNs = 100;
      m.timer.phaseCounts = (0x10000u - count) & 0xFFFFu;
      m.stall.beforePortRead = 1;
      m.stall.ns = offsetNs;
      DelayMicroseconds(kUs);
      const auto r = Readings(m);
      for (const auto& x : r) torn += IsTorn(x) ? 1 : 0;
      const std::uint64_t moved = r.back().ticks - r.front().ticks;
      EXPECT_GE(moved, kTarget) << "start count 0x" << std::hex << count << std::dec << ", " << offsetNs << " ns into it";
    }
  }
  EXPECT_GT(torn, 10u) << "the cases make torn readings";
}

}  // namespace

namespace {

// A torn reading that shows exactly the target may not end the delay by itself. When the next
// reading falls from it by 256 counts or more again (the processor held up before it, or
// between its byte reads), the counter has gone on by more than a torn reading's excess: the
// target was reached, and the delay ends at that next reading, not one later.
struct ConfirmCase {
  const char* what;
  Byte byte;            // which byte read of the next reading the hold-up precedes
  std::uint64_t holdUpNs;
};

void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.what; }

class DelayTornTarget : public ::testing::TestWithParam<ConfirmCase> {};

TEST_P(DelayTornTarget, EndsAtTheNextReadingWhenThatFallsBy256OrMore) {
  const ConfirmCase& c = GetParam();
  constexpr std::uint32_t kUs = 1000;
  constexpr std::uint64_t kTarget = 1193;
  // The reading whose low-byte read comes target - 256 counts after the start's: torn, it
  // shows 256 counts more, exactly the target.
  std::uint64_t k = 1;
  const sim::IntervalTimer plain;
  while (plain.TicksAt(k * kNsPerReading) - plain.TicksAt(0) < kTarget - 256) ++k;
  sim::Machine m;
  m.timer.phaseCounts = PhaseForCountAtReading(0x9000, k);
  m.stall.beforePortRead = 2 * (k + 1) + (c.byte == Byte::kLow ? 1 : 2);
  m.stall.ns = c.holdUpNs;
  DelayMicroseconds(kUs);

  const auto r = Readings(m);
  ASSERT_GT(r.size(), k + 1);
  ASSERT_FALSE(IsTorn(r.front()));
  ASSERT_TRUE(IsTorn(r[k])) << "reading " << k;
  ASSERT_EQ((r.front().value - r[k].value) & 0xFFFFu, kTarget) << "reading " << k << " shows the target";
  ASSERT_LT((r.front().value - r[k - 1].value) & 0xFFFFu, kTarget) << "the reading before shows less";
  const std::uint32_t fall = (r[k].value - r[k + 1].value) & 0xFFFFu;
  ASSERT_GE(fall, 256u) << "the next reading falls by 256 or more";
  ASSERT_LE(fall, 0x10000u - 256u) << "and is no small rise";
  const std::uint32_t shortBy = (r[k + 1].trueCount - r[k + 1].value) & 0xFFFFu;
  if (c.byte == Byte::kHigh) {
    ASSERT_GE(shortBy, 256u) << "the next reading is torn";
  } else {
    ASSERT_EQ(shortBy, 0u) << "the next reading is whole";
  }

  EXPECT_EQ(r.size(), k + 2) << "one reading after the torn one that shows the target";
  EXPECT_EQ(m.now(), 2 * (k + 2) * m.portInNs + c.holdUpNs) << "the delay's virtual time";
}

INSTANTIATE_TEST_SUITE_P(
    TornTarget, DelayTornTarget,
    ::testing::Values(ConfirmCase{"held_up_before_the_next_reading", Byte::kLow, 1000000},
                      ConfirmCase{"next_reading_torn_by_a_hold_up", Byte::kHigh, 600000}),
    [](const ::testing::TestParamInfo<ConfirmCase>& info) { return std::string(info.param.what); });

}  // namespace

namespace {

// A hold-up of about one low-byte period (256 counts, 214.5 us: an SMI on a PC takes 100-300
// us) between the two byte reads of a reading tears it; the next reading can then be torn by
// the low byte's own roll-over and fall less than 256 counts from the first. Trusted as whole,
// it ended these 1000 us delays early (the counter had moved by 1118, 1149 and 943 counts of
// 1193) under the rule that took a small fall from any reading as the counter's own.
struct HoldUpRow {
  const char* what;
  std::uint64_t phaseCounts;
  std::uint64_t portInNs;
  std::uint64_t holdUpNs;
  std::uint64_t beforePortRead;
};

void PrintTo(const HoldUpRow& c, std::ostream* os) { *os << c.what; }

// The counter's movement from the delay's first port read to its last.
std::uint64_t MovedCounts(const sim::Machine& m) {
  const auto& ev = m.trace.events();
  return m.timer.TicksAt(ev.back().t_ns) - m.timer.TicksAt(ev.front().t_ns);
}

class DelayHoldUpRows : public ::testing::TestWithParam<HoldUpRow> {};

TEST_P(DelayHoldUpRows, NeverEndEarly) {
  const HoldUpRow& c = GetParam();
  sim::Machine m;
  m.timer.phaseCounts = c.phaseCounts;
  m.portInNs = c.portInNs;
  m.stall.beforePortRead = c.beforePortRead;
  m.stall.ns = c.holdUpNs;
  DelayMicroseconds(1000);
  ASSERT_GT(m.portReads(), c.beforePortRead) << "the hold-up falls inside the delay";
  EXPECT_GE(MovedCounts(m), 1193u);
  EXPECT_FALSE(m.timer.highByteNext());
}

INSTANTIATE_TEST_SUITE_P(Rows, DelayHoldUpRows,
                         ::testing::Values(HoldUpRow{"phase_A3_1us_reads", 0xA3, 1000, 211996, 724},
                                           HoldUpRow{"phase_7884_1us_reads", 0x7884, 1000, 212038, 751},
                                           HoldUpRow{"phase_852_2500ns_reads", 0x852, 2500, 207847, 232}),
                         [](const ::testing::TestParamInfo<HoldUpRow>& info) { return std::string(info.param.what); });

// The search around those rows: hold-ups from 205 us to 216 us (just under a low-byte period,
// 214.5 us, where a torn reading's successor can be torn too) in steps of 41 ns (the hold-ups
// that ended a delay early came in bands of 140 ns and more), each before every port read
// from 256 counts before the one where the target comes due to that one, at the rows' phases
// and port read costs.
struct SearchCase {
  std::uint64_t phaseCounts;
  std::uint64_t portInNs;
};

class DelayHoldUpSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(DelayHoldUpSearch, AroundOneLowBytePeriodNeverEndsADelayEarly) {
  const SearchCase& c = GetParam();
  std::uint64_t undisturbed;
  {
    sim::Machine m;
    m.timer.phaseCounts = c.phaseCounts;
    m.portInNs = c.portInNs;
    DelayMicroseconds(1000);
    undisturbed = m.portReads();
  }
  std::size_t ended = 0;
  std::uint64_t fewest = ~std::uint64_t{0};
  for (std::uint64_t holdUp = 205000; holdUp <= 216000; holdUp += 41) {
    // The port reads that the hold-up's counts stand for, before the delay's last; a reading
    // trusted too soon ends the delay up to 255 counts before its target.
    const std::uint64_t holdUpReads = holdUp / c.portInNs;
    const std::uint64_t due = undisturbed - holdUpReads;
    const std::uint64_t early = 256 * 1000000000ull / sim::IntervalTimer::kInputHz / c.portInNs + 4;
    for (std::uint64_t read = due - early; read <= due + 4; ++read) {
      sim::Machine m;
      m.timer.phaseCounts = c.phaseCounts;
      m.portInNs = c.portInNs;
      m.stall.beforePortRead = read;
      m.stall.ns = holdUp;
      DelayMicroseconds(1000);
      const std::uint64_t moved = MovedCounts(m);
      fewest = std::min(fewest, moved);
      if (moved < 1193 && ended++ < 5) {
        ADD_FAILURE() << "ended after " << moved << " counts: hold-up of " << holdUp << " ns before port read " << read;
      }
    }
  }
  EXPECT_EQ(ended, 0u) << "delays that ended early; the fewest counts moved: " << fewest;
}

INSTANTIATE_TEST_SUITE_P(Search, DelayHoldUpSearch,
                         ::testing::Values(SearchCase{0xA3, 1000}, SearchCase{0x7884, 1000}, SearchCase{0x852, 2500}));

}  // namespace
