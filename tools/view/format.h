// The one formatter of the views: text into a buffer that goes out to the stream in large
// blocks, with {fmt} doing the formatting (no iostream formatting per value).
#pragma once

#include <fmt/format.h>

#include <cstdint>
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
    fmt::format_to(fmt::appender(buffer_), format, std::forward<Args>(args)...);
    if (buffer_.size() >= kFlushBytes) Flush();
  }
  void Text(std::string_view text) {
    buffer_.append(text.data(), text.data() + text.size());
    if (buffer_.size() >= kFlushBytes) Flush();
  }
  void Char(char c) { buffer_.push_back(c); }
  void JsonString(std::string_view text);  // quoted and escaped
  void Flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kFlushBytes = 1 << 16;
  std::ostream& out_;
  fmt::memory_buffer buffer_;
};

// A JSON string, quoted and escaped.
std::string JsonQuoted(std::string_view text);
inline void Writer::JsonString(std::string_view text) { Text(JsonQuoted(text)); }

// mmiotrace timestamps: seconds and microseconds ("0.000871").
std::string Secs(std::uint64_t t_ns);
// "127.580 ms", "102.0 us", "650 ns".
std::string FormatDuration(std::uint64_t ns);

}  // namespace view
