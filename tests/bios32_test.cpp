// Finding the PCI BIOS entry through the BIOS32 Service Directory, on the simulated BIOS area.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pci/bios32.h"
#include "sim/bios32_directory.h"
#include "sim/machine.h"
#include "support/pci_fixture.h"

namespace {

using testing_support::CaptureOutput;

// Expected text is compared whole, so a changed space or tab in the scan's messages fails these
// tests. The not-found line belongs to scans that accept no header at all. A directory that is
// found but lacks the PCI service prints its own error and no such line.
const std::string kScanLine = "\nScanning For BIOS32 Service Directory\n";
const std::string kNotFound = "PCIDiag Error:  Unable To Find BIOS32 Service Directory\n";

// One directory as a scenario lays it out. The defaults are those of sim::Bios32Directory.
struct Dir {
  // Each case names just the fields it changes. With the defaults the header at F6040h sends the
  // scan to call FD26Ch, and the answer is base F0000h + offset D1CAh = FD1CAh, the value most
  // cases expect in PciBiosEntry. The address called and the address reported are deliberately
  // different numbers, so a mix-up of the two shows.
  std::uint32_t header = 0xF6040;
  std::uint32_t entryPoint = 0xFD26C;
  std::uint8_t status = sim::Bios32Directory::kPresent;
  std::uint32_t base = 0xF0000;
  std::uint32_t offset = 0xD1CA;
  std::uint32_t length = 0x10000;
  // Header length in units of 16 bytes. The checksum has to hold over this whole length, and the
  // header has to end within the BIOS area.
  std::uint8_t paragraphs = 1;
  std::uint8_t skew = 0;
};

// The fields are filled in before Install, which puts the header's bytes into the machine; the
// callers hold the returned object beside the machine for as long as they scan.
std::unique_ptr<sim::Bios32Directory> LayDirectory(sim::Machine& m, const Dir& d) {
  auto dir = std::make_unique<sim::Bios32Directory>();
  dir->headerAddress = d.header;
  dir->entryPoint = d.entryPoint;
  dir->pciStatus = d.status;
  dir->pciBase = d.base;
  dir->pciOffset = d.offset;
  dir->pciLength = d.length;
  dir->lengthParagraphs = d.paragraphs;
  dir->checksumSkew = d.skew;
  dir->Install(m);
  return dir;
}

class Bios32Scan : public ::testing::Test {
 protected:
  // PciBiosEntry is a global that outlives a test, so it is reset here to keep one test's result
  // from reaching the next.
  Bios32Scan() { PciBiosEntry = 0; }

  void Lay(const Dir& d) { dirs.push_back(LayDirectory(machine, d)); }

  // The printed text is the return value, so the scan's own result comes back through the
  // reference. Callers start it at -1, which is neither of the two results expected here, 0 and 1.
  std::string Scan(int& result) {
    return CaptureOutput([&] { result = ScanBios32Directory(); });
  }

  // The trace holds the scan's byte reads as well as its calls. Keeping the far calls alone leaves
  // the directory lookups in the order they were made.
  std::vector<sim::Event> DirectoryCalls() const {
    std::vector<sim::Event> out;
    for (const auto& e : machine.trace.events()) {
      if (e.op == sim::Op::kFarCall) out.push_back(e);
    }
    return out;
  }

  // Declared before dirs, so the directories are destroyed first and the machine they were
  // installed in is still there at that moment.
  sim::Machine machine;
  std::vector<std::unique_ptr<sim::Bios32Directory>> dirs;
};

// result and entry are separate expectations, because a failed scan does not imply entry 0: two
// contradicting directories give result 0 while PciBiosEntry holds the first address found.
struct ScanCase {
  const char* name;
  std::vector<Dir> dirs;
  std::string output;
  int result;
  std::uint32_t entry;
};

// Rows are laid out with {} for no directory and {{}} for one with all defaults. Within a row the
// directories stand in ascending header address, since the expected text follows the scan upwards
// through the area.
TEST_F(Bios32Scan, LinesResultAndEntryForEachLayout) {
  const std::string found6040 =
      "Found BIOS32 Service At Address:  000f6040h\n"
      "Determining PCI BIOS 32-Bit Entry Address\n";
  // Stops short of "Done." because the error about multiple addresses or an undetermined one can
  // come between; the absent fragment has its ending built in.
  const std::string present =
      "\tPCI BIOS 32-Bit Service Entry Address:  000fd1cah\n"
      "\tPCI BIOS 32-Bit Service Length:         00010000h\n";
  const std::string absent =
      "\tPCI BIOS 32-Bit Services are not present\n"
      "\tPCIDiag Error:  Unable To Determine Entry Address\n"
      "Done.\n";

  // Some rows rest on arithmetic. FFFFF000h + 2000h is 100001000h, which 32 bits cut to 1000h,
  // still a valid entry. F0000h + D1CBh gives FD1CBh, one off the first directory's FD1CAh, and so
  // a contradiction that no later directory undoes. A two-paragraph header at FFFE0h ends at
  // 100000h, exactly the end of the area, and is accepted. Entry address 0 cannot be told from
  // nothing found, so it gives result 0 even though the service answered.
  std::vector<ScanCase> cases = {
      {"no directory", {}, kScanLine + kNotFound, 0, 0},
      {"one directory",
       {{}},
       "\nScanning For BIOS32 Service Directory\n"
       "Found BIOS32 Service At Address:  000f6040h\n"
       "Determining PCI BIOS 32-Bit Entry Address\n"
       "\tPCI BIOS 32-Bit Service Entry Address:  000fd1cah\n"
       "\tPCI BIOS 32-Bit Service Length:         00010000h\n"
       "Done.\n",
       1, 0xFD1CA},
      {"checksum off by one", {{.skew = 1}}, kScanLine + kNotFound, 0, 0},
      {"bad checksum before a good one",
       {{.header = 0xE0000, .skew = 0xFF}, {}},
       kScanLine + found6040 + present + "Done.\n", 1, 0xFD1CA},
      {"two agreeing",
       {{.header = 0xE0100, .entryPoint = 0xE0200}, {}},
       kScanLine +
           "Found BIOS32 Service At Address:  000e0100h\n"
           "Determining PCI BIOS 32-Bit Entry Address\n" +
           present + "Done.\n" + found6040 + present + "Done.\n",
       1, 0xFD1CA},
      {"two disagreeing",
       {{}, {.header = 0xFFFE0, .entryPoint = 0xFE000, .base = 0xE8000, .offset = 0x10, .length = 0x800}},
       kScanLine + found6040 + present + "Done.\n" +
           "Found BIOS32 Service At Address:  000fffe0h\n"
           "Determining PCI BIOS 32-Bit Entry Address\n"
           "\tPCI BIOS 32-Bit Service Entry Address:  000e8010h\n"
           "\tPCI BIOS 32-Bit Service Length:         00000800h\n"
           "\tPCIDiag Error:  Multiple Entry Addresses For 32-Bit PCI Bios\n"
           "Done.\n",
       0, 0xFD1CA},
      {"a third agreeing with the first does not mend a contradiction",
       {{.header = 0xE0000, .entryPoint = 0xE0800},
        {.header = 0xE1000, .entryPoint = 0xE1800, .offset = 0xD1CB},
        {.header = 0xE2000, .entryPoint = 0xE2800}},
       kScanLine +
           "Found BIOS32 Service At Address:  000e0000h\n"
           "Determining PCI BIOS 32-Bit Entry Address\n" +
           present + "Done.\n" +
           "Found BIOS32 Service At Address:  000e1000h\n"
           "Determining PCI BIOS 32-Bit Entry Address\n"
           "\tPCI BIOS 32-Bit Service Entry Address:  000fd1cbh\n"
           "\tPCI BIOS 32-Bit Service Length:         00010000h\n"
           "\tPCIDiag Error:  Multiple Entry Addresses For 32-Bit PCI Bios\n"
           "Done.\n"
           "Found BIOS32 Service At Address:  000e2000h\n"
           "Determining PCI BIOS 32-Bit Entry Address\n" +
           present + "Done.\n",
       0, 0xFD1CA},
      {"absent, then present",
       {{.header = 0xE0000, .entryPoint = 0xE0800, .status = sim::Bios32Directory::kNotPresent}, {}},
       kScanLine +
           "Found BIOS32 Service At Address:  000e0000h\n"
           "Determining PCI BIOS 32-Bit Entry Address\n" +
           absent + found6040 + present + "Done.\n",
       1, 0xFD1CA},
      {"unknown function only", {{.status = sim::Bios32Directory::kUnknownFunction}}, kScanLine + found6040 + absent, 0, 0},
      {"present, then absent: the result stays",
       {{}, {.header = 0xF8000, .entryPoint = 0xF8800, .status = sim::Bios32Directory::kNotPresent}},
       kScanLine + found6040 + present + "Done.\n" +
           "Found BIOS32 Service At Address:  000f8000h\n"
           "Determining PCI BIOS 32-Bit Entry Address\n" +
           absent,
       1, 0xFD1CA},
      {"other status counts as present", {{.status = 0x42}}, kScanLine + found6040 + present + "Done.\n", 1, 0xFD1CA},
      {"present at entry address 0",
       {{.base = 0, .offset = 0}},
       kScanLine + found6040 +
           "\tPCI BIOS 32-Bit Service Entry Address:  00000000h\n"
           "\tPCI BIOS 32-Bit Service Length:         00010000h\n"
           "\tPCIDiag Error:  Unable To Determine Entry Address\n"
           "Done.\n",
       0, 0},
      {"base + offset wraps in 32 bits",
       {{.base = 0xFFFFF000, .offset = 0x2000, .length = 0xFFFFFFFF}},
       kScanLine + found6040 +
           "\tPCI BIOS 32-Bit Service Entry Address:  00001000h\n"
           "\tPCI BIOS 32-Bit Service Length:         ffffffffh\n"
           "Done.\n",
       1, 0x1000},
      {"length byte 0", {{.paragraphs = 0}}, kScanLine + kNotFound, 0, 0},
      {"two-paragraph header", {{.paragraphs = 2}}, kScanLine + found6040 + present + "Done.\n", 1, 0xFD1CA},
      {"first candidate", {{.header = 0xE0000}},
       kScanLine + "Found BIOS32 Service At Address:  000e0000h\n" + "Determining PCI BIOS 32-Bit Entry Address\n" +
           present + "Done.\n",
       1, 0xFD1CA},
      {"last candidate", {{.header = 0xFFFE0}},
       kScanLine + "Found BIOS32 Service At Address:  000fffe0h\n" + "Determining PCI BIOS 32-Bit Entry Address\n" +
           present + "Done.\n",
       1, 0xFD1CA},
      {"two paragraphs ending at the last byte", {{.header = 0xFFFE0, .paragraphs = 2}},
       kScanLine + "Found BIOS32 Service At Address:  000fffe0h\n" + "Determining PCI BIOS 32-Bit Entry Address\n" +
           present + "Done.\n",
       1, 0xFD1CA},
      {"last paragraph is not examined", {{.header = 0xFFFF0}}, kScanLine + kNotFound, 0, 0},
      {"header not on a paragraph", {{.header = 0xE0008}}, kScanLine + kNotFound, 0, 0},
  };

  // Only 80h and 81h mean absent: every status above them, each of its bits alone, counts as
  // present.
  for (const std::uint8_t status : {0x82, 0x84, 0x88, 0x90, 0xA0, 0xC0, 0xFF}) {
    // A scan that looked at the top bit alone would take 82h for absent and print the wrong block
    // here.
    cases.push_back({"a status above 81h counts as present", {{.status = status}},
                     kScanLine + found6040 + present + "Done.\n", 1, 0xFD1CA});
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The generated rows share one name, so the first directory's status tells them apart in a
    // failure message. The cast makes it print as a number instead of a character.
    SCOPED_TRACE(c.dirs.empty() ? 0 : static_cast<int>(c.dirs.front().status));
    sim::Machine m;  // a fresh machine per case, current while it lives
    std::vector<std::unique_ptr<sim::Bios32Directory>> laid;
    for (const auto& d : c.dirs) laid.push_back(LayDirectory(m, d));
    // A value no row expects, so a row with entry 0 passes only if the scan really stored the 0.
    PciBiosEntry = 0xDEADBEEF;
    int result = -1;
    EXPECT_EQ(CaptureOutput([&] { result = ScanBios32Directory(); }), c.output);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(PciBiosEntry, c.entry);
    // The right text could still come from a scan that strayed, so the machine's error counters
    // are checked as well.
    EXPECT_EQ(m.errors.biosReadsOutside, 0u);
    EXPECT_EQ(m.errors.strayCalls, 0u);
  }
}

TEST_F(Bios32Scan, ExaminesEveryParagraphFromE0000ToFFFE0AndNothingElse) {
  int result = -1;
  Scan(result);
  std::vector<std::uint32_t> reads;
  for (const auto& e : machine.trace.events()) {
    // With no signature anywhere, the first byte already rules a candidate out. A second read per
    // paragraph would break the count and the spacing checked below.
    ASSERT_EQ(e.op, sim::Op::kBiosRead8) << "an empty BIOS area needs one byte per candidate";
    reads.push_back(e.address);
  }
  // 1FFF0h / 16 = 8191 candidates; the last one, number 8190, lies at E0000h + 1FFE0h = FFFE0h.
  ASSERT_EQ(reads.size(), (0xFFFF0u - 0xE0000u) / 16);
  for (std::size_t i = 0; i < reads.size(); ++i) ASSERT_EQ(reads[i], 0xE0000u + 16 * i);
  EXPECT_EQ(reads.back(), 0xFFFE0u);
}

TEST_F(Bios32Scan, AHeaderRunningPastTheAreaIsSkippedWithoutReadingPastIt) {
  // Three paragraphs from FFFE0h would end at 100010h, 16 bytes beyond the area. The header has to
  // be dropped on its length, before its bytes are summed.
  Lay({.header = 0xFFFE0, .paragraphs = 3});
  int result = -1;
  EXPECT_EQ(Scan(result), kScanLine + kNotFound);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(machine.errors.biosReadsOutside, 0u);
  for (const auto& e : machine.trace.events()) EXPECT_LT(e.address, 0x100000u);
  EXPECT_TRUE(DirectoryCalls().empty());
}

TEST_F(Bios32Scan, TheChecksumCoversEveryParagraphOfTheHeader) {
  // A nonzero byte in the second paragraph: the 16 bytes alone no longer sum to 0, the 32 do.
  const std::uint8_t extra = 0x5A;
  // F6050h is the first byte of the second paragraph. It is put there before Lay so that the
  // checksum laid with the header can take it into account.
  machine.PutBiosBytes(0xF6050, &extra, 1);
  Lay({.paragraphs = 2});
  int result = -1;
  Scan(result);
  EXPECT_EQ(result, 1);

  // The same header claiming one paragraph is rejected.
  const std::uint8_t one = 1;
  // Offset 9 is the length byte. The first 16 bytes summed to A6h, the complement of 5Ah; lowering
  // the length from 2 to 1 makes that A5h, still not 0, so the rejection holds.
  machine.PutBiosBytes(0xF6049, &one, 1);
  machine.trace.Clear();
  EXPECT_EQ(Scan(result), kScanLine + kNotFound);
  EXPECT_EQ(result, 0);
}

TEST_F(Bios32Scan, EverySignatureByteMatters) {
  for (std::uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // A new machine for each pass, so that just one signature byte is wrong at a time.
    sim::Machine m;
    sim::Bios32Directory dir;
    dir.Install(m);
    // Change one signature byte and compensate in the checksum: only the signature is wrong.
    const std::uint8_t wrong = static_cast<std::uint8_t>(m.BiosByte(dir.headerAddress + i) + 1);
    // Offset 10 is the checksum byte. Both casts wrap modulo 256, so +1 and -1 cancel in the byte
    // sum even where a value passes from 0 to FFh.
    const std::uint8_t checksum = static_cast<std::uint8_t>(m.BiosByte(dir.headerAddress + 10) - 1);
    m.PutBiosBytes(dir.headerAddress + i, &wrong, 1);
    m.PutBiosBytes(dir.headerAddress + 10, &checksum, 1);
    int result = -1;
    EXPECT_EQ(CaptureOutput([&] { result = ScanBios32Directory(); }), kScanLine + kNotFound);
    EXPECT_EQ(result, 0);
  }
}

TEST_F(Bios32Scan, LookupCallsTheEntryFromTheHeaderWithThePciServiceId) {
  // An entry point unlike the default shows that the call goes to the address in each header and
  // not to a fixed one.
  Lay({.header = 0xE0000, .entryPoint = 0xE4321});
  Lay({});
  int result = -1;
  Scan(result);
  const auto calls = DirectoryCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].address, 0xE4321u);
  EXPECT_EQ(calls[1].address, 0xFD26Cu);
  for (const auto& e : calls) {
    const auto& regs = machine.trace.Bios(e).in;
    // The four characters are packed with the first in the low byte: 24h '$', 50h 'P', 43h 'C',
    // 49h 'I'.
    EXPECT_EQ(regs.eax, 0x49435024u) << "\"$PCI\"";
    EXPECT_EQ(regs.ebx, 0u) << "service lookup";
  }
}

TEST_F(Bios32Scan, PciBiosEntryIsWrittenOnceAtTheEndOfTheScan) {
  // Stale from an earlier scan; the directories see it unchanged while the scan runs.
  PciBiosEntry = 0x12345678;
  Lay({.header = 0xE0000, .entryPoint = 0xE0800});
  Lay({});
  std::vector<std::uint32_t> seen;
  for (const auto& d : dirs) {
    sim::Bios32Directory* dir = d.get();
    // Takes the place of the handler set up by Lay, notes the global at the moment of the call,
    // then passes the registers on to the directory so that the scan gets its usual answer.
    machine.SetBiosEntry(dir->entryPoint, [dir, &seen](platform::BiosRegisters& regs) {
      seen.push_back(PciBiosEntry);
      dir->Call(regs);
    });
  }
  int result = -1;
  Scan(result);
  // Two entries show that both directories were called, and that the first one's answer had not
  // been stored by the time of the second call.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x12345678, 0x12345678}));
  EXPECT_EQ(PciBiosEntry, 0xFD1CAu);

  // A later scan that finds nothing clears it.
  sim::Machine empty;
  // The new machine is now the current one, so this scan sees its empty area and not the two
  // directories above.
  Scan(result);
  EXPECT_EQ(PciBiosEntry, 0u);
}

// Calls the model directly, without a scan, to pin down the answers the other tests depend on.
TEST_F(Bios32Scan, SimulatedDirectoryAnswersOnlyThePciServiceLookup) {
  Lay({});
  struct Case {
    std::uint32_t eax, ebx;
    std::uint8_t al;
  } cases[] = {
      {0x49435024, 0, 0x00},
      {0x4D414324, 0, 0x80},  // some other service
      {0x49435024, 1, 0x81},  // not the lookup function
  };
  for (const auto& c : cases) {
    platform::BiosRegisters regs;
    regs.eax = c.eax;
    regs.ebx = c.ebx;
    platform::FarCall32(0xFD26C, regs);
    EXPECT_EQ(regs.eax & 0xFF, c.al) << std::hex << c.eax << " " << c.ebx;
    // Base, length and offset are checked for the successful lookup alone; for the two refusals
    // just the status in the low byte of eax is.
    if (c.al == 0) {
      EXPECT_EQ(regs.ebx, 0xF0000u);
      EXPECT_EQ(regs.ecx, 0x10000u);
      EXPECT_EQ(regs.edx, 0xD1CAu);
    }
  }
}

TEST_F(Bios32Scan, AnAbsentDirectoryLaysNothingOut) {
  sim::Bios32Directory dir;
  // The other fields keep their defaults, which a scan would find, so the not-found line is due to
  // this flag. It is set before Install, which acts on it.
  dir.absent = true;
  dir.Install(machine);
  int result = -1;
  EXPECT_EQ(Scan(result), kScanLine + kNotFound);
  EXPECT_TRUE(DirectoryCalls().empty());
}

}  // namespace
