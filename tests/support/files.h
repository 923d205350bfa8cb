// Small helpers for tests that work with files and outside programs.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

// The whole file, or an empty string when it cannot be read.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whether a program of this name is on PATH.
inline bool HaveTool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace testing_support
