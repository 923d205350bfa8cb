// The PC runtime's built-in PCI BIOS on the simulated PC (bringup-sim --image): its functions
// one by one against the PCI BIOS standard, and a complete bring-up through it on a machine
// without a BIOS32 directory, which the controller must see exactly as it sees the run on the
// machine's own BIOS.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/pc_images.h"
#include "support/process.h"
#include "support/user_view.h"
#include <unistd.h>

#include "elf_image.h"
#include "pc_image_run.h"

namespace {

using testing_support::Slurp;

std::string Images() { return testing_support::PcImages(); }
std::string Image(const std::string& name) { return testing_support::PcImage(name); }
std::string TempPath(const std::string& name) { return testing_support::TempFile("builtin_pci_bios", name); }

testing_support::ProcessResult RunSim(const std::vector<std::string>& args) {
  return testing_support::RunProcess(BRINGUP_SIM_PATH, args);
}

std::string Hex8(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The directory's service answer of an image: base, length and entry from its symbols.
struct ServiceAddresses {
  std::uint32_t base = 0, length = 0, entry = 0;
};

ServiceAddresses AddressesOf(const std::string& image) {
  pc_image::ElfImage elf;
  EXPECT_EQ(pc_image::ReadElfImage(image, pc_image::MachineRam(), elf), "");
  ServiceAddresses a;
  a.base = elf.Address("pc_code_begin");
  a.length = elf.Address("pc_code_end") - a.base;
  a.entry = elf.Address("pc_builtin_pci_entry");
  EXPECT_NE(a.base, 0u);
  EXPECT_NE(a.entry, 0u);
  return a;
}

std::string Expected(const std::string& file, const ServiceAddresses& a) {
  std::string text = Slurp(std::string(BRINGUP_TEST_SOURCE_DIR) + "/" + file);
  EXPECT_FALSE(text.empty()) << file;
  text = ReplaceAll(text, "@ENTRY@", Hex8(a.entry));
  text = ReplaceAll(text, "@LENGTH@", Hex8(a.length));
  text = ReplaceAll(text, "@BASE@", Hex8(a.base));
  return ReplaceAll(text, "@OFFSET@", Hex8(a.entry - a.base));
}

class BuiltInPciBios : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Images().empty()) << "BRINGUP_PC_IMAGES is not set (the pc preset's CTest sets it)";
  }
};

// Each function with good and bad arguments, through the 32-bit entry and interrupt 1Ah: the
// registers after every call, carry included, are what the standard gives for this machine
// (host bridge 8086:1237 class 060000 at 00:00.0, the controller 1E3A:5D27 class 040100
// revision 01 at 00:04.0 with a 4 KB BAR0 at FEBF0000h, interrupt line 0Bh, pin 1). On the
// machine without a directory, and on the machine with one when the built-in PCI BIOS is
// chosen over it (its directory hidden from the scan), the lines are the same.
TEST_F(BuiltInPciBios, EveryFunctionAnswersAsTheStandardSays) {
  const std::string image = Image("pci-bios-check.elf");
  const std::string want = Expected("pci-bios-check.txt", AddressesOf(image));
  for (const std::vector<std::string>& faults : {std::vector<std::string>{"--fault", "no-bios32"}, std::vector<std::string>{}}) {
    std::vector<std::string> args = {"--image", image};
    args.insert(args.end(), faults.begin(), faults.end());
    args.insert(args.end(), {"--", "pcibios=builtin"});
    const auto r = RunSim(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want) << (faults.empty() ? "firmware directory hidden" : "no directory");
  }
}

// The records of a JSON Lines trace that the controller and its codec see (accesses answered
// by one of its windows, the codec's register accesses), without their times: the timer's
// phase at the first access differs between the runs, and so do the waits' exact ends.
std::vector<std::string> ControllerView(const std::string& jsonl, int& biosCalls) {
  std::vector<std::string> view;
  biosCalls = 0;
  std::istringstream lines(jsonl);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"op\":\"bios.farcall\"") != std::string::npos) ++biosCalls;
    if (line.find("\"window\":") == std::string::npos && line.find("\"op\":\"codec.") == std::string::npos) continue;
    const std::size_t comma = line.find(',');
    view.push_back(line.substr(comma + 1));
  }
  return view;
}

std::string TraceOf(const std::vector<std::string>& before, const std::string& tag, testing_support::ProcessResult& r) {
  const std::string path = TempPath(tag + ".jsonl");
  std::vector<std::string> args = {"--trace-json", path};
  args.insert(args.end(), before.begin(), before.end());
  r = RunSim(args);
  std::string text = Slurp(path);
  std::remove(path.c_str());
  return text;
}

TEST_F(BuiltInPciBios, CompleteBringUpOnAMachineWithoutDirectoryIsTheControllersSameRun) {
  const std::string image = Image("bringup.elf");
  const ServiceAddresses a = AddressesOf(image);
  testing_support::ProcessResult builtIn, firmware;
  const std::string builtInTrace =
      TraceOf({"--image", image, "--fault", "no-bios32", "--", "pcibios=builtin", "44100", "22050"}, "builtin", builtIn);
  const std::string firmwareTrace = TraceOf({"--image", image, "--", "44100", "22050"}, "firmware", firmware);
  EXPECT_EQ(builtIn.status, 0) << builtIn.err;
  EXPECT_EQ(firmware.status, 0) << firmware.err;
  const testing_support::UserViewParts builtInView = testing_support::SplitUserView(builtIn.out);
  ASSERT_TRUE(builtInView.ok) << builtIn.out;
  // The title line says that the built-in PCI BIOS answers.
  EXPECT_NE(builtInView.title.find("; built-in PCI BIOS"), std::string::npos) << builtInView.title;
  EXPECT_EQ(builtInView.title.find("not understood"), std::string::npos) << builtInView.title;
  EXPECT_EQ(builtInView.program, "\nScanning For BIOS32 Service Directory\n"
                         "Found BIOS32 Service At Address:  000e0000h\n"
                         "Determining PCI BIOS 32-Bit Entry Address\n"
                         "\tPCI BIOS 32-Bit Service Entry Address:  " +
                             Hex8(a.entry) + "h\n\tPCI BIOS 32-Bit Service Length:         " + Hex8(a.length) +
                             "h\nDone.\n\n  THE END.");
  int builtInCalls = 0, firmwareCalls = 0;
  const auto builtInAccesses = ControllerView(builtInTrace, builtInCalls);
  const auto firmwareAccesses = ControllerView(firmwareTrace, firmwareCalls);
  ASSERT_FALSE(firmwareAccesses.empty());
  EXPECT_EQ(builtInAccesses, firmwareAccesses);
  // The firmware's PCI BIOS is called through the machine; the built-in one never is.
  EXPECT_GT(firmwareCalls, 0);
  EXPECT_EQ(builtInCalls, 0);

  // Without the word, a machine that hands over the text screen keeps its own BIOS: here,
  // none, and the scan says so.
  const auto plain = RunSim({"--image", image, "--fault", "no-bios32"});
  EXPECT_EQ(plain.status, 1);
  const testing_support::UserViewParts plainView = testing_support::SplitUserView(plain.out);
  ASSERT_TRUE(plainView.ok) << plain.out;
  EXPECT_EQ(plainView.title.find("built-in PCI BIOS"), std::string::npos) << plainView.title;
  EXPECT_EQ(plainView.program, "\nScanning For BIOS32 Service Directory\nPCIDiag Error:  Unable To Find BIOS32 Service Directory\n");
}

// The access record takes each read of the built-in directory as the program made it: the
// scan's dword read of the entry point is one bios.read32, not four byte reads besides.
TEST_F(BuiltInPciBios, TheRecordTakesADwordReadOfTheDirectoryAsOne) {
  const auto r = RunSim({"--image", Image("bringup.elf"), "--fault", "no-bios32", "--", "pcibios=builtin", "record=serial"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t record = r.out.find("-- the access record follows (JSON Lines) --\n");
  ASSERT_NE(record, std::string::npos) << r.out;
  std::istringstream lines(r.out.substr(record));
  constexpr std::uint32_t kEntryField = 0xE0004;  // the directory's entry point, bytes 4-7
  int dwordReads = 0;
  int byteReadsOfTheField = 0;
  for (std::string line; std::getline(lines, line);) {
    for (std::uint32_t a = kEntryField; a < kEntryField + 4; ++a) {
      if (line.find("\"op\":\"bios.read8\",\"address\":" + std::to_string(a) + ",") != std::string::npos) ++byteReadsOfTheField;
    }
    if (line.find("\"op\":\"bios.read32\",\"address\":" + std::to_string(kEntryField) + ",") != std::string::npos) ++dwordReads;
  }
  EXPECT_EQ(dwordReads, 1);
  EXPECT_EQ(byteReadsOfTheField, 0);
}

}  // namespace
