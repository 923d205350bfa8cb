// The consoles: the program's output goes to the serial console and to the screen.
//
// The serial console is the one the console= word names, Linux's way: console=ttyS0,115200
// (ttyS0-ttyS3 are COM1-COM4 at 3F8h, 2F8h, 3E8h, 2E8h; the rate one of 110, 150, 300, 600,
// 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, default 115200; an "n8" after it, as
// Linux writes 8N1, is taken), or console=none for the screen only. Without the word, or
// with one that cannot be understood, it is COM1 at 115200. Always 8N1, no flow control.
// Each '\n' goes out as CR LF, as a DOS program's text-mode standard output does, so that a
// terminal shows the lines as lines; the screen takes the characters as they are.
#include <cstddef>
#include <cstdint>

#include "platform/pc/backend_parts.h"
#include "platform/pc/pc_backend.h"
#include "platform/pc/runtime/pc_runtime.h"

namespace {

constexpr std::uint16_t kPortBases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int kPortCount = sizeof kPortBases / sizeof kPortBases[0];
constexpr std::uint32_t kRates[] = {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr std::size_t kRateCount = sizeof kRates / sizeof kRates[0];
constexpr std::uint32_t kDefaultRate = 115200;
constexpr int kKeptLineSize = 128;

bool serialOn = false;
std::uint16_t serialBase = kPortBases[0];
bool wordUnderstood = true;
char description[32];
bool atLineStart = true;
bool serialAtLineStart = true;  // of what went to the serial console, program and runtime alike
bool keeping = false;
char keptLine[kKeptLineSize];
int keptLength = 0;

bool Prefix(const char*& text, const char* prefix) {
  const char* p = text;
  for (; *prefix != '\0'; ++prefix, ++p) {
    if (*p != *prefix) return false;
  }
  text = p;
  return true;
}

// "ttyS<n>[,<rate>[n8]]": the port's index and the rate, or false.
bool ParseSerial(const char* text, int& port, std::uint32_t& rate) {
  if (!Prefix(text, "ttyS") || *text < '0' || *text >= '0' + kPortCount) return false;
  port = *text++ - '0';
  rate = kDefaultRate;
  if (*text == '\0') return true;
  if (*text++ != ',') return false;
  std::uint32_t value = 0;
  int digits = 0;
  for (; *text >= '0' && *text <= '9' && digits < 7; ++text, ++digits) value = value * 10 + static_cast<std::uint32_t>(*text - '0');
  if (digits == 0) return false;
  if (*text != '\0' && !Prefix(text, "n8")) return false;
  if (*text != '\0') return false;
  std::size_t i = 0;
  while (i < kRateCount && kRates[i] != value) ++i;
  rate = value;
  return i < kRateCount;
}

void Append(char*& out, const char* end, const char* text) {
  while (*text != '\0' && out + 1 < end) *out++ = *text++;
  *out = '\0';
}

void AppendNumber(char*& out, const char* end, std::uint32_t value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char text[12];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  Append(out, end, text);
}

}  // namespace

void PcConsoleInit() {
  const char* word = PcRuntimeWordValue("console");
  int port = 0;
  std::uint32_t rate = kDefaultRate;
  serialOn = true;
  wordUnderstood = true;
  if (word != nullptr) {
    const char* none = word;
    if (Prefix(none, "none") && *none == '\0') {
      serialOn = false;
    } else if (!ParseSerial(word, port, rate)) {
      wordUnderstood = false;
      port = 0;
      rate = kDefaultRate;
    }
  }
  char* out = description;
  const char* end = description + sizeof description;
  if (serialOn) {
    serialBase = kPortBases[port];
    PcSerialInit(serialBase, rate);
    Append(out, end, "ttyS");
    AppendNumber(out, end, static_cast<std::uint32_t>(port));
    Append(out, end, ",");
    AppendNumber(out, end, rate);
  } else {
    Append(out, end, "none");
  }
}

const char* PcConsoleDescription() { return description; }

bool PcConsoleWordUnderstood() { return wordUnderstood; }

bool PcConsoleAtLineStart() { return atLineStart; }


void PcSerialConsoleWrite(char c) {
  serialAtLineStart = c == '\n';
  if (!serialOn) return;
  if (c == '\n') PcSerialWrite(serialBase, '\r');
  PcSerialWrite(serialBase, c);
}

bool PcSerialConsoleAtLineStart() { return serialAtLineStart; }

bool PcSerialConsoleReceived() { return serialOn && PcSerialReceived(serialBase); }

void PcConsoleKeepNextLine() {
  keeping = true;
  keptLength = 0;
  keptLine[0] = '\0';
}

const char* PcConsoleKeptLine() { return keptLine; }

void PcConsoleWrite(char c) {
  PcSerialConsoleWrite(c);
  PcScreenWrite(c);
  if (keeping) {
    // The report's own line break before its line, where output stood mid-line, is not kept.
    if (c == '\n') {
      keeping = keptLength == 0;
    } else if (keptLength + 1 < kKeptLineSize) {
      keptLine[keptLength++] = c;
      keptLine[keptLength] = '\0';
    }
  }
  atLineStart = c == '\n';
}
