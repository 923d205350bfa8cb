// The BIOS probe: how the machine's BIOS32 directory and PCI BIOS answer the calls where
// BIOSes differ, one key=value line per result, so that the simulated PC's BIOS can be held
// to QEMU's. Run with QEMU's AC97 function present (00:04.0).
//
//   dir_*       the directory at the header found in E0000h-FFFFFh: a lookup with EBX = 1, and
//               the carry flag a lookup leaves when it was set or clear going in
//   b101_*      installation check through the 32-bit entry, EDI set to a marker beforehand
//   b102_ffff_* find device with vendor FFFFh
//   b108/b109/b10a_*  configuration reads of 00:00.0 at an out-of-range or misaligned register
//   b10f_*      set IRQ through the 32-bit entry, DS the BIOS data segment
//   b10e32_*    routing options through the 32-bit entry in the BIOS's own segment, ES:EDI a
//               32-bit descriptor (u16 size, u32 offset, u16 selector) of an empty buffer
//   b10e32_segment_*  the same with a table named by a selector other than the flat one and
//               a size too small for any table
//   b10e16_*    routing options through interrupt 1Ah, ES:DI a real-mode descriptor
//               (u16 size, u16 offset, u16 segment) in conventional memory, size 0 then 512
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "tests/qemu/images/bios_probe.h"

namespace {

constexpr std::uint32_t kPciService = 0x49435024;  // "$PCI"
constexpr std::uint32_t kEdiMarker = 0x5EED1234;
constexpr std::uint16_t kLowSegment = kBiosProbeLowMemory >> 4;
constexpr std::uint16_t kBigSize = 512;

std::uint32_t FindDirectory() {
  for (std::uint32_t p = 0xE0000; p < 0xFFFF0; p += 16) {
    if (platform::ReadBiosDword(p) != 0x5F32335F) continue;  // "_32_"
    std::uint8_t sum = 0;
    const std::uint32_t length = platform::ReadBiosByte(p + 9) * 16u;
    for (std::uint32_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + platform::ReadBiosByte(p + i));
    if (sum == 0) return platform::ReadBiosDword(p + 4);
  }
  return 0;
}

void Result(const char* key, const platform::BiosRegisters& r) {
  std::printf("%s_carry=%d\n%s_ah=%02x\n", key, r.carry ? 1 : 0, key, static_cast<unsigned>((r.eax >> 8) & 0xFF));
}

void Bytes(const char* key, const char* part, const volatile std::uint8_t* p, std::size_t n) {
  std::printf("%s_%s=", key, part);
  for (std::size_t i = 0; i < n; ++i) std::printf("%02x", static_cast<unsigned>(p[i]));
  std::printf("\n");
}

bool Same(const std::uint8_t* a, const void* b, std::size_t n) {
  const auto* q = static_cast<const std::uint8_t*>(b);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != q[i]) return false;
  }
  return true;
}

}  // namespace

int BiosProbe(volatile std::uint8_t* low, DirectoryCarryCall directoryCarry) {
  const std::uint32_t directory = FindDirectory();
  std::printf("dir_entry=%08lx\n", static_cast<unsigned long>(directory));
  if (directory == 0) return 1;

  platform::BiosRegisters r;
  r.eax = kPciService;
  r.ebx = 1;
  platform::FarCall32(directory, r);
  std::printf("dir_ebx1_al=%02x\ndir_ebx1_ebx=%08lx\n", static_cast<unsigned>(r.eax & 0xFF), static_cast<unsigned long>(r.ebx));

  r = {};
  r.eax = kPciService;
  platform::FarCall32(directory, r);
  const std::uint32_t entry = r.ebx + r.edx;
  std::printf("dir_carry_after_set=%d\ndir_carry_after_clear=%d\n", directoryCarry(directory, true) ? 1 : 0,
              directoryCarry(directory, false) ? 1 : 0);
  std::printf("dir_al=%02x\npci_entry=%08lx\n", static_cast<unsigned>(r.eax & 0xFF), static_cast<unsigned long>(entry));

  r = {};
  r.eax = 0xB101;
  r.edi = kEdiMarker;
  platform::FarCall32(entry, r);
  Result("b101", r);
  std::printf("b101_edi=%08lx\n", static_cast<unsigned long>(r.edi));

  r = {};
  r.eax = 0xB102;
  r.ecx = 0xFFFF;
  r.edx = 0xFFFF;
  platform::FarCall32(entry, r);
  Result("b102_ffff", r);

  struct Read {
    const char* key;
    std::uint32_t function;
    std::uint32_t reg;
  };
  const Read reads[] = {{"b108_100", 0xB108, 0x100}, {"b109_1", 0xB109, 0x1}, {"b10a_2", 0xB10A, 0x2}, {"b10a_fe", 0xB10A, 0xFE}};
  for (const Read& rd : reads) {
    r = {};
    r.eax = rd.function;
    r.ebx = 0x0000;  // 00:00.0
    r.edi = rd.reg;
    r.ecx = 0xAAAAAAAA;
    platform::FarCall32(entry, r);
    Result(rd.key, r);
    std::printf("%s_ecx=%08lx\n", rd.key, static_cast<unsigned long>(r.ecx));
  }

  r = {};
  r.eax = 0xB10F;
  r.ebx = 0x0020;   // 00:04.0
  r.ecx = 0x0B0A;   // IRQ 11 on INTA#
  r.ds = platform::BiosDataSelector();
  platform::FarCall32(entry, r);
  Result("b10f", r);

  // The 32-bit descriptor with an empty buffer, in our own memory, the call made in the
  // BIOS's own segment (the platform's form for a call with the BIOS data selector). Left
  // out, because QEMU's BIOS faults on them (#GP): the call with our flat segments, and a
  // buffer large enough, for which it takes the descriptor in the 16:16 form and loads the
  // high half of the 32-bit offset as a segment selector.
  static std::uint8_t area[16 + kBigSize];
  struct Form {
    const char* key;
    std::uint16_t ds;
  };
  const Form forms[] = {{"b10e32_bios", platform::BiosDataSelector()}};
  for (const Form& form : forms) {
    std::memset(area, 0xCC, sizeof area);
    const std::uint16_t size = 0;
    const std::uint32_t offset = platform::PhysicalAddressOf(area + 16, kBigSize);
    const std::uint16_t selector = platform::FlatDataSelector();
    std::memcpy(area, &size, 2);
    std::memcpy(area + 2, &offset, 4);
    std::memcpy(area + 6, &selector, 2);
    r = {};
    r.eax = 0xB10E;
    r.ebx = 0;
    r.es = platform::FlatDataSelector();  // the buffer named in es, as the platform asks
    r.edi = platform::PhysicalAddressOf(area, 8);
    r.ds = form.ds;
    platform::FarCall32(entry, r);
    const char* key = form.key;
    Result(key, r);
    std::printf("%s_bx=%04lx\n", key, static_cast<unsigned long>(r.ebx & 0xFFFF));
    // The size as the BIOS left it, and whether the rest (our addresses) is as written.
    std::uint16_t sizeAfter = 0;
    std::memcpy(&sizeAfter, area, 2);
    std::printf("%s_size=%04x\n%s_rest_kept=%d\n", key, static_cast<unsigned>(sizeAfter), key,
                Same(area + 2, &offset, 4) && Same(area + 6, &selector, 2) ? 1 : 0);
    Bytes(key, "buffer16", area + 16, 16);
  }

  // A descriptor whose table is named by a selector other than the flat one is not copied to
  // the bounce area: the platform names the caller's descriptor by a data segment based at
  // it, offset 0 (start.S, SEL_BUFFER). Its size of 1 is too small for any table, so the BIOS
  // answers 89h and writes the size it needs into that descriptor, the caller's, leaving its
  // offset and selector alone; the caller's ES:EDI come back as they went in.
  {
    std::memset(area, 0xCC, sizeof area);
    const std::uint16_t size = 1;
    const std::uint32_t offset = platform::PhysicalAddressOf(area + 16, kBigSize);
    const std::uint16_t selector = platform::BiosDataSelector();
    std::memcpy(area, &size, 2);
    std::memcpy(area + 2, &offset, 4);
    std::memcpy(area + 6, &selector, 2);
    r = {};
    r.eax = 0xB10E;
    r.ebx = 0;
    r.es = platform::FlatDataSelector();
    r.edi = platform::PhysicalAddressOf(area, 8);
    r.ds = platform::BiosDataSelector();
    platform::FarCall32(entry, r);
    const char* key = "b10e32_segment";
    Result(key, r);
    std::uint16_t sizeAfter = 0;
    std::memcpy(&sizeAfter, area, 2);
    std::printf("%s_size=%04x\n%s_rest_kept=%d\n", key, static_cast<unsigned>(sizeAfter), key,
                Same(area + 2, &offset, 4) && Same(area + 6, &selector, 2) ? 1 : 0);
    std::printf("%s_es_edi_kept=%d\n", key,
                r.es == platform::FlatDataSelector() && r.edi == platform::PhysicalAddressOf(area, 8) ? 1 : 0);
  }

  // The real-mode descriptor at 0200:1000, its buffer 16 bytes further on.
  const std::uint16_t sizes[] = {0, kBigSize};
  for (const std::uint16_t size : sizes) {
    for (std::uint32_t i = 0; i < 16 + kBigSize; ++i) low[i] = 0xCC;
    const std::uint16_t words[3] = {size, 0x0010, kLowSegment};
    for (int i = 0; i < 3; ++i) {
      low[2 * i] = static_cast<std::uint8_t>(words[i]);
      low[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    r = {};
    r.eax = 0xB10E;
    r.ebx = 0;
    // The PC runtime makes the real-mode call with ES at its thunk, whatever es says; say
    // so, for a machine that takes es as given.
    r.es = kBiosProbeThunkSegment;
    r.edi = kBiosProbeLowMemory - (kBiosProbeThunkSegment << 4);
    platform::Interrupt1A(r);
    const char* key = size == 0 ? "b10e16_0" : "b10e16_512";
    Result(key, r);
    std::printf("%s_bx=%04lx\n", key, static_cast<unsigned long>(r.ebx & 0xFFFF));
    Bytes(key, "descriptor", low, 6);
    Bytes(key, "buffer96", low + 16, 96);
  }
  return 0;
}
