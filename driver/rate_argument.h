// Conversion of a command-line rate argument to a signed 32-bit number of hertz.
#pragma once

#include <cstdint>

// Skips leading white space (blank, tab, line feed, vertical tab, form feed, carriage
// return), takes one optional sign, then accumulates decimal digits up to the first
// non-digit. Trailing characters are ignored, no digits gives 0, and an overflow wraps
// modulo 2^32 (it is not detected).
std::int32_t ConvertRateArgument(const char* text);
