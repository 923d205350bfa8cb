// PCI configuration access: the registers of each PCI BIOS call, how carry and the return
// code become results, and the routing-table lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "pci/bios32.h"
#include "pci/pci_config.h"
#include "support/pci_fixture.h"

namespace {

using testing_support::AhOut;
using testing_support::AlIn;
using testing_support::AhIn;
using testing_support::kControllerDevFn;
using testing_support::kControllerDevice;
using testing_support::kControllerVendor;

// Checks the PCI configuration library against the simulated BIOS: what it loads into the
// registers, and what it makes of the answer. SetUp stores the BIOS entry in the global
// PciBiosEntry, which the 32-bit operations call through; with 0 there they fail without a call.
// Tests run an operation and then read the machine's trace, clearing it between operations so that
// OnlyCall sees a single call. Where the normal BIOS cannot produce a situation, a test puts its
// own handler behind the same entry or behind interrupt 1Ah.
class PciConfig : public testing_support::PciMachineTest {
 protected:
  void SetUp() override {
    // A function off bus 0, with nonzero function bits, shows BH and BL apart.
    other = &machine.AddPciFunction(std::make_unique<sim::PciFunction>(1, 0x0A, 0x8086, 0x7113, 0x06800003));
    // A value to recognise when the dword read on bus 1 reaches this function and not the
    // controller.
    other->Preset32(0x40, 0x00000601);
    Install();
    // Set by hand, so these tests need no BIOS32 directory scan.
    PciBiosEntry = bios.entry();
  }

  // The one PCI BIOS call an operation made.
  sim::BiosCall OnlyCall() const {
    // A wrong count is reported with EXPECT because ASSERT cannot be used in a function that
    // returns a value. With no call at all the caller gets an empty record, so its own checks fail
    // without touching an empty vector.
    const auto calls = PciBiosCalls();
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? sim::BiosCall{} : calls.back();
  }

  // Owned by the machine; this is a plain pointer into it.
  sim::PciFunction* other = nullptr;
};

TEST_F(PciConfig, EachConfigurationOperationLoadsItsRegisters) {
  std::uint8_t b = 0;
  std::uint16_t w = 0;
  std::uint32_t d = 0;
  struct Case {
    const char* name;
    std::function<int()> op;
    std::uint8_t al;
    // EBX is bus times 256 plus device/function: bus 1 with 0x0A gives 0x010A.
    std::uint32_t ebx, edi, ecxIn;
    // A callable and not a value, since it has to be evaluated after op has run.
    std::function<std::uint32_t()> got;  // what the operation delivered or wrote
    std::uint32_t expected;
  } cases[] = {
      {"read byte", [&] { return ReadConfigByte(0, kControllerDevFn, 0x3C, b); }, 0x08, 0x0020, 0x3C, 0,
       [&] { return std::uint32_t{b}; }, 0x0B},
      {"read word", [&] { return ReadConfigWord(0, kControllerDevFn, 0x02, w); }, 0x09, 0x0020, 0x02, 0,
       [&] { return std::uint32_t{w}; }, kControllerDevice},
      {"read dword", [&] { return ReadConfigDword(1, 0x0A, 0x40, d); }, 0x0A, 0x010A, 0x40, 0, [&] { return d; },
       0x00000601},
      {"write byte", [&] { return WriteConfigByte(0, kControllerDevFn, 0x3C, 0x05); }, 0x0B, 0x0020, 0x3C, 0x05,
       [&] { return std::uint32_t{controller->Read8(0x3C)}; }, 0x05},
      {"write word", [&] { return WriteConfigWord(0, kControllerDevFn, 0x04, 0x0106); }, 0x0C, 0x0020, 0x04, 0x0106,
       [&] { return std::uint32_t{controller->Read8(0x04)}; }, 0x06},
      {"write dword", [&] { return WriteConfigDword(0, kControllerDevFn, 0x14, 0xFFFFFFFF); }, 0x0D, 0x0020, 0x14,
       0xFFFFFFFF, [&] { return controller->Bar(1); }, 0xFFFC0000},
  };
  // In the last row all ones go to the second BAR and 0xFFFC0000 comes back: 18 low bits are fixed
  // at zero, a region of 0x40000 bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // OnlyCall counts from here, so the calls of the previous row must go.
    machine.trace.Clear();
    EXPECT_EQ(c.op(), 0);
    const sim::BiosCall call = OnlyCall();
    EXPECT_EQ(AhIn(call), 0xB1);
    EXPECT_EQ(AlIn(call), c.al);
    EXPECT_EQ(call.in.ebx, c.ebx) << "BH bus, BL device/function";
    EXPECT_EQ(call.in.edi, c.edi) << "DI register";
    // The whole of ECX is compared, so leftover bits above a byte or word value would fail the
    // row.
    EXPECT_EQ(call.in.ecx, c.ecxIn) << "CL, CX or ECX value; 0 for a read";
    EXPECT_FALSE(call.out.carry);
    EXPECT_EQ(c.got(), c.expected);
  }
}

TEST_F(PciConfig, ReadsStoreTheOutputRegisterWidthOnlyWhetherOrNotCarryIsSet) {
  // A BIOS that leaves other bits in ECX: only CL, CX or ECX reaches the caller, and it does
  // so after a failed call too.
  for (const bool carry : {false, true}) {
    SCOPED_TRACE(carry ? "carry set" : "carry clear");
    // Replaces the BIOS behind the same entry. Every byte of ECX differs, so each width has its
    // own expected value: 0xEF, 0xCDEF and 0x89ABCDEF.
    machine.SetBiosEntry(bios.entry(), [carry](platform::BiosRegisters& regs) {
      regs.ecx = 0x89ABCDEF;
      regs.carry = carry;
    });
    std::uint8_t b = 0;
    std::uint16_t w = 0;
    std::uint32_t d = 0;
    // The operations turn carry into 1 and its absence into 0.
    const int expected = carry ? 1 : 0;
    EXPECT_EQ(ReadConfigByte(0, kControllerDevFn, 0x04, b), expected);
    EXPECT_EQ(ReadConfigWord(0, kControllerDevFn, 0x04, w), expected);
    EXPECT_EQ(ReadConfigDword(0, kControllerDevFn, 0x04, d), expected);
    // These hold in the carry round too: the outputs are stored before or regardless of the
    // failure, so a caller has to go by the result and not by a changed variable.
    EXPECT_EQ(b, 0xEF);
    EXPECT_EQ(w, 0xCDEF);
    EXPECT_EQ(d, 0x89ABCDEFu);
  }
}

TEST_F(PciConfig, CarryAloneDecidesTheResult) {
  // AH is not examined: carry set with AH 0 fails, carry clear with AH nonzero succeeds.
  for (const bool carry : {false, true}) {
    // Carry and AH contradict each other in both rounds, so a library that looked at AH would give
    // the opposite result.
    const std::uint8_t ah = carry ? 0x00 : 0x87;
    machine.SetBiosEntry(bios.entry(), [carry, ah](platform::BiosRegisters& regs) {
      // Replaces bits 15 to 8 and keeps the rest: 0xB10A with 0x87 becomes 0x870A.
      regs.eax = (regs.eax & ~0xFF00u) | (static_cast<std::uint32_t>(ah) << 8);
      regs.carry = carry;
    });
    // Left without a value on purpose of the test's scope: the results are checked here, not the
    // data.
    std::uint8_t location[2];
    std::uint32_t d;
    const int expected = carry ? 1 : 0;
    EXPECT_EQ(FindPciDevice(location, kControllerDevice, kControllerVendor), expected);
    EXPECT_EQ(ReadConfigDword(0, kControllerDevFn, 0x10, d), expected);
    EXPECT_EQ(WriteConfigByte(0, kControllerDevFn, 0x04, 0x06), expected);
    EXPECT_EQ(WriteConfigWord(0, kControllerDevFn, 0x04, 0x0006), expected);
    EXPECT_EQ(WriteConfigDword(0, kControllerDevFn, 0x3C, 0x0000010B), expected);
  }
}

TEST_F(PciConfig, RegisterNumbersGoToTheBiosUnchangedAndItRejectsBadOnes) {
  std::uint8_t b;
  std::uint16_t w;
  std::uint32_t d;
  struct Case {
    const char* name;
    std::function<int()> op;
    // The full DI value expected at the BIOS. If the library cut 0x100 to a byte, the BIOS would
    // see a valid register 0 and the read would succeed. 0x1FC is a multiple of 4, so its range
    // alone is what makes it bad.
    std::uint32_t di;
    int result;
  } cases[] = {
      {"last byte", [&] { return ReadConfigByte(0, kControllerDevFn, 0xFF, b); }, 0xFF, 0},
      {"odd word", [&] { return ReadConfigWord(0, kControllerDevFn, 0x03, w); }, 0x03, 1},
      {"dword not on 4", [&] { return ReadConfigDword(0, kControllerDevFn, 0x3E, d); }, 0x3E, 1},
      {"past 255", [&] { return ReadConfigByte(0, kControllerDevFn, 0x100, b); }, 0x100, 1},
      {"write word odd", [&] { return WriteConfigWord(0, kControllerDevFn, 0x05, 0); }, 0x05, 1},
      {"write dword past 255", [&] { return WriteConfigDword(0, kControllerDevFn, 0x1FC, 0); }, 0x1FC, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine.trace.Clear();
    EXPECT_EQ(c.op(), c.result);
    const sim::BiosCall call = OnlyCall();
    EXPECT_EQ(call.in.edi, c.di);
    // The refusal has to come from the BIOS, which shows that the library did not reject the
    // number itself.
    if (c.result != 0) {
      EXPECT_EQ(AhOut(call), sim::PciBios::kBadRegisterNumber);
    }
  }
  // A word write to 0x05 that was rounded down would have landed on 0x04.
  EXPECT_EQ(controller->WritesTo(0x04) + controller->WritesTo(0x05), 0u);
}

TEST_F(PciConfig, FindPciDeviceReportsTheFirstMatchAndAlwaysFillsTheLocation) {
  // A second function with the same identifiers, later in the enumeration.
  machine.AddPciFunction(std::make_unique<sim::PciFunction>(0, 0x30, kControllerVendor, kControllerDevice, 0x04010001));
  // Neither byte of a real answer here is 0xEE, so a location left unfilled would show.
  std::uint8_t location[2] = {0xEE, 0xEE};
  // The device identifier comes before the vendor. The controller at 0x20 is found ahead of its
  // twin at 0x30.
  EXPECT_EQ(FindPciDevice(location, kControllerDevice, kControllerVendor), 0);
  EXPECT_EQ(location[0], 0x00) << "bus";
  EXPECT_EQ(location[1], kControllerDevFn) << "device/function";
  sim::BiosCall call = OnlyCall();
  EXPECT_EQ(call.in.eax, 0xB102u);
  EXPECT_EQ(call.in.ecx, kControllerDevice);
  EXPECT_EQ(call.in.edx, kControllerVendor);
  EXPECT_EQ(call.in.esi, 0u) << "index 0: the first match";

  // Bus first, device/function second.
  machine.trace.Clear();
  // Bus 0x01 and device/function 0x0A are both nonzero and differ, so swapped bytes would be
  // noticed.
  EXPECT_EQ(FindPciDevice(location, 0x7113, 0x8086), 0);
  EXPECT_EQ(location[0], 0x01);
  EXPECT_EQ(location[1], 0x0A);

  // Not found: carry, and both bytes still come from the BIOS's BH and BL.
  machine.trace.Clear();
  // Filled again, as the previous find left a valid location behind.
  location[0] = location[1] = 0xEE;
  EXPECT_EQ(FindPciDevice(location, 0x1234, kControllerVendor), 1);
  call = OnlyCall();
  EXPECT_EQ(AhOut(call), sim::PciBios::kDeviceNotFound);
  // The bytes are compared with what the BIOS left in BX, whatever that is. After a failed find
  // they are no location to use.
  EXPECT_EQ(location[0], static_cast<std::uint8_t>(call.out.ebx >> 8));
  EXPECT_EQ(location[1], static_cast<std::uint8_t>(call.out.ebx));
}

TEST_F(PciConfig, WithoutAnEntryNoCallIsMadeAndEveryOperationFails) {
  // Zero stands for an entry that has not been determined.
  PciBiosEntry = 0;
  std::uint8_t location[2] = {0xEE, 0xEE};
  std::uint8_t b;
  std::uint16_t w;
  std::uint32_t d;
  PciRouteBuffer route = {0, 0, 0};
  struct Case {
    const char* name;
    std::function<int()> op;
    // Two conventions meet here. Operations that report carry give 1, those that pass on the BIOS
    // return code give 0x81, function not supported, and the link lookup gives 1 for a table it
    // could not get.
    int result;
  } cases[] = {
      {"find", [&] { return FindPciDevice(location, kControllerDevice, kControllerVendor); }, 1},
      {"read byte", [&] { return ReadConfigByte(0, kControllerDevFn, 0x04, b); }, 1},
      {"read word", [&] { return ReadConfigWord(0, kControllerDevFn, 0x04, w); }, 1},
      {"read dword", [&] { return ReadConfigDword(0, kControllerDevFn, 0x10, d); }, 1},
      {"write byte", [&] { return WriteConfigByte(0, kControllerDevFn, 0x04, 0x06); }, 1},
      {"write word", [&] { return WriteConfigWord(0, kControllerDevFn, 0x04, 0x06); }, 1},
      {"write dword", [&] { return WriteConfigDword(0, kControllerDevFn, 0x3C, 0x10B); }, 1},
      {"routing options", [&] { return int{GetIrqRoutingOptions(route)}; }, 0x81},
      {"interrupt link", [&] { return int{FindInterruptLink(0, kControllerDevFn)}; }, 1},
      {"set irq", [&] { return SetPciIrq(0, kControllerDevFn, 11); }, 0x81},
  };
  for (const auto& c : cases) EXPECT_EQ(c.op(), c.result) << c.name;
  // The results alone would not rule out a call to address 0, so the trace is searched for far
  // calls as well.
  for (const auto& e : machine.trace.events()) EXPECT_NE(e.op, sim::Op::kFarCall);
  EXPECT_EQ(machine.errors.strayCalls, 0u);
  EXPECT_EQ(controller->WritesTo(0x04), 0u);
}

TEST_F(PciConfig, PciBiosPresentAsksInterrupt1A) {
  EXPECT_EQ(PciBiosPresent(), 1);
  const auto calls = Int1ACalls();
  ASSERT_EQ(calls.size(), 1u);
  // The upper half of EAX is masked off, since the function number is in AX.
  EXPECT_EQ(calls[0].in.eax & 0xFFFF, 0xB101u);
  // The presence check does not go through the 32-bit entry, though one is set.
  EXPECT_TRUE(PciBiosCalls().empty());
}

TEST_F(PciConfig, PciBiosPresentNeedsSignatureReturnCodeZeroAndCarryClear) {
  // One row passes; each other row spoils a single condition.
  struct Case {
    std::uint32_t edx;
    std::uint8_t ah;
    bool carry;
    int present;
  } cases[] = {
      {0x20494350, 0x00, false, 1},
      {0x20494350, 0x81, false, 0},
      {0x20494350, 0x00, true, 0},
      {0x20494351, 0x00, false, 0},
      {0x00004350, 0x00, false, 0},  // the low half alone is not the signature
  };
  for (const auto& c : cases) {
    // The handler keeps its own copy of the row, because it stays installed after the loop
    // variable is gone.
    machine.SetInterrupt1A([c](platform::BiosRegisters& regs) {
      regs.edx = c.edx;
      // AH is replaced and AL kept, so the row's return code is the part that varies.
      regs.eax = (regs.eax & ~0xFF00u) | (static_cast<std::uint32_t>(c.ah) << 8);
      regs.carry = c.carry;
    });
    EXPECT_EQ(PciBiosPresent(), c.present) << std::hex << c.edx << " ah " << int{c.ah} << " carry " << c.carry;
  }
}

TEST_F(PciConfig, FindPciDeviceInt1AGoesThroughTheInterruptOnly) {
  // SetUp stored an entry; clearing it shows that this variant works before any entry is known.
  PciBiosEntry = 0;  // no 32-bit entry needed
  std::uint8_t location[2] = {0xEE, 0xEE};
  EXPECT_EQ(FindPciDeviceInt1A(location, 0x7113, 0x8086), 0);
  EXPECT_EQ(location[0], 0x01);
  EXPECT_EQ(location[1], 0x0A);
  EXPECT_EQ(FindPciDeviceInt1A(location, 0x1234, 0x8086), 1);
  const auto calls = Int1ACalls();
  // One interrupt for the find that succeeds and one for the find that fails: there is no retry by
  // another way.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].in.eax & 0xFFFF, 0xB102u);
  EXPECT_EQ(calls[0].in.ecx, 0x7113u);
  EXPECT_EQ(calls[0].in.edx, 0x8086u);
  // Index 0 asks for the first match.
  EXPECT_EQ(calls[0].in.esi, 0u);
  for (const auto& e : machine.trace.events()) EXPECT_NE(e.op, sim::Op::kFarCall);
}

TEST_F(PciConfig, RoutingOptionsTellTheSizeThenFillTheBuffer) {
  // Size 0 offers no room, which is how a caller asks for the size of the table.
  PciRouteBuffer route = {0, 0, 0};
  EXPECT_EQ(GetIrqRoutingOptions(route), kPciBufferTooSmall);
  // The BIOS writes the needed size back into the caller's structure, 2 entries of 16 bytes.
  EXPECT_EQ(route.size, 32) << "two entries";
  sim::BiosCall call = OnlyCall();
  EXPECT_EQ(call.in.eax, 0xB10Eu);
  EXPECT_EQ(call.in.ebx, 0u);
  EXPECT_EQ(call.in.es, sim::Machine::kFlatDataSelector);
  // Without the BIOS data selector in DS the BIOS refuses the call and counts a wrong segment.
  EXPECT_EQ(call.in.ds, sim::Machine::kBiosDataSelector);
  // ES:EDI points to the descriptor itself, as a physical address. The table's own address travels
  // inside the descriptor.
  EXPECT_EQ(call.in.edi, machine.PhysicalAddressOf(&route, sizeof route));
  EXPECT_TRUE(call.out.carry);

  // A buffer larger than the table: the table is copied, nothing past it is touched.
  std::uint8_t data[48];
  // The filling makes a write beyond the copied 32 bytes visible in the last 16.
  std::memset(data, 0xCC, sizeof data);
  route.size = sizeof data;
  // The BIOS takes a physical address here, not the host pointer.
  route.offset = machine.PhysicalAddressOf(data, sizeof data);
  route.selector = sim::Machine::kFlatDataSelector;
  machine.trace.Clear();
  EXPECT_EQ(GetIrqRoutingOptions(route), kPciSuccessful);
  // Size changes from the 48 offered to the 32 delivered.
  EXPECT_EQ(route.size, 32);
  EXPECT_EQ(std::memcmp(data, bios.routingTable.data(), 32), 0);
  for (std::size_t i = 32; i < sizeof data; ++i) EXPECT_EQ(data[i], 0xCC) << i;
  call = OnlyCall();
  EXPECT_FALSE(call.out.carry);
  // A bitmap by IRQ number: 0x0C00 has bits 10 and 11 set.
  EXPECT_EQ(call.out.ebx & 0xFFFF, 0x0C00u) << "IRQs dedicated to PCI";
  EXPECT_EQ(bios.errors.wrongSegment + bios.errors.unreachableBuffer, 0u);
}

// A routing-table entry with only bus, device and INTA# link filled in.
std::vector<std::uint8_t> Entry(std::uint8_t bus, std::uint8_t devFn, std::uint8_t link) {
  std::vector<std::uint8_t> e(16, 0);
  e[0] = bus;
  e[1] = devFn;
  e[2] = link;
  e[3] = 0xB8;  // IRQ bitmap, not the link
  e[5] = 0x61;  // INTB# link
  return e;
}

// Joins the parts byte by byte without padding, which lets a case end its table in the middle of
// an entry.
std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(PciConfig, FindInterruptLinkWalksWholeEntriesOfTheTable) {
  const auto first = Entry(0, 0x00, 0x60);
  const auto second = Entry(0, kControllerDevFn, 0x62);
  const auto onBus1 = Entry(1, 0x08, 0x63);
  // Eight bytes that would match if the walk took half an entry for a whole one; 0x77 would then
  // come back.
  const std::vector<std::uint8_t> partialMatch = {0, kControllerDevFn, 0x77, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> table;
    std::uint8_t bus, devFn;
    // 0 means the table was walked without a match, as opposed to 1 for a table that was not
    // obtained.
    std::uint8_t link;
  } cases[] = {
      {"match in the second entry", Concat({first, second}), 0, kControllerDevFn, 0x62},
      {"first of two matches", Concat({second, Entry(0, kControllerDevFn, 0x63)}), 0, kControllerDevFn, 0x62},
      {"bus must match too", Concat({first, second, onBus1}), 1, kControllerDevFn, 0},
      {"match on another bus", Concat({first, second, onBus1}), 1, 0x08, 0x63},
      {"no match", Concat({first, second}), 0, 0x28, 0},
      {"function bits never match", Concat({first, second}), 0, kControllerDevFn | 1, 0},
      {"trailing partial entry ignored", Concat({first, partialMatch}), 0, kControllerDevFn, 0},
  };
  // The case with function bits looks for 0x21 against an entry for 0x20: device/function is
  // compared as a whole byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bios.routingTable = c.table;
    machine.trace.Clear();
    EXPECT_EQ(FindInterruptLink(c.bus, c.devFn), c.link);
    // One call for the size and one for the table, whether or not there is a match.
    EXPECT_EQ(PciBiosCalls().size(), 2u);
  }
}

TEST_F(PciConfig, FindInterruptLinkAsksForTheSizeThenHandsOverABlockOfThatSize) {
  struct Seen {
    std::uint16_t size;
    std::uint32_t offset;
    std::uint16_t selector;
  };
  std::vector<Seen> seen;
  machine.SetBiosEntry(bios.entry(), [&](platform::BiosRegisters& regs) {
    // EDI is a physical address, so it has to be turned into a host pointer before the descriptor
    // can be read.
    const auto* d = static_cast<const std::uint8_t*>(machine.HostMemory(regs.edi, 8));
    // ASSERT leaves just this handler, not the test; the count of two below catches that.
    ASSERT_NE(d, nullptr);
    Seen s;
    std::memcpy(&s.size, d, 2);
    std::memcpy(&s.offset, d + 2, 4);
    std::memcpy(&s.selector, d + 6, 2);
    seen.push_back(s);
    // Forwarded after the copy is taken, since the BIOS overwrites the size: read afterwards, the
    // first descriptor would show 32 and not 0.
    bios.Call32(regs);
  });
  EXPECT_EQ(FindInterruptLink(0, kControllerDevFn), 0x62);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].size, 0);
  EXPECT_EQ(seen[0].offset, 0u);
  EXPECT_EQ(seen[1].size, 32);
  EXPECT_EQ(seen[1].selector, sim::Machine::kFlatDataSelector);
  // The block is the one whose physical address was taken for 32 bytes.
  bool blockKnown = false;
  // A matching address is not enough; the block must also have been registered with the size that
  // the descriptor claims.
  for (const auto& b : machine.hostBlocks()) blockKnown |= b.physical == seen[1].offset && b.size == 32;
  EXPECT_TRUE(blockKnown);
  for (const auto& call : PciBiosCalls()) EXPECT_EQ(call.in.ds, sim::Machine::kBiosDataSelector);
}

TEST_F(PciConfig, FindInterruptLinkGivesOneWhenTheTableIsNotObtained) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    // The PCI BIOS calls expected before the lookup gives up: 1 if it stops after asking for the
    // size, 2 if the second call is the one that fails.
    std::size_t calls;
  } cases[] = {
      {"routing options not supported",
       [&] { FailPciBiosCalls([](const platform::BiosRegisters&) { return true; }, 0x81); }, 1},
      {"empty table: the first call already succeeds", [&] { bios.routingTable.clear(); }, 1},
      {"no heap for the table", [&] { machine.heap.failFrom = machine.heap.allocations + 1; }, 1},
      {"second call fails",
       [&] {
         // The counter is shared because the handler outlives this lambda, and copies of the
         // handler must go on counting together.
         auto n = std::make_shared<int>(0);
         FailPciBiosCalls([n](const platform::BiosRegisters&) { return ++*n == 2; }, 0x89);
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the working machine.
    machine.SetBiosEntry(bios.entry(), [this](platform::BiosRegisters& r) { bios.Call32(r); });
    machine.heap.failFrom = 0;
    // The case with the empty table clears the routes, and they stay cleared, so an entry is added
    // before each arrangement.
    bios.AddRoute({});  // keep the table nonempty for the cases that need one
    // Runs after the reset, so that its own clearing or failure is what the lookup meets. For the
    // heap case the very next allocation fails: the size is known by then, but no second call
    // follows.
    c.arrange();
    machine.trace.Clear();
    // An empty table ends here too: the first call succeeds instead of answering that the buffer
    // is too small, and there is nothing to fetch.
    EXPECT_EQ(FindInterruptLink(0, kControllerDevFn), 1);
    EXPECT_EQ(PciBiosCalls().size(), c.calls);
  }
}

TEST_F(PciConfig, FindInterruptLinkNeverWalksPastItsBlock) {
  // A BIOS that asks for 32 bytes, then reports 48 on success: only the 32 bytes it was
  // given are walked, so the match that lies right after the block, where a third entry
  // would be, is not seen.
  machine.heap.beyondBlock = Entry(0, 0x28, 0x6A);
  int n = 0;
  machine.SetBiosEntry(bios.entry(), [&](platform::BiosRegisters& regs) {
    // The normal BIOS fills the block first; then the size it reported is overwritten, on the
    // second call alone.
    bios.Call32(regs);
    if (++n == 2) {
      auto* d = static_cast<std::uint8_t*>(machine.HostMemory(regs.edi, 8));
      const std::uint16_t larger = 48;
      std::memcpy(d, &larger, 2);
    }
  });
  // 0 and not 0x6A: the walk is bounded by the size that was allocated, not by the size reported
  // afterwards.
  EXPECT_EQ(FindInterruptLink(0, 0x28), 0);
  EXPECT_EQ(n, 2);
}

TEST_F(PciConfig, SetPciIrqRoutesIntAAndReturnsTheReturnCode) {
  EXPECT_EQ(SetPciIrq(0, kControllerDevFn, 11), 0);
  sim::BiosCall call = OnlyCall();
  EXPECT_EQ(call.in.eax, 0xB10Fu);
  EXPECT_EQ(call.in.ebx, 0x0020u);
  // IRQ 11 is 0x0B in CH, and 0x0A in CL names INTA#.
  EXPECT_EQ(call.in.ecx, 0x0B0Au) << "CH IRQ, CL pin INTA#";
  EXPECT_EQ(call.in.ds, sim::Machine::kBiosDataSelector);
  ASSERT_EQ(bios.irqSettings.size(), 1u);
  EXPECT_EQ(bios.irqSettings[0].irq, 11);
  // Checked in the BIOS's own record as well, which shows that the call took effect.
  EXPECT_EQ(bios.irqSettings[0].pin, 0x0A);

  machine.trace.Clear();
  // The return code itself comes back, not a plain 1 for carry.
  EXPECT_EQ(SetPciIrq(0, 0x28, 11), sim::PciBios::kSetFailed) << "no function there";
}

}  // namespace
