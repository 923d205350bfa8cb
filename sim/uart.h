// The PC's serial ports: COM1-COM4, each a 16550A UART at its standard port (3F8h, 2F8h,
// 3E8h, 2E8h), and a terminal attached to one of them, as on a rig.
//
// A UART's registers (offset from its base; DLAB is bit 7 of the line control register):
//   0  receive buffer (read) / transmit holding (write); divisor latch low byte while DLAB
//   1  interrupt enable; divisor latch high byte while DLAB
//   2  interrupt identification (read) / FIFO control (write): bit 0 enables the FIFOs,
//      bits 1 and 2 clear the receive and transmit FIFO (and clear themselves), bits 7-6
//      the receive trigger level
//   3  line control: bits 1-0 word length (5 + n bits), bit 2 stop bits (1, or 2), bit 3
//      parity enable, bit 4 even parity, bit 5 stick parity, bit 6 break, bit 7 DLAB
//   4  modem control, 5 line status (bit 0 data ready, bits 5 and 6 transmitter empty),
//   6  modem status, 7 scratch
// The line runs at 115200 / divisor baud (the 1.8432 MHz clock divided by 16). After reset
// the divisor latch holds no defined value: a UART sends at whatever rate it happens to hold
// until software writes it.
//
// The terminal expects one port, one rate and 8N1 (8 data bits, no parity, one stop bit),
// and the port's FIFOs enabled, as the PC runtime documents its console: this is the
// machine's configuration, like the terminal program's settings on a rig. A byte sent on the
// terminal's port while that port's setting differs from what the terminal expects (the
// divisor, the frame, the FIFOs), or before the divisor latch and the line control have been
// written, is a protocol violation (model "uart", the register the setting lives in): on a
// real line the terminal shows garbage or nothing. Each reason is reported once until the
// setting changes. The model still passes the byte on, as the wire carries it.
//
// Transmission takes no virtual time and is not traced (the transmitter is always empty), as
// console output is free in the host build.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/port_device.h"

namespace sim {

class Machine;

struct SerialTerminalSetting {
  int port = 0;                 // 0-3: COM1-COM4
  std::uint32_t baud = 115200;  // 8N1 always
  bool operator==(const SerialTerminalSetting&) const = default;
};

// The value of a console= word, as Linux and the PC runtime read it: "ttyS<0-3>[,RATE[n8]]"
// with a standard rate (110 ... 115200; 115200 when none is given), or "none", which leaves
// the terminal where it is. False when it cannot be understood (the setting unchanged).
bool ParseConsoleValue(const std::string& value, SerialTerminalSetting& setting);

// The terminal an image's command line asks for: where its last console= word puts the
// console (COM1 at 115200 without one, or with one that cannot be understood).
SerialTerminalSetting TerminalForArguments(const std::vector<std::string>& args);

class Uart {
 public:
  static constexpr std::uint32_t kDivisorBase = 115200;

  Uart(Machine& machine, int index, std::uint16_t base);

  std::uint8_t In(std::uint16_t offset);
  void Out(std::uint16_t offset, std::uint8_t value);

  std::uint16_t base() const { return base_; }
  std::uint16_t divisor() const { return divisor_; }
  std::uint8_t lineControl() const { return lineControl_; }
  bool fifoEnabled() const { return fifoEnabled_; }
  // Every byte sent, as sent.
  const std::string& transmitted() const { return transmitted_; }
  // A byte from the terminal: data ready until it is read.
  void Receive(std::uint8_t byte) { received_.push_back(byte); }

  // The terminal on this port (null: none) and where its bytes go.
  void Attach(const SerialTerminalSetting* terminal, std::function<void(char)>* output) {
    terminal_ = terminal;
    output_ = output;
  }

 private:
  void Transmit(std::uint8_t byte);
  void Check();
  void Report(int reason, std::uint16_t reg, const std::string& text);

  Machine& machine_;
  int index_;
  std::uint16_t base_;
  std::uint16_t divisor_ = 0;
  bool divisorSet_ = false;
  bool lineControlSet_ = false;
  std::uint8_t lineControl_ = 0;
  std::uint8_t interruptEnable_ = 0;
  std::uint8_t modemControl_ = 0;
  std::uint8_t scratch_ = 0;
  bool fifoEnabled_ = false;
  std::string transmitted_;
  std::string received_;
  const SerialTerminalSetting* terminal_ = nullptr;
  std::function<void(char)>* output_ = nullptr;
  // The reasons reported since the setting last changed (bit per reason).
  unsigned reported_ = 0;
};

// The four UARTs as one device on the port bus: an access of any width at a UART's register
// is a byte access (an input gives the byte, an output writes the low byte).
class SerialPorts : public PortDevice {
 public:
  static constexpr int kPorts = 4;
  static constexpr std::uint16_t kBases[kPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  static constexpr std::uint16_t kRegisters = 8;

  explicit SerialPorts(Machine& machine);
  SerialPorts(const SerialPorts&) = delete;
  SerialPorts& operator=(const SerialPorts&) = delete;

  bool Decodes(std::uint16_t port) const;
  std::uint8_t In(std::uint16_t port);
  void Out(std::uint16_t port, std::uint8_t value);

  // On the port bus. The register table gives each UART's registers from its base.
  const char* model() const override { return "uart"; }
  RegisterTable registers() const override;
  bool DecodesIn(std::uint16_t port, unsigned) const override { return Decodes(port); }
  bool DecodesOut(std::uint16_t port, unsigned) const override { return Decodes(port); }
  std::uint32_t In(std::uint16_t port, unsigned) override { return In(port); }
  void Out(std::uint16_t port, unsigned, std::uint32_t value) override { Out(port, static_cast<std::uint8_t>(value)); }

  // Moves the terminal (COM1 at 115200 from power-on).
  void AttachTerminal(const SerialTerminalSetting& setting);
  const SerialTerminalSetting& terminal() const { return terminal_; }
  Uart& com(int index) { return ports_[static_cast<std::size_t>(index)]; }
  const Uart& com(int index) const { return ports_[static_cast<std::size_t>(index)]; }

  // Each byte the terminal receives, as it arrives.
  std::function<void(char)> terminalOutput;

 private:
  std::vector<Uart> ports_;
  SerialTerminalSetting terminal_;
};

// A text stream from a terminal's bytes: each CR LF becomes LF, as a DOS program's text-mode
// output reads back as text; every other byte stays. Flush at the end writes a CR still held.
class CrLfToLf {
 public:
  explicit CrLfToLf(std::function<void(char)> out) : out_(std::move(out)) {}
  void Put(char c);
  void Flush();

 private:
  std::function<void(char)> out_;
  bool heldCr_ = false;
};

}  // namespace sim
