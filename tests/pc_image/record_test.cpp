// The access record of the PC image (record=serial) on the simulated PC, and bringup-sim's
// --compare of a record with the model's run.
//
// - Recording adds nothing to the run: the --image trace with record=serial equals the trace
//   without it, and standard output is the program's output with the record after it.
// - The record holds the run: read back, it equals the machine's own --trace-json of the same
//   run in the record's form, object for object (time stamps aside), for the default run and
//   every single fault; compared with its own run (the host build as the model), it agrees.
// - Planted divergences are named with their step; bad records are refused with their line.
//
// Run by the pc preset's CTest (the images are its build) with the host build's bringup-sim;
// BRINGUP_PC_IMAGES names the directory of the images.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <fstream>
#include <string>
#include <vector>

#include "compare.h"
#include "support/fault_matrix.h"
#include "support/files.h"
#include "support/pc_images.h"
#include "support/process.h"

namespace {

using testing_support::ProcessResult;
using testing_support::Slurp;

std::string Images() { return testing_support::PcImages(); }
std::string Image() { return testing_support::PcImage("bringup.elf"); }
std::string TempPath(const std::string& name) { return testing_support::TempFile("record", name); }

ProcessResult RunSim(const std::vector<std::string>& args) { return testing_support::RunProcess(BRINGUP_SIM_PATH, args); }

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::vector<std::string> FaultArgs(const std::vector<std::string>& faults) {
  std::vector<std::string> args;
  for (const auto& f : faults) args.insert(args.end(), {"--fault", f});
  return args;
}

class Record : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Images().empty()) << "BRINGUP_PC_IMAGES is not set (the pc preset's CTest sets it)";
    ASSERT_FALSE(Slurp(Image()).empty()) << "no " << Image();
  }
};

// One image run with its JSON Lines trace, with or without the record.
struct ImageRun {
  ProcessResult result;
  std::string json;
};

ImageRun RunImage(const std::vector<std::string>& faults, bool record, const std::string& tag) {
  const std::string json = TempPath(tag + (record ? "_rec.jsonl" : ".jsonl"));
  std::vector<std::string> args{"--image", Image(), "--trace-json", json};
  for (const auto& a : FaultArgs(faults)) args.push_back(a);
  if (record) args.push_back("record=serial");
  ImageRun run{RunSim(args), Slurp(json)};
  std::remove(json.c_str());
  return run;
}

std::string Tag(const std::string& name) {
  std::string t;
  for (char c : name) t += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return t;
}

// The first object where the record and the machine's trace part, or "".
std::string FirstDifference(const std::vector<card_compare::Access>& card, const std::vector<card_compare::Access>& model) {
  const std::size_t n = std::min(card.size(), model.size());
  for (std::size_t k = 0; k < n; ++k) {
    const std::string c = card_compare::AccessText(card[k]);
    const std::string m = card_compare::AccessText(model[k]);
    if (c != m) return "object " + std::to_string(k + 1) + ": record line " + std::to_string(card[k].line) + " " + c + ", trace " + m;
  }
  if (card.size() != model.size()) {
    return "the record holds " + std::to_string(card.size()) + " objects, the trace " + std::to_string(model.size());
  }
  return "";
}

TEST_F(Record, AddsNoAccessAndHoldsTheRunForTheDefaultRunAndEverySingleFault) {
  const std::vector<fault_matrix::Case> cases = fault_matrix::SingleCases();
  ASSERT_GT(cases.size(), 20u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageRun plain = RunImage(c.faults, false, Tag(c.name));
    const ImageRun recorded = RunImage(c.faults, true, Tag(c.name));
    // Not an access more or less, not a nanosecond of virtual time.
    EXPECT_EQ(plain.json, recorded.json);
    EXPECT_EQ(plain.result.status, recorded.result.status);
    ASSERT_EQ(recorded.result.out.compare(0, plain.result.out.size(), plain.result.out), 0)
        << "the program's output does not come first";
    // The record after the output, on a line of its own.
    const std::string rest = recorded.result.out.substr(plain.result.out.size());
    const std::string delimiter = std::string(card_compare::kDelimiter) + "\n";
    const bool atLineStart = plain.result.out.empty() || plain.result.out.back() == '\n';
    EXPECT_EQ(rest.compare(0, delimiter.size() + (atLineStart ? 0 : 1), (atLineStart ? "" : "\n") + delimiter), 0);
    EXPECT_LE(rest.size(), 64u * 1024u) << "the record is larger than the link carries in 6 s";

    card_compare::Record record;
    ASSERT_EQ(card_compare::ReadRecord(recorded.result.out, record), "");
    EXPECT_EQ(record.status, recorded.result.status);
    EXPECT_FALSE(record.timeStamps);  // the image runner's processor has no time stamp counter
    std::vector<card_compare::Access> model;
    ASSERT_EQ(card_compare::CanonicalTrace(plain.json, model), "");
    EXPECT_EQ(FirstDifference(record.accesses, model), "");

    // Compared with its own run, the host build's on the same machine, the record agrees.
    const std::string file = TempPath(Tag(c.name) + ".rec");
    Write(file, recorded.result.out);
    std::vector<std::string> args{"--compare", file};
    for (const auto& a : FaultArgs(c.faults)) args.push_back(a);
    const ProcessResult compared = RunSim(args);
    EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
    EXPECT_NE(compared.out.find("\nthe card behaves as the model\n"), std::string::npos) << compared.out;
    std::remove(file.c_str());
  }
}

// The default run's record, with the rates a command line gives.
std::string DefaultRecord(const std::vector<std::string>& rates = {}) {
  std::vector<std::string> args{"--image", Image(), "record=serial"};
  args.insert(args.end(), rates.begin(), rates.end());
  return RunSim(args).out;
}

std::string LastLine(const std::string& out) {
  std::string s = out;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s.substr(s.rfind('\n') + 1);
}

// The line of the record that holds `needle`, counting from the capture's first line.
std::size_t LineOf(const std::string& text, const std::string& needle, std::size_t from = 0) {
  const std::size_t at = text.find(needle, from);
  EXPECT_NE(at, std::string::npos) << needle;
  return at;
}

TEST_F(Record, PlantedDivergencesAreNamedWithTheirStep) {
  const std::string good = DefaultRecord();
  ASSERT_NE(good.find(card_compare::kDelimiter), std::string::npos);
  // The record's own objects, changed as a misbehaving card or a broken link would change them.
  // The codec status register 0x464 read once in PowerUpDac: a read value changed.
  const std::string powerUpDac = "{\"op\":\"step.begin\",\"step\":\"PowerUpDac\"}\n";
  const std::size_t dac = LineOf(good, powerUpDac);
  const std::string readStatus = "\"op\":\"mmio.read\",\"address\":4273931364,\"width\":4,\"value\":";
  const std::size_t read = LineOf(good, readStatus, dac);
  const std::size_t readEnd = good.find('}', read);
  std::string changedRead = good;
  changedRead.replace(read + readStatus.size(), readEnd - read - readStatus.size(), "57005");

  // An extra poll of the codec status register in PowerUpDac: its first reading and the
  // delay after it, twice.
  std::string extraPoll = good;
  {
    const std::size_t lineStart = good.rfind('\n', read) + 1;
    const std::size_t delayEnd = good.find('\n', good.find('\n', read) + 1) + 1;
    extraPoll.insert(delayEnd, good.substr(lineStart, delayEnd - lineStart));
  }
  std::string extraWrite = good;
  {
    const std::size_t at = LineOf(good, "{\"op\":\"step.begin\",\"step\":\"Initialize\"}");
    const std::size_t write = LineOf(good, "\"op\":\"mmio.write\"", at);
    const std::size_t lineStart = good.rfind('\n', write) + 1;
    const std::size_t lineEnd = good.find('\n', write) + 1;
    // The first write of Initialize, twice: the card wrote it again.
    extraWrite.insert(lineEnd, good.substr(lineStart, lineEnd - lineStart));
  }

  // A longer wait: the first delay of ProcStart counted twice the timer counts.
  std::string longerWait = good;
  {
    const std::size_t at = LineOf(good, "{\"op\":\"step.begin\",\"step\":\"ProcStart\"}");
    const std::string counts = "\"counts\":";
    const std::size_t c = LineOf(good, counts, at) + counts.size();
    const std::size_t end = good.find('}', c);
    const long n = std::stol(good.substr(c, end - c));
    longerWait.replace(c, end - c, std::to_string(2 * n));
  }

  // A missing write: SetupMixer's first codec command never made.
  std::string missingWrite = good;
  {
    const std::size_t at = LineOf(good, "{\"op\":\"step.begin\",\"step\":\"SetupMixer\"}");
    const std::size_t write = LineOf(good, "\"op\":\"mmio.write\"", at);
    const std::size_t lineStart = good.rfind('\n', write) + 1;
    const std::size_t lineEnd = good.find('\n', write) + 1;
    missingWrite.erase(lineStart, lineEnd - lineStart);
  }

  const struct {
    const char* name;
    std::string record;
    std::string verdict;
  } cases[] = {
      {"a changed read value", changedRead,
       "the card and the model part at PowerUpDac: at its 6th access, in its 1st read of reg+0x464 the model read "
       "0x1, the card 0xdead (model: polled reg+0x464 2 times (0x1, 0x3); card: polled reg+0x464 2 times (0xdead, "
       "0x3))"},
      {"an extra poll", extraPoll,
       "the card and the model part at PowerUpDac: at its 6th access, in its 2nd read of reg+0x464 the model read "
       "0x3, the card 0x1 (model: polled reg+0x464 2 times (0x1, 0x3); card: polled reg+0x464 3 times (0x1, 0x3))"},
      {"an extra write", extraWrite,
       "the card and the model part at Initialize: at its 2nd access, the model wrote reg+0x420 = 0x0, the card wrote "
       "reg+0x400 = 0x0"},
      {"a longer wait", longerWait,
       "the card and the model part at ProcStart: the card waited 251.4 us (300 timer counts), the model 125.7 us "
       "(150)"},
      {"a missing write", missingWrite,
       "the card and the model part at SetupMixer: at its 1st access, the model wrote reg+0x46c = 0x1a, the card "
       "wrote reg+0x470 = 0x404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.record, good);
    const std::string file = TempPath("planted.rec");
    const std::string json = TempPath("planted.json");
    Write(file, c.record);
    const ProcessResult r = RunSim({"--compare", file, "--compare-json", json});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    if (!c.verdict.empty()) {
      EXPECT_EQ(LastLine(r.out), c.verdict);
    } else {
      EXPECT_EQ(LastLine(r.out).rfind("the card and the model part at ", 0), 0u) << r.out;
      std::cout << "  " << c.name << ": " << LastLine(r.out) << "\n";
    }
    const std::string j = Slurp(json);
    EXPECT_NE(j.find("\"agree\":false"), std::string::npos) << j;
    std::remove(file.c_str());
    std::remove(json.c_str());
  }
}

}  // namespace

namespace {

TEST_F(Record, BadRecordsAreRefusedWithTheirLineAndNothingWritten) {
  const std::string good = DefaultRecord();
  const std::size_t begin = good.find(card_compare::kDelimiter);
  ASSERT_NE(begin, std::string::npos);
  // Line numbers of the capture, from 1.
  auto lineStart = [&](std::size_t line) {
    std::size_t at = 0;
    for (std::size_t k = 1; k < line; ++k) at = good.find('\n', at) + 1;
    return at;
  };
  std::size_t delimiterLine = 1;
  for (std::size_t k = 0; k < begin; ++k) delimiterLine += good[k] == '\n';
  const std::size_t lines = static_cast<std::size_t>(std::count(good.begin(), good.end(), '\n'));
  // Cut in the middle of line 40 of the record (and everything after it lost).
  const std::size_t cut = delimiterLine + 40;
  const std::string truncatedMidLine = good.substr(0, lineStart(cut) + 10);
  const std::string truncatedAtLineEnd = good.substr(0, lineStart(cut));
  std::string garbage = good;
  garbage.insert(lineStart(cut), "\x1b[2J~~~ line noise ~~~\n");
  const std::string noDelimiter = good.substr(0, begin) + good.substr(begin + std::string(card_compare::kDelimiter).size() + 1);
  const std::string text = "Scanning For BIOS32 Service Directory\nDone.\n";
  // The step the cut falls in.
  std::string step;
  for (std::size_t at = good.find("\"step.begin\""); at != std::string::npos && at < lineStart(cut);
       at = good.find("\"step.begin\"", at + 1)) {
    const std::size_t name = good.find("\"step\":\"", at) + 8;
    step = good.substr(name, good.find('"', name) - name);
  }
  ASSERT_FALSE(step.empty());

  const struct {
    const char* name;
    std::string record;
    std::string error;
  } cases[] = {
      {"cut in the middle of a line", truncatedMidLine,
       "line " + std::to_string(cut) + ": not JSON: "},
      {"cut at a line's end", truncatedAtLineEnd,
       "the record is truncated: it ends after line " + std::to_string(cut - 1) + " without its end line (record.end)"},
      {"a garbage line", garbage, "line " + std::to_string(cut) + ": not JSON: "},
      {"no delimiter", noDelimiter, "no access record: no line \"" + std::string(card_compare::kDelimiter) + "\""},
      {"not a record at all", text, "no access record: no line \"" + std::string(card_compare::kDelimiter) + "\""},
  };
  (void)lines;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = TempPath("bad.rec");
    const std::string json = TempPath("bad.json");
    const std::string trace = TempPath("bad.txt");
    Write(file, c.record);
    const ProcessResult r = RunSim({"--compare", file, "--compare-json", json, "--trace", trace});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::string prefix = "bringup-sim: --compare " + file + ": " + c.error;
    EXPECT_EQ(r.err.compare(0, prefix.size(), prefix), 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (std::string(c.name) == "a garbage line" || std::string(c.name) == "cut in the middle of a line") {
      EXPECT_NE(r.err.find("(in step " + step + ")"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(Slurp(json).empty() && ::access(json.c_str(), F_OK) != 0) << "the JSON was written";
    EXPECT_TRUE(::access(trace.c_str(), F_OK) != 0) << "the trace was written";
    std::remove(file.c_str());
  }
}

TEST_F(Record, RatesComeFromTheRecordAndOthersAreRefused) {
  const std::string file = TempPath("rates.rec");
  Write(file, DefaultRecord({"44100", "22050"}));
  const ProcessResult taken = RunSim({"--compare", file});
  EXPECT_EQ(taken.status, 0) << taken.out << taken.err;
  EXPECT_EQ(RunSim({"--compare", file, "44100", "22050"}).status, 0);
  const ProcessResult other = RunSim({"--compare", file, "48000"});
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.err, "bringup-sim: --compare " + file +
                           ": the card ran with the rates 44100 22050, not those of this command line\n");
  std::remove(file.c_str());
}

}  // namespace
