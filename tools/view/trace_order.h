// What the text trace and the JSON Lines read alike from a machine's record: the violations
// and step marks in the order of the accesses they follow, and the window an access went to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "sim/machine.h"

namespace view {

// The window of an access, or "-" outside every window.
inline const std::string& RegionName(const sim::Machine& m, const sim::Event& e) {
  static const std::string none = "-";
  return e.region >= 0 ? m.regions()[static_cast<std::size_t>(e.region)].name : none;
}

// The violations and step marks of a run, in the order of the accesses they follow.
class Interleave {
 public:
  explicit Interleave(const sim::Machine& m) : m_(m) {}
  // Calls `violation` for every violation recorded before access number `event`.
  template <typename F>
  void Violations(std::size_t event, F&& violation) {
    const auto& v = m_.violations();
    for (; next_ < v.size() && v[next_].eventIndex <= event; ++next_) violation(v[next_]);
  }
  template <typename F>
  void Marks(std::size_t event, F&& mark) {
    const auto& s = m_.stepMarks();
    for (; nextMark_ < s.size() && s[nextMark_].eventIndex <= event; ++nextMark_) mark(s[nextMark_]);
  }
  bool ViolationsLeft() const { return next_ < m_.violations().size(); }
  // The access number before which the next step mark or violation not yet given lies.
  std::size_t NextDue() const {
    const auto& v = m_.violations();
    const auto& s = m_.stepMarks();
    std::size_t next = kNone;
    if (next_ < v.size()) next = std::min(next, v[next_].eventIndex);
    if (nextMark_ < s.size()) next = std::min(next, s[nextMark_].eventIndex);
    return next;
  }
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Whether a step mark or a violation not yet given lies before access number `event`.
  bool Due(std::size_t event) const { return NextDue() <= event; }

 private:
  const sim::Machine& m_;
  std::size_t next_ = 0;
  std::size_t nextMark_ = 0;
};

constexpr std::size_t kEnd = static_cast<std::size_t>(-1);

}  // namespace view
