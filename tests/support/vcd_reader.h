// A reader of value change dumps, for checking the dumps that bringup-sim writes and what a
// waveform tool makes of them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct VcdVar {
  std::string type;  // "wire", "string", ...
  int width = 0;
  std::string id;
  std::string name;  // scopes and name joined by '.', e.g. "pc.link.reg_400"
};

// A value as text: a number in decimal, "x" for an unknown vector or bit, or a string value
// with its leading "s".
using VcdChanges = std::vector<std::pair<std::uint64_t, std::string>>;

struct Vcd {
  std::string timescale;
  std::vector<VcdVar> vars;
  std::map<std::string, VcdChanges> changes;  // by variable name; consecutive equal values folded
  std::uint64_t lastTime = 0;
  std::vector<std::string> errors;            // what is malformed, empty for a well-formed dump

  const VcdVar* Var(const std::string& name) const;
  // The value at time t (the last change at or before it), or "" before the first.
  std::string At(const std::string& name, std::uint64_t t) const;
  std::string Final(const std::string& name) const;
  // Variables whose name begins with `scope` + ".".
  std::vector<const VcdVar*> InScope(const std::string& scope) const;
};

Vcd ParseVcd(const std::string& text);

// A number as the reader gives it ("x" stays "x").
std::string VcdNumber(std::uint64_t v);

}  // namespace testing_support
