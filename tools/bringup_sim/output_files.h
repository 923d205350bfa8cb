// The output files of one bringup-sim run, written so that nothing is lost:
// - every path is checked before the run (its directory, two outputs on one file through any
//   spelling, a hard or a symbolic link), and a refused run changes no file;
// - each output is written to a temporary file beside it and renamed into place only when
//   every output of the run (and standard output) has been written in full; after a write
//   failure the temporary files are removed and each output's file stays as it was.
// An output that names something other than a regular file (a device such as /dev/null or
// /dev/full, a pipe, also through /dev/stdout or /proc/self/fd/N) is written to directly, as
// renaming onto it would replace it; an output that is the file standard output or standard
// error already writes to (`--trace /dev/stdout > f`) is written after what the run printed
// there, through that descriptor, as a shell's redirection would have it.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace bringup_sim {

class OutputFiles {
 public:
  OutputFiles();
  ~OutputFiles();  // removes the temporary files of a run that did not finish
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Adds an output given by `option` (for messages) with its path; an empty path adds none
  // and gives null. The stream can be written to once Prepare has succeeded.
  std::ostream* Add(const std::string& option, const std::string& path);

  // Names a file the run reads (`option` for messages): no output may replace it. The
  // running program's own file is always one.
  void AddInput(const std::string& option, const std::string& path);

  // Checks every path and opens each output's temporary file. Returns an empty string, or the
  // one line that says what is wrong (and then no file has been created or changed);
  // `cannotWrite` tells a path that is right but whose file cannot be created or opened (a
  // read-only file system, no permission, a full directory) from a wrong path.
  std::string Prepare(bool& cannotWrite);

  // Finishes the run: completes every output and then standard output, and puts the outputs
  // in place. Returns an empty string, or the one line that says which file could not be
  // written (and then every temporary file is gone and no output was put in place).
  std::string Commit();

  struct Output;

 private:
  void Discard();
  std::vector<std::unique_ptr<Output>> outputs_;
  std::vector<std::pair<std::string, std::string>> inputs_;  // option, path
};

// Flushes standard output. Returns an empty string, or the line that says why it failed.
std::string FinishStandardOutput();

}  // namespace bringup_sim
