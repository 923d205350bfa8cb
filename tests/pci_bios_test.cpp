// The simulated PCI BIOS as a caller sees it through the platform's far call and
// interrupt 1Ah: return codes, carry, output registers, and its fault fields.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "support/pci_fixture.h"

namespace {

using testing_support::kControllerDevFn;
using testing_support::kControllerDevice;
using testing_support::Ah;
using testing_support::kControllerVendor;

// Drives the simulated PCI BIOS with raw register blocks, so no library wrapper stands between a
// test and the answer. SetUp adds one function behind the fixture's controller and installs the
// BIOS. Most tests then go through Call, while those that need segment registers fill a register
// block themselves. Each answer is judged by carry first, then AH, then the output registers; the
// fault counters in bios and machine add up over a whole test.
class PciBiosModel : public testing_support::PciMachineTest {
 protected:
  void SetUp() override {
    // Bus 2, device/function 0x08, with class 0x040100 in the upper three bytes of the last
    // argument. It makes 2 the last bus and gives the controller's class a second match, found as
    // BX 0x0208.
    machine.AddPciFunction(std::make_unique<sim::PciFunction>(2, 0x08, 0x8086, 0x2415, 0x04010001));
    Install();
  }

  platform::BiosRegisters Call(std::uint32_t ax, std::uint32_t ebx = 0, std::uint32_t ecx = 0, std::uint32_t edx = 0,
                               std::uint32_t esi = 0, std::uint32_t edi = 0, bool viaInt1A = false) {
    return testing_support::BiosCallWith(bios.entry(), ax, ebx, ecx, edx, esi, edi, viaInt1A);
  }
};

TEST_F(PciBiosModel, InstallationCheckOnBothInterfaces) {
  for (const bool viaInt1A : {false, true}) {
    // ECX goes in with its upper 24 bits set, so a BIOS that cleared them instead of replacing CL
    // alone would show.
    const auto r = Call(0xB101, 0, 0xFFFFFF00, 0, 0, 0, viaInt1A);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(Ah(r), 0x00);
    EXPECT_EQ(r.eax & 0xFF, 0x01u) << "configuration mechanism #1";
    // The interface version in BCD: BH 2 and BL 0x10 stand for 2.10.
    EXPECT_EQ(r.ebx & 0xFFFF, 0x0210u);
    EXPECT_EQ(r.ecx, 0xFFFFFF02u) << "CL last bus, the rest kept";
    // The letters "PCI " with P in the lowest byte: 0x50, 0x43, 0x49, 0x20.
    EXPECT_EQ(r.edx, 0x20494350u);
  }
  EXPECT_EQ(machine.errors.strayCalls, 0u);
}

TEST_F(PciBiosModel, FindByIdentifiersAndByClassWithAnIndex) {
  struct Case {
    const char* name;
    std::uint32_t ax, ecx, edx, esi;
    bool carry;
    std::uint8_t ah;
    // Bus in the upper byte, device/function in the lower. The zeros in the failing rows are
    // fillers, as BX is compared when carry is clear.
    std::uint32_t bx;
  } cases[] = {
      {"controller", 0xB102, kControllerDevice, kControllerVendor, 0, false, 0x00, 0x0020},
      {"controller, index 1", 0xB102, kControllerDevice, kControllerVendor, 1, true, 0x86, 0},
      {"no such function", 0xB102, 0x1111, 0x2222, 0, true, 0x86, 0},
      {"bad vendor", 0xB102, kControllerDevice, 0xFFFF, 0, true, 0x83, 0},
      {"audio class, index 0", 0xB103, 0x040100, 0, 0, false, 0x00, 0x0020},
      {"audio class, index 1", 0xB103, 0x040100, 0, 1, false, 0x00, 0x0208},
      {"audio class, index 2", 0xB103, 0x040100, 0, 2, true, 0x86, 0},
      {"host bridge class", 0xB103, 0x060000, 0, 0, false, 0x00, 0x0000},
  };
  for (const auto& c : cases) {
    // ECX carries the device identifier for a find by identifiers and the class code for a find by
    // class; ESI is the index among the matches.
    const auto r = Call(c.ax, 0, c.ecx, c.edx, c.esi);
    EXPECT_EQ(r.carry, c.carry) << c.name;
    EXPECT_EQ(Ah(r), c.ah) << c.name;
    if (!c.carry) {
      EXPECT_EQ(r.ebx & 0xFFFF, c.bx) << c.name;
    }
  }
}

TEST_F(PciBiosModel, ConfigurationAccessOfEveryWidthAndBadRegisterNumbers) {
  // Writes, then reads back through the BIOS.
  EXPECT_FALSE(Call(0xB10B, 0x0020, 0x05, 0, 0, 0x3C).carry);
  EXPECT_FALSE(Call(0xB10C, 0x0020, 0x0006, 0, 0, 0x04).carry);
  // All ones to a BAR sticks in the address bits alone. The 0xFFFFE000 read back below has 13 low
  // bits clear, which means a region of 0x2000 bytes.
  EXPECT_FALSE(Call(0xB10D, 0x0020, 0xFFFFFFFF, 0, 0, 0x10).carry);
  // The 0xAA filling shows which bytes of ECX a read replaces.
  EXPECT_EQ(Call(0xB108, 0x0020, 0xAAAAAAAA, 0, 0, 0x3C).ecx, 0xAAAAAA05u) << "CL only";
  EXPECT_EQ(Call(0xB109, 0x0020, 0xAAAAAAAA, 0, 0, 0x04).ecx, 0xAAAA0006u) << "CX only";
  EXPECT_EQ(Call(0xB10A, 0x0020, 0, 0, 0, 0x10).ecx, 0xFFFFE000u) << "BAR sizing";
  // Register 0 holds the vendor in its low word and the device in its high word.
  EXPECT_EQ(Call(0xB10A, 0x0020, 0, 0, 0, 0x00).ecx, 0x5D271E3Au);

  struct Bad {
    std::uint32_t ax, di;
  } bad[] = {{0xB109, 0x01}, {0xB10A, 0x02}, {0xB10C, 0x03}, {0xB10D, 0x06}, {0xB108, 0x100}, {0xB10B, 0x1000}};
  // Words need an even register, dwords a multiple of 4, and no register may exceed 0xFF.
  for (const auto& b : bad) {
    const auto r = Call(b.ax, 0x0020, 0x12345678, 0, 0, b.di);
    EXPECT_TRUE(r.carry) << std::hex << b.ax << " " << b.di;
    EXPECT_EQ(Ah(r), 0x87);
    EXPECT_EQ(r.ecx, 0x12345678u) << "left as it was";
  }
  // Register 0x1000 cut to eight bits would be 0x00, so a write that slipped through would be
  // counted here.
  EXPECT_EQ(controller->WritesTo(0x00) + controller->WritesTo(0x01), 0u);
}

TEST_F(PciBiosModel, AnEmptyLocationReadsAllOnesAndIgnoresWrites) {
  // 0x0028 is bus 0, device 5, function 0, where nothing was added. Absence is no error: carry
  // stays clear and the data is all ones.
  auto r = Call(0xB10A, 0x0028, 0, 0, 0, 0x00);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.ecx, 0xFFFFFFFFu);
  r = Call(0xB10B, 0x0028, 0x06, 0, 0, 0x04);
  EXPECT_FALSE(r.carry);
}

TEST_F(PciBiosModel, AMissingFunctionIsNeverFoundAndAnswersLikeAnEmptyLocation) {
  controller->missing = true;
  EXPECT_TRUE(Call(0xB102, 0, kControllerDevice, kControllerVendor).carry);
  // With the controller gone, index 0 falls to the function on bus 2.
  EXPECT_EQ(Call(0xB103, 0, 0x040100).ebx & 0xFFFF, 0x0208u) << "the class search skips it too";
  EXPECT_EQ(Call(0xB10A, 0x0020, 0, 0, 0, 0x00).ecx, 0xFFFFFFFFu);
  Call(0xB10B, 0x0020, 0x06, 0, 0, 0x04);
  EXPECT_EQ(controller->WritesTo(0x04), 0u);
}

TEST_F(PciBiosModel, FailingReadsSetCarryWhileWritesStillWork) {
  controller->failConfigReads = true;
  for (const std::uint32_t ax : {0xB108u, 0xB109u, 0xB10Au}) {
    const auto r = Call(ax, 0x0020, 0x12345678, 0, 0, 0x04);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ecx, 0x12345678u);
  }
  EXPECT_FALSE(Call(0xB10B, 0x0020, 0x06, 0, 0, 0x04).carry);
  // Read8 asks the function directly, so the failing BIOS reads do not affect it.
  EXPECT_EQ(controller->Read8(0x04), 0x06);
  EXPECT_FALSE(Call(0xB102, 0, kControllerDevice, kControllerVendor).carry) << "still found";
}

TEST_F(PciBiosModel, RoutingOptionsNeedTheBiosDataSegmentAndReachableMemory) {
  std::uint8_t descriptor[8] = {0x40, 0};  // size 64, offset and selector follow
  std::uint8_t table[64] = {};
  const std::uint32_t tablePhys = machine.PhysicalAddressOf(table, sizeof table);
  // The offset sits at byte 2, unaligned for a 32-bit value, hence the copy.
  std::memcpy(descriptor + 2, &tablePhys, 4);
  const std::uint16_t flat = sim::Machine::kFlatDataSelector;
  std::memcpy(descriptor + 6, &flat, 2);
  const std::uint32_t descPhys = machine.PhysicalAddressOf(descriptor, sizeof descriptor);

  // Sets DS and ES itself, because Call has no parameters for them.
  auto routing = [&](std::uint16_t ds, std::uint16_t es, std::uint32_t edi, bool viaInt1A = false) {
    platform::BiosRegisters r;
    r.eax = 0xB10E;
    r.ds = ds;
    r.es = es;
    r.edi = edi;
    viaInt1A ? platform::Interrupt1A(r) : platform::FarCall32(bios.entry(), r);
    return r;
  };
  const std::uint16_t biosDs = sim::Machine::kBiosDataSelector;

  auto r = routing(0, flat, descPhys);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(bios.errors.wrongSegment, 1u) << "our own DS";
  r = routing(biosDs, 0x28, descPhys);
  EXPECT_EQ(bios.errors.wrongSegment, 2u) << "ES not flat";
  // An address that was not obtained from PhysicalAddressOf, so the descriptor cannot be reached.
  r = routing(biosDs, flat, 0x00100000);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(bios.errors.unreachableBuffer, 1u);
  // The machine counts them too, for the views.
  EXPECT_EQ(machine.errors.pciBiosWrongSegment, 2u);
  EXPECT_EQ(machine.errors.pciBiosUnreachableBuffer, 1u);
  r = routing(biosDs, flat, descPhys, true);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(Ah(r), 0x81) << "the 32-bit descriptor is not taken through interrupt 1Ah";
  // Entries are 16 bytes with device/function at byte 1, so 17 is that byte of the second entry.
  EXPECT_EQ(table[17], 0) << "nothing copied so far";

  r = routing(biosDs, flat, descPhys);
  EXPECT_FALSE(r.carry);
  // The size field now tells the bytes delivered, two entries, in place of the 64 offered.
  EXPECT_EQ(descriptor[0], 32);
  EXPECT_EQ(table[17], kControllerDevFn) << "the second entry is the controller's";
  for (std::size_t i = 32; i < sizeof table; ++i) EXPECT_EQ(table[i], 0) << i;
}

TEST_F(PciBiosModel, SetIrqChecksPinAndFunction) {
  platform::BiosRegisters r;
  // BX is the location, CH the IRQ and CL the pin, 0x0A to 0x0D for INTA# to INTD#. 0x0B0D is thus
  // IRQ 11 on INTD#.
  auto setIrq = [&](std::uint32_t bx, std::uint32_t cx) {
    r = {};
    r.eax = 0xB10F;
    r.ebx = bx;
    r.ecx = cx;
    r.ds = sim::Machine::kBiosDataSelector;
    platform::FarCall32(bios.entry(), r);
    return Ah(r);
  };
  EXPECT_EQ(setIrq(0x0020, 0x0B0D), 0x00);
  EXPECT_EQ(setIrq(0x0020, 0x0B09), 0x88) << "pin below INTA#";
  EXPECT_EQ(setIrq(0x0020, 0x0B0E), 0x88) << "pin above INTD#";
  EXPECT_EQ(setIrq(0x0028, 0x0B0A), 0x88) << "no function";
  // One setting after four calls: the three refused ones recorded nothing.
  ASSERT_EQ(bios.irqSettings.size(), 1u);
  EXPECT_EQ(bios.irqSettings[0].pin, 0x0D);
  EXPECT_EQ(bios.irqSettings[0].irq, 0x0B);
}

TEST_F(PciBiosModel, UnknownFunctionsAreNotSupported) {
  // The last two lack 0xB1 in AH; 0x0002 has the AL of a find, which must not be enough.
  for (const std::uint32_t ax : {0xB100u, 0xB104u, 0xB110u, 0xB000u, 0x0002u}) {
    for (const bool viaInt1A : {false, true}) {
      const auto r = Call(ax, 0, 0, 0, 0, 0, viaInt1A);
      EXPECT_TRUE(r.carry) << std::hex << ax;
      EXPECT_EQ(Ah(r), 0x81) << std::hex << ax;
    }
  }
}

}  // namespace
