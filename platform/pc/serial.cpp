// The serial console: COM1, 115200 baud, 8 data bits, no parity, one stop bit, polled.
#include <cstdint>

#include "platform/pc/pc_runtime.h"
#include "platform/pc/runtime_parts.h"

namespace {

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint16_t kUartData = kCom1 + 0;             // divisor low byte while DLAB is set
constexpr std::uint16_t kUartInterruptEnable = kCom1 + 1;  // divisor high byte while DLAB is set
constexpr std::uint16_t kUartFifoControl = kCom1 + 2;
constexpr std::uint16_t kUartLineControl = kCom1 + 3;
constexpr std::uint16_t kUartModemControl = kCom1 + 4;
constexpr std::uint16_t kUartLineStatus = kCom1 + 5;
constexpr std::uint8_t kLineControlDlab = 0x80;
constexpr std::uint8_t kLineControl8N1 = 0x03;
constexpr std::uint8_t kDivisor115200 = 1;
constexpr std::uint8_t kFifoEnableAndClear = 0x07;
constexpr std::uint8_t kModemDtrRts = 0x03;
constexpr std::uint8_t kLineStatusTransmitEmpty = 0x20;
// A UART transmits a character in under 100 us at 115200 baud; the bound only keeps a
// missing or stuck port from hanging the run.
constexpr int kTransmitPolls = 100000;

}  // namespace

void PcSerialInit() {
  pc::Out8(kUartInterruptEnable, 0);
  pc::Out8(kUartLineControl, kLineControlDlab);
  pc::Out8(kUartData, kDivisor115200);
  pc::Out8(kUartInterruptEnable, 0);
  pc::Out8(kUartLineControl, kLineControl8N1);
  pc::Out8(kUartFifoControl, kFifoEnableAndClear);
  pc::Out8(kUartModemControl, kModemDtrRts);
}

void PcSerialWrite(char c) {
  for (int i = 0; i < kTransmitPolls; ++i) {
    if ((pc::In8(kUartLineStatus) & kLineStatusTransmitEmpty) != 0) break;
  }
  pc::Out8(kUartData, static_cast<std::uint8_t>(c));
}
