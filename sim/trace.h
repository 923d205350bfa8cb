// The trace of a simulated run: every platform operation with its virtual time, plus the
// codec register accesses as the codec model sees them at the far end of the link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace sim {

enum class Op : std::uint8_t {
  kBiosRead8,    // byte of the BIOS area
  kBiosRead32,   // 32-bit word of the BIOS area
  kFarCall,      // 32-bit BIOS far call; `bios` holds the registers
  kInt1A,        // software interrupt 1Ah; `bios` holds the registers
  kMmioRead,     // 32-bit device load
  kMmioWrite,    // 32-bit device store
  kPortIn,       // byte input from an I/O port
  kPhysAddr,     // physical address of a host block (address = result, value = size)
  kCodecRead,    // the codec model answered a register read (address = index)
  kCodecWrite,   // the codec model took a register write (address = index)
};

const char* OpName(Op op);

// The registers of one BIOS call, before and after.
struct BiosCall {
  platform::BiosRegisters in;
  platform::BiosRegisters out;
};

struct Event {
  std::uint64_t t_ns = 0;      // virtual time at which the access was made
  Op op = Op::kMmioRead;
  std::uint8_t width = 4;      // bytes
  bool busError = false;       // no device answered (reads give all ones)
  std::int16_t region = -1;    // index of the memory region that answered, -1 none
  std::uint32_t address = 0;   // physical address, port, entry point or codec index
  std::uint32_t offset = 0;    // offset inside the region (MMIO only)
  std::uint32_t value = 0;     // value read or written
  std::int32_t bios = -1;      // index into Trace::biosCalls for kFarCall / kInt1A
};

class Trace {
 public:
  // Recording can be switched off for benchmarks; the machine behaves the same.
  bool enabled = true;

  void Add(const Event& e) {
    if (enabled) events_.push_back(e);
  }
  std::int32_t AddBiosCall(const BiosCall& call) {
    if (!enabled) return -1;
    biosCalls_.push_back(call);
    return static_cast<std::int32_t>(biosCalls_.size() - 1);
  }

  // The value of an event that is known only after it was recorded (a device read).
  void SetValue(std::size_t index, std::uint32_t value) {
    if (index < events_.size()) events_[index].value = value;
  }

  const std::vector<Event>& events() const { return events_; }
  const std::vector<BiosCall>& biosCalls() const { return biosCalls_; }
  const BiosCall& Bios(const Event& e) const { return biosCalls_.at(static_cast<std::size_t>(e.bios)); }
  void Clear() {
    events_.clear();
    biosCalls_.clear();
  }

 private:
  std::vector<Event> events_;
  std::vector<BiosCall> biosCalls_;
};

}  // namespace sim
