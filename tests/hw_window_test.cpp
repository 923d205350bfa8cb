// The HW object's word accessors of both windows, the dispatch of offsets from 0x1000 up to
// the codec, and the block copy into processor memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "support/controller_fixture.h"
#include "support/trace_query.h"

namespace {

using testing_support::Access;
using testing_support::ControllerRig;
using testing_support::RegionAccesses;

TEST(HwConstruction, LeavesBothWindowsNull) {
  HW* hw = new (std::nothrow) HW;
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(hw->regWindow, 0u);
  EXPECT_EQ(hw->procMemWindow, 0u);
  delete hw;
}

struct Addressing {
  std::uint32_t offset;
  std::uint32_t word;  // the word the access reaches
};

// Every access is one 32-bit word at the offset with its two low bits cleared; below 0x1000
// there is no range test.
TEST(HwWindows, RegisterAccessesReachTheWordWithTheLowBitsCleared) {
  const Addressing cases[] = {{0x403, 0x400}, {0x401, 0x400}, {0x4D8, 0x4D8}, {0x46F, 0x46C}, {0x472, 0x470}};
  for (const auto& c : cases) {
    ControllerRig rig;
    rig.OpenWindows();
    EXPECT_EQ(rig.hw.WriteRegister(c.offset, 0x5A5A0000u | c.offset), kStatusOk);
    std::uint32_t value = 0;
    EXPECT_EQ(rig.hw.ReadRegister(c.offset, value), kStatusOk);
    EXPECT_EQ(value, 0x5A5A0000u | c.offset) << std::hex << c.offset;
    const std::vector<Access> expected = {{'W', c.word, 0x5A5A0000u | c.offset}, {'R', c.word, 0x5A5A0000u | c.offset}};
    EXPECT_EQ(RegionAccesses(rig.machine, rig.regRegion), expected) << std::hex << c.offset;
    EXPECT_EQ(rig.machine.trace.events().size(), 2u) << "one bus access each";
  }
}

TEST(HwWindows, ProcessorMemoryAccessesReachTheWordWithTheLowBitsCleared) {
  const Addressing cases[] = {{0x30003, 0x30000}, {0x2A6, 0x2A4}, {0x65, 0x64}, {0x3FFFF, 0x3FFFC}};
  for (const auto& c : cases) {
    ControllerRig rig;
    rig.OpenWindows();
    EXPECT_EQ(rig.hw.WriteProcMemory(c.offset, 0xC0DE0000u | (c.offset & 0xFFFF)), kStatusOk);
    std::uint32_t value = 0;
    EXPECT_EQ(rig.hw.ReadProcMemory(c.offset, value), kStatusOk);
    EXPECT_EQ(value, 0xC0DE0000u | (c.offset & 0xFFFF));
    const std::vector<Access> expected = {{'W', c.word, value}, {'R', c.word, value}};
    EXPECT_EQ(RegionAccesses(rig.machine, rig.procRegion), expected) << std::hex << c.offset;
    EXPECT_EQ(rig.machine.trace.events().size(), 2u);
  }
}

// From 0x1000 up an offset names a codec register: the access goes through the codec command
// interface, and the window's word at 0x1000 (past its end) is never touched.
TEST(HwWindows, OffsetsFrom0x1000UpGoToTheCodec) {
  ControllerRig rig;
  rig.BringUpAndClearTrace();

  std::uint32_t value = 0xFFFFFFFF;
  EXPECT_EQ(rig.hw.ReadRegister(0x1000, value), kStatusOk);
  EXPECT_EQ(value, sim::Ac97Codec::kCapabilities) << "codec register 0: the Reset register";
  EXPECT_EQ(rig.hw.WriteRegister(0x1000, 0), kStatusOk);
  EXPECT_EQ(rig.hw.WriteRegister(0x1002, 0x0808), kStatusOk);
  EXPECT_EQ(rig.codec.Peek(sim::Ac97Codec::kMasterVolume), 0x0808);

  EXPECT_EQ(rig.machine.errors.busErrors, 0u);
  for (const auto& e : rig.machine.trace.events()) {
    if (e.op == sim::Op::kMmioRead || e.op == sim::Op::kMmioWrite) {
      EXPECT_EQ(e.region, rig.regRegion);
      EXPECT_GE(e.offset, 0x460u) << "only the codec command interface";
      EXPECT_LE(e.offset, 0x47Cu) << "only the codec command interface";
    }
  }
  const auto codecSide = testing_support::Select(
      rig.machine, [](const sim::Event& e) { return e.op == sim::Op::kCodecRead || e.op == sim::Op::kCodecWrite; });
  ASSERT_EQ(codecSide.size(), 3u);
  EXPECT_EQ(codecSide[0].op, sim::Op::kCodecRead);
  EXPECT_EQ(codecSide[0].address, 0x00u);
  EXPECT_EQ(codecSide[1].op, sim::Op::kCodecWrite);
  EXPECT_EQ(codecSide[1].address, 0x00u);
  EXPECT_EQ(codecSide[2].op, sim::Op::kCodecWrite);
  EXPECT_EQ(codecSide[2].address, 0x02u);
  EXPECT_EQ(codecSide[2].value, 0x0808u);
}

// A codec that does not answer: the register accessors pass the codec access's status on and
// leave the output word alone.
TEST(HwWindows, CodecFailuresPassThroughTheRegisterAccessors) {
  ControllerRig rig;
  rig.BringUpAndClearTrace();
  rig.controller.faults.readDataNever = true;
  std::uint32_t value = 0x12345678;
  EXPECT_EQ(rig.hw.ReadRegister(0x1026, value), kStatusFailed);
  EXPECT_EQ(value, 0x12345678u);
  rig.controller.faults.codecBusyStuckFrom = 1;
  EXPECT_EQ(rig.hw.WriteRegister(0x1018, 0x0808), kStatusFailed);
}

std::vector<std::uint8_t> Bytes(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
  return b;
}

struct Refused {
  const char* what;
  std::uint32_t destination;
  std::uint32_t byteCount;
};

TEST(HwCopyToProcMemory, RefusesMisalignedRequestsBeforeAnyWrite) {
  const auto src = Bytes(16);
  const Refused cases[] = {{"count 6", 0x10000, 6}, {"count 1", 0x10000, 1}, {"destination 0x10002", 0x10002, 8},
                           {"destination 0x10001, count 3", 0x10001, 3}};
  for (const auto& c : cases) {
    ControllerRig rig;
    rig.OpenWindows();
    EXPECT_EQ(rig.hw.CopyToProcMemory(src.data(), c.destination, c.byteCount), 33) << c.what << ": the interface's code for a misaligned copy";
    EXPECT_TRUE(rig.machine.trace.events().empty()) << c.what;
  }
}

TEST(HwCopyToProcMemory, CountZeroWritesNothing) {
  ControllerRig rig;
  rig.OpenWindows();
  const auto src = Bytes(4);
  EXPECT_EQ(rig.hw.CopyToProcMemory(src.data(), 0x10000, 0), kStatusOk);
  EXPECT_TRUE(rig.machine.trace.events().empty());
}

// Words go in ascending order, one write each, little-endian from any source alignment.
TEST(HwCopyToProcMemory, CopiesWordsInAscendingOrderFromAnySourceAlignment) {
  const auto src = Bytes(32);
  for (std::size_t sourceOffset : {0u, 1u, 2u, 3u}) {
    ControllerRig rig;
    rig.OpenWindows();
    EXPECT_EQ(rig.hw.CopyToProcMemory(src.data() + sourceOffset, 0x20010, 12), kStatusOk);
    std::vector<Access> expected;
    for (std::uint32_t k = 0; k < 12; k += 4) {
      const std::uint8_t* p = src.data() + sourceOffset + k;
      const std::uint32_t word = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
      expected.push_back({'W', 0x20010 + k, word});
    }
    EXPECT_EQ(RegionAccesses(rig.machine, rig.procRegion), expected) << "source offset " << sourceOffset;
    EXPECT_EQ(rig.machine.trace.events().size(), 3u) << "nothing read back";
  }
}

}  // namespace
