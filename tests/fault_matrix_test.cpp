// The fault matrix, in this process: every fault of bringup-sim's catalogue alone and every
// pair that can meet in one run, each on a freshly built simulated PC, each ending with the
// lines and the status of the first step that fails, releasing the audio block on every path
// and making no access that the machine cannot answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/fault_matrix.h"
#include "tools/bringup_sim/faults.h"

namespace {

TEST(FaultMatrix, EveryFaultAndEveryPairEndsAtTheFirstFailingStep) {
  const std::vector<fault_matrix::Case> cases = fault_matrix::MatrixCases();

  // Every fault of the catalogue is in the matrix, alone.
  for (const auto& spec : bringup_sim::FaultCatalogue()) {
    bool alone = false;
    for (const auto& c : cases) {
      alone = alone || (c.faults.size() == 1 && c.faults[0].substr(0, c.faults[0].find('=')) == spec.name);
    }
    EXPECT_TRUE(alone) << spec.name << " is not in the matrix";
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fault_matrix::Expectation expected = fault_matrix::Expect(c);
    ::testing::internal::CaptureStdout();
    const fault_matrix::Outcome outcome = fault_matrix::Run(c);
    const std::string out = ::testing::internal::GetCapturedStdout();

    ASSERT_EQ(outcome.faultError, "");
    ASSERT_NE(expected.status, -1) << expected.ending;
    EXPECT_EQ(out, expected.out) << "expected to end at: " << expected.ending;
    EXPECT_EQ(outcome.status, expected.status) << "expected to end at: " << expected.ending;
    EXPECT_FALSE(outcome.audioBlockHeld) << "the run ended holding the audio block";
    EXPECT_EQ(outcome.errors.busErrors, 0u) << "accesses that no device answered";
    EXPECT_EQ(outcome.errors.biosReadsOutside, 0u) << "reads outside the BIOS area";
    EXPECT_EQ(outcome.errors.strayCalls, 0u) << "calls to addresses without BIOS code";
    EXPECT_EQ(outcome.errors.undecodedPortReads, 0u) << "reads of ports that nothing decodes";

    // The models' protocol monitor: only what the faults make unavoidable, and all of it.
    const std::vector<fault_matrix::ViolationKind> expectedKinds = fault_matrix::ExpectedViolations(c);
    std::vector<fault_matrix::ViolationKind> seen;
    for (const sim::Violation& v : outcome.violations) {
      const fault_matrix::ViolationKind kind{v.model, v.reg, v.reason};
      if (std::find(seen.begin(), seen.end(), kind) == seen.end()) seen.push_back(kind);
      EXPECT_NE(std::find(expectedKinds.begin(), expectedKinds.end(), kind), expectedKinds.end())
          << "unexpected violation at " << v.t_ns << " ns: " << v.model << " 0x" << std::hex << v.reg << std::dec
          << ": " << v.reason;
    }
    EXPECT_EQ(seen.size(), expectedKinds.size()) << "an expected violation was not reported";
  }
}

}  // namespace
