/*
 * Loads a captured record and sets a simulated run against it. LoadRecord settles the rates before
 * the run, and CompareWithRun afterwards brings the machine's trace into the record's form, prints
 * the table and turns the verdict into an exit status. The functions keep no state; the Record
 * passes from one to the other.
 */
#include "compare_cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "json_lines.h"

namespace card_compare {

std::string LoadRecord(const std::string& file, std::vector<std::string>& rates, Record& record) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "--compare " + file + ": cannot be read";
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return "--compare " + file + ": cannot be read";
  if (std::string error = ReadRecord(text.str(), record); !error.empty()) return "--compare " + file + ": " + error;
  if (rates.empty()) {
    rates = record.rates;
  } else if (rates != record.rates) {
    std::string given;
    for (const auto& r : record.rates) given += " " + r;
    return "--compare " + file + ": the card ran with the rates" + (given.empty() ? " of its default" : given) +
           ", not those of this command line";
  }
  return "";
}

int RunSilently(const std::function<int()>& run) {
  // Text buffered before the run must leave now, or it would go to /dev/null with the run's own.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int nowhere = ::open("/dev/null", O_WRONLY);
  // Without both descriptors the run still happens, with its output visible.
  if (saved < 0 || nowhere < 0) {
    if (saved >= 0) ::close(saved);
    if (nowhere >= 0) ::close(nowhere);
    return run();
  }
  ::dup2(nowhere, STDOUT_FILENO);
  ::close(nowhere);
  const int status = run();
  // Flushed while standard output still points at /dev/null; later, the leftover lines would
  // appear on the restored output.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return status;
}

int CompareWithRun(const Record& record, const std::string& file, const sim::Machine& machine, int modelStatus,
                   std::ostream* json) {
  std::ostringstream trace;
  view::WriteJsonLines(trace, machine);
  std::vector<Access> model;
  if (std::string error = CanonicalTrace(trace.str(), model); !error.empty()) {
    std::cerr << "bringup-sim: " << error << '\n';
    return 2;
  }
  const Comparison c = Compare(record, model, modelStatus);
  std::fputs(ComparisonTable(c, record, file).c_str(), stdout);
  if (json != nullptr) *json << ComparisonJson(c, record, file);
  return c.agree ? 0 : 1;
}

}  // namespace card_compare
