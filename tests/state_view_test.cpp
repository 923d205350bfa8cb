// The state file (--state) against the machine it describes: the processor's flags and the
// controller function's command bits in states where they differ from each other, with the
// values the models' own descriptions give (sim/processor.h, PCI 2.1's command register),
// not the writer's reading of them; the heap's blocks as the machine's heap model holds them.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/pc.h"
#include "sim/processor.h"
#include "state.h"
#include "tools/json/json_reader.h"
#include "support/view_run.h"

namespace {

using json::JsonValue;

JsonValue StateOf(const sim::SimulatedPc& pc) {
  std::ostringstream out;
  view::WriteState(out, pc, 0);
  JsonValue state;
  const std::string error = json::ParseJson(out.str(), state);
  EXPECT_EQ(error, "") << out.str();
  return state;
}

// The member `key` of the object `within` of the state: its flag, or its number.
bool Flag(const JsonValue& state, const char* within, const char* key) {
  const JsonValue* object = state.Find(within);
  const JsonValue* v = object ? object->Find(key) : nullptr;
  EXPECT_TRUE(v != nullptr && v->kind == JsonValue::Kind::kBool) << within << "." << key;
  return v != nullptr && v->boolean;
}

std::uint64_t Number(const JsonValue& state, const char* within, const char* key) {
  const JsonValue* object = state.Find(within);
  const JsonValue* v = object ? object->Find(key) : nullptr;
  std::uint64_t n = ~std::uint64_t{0};
  EXPECT_TRUE(v != nullptr && v->Unsigned(n)) << within << "." << key;
  return n;
}

struct ProcessorFlags {
  bool running, inReset, resetDone, imagePresent, startPending;
};

std::string Describe(const ProcessorFlags& f) {
  std::string s;
  for (bool b : {f.running, f.inReset, f.resetDone, f.imagePresent, f.startPending}) s += b ? 'T' : 'F';
  return s;
}

ProcessorFlags FlagsIn(const JsonValue& state) {
  return {Flag(state, "processor", "running"), Flag(state, "processor", "in_reset"),
          Flag(state, "processor", "reset_done"), Flag(state, "processor", "image_present"),
          Flag(state, "processor", "start_pending")};
}

// A complete run, then control writes that stop the processor, reset it, release it and
// request a start, as its register description has them: each flag differs from every other
// in at least one of these states, so a flag printed from another's accessor shows.
TEST(StateView, ProcessorFlagsFollowTheControlRegister) {
  testing_support::ViewRun v = testing_support::RunBringup();
  ASSERT_EQ(v.status, 0);
  sim::SimulatedPc& pc = *v.pc;
  const std::uint32_t control = pc.controllerFunction->Bar(1) + sim::Processor::kControl;
  constexpr std::uint32_t kEnable = sim::Processor::kControlEnable;
  constexpr std::uint32_t kReset = sim::Processor::kControlReset;
  constexpr std::uint32_t kRun = sim::Processor::kControlRun;
  constexpr std::uint32_t kStart = sim::Processor::kControlRunRequest | kRun | kEnable;
  struct Case {
    const char* what;
    std::vector<std::uint32_t> writes;  // to the control register, before the state is taken
    ProcessorFlags expected;            // running, in reset, reset done, image present, start pending
    std::uint32_t control;              // as a read of the register returns it
  };
  const std::vector<Case> cases = {
      {"after the complete run: started from its image", {}, {true, false, true, true, false}, kRun | kEnable},
      {"run cleared: stopped, the image kept", {kEnable}, {false, false, true, true, false}, kEnable},
      {"reset held", {kReset}, {false, true, false, true, false}, kReset},
      {"reset released, stopped", {kEnable}, {false, false, true, true, false}, kEnable},
      {"start requested: pending until its start-up code has run", {kStart}, {false, false, true, true, true}, kStart},
  };
  for (const Case& c : cases) {
    for (std::uint32_t w : c.writes) platform::WriteDevice32(control, w);
    const JsonValue state = StateOf(pc);
    EXPECT_EQ(Describe(FlagsIn(state)), Describe(c.expected)) << c.what;
    EXPECT_EQ(Number(state, "processor", "control"), c.control) << c.what;
    EXPECT_EQ(Number(state, "processor", "control"), platform::ReadDevice32(control)) << c.what;
  }
}

TEST(StateView, ProcessorFlagsAtPowerOnAreAllClear) {
  sim::SimulatedPc pc;
  pc.PowerOn();
  EXPECT_EQ(Describe(FlagsIn(StateOf(pc))), Describe({false, false, false, false, false}));
}

// Memory space is bit 1 of the command register and bus master bit 2 (PCI 2.1, 6.2.2).
TEST(StateView, CommandBitsEachFromTheirOwnBit) {
  struct Case {
    std::uint8_t command;
    bool memorySpace, busMaster;
  };
  for (const Case& c : std::vector<Case>{{0x00, false, false}, {0x02, true, false}, {0x04, false, true}, {0x06, true, true}}) {
    sim::SimulatedPc pc;
    pc.PowerOn();
    pc.controllerFunction->Write8(sim::PciFunction::kCommand, c.command);
    const JsonValue state = StateOf(pc);
    EXPECT_EQ(Number(state, "pci", "command"), c.command);
    EXPECT_EQ(Flag(state, "pci", "memory_space"), c.memorySpace) << int{c.command};
    EXPECT_EQ(Flag(state, "pci", "bus_master"), c.busMaster) << int{c.command};
  }
}

// The blocks the heap still holds, in the order it handed them out, each with its address,
// its size as asked and the allocation that gave it; a block given back is gone from them.
TEST(StateView, HeapListsTheBlocksItStillHolds) {
  sim::SimulatedPc pc;
  pc.PowerOn();
  auto* first = new (std::nothrow) std::uint8_t[100];
  auto* second = new (std::nothrow) std::uint8_t[7];
  auto* third = new (std::nothrow) std::uint32_t[3];
  delete[] second;
  const JsonValue state = StateOf(pc);
  delete[] first;
  delete[] third;
  const JsonValue* heap = state.Find("heap");
  ASSERT_NE(heap, nullptr);
  const JsonValue* held = heap->Find("blocks_held");
  ASSERT_TRUE(held != nullptr && held->kind == JsonValue::Kind::kArray);
  struct Block {
    const void* at;
    std::uint64_t size, allocation;
  };
  const std::vector<Block> want = {{first, 100, 1}, {third, 12, 3}};
  ASSERT_EQ(held->items.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    std::uint64_t address = 0, size = 0, allocation = 0;
    ASSERT_TRUE(held->items[i].Find("address") && held->items[i].Find("address")->Unsigned(address));
    ASSERT_TRUE(held->items[i].Find("size") && held->items[i].Find("size")->Unsigned(size));
    ASSERT_TRUE(held->items[i].Find("allocation") && held->items[i].Find("allocation")->Unsigned(allocation));
    EXPECT_EQ(address, reinterpret_cast<std::uintptr_t>(want[i].at));
    EXPECT_EQ(size, want[i].size);
    EXPECT_EQ(allocation, want[i].allocation);
  }
}

}  // namespace
