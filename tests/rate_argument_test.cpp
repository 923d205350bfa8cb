// Command-line rate conversion: white space, one sign, digits, wrap in 32 bits.
#include <gtest/gtest.h>

#include <cstdint>

#include "driver/rate_argument.h"

namespace {

struct Case {
  const char* text;
  std::int32_t expected;
};

TEST(RateArgument, ConvertsLikeTheCommandLineRules) {
  const Case cases[] = {
      {"48000", 48000},
      {"44100", 44100},
      {"0", 0},
      {"+8000", 8000},
      {"-5", -5},
      {"8000Hz", 8000},
      {"12abc34", 12},
      {"abc", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"+-5", 0},            // one sign only
      {"--5", 0},
      {" \t\n\v\f\r22050", 22050},
      {"  -  5", 0},          // no white space after the sign
      {"0x10", 0},            // decimal only
      {"007", 7},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},        // wraps
      {"4294967296", 0},                // 2^32 wraps to 0
      {"4294967297", 1},
      {"-2147483648", INT32_MIN},
      {"99999999999", 1215752191},      // 99999999999 mod 2^32 = 0x4876E7FF
      {"-4294967295", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertRateArgument(c.text), c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
