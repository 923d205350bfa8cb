/*
 * Filters a machine's trace into short lists that tests can compare, and turns accesses and events
 * into text for failure messages. Each query walks the whole trace and copies what matches, so
 * results keep the trace's order.
 */
#include "support/trace_query.h"

#include <cstdio>
#include <ostream>

namespace testing_support {

std::string ToString(const Access& a) {
  char buf[64];
  // A write of 1 at offset 0x20 reads "W 0x00020 = 0x00000001".
  std::snprintf(buf, sizeof buf, "%c 0x%05X = 0x%08X", a.kind, a.offset, a.value);
  return buf;
}

std::ostream& operator<<(std::ostream& os, const Access& a) { return os << ToString(a); }

std::vector<sim::Event> Select(const sim::Machine& m, const std::function<bool(const sim::Event&)>& keep) {
  std::vector<sim::Event> out;
  for (const auto& e : m.trace.events()) {
    if (keep(e)) out.push_back(e);
  }
  return out;
}

std::vector<Access> RegionAccesses(const sim::Machine& m, int region) {
  std::vector<Access> out;
  for (const auto& e : m.trace.events()) {
    if (e.region != region) continue;
    // Other kinds of event in the region are dropped, since an Access can express only reads and
    // writes.
    if (e.op == sim::Op::kMmioRead) out.push_back({'R', e.offset, e.value});
    if (e.op == sim::Op::kMmioWrite) out.push_back({'W', e.offset, e.value});
  }
  return out;
}

std::string Describe(const sim::Machine& m, const sim::Event& e) {
  char buf[160];
  // A negative region means that no mapped region belongs to the event, so it must not be used as
  // an index.
  const char* region = e.region >= 0 ? m.regions()[static_cast<std::size_t>(e.region)].name.c_str() : "-";
  std::snprintf(buf, sizeof buf, "%12llu ns %-12s addr=0x%08X %s+0x%05X value=0x%08X%s",
                static_cast<unsigned long long>(e.t_ns), sim::OpName(e.op), e.address, region, e.offset, e.value,
                e.busError ? " BUS-ERROR" : "");
  return buf;
}

}  // namespace testing_support
