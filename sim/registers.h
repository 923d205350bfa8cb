// What a model says of each register it owns, in one table per model: where the register
// sits, its name, its width, its power-on value, how it answers accesses, and what that rule
// rests on. The status bits that software waits for are listed beside it, each with the name
// of the state it shows. The traces, the state dump and the value change dump take names and
// values from these tables and from the changes the models record (Trace::registerChanges).
//
// The value a model records for a register is the one its window carried last: a write's
// value for a register that takes writes, a read's answer for any register. For a register
// that holds what is written those are exactly its changes. A status register's value changes
// with the model's state, in virtual time, whether or not it is read; its records show it as
// software saw it, and the moment a status bit really changes is the model's signal
// (Trace::signals).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

// What a rule of a model rests on: a published standard (AC'97 2.3, PCI 2.1, the PC's buses)
// or the model's own reading of the controller's register description, where no standard
// speaks and the model's header says so.
enum class Basis : std::uint8_t { kStandard, kModel };
inline const char* BasisName(Basis b) { return b == Basis::kStandard ? "standard" : "model"; }

// How a register answers accesses.
enum class Access : std::uint8_t {
  kReadWrite,       // holds what is written (in the bits it implements)
  kReadOnly,        // a fixed value; writes are ignored
  kStatus,          // read-only: shows the model's state at the moment of the read
  kWriteOneToClear, // reads its state; a write clears the bits written as 1
  kMemory,          // a memory word: holds what is written; undefined at power-on
  kGiven,           // read-only, its value given by whoever builds the device (an identifier)
  kNotImplemented,  // reads 0 and ignores writes
  kWriteOnly,       // takes writes; a read does not show it (another register may sit there)
};
const char* AccessName(Access access);

struct Register {
  std::uint32_t offset;
  const char* name;
  const char* shortName;  // for signal names: lower case, no blanks
  std::uint8_t width;     // bits
  std::uint32_t reset;    // the value at power-on (kMemory: none, the content is undefined)
  Access access;
  Basis basis;            // what the register's rule rests on
  const char* group;      // the block of registers it belongs to (may be empty)

  // Whether the register's value at power-on is known without a read (a status register's
  // depends on the moment it is read; a memory word's on the chip).
  constexpr bool resetKnown() const { return access != Access::kStatus && access != Access::kMemory && access != Access::kGiven;
  }
  // Whether a write changes what the register shows.
  constexpr bool takesWrites() const {
    return access == Access::kReadWrite || access == Access::kMemory || access == Access::kWriteOneToClear ||
           access == Access::kWriteOnly;
  }
};

// A status bit (or bits) of a register and the state software waits for in it: `ready` of
// `mask`, named `readyName` (e.g. the FIFO busy bit clear: "FIFO free").
struct StatusField {
  std::uint32_t offset;
  std::uint32_t mask;
  const char* name;       // the bit's own name
  std::uint32_t ready;    // the bits of `mask` in the state software waits for
  const char* readyName;  // that state's name
  Basis basis;
};

using RegisterTable = std::span<const Register>;
using FieldTable = std::span<const StatusField>;

// The register of `table` at `offset`, or null.
constexpr const Register* FindRegister(RegisterTable table, std::uint32_t offset) {
  const auto r = std::find_if(table.begin(), table.end(), [offset](const Register& x) { return x.offset == offset; });
  return r != table.end() ? &*r : nullptr;
}
// The field of `table` at `offset` with exactly `mask`, or null.
constexpr const StatusField* FindField(FieldTable table, std::uint32_t offset, std::uint32_t mask) {
  const auto f = std::find_if(table.begin(), table.end(),
                              [offset, mask](const StatusField& x) { return x.offset == offset && x.mask == mask; });
  return f != table.end() ? &*f : nullptr;
}

class Trace;

// The values a model's window carried last for the registers of its table, and the records
// of their changes in a trace (see above). Registers that are not in the table are not kept.
class RegisterLog {
 public:
  RegisterLog(const char* model, RegisterTable table);
  // The window carried `value` for the register at `offset` at `now` (a write: `write`).
  // Records a change when the value differs from the one carried before; a write to a
  // register that takes no writes changes nothing.
  void Carried(Trace& trace, std::uint64_t now, std::uint32_t offset, std::uint32_t value, bool write);
  // The value a register holds now, for a model whose registers are not reached through a
  // window of its own (`write`: a write made it, else the model itself, a reset).
  void Changed(Trace& trace, std::uint64_t now, std::uint32_t offset, std::uint32_t value, bool write);
  // The register holds `value` without a change to record (a power-on value set up).
  void Seed(std::uint32_t offset, std::uint32_t value);
  const char* model() const { return model_; }

 private:
  void Record(Trace& trace, std::uint64_t now, std::size_t i, std::uint32_t value, bool write);
  const char* model_;
  RegisterTable table_;
  static constexpr std::size_t kMost = 64;
  std::uint32_t value_[kMost] = {};
  bool known_[kMost] = {};
};

}  // namespace sim
