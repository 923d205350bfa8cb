/*
 * Turns text into JSON strings and nanosecond counts into the time texts of the views.
 */
#include "format.h"

namespace view {

std::string JsonQuoted(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      s += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
    } else {
      s += c;
    }
  }
  return s + '"';
}

std::string Secs(std::uint64_t t_ns) {
  // Cut, not rounded: 1999 ns gives "0.000001".
  const std::uint64_t us = t_ns / 1000;
  return fmt::format(FMT_COMPILE("{}.{:06}"), us / 1000000, us % 1000000);
}

std::string Duration(std::uint64_t ns) {
  // The unit is chosen before rounding, so 999999 ns reads "1000.0 us".
  if (ns >= 1000000) return fmt::format(FMT_COMPILE("{:.3f} ms"), static_cast<double>(ns) / 1e6);
  return fmt::format(FMT_COMPILE("{:.1f} us"), static_cast<double>(ns) / 1e3);
}

std::string FormatDuration(std::uint64_t ns) {
  if (ns < 1000) return fmt::format(FMT_COMPILE("{} ns"), ns);
  return Duration(ns);
}

}  // namespace view
