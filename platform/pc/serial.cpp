// A serial port: a 16550-compatible UART, polled. The divisor latch (reached while the line
// control register's DLAB bit is set) divides the UART's 1.8432 MHz clock by 16 times the
// divisor: 115200 baud at divisor 1. Interrupts stay off.
#include <cstdint>

#include "platform/pc/backend_parts.h"
#include "platform/pc/pc_backend.h"

namespace {

constexpr std::uint16_t kData = 0;             // divisor low byte while DLAB is set
constexpr std::uint16_t kInterruptEnable = 1;  // divisor high byte while DLAB is set
constexpr std::uint16_t kFifoControl = 2;
constexpr std::uint16_t kLineControl = 3;
constexpr std::uint16_t kModemControl = 4;
constexpr std::uint16_t kLineStatus = 5;
constexpr std::uint8_t kLineControlDlab = 0x80;
constexpr std::uint8_t kLineControl8N1 = 0x03;
constexpr std::uint32_t kDivisorBase = 115200;
constexpr std::uint8_t kFifoEnableAndClear = 0x07;
constexpr std::uint8_t kModemDtrRts = 0x03;
constexpr std::uint8_t kLineStatusDataReady = 0x01;
constexpr std::uint8_t kLineStatusTransmitEmpty = 0x20;
// A UART transmits a character in about 1 ms at 9600 baud and in 87 us at 115200; the bound
// only keeps a missing or stuck port from hanging the run.
constexpr int kTransmitPolls = 1000000;

std::uint16_t Port(std::uint16_t base, std::uint16_t reg) { return static_cast<std::uint16_t>(base + reg); }

}  // namespace

void PcSerialInit(std::uint16_t base, std::uint32_t baud) {
  // The nearest whole divisor (110 baud: 1047).
  const std::uint32_t divisor = (kDivisorBase + baud / 2) / baud;
  pc::Out8(Port(base, kInterruptEnable), 0);
  pc::Out8(Port(base, kLineControl), kLineControlDlab);
  pc::Out8(Port(base, kData), static_cast<std::uint8_t>(divisor));
  pc::Out8(Port(base, kInterruptEnable), static_cast<std::uint8_t>(divisor >> 8));
  pc::Out8(Port(base, kLineControl), kLineControl8N1);
  pc::Out8(Port(base, kFifoControl), kFifoEnableAndClear);
  pc::Out8(Port(base, kModemControl), kModemDtrRts);
}

void PcSerialWrite(std::uint16_t base, char c) {
  for (int i = 0; i < kTransmitPolls; ++i) {
    if ((pc::In8(Port(base, kLineStatus)) & kLineStatusTransmitEmpty) != 0) break;
  }
  pc::Out8(Port(base, kData), static_cast<std::uint8_t>(c));
}

bool PcSerialReceived(std::uint16_t base) {
  if ((pc::In8(Port(base, kLineStatus)) & kLineStatusDataReady) == 0) return false;
  (void)pc::In8(Port(base, kData));
  return true;
}
