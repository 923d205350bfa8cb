// The PC image on the simulated PC (bringup-sim --image) against the host build on the same
// machine: standard output and exit status byte for byte, and the text trace, the JSON Lines
// trace, the state and the waveform record for record after one normalisation, for the default
// run, every single fault of the catalogue and the command-line cases (the image's standard
// output taken as the program's bytes between the runtime's title line and its verdict; the
// verdicts are tested in user_view_test.cpp). Then the PC runtime's own
// images under --image, what the machine does when the guest goes wrong, and bad images.
//
// The normalisation: the audio block comes from the image's own heap, so its address (the
// `phys.addr` record) and the page inside it (the processor word 0x0C8 in the state) differ
// between the builds. In every record, a number equal to the block's address reads "BLOCK"
// and a number inside the 4 KB page reads "PAGE+offset" (hexadecimal, decimal, and a VCD's
// binary values), times excepted. And the size an allocation asks of the heap is the object's size in each
// build's ABI (a pointer is 8 bytes on the host, 4 on the PC): the heap's records read SIZE
// (the audio block's size stays in its `phys.addr` record). Nothing else is rewritten.
//
// Run by the pc preset's CTest (the images are its build) with the host build's bringup-sim;
// BRINGUP_PC_IMAGES names the directory of the images.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "driver/bringup_main.h"
#include "elf_image.h"
#include "faults.h"
#include "hw/hw.h"
#include "options.h"
#include "pci/bios32.h"
#include "platform/runtime.h"
#include "pc_image_run.h"
#include "sim/pc.h"
#include "support/program_firmware.h"
#include "support/fault_matrix.h"
#include "support/files.h"
#include "support/pc_images.h"
#include "support/process.h"
#include "support/user_view.h"

namespace {

using ProgramResult = testing_support::ProcessResult;
using testing_support::Slurp;

std::string Images() { return testing_support::PcImages(); }
std::string Image(const std::string& name) { return testing_support::PcImage(name); }
std::string TempPath(const std::string& name) { return testing_support::TempFile("pc_image", name); }

ProgramResult RunSim(const std::vector<std::string>& args) {
  return testing_support::RunProcess(BRINGUP_SIM_PATH, args);
}

class PcImage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Images().empty()) << "BRINGUP_PC_IMAGES is not set (the pc preset's CTest sets it)";
    ASSERT_FALSE(Slurp(Image("bringup.elf")).empty()) << "no " << Image("bringup.elf");
  }
};

// ---- One run of each build with every output ----------------------------------------------

struct Outputs {
  ProgramResult result;
  std::string trace, json, state, vcd, timeline;
};

Outputs RunWithOutputs(bool image, const std::vector<std::string>& faults, const std::vector<std::string>& rates,
                       const std::string& tag) {
  const std::string base = TempPath(tag + (image ? "_image" : "_host"));
  std::vector<std::string> args;
  if (image) args = {"--image", Image("bringup.elf")};
  for (const auto& f : faults) args.insert(args.end(), {"--fault", f});
  const std::vector<std::string> files = {base + ".trace", base + ".jsonl", base + ".state", base + ".vcd", base + ".svg"};
  args.insert(args.end(), {"--trace", files[0], "--trace-json", files[1], "--state", files[2], "--vcd", files[3],
                           "--timeline", files[4], "--"});
  args.insert(args.end(), rates.begin(), rates.end());
  Outputs o;
  o.result = RunSim(args);
  std::string* texts[] = {&o.trace, &o.json, &o.state, &o.vcd, &o.timeline};
  for (std::size_t i = 0; i < files.size(); ++i) {
    *texts[i] = Slurp(files[i]);
    std::remove(files[i].c_str());
  }
  return o;
}

// ---- The normalisation ----------------------------------------------------------------------

struct AudioBlock {
  bool known = false;
  std::uint64_t block = 0;
  bool hasPage = false;
  std::uint64_t page = 0;
};

constexpr std::uint64_t kPageSize = 4096;

// The number after `key` in `text` from `from` on, if there is one.
bool NumberAfter(const std::string& text, std::size_t from, const std::string& key, std::uint64_t& v) {
  const std::size_t at = from == std::string::npos ? from : text.find(key, from);
  if (at == std::string::npos) return false;
  v = std::strtoull(text.c_str() + at + key.size(), nullptr, 10);
  return true;
}

AudioBlock FindAudioBlock(const Outputs& o) {
  AudioBlock a;
  a.known = NumberAfter(o.json, o.json.find("\"op\":\"phys.addr\""), "\"address\":", a.block);
  a.hasPage = NumberAfter(o.state, o.state.find("\"0x0c8\": "), "\"value\": ", a.page) && a.page != 0;
  return a;
}

std::string Hex(std::uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

bool WordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The number token (0xHEX, bBINARY or DECIMAL, standing alone as a word) at `at`: its length,
// and its value in `v` (false when it is wider than 64 bits).
std::size_t NumberAt(const std::string& line, std::size_t at, std::uint64_t& v, bool& fits) {
  auto run = [&](std::size_t from, const char* digits) {
    std::size_t end = from;
    while (end < line.size() && std::strchr(digits, line[end]) != nullptr && line[end] != '\0') ++end;
    return end;
  };
  int base = 10;
  std::size_t digitsFrom = at;
  std::size_t end;
  if (line.compare(at, 2, "0x") == 0 && run(at + 2, "0123456789abcdefABCDEF") > at + 2) {
    base = 16;
    digitsFrom = at + 2;
    end = run(digitsFrom, "0123456789abcdefABCDEF");
  } else if (line[at] == 'b' && run(at + 1, "01") > at + 1) {
    base = 2;
    digitsFrom = at + 1;
    end = run(digitsFrom, "01");
  } else {
    end = run(at, "0123456789");
  }
  if (end == at || (end < line.size() && WordChar(line[end]))) return 0;
  fits = true;
  v = 0;
  for (std::size_t k = digitsFrom; k < end; ++k) {
    const char c = line[k];
    const std::uint64_t d = c <= '9' ? static_cast<std::uint64_t>(c - '0') : static_cast<std::uint64_t>((c | 0x20) - 'a' + 10);
    if (v > (UINT64_MAX - d) / static_cast<std::uint64_t>(base)) fits = false;
    v = v * static_cast<std::uint64_t>(base) + d;
  }
  return end - at;
}

// The size an allocation asks for is the object's size in each build's ABI (a pointer is 8
// bytes on the host, 4 on the PC): the heap's records carry SIZE instead.
void NormaliseAllocationSize(std::string& line) {
  for (const char* key : {"heap: new of ", "\"op\":\"heap.new\",\"size\":", "the heap refused a block of "}) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos) continue;
    const std::size_t from = at + std::strlen(key);
    std::size_t to = from;
    while (to < line.size() && std::isdigit(static_cast<unsigned char>(line[to])) != 0) ++to;
    if (to > from) line.replace(from, to - from, "SIZE");
  }
}

std::vector<std::string> Normalise(const std::string& text, const AudioBlock& a) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    NormaliseAllocationSize(line);
    if (!a.known && !a.hasPage) {
      lines.push_back(line);
      continue;
    }
    std::string out;
    std::size_t at = 0;
    while (at < line.size()) {
      std::uint64_t v = 0;
      bool fits = false;
      const std::size_t length = at > 0 && WordChar(line[at - 1]) ? 0 : NumberAt(line, at, v, fits);
      if (length == 0) {
        out += line[at++];
        continue;
      }
      // Times are never addresses: a VCD's "#T", a JSON record's "t_ns" and the state's
      // "virtual_time_ns".
      for (const char* time : {"#", "\"t_ns\":", "\"virtual_time_ns\": "}) {
        const std::size_t n = std::strlen(time);
        if (out.size() >= n && out.compare(out.size() - n, n, time) == 0) fits = false;
      }
      if (fits && a.known && v == a.block) {
        out += "BLOCK";
      } else if (fits && a.hasPage && v >= a.page && v < a.page + kPageSize) {
        out += "PAGE+" + Hex(v - a.page);
      } else {
        out += line.substr(at, length);
      }
      at += length;
    }
    lines.push_back(out);
  }
  return lines;
}

// Empty when the two texts agree record for record after the normalisation; otherwise the
// first differing record of each side.
std::string FirstDifference(const std::string& what, const std::string& host, const AudioBlock& hostBlock,
                            const std::string& image, const AudioBlock& imageBlock) {
  const std::vector<std::string> h = Normalise(host, hostBlock);
  const std::vector<std::string> i = Normalise(image, imageBlock);
  std::size_t n = 0;
  while (n < h.size() && n < i.size() && h[n] == i[n]) ++n;
  if (n == h.size() && n == i.size()) return "";
  auto record = [&](const std::vector<std::string>& v) { return n < v.size() ? v[n] : std::string("<end>"); };
  return what + " differs at record " + std::to_string(n + 1) + ":\n  host:  " + record(h) + "\n  image: " + record(i);
}

// Both builds' runs of one case, compared.
void ExpectAgreement(const std::string& name, const std::vector<std::string>& faults,
                     const std::vector<std::string>& rates) {
  SCOPED_TRACE(name);
  const Outputs host = RunWithOutputs(false, faults, rates, "h");
  const Outputs image = RunWithOutputs(true, faults, rates, "i");
  // The image's serial console carries the runtime's title line and verdict around the
  // program's bytes, which must be the host build's.
  const testing_support::UserViewParts parts = testing_support::SplitUserView(image.result.out);
  EXPECT_TRUE(parts.ok) << image.result.out;
  EXPECT_EQ(parts.program, host.result.out);
  EXPECT_EQ(image.result.status, host.result.status);
  EXPECT_EQ(image.result.err, host.result.err);
  ASSERT_FALSE(host.trace.empty());
  ASSERT_FALSE(image.trace.empty());
  const AudioBlock hb = FindAudioBlock(host);
  const AudioBlock ib = FindAudioBlock(image);
  EXPECT_EQ(hb.known, ib.known);
  EXPECT_EQ(hb.hasPage, ib.hasPage);
  EXPECT_EQ(FirstDifference("the text trace", host.trace, hb, image.trace, ib), "");
  EXPECT_EQ(FirstDifference("the JSON Lines trace", host.json, hb, image.json, ib), "");
  EXPECT_EQ(FirstDifference("the state", host.state, hb, image.state, ib), "");
  EXPECT_EQ(FirstDifference("the VCD", host.vcd, hb, image.vcd, ib), "");
  EXPECT_EQ(FirstDifference("the timeline", host.timeline, hb, image.timeline, ib), "");
}

TEST_F(PcImage, DefaultRunAndEverySingleFaultAgreeWithTheHostBuild) {
  const std::vector<fault_matrix::Case> cases = fault_matrix::SingleCases();
  ASSERT_GT(cases.size(), 20u);
  for (const auto& c : cases) ExpectAgreement(c.name, c.faults, {});
}

TEST_F(PcImage, CommandLinesAgreeWithTheHostBuild) {
  const struct {
    const char* name;
    std::vector<std::string> rates;
  } cases[] = {
      {"no argument", {}},
      {"one argument", {"44100"}},
      {"two arguments", {"44100", "22050"}},
      {"three arguments", {"44100", "22050", "8000"}},
      {"a plus sign", {"+8000"}},
      {"a unit after the digits", {"8000Hz"}},
      {"no digits", {"abc"}},
      {"a negative rate", {"-8000"}},
      {"a rate that wraps to 44100", {"4295011396"}},
      {"a refused capture rate", {"5333"}},
      {"a refused playback rate", {"48000", "70000"}},
  };
  for (const auto& c : cases) ExpectAgreement(c.name, {}, c.rates);
}

// The comparison is not blind: runs that differ are told apart at their first differing
// record, and the normalisation leaves every other record as it was.
TEST_F(PcImage, ComparisonShowsTheFirstDifferingRecordAndNormalisesOnlyTheAudioBlock) {
  const Outputs host = RunWithOutputs(false, {}, {"44100", "22050"}, "h");
  const Outputs image = RunWithOutputs(true, {}, {"44100", "22050"}, "i");
  const AudioBlock hb = FindAudioBlock(host);
  const AudioBlock ib = FindAudioBlock(image);
  ASSERT_TRUE(hb.known && hb.hasPage && ib.known && ib.hasPage);
  EXPECT_NE(hb.block, ib.block) << "the image's heap is its own";

  // Unnormalised, exactly the audio block's record and the two page words differ.
  const std::vector<std::string> rawHost = Normalise(host.trace, AudioBlock{});
  const std::vector<std::string> rawImage = Normalise(image.trace, AudioBlock{});
  ASSERT_EQ(rawHost.size(), rawImage.size());
  std::vector<std::string> differing;
  for (std::size_t n = 0; n < rawHost.size(); ++n) {
    if (rawHost[n] != rawImage[n]) differing.push_back(rawImage[n]);
  }
  ASSERT_EQ(differing.size(), 3u);
  EXPECT_NE(differing[0].find("heap: block of 8191 bytes"), std::string::npos) << differing[0];
  EXPECT_NE(differing[1].find("audio page first half"), std::string::npos) << differing[1];
  EXPECT_NE(differing[2].find("audio page second half"), std::string::npos) << differing[2];

  // A run of the image with another rate is a difference, reported where it begins.
  const Outputs other = RunWithOutputs(true, {}, {"44100", "8000"}, "o");
  const std::string diff = FirstDifference("the text trace", host.trace, hb, other.trace, FindAudioBlock(other));
  EXPECT_NE(diff.find("differs at record"), std::string::npos) << diff;
  EXPECT_NE(diff.find("host:  W 4"), std::string::npos) << diff;
  EXPECT_NE(diff.find("image: W 4"), std::string::npos) << diff;
}

// ---- Step marks: the image's symbol hooks against the host build's link-time seam ----------

struct Mark {
  std::string step;
  bool end;
  std::int64_t result;
  std::uint64_t t_ns;
  std::size_t eventIndex;
  bool operator==(const Mark&) const = default;
};

std::vector<Mark> Marks(const sim::Machine& m) {
  std::vector<Mark> marks;
  for (const sim::StepMark& s : m.stepMarks()) marks.push_back({s.step, s.end, s.result, s.t_ns, s.eventIndex});
  return marks;
}

std::string Describe(const std::vector<Mark>& marks) {
  std::string text;
  for (const Mark& m : marks) {
    text += m.step + (m.end ? " end " + std::to_string(m.result) : " begin") + " @" + std::to_string(m.t_ns) + "#" +
            std::to_string(m.eventIndex) + "\n";
  }
  return text;
}

// Standard output goes to /dev/null while the bring-up runs in this process.
class QuietStdout {
 public:
  QuietStdout() : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    std::FILE* null = std::fopen("/dev/null", "w");
    ::dup2(::fileno(null), STDOUT_FILENO);
    std::fclose(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

std::unique_ptr<sim::SimulatedPc> PoweredPc(const std::vector<std::string>& faultNames) {
  std::vector<bringup_sim::FaultRequest> requests;
  for (const auto& f : faultNames) requests.push_back(bringup_sim::ParseFaultRequest(f));
  std::vector<bringup_sim::Fault> faults;
  EXPECT_EQ(bringup_sim::CheckFaults(requests, faults), "");
  auto pc = std::make_unique<sim::SimulatedPc>(testing_support::ProgramLayout());
  bringup_sim::ApplyFaults(faults, *pc);
  pc->PowerOn();
  return pc;
}

TEST_F(PcImage, StepMarksAgreeWithTheHostBuildsSeam) {
  pc_image::ElfImage image;
  ASSERT_EQ(pc_image::ReadElfImage(Image("bringup.elf"), pc_image::MachineRam(), image), "");
  std::FILE* null = std::fopen("/dev/null", "w");
  for (const auto& c : fault_matrix::SingleCases()) {
    SCOPED_TRACE(c.name);
    // As a new process finds them: no PCI BIOS entry known, no audio page.
    PciBiosEntry = 0;
    audioPageAddress = 0;
    auto host = PoweredPc(c.faults);
    int hostStatus;
    {
      QuietStdout quiet;
      platform::SetUpIntervalTimer();  // the host build's start, as bringup-sim runs it
      char programName[] = "bringup";
      char* argv[] = {programName, nullptr};
      hostStatus = BringupMain(1, argv);
    }
    delete[] audioBlock;
    audioBlock = nullptr;
    const std::vector<Mark> hostMarks = Marks(host->machine);
    host.reset();

    auto pc = PoweredPc(c.faults);
    const int status = pc_image::RunImage(image, {}, *pc, null, stderr);
    EXPECT_EQ(status, hostStatus);
    if (c.faults.empty()) {
      ASSERT_EQ(hostMarks.size(), 30u) << "the default run marks 15 steps";
    }
    EXPECT_EQ(Marks(pc->machine), hostMarks) << "image:\n" << Describe(Marks(pc->machine)) << "host:\n" << Describe(hostMarks);
  }
  std::fclose(null);
}

// The machine's record of the heap, as both builds leave it: which allocations handed out the
// blocks given back, in the order of their release, and which are still held. The sizes
// asked are each build's own (an object holding a pointer is larger on the host); the audio
// block's is the same in both, at the same allocation.
struct HeapHistory {
  std::vector<std::uint32_t> released;
  std::vector<std::uint32_t> held;
  std::uint32_t audioBlockAllocation = 0;  // 0: no audio block was handed out
  bool operator==(const HeapHistory&) const = default;
};

HeapHistory HistoryOf(const sim::Machine& m) {
  HeapHistory h;
  for (const auto* blocks : {&m.heap.released, &m.heap.held}) {
    for (const sim::HeapBlock& b : *blocks) {
      (blocks == &m.heap.released ? h.released : h.held).push_back(b.allocation);
      if (b.size == kAudioBlockSize) h.audioBlockAllocation = b.allocation;
    }
  }
  return h;
}

std::string Describe(const HeapHistory& h) {
  std::string s = "released";
  for (std::uint32_t a : h.released) s += " " + std::to_string(a);
  s += "; held";
  for (std::uint32_t a : h.held) s += " " + std::to_string(a);
  return s + "; audio block from allocation " + std::to_string(h.audioBlockAllocation);
}

// The image's heap is its own (platform/pc), the host build's the host's allocator; the
// machine learns of each block from both alike (the allocation functions and operator delete
// in the host build, the runner's hooks on the image's), so its record is the same: for the
// default run, where every block is given back, and when an allocation is refused.
TEST_F(PcImage, HeapRecordAgreesWithTheHostBuild) {
  pc_image::ElfImage image;
  ASSERT_EQ(pc_image::ReadElfImage(Image("bringup.elf"), pc_image::MachineRam(), image), "");
  std::FILE* null = std::fopen("/dev/null", "w");
  const struct {
    std::vector<std::string> faults;
    bool audioBlock;  // whether the run gets its audio block
  } cases[] = {{{}, true}, {{"audio-block-memory"}, false}, {{"no-hw-memory"}, false}, {{"adc-never-ready"}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults.empty() ? "default" : c.faults[0]);
    PciBiosEntry = 0;
    audioPageAddress = 0;
    auto host = PoweredPc(c.faults);
    {
      QuietStdout quiet;
      platform::SetUpIntervalTimer();
      char programName[] = "bringup";
      char* argv[] = {programName, nullptr};
      BringupMain(1, argv);
    }
    const HeapHistory hostHistory = HistoryOf(host->machine);
    host.reset();
    auto pc = PoweredPc(c.faults);
    pc_image::RunImage(image, {}, *pc, null, stderr);
    const HeapHistory imageHistory = HistoryOf(pc->machine);
    // The bring-up gives back every block it got, and gets its audio block unless refused.
    EXPECT_TRUE(hostHistory.held.empty()) << Describe(hostHistory);
    EXPECT_FALSE(hostHistory.released.empty());
    EXPECT_EQ(hostHistory.audioBlockAllocation != 0, c.audioBlock) << Describe(hostHistory);
    EXPECT_EQ(imageHistory, hostHistory) << "image: " << Describe(imageHistory) << "\nhost: " << Describe(hostHistory);
  }
  std::fclose(null);
}

// ---- The PC runtime's images under --image ---------------------------------------------------

ProgramResult RunImage(const std::string& image, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--image", Image(image), "--"};
  all.insert(all.end(), args.begin(), args.end());
  return RunSim(all);
}

std::string Value(const std::string& out, const std::string& key) {
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "<absent>";
}

// The durations of the text trace's `delay:` records, in order, in nanoseconds.
std::vector<double> TraceDelaysNs(const std::string& trace) {
  std::vector<double> out;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t at = line.find(" delay: ");
    const std::size_t over = line.find(" over ", at == std::string::npos ? 0 : at);
    if (at == std::string::npos || over == std::string::npos) continue;
    char* end = nullptr;
    const double value = std::strtod(line.c_str() + over + 6, &end);
    out.push_back(value * (std::string(end).rfind(" ms", 0) == 0 ? 1e6 : 1e3));
  }
  return out;
}

std::vector<double> ImageDelaysNs(const std::string& image, const std::string& timerMode) {
  const std::string trace = TempPath(image + "_" + timerMode + ".trace");
  const ProgramResult r = RunSim({"--image", Image(image), "--fault", "timer-mode=" + timerMode, "--trace", trace});
  EXPECT_EQ(r.status, 0) << image << " timer-mode=" << timerMode << ": " << r.err;
  const std::vector<double> delays = TraceDelaysNs(Slurp(trace));
  std::remove(trace.c_str());
  return delays;
}

// The image's start-up sets the timer to mode 2 through the image runner's port output, which
// reaches the machine's timer model: under a BIOS that leaves mode 3 every delay of the image
// lasts as under mode 2. The image built without that setting shows what it prevents: the
// same delays last half as long.
TEST_F(PcImage, TimerSettingOfTheStartUpKeepsTheWaitsUnderABiosThatLeavesModeThree) {
  ASSERT_FALSE(Slurp(Image("bringup-bios-timer.elf")).empty()) << "no " << Image("bringup-bios-timer.elf");
  const std::vector<double> mode2 = ImageDelaysNs("bringup.elf", "2");
  const std::vector<double> mode3 = ImageDelaysNs("bringup.elf", "3");
  const std::vector<double> biosMode2 = ImageDelaysNs("bringup-bios-timer.elf", "2");
  const std::vector<double> biosMode3 = ImageDelaysNs("bringup-bios-timer.elf", "3");
  ASSERT_GT(mode2.size(), 100u);
  ASSERT_EQ(mode3, mode2) << "with the start-up's setting the BIOS's mode makes no difference";
  ASSERT_EQ(biosMode2, mode2) << "on QEMU's BIOS (mode 2) the setting changes nothing";
  ASSERT_EQ(biosMode3.size(), mode2.size());
  constexpr double kToleranceNs = 12000;  // a few readings past the target
  for (std::size_t i = 0; i < mode2.size(); ++i) {
    EXPECT_NEAR(2 * biosMode3[i], mode2[i], 2 * kToleranceNs) << "delay " << i << " without the setting, in mode 3";
  }
}

TEST_F(PcImage, SelftestEndsWithItsStatus) {
  const ProgramResult format = RunImage("pc-selftest.elf", {"format"});
  EXPECT_EQ(format.status, 0);
  EXPECT_EQ(format.out, Slurp(BRINGUP_QEMU_EXPECTED "/selftest-format.txt"));

  const ProgramResult args = RunImage("pc-selftest.elf", {"args", "48000", "x,y", "-7"});
  EXPECT_EQ(args.status, 0);
  EXPECT_EQ(args.out,
            "argc=5\nargv[0]=[pc-selftest]\nargv[1]=[args]\nargv[2]=[48000]\nargv[3]=[x,y]\nargv[4]=[-7]\n"
            "argv[argc]=null\n");

  const ProgramResult strings = RunImage("pc-selftest.elf", {"strings"});
  EXPECT_EQ(strings.out, "strcmp=0 -1 1 -1 1\nstrncmp=0 -1 -1 0\nstrlen=0 5\nmemcpy/memset=[--copy-----]\n");

  const ProgramResult heap = RunImage("pc-selftest.elf", {"heap"});
  EXPECT_EQ(heap.status, 0);
  for (const char* key : {"allocated", "aligned", "distinct", "intact", "reused", "exhausted", "merged", "zero_size"}) {
    EXPECT_EQ(Value(heap.out, key), "1") << key;
  }

  for (const auto& [given, expected] : std::vector<std::pair<std::string, int>>{{"0", 0}, {"5", 5}, {"126", 126}, {"300", 126}}) {
    EXPECT_EQ(RunImage("pc-selftest.elf", {"status", given}).status, expected) << given;
  }
}

// The self-test's faults (tests/qemu/images/pc_selftest.cpp), each at its own label. The x86
// of the image runner raises every one of them, paging and the task switch included, and
// delivers it through the image's IDT; the processor's error code is not visible to the
// runner, whose frame carries 0 in its place (tests/qemu checks the codes under QEMU).
TEST_F(PcImage, ExceptionIsReportedByTheImageAndNamedOnStandardError) {
  const struct {
    const char* kind;
    const char* line;  // the report's line up to the address
    bool errorCode;
  } cases[] = {{"ud", "processor exception 6 (#UD invalid opcode) at 0008:", false},
               {"de", "processor exception 0 (#DE divide error) at 0008:", false},
               {"gp", "processor exception 13 (#GP general protection) at 0008:", true},
               {"np", "processor exception 11 (#NP segment not present) at 0008:", true},
               {"ss", "processor exception 12 (#SS stack fault) at 0008:", true},
               {"ts", "processor exception 10 (#TS invalid TSS) at 0008:", true},
               {"pf", "processor exception 14 (#PF page fault) at 0008:", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const ProgramResult r = RunImage("pc-selftest.elf", {"exception", c.kind});
    EXPECT_EQ(r.status, 3);
    // One line on standard error: what happened, the EIP and the symbol it lies in, the
    // fault's own label.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const std::string named = "the image reported " + std::string(c.line).substr(0, std::strlen(c.line) - 9) + " at EIP ";
    const std::size_t at = r.err.find(named);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string eip = r.err.substr(at + named.size(), 8);
    EXPECT_EQ(r.err.substr(at + named.size() + 8, 2 + std::strlen(c.kind) + 18 + 1),
              std::string(" (pc_selftest_fault_") + c.kind + ")")
        << r.err;
    // The report: the line before, the line that names the exception where the runner
    // raised it, the general registers as the image set them, then EBP, ESP and EFLAGS (and
    // CR2, the address written, for the page fault).
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "before the fault");
    std::getline(lines, line);
    EXPECT_EQ(line, std::string(c.line) + eip + (c.errorCode ? ", error 0000" : ""));
    std::getline(lines, line);
    EXPECT_EQ(line.substr(12), " ebx=0b0b0b0b ecx=0c0c0c0c edx=0d0d0d0d esi=05050505 edi=0e0e0e0e") << line;
    const std::string eax = line.substr(4, 8);
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("ebp=0b0e0b0e esp=", 0), 0u) << line;
    EXPECT_EQ(line.find(" cr2=") != std::string::npos, std::strcmp(c.kind, "pf") == 0) << line;
    if (std::strcmp(c.kind, "pf") == 0) {
      EXPECT_EQ(line.substr(line.size() - 13), " cr2=" + eax);
    }
    EXPECT_FALSE(std::getline(lines, line)) << r.out;
  }
}

// The BIOS probe on the simulated PC, through the PC platform's own BIOS calls: the bounce
// area of the routing options, the buffer segment that stands for a flat ES:EDI in a call
// in the BIOS's segment, the real-mode thunk. Every line is what QEMU's BIOS answered
// (tests/qemu holds QEMU to the same file); the runner hands the models a buffer at its
// segment's base, so a wrong base names other bytes than the caller's.
TEST_F(PcImage, BiosProbeAnswersAsQemusBiosDid) {
  const ProgramResult r = RunImage("bios-probe.elf", {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Slurp(BRINGUP_QEMU_EXPECTED "/bios-probe.txt"));
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(PcImage, HaltedImageIsStopped) {
  const ProgramResult r = RunImage("pc-selftest.elf", {"halt"});
  EXPECT_EQ(r.out, "halted\n");
  EXPECT_EQ(r.status, pc_image::kGuestFailedStatus);
  EXPECT_NE(r.err.find("the processor halted with interrupts off, at EIP "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(PcProgramMain("), std::string::npos) << r.err;
}

TEST_F(PcImage, ProbeOpensTheControllerAsConfigurationMechanismOneSeesIt) {
  const ProgramResult probe = RunImage("pci-probe.elf", {"1e3a", "5d27"});
  const ProgramResult ports = RunImage("pc-selftest.elf", {"config", "0", "20"});
  EXPECT_EQ(probe.status, 0) << probe.out << probe.err;
  EXPECT_EQ(ports.status, 0) << ports.out << ports.err;
  EXPECT_EQ(Value(probe.out, "open"), "ok");
  EXPECT_EQ(Value(probe.out, "devfn"), "20");
  EXPECT_EQ(Value(ports.out, "vendor"), "1e3a");
  EXPECT_EQ(Value(ports.out, "device"), "5d27");
  for (const char* key : {"vendor", "device", "bar0", "bar1", "bar2", "interrupt_line", "interrupt_pin"}) {
    EXPECT_EQ(Value(probe.out, key), Value(ports.out, key)) << key;
  }
  EXPECT_EQ(Value(ports.out, "bar0"), "febf0000");
  EXPECT_EQ(Value(ports.out, "bar1"), "feb80000");

  // The routing options, far-called in the BIOS's own segments: the size of QEMU's table (six
  // 16-byte entries), as that BIOS gives it, and the link lookup, whose call with a buffer
  // the platform makes through its bounce area so that QEMU's 16:16 reading of the
  // descriptor names a selector of the image's GDT (sim/pci_bios.h).
  EXPECT_EQ(Value(probe.out, "routing_code"), "89");
  EXPECT_EQ(Value(probe.out, "routing_size"), "96");
  EXPECT_EQ(Value(probe.out, "routing_low_word_before"), Value(probe.out, "routing_low_word_after"));
  EXPECT_EQ(Value(probe.out, "interrupt_link"), "63");
  EXPECT_TRUE(probe.err.empty()) << probe.err;

  const ProgramResult absent = RunImage("pci-probe.elf", {"1234", "5678"});
  EXPECT_EQ(absent.status, 1) << absent.out << absent.err;
}

// ---- Bad images: exit 2, one line, nothing run or written -----------------------------------

std::vector<std::uint8_t> Bytes(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

void Put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) { std::memcpy(&f[at], &v, sizeof v); }
std::uint32_t Get32(const std::vector<std::uint8_t>& f, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, &f[at], sizeof v);
  return v;
}

TEST_F(PcImage, BadImageIsRefusedBeforeAnythingRuns) {
  const std::vector<std::uint8_t> good = Bytes(Slurp(Image("bringup.elf")));
  ASSERT_GT(good.size(), 0x1000u);
  std::vector<std::uint8_t> noMultiboot = good;
  const std::uint32_t phoff = Get32(good, 28);
  const std::size_t textOffset = Get32(good, phoff + 4);  // the first program header's p_offset
  ASSERT_EQ(Get32(good, textOffset), 0x1BADB002u);
  Put32(noMultiboot, textOffset, 0);
  std::vector<std::uint8_t> tooHigh = good;
  Put32(tooHigh, phoff + 32 + 12, 0xF0000000u);  // the second segment's physical address
  std::vector<std::uint8_t> notI386 = good;
  notI386[18] = 62;  // x86-64
  std::vector<std::uint8_t> badChecksum = good;
  Put32(badChecksum, textOffset + 8, Get32(good, textOffset + 8) + 1);
  // Flag 16: load addresses in the header (the a.out kludge), the checksum made right.
  std::vector<std::uint8_t> kludge = good;
  Put32(kludge, textOffset + 4, Get32(good, textOffset + 4) | 0x10000u);
  Put32(kludge, textOffset + 8, Get32(good, textOffset + 8) - 0x10000u);
  std::vector<std::uint8_t> fileOverMemory = good;
  Put32(fileOverMemory, phoff + 20, Get32(good, phoff + 16) - 4);  // p_memsz below p_filesz
  // Headers that name a 2 GB file: the file is refused as it is, unread beyond its headers.
  std::vector<std::uint8_t> programHeadersFar = good;
  Put32(programHeadersFar, 28, 0x7FFFFF00u);

  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* line;
  } cases[] = {
      {"missing", {}, "cannot read the image"},
      {"text", Bytes("not an image\n"), "is not an ELF file"},
      {"x86-64", notI386, "is not a 32-bit i386 ELF file"},
      {"no Multiboot header", noMultiboot, "has no Multiboot header in its first 8 KB"},
      {"segment outside RAM", tooHigh, "does not fit in the machine's RAM"},
      {"a wrong Multiboot checksum", badChecksum, "its Multiboot header's checksum is wrong"},
      {"the a.out kludge's load addresses", kludge, "its Multiboot header gives its load addresses (flag 16, the a.out kludge)"},
      {"more bytes in the file than in memory", fileOverMemory, "segment 0 holds more bytes in the file"},
      {"program headers past the end", programHeadersFar, "its program headers lie outside the file"},
      {"a directory", {}, "is not a regular file"},
      {"/dev/zero", {}, "/dev/zero is not a regular file"},
      {"/proc/self/mem", {}, "/proc/self/mem is not an ELF file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = TempPath("bad.elf");
    const std::string trace = TempPath("bad.trace");
    std::remove(path.c_str());
    if (c.name[0] == '/') {
      path = c.name;
    } else if (std::string(c.name) == "a directory") {
      path = ::testing::TempDir();
    } else if (std::string(c.name) != "missing") {
      Write(path, c.bytes);
    }
    const ProgramResult r = RunSim({"--image", path, "--trace", trace, "44100"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_TRUE(Slurp(trace).empty()) << "a trace was written";
    if (path == TempPath("bad.elf")) std::remove(path.c_str());
    std::remove(trace.c_str());
  }
  // An argument that a loader's command line cannot carry.
  for (const char* arg : {"", "44 100"}) {
    const ProgramResult r = RunSim({"--image", Image("bringup.elf"), arg});
    EXPECT_EQ(r.status, 2) << arg;
    EXPECT_EQ(r.out, "") << arg;
    EXPECT_NE(r.err.find("command line"), std::string::npos) << r.err;
  }
}

// The heap faults starve the image's nothrow operator new, placed by a step's marks: an image
// without those symbols (stripped, or built without the step) would run as if no fault were
// given. Such a fault is refused, naming the symbol; the other faults need no symbol.
TEST_F(PcImage, HeapFaultsAreRefusedForAnImageWithoutTheirSymbols) {
  const std::vector<std::uint8_t> good = Bytes(Slurp(Image("bringup.elf")));
  std::vector<std::uint8_t> stripped = good;
  stripped[48] = stripped[49] = 0;  // e_shnum: no section headers, so no symbol table
  // One symbol's name spoilt in the string table (wherever it lies, also as the tail of a
  // longer name such as its wrapper's): that symbol is gone.
  auto without = [&](const std::string& symbol) {
    std::vector<std::uint8_t> f = good;
    const std::string text(f.begin(), f.end());
    const std::string name = symbol + std::string(1, '\0');
    int spoilt = 0;
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1), ++spoilt) f[at] = 'X';
    EXPECT_GT(spoilt, 0) << symbol;
    return f;
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* fault;
    const char* symbol;
  } refused[] = {
      {"stripped", stripped, "no-adapter-memory", "_ZnwjRKSt9nothrow_t (operator new(unsigned int, std::nothrow_t const&))"},
      {"stripped", stripped, "no-hw-memory", "_ZnwjRKSt9nothrow_t (operator new(unsigned int, std::nothrow_t const&))"},
      {"stripped", stripped, "audio-block-memory", "_ZnwjRKSt9nothrow_t (operator new(unsigned int, std::nothrow_t const&))"},
      {"no OpenPciDevice", without("_Z13OpenPciDevicett"), "no-hw-memory", "_Z13OpenPciDevicett (the step OpenPciDevice)"},
      {"no AllocateAudioBuffers", without("_Z20AllocateAudioBuffersR7Adapter"), "audio-block-memory",
       "_Z20AllocateAudioBuffersR7Adapter (the step AllocateAudioBuffers)"},
  };
  const std::string path = TempPath("symbols.elf");
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.name) + " " + c.fault);
    Write(path, c.bytes);
    const ProgramResult r = RunSim({"--image", path, "--fault", "dac-never-ready", "--fault", c.fault});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bringup-sim: the fault '" + std::string(c.fault) + "' needs the image's symbol " + c.symbol +
                         ", which " + path + " does not have (a stripped image)\n");
  }
  // A fault of the machine's models needs no symbol of the image: the stripped image runs it.
  Write(path, stripped);
  const ProgramResult modelFault = RunSim({"--image", path, "--fault", "no-controller"});
  EXPECT_EQ(modelFault.status, 1) << modelFault.err;
  // And a heap fault with its symbols present is taken.
  Write(path, without("_Z20AllocateAudioBuffersR7Adapter"));
  const ProgramResult taken = RunSim({"--image", path, "--fault", "no-adapter-memory"});
  EXPECT_EQ(taken.status, 1) << taken.err;
  std::remove(path.c_str());
}

// The image is a file the run reads: no output may replace it, however it is named.
TEST_F(PcImage, AnOutputNeverReplacesTheImage) {
  const std::string path = TempPath("kept.elf");
  const std::string link = TempPath("kept-link.elf");
  const std::string bytes = Slurp(Image("pc-selftest.elf"));
  Write(path, Bytes(bytes));
  std::remove(link.c_str());
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--image", path, "--trace", path}, {"--trace", link, "--image", path}, {"--image", link, "--state", path}}) {
    SCOPED_TRACE(args[3]);
    const ProgramResult r = RunSim(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("would replace the file of --image"), std::string::npos) << r.err;
    EXPECT_TRUE(Slurp(path) == bytes) << "the image is unchanged";
  }
  std::remove(link.c_str());
  std::remove(path.c_str());
}

// The PC runtime keeps 1023 characters of the command line and 31 words after its name: a
// command line that fits arrives whole, one that does not is refused before the run.
TEST_F(PcImage, CommandLineArrivesWholeOrIsRefused) {
  // "args" and 30 words: 31 words in 1023 characters.
  std::vector<std::string> longest = {"args"};
  for (int k = 0; k < 29; ++k) longest.push_back(std::string(34, static_cast<char>('a' + k % 26)));
  longest.push_back("end");
  std::size_t length = 0;
  for (const auto& w : longest) length += (length == 0 ? 0 : 1) + w.size();
  ASSERT_EQ(length, 1023u);
  ASSERT_EQ(longest.size(), 31u);
  const ProgramResult whole = RunImage("pc-selftest.elf", longest);
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_NE(whole.out.find("argc=32\n"), std::string::npos) << whole.out;
  EXPECT_NE(whole.out.find("argv[2]=[" + longest[1] + "]\n"), std::string::npos) << whole.out;
  EXPECT_NE(whole.out.find("argv[31]=[end]\nargv[argc]=null\n"), std::string::npos) << whole.out;

  std::vector<std::string> oneCharacterMore = longest;
  oneCharacterMore.back() = "end!";
  std::vector<std::string> oneWordMore(32, "w");
  oneWordMore[0] = "args";
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* line;
  } refused[] = {
      {"1024 characters", oneCharacterMore, "the arguments take 1024 characters on the image's command line, more than the 1023 the PC runtime keeps"},
      {"32 words", oneWordMore, "32 arguments are more than the 31 the PC runtime takes from the image's command line"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const ProgramResult r = RunImage("pc-selftest.elf", c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("bringup-sim: ") + c.line + "\n");
  }
}

// The image's path is not on its command line (a loader like GRUB passes only the
// arguments), so a path with blanks in it changes nothing the program sees.
TEST_F(PcImage, ImagePathWithBlanksChangesNothing) {
  const std::string dir = TempPath("a dir with blanks");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  const std::string copy = dir + "/pc selftest 44100.elf";
  Write(copy, Bytes(Slurp(Image("pc-selftest.elf"))));
  const std::vector<std::string> args = {"args", "48000", "22050"};
  std::vector<std::string> viaBlanks = {"--image", copy, "--"};
  viaBlanks.insert(viaBlanks.end(), args.begin(), args.end());
  const ProgramResult blanks = RunSim(viaBlanks);
  const ProgramResult plain = RunImage("pc-selftest.elf", args);
  EXPECT_EQ(blanks.status, 0) << blanks.err;
  EXPECT_EQ(blanks.out, plain.out);
  EXPECT_EQ(blanks.out, "argc=4\nargv[0]=[pc-selftest]\nargv[1]=[args]\nargv[2]=[48000]\nargv[3]=[22050]\nargv[argc]=null\n");
  std::remove(copy.c_str());
  ::rmdir(dir.c_str());
}

// ---- The guest gone wrong, on small images made here -------------------------------------

// A Multiboot ELF whose one segment is `code` at 0x100060, entered at its first byte, after
// the Multiboot header at 0x100054.
constexpr std::uint32_t kCodeBase = 0x100060;

std::vector<std::uint8_t> MakeImage(const std::vector<std::uint8_t>& code, std::uint32_t codeBase = kCodeBase) {
  std::vector<std::uint8_t> f(0x54, 0);
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(f.data(), ident, sizeof ident);
  auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&f[at], &v, sizeof v); };
  put16(16, 2);   // executable
  put16(18, 3);   // i386
  Put32(f, 20, 1);
  Put32(f, 24, codeBase);
  Put32(f, 28, 52);  // program headers
  put16(40, 52);
  put16(42, 32);
  put16(44, 1);
  const std::uint32_t size = 12 + static_cast<std::uint32_t>(code.size());
  const std::uint32_t ph[] = {1, 0x54, codeBase - 12, codeBase - 12, size, size, 7, 4};
  std::memcpy(&f[52], ph, sizeof ph);
  const std::uint32_t header[] = {0x1BADB002u, 0, 0u - 0x1BADB002u};
  f.insert(f.end(), reinterpret_cast<const std::uint8_t*>(header), reinterpret_cast<const std::uint8_t*>(header) + 12);
  f.insert(f.end(), code.begin(), code.end());
  return f;
}

struct GuestRun {
  int status;
  std::string out;
  std::string err;
  std::uint64_t virtualNs;
  // What the machine kept of the run.
  std::size_t violationsKept = 0;
  std::uint64_t violationsReported = 0;
  std::uint64_t violationsCounted = 0;  // the repeats beyond the kept ones
  std::size_t traced = 0;
  bool traceStopped = false;
};

GuestRun RunGuest(const std::vector<std::uint8_t>& code, const pc_image::Limits& limits = {},
                  const std::function<void(sim::SimulatedPc&)>& prepare = nullptr, std::uint32_t codeBase = kCodeBase,
                  const std::vector<std::string>& args = {}) {
  const std::string path = TempPath("guest.elf");
  Write(path, MakeImage(code, codeBase));
  pc_image::ElfImage image;
  const std::string error = pc_image::ReadElfImage(path, pc_image::MachineRam(), image);
  std::remove(path.c_str());
  EXPECT_EQ(error, "");
  sim::SimulatedPc pc(testing_support::ProgramLayout());
  pc.PowerOn();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (prepare) prepare(pc);
  GuestRun r;
  r.status = pc_image::RunImage(image, args, pc, out, err, limits);
  r.virtualNs = pc.machine.now();
  r.violationsKept = pc.machine.violations().size();
  r.violationsReported = pc.machine.violationsReported();
  for (const auto& repeated : pc.machine.repeatedViolations()) r.violationsCounted += repeated.count;
  r.traced = pc.machine.trace.size();
  r.traceStopped = pc.machine.trace.capped().reached;
  for (auto [file, text] : {std::pair{out, &r.out}, std::pair{err, &r.err}}) {
    std::fflush(file);
    std::rewind(file);
    int c;
    while ((c = std::fgetc(file)) != EOF) text->push_back(static_cast<char>(c));
    std::fclose(file);
  }
  return r;
}

std::vector<std::uint8_t> Le32Bytes(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(PcImageGuest, GoneWrongEndsWithOneLineAndItsStatus) {
  // An IDT at kCodeBase + 0x100 with one gate, vector 6, to a handler that is itself invalid.
  std::vector<std::uint8_t> nested = Concat({{0x0F, 0x01, 0x1D}, Le32Bytes(kCodeBase + 0x40),  // lidt [idtr]
                                             {0x0F, 0x0B}});                                  // ud2
  nested.resize(0x40, 0x90);
  nested = Concat({nested, {0x37, 0x00}, Le32Bytes(kCodeBase + 0x100)});  // idtr: limit 55, base
  nested.resize(0x100 + 6 * 8, 0x90);
  const std::uint32_t handler = kCodeBase + 0x200;
  nested = Concat({nested, {static_cast<std::uint8_t>(handler), static_cast<std::uint8_t>(handler >> 8), 0x08, 0x00,
                            0x00, 0x8E, static_cast<std::uint8_t>(handler >> 16), static_cast<std::uint8_t>(handler >> 24)}});
  nested.resize(0x200, 0x90);
  nested = Concat({nested, {0x0F, 0x0B}});

  std::vector<std::uint8_t> storesBesideCode = Concat({{0xE8}, Le32Bytes(0x1000 - 5),  // call the function
                                                       {0xB9, 40, 0, 0, 0, 0x89, 0x0D}, Le32Bytes(kCodeBase + 0x1100),
                                                       {0xE2, 0xF8, 0xFA, 0xF4}});  // 40 stores beside it; cli; hlt
  storesBesideCode.resize(0x1000, 0x90);
  storesBesideCode.push_back(0xC3);  // the function: ret

  pc_image::Limits tight;
  tight.virtualNs = 5'000'000;
  tight.blocks = 100000;
  const struct {
    const char* name;
    std::vector<std::uint8_t> code;
    const char* line;
    const char* eip;
  } cases[] = {
      {"an invalid instruction without an IDT", {0x0F, 0x0B},
       "processor exception 6 (#UD invalid opcode) without a gate in the IDT: a triple fault", "at EIP 00100060"},
      {"an invalid instruction in the handler", nested, "inside the handler of processor exception 6", "at EIP 00100260"},
      {"a jump outside RAM", Concat({{0xB8}, Le32Bytes(0xC0000), {0xFF, 0xE0}}),
       "a fetch of 1 bytes at 000c0000, outside RAM and the decoded ranges", "at EIP 000c0000"},
      {"a read outside RAM", Concat({{0xA1}, Le32Bytes(0xC0000)}),
       "a read of 4 bytes at 000c0000, outside RAM and the decoded ranges", "at EIP 00100060"},
      {"a write outside RAM", Concat({{0xA3}, Le32Bytes(0xA8000)}), "a write of 4 bytes at 000a8000", "at EIP 00100060"},
      {"a read across the top of the address space", Concat({{0xA1}, Le32Bytes(0xFFFFFFFE)}),
       "a read that runs past the top of the 4 GB address space", "at EIP 00100060"},
      {"a halt", {0xFA, 0xF4}, "the processor halted with interrupts off", "at EIP 00100061"},
      // int 10h (a real-mode BIOS call, here in protected mode) is a software interrupt, not
      // the processor's exception 16 (#MF); int 0Dh is not a #GP with an error code.
      {"int 10h without an IDT", {0xCD, 0x10}, "software interrupt 16 without a gate in the IDT: a triple fault",
       "at EIP 00100062"},
      {"int 0Dh without an IDT", {0xCD, 0x0D}, "software interrupt 13 without a gate in the IDT: a triple fault",
       "at EIP 00100062"},
      // A function in the next page called once, then stores beside it: the engine builds a
      // bitmap of that page's code, which it never frees (a leak of its own under the leak
      // checker, which must not change the status).
      {"a halt after stores beside code", storesBesideCode, "the processor halted with interrupts off", "at EIP 00100073"},
      {"a loop reading the timer", {0xE4, 0x40, 0xEB, 0xFC}, "passed its limit of 5 ms of virtual time", "at EIP 0010006"},
      {"a loop without an access", {0xEB, 0xFE}, "passed its limit of 100000 instruction blocks", "at EIP 00100060"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GuestRun r = RunGuest(c.code, tight);
    EXPECT_EQ(r.status, pc_image::kGuestFailedStatus);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.eip), std::string::npos) << r.err;
  }
}

TEST(PcImageGuest, ConsoleAndExitPortAreTheMachinesOwn) {
  // Loader state: EAX holds the magic, EBX the information block whose command line is the
  // image's name; the console prints what COM1 gets and the exit port ends the run with the
  // status + 1 it is given.
  const std::vector<std::uint8_t> code = Concat({
      {0x3D}, Le32Bytes(0x2BADB002),                      // cmp eax, magic
      {0x75, 0x0E},                                       // jne fail
      {0x66, 0xBA, 0xF8, 0x03, 0xB0, 'o', 0xEE},         // mov dx, 3F8h; mov al, 'o'; out dx, al
      {0xB0, 'k', 0xEE},                                  // mov al, 'k'; out dx, al
      {0xB0, 0x06, 0xE6, 0xF4},                           // mov al, 6; out F4h, al: status 5
      {0xB0, 0x01, 0xE6, 0xF4},                           // fail: status 0
  });
  const GuestRun r = RunGuest(code);
  EXPECT_EQ(r.out, "ok") << r.err;
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.virtualNs, 0u) << "the console and the exit port take no virtual time";
}

// Guests that repeat what the machine records, forever: the records stay bounded (the first
// violations of a kind kept, the rest counted; the trace stopped at its bound), the run ends
// at its limit with one line, and a full record of the machine ends it as well.
TEST(PcImageGuest, RepeatedRecordsStayBounded) {
  pc_image::Limits tight;
  tight.virtualNs = 5'000'000;
  tight.blocks = 200000;
  const struct {
    const char* name;
    std::vector<std::uint8_t> code;
    const char* line;
  } loops[] = {
      {"an output to port 80h", {0xE6, 0x80, 0xEB, 0xFC}, "instruction blocks"},
      {"a store to the BIOS area", Concat({{0xA2}, Le32Bytes(0xF0000), {0xEB, 0xF9}}), "instruction blocks"},
      {"a byte read of a device register", Concat({{0xA0}, Le32Bytes(0xF0000000), {0xEB, 0xF9}}), "ms of virtual time"},
  };
  for (const auto& c : loops) {
    SCOPED_TRACE(c.name);
    const GuestRun r = RunGuest(c.code, tight);
    EXPECT_EQ(r.status, pc_image::kGuestFailedStatus);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_EQ(r.violationsKept, sim::Machine::kViolationsKeptPerKind);
    EXPECT_GT(r.violationsCounted, 5000u);
    EXPECT_EQ(r.violationsReported, r.violationsKept + r.violationsCounted);
  }

  // The trace stops at its bound, and the run goes on to its end.
  const GuestRun polled = RunGuest({0xE4, 0x40, 0xEB, 0xFC}, tight,
                                   [](sim::SimulatedPc& pc) { pc.machine.trace.bounds.accesses = 1000; });
  EXPECT_EQ(polled.traced, 1000u);
  EXPECT_TRUE(polled.traceStopped);
  EXPECT_GE(polled.virtualNs, tight.virtualNs) << "the run went on untraced";

  // A record of the machine that is full ends the run: here the kinds of violation, all taken
  // before the guest reports one more.
  const GuestRun full = RunGuest({0xE6, 0x80, 0xEB, 0xFC}, tight, [](sim::SimulatedPc& pc) {
    for (std::size_t k = 0; k < sim::Machine::kViolationKinds; ++k) pc.machine.ReportViolation("test", 0, std::to_string(k), sim::Basis::kModel);
  });
  EXPECT_EQ(full.status, pc_image::kGuestFailedStatus);
  EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
  EXPECT_NE(full.err.find("the machine's record of violations of 1024 kinds is full, at EIP 0010006"), std::string::npos)
      << full.err;
}

// Code that rewrites itself is translated again after every write; the engine crashes once its
// buffer of translations fills. The run ends well before that, with one line.
TEST(PcImageGuest, SelfModifyingCodeEndsAtTheTranslationLimit) {
  // 1: incb x+1; x: movb $0, %al; jmp 1b
  const std::vector<std::uint8_t> code = Concat({{0xFE, 0x05}, Le32Bytes(kCodeBase + 7), {0xB0, 0x00, 0xEB, 0xF6}});
  const GuestRun r = RunGuest(code);
  EXPECT_EQ(r.status, pc_image::kGuestFailedStatus);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("the run passed its limit of 100000 code translations"), std::string::npos) << r.err;
}

// An address in a report is named only by the symbol whose extent holds it, and a name is
// demangled only when it is a C++ one.
TEST(PcImageGuest, AddressesAreNamedOnlyWithinTheirSymbol) {
  pc_image::ElfImage image;
  image.symbols = {{"f", 0x1000, 0x10, true}, {"_Z3fooi", 0x2000, 0x20, true}, {"label", 0x3000, 0, false}};
  const struct {
    std::uint32_t address;
    const char* name;
  } cases[] = {
      {0x0FFF, "?"},          {0x1000, "f"}, {0x100F, "f+0xf"}, {0x1010, "?"}, {0x2004, "foo(int)+0x4"},
      {0x2020, "?"},          {0x3000, "label"}, {0x3FFF, "label+0xfff"}, {0x4000, "?"}, {0xFFFFFFFEu, "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(image.Nearest(c.address), c.name) << std::hex << c.address;
}

// A handler that returns with iret has ended: the next exception is delivered to it again.
TEST(PcImageGuest, AHandlerThatReturnsTakesTheNextException) {
  std::vector<std::uint8_t> code = Concat({{0x0F, 0x01, 0x1D}, Le32Bytes(kCodeBase + 0x40),  // lidt [idtr]
                                           {0x0F, 0x0B, 0x0F, 0x0B},                          // ud2; ud2
                                           {0xB0, 0x08, 0xE6, 0xF4}});                        // status 7
  code.resize(0x40, 0x90);
  code = Concat({code, {0x37, 0x00}, Le32Bytes(kCodeBase + 0x100)});
  code.resize(0x100 + 6 * 8, 0x90);
  const std::uint32_t handler = kCodeBase + 0x200;
  code = Concat({code, {static_cast<std::uint8_t>(handler), static_cast<std::uint8_t>(handler >> 8), 0x08, 0x00, 0x00,
                        0x8E, static_cast<std::uint8_t>(handler >> 16), static_cast<std::uint8_t>(handler >> 24)}});
  code.resize(0x200, 0x90);
  code = Concat({code, {0x83, 0x04, 0x24, 0x02, 0xCF}});  // add dword [esp], 2 (past the ud2); iret
  const GuestRun r = RunGuest(code);
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(r.err, "") << "the exceptions were handled";
}

// The exit device as QEMU's isa-debug-exit: any of the four ports from F4h; the runtime's
// statuses 0 to 126 arrive as 1 to 127, and any other value is no status.
TEST(PcImageGuest, ExitPortTakesStatusesAsQemusDeviceDoes) {
  const struct {
    std::uint8_t port, value;
    int status;
    const char* line;
  } cases[] = {
      {0xF4, 1, 0, ""},   {0xF4, 127, 126, ""}, {0xF5, 3, 2, ""}, {0xF7, 3, 2, ""},
      {0xF4, 0, pc_image::kGuestFailedStatus, "a write of 0 to the exit port f4h, which takes a status from 0 to 126 as 1 to 127"},
      {0xF6, 0x80, pc_image::kGuestFailedStatus, "a write of 128 to the exit port f6h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const GuestRun r = RunGuest({0xB0, c.value, 0xE6, c.port, 0xFA, 0xF4});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.line[0] == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    }
  }
}

// Configuration mechanism #1: a byte or word read at CFCh-CFFh is the register's byte or word
// at that offset in the dword CF8h names. Each guest reads one and hands its low 6 bits (+1)
// to the exit port.
TEST(PcImageGuest, ConfigurationDataPortsReadTheirOwnBytes) {
  sim::SimulatedPc probe(testing_support::ProgramLayout());
  probe.PowerOn();
  ASSERT_FALSE(probe.machine.pciFunctions().empty());
  const sim::PciFunction& f = *probe.machine.pciFunctions().front();
  const std::uint32_t address = 0x80000000u | (std::uint32_t{f.bus()} << 16) | (std::uint32_t{f.devFn()} << 8);
  for (std::uint16_t port = 0xCFC; port <= 0xCFF; ++port) {
    for (int width : {1, 2}) {
      if (width == 2 && (port & 1) != 0) continue;
      SCOPED_TRACE(std::to_string(width) + " bytes at " + std::to_string(port));
      const std::vector<std::uint8_t> code = Concat({
          {0xB8}, Le32Bytes(address), {0x66, 0xBA, 0xF8, 0x0C, 0xEF},                  // out CF8h, eax
          {0x66, 0xBA, static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(port >> 8)},  // mov dx, port
          width == 1 ? std::vector<std::uint8_t>{0x31, 0xC0, 0xEC} : std::vector<std::uint8_t>{0x31, 0xC0, 0x66, 0xED},
          {0x89, 0xC1},                                                                 // mov ecx, eax (the value)
          {0x24, 0x3F, 0x04, 0x01, 0xE6, 0xF4},                                         // status: low 6 bits
      });
      const std::uint16_t reg = port - 0xCFC;
      const std::uint32_t expected = width == 1 ? f.Read8(reg) : f.Read16(reg);
      const GuestRun r = RunGuest(code);
      EXPECT_EQ(r.status, static_cast<int>(expected & 0x3F)) << r.err;
    }
  }
}

}  // namespace

namespace {

// The loader's own tables (GDT, information block, command line, its name) lie where the
// image is not, as GRUB puts them: an image linked over the page they take by default (9000h)
// finds its bytes as it was linked, and the information block and command line whole. Each
// guest fills its segment with AAh after the code, checks the loader's name, the command
// line's first word and its own byte where the default page holds the command line, and hands
// 3 to the exit port (9 when something is wrong).
TEST(PcImageGuest, TheLoadersTablesLieWhereTheImageIsNot) {
  for (const std::uint32_t base : {0x900Cu, 0x100Cu, 0x800Cu, 0x1000Cu}) {
    SCOPED_TRACE(base);
    std::vector<std::uint8_t> code = Concat({
        {0x8B, 0x43, 0x40},                                      // mov eax, [ebx+64]: the loader's name
        {0x81, 0x38, 'b', 'r', 'i', 'n'},                        // cmp dword [eax], "brin"
        {0x75, 0x18},                                            // jne bad
        {0x8B, 0x43, 0x10},                                      // mov eax, [ebx+16]: the command line
        {0x81, 0x38, 'w', 'o', 'r', 'd'},                        // cmp dword [eax], "word"
        {0x75, 0x0D},                                            // jne bad
        {0x80, 0x3D}, Le32Bytes(base + 0x5F4), {0xAA},            // cmp byte [page + 600h], AAh
        {0x75, 0x04},                                            // jne bad
        {0xB0, 0x04, 0xE6, 0xF4},                                // status 3
        {0xB0, 0x0A, 0xE6, 0xF4},                                // bad: status 9
    });
    code.resize(0x1000, 0xAA);
    const GuestRun r = RunGuest(code, {}, nullptr, base, {"word"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace

namespace {

// A BIOS call that succeeds returns with carry clear, whatever the caller's carry was: each
// guest sets carry, far-calls the BIOS32 directory (the "$PCI" lookup) or the PCI BIOS
// (installation check, B101h), and hands 3 to the exit port when carry came back clear and
// the call's status is 0 (AL for the directory, AH for the PCI BIOS; 9 when not).
TEST(PcImageGuest, ASucceedingBiosCallClearsTheCallersCarry) {
  sim::SimulatedPc probe;
  const std::uint32_t directory = probe.directory.entryPoint;
  const std::uint32_t pciBios = probe.directory.pciBase + probe.directory.pciOffset;
  const struct {
    const char* name;
    std::uint32_t eax, ebx, entry;
    std::uint8_t testStatus;  // the ModRM byte of test: AL (C0h) or AH (E4h)
    bool standardDirectory;
    int status;
  } calls[] = {
      {"the standard directory's $PCI lookup", 0x49435024u, 0, directory, 0xC0, true, 3},
      // QEMU's directory leaves the flags as they came (as measured there): the carry too.
      {"QEMU's directory's $PCI lookup", 0x49435024u, 0, directory, 0xC0, false, 9},
      {"the PCI BIOS installation check", 0xB101u, 0, pciBios, 0xE4, false, 3},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> code = Concat({
        {0xB8}, Le32Bytes(c.eax), {0xBB}, Le32Bytes(c.ebx),  // mov eax, ...; mov ebx, ...
        {0xBC}, Le32Bytes(0x90000),                          // mov esp, 90000h
        {0xF9},                                              // stc
        {0x9A}, Le32Bytes(c.entry), {0x08, 0x00},            // call far 08h:entry
        {0x72, 0x08},                                        // jc bad
        {0x84, c.testStatus, 0x75, 0x04},                    // test the status; jnz bad
        {0xB0, 0x04, 0xE6, 0xF4},                            // status 3
        {0xB0, 0x0A, 0xE6, 0xF4},                            // bad: status 9
    });
    const GuestRun r =
        RunGuest(code, {}, [&](sim::SimulatedPc& pc) { pc.directory.qemu = pc.directory.qemu && !c.standardDirectory; });
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
