// The one formatter of the views: text into a buffer that goes out to the stream in large
// blocks, with {fmt} doing the formatting (no iostream formatting per value).
#pragma once

#include <fmt/compile.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace view {

// Text put straight into a buffer of known room (Writer::Room), each piece returning the end
// of what it put: a line of known greatest length is built without a check per piece.

// The room PutDec needs: the digits of a 64-bit number at most.
constexpr std::size_t kNumberRoom = 20;

inline char* PutText(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

namespace detail {

// The digits of 00 to 99, two by two.
inline constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int v = 0; v < 100; ++v) {
    t[2 * v] = static_cast<char>('0' + v / 10);
    t[2 * v + 1] = static_cast<char>('0' + v % 10);
  }
  return t;
}();

// Four digits of `group` (below 10000), leading zeros included.
inline void PutFour(char* p, std::uint32_t group) {
  std::memcpy(p, &kDigitPairs[2 * (group / 100)], 2);
  std::memcpy(p + 2, &kDigitPairs[2 * (group % 100)], 2);
}
// A number below 10000 without leading zeros; the end of it.
inline char* PutSmall(char* p, std::uint32_t x) {
  if (x < 10) {
    *p = static_cast<char>('0' + x);
    return p + 1;
  }
  if (x < 100) {
    std::memcpy(p, &kDigitPairs[2 * x], 2);
    return p + 2;
  }
  if (x < 1000) {
    *p = static_cast<char>('0' + x / 100);
    std::memcpy(p + 1, &kDigitPairs[2 * (x % 100)], 2);
    return p + 3;
  }
  PutFour(p, x);
  return p + 4;
}

}  // namespace detail

// A number in decimal at `p`, which has kNumberRoom characters of room; the end of it. The
// numbers of a trace nearly all fit in 32 bits: they are cut in groups of four digits, made
// independently of one another.
inline char* PutDec(char* p, std::uint64_t v) {
  if (v > 0xFFFFFFFFu) return std::to_chars(p, p + kNumberRoom, v).ptr;
  const auto x = static_cast<std::uint32_t>(v);
  if (x < 10000) return detail::PutSmall(p, x);
  const std::uint32_t high = x / 10000;
  char* q = high < 10000 ? detail::PutSmall(p, high) : detail::PutSmall(p, high / 10000);
  if (high >= 10000) {
    detail::PutFour(q, high % 10000);
    q += 4;
  }
  detail::PutFour(q, x % 10000);
  return q + 4;
}

class Writer {
 public:
  explicit Writer(std::ostream& out) : out_(out) {}
  ~Writer() { Flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  template <typename... Args>
  void Put(fmt::format_string<Args...> format, Args&&... args) {
    scratch_.clear();
    fmt::format_to(fmt::appender(scratch_), format, std::forward<Args>(args)...);
    Text(std::string_view(scratch_.data(), scratch_.size()));
  }
  // As Put, with the format compiled.
  template <typename S, typename... Args>
  void Compiled(const S& format, Args&&... args) {
    scratch_.clear();
    fmt::format_to(fmt::appender(scratch_), format, std::forward<Args>(args)...);
    Text(std::string_view(scratch_.data(), scratch_.size()));
  }
  void Text(std::string_view text) {
    if (used_ + text.size() > kBytes) {
      Flush();
      if (text.size() > kBytes) {
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        return;
      }
    }
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
  }
  void Char(char c) {
    if (used_ == kBytes) Flush();
    buffer_[used_++] = c;
  }
  // A number in decimal, without a format to parse (the hot path of the long traces).
  void Dec(std::uint64_t v);
  // Room for `bytes` more in the buffer, written through the pointer and ended with Advance:
  // a line of known greatest length built without a check per piece.
  char* Room(std::size_t bytes) {
    if (used_ + bytes > kBytes) Flush();
    return buffer_ + used_;
  }
  void Advance(const char* end) { used_ = static_cast<std::size_t>(end - buffer_); }
  void JsonString(std::string_view text);  // quoted and escaped
  void Flush() {
    out_.write(buffer_, static_cast<std::streamsize>(used_));
    used_ = 0;
  }

 private:
  static constexpr std::size_t kBytes = 1 << 15;
  std::ostream& out_;
  char buffer_[kBytes];
  std::size_t used_ = 0;
  fmt::memory_buffer scratch_;
};

// A JSON string, quoted and escaped.
std::string JsonQuoted(std::string_view text);
inline void Writer::JsonString(std::string_view text) { Text(JsonQuoted(text)); }
inline void Writer::Dec(std::uint64_t v) { Advance(PutDec(Room(kNumberRoom), v)); }

// printf-style text for the summary, the waveform and the timeline.
template <typename... Args>
std::string Printf(const char* format, Args... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}
// A number in hexadecimal with at least `digits` digits, without "0x".
inline std::string HexDigits(std::uint32_t v, int digits) { return fmt::format("{:0{}x}", v, digits); }

// mmiotrace timestamps: seconds and microseconds ("0.000871").
std::string Secs(std::uint64_t t_ns);
// "127.580 ms", "102.0 us": milliseconds from 1 ms on, microseconds below (the text trace
// and its summary, where a short wait reads "0.8 us").
std::string Duration(std::uint64_t ns);
// As Duration, and nanoseconds below 1 us: "650 ns" (the timeline's labels).
std::string FormatDuration(std::uint64_t ns);

}  // namespace view
