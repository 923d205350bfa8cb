// The simulated PC's BIOS answers as QEMU's BIOS (SeaBIOS 1.16.2 in QEMU 7.2) did when
// tests/qemu/images/bios_probe.cpp measured it there (the values in the comments); the
// standard personality stays as the PCI BIOS specification says.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "sim/pc.h"
#include "support/pci_fixture.h"

namespace {

constexpr std::uint32_t kDirectory = 0xFD26C;
constexpr std::uint32_t kEntry = 0xFD1CA;

using testing_support::Ah;
using testing_support::BiosCallWith;

// The first and the fourth entry of that BIOS's routing table (b10e16_512_buffer96).
constexpr std::uint8_t kFirstRoute[16] = {0x00, 0x08, 0x60, 0xF8, 0xDE, 0x61, 0xF8, 0xDE,
                                          0x62, 0xF8, 0xDE, 0x63, 0xF8, 0xDE, 0x00, 0x00};
constexpr std::uint8_t kFourthRoute[16] = {0x00, 0x20, 0x63, 0xF8, 0xDE, 0x60, 0xF8, 0xDE,
                                           0x61, 0xF8, 0xDE, 0x62, 0xF8, 0xDE, 0x03, 0x00};

TEST(QemuBiosModel, AnswersAsMeasuredUnderQemu) {
  sim::SimulatedPc pc;
  pc.PowerOn();
  // dir_ebx1_al=00 dir_ebx1_ebx=000f0000
  auto r = BiosCallWith(kDirectory, 0x49435024, 1);
  EXPECT_EQ(r.eax & 0xFF, 0u);
  EXPECT_EQ(r.ebx, 0xF0000u);
  // b101_edi=000fd1ca
  r = BiosCallWith(kEntry, 0xB101, 0, 0, 0, 0, 0x5EED1234);
  EXPECT_EQ(r.edi, kEntry);
  // b102_ffff_carry=1 b102_ffff_ah=86
  r = BiosCallWith(kEntry, 0xB102, 0, 0xFFFF, 0xFFFF);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(Ah(r), 0x86);
  // b108_100_ecx=aaaaaa86 b109_1_ecx=aaaa8086 b10a_2_ecx=12378086 (00:00.0, 8086:1237)
  r = BiosCallWith(kEntry, 0xB108, 0, 0xAAAAAAAA, 0, 0, 0x100);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.ecx, 0xAAAAAA86u);
  r = BiosCallWith(kEntry, 0xB109, 0, 0xAAAAAAAA, 0, 0, 0x1);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.ecx, 0xAAAA8086u);
  r = BiosCallWith(kEntry, 0xB10A, 0, 0xAAAAAAAA, 0, 0, 0x2);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.ecx, 0x12378086u);
  // b10f_carry=1 b10f_ah=81
  platform::BiosRegisters s;
  s.eax = 0xB10F;
  s.ebx = 0x0020;
  s.ecx = 0x0B0A;
  s.ds = platform::BiosDataSelector();
  platform::FarCall32(kEntry, s);
  EXPECT_TRUE(s.carry);
  EXPECT_EQ(Ah(s), 0x81);
  EXPECT_TRUE(pc.pciBios.irqSettings.empty());

  // b10e32_bios_*: in the BIOS's segment with the buffer named in ES, the descriptor read as
  // 16:16: an empty buffer gets 89h and the size 0060h, the rest of the descriptor kept.
  static std::uint8_t area[16 + 512];
  const auto routing = [&](std::uint16_t size, std::uint16_t ds) {
    std::memset(area, 0xCC, sizeof area);
    const std::uint32_t offset = platform::PhysicalAddressOf(area + 16, 512);
    const std::uint16_t selector = platform::FlatDataSelector();
    std::memcpy(area, &size, 2);
    std::memcpy(area + 2, &offset, 4);
    std::memcpy(area + 6, &selector, 2);
    platform::BiosRegisters e;
    e.eax = 0xB10E;
    e.es = platform::FlatDataSelector();
    e.edi = platform::PhysicalAddressOf(area, 8);
    e.ds = ds;
    platform::FarCall32(kEntry, e);
    return e;
  };
  platform::BiosRegisters e = routing(0, platform::BiosDataSelector());
  EXPECT_TRUE(e.carry);
  EXPECT_EQ(Ah(e), 0x89);
  std::uint16_t size = 0;
  std::memcpy(&size, area, 2);
  EXPECT_EQ(size, 0x60);
  EXPECT_EQ(area[16], 0xCC);
  EXPECT_TRUE(pc.machine.violations().empty());
  // Where that BIOS faults (a large enough buffer; our flat segments), the model refuses
  // the call and reports it.
  e = routing(512, platform::BiosDataSelector());
  EXPECT_EQ(Ah(e), 0x81);
  EXPECT_EQ(area[16], 0xCC) << "nothing copied";
  e = routing(0, platform::FlatDataSelector());
  EXPECT_EQ(Ah(e), 0x81);
  ASSERT_EQ(pc.machine.violations().size(), 2u);
  EXPECT_EQ(pc.machine.violations()[0].model, "pci-bios");
  EXPECT_EQ(pc.machine.violations()[1].reg, 0xB10Eu);
}

// b10e16_0: 89h with the size set to 0060h; b10e16_512: success, BX 0000 and the table
// 00 08 60 f8de 61 f8de 62 f8de 63 f8de 00 00 | 00 10 61 ... (devices 1 to 6).
TEST(QemuBiosModel, RoutingOptionsThroughInterrupt1AInTheRealModeForm) {
  sim::SimulatedPc pc;
  pc.PowerOn();
  static std::uint8_t low[16 + 512];
  pc.machine.PlaceNextHostBlockAt(0x3000);
  ASSERT_EQ(platform::PhysicalAddressOf(low, sizeof low), 0x3000u);
  const std::uint16_t sizes[] = {0, 512};
  for (const std::uint16_t size : sizes) {
    std::memset(low, 0xCC, sizeof low);
    const std::uint16_t words[3] = {size, 0x0010, 0x0300};
    std::memcpy(low, words, sizeof words);
    platform::BiosRegisters r;
    r.eax = 0xB10E;
    r.es = 0x0200;
    r.edi = 0x1000;
    platform::Interrupt1A(r);
    std::uint16_t after = 0;
    std::memcpy(&after, low, 2);
    EXPECT_EQ(after, 0x60);
    EXPECT_EQ(r.carry, size == 0) << size;
    EXPECT_EQ(Ah(r), size == 0 ? 0x89 : 0x00) << size;
    if (size == 0) continue;
    EXPECT_EQ(r.ebx & 0xFFFF, 0u);
    EXPECT_EQ(std::memcmp(low + 16, kFirstRoute, 16), 0);
    EXPECT_EQ(std::memcmp(low + 16 + 48, kFourthRoute, 16), 0);
  }
}

// From the 32-bit entry that BIOS loads the 16:16 descriptor's segment as a selector of its
// caller's. The model asks the machine for the selector's base (the image runner answers
// from the guest's GDT) and copies the table to base + offset; a selector without a base
// (every selector in the host build) is where that BIOS faults: 81h and a violation.
TEST(QemuBiosModel, RoutingTableFromThe32BitEntryGoesWhereTheSelectorIsBased) {
  sim::SimulatedPc pc;
  pc.PowerOn();
  constexpr std::uint32_t kArea = 0x400000;
  constexpr std::uint16_t kSelector = 0x0040;
  static std::uint8_t area[16 + 512];
  pc.machine.PlaceNextHostBlockAt(kArea);
  ASSERT_EQ(platform::PhysicalAddressOf(area, sizeof area), kArea);
  pc.machine.SetSelectorResolver([](std::uint16_t selector, std::uint32_t& base) {
    if (selector != kSelector) return false;
    base = kArea;
    return true;
  });
  struct Case {
    std::uint16_t segment;
    std::uint8_t ah;
    bool copied;
  };
  const Case cases[] = {{kSelector, 0x00, true}, {0x0038, 0x81, false}, {0x0000, 0x81, false}};
  for (const Case& c : cases) {
    std::memset(area, 0xCC, sizeof area);
    // u16 size, u16 offset 0010h, u16 segment, as that BIOS reads it; the 32-bit form's
    // offset 00400010h has the same bytes for segment 0040h.
    const std::uint16_t words[4] = {512, 0x0010, c.segment, platform::FlatDataSelector()};
    std::memcpy(area, words, sizeof words);
    platform::BiosRegisters e;
    e.eax = 0xB10E;
    e.es = platform::FlatDataSelector();
    e.edi = kArea;
    e.ds = platform::BiosDataSelector();
    platform::FarCall32(kEntry, e);
    EXPECT_EQ(Ah(e), c.ah) << c.segment;
    EXPECT_EQ(e.carry, c.ah != 0) << c.segment;
    std::uint16_t size = 0;
    std::memcpy(&size, area, 2);
    EXPECT_EQ(size, 0x60) << c.segment;
    EXPECT_EQ(std::memcmp(area + 16, kFirstRoute, 16) == 0, c.copied) << c.segment;
    EXPECT_EQ(std::memcmp(area + 16 + 48, kFourthRoute, 16) == 0, c.copied) << c.segment;
    if (c.copied) {
      EXPECT_EQ(e.ebx & 0xFFFF, 0u);
    }
  }
  ASSERT_EQ(pc.machine.violations().size(), 2u);
  EXPECT_EQ(pc.machine.violations()[0].reg, 0xB10Eu);
}

TEST(QemuBiosModel, TheStandardPersonalityStaysAvailable) {
  sim::PcLayout layout;
  layout.qemuBios = false;
  sim::SimulatedPc pc(layout);
  pc.PowerOn();
  auto r = BiosCallWith(kDirectory, 0x49435024, 1);
  EXPECT_EQ(r.eax & 0xFF, 0x81u);
  r = BiosCallWith(kEntry, 0xB102, 0, 0xFFFF, 0xFFFF);
  EXPECT_EQ(Ah(r), 0x83);
  r = BiosCallWith(kEntry, 0xB109, 0, 0, 0, 0, 0x1);
  EXPECT_EQ(Ah(r), 0x87);
  r = BiosCallWith(kEntry, 0xB101, 0, 0, 0, 0, 0x5EED1234);
  EXPECT_EQ(r.edi, 0x5EED1234u);
}

}  // namespace
