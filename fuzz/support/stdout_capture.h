// The system's standard output, collected in memory for the fuzzers to compare and kept off
// the terminal (libFuzzer reports on standard error).
#pragma once

#include <string>

namespace fuzz_support {

// Points stdout at an in-memory sink. Safe to call more than once.
void CaptureStdout();

// What was printed since the last call, and starts afresh.
std::string TakeStdout();

}  // namespace fuzz_support
