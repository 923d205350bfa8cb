// A property a fuzzer checks on every input: when it does not hold, the input is a finding.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz_support {

// Reports what did not hold on standard error and aborts, which libFuzzer records as a crash
// with the input that caused it.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property violated: %s\n", what);
  std::abort();
}

}  // namespace fuzz_support

#define FUZZ_REQUIRE(condition) ::fuzz_support::Require((condition), #condition)
