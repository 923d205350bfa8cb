// The one formatter of the views: text into a buffer that goes out to the stream in large
// blocks, with {fmt} doing the formatting (no iostream formatting per value).
#pragma once

#include <fmt/compile.h>
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace view {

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
  void Dec(std::uint64_t v) {
    constexpr std::size_t kDigits = 20;
    if (used_ + kDigits > kBytes) Flush();
    used_ = static_cast<std::size_t>(std::to_chars(buffer_ + used_, buffer_ + kBytes, v).ptr - buffer_);
  }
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
// "127.580 ms", "102.0 us", "650 ns".
std::string FormatDuration(std::uint64_t ns);

}  // namespace view
