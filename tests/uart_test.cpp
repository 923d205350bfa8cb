// The simulated PC's serial ports (sim/uart.h): the registers as a 16550A decodes them, the
// terminal's objections to a setting other than the one it expects, the console= word as the
// machine's configuration reads it, and the line ends of the text a terminal keeps.
#include "sim/uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/machine.h"

namespace {

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint16_t kCom2 = 0x2F8;

struct UartSetup {
  std::uint16_t divisor;
  std::uint8_t lineControl;
  std::uint8_t fifoControl;
};

// The console's own sequence: DLAB, divisor low and high, the frame, the FIFOs.
void Program(sim::SerialPorts& ports, std::uint16_t base, const UartSetup& s) {
  ports.Out(static_cast<std::uint16_t>(base + 1), 0);
  ports.Out(static_cast<std::uint16_t>(base + 3), 0x80);
  ports.Out(base, static_cast<std::uint8_t>(s.divisor));
  ports.Out(static_cast<std::uint16_t>(base + 1), static_cast<std::uint8_t>(s.divisor >> 8));
  ports.Out(static_cast<std::uint16_t>(base + 3), s.lineControl);
  ports.Out(static_cast<std::uint16_t>(base + 2), s.fifoControl);
}

void Send(sim::SerialPorts& ports, std::uint16_t base, const std::string& text) {
  for (char c : text) ports.Out(base, static_cast<std::uint8_t>(c));
}

std::vector<std::string> Reasons(const sim::Machine& m) {
  std::vector<std::string> r;
  for (const auto& v : m.violations()) r.push_back(v.model + " " + std::to_string(v.reg) + " " + v.reason);
  return r;
}

TEST(Uart, TerminalObjectsToEverySettingButTheOneItExpects) {
  const struct {
    const char* name;
    sim::SerialTerminalSetting terminal;
    UartSetup setup;
    bool programmed;
    std::vector<std::string> reasons;  // model, register (decimal port), reason
  } cases[] = {
      {"115200 8N1 with FIFOs", {0, 115200}, {1, 0x03, 0x07}, true, {}},
      {"9600 on COM2", {1, 9600}, {12, 0x03, 0x07}, true, {}},
      {"110 baud, divisor 1047", {0, 110}, {1047, 0x03, 0x01}, true, {}},
      {"9600 where the terminal expects 115200", {0, 115200}, {12, 0x03, 0x07}, true,
       {"uart 1016 COM1: sends at 9600 baud (divisor 12); the terminal on it expects 115200 baud (divisor 1)"}},
      {"115200 where the terminal expects 9600", {0, 9600}, {1, 0x03, 0x07}, true,
       {"uart 1016 COM1: sends at 115200 baud (divisor 1); the terminal on it expects 9600 baud (divisor 12)"}},
      {"a divisor of no standard rate", {0, 115200}, {7, 0x03, 0x07}, true,
       {"uart 1016 COM1: sends at 16457.14 baud (divisor 7); the terminal on it expects 115200 baud (divisor 1)"}},
      {"7E1", {0, 115200}, {1, 0x1A, 0x07}, true,
       {"uart 1019 COM1: frames 7E1 (line control 26); the terminal on it expects 8N1"}},
      {"8N2", {0, 115200}, {1, 0x07, 0x07}, true,
       {"uart 1019 COM1: frames 8N2 (line control 7); the terminal on it expects 8N1"}},
      {"the line in break", {0, 115200}, {1, 0x43, 0x07}, true, {"uart 1019 COM1: a byte sent while the line is held in break"}},
      {"FIFOs off", {0, 115200}, {1, 0x03, 0x00}, true,
       {"uart 1018 COM1: a byte sent with the FIFOs off; the console runs with them on"}},
      {"nothing programmed", {0, 115200}, {}, false,
       {"uart 1016 COM1: a byte sent before the divisor latch was set: it goes out at whatever the UART held since reset"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine m;
    sim::SerialPorts ports(m);
    ports.AttachTerminal(c.terminal);
    std::string received;
    ports.terminalOutput = [&](char ch) { received.push_back(ch); };
    const std::uint16_t base = sim::SerialPorts::kBases[c.terminal.port];
    if (c.programmed) Program(ports, base, c.setup);
    Send(ports, base, "ab\r\n");
    // Each reason once, however many bytes go out with it.
    EXPECT_EQ(Reasons(m), c.reasons);
    // The bytes reach the terminal as the wire carries them.
    EXPECT_EQ(received, "ab\r\n");
    EXPECT_EQ(ports.com(c.terminal.port).transmitted(), "ab\r\n");
  }
}

TEST(Uart, LineControlWrittenButNotTheDivisorIsReported) {
  sim::Machine m;
  sim::SerialPorts ports(m);
  ports.Out(kCom1 + 3, 0x03);
  ports.Out(kCom1 + 2, 0x07);
  Send(ports, kCom1, "x");
  ASSERT_EQ(m.violations().size(), 1u);
  EXPECT_NE(m.violations()[0].reason.find("before the divisor latch was set"), std::string::npos);
  // Set afterwards: the next bytes go out unremarked.
  Program(ports, kCom1, {1, 0x03, 0x07});
  Send(ports, kCom1, "yz");
  EXPECT_EQ(m.violations().size(), 1u);
}

TEST(Uart, RegistersDecodeAsA16550) {
  sim::Machine m;
  sim::SerialPorts ports(m);
  Program(ports, kCom2, {0x0180, 0x03, 0x07});
  EXPECT_EQ(ports.com(1).divisor(), 0x0180);
  EXPECT_EQ(ports.com(1).lineControl(), 0x03);
  EXPECT_TRUE(ports.com(1).fifoEnabled());
  // The divisor latch reads back while DLAB is set, the data and interrupt enable registers
  // otherwise.
  ports.Out(kCom2 + 3, 0x83);
  EXPECT_EQ(ports.In(kCom2), 0x80);
  EXPECT_EQ(ports.In(kCom2 + 1), 0x01);
  ports.Out(kCom2 + 3, 0x03);
  EXPECT_EQ(ports.In(kCom2 + 1), 0x00);
  EXPECT_EQ(ports.In(kCom2 + 2), 0xC1) << "FIFOs enabled, no interrupt pending";
  // The transmitter is always empty; a received byte is data ready until read.
  EXPECT_EQ(ports.In(kCom2 + 5), 0x60);
  ports.com(1).Receive('k');
  EXPECT_EQ(ports.In(kCom2 + 5), 0x61);
  EXPECT_EQ(ports.In(kCom2), 'k');
  EXPECT_EQ(ports.In(kCom2 + 5), 0x60);
  // Bytes on a port without the terminal are kept but reach no terminal and raise nothing.
  std::string received;
  ports.terminalOutput = [&](char ch) { received.push_back(ch); };
  Send(ports, kCom2, "to nobody");
  EXPECT_EQ(ports.com(1).transmitted(), "to nobody");
  EXPECT_EQ(received, "");
  EXPECT_TRUE(m.violations().empty());
  // Every COM port is decoded at its standard base, eight registers each, nothing beside them.
  for (std::uint16_t base : {0x3F8, 0x2F8, 0x3E8, 0x2E8}) {
    EXPECT_TRUE(ports.Decodes(base));
    EXPECT_TRUE(ports.Decodes(static_cast<std::uint16_t>(base + 7)));
    EXPECT_FALSE(ports.Decodes(static_cast<std::uint16_t>(base + 8)));
  }
  EXPECT_FALSE(ports.Decodes(0x3F7));
}

TEST(Uart, ConsoleWordPlacesTheTerminal) {
  const struct {
    std::vector<std::string> args;
    int port;
    std::uint32_t baud;
  } cases[] = {
      {{}, 0, 115200},
      {{"44100"}, 0, 115200},
      {{"console=ttyS1,9600"}, 1, 9600},
      {{"console=ttyS3"}, 3, 115200},
      {{"console=ttyS2,57600n8"}, 2, 57600},
      {{"console=ttyS0,110"}, 0, 110},
      {{"console=ttyS1,9600", "console=ttyS2,19200"}, 2, 19200},  // the last word counts
      {{"console=none"}, 0, 115200},
      {{"console=ttyS4,9600"}, 0, 115200},   // no such port
      {{"console=ttyS1,9601"}, 0, 115200},   // no standard rate
      {{"console=ttyS1,"}, 0, 115200},
      {{"console=ttyS1,9600x"}, 0, 115200},
      {{"console=COM2"}, 0, 115200},
  };
  for (const auto& c : cases) {
    const sim::SerialTerminalSetting s = sim::TerminalForArguments(c.args);
    EXPECT_EQ(s.port, c.port) << (c.args.empty() ? "" : c.args.back());
    EXPECT_EQ(s.baud, c.baud) << (c.args.empty() ? "" : c.args.back());
  }
}

TEST(Uart, TextKeepsLinesAsTheHostWritesThem) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n"}, {"abc\rXY\r\n", "abc\rXY\n"}, {"\r\r\n", "\r\n"}, {"x\r", "x\r"}, {"\n", "\n"}, {"\r\n\r\n", "\n\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    sim::CrLfToLf text([&](char ch) { out.push_back(ch); });
    for (char ch : c.in) text.Put(ch);
    text.Flush();
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
