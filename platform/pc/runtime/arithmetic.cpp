// The 64-bit division helpers the compiler calls on a 32-bit processor. They stand in for
// the compiler's own library, whose copies are built for later processors (their ENDBR32,
// 0F 1E, is an invalid opcode on an i486).
#include <cstdint>

namespace {

constexpr int kHalfBits = 32;
constexpr int kBits = 64;

// One 32-bit DIV: (high:low) / divisor, with high < divisor so that the quotient fits.
std::uint32_t Divide32(std::uint32_t high, std::uint32_t low, std::uint32_t divisor, std::uint32_t& remainder) {
  std::uint32_t quotient;
  asm("divl %4" : "=a"(quotient), "=d"(remainder) : "a"(low), "d"(high), "rm"(divisor) : "cc");
  return quotient;
}

std::uint64_t DivideUnsigned(std::uint64_t dividend, std::uint64_t divisor, std::uint64_t& remainder) {
  const auto divisorHigh = static_cast<std::uint32_t>(divisor >> kHalfBits);
  if (divisorHigh == 0) {
    // Two DIVs, high half first, as long division in base 2^32.
    const auto d = static_cast<std::uint32_t>(divisor);
    std::uint32_t r = 0;
    const std::uint32_t qHigh = Divide32(0, static_cast<std::uint32_t>(dividend >> kHalfBits), d, r);
    const std::uint32_t qLow = Divide32(r, static_cast<std::uint32_t>(dividend), d, r);
    remainder = r;
    return (static_cast<std::uint64_t>(qHigh) << kHalfBits) | qLow;
  }
  // A divisor of more than 32 bits: the quotient has at most 32 bits; shift and subtract.
  std::uint64_t quotient = 0;
  std::uint64_t rest = 0;
  for (int bit = kBits - 1; bit >= 0; --bit) {
    rest = (rest << 1) | ((dividend >> bit) & 1);
    quotient <<= 1;
    if (rest >= divisor) {
      rest -= divisor;
      quotient |= 1;
    }
  }
  remainder = rest;
  return quotient;
}

std::uint64_t Magnitude(std::int64_t v) { return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v); }

}  // namespace

extern "C" {

std::uint64_t __udivdi3(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return DivideUnsigned(a, b, r);
}

std::uint64_t __umoddi3(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  DivideUnsigned(a, b, r);
  return r;
}

std::uint64_t __udivmoddi4(std::uint64_t a, std::uint64_t b, std::uint64_t* remainder) {
  std::uint64_t r;
  const std::uint64_t q = DivideUnsigned(a, b, r);
  if (remainder != nullptr) *remainder = r;
  return q;
}

// Signed: the quotient rounds toward zero and the remainder takes the dividend's sign.
std::int64_t __divdi3(std::int64_t a, std::int64_t b) {
  std::uint64_t r;
  const std::uint64_t q = DivideUnsigned(Magnitude(a), Magnitude(b), r);
  return static_cast<std::int64_t>((a < 0) != (b < 0) ? 0 - q : q);
}

std::int64_t __moddi3(std::int64_t a, std::int64_t b) {
  std::uint64_t r;
  DivideUnsigned(Magnitude(a), Magnitude(b), r);
  return static_cast<std::int64_t>(a < 0 ? 0 - r : r);
}

}  // extern "C"
