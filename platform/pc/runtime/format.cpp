// Formatted output to the console, and the same formatting for other sinks.
#include <stdarg.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/pc/runtime/pc_runtime.h"

// Formatted output: flags 0 and -, a width, the l modifier (long is 32 bits here), and the
// conversions d i u x X c s %. Anything else is printed as it stands.
namespace {

struct Output {
  void (*sink)(char);
  int count = 0;
  void Put(char c) {
    sink(c);
    ++count;
  }
  void Pad(char c, int n) {
    for (int i = 0; i < n; ++i) Put(c);
  }
};

void PutField(Output& out, const char* text, int length, int width, bool leftAlign, bool zeroPad, bool negative) {
  const int signLength = negative ? 1 : 0;
  const int padding = width > length + signLength ? width - length - signLength : 0;
  if (!leftAlign && !zeroPad) out.Pad(' ', padding);
  if (negative) out.Put('-');
  if (!leftAlign && zeroPad) out.Pad('0', padding);
  for (int i = 0; i < length; ++i) out.Put(text[i]);
  if (leftAlign) out.Pad(' ', padding);
}

constexpr int kDigitsMax = 16;  // a 32-bit value has at most 10 decimal or 8 hexadecimal digits
constexpr std::uint32_t kDecimal = 10;
constexpr std::uint32_t kHexadecimal = 16;

int Digits(char* buffer, std::uint32_t value, std::uint32_t base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[kDigitsMax];
  int n = 0;
  do {
    reversed[n++] = digits[value % base];
    value /= base;
  } while (value != 0);
  for (int i = 0; i < n; ++i) buffer[i] = reversed[n - 1 - i];
  return n;
}

}  // namespace

int PcFormat(void (*put)(char), const char* format, va_list& args) {
  Output out{put};
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    const char* spec = p++;
    bool leftAlign = false;
    bool zeroPad = false;
    for (;; ++p) {
      if (*p == '-') {
        leftAlign = true;
      } else if (*p == '0') {
        zeroPad = true;
      } else {
        break;
      }
    }
    int width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    if (*p == 'l') ++p;  // long and int are both 32 bits
    char buffer[kDigitsMax];
    switch (*p) {
      case 'd':
      case 'i': {
        const std::int32_t value = va_arg(args, std::int32_t);
        const bool negative = value < 0;
        const std::uint32_t magnitude = negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
        PutField(out, buffer, Digits(buffer, magnitude, kDecimal, false), width, leftAlign, zeroPad, negative);
        break;
      }
      case 'u':
        PutField(out, buffer, Digits(buffer, va_arg(args, std::uint32_t), kDecimal, false), width, leftAlign, zeroPad, false);
        break;
      case 'x':
      case 'X':
        PutField(out, buffer, Digits(buffer, va_arg(args, std::uint32_t), kHexadecimal, *p == 'X'), width, leftAlign, zeroPad,
                 false);
        break;
      case 'c':
        buffer[0] = static_cast<char>(va_arg(args, int));
        PutField(out, buffer, 1, width, leftAlign, false, false);
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        PutField(out, text, static_cast<int>(std::strlen(text)), width, leftAlign, false, false);
        break;
      }
      case '%':
        out.Put('%');
        break;
      default:
        // Not a conversion of ours: show it as written.
        for (const char* q = spec; q <= p && *q != '\0'; ++q) out.Put(*q);
        if (*p == '\0') --p;
        break;
    }
  }
  return out.count;
}

extern "C" int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = PcFormat(PcConsoleWrite, format, args);
  va_end(args);
  return count;
}
