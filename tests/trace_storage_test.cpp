// The trace's compact storage: whatever it packs, each access reads back as it was recorded,
// at its own place, and values known only later land on their own record.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/trace.h"

namespace {

using sim::Event;
using sim::Op;

Event Access(Op op, std::uint64_t t, std::uint32_t address, std::uint32_t value, std::int16_t region = -1,
             std::uint32_t offset = 0, std::uint8_t width = 4) {
  Event e;
  e.t_ns = t;
  e.op = op;
  e.width = width;
  e.region = region;
  e.address = address;
  e.offset = offset;
  e.value = value;
  return e;
}

Event BiosByte(std::uint64_t t, std::uint32_t address, std::uint32_t value) {
  return Access(Op::kBiosRead8, t, address, value, -1, 0, 1);
}
Event Store(std::uint64_t t, std::uint32_t offset, std::uint32_t value, std::int16_t region = 1) {
  return Access(Op::kMmioWrite, t, 0xFEA00000u + offset, value, region, offset);
}

std::string Show(const Event& e) {
  return std::string(sim::OpName(e.op)) + " t=" + std::to_string(e.t_ns) + " a=" + std::to_string(e.address) +
         " o=" + std::to_string(e.offset) + " v=" + std::to_string(e.value) + " w=" + std::to_string(e.width) +
         " r=" + std::to_string(e.region) + (e.busError ? " bus-error" : "");
}

std::vector<std::string> Shown(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(Show(e));
  return out;
}

// Sequences that runs are made of and broken by: each must read back exactly as given, both as
// records and as single events.
TEST(TraceStorage, EveryAccessReadsBackAsRecordedWhateverIsPacked) {
  struct Case {
    const char* what;
    std::vector<Event> accesses;
    bool sealAfterSecond = false;  // a step mark between the second and the third access
  };
  std::vector<Event> scan;
  for (std::uint32_t k = 0; k < 40; ++k) scan.push_back(BiosByte(100 * k, 0xE0000 + 16 * k, k % 3 == 0 ? 0x5F : 0));
  std::vector<Event> download;
  for (std::uint32_t k = 0; k < 30; ++k) download.push_back(Store(5000 + 20 * k, 0x100 + 4 * k, 0xA5000000u + k));
  Event refused = BiosByte(400, 0xDFFF0, 0xFF);
  refused.busError = true;
  const std::vector<Case> cases = {
      {"a BIOS scan at a steady pace", scan},
      {"a download at a steady pace", download},
      {"a download that changes pace",
       {Store(0, 0, 1), Store(20, 4, 2), Store(40, 8, 3), Store(70, 12, 4), Store(90, 16, 5), Store(110, 20, 6)}},
      {"stores that skip a word, go back, or repeat one",
       {Store(0, 0, 1), Store(20, 4, 2), Store(40, 12, 3), Store(60, 16, 4), Store(80, 12, 5), Store(100, 12, 6)}},
      {"stores into two windows at once",
       {Store(0, 0, 1), Store(20, 4, 2, 2), Store(40, 8, 3), Store(60, 12, 4, 2), Store(80, 16, 5)}},
      {"a run cut by other accesses and a refused read",
       {BiosByte(0, 0xE0000, 1), BiosByte(100, 0xE0010, 2), refused, BiosByte(500, 0xE0020, 3),
        Access(Op::kBiosRead32, 600, 0xE0030, 0x5F32335F), BiosByte(700, 0xE0040, 4), BiosByte(800, 0xE0050, 5)}},
      {"a run cut by a step mark", scan, true},
      {"seconds between two stores", {Store(0, 0, 1), Store(5000000000ull, 4, 2), Store(10000000000ull, 8, 3)}},
      {"port readings between stores",
       {Store(0, 0, 1), Store(20, 4, 2), Access(Op::kPortIn, 40, 0x40, 0x12, -1, 0, 1),
        Access(Op::kPortIn, 1040, 0x40, 0x34, -1, 0, 1), Store(2040, 8, 3), Store(2060, 12, 4)}},
  };
  for (const Case& c : cases) {
    sim::Trace trace;
    for (std::size_t k = 0; k < c.accesses.size(); ++k) {
      if (c.sealAfterSecond && k == 2) trace.Seal();
      trace.Add(c.accesses[k]);
    }
    EXPECT_EQ(Shown(trace.events()), Shown(c.accesses)) << c.what;
    EXPECT_EQ(trace.size(), c.accesses.size()) << c.what;
    // Read as records, forwards and from the end, a record per access but port runs.
    const sim::Records records = trace.records();
    std::vector<Event> forwards, backwards;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (records[i].event.op != Op::kPortIn) forwards.push_back(records[i].event);
    }
    for (std::size_t i = records.size(); i-- > 0;) {
      if (records[i].event.op != Op::kPortIn) backwards.insert(backwards.begin(), records[i].event);
    }
    std::vector<Event> expected;
    for (const Event& e : c.accesses) {
      if (e.op != Op::kPortIn) expected.push_back(e);
    }
    EXPECT_EQ(Shown(forwards), Shown(expected)) << c.what;
    EXPECT_EQ(Shown(backwards), Shown(expected)) << c.what;
  }
}

// A device read is recorded before the device answers, and a codec read's value comes when its
// slot does, after other accesses: the value must land on that read's own record.
TEST(TraceStorage, ValuesKnownLaterLandOnTheirOwnRecord) {
  sim::Trace trace;
  for (std::uint32_t k = 0; k < 8; ++k) trace.Add(Store(20 * k, 4 * k, k));
  const std::ptrdiff_t read = trace.Add(Access(Op::kMmioRead, 200, 0xFEA00440, 0, 1, 0x440));
  const std::ptrdiff_t codec = trace.Add(Access(Op::kCodecRead, 220, 0x26, 0, -1, 0, 2));
  for (std::uint32_t k = 0; k < 8; ++k) trace.Add(Store(300 + 20 * k, 0x200 + 4 * k, 100 + k));
  trace.SetValue(read, 0x2);
  trace.SetValue(codec, 0x000F);
  const std::vector<Event>& events = trace.events();
  ASSERT_EQ(events.size(), 18u);
  EXPECT_EQ(events[8].value, 0x2u);
  EXPECT_EQ(events[9].value, 0x000Fu);
  for (std::uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(events[k].value, k);
    EXPECT_EQ(events[10 + k].value, 100 + k);
  }
}

}  // namespace
