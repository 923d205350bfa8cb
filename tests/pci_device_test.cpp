// The PCI device record: opening it, its snapshot, the enable bits, the interrupt line and
// the restore, as PCI BIOS calls on the simulated machine.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pci/bios32.h"
#include "pci/pci_device.h"
#include "support/pci_fixture.h"

namespace {

using testing_support::AlIn;
using testing_support::CaptureOutput;
using testing_support::kControllerBar0;
using testing_support::kControllerBar1;
using testing_support::kControllerDevFn;
using testing_support::kControllerDevice;
using testing_support::kControllerVendor;

// Follows a PciDevice record through its life: opening it scans for the BIOS32 directory, finds
// the function and reads four registers into a snapshot; later calls change the live registers,
// and the restore writes part of the snapshot back. The fixture presets the controller and
// captures the printed output. Calls reduces the machine's trace to short records, so a test can
// compare a whole sequence of BIOS calls in order. That sequence starts at the last clearing of
// the trace, which is why tests clear it before the step they look at.
constexpr std::uint8_t kReadByte = 0x08;
constexpr std::uint8_t kReadDword = 0x0A;
constexpr std::uint8_t kWriteByte = 0x0B;
constexpr std::uint8_t kWriteDword = 0x0D;

// What a scan prints when it meets one directory with the PCI service. The entry address is the
// service's base plus its offset, which is why a directory with offset 0xD1CB prints 000fd1cbh
// further down.
const std::string kOneDirectoryLines =
    "\nScanning For BIOS32 Service Directory\n"
    "Found BIOS32 Service At Address:  000f6040h\n"
    "Determining PCI BIOS 32-Bit Entry Address\n"
    "\tPCI BIOS 32-Bit Service Entry Address:  000fd1cah\n"
    "\tPCI BIOS 32-Bit Service Length:         00010000h\n"
    "Done.\n";

// A PCI BIOS call as these tests compare them: the function and its register, plus CL/ECX
// for writes.
struct Call {
  std::uint8_t function;
  std::uint32_t reg;
  // Stays 0 for a read, so an expected read is written with two fields.
  std::uint32_t value = 0;
  // Lets whole vectors of calls be compared with EXPECT_EQ.
  bool operator==(const Call&) const = default;
};
// Without this a failed comparison would print the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{AL " << std::hex << int{c.function} << " DI " << c.reg << " ECX " << c.value << "}";
}

using RecordPtr = std::unique_ptr<PciDevice>;

class PciDeviceTest : public testing_support::PciMachineTest {
 protected:
  PciDeviceTest() {
    // A prefetchable first BAR: its type bits are part of what the record keeps.
    controller->Preset32(0x10, kControllerBar0 | 0x8);
    controller->Preset8(0x04, 0x01);
    // Nonzero, so that a word-wide write to the command register could not clear it unseen.
    controller->Preset8(0x05, 0x01);  // command high byte (SERR# enable)
    controller->Preset8(0x3E, 0xC3);
    controller->Preset8(0x3F, 0xA5);
  }

  // Opens the controller's record, keeping what it printed.
  RecordPtr Open() {
    PciDevice* d = nullptr;
    output = CaptureOutput([&] { d = OpenPciDevice(kControllerDevice, kControllerVendor); });
    // The opened record belongs to the caller; the pointer deletes it. A failed open gives an
    // empty pointer.
    return RecordPtr(d);
  }

  // Opens the record and forgets the calls made so far.
  RecordPtr OpenAndClear() {
    Install();
    RecordPtr d = Open();
    EXPECT_NE(d, nullptr);
    // Opening makes calls of its own, which would otherwise stand in front of those a test
    // expects.
    machine.trace.Clear();
    return d;
  }

  // The PCI BIOS calls since the last Clear, without the find.
  std::vector<Call> Calls() const {
    std::vector<Call> out;
    for (const auto& c : PciBiosCalls()) {
      // AL tells the function. A find is listed as {0x02, 0}, as DI is not one of its inputs; for
      // reads the incoming ECX is dropped, and for writes it is the value written.
      const std::uint8_t fn = AlIn(c);
      const bool write = fn >= 0x0B && fn <= 0x0D;
      out.push_back({fn, fn == 0x02 ? 0 : c.in.edi, write ? c.in.ecx : 0});
    }
    return out;
  }

  std::string output;
};

TEST_F(PciDeviceTest, OpenScansFindsAndTakesTheSnapshotInThisOrder) {
  Install();
  RecordPtr d = Open();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(output, kOneDirectoryLines);

  EXPECT_EQ(d->deviceId, kControllerDevice);
  EXPECT_EQ(d->vendorId, kControllerVendor);
  EXPECT_EQ(d->GetBus(), 0);
  EXPECT_EQ(d->GetDevFn(), kControllerDevFn);
  EXPECT_EQ(d->GetBar0(), kControllerBar0 | 0x8) << "unmasked, type bits included";
  EXPECT_EQ(d->GetBar1(), kControllerBar1);
  EXPECT_EQ(d->GetSavedCommand(), 0x01);
  EXPECT_EQ(d->GetSavedInterruptLine(), 0x0B);

  // The directory first, then the find and the four snapshot reads.
  std::vector<std::uint32_t> entries;
  for (const auto& e : machine.trace.events()) {
    if (e.op == sim::Op::kFarCall) entries.push_back(e.address);
  }
  // One call into the directory, then the find and the four reads.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0], directory.entryPoint);
  const std::vector<Call> expected = {
      {0x02, 0}, {kReadDword, 0x10}, {kReadDword, 0x14}, {kReadByte, 0x04}, {kReadByte, 0x3C}};
  EXPECT_EQ(Calls(), expected);
  const auto calls = PciBiosCalls();
  // The short records leave out the identifiers, so they are checked on the full calls.
  EXPECT_EQ(calls[0].in.ecx, kControllerDevice);
  EXPECT_EQ(calls[0].in.edx, kControllerVendor);
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].in.ebx & 0xFFFF, 0x0020u) << "the found location";
}

TEST_F(PciDeviceTest, OpenGivesNullAndStopsAtTheFirstFailure) {
  const std::vector<Call> find = {{0x02, 0}};
  const std::vector<Call> reads = {{0x02, 0}, {kReadDword, 0x10}, {kReadDword, 0x14}, {kReadByte, 0x04}, {kReadByte, 0x3C}};
  // Makes the nth configuration read fail. Finds are not counted, so 1 is the first BAR and 4 the
  // interrupt line. The counter is shared because the handler lives on after this function
  // returns.
  auto failNthRead = [this](int n) {
    auto count = std::make_shared<int>(0);
    FailPciBiosCalls([count, n](const platform::BiosRegisters& r) {
      const auto fn = static_cast<std::uint8_t>(r.eax);
      return (fn == kReadByte || fn == kReadDword) && ++*count == n;
    });
  };
  // A second directory with a different PCI offset, 0xD1CB, so the two entry addresses cannot both
  // be right.
  sim::Bios32Directory disagreeing;
  disagreeing.headerAddress = 0xF8000;
  disagreeing.entryPoint = 0xF8800;
  disagreeing.pciOffset = 0xD1CB;
  const std::string notFound =
      "\nScanning For BIOS32 Service Directory\nPCIDiag Error:  Unable To Find BIOS32 Service Directory\n";
  const std::string absent =
      "\nScanning For BIOS32 Service Directory\n"
      "Found BIOS32 Service At Address:  000f6040h\n"
      "Determining PCI BIOS 32-Bit Entry Address\n"
      "\tPCI BIOS 32-Bit Services are not present\n"
      "\tPCIDiag Error:  Unable To Determine Entry Address\n"
      "Done.\n";
  struct Case {
    const char* name;
    // Two hooks, because some conditions must hold when the machine is installed, while others act
    // on the BIOS entry that Install has just set up.
    std::function<void()> before;  // before Install
    std::function<void()> after;   // after Install
    std::string output;
    std::size_t directoryCalls;
    // The calls up to and including the one that fails. begin() + 2 covers the find and the first
    // BAR read; nothing may follow it.
    std::vector<Call> calls;
  } cases[] = {
      {"no storage for the record", [&] { machine.heap.failFrom = machine.heap.allocations + 1; }, [] {}, "", 0, {}},
      {"no BIOS32 directory", [&] { directory.absent = true; }, [] {}, notFound, 0, {}},
      {"PCI service absent", [&] { directory.pciStatus = sim::Bios32Directory::kNotPresent; }, [] {}, absent, 1, {}},
      {"controller missing", [&] { controller->missing = true; }, [] {}, kOneDirectoryLines, 1, find},
      {"configuration reads fail", [&] { controller->failConfigReads = true; }, [] {}, kOneDirectoryLines, 1,
       {reads.begin(), reads.begin() + 2}},
      {"first BAR read fails", [] {}, [&] { failNthRead(1); }, kOneDirectoryLines, 1, {reads.begin(), reads.begin() + 2}},
      {"second BAR read fails", [] {}, [&] { failNthRead(2); }, kOneDirectoryLines, 1, {reads.begin(), reads.begin() + 3}},
      {"command read fails", [] {}, [&] { failNthRead(3); }, kOneDirectoryLines, 1, {reads.begin(), reads.begin() + 4}},
      {"interrupt line read fails", [] {}, [&] { failNthRead(4); }, kOneDirectoryLines, 1, reads},
      // The scan fails with an entry known (the first directory's): no find is made all the same.
      // Last, as the second directory stays in the BIOS area.
      {"directories that disagree", [] {}, [&] { disagreeing.Install(machine); },
       kOneDirectoryLines +
           "Found BIOS32 Service At Address:  000f8000h\n"
           "Determining PCI BIOS 32-Bit Entry Address\n"
           "\tPCI BIOS 32-Bit Service Entry Address:  000fd1cbh\n"
           "\tPCI BIOS 32-Bit Service Length:         00010000h\n"
           "\tPCIDiag Error:  Multiple Entry Addresses For 32-Bit PCI Bios\n"
           "Done.\n",
       1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to the working machine.
    machine.heap.failFrom = 0;
    // A fresh directory also drops the absent flag and the status of earlier rows.
    directory = sim::Bios32Directory{};
    controller->missing = false;
    controller->failConfigReads = false;
    // Blanks the 16 bytes of the directory header; otherwise the row without a directory would
    // still find the one installed by the row before.
    machine.PutBiosBytes(directory.headerAddress, std::string(16, '\0').data(), 16);
    c.before();
    Install();
    c.after();
    // Cleared after both hooks, so the trace holds the open alone.
    machine.trace.Clear();

    RecordPtr d = Open();
    EXPECT_EQ(d, nullptr);
    // The first row prints nothing: storage for the record is obtained before the scan starts.
    EXPECT_EQ(output, c.output);
    std::size_t directoryCalls = 0;
    // Adds 1 for each far call to the first directory's entry. A call into a second directory has
    // another address and is not counted.
    for (const auto& e : machine.trace.events()) directoryCalls += e.op == sim::Op::kFarCall && e.address == directory.entryPoint;
    EXPECT_EQ(directoryCalls, c.directoryCalls);
    EXPECT_EQ(Calls(), c.calls);
  }
}

TEST_F(PciDeviceTest, AccessorsGiveTheSnapshotWithoutTouchingTheFunction) {
  RecordPtr d = OpenAndClear();
  // Written to the function directly, so the registers now differ from the snapshot without a BIOS
  // call in the trace.
  controller->Write8(0x04, 0x06);
  controller->Write8(0x3C, 0x05);
  EXPECT_EQ(d->GetSavedCommand(), 0x01);
  EXPECT_EQ(d->GetSavedInterruptLine(), 0x0B);
  EXPECT_EQ(d->GetBar0(), kControllerBar0 | 0x8);
  EXPECT_EQ(d->GetBar1(), kControllerBar1);
  EXPECT_EQ(d->GetBus(), 0);
  EXPECT_EQ(d->GetDevFn(), kControllerDevFn);
  // Not one event of any kind: the accessors answer from the record.
  EXPECT_TRUE(machine.trace.events().empty());
}

TEST_F(PciDeviceTest, EnableTestsReadTheCommandByteNow) {
  RecordPtr d = OpenAndClear();
  struct Case {
    std::uint8_t command;
    int memory, busMaster;
  } cases[] = {{0x00, 0, 0}, {0x02, 1, 0}, {0x04, 0, 1}, {0x06, 1, 1}, {0xF9, 0, 0}, {0xFF, 1, 1}};
  // Bit 1 is memory space and bit 2 is bus mastering. 0xF9 has every bit but these two set and
  // must read as neither enabled.
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.command});
    controller->Preset8(0x04, c.command);
    machine.trace.Clear();
    EXPECT_EQ(d->IsMemoryEnabled(), c.memory);
    // The answer is 1, not the masked bit, which would be 4 here.
    EXPECT_EQ(d->IsBusMasterEnabled(), c.busMaster);
    // Each question reads the register again, so nothing is kept from the first to the second.
    EXPECT_EQ(Calls(), (std::vector<Call>{{kReadByte, 0x04}, {kReadByte, 0x04}}));
  }
  // A failed read reads as "not enabled".
  controller->failConfigReads = true;
  EXPECT_EQ(d->IsMemoryEnabled(), 0);
  EXPECT_EQ(d->IsBusMasterEnabled(), 0);
}

TEST_F(PciDeviceTest, EnableSettersRewriteOnlyTheirBitOfTheCommandByte) {
  RecordPtr d = OpenAndClear();
  struct Case {
    const char* name;
    std::uint8_t command;
    bool busMaster;
    // Any nonzero value means on. The row with 7 shows that it is not merged into the register as
    // it stands: 0xF5 with bit 1 set gives 0xF7.
    int on;
    std::uint8_t written;
  } cases[] = {
      {"clear memory space", 0x07, false, 0, 0x05},
      {"set bus master", 0x02, true, 1, 0x06},
      {"set memory space", 0x00, false, 1, 0x02},
      {"already set: written anyway", 0x06, false, 1, 0x06},
      {"clear bus master", 0xFF, true, 0, 0xFB},
      {"set memory space among other bits", 0xF5, false, 7, 0xF7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller->Preset8(0x04, c.command);
    machine.trace.Clear();
    const bool ok = c.busMaster ? d->SetBusMasterEnable(c.on) : d->SetMemoryEnable(c.on);
    EXPECT_TRUE(ok);
    // A read followed by a byte write to the same register, even if the bit already has the wanted
    // state.
    EXPECT_EQ(Calls(), (std::vector<Call>{{kReadByte, 0x04}, {kWriteByte, 0x04, c.written}}));
    EXPECT_EQ(controller->Read8(0x04), c.written);
  }
  EXPECT_EQ(controller->WritesTo(0x05), 0u) << "the command register's upper byte is never written";
  EXPECT_EQ(controller->Read8(0x05), 0x01);
}

TEST_F(PciDeviceTest, EnableSettersReportFailuresAndWriteNothingAfterAFailedRead) {
  RecordPtr d = OpenAndClear();
  controller->failConfigReads = true;
  EXPECT_FALSE(d->SetMemoryEnable(1));
  EXPECT_FALSE(d->SetBusMasterEnable(1));
  // Two reads and no write: without the current byte the other bits could not be kept.
  EXPECT_EQ(Calls(), (std::vector<Call>{{kReadByte, 0x04}, {kReadByte, 0x04}}));

  controller->failConfigReads = false;
  // Reads work again and byte writes fail, which tests the second half of the setters.
  FailPciBiosCalls([](const platform::BiosRegisters& r) { return static_cast<std::uint8_t>(r.eax) == kWriteByte; });
  EXPECT_FALSE(d->SetMemoryEnable(1));
  EXPECT_FALSE(d->SetBusMasterEnable(0));
  // Still the value preset by the fixture, as neither setter got a write through.
  EXPECT_EQ(controller->Read8(0x04), 0x01);
}

TEST_F(PciDeviceTest, SetInterruptLineKeepsBits31To8) {
  RecordPtr d = OpenAndClear();
  EXPECT_TRUE(d->SetInterruptLine(10));
  // The dword 0xA5C3010B is read, its low byte is replaced by 10, and all four bytes are written
  // back.
  EXPECT_EQ(Calls(), (std::vector<Call>{{kReadDword, 0x3C}, {kWriteDword, 0x3C, 0xA5C3010A}}));
  EXPECT_EQ(controller->Read32(0x3C), 0xA5C3010Au);

  machine.trace.Clear();
  controller->failConfigReads = true;
  EXPECT_FALSE(d->SetInterruptLine(9));
  // After a failed read nothing is written, since the upper 24 bits are not known.
  EXPECT_EQ(Calls(), (std::vector<Call>{{kReadDword, 0x3C}}));

  controller->failConfigReads = false;
  FailPciBiosCalls([](const platform::BiosRegisters& r) { return static_cast<std::uint8_t>(r.eax) == kWriteDword; });
  EXPECT_FALSE(d->SetInterruptLine(9));
  // Still 10 from the first, successful call.
  EXPECT_EQ(controller->Read8(0x3C), 10);
}

TEST_F(PciDeviceTest, GetInterruptLineGivesTheLowByteOnSuccessAndTheRawRegisterOnFailure) {
  RecordPtr d = OpenAndClear();
  // Starts as all ones, so 0x0B afterwards shows that the whole variable was set and not just its
  // low byte.
  std::uint32_t line = 0xFFFFFFFF;
  EXPECT_TRUE(d->GetInterruptLine(line));
  EXPECT_EQ(line, 0x0Bu);
  EXPECT_EQ(Calls(), (std::vector<Call>{{kReadDword, 0x3C}}));

  machine.SetBiosEntry(bios.entry(), [](platform::BiosRegisters& r) {
    r.ecx = 0xA5C3010B;
    r.carry = true;
  });
  line = 0;
  EXPECT_FALSE(d->GetInterruptLine(line));
  // The value is not masked on failure, so it is no line number; callers have to check the result
  // first.
  EXPECT_EQ(line, 0xA5C3010Bu) << "what the failed read left";
}

// The record of a function elsewhere: its bus and device/function as the find gave them, its
// command byte as found.
TEST_F(PciDeviceTest, TheRecordHoldsTheLocationAndCommandOfTheFunctionFound) {
  // Same vendor as the controller but another device, so the find has to pass over the controller.
  constexpr std::uint16_t kOtherDevice = 0x1234;
  sim::PciFunction& other = machine.AddPciFunction(
      std::make_unique<sim::PciFunction>(2, 0x08, kControllerVendor, kOtherDevice, 0x04010001));
  // Both enable bits set, unlike the controller's 0x01, so the saved command can only be this
  // function's.
  other.Preset8(sim::PciFunction::kCommand, 0x06);
  Install();
  PciDevice* d = nullptr;
  output = testing_support::CaptureOutput([&] { d = OpenPciDevice(kOtherDevice, kControllerVendor); });
  const RecordPtr record(d);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->GetBus(), 2);
  EXPECT_EQ(record->GetDevFn(), 0x08);
  EXPECT_EQ(record->GetSavedCommand(), 0x06);
}

TEST_F(PciDeviceTest, HasAssignedInterruptNeedsPinIntAAndAConnectedLine) {
  RecordPtr d = OpenAndClear();
  struct Case {
    std::uint32_t reg3C;
    int assigned;
  } cases[] = {
      {0x000001FF, 0},  // pin INTA#, line not connected
      {0x00000205, 0},  // pin INTB#
      {0x00000105, 1},
      {0x00000005, 0},  // no pin
      {0x00000100, 1},  // line 0 is a line
      {0xFFFF0105, 1},  // the bytes above the pin do not matter
      {0x0000FF05, 0},
      // A pin byte with any bit set besides bit 0 is not INTA#.
      {0x00000305, 0}, {0x00000505, 0}, {0x00000905, 0}, {0x00001105, 0},
      {0x00002105, 0}, {0x00004105, 0}, {0x00008105, 0},
  };
  for (const auto& c : cases) {
    controller->Preset32(0x3C, c.reg3C);
    // The pin byte has to equal 1. Testing bit 0 alone would accept 0x03, which is why the last
    // rows each add one other bit.
    EXPECT_EQ(d->HasAssignedInterrupt(), c.assigned) << std::hex << c.reg3C;
  }
  controller->Preset32(0x3C, 0x00000105);
  controller->failConfigReads = true;
  // The register still holds an assigned interrupt, so the 0 comes from the failed read.
  EXPECT_EQ(d->HasAssignedInterrupt(), 0) << "failed read";
}

TEST_F(PciDeviceTest, RestoreConfigWritesTheSnapshotBackAndAttemptsBothWrites) {
  RecordPtr d = OpenAndClear();
  // Command byte first, then the interrupt line, with the values saved at opening. No reads are
  // made, because whole bytes are put back.
  const std::vector<Call> both = {{kWriteByte, 0x04, 0x01}, {kWriteByte, 0x3C, 0x0B}};

  controller->Write8(0x04, 0x06);
  controller->Write8(0x3C, 0x05);
  EXPECT_TRUE(d->RestoreConfig());
  EXPECT_EQ(Calls(), both);
  EXPECT_EQ(controller->Read8(0x04), 0x01);
  EXPECT_EQ(controller->Read8(0x3C), 0x0B);

  struct Case {
    const char* name;
    // Used twice: it tells the BIOS which writes to refuse, and it tells the checks below which
    // registers keep their changed value.
    std::function<bool(std::uint32_t reg)> fails;
  } cases[] = {
      {"first write fails", [](std::uint32_t reg) { return reg == 0x04; }},
      {"second write fails", [](std::uint32_t reg) { return reg == 0x3C; }},
      {"both fail", [](std::uint32_t) { return true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Changed again in every round, so that a restored register can be told from an untouched one.
    controller->Write8(0x04, 0x06);
    controller->Write8(0x3C, 0x05);
    FailPciBiosCalls([&c](const platform::BiosRegisters& r) { return c.fails(r.edi); });
    machine.trace.Clear();
    EXPECT_FALSE(d->RestoreConfig());
    // The same two calls in every row: a failure of the first write does not keep the second from
    // being tried.
    EXPECT_EQ(Calls(), both);
    // A refused write leaves the 0x06 set above; the other register is restored all the same.
    EXPECT_EQ(controller->Read8(0x04), c.fails(0x04) ? 0x06 : 0x01);
    EXPECT_EQ(controller->Read8(0x3C), c.fails(0x3C) ? 0x05 : 0x0B);
  }
}

TEST_F(PciDeviceTest, EveryOpenScansAgain) {
  RecordPtr first = OpenAndClear();
  // Opened while the first record still exists and the entry is already known from its scan.
  RecordPtr second = Open();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(output, kOneDirectoryLines);
  // The find and the four snapshot reads again; the first record's calls were cleared.
  EXPECT_EQ(Calls().size(), 5u);
}

}  // namespace
