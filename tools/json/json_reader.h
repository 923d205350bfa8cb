// A strict reader of JSON (RFC 8259), for what bringup-sim writes and what a card sends: one value and
// nothing but white space around it, no leading zeros, no trailing commas, no duplicate keys,
// only the escapes the grammar has, no raw control characters in strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json {

struct JsonValue {
  // A member of an object: its key and value. (Declared here and defined below, where
  // JsonValue is complete, as a compiler may not take a pair of an incomplete type.)
  struct Member;
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;                                         // a string's contents, a number as written
  std::vector<JsonValue> items;                             // an array's values
  std::vector<Member> members;                              // an object's members, in order

  // The member `key` of an object, or null.
  const JsonValue* Find(std::string_view key) const;
  // Whether the value is a number without sign, fraction or exponent that fits in 64 bits;
  // its value in `v`.
  bool Unsigned(std::uint64_t& v) const;
};

struct JsonValue::Member {
  Member(std::string key, JsonValue value) : first(std::move(key)), second(std::move(value)) {}
  std::string first;
  JsonValue second;
};

// Reads `text` as one JSON value into `value`; returns "" or what is wrong, with the offset.
std::string ParseJson(std::string_view text, JsonValue& value);

}  // namespace json
