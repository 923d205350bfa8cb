// ScanBios32Directory over arbitrary BIOS-area bytes and arbitrary directory answers.
//
// The input lays out the BIOS area: a few blobs of raw bytes anywhere (a misplaced "_32_"
// included), then headers at chosen paragraphs, each with a chosen entry point, length and
// reserved bytes and either a correct or a raw checksum; and it gives the answers that the
// directory code returns to the lookups, one per call in call order (AL any status, EBX,
// ECX, EDX and carry as they come).
//
// An independent reference walks the same bytes and the same answers and gives the lines,
// the result and the PCI BIOS entry that the scan must produce. Beyond that the scan must
// never read outside 0xE0000-0xFFFFF, call nothing but the entry points of the headers it
// accepted (in address order, EAX "$PCI", EBX 0), and store its entry even when it is 0.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pci/bios32.h"
#include "sim/machine.h"
#include "support/require.h"
#include "support/stdout_capture.h"

namespace {

constexpr std::uint32_t kAreaBase = sim::Machine::kBiosAreaBase;
constexpr std::uint32_t kAreaSize = sim::Machine::kBiosAreaSize;
constexpr std::uint32_t kAreaEnd = kAreaBase + kAreaSize;
constexpr std::uint32_t kScanEnd = 0xFFFF0;
constexpr std::uint32_t kParagraph = 16;
constexpr std::uint32_t kPciService = 0x49435024;
constexpr std::uint32_t kEntrySentinel = 0xDEADBEEF;

constexpr std::size_t kMaxBlobs = 4;
constexpr std::size_t kMaxBlobBytes = 64;
constexpr std::size_t kMaxHeaders = 6;
constexpr std::size_t kMaxAnswers = 8;

struct Answer {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
  bool carry = false;
};

struct Header {
  std::uint32_t address;
  std::uint32_t entry;
};

// Usually one of a few values that make headers and answers meet (same entry point, same or
// different service address); otherwise any value.
std::uint32_t Pick32(FuzzedDataProvider& in, const std::vector<std::uint32_t>& usual) {
  if (in.ConsumeBool()) return usual[in.ConsumeIntegralInRange<std::size_t>(0, usual.size() - 1)];
  return in.ConsumeIntegral<std::uint32_t>();
}

void Put(std::vector<std::uint8_t>& image, std::uint32_t address, std::uint8_t byte) {
  if (address >= kAreaBase && address < kAreaEnd) image[address - kAreaBase] = byte;
}

std::uint8_t At(const std::vector<std::uint8_t>& image, std::uint32_t address) { return image[address - kAreaBase]; }

void LayOut(FuzzedDataProvider& in, std::vector<std::uint8_t>& image) {
  const std::size_t blobs = in.ConsumeIntegralInRange<std::size_t>(0, kMaxBlobs);
  for (std::size_t b = 0; b < blobs; ++b) {
    const std::uint32_t at = kAreaBase + in.ConsumeIntegralInRange<std::uint32_t>(0, kAreaSize - 1);
    const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, kMaxBlobBytes));
    for (std::size_t i = 0; i < bytes.size(); ++i) Put(image, at + static_cast<std::uint32_t>(i), bytes[i]);
  }

  const std::size_t headers = in.ConsumeIntegralInRange<std::size_t>(0, kMaxHeaders);
  for (std::size_t h = 0; h < headers; ++h) {
    const std::uint32_t p = kAreaBase + kParagraph * in.ConsumeIntegralInRange<std::uint32_t>(0, kAreaSize / kParagraph - 1);
    const std::uint32_t entry = Pick32(in, {0xFD26C, 0xFD26C, 0xE1234, 0});
    const std::uint8_t header[10] = {'_',
                                     '3',
                                     '2',
                                     '_',
                                     static_cast<std::uint8_t>(entry),
                                     static_cast<std::uint8_t>(entry >> 8),
                                     static_cast<std::uint8_t>(entry >> 16),
                                     static_cast<std::uint8_t>(entry >> 24),
                                     in.ConsumeIntegral<std::uint8_t>(),
                                     in.ConsumeBool() ? std::uint8_t{1} : in.ConsumeIntegral<std::uint8_t>()};
    for (std::uint32_t i = 0; i < sizeof header; ++i) Put(image, p + i, header[i]);
    const bool correctChecksum = in.ConsumeBool();
    Put(image, p + 10, in.ConsumeIntegral<std::uint8_t>());
    for (std::uint32_t i = 11; i < kParagraph; ++i) Put(image, p + i, in.ConsumeIntegral<std::uint8_t>());
    if (correctChecksum) {
      const std::uint32_t length = header[9] * kParagraph;
      std::uint8_t sum = 0;
      for (std::uint32_t i = 0; i < length && p + i < kAreaEnd; ++i) {
        if (i != 10) sum = static_cast<std::uint8_t>(sum + At(image, p + i));
      }
      Put(image, p + 10, static_cast<std::uint8_t>(0x100 - sum));
    }
  }
}

// The headers that the scan must accept, in address order: the signature, a nonzero length
// that stays inside the BIOS area, and a byte sum of 0 over that length.
std::vector<Header> ValidHeaders(const std::vector<std::uint8_t>& image) {
  std::vector<Header> out;
  for (std::uint32_t p = kAreaBase; p < kScanEnd; p += kParagraph) {
    if (At(image, p) != '_' || At(image, p + 1) != '3' || At(image, p + 2) != '2' || At(image, p + 3) != '_') continue;
    const std::uint32_t length = At(image, p + 9) * kParagraph;
    if (length == 0 || p + length > kAreaEnd) continue;
    unsigned sum = 0;
    for (std::uint32_t i = 0; i < length; ++i) sum += At(image, p + i);
    if (sum % 256 != 0) continue;
    std::uint32_t entry = 0;
    for (std::uint32_t i = 0; i < 4; ++i) entry |= static_cast<std::uint32_t>(At(image, p + 4 + i)) << (8 * i);
    out.push_back(Header{p, entry});
  }
  return out;
}

struct Expected {
  std::string output;
  int result = 0;
  std::uint32_t entry = 0;
};

std::string Line(const char* format, std::uint32_t value) {
  char line[96];
  std::snprintf(line, sizeof line, format, static_cast<unsigned long>(value));
  return line;
}

Expected Reference(const std::vector<Header>& headers, const std::vector<Answer>& answers) {
  Expected x;
  x.output = "\nScanning For BIOS32 Service Directory\n";
  bool contradicted = false;
  for (std::size_t k = 0; k < headers.size(); ++k) {
    const Answer& a = answers[k % answers.size()];
    x.output += Line("Found BIOS32 Service At Address:  %08lxh\n", headers[k].address);
    x.output += "Determining PCI BIOS 32-Bit Entry Address\n";
    const std::uint32_t status = a.eax % 256;
    std::uint32_t r = 0;
    if (status == 0x80 || status == 0x81) {
      x.output += "\tPCI BIOS 32-Bit Services are not present\n";
    } else {
      r = static_cast<std::uint32_t>((static_cast<std::uint64_t>(a.ebx) + a.edx) % (std::uint64_t{1} << 32));
      x.output += Line("\tPCI BIOS 32-Bit Service Entry Address:  %08lxh\n", r);
      x.output += Line("\tPCI BIOS 32-Bit Service Length:         %08lxh\n", a.ecx);
    }
    if (r == 0) {
      x.output += "\tPCIDiag Error:  Unable To Determine Entry Address\n";
    } else if (x.entry == 0) {
      x.entry = r;
    } else if (r != x.entry) {
      x.output += "\tPCIDiag Error:  Multiple Entry Addresses For 32-Bit PCI Bios\n";
      contradicted = true;
    }
    x.output += "Done.\n";
  }
  if (headers.empty()) x.output += "PCIDiag Error:  Unable To Find BIOS32 Service Directory\n";
  x.result = x.entry != 0 && !contradicted ? 1 : 0;
  return x;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::CaptureStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::uint8_t> image(kAreaSize, 0);
  LayOut(in, image);

  std::vector<Answer> answers(in.ConsumeIntegralInRange<std::size_t>(1, kMaxAnswers));
  for (Answer& a : answers) {
    const std::uint32_t status = in.ConsumeBool() ? Pick32(in, {0x00, 0x80, 0x81}) : in.ConsumeIntegral<std::uint32_t>();
    a.eax = (in.ConsumeIntegral<std::uint32_t>() & ~0xFFu) | (status & 0xFFu);
    a.ebx = Pick32(in, {0xF0000, 0xE0000, 0, 0xFFFFFFFF});
    a.ecx = in.ConsumeIntegral<std::uint32_t>();
    a.edx = Pick32(in, {0xD1CA, 0x1000, 0, 0x10000});
    a.carry = in.ConsumeBool();
  }

  const std::vector<Header> headers = ValidHeaders(image);
  const Expected expected = Reference(headers, answers);

  sim::Machine machine;
  machine.trace.enabled = false;
  machine.PutBiosBytes(kAreaBase, image.data(), image.size());
  std::size_t calls = 0;
  for (const Header& h : headers) {
    const std::uint32_t entry = h.entry;
    machine.SetBiosEntry(entry, [&, entry](shared::BiosRegisters& regs) {
      FUZZ_REQUIRE(calls < headers.size() && headers[calls].entry == entry);
      FUZZ_REQUIRE(regs.eax == kPciService && regs.ebx == 0);
      const Answer& a = answers[calls % answers.size()];
      regs.eax = a.eax;
      regs.ebx = a.ebx;
      regs.ecx = a.ecx;
      regs.edx = a.edx;
      regs.carry = a.carry;
      ++calls;
    });
  }

  PciBiosEntry = kEntrySentinel;
  fuzz_support::TakeStdout();
  const int result = ScanBios32Directory();
  const std::string output = fuzz_support::TakeStdout();

  FUZZ_REQUIRE(machine.errors.biosReadsOutside == 0);
  FUZZ_REQUIRE(machine.errors.strayCalls == 0);
  FUZZ_REQUIRE(calls == headers.size());
  FUZZ_REQUIRE(output == expected.output);
  FUZZ_REQUIRE(result == expected.result);
  FUZZ_REQUIRE(PciBiosEntry == expected.entry);
  return 0;
}
