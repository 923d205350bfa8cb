/*
 * Parses the text of a value change dump word by word into variables and, for each full name, a
 * list of timed changes that the lookups then search. Declarations come first and fill a table
 * from identifier to variable; the value section after them relies on it. Format errors are
 * collected as messages while reading goes on, so one pass can report several.
 */
#include "support/vcd_reader.h"

#include <sstream>

namespace testing_support {

namespace {

// Binary digits to a decimal number; anything with x or z is "x".
std::string BinaryValue(const std::string& bits, bool& ok) {
  std::uint64_t v = 0;
  ok = true;
  for (char c : bits) {
    // One unknown bit makes the whole number unknown, so "1x0" gives "x".
    if (c == 'x' || c == 'X' || c == 'z' || c == 'Z') return "x";
    if (c != '0' && c != '1') {
      ok = false;
      return "";
    }
    // Digits arrive with the highest first: "101" goes through 1 and 2 to 5.
    v = (v << 1) | static_cast<std::uint64_t>(c - '0');
  }
  return std::to_string(v);
}

}  // namespace

std::string VcdNumber(std::uint64_t v) { return std::to_string(v); }

const VcdVar* Vcd::Var(const std::string& name) const {
  for (const auto& v : vars) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

std::string Vcd::At(const std::string& name, std::uint64_t t) const {
  const auto it = changes.find(name);
  if (it == changes.end()) return "";
  std::string value;
  for (const auto& [time, v] : it->second) {
    // Stops at the first later change, which relies on the list being in time order. With "0" at 0
    // and "1" at 10, time 9 gives "0" and time 10 gives "1"; a time before the first change gives
    // an empty string.
    if (time > t) break;
    value = v;
  }
  return value;
}

std::string Vcd::Final(const std::string& name) const {
  const auto it = changes.find(name);
  return it == changes.end() || it->second.empty() ? "" : it->second.back().second;
}

std::vector<const VcdVar*> Vcd::InScope(const std::string& scope) const {
  std::vector<const VcdVar*> out;
  for (const auto& v : vars) {
    // The added dot keeps scope "top.cpu" from matching "top.cpu2.clk", while variables of nested
    // scopes still match.
    if (v.name.rfind(scope + ".", 0) == 0) out.push_back(&v);
  }
  return out;
}

Vcd ParseVcd(const std::string& text) {
  Vcd vcd;
  std::istringstream in(text);
  std::vector<std::string> scopes;
  // Holds positions in vcd.vars, not pointers, because the vector may move its elements as it
  // grows.
  std::map<std::string, std::size_t> byId;
  std::string tok;
  bool definitions = true;
  bool timeSeen = false;
  std::uint64_t now = 0;
  auto error = [&](const std::string& e) { vcd.errors.push_back(e); };
  // The words of a $keyword ... $end section.
  auto section = [&]() {
    std::vector<std::string> words;
    std::string w;
    while (in >> w && w != "$end") words.push_back(w);
    // The loop also stops when the input runs out, and then the last word is not $end.
    if (w != "$end") error("section without $end");
    return words;
  };
  auto record = [&](const std::string& id, const std::string& value) {
    const auto it = byId.find(id);
    if (it == byId.end()) {
      error("value for undeclared identifier " + id);
      return;
    }
    if (!timeSeen) error("value before the first time");
    VcdChanges& c = vcd.changes[vcd.vars[it->second].name];
    // A repeated value is no change and adds no entry.
    if (!c.empty() && c.back().second == value) return;
    // The last value within one time wins: 1 and then 0 at #5 leave a single entry for time 5.
    if (!c.empty() && c.back().first == now) {
      c.back().second = value;
    } else {
      c.emplace_back(now, value);
    }
  };
  while (in >> tok) {
    if (definitions) {
      if (tok == "$scope") {
        const auto w = section();
        if (w.size() != 2) error("malformed $scope");
        // A malformed scope still pushes a placeholder, so that its $upscope has something to pop.
        scopes.push_back(w.size() == 2 ? w[1] : "?");
      } else if (tok == "$upscope") {
        section();
        if (scopes.empty()) error("$upscope without $scope");
        if (!scopes.empty()) scopes.pop_back();
      } else if (tok == "$var") {
        const auto w = section();
        // Type, width, identifier and name are required; a bit range written as a separate fifth
        // word is ignored.
        if (w.size() < 4) {
          error("malformed $var");
          continue;
        }
        VcdVar v;
        v.type = w[0];
        v.width = std::stoi(w[1]);
        v.id = w[2];
        // With scopes top and cpu open, a variable data is named "top.cpu.data".
        for (const auto& s : scopes) v.name += s + ".";
        v.name += w[3];
        for (char c : v.id) {
          if (c < 33 || c > 126) error("identifier outside printable ASCII");
        }
        if (byId.count(v.id) != 0) error("identifier declared twice: " + v.id);
        byId[v.id] = vcd.vars.size();
        vcd.vars.push_back(v);
      } else if (tok == "$timescale") {
        const auto w = section();
        for (const auto& s : w) vcd.timescale += s;
      } else if (tok == "$enddefinitions") {
        section();
        definitions = false;
        if (!scopes.empty()) error("scope left open at $enddefinitions");
      } else if (tok.size() > 1 && tok[0] == '$') {
        // Other header sections, such as $date or $version, are skipped up to their $end.
        section();
      } else {
        error("unexpected word in the definitions: " + tok);
      }
      continue;
    }
    // Only the marker words are skipped, so the values between $dumpvars and its $end are recorded
    // like any others.
    if (tok == "$dumpvars" || tok == "$end" || tok == "$dumpall" || tok == "$dumpon" || tok == "$dumpoff") continue;
    if (tok == "$comment") {
      section();
      continue;
    }
    // The first character tells the kind of entry. Scalars carry the identifier in the same word
    // ("1!"), vectors and strings in the next one ("b101 !").
    const char c = tok[0];
    if (c == '#') {
      const std::uint64_t t = std::stoull(tok.substr(1));
      if (timeSeen && t < now) error("time goes back at #" + tok.substr(1));
      now = t;
      timeSeen = true;
      vcd.lastTime = t;
    } else if (c == 'b' || c == 'B') {
      std::string id;
      in >> id;
      bool ok = true;
      const std::string v = BinaryValue(tok.substr(1), ok);
      if (!ok) error("malformed vector value " + tok);
      const auto it = byId.find(id);
      // The size less the leading b is the digit count: b0101 is too wide for 3 bits, while fewer
      // digits than the width are accepted.
      if (it != byId.end() && static_cast<int>(tok.size() - 1) > vcd.vars[it->second].width) {
        error("vector value wider than its variable: " + id);
      }
      if (it != byId.end() && vcd.vars[it->second].type == "string") error("vector value for a string: " + id);
      record(id, v);
    } else if (c == 's' || c == 'S') {
      std::string id;
      in >> id;
      const auto it = byId.find(id);
      if (it != byId.end() && vcd.vars[it->second].type != "string") error("string value for a non-string: " + id);
      // The string is stored with its leading s, so lookups return "sIDLE" for sIDLE.
      record(id, tok);
    } else if (c == '0' || c == '1' || c == 'x' || c == 'X' || c == 'z' || c == 'Z') {
      const std::string id = tok.substr(1);
      const auto it = byId.find(id);
      if (it != byId.end() && vcd.vars[it->second].width != 1) error("scalar value for a vector: " + id);
      // Unknown and high impedance both become "x", as in vectors.
      record(id, (c == '0' || c == '1') ? std::string(1, c) : "x");
    } else {
      error("unexpected word: " + tok);
    }
  }
  if (definitions) error("no $enddefinitions");
  return vcd;
}

}  // namespace testing_support
