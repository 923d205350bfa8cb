/*
 * Emulates four PC serial ports at register level and checks that whatever is sent suits the
 * terminal attached to one of them. A port access is matched to a UART by address range, then
 * handled by register offset, with DLAB choosing between the data registers and the divisor latch.
 * A data write is logged, compared with the terminal's expected setting if one is attached, and
 * passed to the output callback. Setting writes re-arm the reports, so a mismatch is told once per
 * configuration. Console arguments are parsed here too, and a small filter turns CR LF into LF.
 */
#include "sim/uart.h"

#include <cstdio>

#include "sim/machine.h"

namespace sim {

namespace {

constexpr std::uint16_t kData = 0;
constexpr std::uint16_t kInterruptEnable = 1;
constexpr std::uint16_t kFifoControl = 2;  // interrupt identification when read
constexpr std::uint16_t kLineControl = 3;
constexpr std::uint16_t kModemControl = 4;
constexpr std::uint16_t kLineStatus = 5;
constexpr std::uint16_t kModemStatus = 6;
constexpr std::uint16_t kScratch = 7;

constexpr std::uint8_t kDlab = 0x80;
constexpr std::uint8_t kFrameBits = 0x3F;  // word length, stop bits, parity
constexpr std::uint8_t kFrame8N1 = 0x03;
constexpr std::uint8_t kBreak = 0x40;
constexpr std::uint8_t kFifoEnable = 0x01;
// Active low, as on the real part: bit 0 set means nothing is pending. Reads of offset 2 always
// carry it, since no interrupts are modelled here.
constexpr std::uint8_t kNoInterruptPending = 0x01;
constexpr std::uint8_t kFifosEnabled = 0xC0;
constexpr std::uint8_t kDataReady = 0x01;
constexpr std::uint8_t kTransmitterEmpty = 0x60;  // holding register and shift register
constexpr std::uint8_t kModemLinesUp = 0xB0;      // DCD, DSR, CTS: a terminal is there

// The reasons, one bit each.
constexpr int kBeforeSet = 0;
constexpr int kRate = 1;
constexpr int kFrame = 2;
constexpr int kFifo = 3;
constexpr int kBreakSent = 4;

constexpr std::uint32_t kRates[] = {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Rounds to the nearest divisor by adding half the rate first. At 110 baud, (115200 + 55) / 110
// gives 1047; the other rates in kRates divide exactly, such as 9600 to 12. The rate must not be
// zero.
std::uint16_t DivisorFor(std::uint32_t baud) { return static_cast<std::uint16_t>((Uart::kDivisorBase + baud / 2) / baud); }

// The frame a line control value sets, as terminals name it: 8N1, 7E1, ...
std::string Frame(std::uint8_t lineControl) {
  // Example: 1Ah has word length bits 10b (5 + 2 = 7), parity enabled and even, and one stop bit,
  // so it reads 7E1.
  const int bits = 5 + (lineControl & 0x03);
  char parity = 'N';
  if ((lineControl & 0x08) != 0) {
    const bool even = (lineControl & 0x10) != 0;
    // With stick parity the even bit picks the constant level: set gives space (S), clear gives
    // mark (M).
    parity = (lineControl & 0x20) != 0 ? (even ? 'S' : 'M') : (even ? 'E' : 'O');
  }
  // The two-stop-bit setting means one and a half bits when the word has five.
  const char* stop = (lineControl & 0x04) == 0 ? "1" : (bits == 5 ? "1.5" : "2");
  return std::to_string(bits) + parity + stop;
}

std::string Baud(std::uint16_t divisor) {
  if (divisor == 0) return "no rate (divisor 0)";
  char text[48];
  const std::uint32_t whole = Uart::kDivisorBase / divisor;
  // Exact rates print whole, others with two decimals: divisor 12 gives 9600 baud, divisor 7 gives
  // 16457.14.
  if (Uart::kDivisorBase % divisor == 0) {
    std::snprintf(text, sizeof text, "%u baud (divisor %u)", static_cast<unsigned>(whole), static_cast<unsigned>(divisor));
  } else {
    std::snprintf(text, sizeof text, "%.2f baud (divisor %u)", static_cast<double>(Uart::kDivisorBase) / divisor,
                  static_cast<unsigned>(divisor));
  }
  return text;
}

}  // namespace

bool ParseConsoleValue(const std::string& value, SerialTerminalSetting& setting) {
  if (value == "none") return true;
  if (value.size() < 5 || value.compare(0, 4, "ttyS") != 0 || value[4] < '0' || value[4] > '3') return false;
  // Parsed into a local first, so that a failure further down leaves the caller's setting as it
  // was.
  SerialTerminalSetting s;
  s.port = value[4] - '0';
  if (value.size() > 5) {
    if (value[5] != ',') return false;
    std::string rate = value.substr(6);
    // Only a trailing n8 is dropped: "9600n8" becomes "9600", while any other suffix fails the
    // digit test below.
    if (rate.size() > 2 && rate.compare(rate.size() - 2, 2, "n8") == 0) rate.resize(rate.size() - 2);
    // The six-digit limit fits the longest standard rate and keeps stoul from throwing on an
    // out-of-range number.
    if (rate.empty() || rate.size() > 6 || rate.find_first_not_of("0123456789") != std::string::npos) return false;
    s.baud = static_cast<std::uint32_t>(std::stoul(rate));
    bool standard = false;
    for (std::uint32_t r : kRates) standard = standard || r == s.baud;
    if (!standard) return false;
  }
  setting = s;
  return true;
}

SerialTerminalSetting TerminalForArguments(const std::vector<std::string>& args) {
  SerialTerminalSetting setting;
  for (const std::string& a : args) {
    if (a.compare(0, 8, "console=") != 0) continue;
    SerialTerminalSetting s;
    // Each console= word replaces the result of the earlier ones, so a malformed last word gives
    // the default terminal, not the previous valid one.
    setting = ParseConsoleValue(a.substr(8), s) ? s : SerialTerminalSetting{};
  }
  return setting;
}

Uart::Uart(Machine& machine, int index, std::uint16_t base) : machine_(machine), index_(index), base_(base) {}

std::uint8_t Uart::In(std::uint16_t offset) {
  const bool dlab = (lineControl_ & kDlab) != 0;
  switch (offset) {
    case kData:
      if (dlab) return static_cast<std::uint8_t>(divisor_);
      // Reading with nothing received gives 0; software tells that from a real zero byte by the
      // data ready bit of the line status, which follows the same queue.
      if (received_.empty()) return 0;
      {
        const auto byte = static_cast<std::uint8_t>(received_.front());
        received_.erase(0, 1);
        return byte;
      }
    case kInterruptEnable: return dlab ? static_cast<std::uint8_t>(divisor_ >> 8) : interruptEnable_;
    case kFifoControl: return static_cast<std::uint8_t>(kNoInterruptPending | (fifoEnabled_ ? kFifosEnabled : 0));
    case kLineControl: return lineControl_;
    case kModemControl: return modemControl_;
    case kLineStatus: return static_cast<std::uint8_t>(kTransmitterEmpty | (received_.empty() ? 0 : kDataReady));
    case kModemStatus: return terminal_ != nullptr ? kModemLinesUp : 0;
    default: return scratch_;
  }
}

void Uart::Out(std::uint16_t offset, std::uint8_t value) {
  const bool dlab = (lineControl_ & kDlab) != 0;
  switch (offset) {
    case kData:
      if (dlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
        divisorSet_ = true;
        // Any write to a setting that Check examines clears all the reported reasons, even if the
        // value is unchanged. Interrupt enable and modem control leave them alone, as Check does
        // not look at them.
        reported_ = 0;
      } else {
        Transmit(value);
      }
      break;
    case kInterruptEnable:
      if (dlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | value << 8);
        divisorSet_ = true;
        reported_ = 0;
      } else {
        interruptEnable_ = value;
      }
      break;
    case kFifoControl:
      fifoEnabled_ = (value & kFifoEnable) != 0;
      reported_ = 0;
      break;
    case kLineControl:
      lineControl_ = value;
      lineControlSet_ = true;
      reported_ = 0;
      break;
    case kModemControl: modemControl_ = value; break;
    case kScratch: scratch_ = value; break;
    default: break;  // line and modem status are read-only
  }
}

void Uart::Report(int reason, std::uint16_t reg, const std::string& text) {
  // Reasons are bit positions in reported_, so different reasons are each told once, independently
  // of one another.
  if ((reported_ & (1u << reason)) != 0) return;
  reported_ |= 1u << reason;
  machine_.ReportViolation("uart", static_cast<std::uint32_t>(base_ + reg), "COM" + std::to_string(index_ + 1) + ": " + text, Basis::kModel);
}

// Needs an attached terminal, which Transmit makes sure of before calling.
void Uart::Check() {
  if (!divisorSet_ || !lineControlSet_) {
    Report(kBeforeSet, divisorSet_ ? kLineControl : kData,
           std::string("a byte sent before the ") + (divisorSet_ ? "line control" : "divisor latch") +
               " was set: it goes out at whatever the UART held since reset");
    // Comparing rate and frame would mean nothing before both are set, so only this reason is
    // given.
    return;
  }
  const std::uint16_t expected = DivisorFor(terminal_->baud);
  if (divisor_ != expected) {
    Report(kRate, kData, "sends at " + Baud(divisor_) + "; the terminal on it expects " + Baud(expected));
  }
  // The mask leaves out break and DLAB, which are not part of the frame. The checks from the rate
  // on are independent, so one byte can report several reasons.
  if ((lineControl_ & kFrameBits) != kFrame8N1) {
    Report(kFrame, kLineControl, "frames " + Frame(lineControl_) + " (line control " + std::to_string(lineControl_) +
                                     "); the terminal on it expects 8N1");
  }
  if ((lineControl_ & kBreak) != 0) Report(kBreakSent, kLineControl, "a byte sent while the line is held in break");
  if (!fifoEnabled_) Report(kFifo, kFifoControl, "a byte sent with the FIFOs off; the console runs with them on");
}

void Uart::Transmit(std::uint8_t byte) {
  // Logged before the terminal test, so bytes sent on a port without a terminal are kept as well.
  transmitted_.push_back(static_cast<char>(byte));
  if (terminal_ == nullptr) return;
  Check();
  // The callback is reached through a pointer and tested for each byte, so it may be assigned
  // after the terminal was attached.
  if (output_ != nullptr && *output_) (*output_)(static_cast<char>(byte));
}

namespace {

// A 16550A's registers, from its base. The divisor latch shares offsets 0 and 1 while DLAB is
// set; after reset it holds no defined value (0 here, and sending before it is set is
// reported).
constexpr Register kUartRegisters[] = {
    {kData, "RBR receive buffer", "rbr", 8, 0x00, Access::kReadOnly, Basis::kStandard, ""},
    {kData, "THR transmit holding", "thr", 8, 0x00, Access::kWriteOnly, Basis::kStandard, ""},
    {kData, "DLL divisor latch low (DLAB)", "dll", 8, 0x00, Access::kReadWrite, Basis::kStandard, ""},
    {kInterruptEnable, "IER interrupt enable", "ier", 8, 0x00, Access::kReadWrite, Basis::kStandard, ""},
    {kInterruptEnable, "DLM divisor latch high (DLAB)", "dlm", 8, 0x00, Access::kReadWrite, Basis::kStandard, ""},
    {kFifoControl, "IIR interrupt identification", "iir", 8, kNoInterruptPending, Access::kReadOnly, Basis::kStandard, ""},
    {kFifoControl, "FCR FIFO control", "fcr", 8, 0x00, Access::kWriteOnly, Basis::kStandard, ""},
    {kLineControl, "LCR line control", "lcr", 8, 0x00, Access::kReadWrite, Basis::kStandard, ""},
    {kModemControl, "MCR modem control", "mcr", 8, 0x00, Access::kReadWrite, Basis::kStandard, ""},
    {kLineStatus, "LSR line status", "lsr", 8, kTransmitterEmpty, Access::kReadOnly, Basis::kStandard, ""},
    {kModemStatus, "MSR modem status (B0h while a terminal is on the line)", "msr", 8, 0x00, Access::kReadOnly, Basis::kStandard, ""},
    {kScratch, "SCR scratch", "scr", 8, 0x00, Access::kReadWrite, Basis::kStandard, ""},
};

}  // namespace

RegisterTable SerialPorts::registers() const { return kUartRegisters; }

SerialPorts::SerialPorts(Machine& machine) {
  ports_.reserve(kPorts);
  for (int i = 0; i < kPorts; ++i) ports_.emplace_back(machine, i, kBases[i]);
  AttachTerminal(SerialTerminalSetting{});
}

bool SerialPorts::Decodes(std::uint16_t port) const {
  for (std::uint16_t base : kBases) {
    // Eight ports from each base, such as 3F8h to 3FFh. The four ranges do not overlap, so an
    // address belongs to at most one UART.
    if (port >= base && port < base + kRegisters) return true;
  }
  return false;
}

std::uint8_t SerialPorts::In(std::uint16_t port) {
  for (Uart& u : ports_) {
    if (port >= u.base() && port < u.base() + kRegisters) return u.In(static_cast<std::uint16_t>(port - u.base()));
  }
  return 0xFF;
}

void SerialPorts::Out(std::uint16_t port, std::uint8_t value) {
  for (Uart& u : ports_) {
    if (port >= u.base() && port < u.base() + kRegisters) u.Out(static_cast<std::uint16_t>(port - u.base()), value);
  }
}

// The UARTs keep pointers to this object's own terminal_ and terminalOutput, so it must stay at
// one address while they are in use. Going through all ports also detaches the terminal from its
// former one.
void SerialPorts::AttachTerminal(const SerialTerminalSetting& setting) {
  terminal_ = setting;
  for (int i = 0; i < kPorts; ++i) {
    ports_[static_cast<std::size_t>(i)].Attach(i == terminal_.port ? &terminal_ : nullptr, &terminalOutput);
  }
}

// A CR is held until the next byte shows whether it belongs to a CR LF pair. For CR CR LF, the
// second CR releases the first and is held in turn, then merges with the LF, giving CR LF.
void CrLfToLf::Put(char c) {
  if (heldCr_) {
    heldCr_ = false;
    if (c == '\n') {
      out_('\n');
      return;
    }
    out_('\r');
  }
  if (c == '\r') {
    heldCr_ = true;
    return;
  }
  out_(c);
}

// Needed after the last byte, or a final lone CR would be lost. Calling it again emits nothing.
void CrLfToLf::Flush() {
  if (heldCr_) out_('\r');
  heldCr_ = false;
}

}  // namespace sim
