/*
 * Keeps a last known value for each of the first kMost table entries and turns differing values
 * into trace records. Carried and Changed find entries by offset and hand the index to Record,
 * which compares, stores and reports. Seed sets the same state without a record.
 */
#include "sim/registers.h"

#include "sim/trace.h"

namespace sim {

const char* AccessName(Access access) {
  switch (access) {
    case Access::kReadWrite: return "read-write";
    case Access::kReadOnly: return "read-only";
    case Access::kStatus: return "status";
    case Access::kWriteOneToClear: return "write-one-to-clear";
    case Access::kMemory: return "memory";
    case Access::kGiven: return "given";
    case Access::kNotImplemented: return "not implemented";
    case Access::kWriteOnly: return "write-only";
  }
  return "?";
}

RegisterLog::RegisterLog(const char* model, RegisterTable table) : model_(model), table_(table) {
  for (std::size_t i = 0; i < table_.size() && i < kMost; ++i) {
    known_[i] = table_[i].resetKnown();
    value_[i] = table_[i].reset;
  }
}

void RegisterLog::Record(Trace& trace, std::uint64_t now, std::size_t i, std::uint32_t value, bool write) {
  // An unknown value is recorded even when it equals the stored one: a status register with reset
  // 0 that first reads 0 still gives a change, with oldKnown false.
  if (known_[i] && value_[i] == value) return;
  RegisterChange c;
  c.t_ns = now;
  c.model = model_;
  // Points into the table's own storage, which must outlive any use of the pointer.
  c.reg = &table_[i];
  c.old = value_[i];
  c.oldKnown = known_[i];
  c.value = value;
  c.write = write;
  value_[i] = value;
  known_[i] = true;
  trace.AddRegisterChange(c);
}

void RegisterLog::Carried(Trace& trace, std::uint64_t now, std::uint32_t offset, std::uint32_t value, bool write) {
  if (!trace.enabled) return;
  for (std::size_t i = 0; i < table_.size() && i < kMost; ++i) {
    if (table_[i].offset != offset) continue;
    if (write && !table_[i].takesWrites()) return;
    Record(trace, now, i, value, write);
    return;
  }
}

void RegisterLog::Changed(Trace& trace, std::uint64_t now, std::uint32_t offset, std::uint32_t value, bool write) {
  if (!trace.enabled) return;
  for (std::size_t i = 0; i < table_.size() && i < kMost; ++i) {
    // No return here: every entry sharing the offset is updated, whatever its access rule.
    if (table_[i].offset == offset) Record(trace, now, i, value, write);
  }
}

void RegisterLog::Seed(std::uint32_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < table_.size() && i < kMost; ++i) {
    if (table_[i].offset != offset) continue;
    value_[i] = value;
    known_[i] = true;
  }
}

}  // namespace sim
