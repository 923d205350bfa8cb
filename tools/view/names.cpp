#include "names.h"

namespace view {

namespace {

struct Entry {
  std::uint32_t key;
  const char* name;
};

template <std::size_t N>
const char* Find(const Entry (&table)[N], std::uint32_t key) {
  for (const auto& e : table) {
    if (e.key == key) return e.name;
  }
  return nullptr;
}

constexpr Entry kRegisters[] = {
    {0x400, "register 0x400"},
    {0x404, "register 0x404"},
    {0x408, "register 0x408"},
    {0x40C, "register 0x40C"},
    {0x420, "register 0x420"},
    {0x428, "register 0x428"},
    {0x42C, "register 0x42C"},
    {0x440, "FIFO status register"},
    {0x444, "FIFO command register"},
    {0x448, "FIFO index register"},
    {0x450, "FIFO data register"},
    {0x460, "codec control register"},
    {0x464, "codec status register"},
    {0x468, "register 0x468"},
    {0x46C, "codec address register"},
    {0x470, "codec write-data register"},
    {0x474, "slot status register"},
    {0x47C, "codec read-data register"},
    {0x4D8, "register 0x4D8"},
};

constexpr Entry kProcessorWords[] = {
    {0x30000, "processor control register"},
    {0x30004, "processor index register"},
    {0x3000C, "processor data register"},
    {0x30030, "processor register 0x30030"},
    {0x064, "task word 0x64"},
    {0x2A4, "task word 0x2A4"},
    {0x0C8, "audio page first half"},
    {0x10C, "audio page second half"},
    {0x288, "play step remainder word"},
    {0x2B4, "play step word"},
    {0x2C8, "capture step remainder word"},
    {0x2D8, "capture negative ratio word"},
    {0x2E0, "capture span word"},
    {0x2F4, "capture step word"},
    {0x134, "capture period word"},
    {0x138, "capture period flag word"},
    {0x13C, "capture word 0x13C"},
    {0x340, "capture half-rate ratio word"},
    {0x344, "capture word 0x344"},
};

constexpr Entry kCodecRegisters[] = {
    {0x00, "Reset"},
    {0x02, "Master Volume"},
    {0x04, "Aux Out Volume"},
    {0x06, "Mono Volume"},
    {0x08, "Master Tone"},
    {0x0A, "PC Beep Volume"},
    {0x0C, "Phone Volume"},
    {0x0E, "Mic Volume"},
    {0x10, "Line In Volume"},
    {0x12, "CD Volume"},
    {0x14, "Video Volume"},
    {0x16, "Aux In Volume"},
    {0x18, "PCM Out Volume"},
    {0x1A, "Record Select"},
    {0x1C, "Record Gain"},
    {0x1E, "Record Gain Mic"},
    {0x20, "General Purpose"},
    {0x22, "3D Control"},
    {0x26, "Powerdown Control/Status"},
    {0x28, "Extended Audio ID"},
    {0x2A, "Extended Audio Status/Control"},
    {0x2C, "PCM Front DAC Rate"},
    {0x32, "PCM L/R ADC Rate"},
    {0x7C, "Vendor ID1"},
    {0x7E, "Vendor ID2"},
};

}  // namespace

const char* RegisterName(std::uint32_t offset) { return Find(kRegisters, offset & ~3u); }
const char* ProcessorWordName(std::uint32_t offset) { return Find(kProcessorWords, offset & ~3u); }
const char* CodecRegisterName(std::uint32_t index) { return Find(kCodecRegisters, index); }

}  // namespace view
