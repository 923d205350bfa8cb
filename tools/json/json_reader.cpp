/*
 * Parses one JSON text into a tree of JsonValue by recursive descent. ParseJson runs a Reader
 * whose methods share one position and advance it past what they accept; the first failure records
 * a message with its offset, and false travels back up through the callers. Numbers stay as text
 * in the tree and are converted when Unsigned is asked. Find looks up an object's members by name.
 */
#include "json_reader.h"

#include <charconv>

namespace json {

namespace {

// Serves one text once: the position and the error are not reset, and the text must outlive the
// reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::string Document(JsonValue& v) {
    Space();
    if (!Value(v, 0)) return error_;
    Space();
    if (at_ != s_.size()) Fail("text after the value");
    return error_;
  }

 private:
  static constexpr int kDeepest = 64;

  // Returns false so that callers can report and leave in one statement.
  bool Fail(const std::string& what) {
    if (error_.empty()) error_ = what + " at offset " + std::to_string(at_);
    return false;
  }
  bool More() const { return at_ < s_.size(); }
  // At the end of the text this gives a null character, which matches no token, so truncated input
  // ends in an ordinary failure.
  char Peek() const { return More() ? s_[at_] : '\0'; }
  void Space() {
    while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++at_;
  }
  bool Literal(std::string_view word) {
    // Near the end the substring is simply shorter and does not match. Letters after the word, as
    // in "truex", are refused by whoever reads next.
    if (s_.substr(at_, word.size()) != word) return Fail("an unknown word");
    at_ += word.size();
    return true;
  }

  bool Value(JsonValue& v, int depth) {
    // Bounds the recursion: the outermost value has depth 0, depth 64 still parses and 65 is
    // refused.
    if (depth > kDeepest) return Fail("nesting too deep");
    switch (Peek()) {
      case '{': return Object(v, depth);
      case '[': return Array(v, depth);
      case '"': v.kind = JsonValue::Kind::kString; return String(v.text);
      case 't': v.kind = JsonValue::Kind::kBool; v.boolean = true; return Literal("true");
      case 'f': v.kind = JsonValue::Kind::kBool; v.boolean = false; return Literal("false");
      case 'n': v.kind = JsonValue::Kind::kNull; return Literal("null");
      default: return Number(v);
    }
  }

  bool Object(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::kObject;
    ++at_;
    Space();
    if (Peek() == '}') {
      ++at_;
      return true;
    }
    while (true) {
      Space();
      if (Peek() != '"') return Fail("a key that is not a string");
      std::string key;
      if (!String(key)) return false;
      // Find returns the first match, so a second member of the same name would otherwise be
      // hidden.
      if (v.Find(key) != nullptr) return Fail("a second member \"" + key + "\"");
      Space();
      if (Peek() != ':') return Fail("no colon after a key");
      ++at_;
      Space();
      JsonValue member;
      if (!Value(member, depth + 1)) return false;
      v.members.emplace_back(std::move(key), std::move(member));
      Space();
      if (Peek() == '}') {
        ++at_;
        return true;
      }
      if (Peek() != ',') return Fail("no comma or brace after a member");
      // The next round demands a key, so a trailing comma is an error.
      ++at_;
    }
  }

  bool Array(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::kArray;
    ++at_;
    Space();
    if (Peek() == ']') {
      ++at_;
      return true;
    }
    while (true) {
      Space();
      // The item is filled in place; nested values grow their own lists, so the reference to it
      // stays good.
      v.items.emplace_back();
      if (!Value(v.items.back(), depth + 1)) return false;
      Space();
      if (Peek() == ']') {
        ++at_;
        return true;
      }
      if (Peek() != ',') return Fail("no comma or bracket after an item");
      ++at_;
    }
  }

  // Appends to the given string, so callers pass an empty one.
  bool String(std::string& out) {
    ++at_;  // the opening quote
    while (true) {
      if (!More()) return Fail("an unterminated string");
      const char c = s_[at_++];
      if (c == '"') return true;
      // The cast keeps bytes from 0x80 up from counting as negative; they are copied unchanged.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("a control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (!More()) return Fail("an unterminated escape");
      const char e = s_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned code = 0;
          const std::string_view hex = s_.substr(at_, 4);
          const auto r = std::from_chars(hex.data(), hex.data() + hex.size(), code, 16);
          // from_chars stops early at a character that is not a hex digit, so the end pointer is
          // checked to insist on four.
          if (hex.size() != 4 || r.ptr != hex.data() + 4 || r.ec != std::errc()) return Fail("a bad \\u escape");
          at_ += 4;
          if (code >= 0x80) return Fail("a \\u escape beyond ASCII (not written by these views)");
          out += static_cast<char>(code);
          break;
        }
        default: return Fail("an unknown escape");
      }
    }
  }

  bool Digits() {
    const std::size_t from = at_;
    while (More() && Peek() >= '0' && Peek() <= '9') ++at_;
    return at_ > from;
  }

  bool Number(JsonValue& v) {
    v.kind = JsonValue::Kind::kNumber;
    const std::size_t from = at_;
    if (Peek() == '-') ++at_;
    // A zero must stand alone before the point or exponent: "0.5" passes and "05" does not.
    if (Peek() == '0') {
      ++at_;
      if (Peek() >= '0' && Peek() <= '9') return Fail("a leading zero");
    } else if (!Digits()) {
      return Fail("no value");
    }
    if (Peek() == '.') {
      ++at_;
      if (!Digits()) return Fail("no digits after the point");
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (!Digits()) return Fail("no digits in the exponent");
    }
    // The text is kept as written, so 64-bit numbers lose no digits to rounding.
    v.text = std::string(s_.substr(from, at_ - from));
    return true;
  }

  std::string_view s_;
  std::size_t at_ = 0;
  std::string error_;
};

}  // namespace

// Returns null for a missing name; the pointer is good while the members stay unchanged.
const JsonValue* JsonValue::Find(std::string_view key) const {
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

// Accepts plain digits that fit 64 bits; "-1", "1.5" and "1e3" give false. The result must be
// checked, because "1.5" still leaves 1 in v.
bool JsonValue::Unsigned(std::uint64_t& v) const {
  if (kind != Kind::kNumber || text.empty()) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

std::string ParseJson(std::string_view text, JsonValue& value) {
  // Clears what an earlier parse left, since the reader appends to the value's lists and text.
  value = JsonValue{};
  return Reader(text).Document(value);
}

}  // namespace json
