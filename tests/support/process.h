// Runs a program as a process through the shell and collects what it printed and its status.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status; -1 when the program did not exit by itself
};

// Runs `program` with the arguments (each shell-quoted). `before` is shell text run first in
// the same shell (for example "cd DIR && " or "ulimit -f 8; "), `after` text that follows the
// command (a redirection such as ">/dev/full").
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& before = "", const std::string& after = "");

// Quotes a word for the shell.
std::string ShellQuoted(const std::string& word);

}  // namespace testing_support
