// A strict reader of JSON (RFC 8259), for checking what bringup-sim writes: one value and
// nothing but white space around it, no leading zeros, no trailing commas, no duplicate keys,
// only the escapes the grammar has, no raw control characters in strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;                                         // a string's contents, a number as written
  std::vector<JsonValue> items;                             // an array's values
  std::vector<std::pair<std::string, JsonValue>> members;   // an object's members, in order

  // The member `key` of an object, or null.
  const JsonValue* Find(std::string_view key) const;
  // Whether the value is a number without sign, fraction or exponent that fits in 64 bits;
  // its value in `v`.
  bool Unsigned(std::uint64_t& v) const;
};

// Reads `text` as one JSON value into `value`; returns "" or what is wrong, with the offset.
std::string ParseJson(std::string_view text, JsonValue& value);

}  // namespace testing_support
