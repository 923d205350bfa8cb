// The command-line rate conversion against two references of its rules:
//  - a reference that follows the rules literally: the digits' value is taken exactly (as
//    a big number, reduced modulo 2^32 digit by digit), negated modulo 2^32 after a minus,
//    and the 32-bit pattern read as a signed number;
//  - the C library's strtoll, wherever it does not overflow: the conversion must then give
//    the low 32 bits of its result, since a wrapping conversion keeps exactly those.
// The argument is handed over as a heap copy ending at its terminator, so that a read past
// the end of the string is caught.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/rate_argument.h"
#include "support/require.h"

namespace {

constexpr std::uint64_t kModulus = std::uint64_t{1} << 32;

bool IsBlank(char c) {
  static const char kBlanks[] = " \t\n\v\f\r";
  for (const char b : kBlanks) {
    if (b != '\0' && b == c) return true;
  }
  return false;
}

std::int32_t Reference(const char* text) {
  std::size_t i = 0;
  while (IsBlank(text[i])) ++i;
  bool minus = false;
  if (text[i] == '-' || text[i] == '+') minus = text[i++] == '-';
  std::uint64_t value = 0;  // always below 2^32
  for (; text[i] != '\0' && std::strchr("0123456789", text[i]) != nullptr; ++i) {
    value = (value * 10 + static_cast<std::uint64_t>(text[i] - '0')) % kModulus;
  }
  if (minus) value = (kModulus - value) % kModulus;
  const std::int64_t wide = value >= kModulus / 2 ? static_cast<std::int64_t>(value) - static_cast<std::int64_t>(kModulus)
                                                  : static_cast<std::int64_t>(value);
  return static_cast<std::int32_t>(wide);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The argument ends at the first NUL, as a command-line string does.
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t length = nul != nullptr ? static_cast<std::size_t>(nul - data) : size;
  std::vector<char> text(data, data + length);
  text.push_back('\0');

  const std::int32_t got = ConvertRateArgument(text.data());
  FUZZ_REQUIRE(got == Reference(text.data()));

  errno = 0;
  const long long parsed = std::strtoll(text.data(), nullptr, 10);
  if (errno == 0) {
    const auto low = static_cast<std::uint32_t>(static_cast<unsigned long long>(parsed));
    FUZZ_REQUIRE(static_cast<std::uint32_t>(got) == low);
  }
  return 0;
}
