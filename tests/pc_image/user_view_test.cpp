// The PC runtime's user view on the simulated PC (the images as bringup-sim --image runs them):
// the title line, the verdict of each ending the machine can give (complete, a failure at a
// named step, no controller, a function of the vendor's with another device id, a processor
// exception), and the serial console the console= word chooses, as the UART model on each
// COM port saw it programmed and what its terminal received.
//
// Run by the pc preset's CTest (the images are its build), like pc_image_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "elf_image.h"
#include "faults.h"
#include "pc_image_run.h"
#include "sim/pc.h"
#include "support/program_firmware.h"
#include "support/process.h"
#include "support/user_view.h"

namespace {

using testing_support::SplitUserView;
using testing_support::UserViewParts;

std::string Image(const std::string& name) {
  const char* dir = std::getenv("BRINGUP_PC_IMAGES");
  return std::string(dir != nullptr ? dir : "") + "/" + name;
}

struct ImageRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadBack(std::FILE* file) {
  std::string text;
  std::fflush(file);
  std::rewind(file);
  int c;
  while ((c = std::fgetc(file)) != EOF) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

// The image on `pc` (powered on here), the terminal placed as bringup-sim places it.
ImageRun RunOn(sim::SimulatedPc& pc, const std::string& imageName, const std::vector<std::string>& args) {
  pc_image::ElfImage image;
  EXPECT_EQ(pc_image::ReadElfImage(Image(imageName), pc_image::MachineRam(), image), "");
  pc.machine.trace.enabled = false;
  pc.PowerOn();
  pc.serial.AttachTerminal(sim::TerminalForArguments(args));
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ImageRun r;
  r.status = pc_image::RunImage(image, args, pc, out, err);
  r.out = ReadBack(out);
  r.err = ReadBack(err);
  return r;
}

std::unique_ptr<sim::SimulatedPc> WithFaults(const std::vector<std::string>& names) {
  std::vector<bringup_sim::FaultRequest> requests;
  for (const auto& n : names) requests.push_back(bringup_sim::ParseFaultRequest(n));
  std::vector<bringup_sim::Fault> faults;
  EXPECT_EQ(bringup_sim::CheckFaults(requests, faults), "");
  auto pc = std::make_unique<sim::SimulatedPc>(testing_support::ProgramLayout());
  bringup_sim::ApplyFaults(faults, *pc);
  return pc;
}

// The title's version: the project's version and the commit the sources are at, asked of
// git here.
std::string Version() {
  std::string commit;
  if (std::FILE* git = ::popen("git -C '" BRINGUP_SOURCE_DIR "' describe --always --dirty --abbrev=8 2>/dev/null", "r")) {
    int c;
    while ((c = std::fgetc(git)) != EOF && c != '\n') commit.push_back(static_cast<char>(c));
    ::pclose(git);
  }
  return std::string(BRINGUP_PROJECT_VERSION) + " (" + (commit.empty() ? "unknown" : commit) + ")";
}

class UserView : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("BRINGUP_PC_IMAGES"), nullptr); }
};

TEST_F(UserView, VerdictSaysHowTheRunEnded) {
  const std::string found = "The controller 1E3A:5D27 is at 00:04.0.\n";
  const struct {
    const char* name;
    std::vector<std::string> faults;
    std::vector<std::string> args;
    int status;
    std::string verdict;
  } cases[] = {
      {"complete", {}, {}, 0, "Verdict: complete (exit status 0)\n"},
      {"no controller", {"no-controller"}, {}, 1, "Verdict: no controller 1E3A:5D27 on this PC's PCI bus (exit status 1)\n"},
      {"no BIOS32 directory, the card there", {"no-bios32"}, {}, 1, "Verdict: failed in OpenPciDevice (exit status 1)\n" + found},
      {"a zero window", {"bar0-zero"}, {}, 1, "Verdict: failed in RestoreConfig (exit status 1)\n" + found},
      {"no memory for the HW", {"no-hw-memory"}, {}, 1, "Verdict: failed in BringupMain (exit status 1)\n" + found},
      {"codec never ready", {"codec-never-ready"}, {}, 1, "Verdict: failed in Initialize (exit status 1)\n" + found},
      {"no memory for the audio block", {"audio-block-memory"}, {}, 1,
       "Verdict: failed in AllocateAudioBuffers (exit status 1)\n" + found},
      {"a refused playback rate", {}, {"48000", "70000"}, 1, "Verdict: failed in SetPlaySampleRate (exit status 1)\n" + found},
      {"a refused capture rate", {}, {"5333"}, 1, "Verdict: failed in SetCaptureSampleRate (exit status 1)\n" + found},
      {"processor never starts", {"runfr-stuck"}, {}, 1, "Verdict: failed in ProcStart (exit status 1)\n" + found},
      {"codec busy in the mixer", {"codec-busy-from=8"}, {}, 1, "Verdict: failed in SetupMixer (exit status 1)\n" + found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pc = WithFaults(c.faults);
    const ImageRun r = RunOn(*pc, "bringup.elf", c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const UserViewParts parts = SplitUserView(r.out);
    ASSERT_TRUE(parts.ok) << r.out;
    EXPECT_EQ(parts.verdict, c.verdict);
    EXPECT_TRUE(pc->machine.violations().empty()) << pc->machine.violations().front().reason;
  }
}

TEST_F(UserView, FunctionsOfTheVendorWithAnotherDeviceAreNamed) {
  // In the controller's place nothing; a function of the vendor's with another device id at
  // 00:05.0, and one as function 3 of a multi-function device at 00:07 (function 0 another
  // vendor's).
  sim::SimulatedPc pc(testing_support::ProgramLayout());
  pc.controllerFunction->missing = true;
  pc.machine.AddPciFunction(std::make_unique<sim::PciFunction>(0, 0x05 << 3, 0x1E3A, 0x1234, 0x04010001));
  auto& first = pc.machine.AddPciFunction(std::make_unique<sim::PciFunction>(0, 0x07 << 3, 0x8086, 0x7000, 0x06010000));
  first.Preset8(sim::PciFunction::kHeaderType, 0x80);
  pc.machine.AddPciFunction(std::make_unique<sim::PciFunction>(0, (0x07 << 3) | 3, 0x1E3A, 0x4321, 0x04010001));
  const ImageRun r = RunOn(pc, "bringup.elf", {});
  EXPECT_EQ(r.status, 1);
  const UserViewParts parts = SplitUserView(r.out);
  ASSERT_TRUE(parts.ok) << r.out;
  EXPECT_EQ(parts.verdict,
            "Verdict: no controller 1E3A:5D27 on this PC's PCI bus (exit status 1)\n"
            "Found 1E3A:1234 at 00:05.0 instead: the vendor's id, another device.\n"
            "Found 1E3A:4321 at 00:07.3 instead: the vendor's id, another device.\n");
}

TEST_F(UserView, ExceptionVerdictQuotesTheLineThatNamesIt) {
  for (const char* kind : {"ud", "de"}) {
    SCOPED_TRACE(kind);
    sim::SimulatedPc pc(testing_support::ProgramLayout());
    const ImageRun r = RunOn(pc, "pc-verdict.elf", {"exception", kind});
    EXPECT_EQ(r.status, 3);
    const UserViewParts parts = SplitUserView(r.out);
    ASSERT_TRUE(parts.ok) << r.out;
    // The program's part ends with the exception's report; its first line is what the
    // verdict quotes.
    ASSERT_EQ(parts.program.rfind("before the fault\nprocessor exception ", 0), 0u) << parts.program;
    const std::string line = parts.program.substr(17, parts.program.find('\n', 17) - 17);
    EXPECT_EQ(parts.verdict, "Verdict: a processor exception ended the run (exit status 3):\n" + line + "\n");
  }
}

TEST_F(UserView, TitleLineNamesVersionArgumentsConsoleAndWordsNotUnderstood) {
  const struct {
    std::vector<std::string> args;
    std::string after;  // the title after "bringup VERSION "
  } cases[] = {
      {{}, "capture default, playback default; console ttyS0,115200"},
      {{"44100"}, "capture 44100, playback default; console ttyS0,115200"},
      {{"44100", "22050"}, "capture 44100, playback 22050; console ttyS0,115200"},
      {{"44100", "22050", "8000"}, "capture 44100, playback 22050, then 8000; console ttyS0,115200"},
      {{"foo=bar", "8000"}, "capture 8000, playback default; console ttyS0,115200; not understood: foo=bar"},
      {{"console=ttyS9", "x=1"}, "capture default, playback default; console ttyS0,115200; not understood: console=ttyS9 x=1"},
      {{"console=ttyS2,57600n8"}, "capture default, playback default; console ttyS2,57600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    sim::SimulatedPc pc(testing_support::ProgramLayout());
    const ImageRun r = RunOn(pc, "bringup.elf", c.args);
    const UserViewParts parts = SplitUserView(r.out);
    ASSERT_TRUE(parts.ok) << r.out;
    EXPECT_EQ(parts.title, "bringup " + Version() + " " + c.after);
    // The runtime's words never reach the program: it runs as with the others alone.
    EXPECT_NE(parts.program.find("Done."), std::string::npos) << parts.program;
  }
}

TEST_F(UserView, ConsoleWordMovesTheSerialConsole) {
  const struct {
    const char* word;
    int port;  // -1: no port sends anything
    std::uint16_t divisor;
  } cases[] = {
      {nullptr, 0, 1},
      {"console=ttyS0,115200", 0, 1},
      {"console=ttyS1,9600", 1, 12},
      {"console=ttyS2,38400", 2, 3},
      {"console=ttyS3,110", 3, 1047},
      {"console=none", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word != nullptr ? c.word : "no word");
    std::vector<std::string> args = {"44100"};
    if (c.word != nullptr) args.push_back(c.word);
    sim::SimulatedPc pc(testing_support::ProgramLayout());
    const ImageRun r = RunOn(pc, "bringup.elf", args);
    EXPECT_EQ(r.status, 0);
    for (int port = 0; port < sim::SerialPorts::kPorts; ++port) {
      const sim::Uart& u = pc.serial.com(port);
      if (port != c.port) {
        EXPECT_EQ(u.transmitted(), "") << "COM" << port + 1;
        continue;
      }
      EXPECT_EQ(u.divisor(), c.divisor);
      EXPECT_EQ(u.lineControl(), 0x03);
      EXPECT_TRUE(u.fifoEnabled());
      // Every line end on the wire is CR LF, and the terminal's text is the lines.
      const std::string& wire = u.transmitted();
      std::string lines;
      for (std::size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] == '\n') {
          EXPECT_TRUE(i > 0 && wire[i - 1] == '\r') << "a line end without CR at byte " << i;
        }
        if (wire[i] == '\r' && i + 1 < wire.size() && wire[i + 1] == '\n') continue;
        lines.push_back(wire[i]);
      }
      EXPECT_EQ(lines, r.out);
      EXPECT_NE(r.out.find("\n  THE END.\n-- the program has ended"), std::string::npos) << r.out;
    }
    if (c.port < 0) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(pc.machine.violations().empty()) << pc.machine.violations().front().reason;
  }
}

TEST_F(UserView, TerminalOnAnotherPortOrRateSeesAViolation) {
  // The console's terminal set for what the image does not do: the model objects.
  sim::SimulatedPc pc(testing_support::ProgramLayout());
  pc_image::ElfImage image;
  ASSERT_EQ(pc_image::ReadElfImage(Image("bringup.elf"), pc_image::MachineRam(), image), "");
  pc.PowerOn();
  pc.serial.AttachTerminal({0, 9600});
  std::FILE* out = std::tmpfile();
  EXPECT_EQ(pc_image::RunImage(image, {}, pc, out, stderr), 0);
  std::fclose(out);
  ASSERT_EQ(pc.machine.violations().size(), 1u);
  EXPECT_EQ(pc.machine.violations()[0].model, "uart");
  EXPECT_NE(pc.machine.violations()[0].reason.find("sends at 115200 baud (divisor 1); the terminal on it expects 9600"),
            std::string::npos)
      << pc.machine.violations()[0].reason;
}

TEST_F(UserView, BringupSimPlacesTheTerminalFromTheConsoleWord) {
  // As a user runs it: the terminal follows the image's console= word, so COM2 at 9600 is
  // what standard output shows, and a rate the runtime does not set would show as a violation.
  const std::string state = std::string(::testing::TempDir()) + "user_view_state.json";
  const auto r = testing_support::RunProcess(
      BRINGUP_SIM_PATH, {"--image", Image("bringup.elf"), "--state", state, "console=ttyS1,9600", "44100"});
  EXPECT_EQ(r.status, 0) << r.err;
  const UserViewParts parts = SplitUserView(r.out);
  ASSERT_TRUE(parts.ok) << r.out;
  EXPECT_NE(parts.title.find("capture 44100, playback default; console ttyS1,9600"), std::string::npos) << parts.title;
  EXPECT_EQ(parts.verdict, "Verdict: complete (exit status 0)\n");
  FILE* f = std::fopen(state.c_str(), "r");
  ASSERT_NE(f, nullptr);
  const std::string text = ReadBack(f);
  EXPECT_NE(text.find("\"violations\": 0,"), std::string::npos) << text.substr(text.find("machine_errors"));
  std::remove(state.c_str());
}

}  // namespace
