// Running an outside program from a test: its standard output, standard error and status.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "support/files.h"

namespace testing_support {

struct ProgramResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or -1 when the program did not exit normally
};

// Runs `program` with the arguments (each shell-quoted); standard error goes to `errPath`
// for the time of the run.
inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& errPath) {
  std::string cmd = program;
  for (const auto& a : args) {
    std::string q = "'";
    for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += " " + q + "'";
  }
  cmd += " 2>" + errPath;
  ProgramResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int raw = ::pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.err = Slurp(errPath);
  std::remove(errPath.c_str());
  return r;
}

}  // namespace testing_support
