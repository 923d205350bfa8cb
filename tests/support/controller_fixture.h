// A simulated machine with the controller's register window (and the AC97 codec behind it)
// and a plain memory standing in for the processor memory window, both at fixed bases; and a
// readable account of a trace for comparing access sequences with their waits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "sim/ac97_codec.h"
#include "sim/controller.h"
#include "sim/machine.h"

namespace testing_support {

inline constexpr std::uint32_t kRegWindowBase = 0xFEB00000;
inline constexpr std::uint32_t kProcWindowBase = 0xFE800000;
inline constexpr std::uint32_t kProcWindowSize = 0x40000;

// Memory that holds what is written, word by word.
class WordMemory : public sim::MmioDevice {
 public:
  explicit WordMemory(std::uint32_t size) : words(size / 4, 0) {}
  std::uint32_t Read32(std::uint32_t offset) override { return words[offset / 4]; }
  void Write32(std::uint32_t offset, std::uint32_t value) override { words[offset / 4] = value; }
  std::vector<std::uint32_t> words;
};

struct ControllerRig {
  sim::Machine machine;
  sim::Ac97Codec codec{machine};
  sim::Controller controller{machine, codec};
  WordMemory procMemory{kProcWindowSize};
  int regRegion = -1;
  int procRegion = -1;
  HW hw;

  ControllerRig();
  // The windows as Initialize stores them, without bringing the link up.
  void OpenWindows();
  // Initialize on the fixed windows; returns its status.
  int Initialize();
  // Brings the link up and forgets the trace, for tests that start from a running link.
  void BringUpAndClearTrace();
};

// The trace from event `from` on, one line per step:
//   "W 460 0000001F", "R 464 00000001"   accesses of the register window (offset, value)
//   "proc W 30000 00000001"                accesses of another region (region name first)
//   "wait 25us"                            a DelayMicroseconds run of timer readings, named by
//                                          the delay whose target the counter moved by
//                                          (delays with no access between them make one run)
//   "codec W 1A 0404", "codec R 26 000F"   accesses as the codec saw them
//   "bus error R FEB01000"                 an access that no region answered
std::vector<std::string> Script(const ControllerRig& rig, std::size_t from = 0);
std::vector<std::string> Script(const sim::Machine& machine, std::size_t from = 0);

// A port read cost at which the timer is read about four times a count: every delay then
// shows its target to the count (a delay one microsecond shorter or longer than its
// neighbour of the list ends on another reading).
inline constexpr std::uint64_t kFastPortInNs = 100;

// Appends the lines of an expected script to another.
inline void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

std::string W(std::uint32_t offset, std::uint32_t value);
std::string R(std::uint32_t offset, std::uint32_t value);
std::string Wait(std::uint32_t us);
std::string CodecW(std::uint32_t index, std::uint32_t value);
std::string CodecR(std::uint32_t index, std::uint32_t value);

// Counter ticks that the timer moves by between two virtual times.
std::uint64_t TicksBetween(const sim::Machine& m, std::uint64_t from, std::uint64_t to);

// Lines of `script` equal to `line`.
std::size_t Count(const std::vector<std::string>& script, const std::string& line);

}  // namespace testing_support
