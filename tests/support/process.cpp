/*
 * Builds one shell command line, reads the program's standard output through a pipe and its
 * standard error through a temporary file, since popen carries a single stream.
 */
#include "support/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "support/files.h"

namespace testing_support {

std::string ShellQuoted(const std::string& word) {
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so it closes, escapes and reopens them:
  // it's becomes 'it'\''s'.
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args, const std::string& before,
                         const std::string& after) {
  static int calls = 0;
  // The process id separates concurrent test processes, the counter successive calls.
  const std::string errPath =
      "/tmp/run_process_" + std::to_string(::getpid()) + "_" + std::to_string(++calls) + ".stderr";
  std::string cmd = before + ShellQuoted(program);
  for (const auto& a : args) cmd += " " + ShellQuoted(a);
  cmd += " " + after + " 2>" + ShellQuoted(errPath);
  ProcessResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  // The pipe is drained first, so the program cannot block on a full one while pclose waits.
  const int raw = ::pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.err = Slurp(errPath);
  std::remove(errPath.c_str());
  return r;
}

}  // namespace testing_support
