// The views take the registers' names and values from the models: the value change dump shows
// each register as its model recorded its changes, named from the model's table; the text
// trace and the state dump name registers, words and codec registers from the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/ac97_codec.h"
#include "sim/controller.h"
#include "sim/pc.h"
#include "sim/processor.h"
#include "sim/registers.h"
#include "state.h"
#include "support/vcd_reader.h"
#include "support/view_run.h"
#include "text_trace.h"
#include "vcd.h"

namespace {

using testing_support::RunBringup;
using testing_support::Vcd;
using testing_support::VcdChanges;
using testing_support::VcdNumber;
using testing_support::ViewRun;

std::string Lower(const std::string& s) {
  std::string out;
  for (char c : s) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}
std::string Hex3(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%03x", v);
  return text;
}

// The dump's name of a register: its short name and offset; a memory word: its name.
std::string SignalOf(const sim::Register& r) {
  if (r.shortName[0] != '\0') return std::string(r.shortName) + "_" + Hex3(r.offset);
  std::string s;
  for (char c : Lower(r.name)) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum) {
      s += c;
    } else if (!s.empty() && s.back() != '_') {
      s += '_';
    }
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", r.offset);
  if (s.find(hex) == std::string::npos) s += "_" + Hex3(r.offset);
  return s;
}

const testing_support::VcdVar* FindVar(const Vcd& vcd, const std::string& signal) {
  for (const auto& v : vcd.vars) {
    if (v.name.size() > signal.size() && v.name.compare(v.name.size() - signal.size(), signal.size(), signal) == 0 &&
        v.name[v.name.size() - signal.size() - 1] == '.') {
      return &v;
    }
  }
  return nullptr;
}

// What the dump should show of register `r`: its value before any record, then the records.
VcdChanges Expected(const sim::Machine& m, const sim::Register& r) {
  VcdChanges out;
  out.emplace_back(0, r.resetKnown() ? VcdNumber(r.reset) : r.access == sim::Access::kMemory ? VcdNumber(0) : "x");
  for (const sim::RegisterChange& c : m.trace.registerChanges()) {
    if (c.reg != &r) continue;
    if (c.t_ns == out.back().first) {
      out.back().second = VcdNumber(c.value);
    } else {
      out.emplace_back(c.t_ns, VcdNumber(c.value));
    }
  }
  VcdChanges folded;
  for (const auto& c : out) {
    if (folded.empty() || folded.back().second != c.second) folded.push_back(c);
  }
  return folded;
}

class RegisterViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { run_ = new ViewRun(RunBringup()); }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  static ViewRun* run_;
};
ViewRun* RegisterViews::run_ = nullptr;

TEST_F(RegisterViews, TheDumpShowsEachRegisterAsItsModelRecordedIt) {
  ASSERT_EQ(run_->status, 0);
  const sim::Machine& m = run_->pc->machine;
  std::ostringstream out;
  view::WriteVcd(out, *run_->pc, run_->run);
  const Vcd vcd = testing_support::ParseVcd(out.str());
  ASSERT_TRUE(vcd.errors.empty());
  std::vector<const sim::Register*> shown;
  for (const sim::Register& r : sim::Controller::kRegisters) {
    // The dump leaves out the FIFO's status, command and data registers.
    if (r.offset == sim::Controller::kFifoStatus || r.offset == sim::Controller::kFifoCommand ||
        r.offset == sim::Controller::kFifoData) {
      continue;
    }
    shown.push_back(&r);
  }
  // The control register is shown from the processor's signal (SPCR_RUNFR on its timing).
  for (const sim::Register& r : sim::Processor::kRegisters) {
    if (r.offset != sim::Processor::kControl) shown.push_back(&r);
  }
  for (const sim::Register* r : shown) {
    const auto* var = FindVar(vcd, SignalOf(*r));
    ASSERT_NE(var, nullptr) << r->name << " as " << SignalOf(*r);
    EXPECT_EQ(var->width, r->width) << r->name;
    EXPECT_EQ(vcd.changes.at(var->name), Expected(m, *r)) << r->name;
  }
  // The run changed the registers the dump follows (a dump of initial values alone proves
  // nothing).
  EXPECT_GT(vcd.changes.at(FindVar(vcd, "codec_control_460")->name).size(), 3u);
  EXPECT_GT(vcd.changes.at(FindVar(vcd, "play_step_word_2b4")->name).size(), 1u);
}

TEST_F(RegisterViews, TheTraceAndTheStateNameRegistersFromTheModelsTables) {
  const sim::Machine& m = run_->pc->machine;
  std::ostringstream text;
  view::WriteText(text, m);
  std::ostringstream state;
  view::WriteState(state, *run_->pc, 0);
  // Every register of a window that the run reached, by the name its model's table gives it.
  const auto reached = [&](int region, std::uint32_t offset) {
    for (const sim::Event& e : m.trace.events()) {
      if (e.region == region && e.offset == offset) return true;
    }
    return false;
  };
  char where[64];
  for (const sim::Register& r : sim::Controller::kRegisters) {
    if (!reached(run_->pc->regRegion, r.offset)) continue;
    std::snprintf(where, sizeof where, "reg+0x%05x ", r.offset);
    EXPECT_NE(text.str().find(where + std::string(r.name) + "\n"), std::string::npos) << r.name;
  }
  for (const sim::Register& r : sim::Processor::kRegisters) {
    if (!reached(run_->pc->procRegion, r.offset)) continue;
    std::snprintf(where, sizeof where, "proc+0x%05x ", r.offset);
    EXPECT_NE(text.str().find(where + std::string(r.name) + "\n"), std::string::npos) << r.name;
    if (r.access == sim::Access::kMemory) {
      std::snprintf(where, sizeof where, "\"0x%03x\": {\"name\": \"", r.offset);
      EXPECT_NE(state.str().find(where + std::string(r.name) + "\""), std::string::npos) << r.name;
    }
  }
  for (const sim::Register& r : sim::Ac97Codec::kRegisters) {
    std::snprintf(where, sizeof where, "\"0x%02x\": {\"name\": \"", r.offset);
    EXPECT_NE(state.str().find(where + std::string(r.name) + "\""), std::string::npos) << r.name;
  }
}

// The steps view takes each codec access from the codec's record of it, and what a polling
// loop waits for from the models' status fields.
TEST_F(RegisterViews, CodecAccessesAndWaitsComeFromTheModels) {
  const sim::Machine& m = run_->pc->machine;
  const auto& events = m.trace.events();
  std::size_t served = 0;
  for (const view::Item& it : run_->run.items) {
    if (it.kind != view::Item::Kind::kCodecAccess) continue;
    const sim::Event* codec = nullptr;
    for (std::size_t e = it.first; e < it.end && codec == nullptr; ++e) {
      if (events[e].op == sim::Op::kCodecRead || events[e].op == sim::Op::kCodecWrite) codec = &events[e];
    }
    ASSERT_NE(codec, nullptr);
    ++served;
    EXPECT_EQ(it.offset, codec->address);
    EXPECT_EQ(it.codecRead, codec->op == sim::Op::kCodecRead);
    EXPECT_EQ(it.value, codec->value) << "register " << it.offset;
  }
  EXPECT_GT(served, 0u);
  // Each wait's purpose is the name the model's field gives the state it waits for.
  std::vector<std::string> purposes;
  for (const view::Step& s : run_->run.steps) {
    for (const view::Wait& w : s.waits) {
      if (!w.purpose.empty()) purposes.push_back(w.purpose);
    }
  }
  const auto has = [&](const std::string& p) { return std::find(purposes.begin(), purposes.end(), p) != purposes.end(); };
  EXPECT_TRUE(has(sim::FindField(sim::Controller::kStatusFields, sim::Controller::kCodecStatus, sim::Controller::kCodecReady)->readyName));
  EXPECT_TRUE(has(sim::FindField(sim::Controller::kStatusFields, sim::Controller::kFifoStatus, sim::Controller::kFifoBusy)->readyName));
  EXPECT_TRUE(has(std::string(sim::FindField(sim::Controller::kStatusFields, sim::Controller::kSlotStatus, sim::Controller::kIsv3)->readyName) +
                  " and " + sim::FindField(sim::Controller::kStatusFields, sim::Controller::kSlotStatus, sim::Controller::kIsv4)->readyName));
  EXPECT_TRUE(has(sim::FindField(sim::Ac97Codec::kStatusFields, sim::Ac97Codec::kPowerdown, sim::Ac97Codec::kDacReady)->readyName));
  EXPECT_TRUE(has(sim::FindField(sim::Processor::kStatusFields, sim::Processor::kControl, sim::Processor::kControlRunRequest)->readyName));
}

}  // namespace
