// The serial console of a PC image with the user's view, taken apart: the title line
// ("-- ... --"), the program's own bytes, the delimiter line and the verdict block after it.
// The bytes are those a terminal received with each CR LF read as LF (bringup-sim --image
// writes them so).
#pragma once

#include <string>

namespace testing_support {

inline constexpr char kVerdictDelimiter[] = "-- the program has ended; the verdict follows --\n";

struct UserViewParts {
  bool ok = false;      // a title line first and a delimiter line after the program
  std::string title;    // the title line without its marks and line end
  std::string program;  // the program's bytes, exactly
  std::string verdict;  // everything after the delimiter line
};

inline UserViewParts SplitUserView(const std::string& out) {
  UserViewParts p;
  const std::size_t titleEnd = out.find(" --\n");
  if (out.rfind("-- ", 0) != 0 || titleEnd == std::string::npos) return p;
  const std::size_t programBegin = titleEnd + 4;
  const std::size_t delimiter = out.find(std::string("\n") + kVerdictDelimiter, programBegin - 1);
  if (delimiter == std::string::npos || delimiter < programBegin) return p;
  p.ok = true;
  p.title = out.substr(3, titleEnd - 3);
  p.program = out.substr(programBegin, delimiter - programBegin);
  p.verdict = out.substr(delimiter + 1 + sizeof kVerdictDelimiter - 1);
  return p;
}

}  // namespace testing_support
