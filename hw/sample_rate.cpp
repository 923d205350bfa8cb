// The play and capture sample-rate converters of the on-chip processor. The processor
// converts between its base rate and the requested rates and takes each converter's
// parameters from fixed words of its memory (all inside the image's first segment).
#include <cstdio>

#include "hw/hw.h"

namespace {

constexpr std::uint32_t kBaseRate = 48000;
constexpr std::uint32_t kHalfBaseRate = 24000;

// Fixed-point forms of the words.
constexpr unsigned kStepFractionBits = 26;       // unsigned, 1.0 = 0x04000000
constexpr unsigned kRatioFractionBits = 23;      // two's complement, -1.0 = 0xFF800000
constexpr unsigned kHalfRateFractionBits = 16;   // unsigned, 1.0 = 0x10000

// A step division's remainder R goes into its word split by 200: R div 200 in the low
// half, R mod 200 in the high half.
constexpr std::uint32_t kRemainderSplit = 200;
constexpr unsigned kRemainderHighShift = 16;

// Play converter words.
constexpr std::uint32_t kPlayStepRemainderWord = 0x288;
constexpr std::uint32_t kPlayStepWord = 0x2B4;
// The play words are computed for rates up to this bound.
constexpr std::uint32_t kMaxPlayRate = 65535;

// Capture converter words.
constexpr std::uint32_t kCaptureStepRemainderWord = 0x2C8;
constexpr std::uint32_t kCaptureNegativeRatioWord = 0x2D8;
constexpr std::uint32_t kCaptureSpanWord = 0x2E0;
constexpr std::uint32_t kCaptureStepWord = 0x2F4;
constexpr std::uint32_t kCapturePeriodWord = 0x134;
constexpr std::uint32_t kCapturePeriodFlagWord = 0x138;
constexpr std::uint32_t kCaptureWord13C = 0x13C;
constexpr std::uint32_t kCaptureHalfRateRatioWord = 0x340;
constexpr std::uint32_t kCaptureWord344 = 0x344;
constexpr std::uint32_t kCaptureFixedValue = 0xFFFF;  // words 0x13C and 0x344

// The capture converter reduces by at most 9: its output rate is at least 1/9th of the
// base rate and at most the base rate.
constexpr std::uint64_t kMaxCaptureReduction = 9;
// Span: n = ceil(24 x base rate / rate), in bits 18 and up, with 0x80 in the low byte.
constexpr std::uint32_t kSpanPeriods = 24;
constexpr unsigned kSpanShift = 18;
constexpr std::uint32_t kSpanLowByte = 0x80;
constexpr std::uint32_t kPeriodFlag = 0x800000;  // bit 23

std::uint32_t RemainderWord(std::uint32_t remainder) {
  return (remainder / kRemainderSplit) | ((remainder % kRemainderSplit) << kRemainderHighShift);
}

std::uint32_t GreatestCommonDivisor(std::uint32_t a, std::uint32_t b) {
  while (b != 0) {
    const std::uint32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

}  // namespace

int HW::SetPlaySampleRate(std::uint32_t rate) {
  if (rate > kMaxPlayRate) {
    std::printf("\nSetPlaySampleRate(): Requested input rate is above 65535 Hz.");
    return kStatusRateOutOfRange;
  }
  // step = rate / base rate with 26 fraction bits; rate << 26 needs up to 42 bits.
  const std::uint64_t scaled = static_cast<std::uint64_t>(rate) << kStepFractionBits;
  const auto step = static_cast<std::uint32_t>(scaled / kBaseRate);
  const auto remainder = static_cast<std::uint32_t>(scaled % kBaseRate);
  WriteProcMemory(kPlayStepRemainderWord, RemainderWord(remainder));
  WriteProcMemory(kPlayStepWord, step);
  return kStatusOk;
}

int HW::SetCaptureSampleRate(std::uint32_t rate) {
  if (static_cast<std::uint64_t>(rate) * kMaxCaptureReduction < kBaseRate) {
    std::printf("\nSetCaptureSampleRate(): Requested output rate is below 1/9th the input rate.");
    return kStatusRateOutOfRange;
  }
  if (rate > kBaseRate) {
    std::printf("\nSetCaptureSampleRate(): Requested output rate is greater than the input rate.");
    return kStatusRateOutOfRange;
  }
  // ratio = rate / base rate with 23 fraction bits, written negated.
  const auto ratio = static_cast<std::uint32_t>((static_cast<std::uint64_t>(rate) << kRatioFractionBits) / kBaseRate);
  // step = base rate / rate with 26 fraction bits.
  const std::uint64_t scaledBase = static_cast<std::uint64_t>(kBaseRate) << kStepFractionBits;
  const auto step = static_cast<std::uint32_t>(scaledBase / rate);
  const auto remainder = static_cast<std::uint32_t>(scaledBase % rate);
  const std::uint32_t span = (kSpanPeriods * kBaseRate + rate - 1) / rate;
  // The period is the denominator of rate / half base rate in lowest terms.
  const std::uint32_t period = kHalfBaseRate / GreatestCommonDivisor(rate, kHalfBaseRate);
  const auto halfRateRatio =
      static_cast<std::uint32_t>((static_cast<std::uint64_t>(rate) << kHalfRateFractionBits) / kHalfBaseRate);

  WriteProcMemory(kCaptureStepRemainderWord, RemainderWord(remainder));
  WriteProcMemory(kCaptureNegativeRatioWord, 0u - ratio);
  WriteProcMemory(kCaptureSpanWord, (span << kSpanShift) | kSpanLowByte);
  WriteProcMemory(kCaptureStepWord, step);
  WriteProcMemory(kCapturePeriodWord, period);
  WriteProcMemory(kCapturePeriodFlagWord, period | kPeriodFlag);
  WriteProcMemory(kCaptureWord13C, kCaptureFixedValue);
  WriteProcMemory(kCaptureHalfRateRatioWord, halfRateRatio);
  WriteProcMemory(kCaptureWord344, kCaptureFixedValue);
  return kStatusOk;
}
