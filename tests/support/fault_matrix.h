// The fault matrix: every fault of bringup-sim's catalogue alone, and every pair of them that
// can meet in one run, each with the ending of the first step it makes fail; and a way to run
// one case of the matrix in this process on a fresh simulated PC. Shared by the fault-matrix
// test and the benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace fault_matrix {

// One run: the faults as bringup-sim's command line names them ("NAME" or "NAME=VALUE").
struct Case {
  std::string name;  // "fifo-stuck", "isv-never + codec-busy-from=22", "no fault"
  std::vector<std::string> faults;
};

// The run without a fault, then every fault of the catalogue alone (a fault that takes a
// value once for each of its representative values).
std::vector<Case> SingleCases();

// SingleCases, then every pair of two different single cases that can meet in one run. Left
// out: two values of one fault (a run holds one value). Two heap faults stay in: the heap is
// exhausted from the first of their allocations that the run meets. Two faults that set the
// same knob but end the run alike stay in as well: isv-never with isv3-only (either way slot 4
// is never valid).
std::vector<Case> MatrixCases();

// The oracle: where the bring-up must end with these faults, what it prints and its status.
// It knows the order of the bring-up's steps and the lines of each ending, not the system's
// code.
struct Expectation {
  std::string ending;  // the step the run ends in, for messages; "unknown fault" when the
                       // oracle has no entry for one of the faults
  std::string out;     // standard output, byte for byte
  int status = 1;
};
Expectation Expect(const Case& c);

// A kind of protocol violation, as the models report it.
struct ViolationKind {
  std::string model;
  std::uint32_t reg = 0;
  std::string reason;
  bool operator==(const ViolationKind&) const = default;
};

// The violations a run with these faults must report, every one of them at least once, and
// nothing else. Empty for every run but those in which a fault leaves the hardware where the
// bring-up's fixed sequence cannot help breaking the protocol.
std::vector<ViolationKind> ExpectedViolations(const Case& c);

// What one in-process run left behind.
struct Outcome {
  std::string faultError;  // bringup-sim's complaint about the faults; empty when accepted
  int status = -1;         // BringupMain's result
  bool audioBlockHeld = false;  // the run ended with the audio block still allocated
  sim::Machine::Errors errors;
  std::vector<sim::Violation> violations;  // what the models' protocol monitor reported
  std::uint64_t virtualNs = 0;  // the machine's clock at the end of the run
  std::size_t traceEvents = 0;
};

// Runs the bring-up without arguments on a freshly built simulated PC with the case's faults
// applied before power-on, as bringup-sim does. The program-wide state of the system is put
// back to how a new process finds it before the run; an audio block that a run failed to
// release is recorded in the outcome and then released. Standard output is the caller's
// (flushed before returning).
Outcome Run(const Case& c, bool trace = false);

}  // namespace fault_matrix
