// Helpers for asserting on a simulated machine's trace.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace testing_support {

// A register-window or processor-memory access as tests compare them: 'R' or 'W', the
// offset inside the region and the value.
struct Access {
  char kind;
  std::uint32_t offset;
  std::uint32_t value;
  bool operator==(const Access&) const = default;
};
std::string ToString(const Access& a);
std::ostream& operator<<(std::ostream& os, const Access& a);

// Events of the trace that satisfy `keep`, in order.
std::vector<sim::Event> Select(const sim::Machine& m, const std::function<bool(const sim::Event&)>& keep);

// The MMIO accesses answered by region `region` (index from MapRegion/MapBar), in order.
std::vector<Access> RegionAccesses(const sim::Machine& m, int region);

// One line per event, for failure messages.
std::string Describe(const sim::Machine& m, const sim::Event& e);

}  // namespace testing_support
