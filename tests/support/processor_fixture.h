// A machine with the processor model mapped at a fixed base, and a HW whose processor
// memory window points at it (processor memory needs nothing of the link bring-up).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "firmware/firmware_image.h"
#include "hw/hw.h"
#include "sim/machine.h"
#include "sim/processor.h"
#include "support/trace_query.h"

namespace testing_support {

class ProcessorFixture : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kProcBase = 0xFE800000;

  ProcessorFixture() {
    hw.procMemWindow = kProcBase;
    processor.ExpectImage(reinterpret_cast<const std::uint8_t*>(&firmware::firmwareImage), sizeof firmware::firmwareImage);
  }

  // The processor-window accesses recorded since trace event `from`.
  std::vector<Access> ProcAccesses(std::size_t from = 0) const {
    std::vector<Access> out;
    const auto& events = machine.trace.events();
    for (std::size_t i = from; i < events.size(); ++i) {
      const sim::Event& e = events[i];
      if (e.region != procRegion) continue;
      if (e.op == sim::Op::kMmioRead) out.push_back({'R', e.offset, e.value});
      if (e.op == sim::Op::kMmioWrite) out.push_back({'W', e.offset, e.value});
    }
    return out;
  }

  // The processor-window events (with their times) since trace event `from`.
  std::vector<sim::Event> ProcEvents(std::size_t from = 0) const {
    std::vector<sim::Event> out;
    const auto& events = machine.trace.events();
    for (std::size_t i = from; i < events.size(); ++i) {
      if (events[i].region == procRegion) out.push_back(events[i]);
    }
    return out;
  }

  std::size_t Mark() const { return machine.trace.events().size(); }

  // Reset and download as the bring-up does, so that the processor can be started.
  void ResetAndDownload() {
    hw.ProcReset();
    ASSERT_EQ(hw.DownloadImage(), kStatusOk);
    ASSERT_TRUE(processor.resetDone());
    ASSERT_TRUE(processor.imagePresent());
  }

  sim::Machine machine;
  sim::Processor processor{machine};
  int procRegion = machine.MapRegion("proc", kProcBase, sim::Processor::kWindowSize, processor);
  HW hw;
};

}  // namespace testing_support
