// The step by step comparison of a card's record with the model's run (compare.h).
#include "compare.h"

#include <cstdio>
#include <cstdlib>

namespace card_compare {

namespace {

// The interval timer's clock: one count is 1e9 / 1193182 ns.
constexpr double kNsPerTimerCount = 1e9 / 1193182.0;
// A delay's time is compared loosely: a card reads the timer at its own pace, and each delay
// ends on the first reading past its length. Waits of a step differ when they are further
// apart than this many counts plus a twentieth.
constexpr std::int64_t kWaitSlackCounts = 64;
constexpr std::int64_t kWaitSlackDivisor = 20;

// Lower case without leading zeros, so equal values give equal text and can be part of a key.
std::string Hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// Switches to milliseconds at 1,000,000 ns: 1500 gives "1.5 us" and 2500000 gives "2.500 ms".
std::string Duration(std::uint64_t ns) {
  char b[32];
  if (ns >= 1000000) {
    std::snprintf(b, sizeof b, "%.3f ms", static_cast<double>(ns) / 1e6);
  } else {
    std::snprintf(b, sizeof b, "%.1f us", static_cast<double>(ns) / 1e3);
  }
  return b;
}

// The controller's windows on one side: the model names them; a card's are found from its
// configuration reads of the two base address registers (PCI BIOS function B10Ah, register
// 10h and 14h), since its BIOS placed them where it chose.
struct Windows {
  // Set once a base has been read, so that a base still at its initial 0 is not taken for a window
  // that starts at address 0.
  bool reg = false, proc = false;
  std::uint32_t regBase = 0, procBase = 0;

  // Takes a base from a successful configuration read and passes over other accesses. The low four
  // bits of a memory base register are flags, so a register reading F9000008h gives the base
  // F9000000h. A later read of the same register replaces the base.
  void Learn(const Access& a) {
    constexpr std::uint32_t kReadConfigDword = 0xB10A;
    constexpr std::uint32_t kBar0 = 0x10, kBar1 = 0x14;
    constexpr std::uint32_t kMemoryBarMask = ~0xFu;
    if (a.op != "bios.farcall" || a.carry || (a.in.eax & 0xFFFF) != kReadConfigDword) return;
    if ((a.in.edi & 0xFF) == kBar0) {
      reg = true;
      regBase = a.out.ecx & kMemoryBarMask;
    } else if ((a.in.edi & 0xFF) == kBar1) {
      proc = true;
      procBase = a.out.ecx & kMemoryBarMask;
    }
  }

  // Turns an address into a window and an offset, so that both sides compare equal wherever their
  // windows lie. No window size is known here, so the window with the highest base at or below the
  // address is taken: with reg at F8000000h and proc at FA000000h, FA000010h becomes "proc+0x10".
  // An address below the known bases stays absolute.
  std::string Name(const Access& a) const {
    if (!a.window.empty()) return a.window + "+" + Hex(a.offset);
    const bool inReg = reg && a.address >= regBase;
    const bool inProc = proc && a.address >= procBase;
    if (inReg && (!inProc || regBase >= procBase)) return "reg+" + Hex(a.address - regBase);
    if (inProc) return "proc+" + Hex(a.address - procBase);
    return Hex(a.address);
  }
};

// What one side did in one step: its accesses as compared, and its waits.
struct Item {
  std::string key;   // equal keys: the same access
  std::string text;  // for people
  int line = 0;
  bool readGroup = false;
  std::string reg;
  // Kept in full, repeats included, so that PollDifference can point at the exact read where the
  // two sides part.
  std::vector<std::uint32_t> values;  // a read group's readings, in order
  // BIOS-area reads in a row: the first and last address read, and how many reads.
  std::uint32_t biosFirst = 0;
  std::uint32_t biosLast = 0;
  std::uint32_t biosReads = 0;
};

// One outermost step, or a stretch of accesses made outside the steps. Port readings add to the
// totals here and make no item, so they do not shift the numbering of the accesses.
struct Segment {
  std::string name;
  bool ended = false;
  std::int64_t result = 0;
  int line = 0;
  std::vector<Item> items;
  // Reads in groups of two or more; a lone register read does not count as a poll.
  std::uint32_t polls = 0;
  std::uint32_t readings = 0;
  std::int64_t counts = 0;
};

// Drops a value only when it equals the one just before it, so a value that comes back is listed
// again: 1, 1, 0, 1 gives "0x1, 0x0, 0x1".
std::string Distinct(const std::vector<std::uint32_t>& values) {
  std::string s;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0 && values[k] == values[k - 1]) continue;
    s += (s.empty() ? "" : ", ") + Hex(values[k]);
  }
  return s;
}

// Rebuilds both strings from the readings and must run again after each one added. Readings 1, 1,
// 0 of reg+0x10 give the key "read reg+0x10 3 [0x1, 0x0]": the number of reads and the order of
// values count, but not how long each value lasted.
void Describe(Item& item) {
  const std::size_t n = item.values.size();
  item.key = "read " + item.reg + " " + std::to_string(n) + " [" + Distinct(item.values) + "]";
  item.text = n == 1 ? "read " + item.reg + " = " + Hex(item.values[0])
                     : "polled " + item.reg + " " + std::to_string(n) + " times (" + Distinct(item.values) + ")";
}

// Leaves out ds and es, so a difference in those two does not show in a BIOS call's text or its
// key.
std::string RegsText(const Regs& r) {
  char b[128];
  std::snprintf(b, sizeof b, "eax=%08x ebx=%08x ecx=%08x edx=%08x esi=%08x edi=%08x", r.eax, r.ebx, r.ecx, r.edx, r.esi,
                r.edi);
  return b;
}

// The heap blocks whose physical address the program took (the audio block): each side's
// heap places them where it can, so a value written that points into one is compared as
// where it points in the 4 KB page inside the block (or in the block).
struct Blocks {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;  // address, size

  // Returns an empty string for a value outside the recorded blocks. The lower bound is tested
  // first, as the unsigned subtraction after it would wrap. For a block at 12340h of 2000h bytes
  // the page starts at 13000h, the next 4 KB boundary: 13010h gives "PAGE+0x10", while 12350h,
  // which lies before the page, gives "BLOCK+0x10".
  std::string Name(std::uint32_t value) const {
    constexpr std::uint32_t kPage = 4096;
    for (const auto& [address, size] : blocks) {
      if (value < address || value - address >= size) continue;
      const std::uint32_t page = (address + kPage - 1) & ~(kPage - 1);
      if (value >= page && value - page < kPage) return "PAGE+" + Hex(value - page);
      return "BLOCK+" + Hex(value - address);
    }
    return "";
  }
};

// Makes the item for an access that stands alone. A branch sets its own key only where the text
// holds something that may differ between the sides without being a difference; otherwise the text
// becomes the key, and rewording it changes what is compared.
Item Exact(const Access& a, const Windows& w, const Blocks& blocks) {
  Item it;
  it.line = a.line;
  const std::string& op = a.op;
  if (op == "mmio.write") {
    it.text = "wrote " + w.Name(a) + " = " + Hex(a.value);
    // The key holds the place inside the block and the text keeps the raw value, so two heaps that
    // placed the block differently still match while a reader sees what was written.
    if (const std::string in = blocks.Name(a.value); !in.empty()) {
      it.key = "wrote " + w.Name(a) + " = " + in;
      it.text += " (" + in + " of the audio page)";
    }
  } else if (op == "mmio.write.run") {
    it.text = "stored " + std::to_string(a.count) + " words from " + w.Name(a) + " on, " + std::to_string(a.stride) +
              " bytes apart, crc32 " + Hex(a.crc);
  } else if (op == "bios.read8.run") {
    it.text = "scanned the BIOS area from " + Hex(a.address) + ": " + std::to_string(a.count) + " byte reads " +
              std::to_string(a.stride) + " bytes apart";
  } else if (op == "bios.read8" || op == "bios.read32") {
    it.text = "read the BIOS area's " + std::string(op == "bios.read8" ? "byte" : "dword") + " at " + Hex(a.address) +
              " = " + Hex(a.value);
  } else if (op == "bios.farcall" || op == "bios.int1a") {
    it.text = (op == "bios.farcall" ? "called the BIOS at " + Hex(a.entry) : std::string("made interrupt 1Ah")) + " with " +
              RegsText(a.in) + ", out " + RegsText(a.out) + (a.carry ? ", carry set" : ", carry clear");
    // The PCI BIOS's find device (B102h) answering 86h: no such function on that PC.
    constexpr std::uint32_t kFindDevice = 0xB102;
    constexpr std::uint32_t kDeviceNotFound = 0x86;
    // The BIOS returns its status in AH, bits 8 to 15 of eax: 8602h there gives 86h. The note
    // becomes part of the key too, as this branch sets none.
    if (op == "bios.farcall" && (a.in.eax & 0xFFFF) == kFindDevice && a.carry && ((a.out.eax >> 8) & 0xFF) == kDeviceNotFound) {
      char b[96];
      std::snprintf(b, sizeof b, " (device not found: no function %04x:%04x on that PC)", a.in.edx & 0xFFFF,
                    a.in.ecx & 0xFFFF);
      it.text += b;
    }
  } else if (op == "heap.new") {
    // The size appears in the text alone; the key tells just whether the heap granted the request.
    it.key = std::string("heap ") + (a.granted ? "granted" : "refused");
    it.text = "asked the heap for " + std::to_string(a.size) + " bytes (" + (a.granted ? "granted" : "refused") + ")";
  } else if (op == "phys.addr") {
    it.key = "physical address of " + std::to_string(a.size) + " bytes";
    it.text = "took the physical address of " + std::to_string(a.size) + " bytes";
  } else {
    it.text = AccessText(a);
  }
  // Must come before the bus error mark below: a key holding nothing but the mark would no longer
  // be empty and would miss the text.
  if (it.key.empty()) it.key = it.text;
  if (a.busError) {
    it.key += " (bus error)";
    it.text += " (no device answered)";
  }
  return it;
}

// Cuts one side's accesses into segments in a single pass. Windows and blocks carry over from step
// to step, since an address learned in one step is used in later ones. Nested steps are folded
// into the outermost one, and accesses between steps get a segment of their own.
std::vector<Segment> Segments(const std::vector<Access>& accesses) {
  std::vector<Segment> out;
  Windows windows;
  Blocks blocks;
  int depth = 0;
  bool open = false;  // the last segment takes accesses
  // Gives the segment that takes the next access, opening a "BringupMain" one when no step is
  // running. It counts as ended with result 0, as no end mark will come for it. The reference
  // holds until the next segment is added, so it is fetched anew for each access.
  auto current = [&](int line) -> Segment& {
    if (!open) {
      out.push_back(Segment{});
      out.back().name = "BringupMain";
      out.back().ended = true;
      out.back().line = line;
      open = true;
    }
    return out.back();
  };
  // These two say whether the last item can still grow. They are cleared at the start and end of
  // an outermost step, so a group does not reach across steps.
  bool lastWasRead = false;
  bool lastWasBios = false;
  for (const Access& a : accesses) {
    windows.Learn(a);
    if (a.op == "step.begin") {
      // Only the outermost begin opens a segment; the marks of a nested step change nothing but
      // the depth.
      if (depth++ == 0) {
        out.push_back(Segment{});
        out.back().name = a.step;
        out.back().line = a.line;
        open = true;
        lastWasRead = false;
        lastWasBios = false;
      }
      continue;
    }
    if (a.op == "step.end") {
      // An end mark without a begin is ignored. While a step is open no other segment can be
      // added, so the last one is the step that ends here.
      if (depth > 0 && --depth == 0) {
        out.back().ended = true;
        out.back().result = a.result;
        open = false;
        lastWasRead = false;
        lastWasBios = false;
      }
      continue;
    }
    Segment& s = current(a.line);
    // Leaves both flags alone, so a loop that reads the timer between two reads of a register
    // still forms one read group.
    if (a.op == "port.in.run" || a.op == "port.in") {
      // Two byte reads make one timer reading: a run of 10 byte reads adds 5, and a single one
      // adds none.
      s.readings += a.count / 2;
      s.counts += a.counts;
      continue;
    }
    // A read that ended in a bus error is left to Exact, so its value does not mix with real
    // readings and it ends the group before it.
    if (a.op == "mmio.read" && !a.busError) {
      lastWasBios = false;
      const std::string reg = windows.Name(a);
      // Another register starts a new item, so reads of A, B and A again give three.
      if (lastWasRead && !s.items.empty() && s.items.back().readGroup && s.items.back().reg == reg) {
        s.items.back().values.push_back(a.value);
        Describe(s.items.back());
        continue;
      }
      Item it;
      it.readGroup = true;
      it.reg = reg;
      it.line = a.line;
      it.values.push_back(a.value);
      Describe(it);
      s.items.push_back(it);
      lastWasRead = true;
      continue;
    }
    lastWasRead = false;
    // The BIOS area's bytes are the PC's BIOS, not the card: reads of it in a row (a scan and
    // the checks of what it found) are one item, compared by where they began and ended.
    if (a.op == "bios.read8" || a.op == "bios.read8.run" || a.op == "bios.read32") {
      // The address of the run's last read: 4 reads from E0000h, 16 bytes apart, end at E0030h.
      const std::uint32_t last = a.address + (a.count > 1 ? (a.count - 1) * a.stride : 0);
      const std::uint32_t reads = a.count > 1 ? a.count : 1;
      // Single reads and packed runs extend the same item, so the two sides match however their
      // reads were packed.
      if (lastWasBios && !s.items.empty()) {
        Item& it = s.items.back();
        it.biosLast = last;
        it.biosReads += reads;
      } else {
        Item it;
        it.line = a.line;
        it.biosFirst = a.address;
        it.biosLast = last;
        it.biosReads = reads;
        s.items.push_back(it);
      }
      Item& it = s.items.back();
      // The number of reads is left to the text; two scans with the same first and last address
      // are equal even if one took more reads.
      it.key = "read the BIOS area from " + Hex(it.biosFirst) + " to " + Hex(it.biosLast);
      it.text = it.key + " (" + std::to_string(it.biosReads) + " reads)";
      lastWasBios = true;
      continue;
    }
    lastWasBios = false;
    // Recorded here so that later writes of an address inside the block can be named by
    // Blocks::Name.
    if (a.op == "phys.addr") blocks.blocks.emplace_back(a.address, a.size);
    s.items.push_back(Exact(a, windows, blocks));
  }
  // Done at the end, when the groups have their final size: groups of 1, 5 and 3 reads give 8
  // polls.
  for (Segment& s : out) {
    for (const Item& it : s.items) {
      if (it.readGroup && it.values.size() > 1) s.polls += static_cast<std::uint32_t>(it.values.size());
    }
  }
  return out;
}

// Numbers ending in 11, 12 or 13 keep "th": 21 gives "21st" but 111 gives "111th".
std::string Ordinal(std::size_t n) {
  const char* suffix = "th";
  if (n % 100 < 11 || n % 100 > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

// Two read groups of one register that differ: where their readings part.
std::string PollDifference(const Item& card, const Item& model) {
  // When one side polled longer, the readings may part where its value lasted: model 1, 1, 0
  // against card 1, 1, 1, 0 is reported at the 3rd read.
  const std::size_t n = std::min(card.values.size(), model.values.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (card.values[k] != model.values[k]) {
      return "in its " + Ordinal(k + 1) + " read of " + model.reg + " the model read " + Hex(model.values[k]) +
             ", the card " + Hex(card.values[k]) + " (model: " + model.text + "; card: " + card.text + ")";
    }
  }
  // Reached when one side's readings are the beginning of the other's. Cutting the card's text
  // after its first space drops the verb, which the model's half of the sentence has already
  // given.
  return "the model " + model.text + ", the card " + card.text.substr(card.text.find(' ') + 1);
}

// Fills the row and reports the first difference found, testing in order: presence, name,
// accesses, result, waiting time. At most one of the two pointers may be null, as the name is
// taken from whichever side is there.
void CompareSegments(const Segment* card, const Segment* model, StepRow& row) {
  row.step = model != nullptr ? model->name : card->name;
  row.onCard = card != nullptr;
  row.inModel = model != nullptr;
  auto result = [](const Segment* s) { return s == nullptr ? std::string("") : s->ended ? std::to_string(s->result) : "-"; };
  row.cardResult = result(card);
  row.modelResult = result(model);
  // Negative counts become 0 and the half rounds to the nearest nanosecond: 1193 counts give
  // 999847 ns.
  auto ns = [](std::int64_t counts) { return static_cast<std::uint64_t>(static_cast<double>(counts < 0 ? 0 : counts) * kNsPerTimerCount + 0.5); };
  if (card != nullptr) {
    row.cardPolls = card->polls;
    row.cardWaitNs = ns(card->counts);
    row.cardReadings = card->readings;
    row.cardLine = card->line;
  }
  if (model != nullptr) {
    row.modelPolls = model->polls;
    row.modelWaitNs = ns(model->counts);
    row.modelReadings = model->readings;
  }
  auto differ = [&](const std::string& text, int line) {
    row.same = false;
    row.difference = text;
    if (line != 0) row.cardLine = line;
  };
  if (card == nullptr) return differ("the card's run ended before this step", 0);
  if (model == nullptr) return differ("the model's run ended before this step, the card ran " + card->name, 0);
  if (card->name != model->name) return differ("the card ran " + card->name + " here, the model " + model->name, card->line);
  const std::size_t n = std::min(card->items.size(), model->items.size());
  for (std::size_t k = 0; k < n; ++k) {
    const Item& c = card->items[k];
    const Item& m = model->items[k];
    if (c.key == m.key) continue;
    // The number counts items from 1, so a whole polling loop or BIOS scan is one access here.
    const std::string where = "at its " + Ordinal(k + 1) + " access, ";
    if (c.readGroup && m.readGroup && c.reg == m.reg) return differ(where + PollDifference(c, m), c.line);
    return differ(where + "the model " + m.text + ", the card " + c.text, c.line);
  }
  // The shared items were equal, so n is the shorter side's length and item n of the longer side
  // is the first one without a partner.
  if (card->items.size() < model->items.size()) {
    return differ("after " + std::to_string(n) + " accesses the card made no more, the model " + model->items[n].text,
                  0);
  }
  if (card->items.size() > model->items.size()) {
    return differ("after the model's " + std::to_string(n) + " accesses the card " + card->items[n].text,
                  card->items[n].line);
  }
  if (card->ended != model->ended || card->result != model->result) {
    auto said = [](const Segment* s) { return s->ended ? "returned " + std::to_string(s->result) : std::string("did not return"); };
    return differ("the step " + said(card) + " on the card and " + said(model) + " in the model", 0);
  }
  // The tolerance grows with the model's wait: for 1193 counts it is 64 + 59 = 123, so the card
  // may show 1070 to 1316.
  const std::int64_t slack = kWaitSlackCounts + model->counts / kWaitSlackDivisor;
  if (std::llabs(card->counts - model->counts) > slack) {
    return differ("the card waited " + Duration(row.cardWaitNs) + " (" + std::to_string(card->counts) +
                      " timer counts), the model " + Duration(row.modelWaitNs) + " (" + std::to_string(model->counts) +
                      ")",
                  0);
  }
}

// Bytes from 20h up pass unchanged, apart from the quote and the backslash, which keeps UTF-8 text
// whole. The unsigned cast matters: where char is signed, bytes above 7Fh would be negative and be
// escaped as control characters.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace

// Pairs the segments by position, with no attempt to line them up again after a step that one side
// lacks. The longer side's extra segments are compared with null, so each still gets a row.
Comparison Compare(const Record& card, const std::vector<Access>& model, int modelStatus) {
  Comparison c;
  c.cardStatus = card.status;
  c.modelStatus = modelStatus;
  const std::vector<Segment> cs = Segments(card.accesses);
  const std::vector<Segment> ms = Segments(model);
  const std::size_t n = std::max(cs.size(), ms.size());
  for (std::size_t k = 0; k < n; ++k) {
    StepRow row;
    CompareSegments(k < cs.size() ? &cs[k] : nullptr, k < ms.size() ? &ms[k] : nullptr, row);
    // Only the first differing step sets the verdict; the later rows are still compared and kept
    // for the table.
    if (!row.same && c.agree) {
      c.agree = false;
      c.partedAt = row.step;
      c.difference = row.difference;
    }
    c.rows.push_back(row);
  }
  // The exit status decides only when the steps agreed, so it does not hide an earlier and more
  // telling difference.
  if (c.agree && card.status != modelStatus) {
    c.agree = false;
    c.partedAt = "the end";
    c.difference = "the card's program ended with status " + std::to_string(card.status) + ", the model's with " +
                   std::to_string(modelStatus);
  }
  return c;
}

std::string Verdict(const Comparison& c) {
  return c.agree ? "the card behaves as the model" : "the card and the model part at " + c.partedAt + ": " + c.difference;
}

std::string ComparisonTable(const Comparison& c, const Record& card, const std::string& file) {
  std::string out = "the card's record " + file + ": " + card.tool + " " + card.version + " on " + card.processor +
                    ", rates";
  for (const auto& r : card.rates) out += " " + r;
  if (card.rates.empty()) out += " (default)";
  out += card.timeStamps ? ", time stamps at " + std::to_string(card.tscHz) + " Hz" : ", no time stamps";
  out += ", status " + std::to_string(card.status) + "\n\n";
  char line[512];
  // The two heading lines and the rows below use the same column widths; change them together or
  // the columns no longer line up.
  std::snprintf(line, sizeof line, "%-22s %-7s %-11s %-13s %-25s %s\n", "step", "", "result", "polls",
                "waits", "timer readings");
  out += line;
  std::snprintf(line, sizeof line, "%-22s %-7s %-11s %-13s %-25s %s\n", "", "", "card/model", "card/model",
                "card / model", "card/model");
  out += line;
  for (const StepRow& r : c.rows) {
    const std::string result = (r.onCard ? r.cardResult : "none") + "/" + (r.inModel ? r.modelResult : "none");
    const std::string polls = std::to_string(r.cardPolls) + "/" + std::to_string(r.modelPolls);
    const std::string waits = Duration(r.cardWaitNs) + " / " + Duration(r.modelWaitNs);
    const std::string readings = std::to_string(r.cardReadings) + "/" + std::to_string(r.modelReadings);
    // A side without this step shows "none" as its result and zeros in the other columns.
    std::snprintf(line, sizeof line, "%-22s %-7s %-11s %-13s %-25s %s\n", r.step.c_str(), r.same ? "same" : "DIFFERS",
                  result.c_str(), polls.c_str(), waits.c_str(), readings.c_str());
    out += line;
    if (!r.same) {
      // Appended to the string directly, so a long difference is not cut at the line buffer's
      // size.
      out += "    " + r.difference;
      if (r.cardLine != 0) out += " (record line " + std::to_string(r.cardLine) + ")";
      out += "\n";
    }
  }
  out += "\n" + Verdict(c) + "\n";
  return out;
}

// Builds the object by hand, so text from the record goes through JsonString while numbers and
// true, false or null are written bare.
std::string ComparisonJson(const Comparison& c, const Record& card, const std::string& file) {
  std::string out = "{\"record\":" + JsonString(file) + ",\"tool\":" + JsonString(card.tool) +
                    ",\"version\":" + JsonString(card.version) + ",\"processor\":" + JsonString(card.processor) +
                    ",\"rates\":[";
  for (std::size_t k = 0; k < card.rates.size(); ++k) out += (k > 0 ? "," : "") + JsonString(card.rates[k]);
  out += std::string("],\"time_stamps\":") + (card.timeStamps ? "true" : "false");
  out += ",\"agree\":" + std::string(c.agree ? "true" : "false");
  out += ",\"parted_at\":" + (c.agree ? std::string("null") : JsonString(c.partedAt));
  out += ",\"difference\":" + (c.agree ? std::string("null") : JsonString(c.difference));
  out += ",\"card_status\":" + std::to_string(c.cardStatus) + ",\"model_status\":" + std::to_string(c.modelStatus);
  out += ",\"steps\":[";
  for (std::size_t k = 0; k < c.rows.size(); ++k) {
    const StepRow& r = c.rows[k];
    if (k > 0) out += ",";
    out += "{\"step\":" + JsonString(r.step) + ",\"same\":" + (r.same ? "true" : "false");
    // A side that did not run the step is null as a whole; one that began it without finishing has
    // an object whose result is null.
    out += ",\"card\":" + (r.onCard ? "{\"result\":" + (r.cardResult == "-" ? std::string("null") : r.cardResult) +
                                         ",\"polls\":" + std::to_string(r.cardPolls) +
                                         ",\"wait_ns\":" + std::to_string(r.cardWaitNs) +
                                         ",\"timer_readings\":" + std::to_string(r.cardReadings) + "}"
                                   : std::string("null"));
    out += ",\"model\":" + (r.inModel ? "{\"result\":" + (r.modelResult == "-" ? std::string("null") : r.modelResult) +
                                           ",\"polls\":" + std::to_string(r.modelPolls) +
                                           ",\"wait_ns\":" + std::to_string(r.modelWaitNs) +
                                           ",\"timer_readings\":" + std::to_string(r.modelReadings) + "}"
                                     : std::string("null"));
    out += ",\"difference\":" + (r.same ? std::string("null") : JsonString(r.difference));
    // A matching row also holds a line, that of its step's beginning, so the line is given only
    // when the row differs.
    out += ",\"record_line\":" + (r.cardLine != 0 && !r.same ? std::to_string(r.cardLine) : std::string("null")) + "}";
  }
  out += "]}\n";
  return out;
}

}  // namespace card_compare
