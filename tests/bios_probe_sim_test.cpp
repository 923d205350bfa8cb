// The BIOS probe (tests/qemu/images/bios_probe_core.cpp), the same source as the PC image
// bios-probe, run on the simulated PC: its lines must be those that QEMU's BIOS gave
// (tests/qemu/expected/bios-probe.txt, which the QEMU test holds QEMU to). With the standard
// personality they are not.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "sim/pc.h"
#include "tests/qemu/images/bios_probe.h"

namespace {

std::string Expected() {
  std::ifstream in(BRINGUP_QEMU_EXPECTED_DIR "/bios-probe.txt", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lookup with the carry flag going in as given: the machine's far call hands the models
// the register set as it stands.
bool DirectoryCarry(std::uint32_t entry, bool carryIn) {
  platform::BiosRegisters r;
  r.eax = 0x49435024;  // "$PCI"
  r.carry = carryIn;
  sim::Machine::Current()->FarCall32(entry, r);
  return r.carry;
}

std::string Probe(bool qemuBios) {
  sim::PcLayout layout;
  layout.qemuBios = qemuBios;
  sim::SimulatedPc pc(layout);
  pc.PowerOn();
  // Conventional memory at the place the probe uses it, as on the PC.
  static std::uint8_t low[kBiosProbeLowSize];
  pc.machine.PlaceNextHostBlockAt(kBiosProbeLowMemory);
  EXPECT_EQ(platform::PhysicalAddressOf(low, sizeof low), kBiosProbeLowMemory);
  ::testing::internal::CaptureStdout();
  const int status = BiosProbe(low, DirectoryCarry);
  std::fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  return out;
}

TEST(BiosProbeOnTheSimulatedPc, EveryLineIsWhatQemusBiosAnswered) {
  const std::string expected = Expected();
  ASSERT_FALSE(expected.empty());
  const std::string out = Probe(true);
  if (out == expected) return;
  std::istringstream a(out), b(expected);
  std::string la, lb;
  while (std::getline(a, la) && std::getline(b, lb)) EXPECT_EQ(la, lb);
  EXPECT_EQ(out.size(), expected.size());
}

TEST(BiosProbeOnTheSimulatedPc, TheStandardPersonalityAnswersOtherwise) {
  EXPECT_NE(Probe(false), Expected());
}

}  // namespace
