// The controller's register window model and the AC97 codec model behind it, driven by bus
// accesses as any program would make them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/ac97_codec.h"
#include "sim/controller.h"
#include "support/controller_fixture.h"
#include "support/trace_query.h"

namespace {

using sim::Ac97Codec;
using sim::Controller;
using testing_support::ControllerRig;
using testing_support::kRegWindowBase;

std::uint32_t Rd(std::uint32_t offset) { return platform::ReadDevice32(kRegWindowBase + offset); }
void Wr(std::uint32_t offset, std::uint32_t value) { platform::WriteDevice32(kRegWindowBase + offset, value); }

// The frame length in ns, rounded up.
constexpr std::uint64_t kFrameNs = 20834;

class ControllerModel : public ::testing::Test {
 protected:
  // The link as the bring-up raises it: codec reset released, then SYNC, then the serial port
  // configured and enabled.
  void RaiseLink() {
    // The registers the link needs programmed, as the bring-up leaves them.
    for (std::uint32_t offset : {Controller::kRegister4D8, Controller::kRegister420, Controller::kRegister428,
                                 Controller::kRegister42C, Controller::kRegister468}) {
      Wr(offset, 3);
    }
    Wr(Controller::kCodecControl, 0);
    Wr(Controller::kCodecControl, 1);
    Wr(Controller::kCodecControl, 3);
    ConfigurePort();
  }
  void ConfigurePort() {
    Wr(Controller::kSerialConfig3, 0x7E);
    Wr(Controller::kSerialConfig2, 0x3A);
    Wr(Controller::kSerialConfig1, 8);
    Wr(Controller::kSerialControl, 0x10);
  }
  // Link up, codec ready, slots enabled.
  // The codec's ADC settles with its reference voltage, kVrefSettleNs after the cold reset.
  void LinkUpAndReady() {
    RaiseLink();
    rig.machine.Advance(Ac97Codec::kVrefSettleNs);
    Wr(Controller::kCodecControl, 7);
  }
  bool CodecReady() { return (Rd(Controller::kCodecStatus) & Controller::kCodecReady) != 0; }
  bool Busy() { return (Rd(Controller::kCodecControl) & Controller::kCommandBusy) != 0; }
  // Advances in small steps until `done`, at most `limitNs`; returns the time taken.
  std::uint64_t TimeUntil(const std::function<bool()>& done, std::uint64_t limitNs) {
    const std::uint64_t start = rig.machine.now();
    while (!done() && rig.machine.now() - start < limitNs) rig.machine.Advance(100);
    return rig.machine.now() - start;
  }

  ControllerRig rig;
};

// A value the register description does not give a link register is held all the same and
// reported as the model's reading; the command interface's address and data take anything.
TEST_F(ControllerModel, RegistersHoldWhatIsWrittenAndResetToZero) {
  const std::uint32_t described[] = {0x404u, 0x420u, 0x428u, 0x42Cu, 0x4D8u, 0x468u};
  for (std::uint32_t offset : {0x404u, 0x420u, 0x428u, 0x42Cu, 0x4D8u, 0x468u, 0x46Cu, 0x470u}) {
    EXPECT_EQ(Rd(offset), 0u) << std::hex << offset;
    Wr(offset, 0xA0000000u | offset);
    EXPECT_EQ(Rd(offset), 0xA0000000u | offset) << std::hex << offset;
  }
  const auto& v = rig.machine.violations();
  ASSERT_EQ(v.size(), std::size(described));
  for (std::size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(v[i].reg, described[i]);
    EXPECT_EQ(v[i].basis, sim::Basis::kModel);
  }
}

TEST_F(ControllerModel, OffsetsItDoesNotDefineReadZeroKeepNothingAndAreReported) {
  for (std::uint32_t offset : {0x000u, 0x3FCu, 0x410u, 0x44Cu, 0x478u, 0x480u, 0xFFCu}) {
    SCOPED_TRACE(offset);
    const std::size_t before = rig.machine.violations().size();
    Wr(offset, 0xFFFFFFFF);
    EXPECT_EQ(Rd(offset), 0u);
    ASSERT_EQ(rig.machine.violations().size(), before + 2);
    EXPECT_EQ(rig.machine.violations()[before].reg, offset);
    EXPECT_EQ(rig.machine.violations()[before].model, "controller");
    EXPECT_EQ(rig.machine.violations()[before].reason, "write of an offset the controller does not define");
    EXPECT_EQ(rig.machine.violations()[before + 1].reason, "read of an offset the controller does not define");
  }
}

TEST_F(ControllerModel, StatusRegistersIgnoreWrites) {
  for (std::uint32_t offset : {Controller::kFifoStatus, Controller::kCodecStatus, Controller::kSlotStatus,
                               Controller::kCodecReadData}) {
    Wr(offset, 0xFFFFFFFF);
    EXPECT_EQ(Rd(offset), 0u) << std::hex << offset;
  }
}

TEST_F(ControllerModel, AccessesPastTheWindowAreBusErrors) {
  EXPECT_EQ(platform::ReadDevice32(kRegWindowBase + Controller::kWindowSize), 0xFFFFFFFFu);
  platform::WriteDevice32(kRegWindowBase + Controller::kWindowSize + 0x26, 1);
  EXPECT_EQ(rig.machine.errors.busErrors, 2u);
}

TEST_F(ControllerModel, AFifoCommandStoresTheDataAndStaysBusyForAWhile) {
  Wr(Controller::kSerialControl, Controller::kFifoEnable);
  Wr(Controller::kFifoData, 0x1234);
  Wr(Controller::kFifoIndex, 0x105);  // the low 8 bits name the entry
  Wr(Controller::kFifoCommand, Controller::kFifoStore);
  // A command while busy is lost, and bit 0 records the loss.
  Wr(Controller::kFifoIndex, 6);
  Wr(Controller::kFifoCommand, Controller::kFifoStore);
  EXPECT_EQ(Rd(Controller::kFifoStatus), Controller::kFifoBusy | Controller::kFifoOverrun);
  const std::uint64_t busy = TimeUntil([&] { return Rd(Controller::kFifoStatus) == Controller::kFifoOverrun; }, 100000);
  // Busy from the first command (400 ns before the first status read) for kFifoEntryNs.
  EXPECT_GE(busy + 400 + 600, Controller::kFifoEntryNs);
  EXPECT_LE(busy + 400, Controller::kFifoEntryNs + 600);
  EXPECT_EQ(rig.controller.fifoEntry(5), 0x1234u);
  EXPECT_EQ(rig.controller.fifoEntry(6), Controller::kFifoPowerOnPattern);
}

// The overrun bit stays set, also with the FIFOs disabled and through a command they ignore,
// until the FIFO takes a command; meanwhile it does not hold commands off.
TEST_F(ControllerModel, AFifoOverrunShowsUntilTheFifoTakesTheNextCommand) {
  Wr(Controller::kSerialControl, Controller::kFifoEnable);
  EXPECT_EQ(Rd(Controller::kFifoStatus), 0u) << "clear at power-on";
  Wr(Controller::kFifoCommand, Controller::kFifoStore);
  Wr(Controller::kFifoCommand, Controller::kFifoStore);
  rig.machine.Advance(Controller::kFifoEntryNs);
  EXPECT_EQ(Rd(Controller::kFifoStatus), Controller::kFifoOverrun);
  Wr(Controller::kSerialControl, 0);
  Wr(Controller::kFifoCommand, Controller::kFifoStore);
  EXPECT_EQ(Rd(Controller::kFifoStatus), Controller::kFifoOverrun) << "an ignored command leaves it";
  Wr(Controller::kSerialControl, Controller::kFifoEnable);
  Wr(Controller::kFifoData, 0x77);
  Wr(Controller::kFifoIndex, 4);
  Wr(Controller::kFifoCommand, Controller::kFifoStore);
  EXPECT_EQ(Rd(Controller::kFifoStatus), Controller::kFifoBusy) << "a command taken clears it";
  EXPECT_EQ(rig.controller.fifoEntry(4), 0x77u);
}

TEST_F(ControllerModel, TheFifoIgnoresCommandsWithoutBit5OfRegister400) {
  Wr(Controller::kSerialControl, Controller::kSerialEnable);
  Wr(Controller::kFifoData, 0);
  Wr(Controller::kFifoIndex, 7);
  Wr(Controller::kFifoCommand, Controller::kFifoStore);
  EXPECT_EQ(Rd(Controller::kFifoStatus), 0u);
  EXPECT_EQ(rig.controller.fifoEntry(7), Controller::kFifoPowerOnPattern);
}

TEST_F(ControllerModel, AStuckFifoEntryStaysBusy) {
  rig.controller.faults.stuckFifoEntry = 9;
  Wr(Controller::kSerialControl, Controller::kFifoEnable);
  Wr(Controller::kFifoIndex, 9);
  Wr(Controller::kFifoCommand, Controller::kFifoStore);
  rig.machine.Advance(1000000000);
  EXPECT_EQ(Rd(Controller::kFifoStatus), Controller::kFifoBusy);
}

TEST_F(ControllerModel, CodecReadyRisesAfterTheLinkIsRaisedAndThePortConfigured) {
  RaiseLink();
  EXPECT_TRUE(rig.controller.linkRunning());
  const std::uint64_t t = TimeUntil([&] { return CodecReady(); }, 10000000);
  EXPECT_GE(t + 1000, Controller::kCodecReadyNs);
  EXPECT_LE(t, Controller::kCodecReadyNs + 1000);
  EXPECT_LT(Controller::kCodecReadyNs, 400000u) << "AC'97 allows 400 us";
}

struct LinkSequence {
  const char* what;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
};

void PrintTo(const LinkSequence& s, std::ostream* os) { *os << s.what; }

class ControllerModelLink : public ControllerModel, public ::testing::WithParamInterface<LinkSequence> {};

// Sequences that a controller would not accept leave the codec silent.
TEST_P(ControllerModelLink, NoCodecReadyWithoutTheWholeSequence) {
  for (const auto& w : GetParam().writes) Wr(w.first, w.second);
  rig.machine.Advance(1000000000);
  EXPECT_FALSE(CodecReady());
  EXPECT_EQ(Rd(Controller::kSlotStatus), 0u);
}

const std::vector<std::pair<std::uint32_t, std::uint32_t>> kPort = {{0x40C, 0x7E}, {0x408, 0x3A}, {0x404, 8}, {0x400, 0x10}};

std::vector<std::pair<std::uint32_t, std::uint32_t>> With(std::vector<std::pair<std::uint32_t, std::uint32_t>> a,
                                                          const std::vector<std::pair<std::uint32_t, std::uint32_t>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ControllerModelLink,
    ::testing::Values(LinkSequence{"sync_raised_with_the_reset_release", With({{0x460, 0}, {0x460, 3}, {0x460, 7}}, kPort)},
                      LinkSequence{"never_synced", With({{0x460, 0}, {0x460, 1}}, kPort)},
                      LinkSequence{"port_not_enabled", {{0x460, 0}, {0x460, 1}, {0x460, 3}, {0x40C, 0x7E}, {0x408, 0x3A}, {0x404, 8}}},
                      LinkSequence{"port_not_configured", {{0x460, 0}, {0x460, 1}, {0x460, 3}, {0x400, 0x10}}},
                      LinkSequence{"reset_again_after_the_link_came_up", With(With({{0x460, 0}, {0x460, 1}, {0x460, 3}}, kPort), {{0x460, 0}})},
                      LinkSequence{"port_disabled_again", With(With({{0x460, 0}, {0x460, 1}, {0x460, 3}}, kPort), {{0x400, 0}})}),
    [](const ::testing::TestParamInfo<LinkSequence>& info) { return std::string(info.param.what); });

TEST_F(ControllerModel, CodecReadyNever) {
  rig.controller.faults.codecReadyNever = true;
  RaiseLink();
  rig.machine.Advance(1000000000);
  EXPECT_FALSE(CodecReady());
}

TEST_F(ControllerModel, CodecReadyLate) {
  rig.controller.faults.codecReadyLateNs = 7000000;
  RaiseLink();
  const std::uint64_t t = TimeUntil([&] { return CodecReady(); }, 100000000);
  EXPECT_GE(t + 1000, Controller::kCodecReadyNs + 7000000);
  EXPECT_LE(t, Controller::kCodecReadyNs + 7000000 + 1000);
}

// ISV3 and ISV4 show a few frames after the slots are enabled on a ready link, each slot in
// its own frame: ISV3 first, ISV4 a frame later.
TEST_F(ControllerModel, SlotsAreValidAFewFramesAfterBit2EachInItsOwnFrame) {
  LinkUpAndReady();
  const std::uint64_t t3 = TimeUntil([&] { return Rd(Controller::kSlotStatus) != 0; }, 10000000);
  EXPECT_EQ(Rd(Controller::kSlotStatus), Controller::kIsv3) << "slot 3 alone first";
  EXPECT_GE(t3 + 1000, Controller::kSlot3ValidFrames * kFrameNs);
  EXPECT_LE(t3, Controller::kSlot3ValidFrames * kFrameNs + 1000);
  const std::uint64_t t4 = TimeUntil([&] { return Rd(Controller::kSlotStatus) == (Controller::kIsv3 | Controller::kIsv4); }, 10000000);
  EXPECT_GE(t3 + t4 + 1000, Controller::kSlot4ValidFrames * kFrameNs);
  EXPECT_LE(t3 + t4, Controller::kSlot4ValidFrames * kFrameNs + 1000);
  // Clearing bit 2 drops them.
  Wr(Controller::kCodecControl, 3);
  EXPECT_EQ(Rd(Controller::kSlotStatus), 0u);
}

TEST_F(ControllerModel, SlotValidFaultShowsOnlyTheGivenSlots) {
  for (std::uint32_t bits : {0u, 1u, 2u}) {
    ControllerRig r;
    r.controller.faults.slotValidBits = bits;
    Wr(Controller::kCodecControl, 0);
    Wr(Controller::kCodecControl, 1);
    Wr(Controller::kCodecControl, 3);
    ConfigurePort();
    r.machine.Advance(Ac97Codec::kVrefSettleNs);
    Wr(Controller::kCodecControl, 7);
    r.machine.Advance(10000000);
    EXPECT_EQ(Rd(Controller::kSlotStatus), bits);
  }
}

// A write goes out in the next frame and the busy bit clears once slot 2 has been sent; the
// codec takes the low 7 bits of the address and the low 16 bits of the data.
TEST_F(ControllerModel, ACodecWriteIsBusyUntilItsSlotsHaveBeenSent) {
  LinkUpAndReady();
  Wr(Controller::kCodecAddress, 0x82);  // index 0x02 on the link
  Wr(Controller::kCodecWriteData, 0xFFFF0808);
  Wr(Controller::kCodecControl, 0x0F);
  EXPECT_TRUE(Busy());
  const std::uint64_t t = TimeUntil([&] { return !Busy(); }, 1000000);
  EXPECT_GE(t, Controller::kSlot2EndNs - 1000);
  EXPECT_LE(t, kFrameNs + Controller::kSlot2EndNs + 1000);
  EXPECT_EQ(rig.codec.Peek(Ac97Codec::kMasterVolume), 0x0808);
  EXPECT_EQ(Rd(Controller::kCodecControl), 0x07u);
  EXPECT_EQ(Rd(Controller::kCodecAddress), 0x82u) << "the registers keep what was written";
  const auto codecSide = testing_support::Select(rig.machine, [](const sim::Event& e) { return e.op == sim::Op::kCodecWrite; });
  ASSERT_EQ(codecSide.size(), 1u);
  EXPECT_EQ(codecSide[0].address, 0x02u);
  EXPECT_EQ(codecSide[0].value, 0x0808u);
}

// The answer comes in the frame after the command; reading 0x47C clears the data flag.
TEST_F(ControllerModel, AReadAnswerArrivesAFrameLaterAndItsFlagClearsOnReadingTheData) {
  LinkUpAndReady();
  Wr(Controller::kCodecAddress, Ac97Codec::kVendorId1Register);
  Wr(Controller::kCodecControl, 0x1F);
  const std::uint64_t busy = TimeUntil([&] { return !Busy(); }, 1000000);
  const std::uint64_t data = busy + TimeUntil([&] { return (Rd(Controller::kCodecStatus) & 2u) != 0; }, 1000000);
  EXPECT_GE(data - busy + 1000, kFrameNs - 1) << "a frame after the command";
  EXPECT_LE(data - busy, kFrameNs + 1000);
  EXPECT_EQ(Rd(Controller::kCodecStatus), Controller::kCodecReady | Controller::kReadDataArrived);
  // The data in the low half, the register index the codec echoed above it.
  EXPECT_EQ(Rd(Controller::kCodecReadData), (std::uint32_t{Ac97Codec::kVendorId1Register} << 16) | Ac97Codec::kVendorId1);
  EXPECT_EQ(Rd(Controller::kCodecStatus), Controller::kCodecReady);
}

TEST_F(ControllerModel, NoTransferCompletesBeforeTheCodecIsReady) {
  RaiseLink();  // Codec Ready is still kCodecReadyNs away
  Wr(Controller::kCodecAddress, 0x02);
  Wr(Controller::kCodecWriteData, 0x0808);
  Wr(Controller::kCodecControl, 0x0F);
  rig.machine.Advance(1000000000);
  EXPECT_TRUE(CodecReady());
  EXPECT_TRUE(Busy());
  EXPECT_EQ(rig.codec.Peek(Ac97Codec::kMasterVolume), 0x8000) << "the codec never got it";
  // A reset clears the command engine.
  Wr(Controller::kCodecControl, 0);
  EXPECT_FALSE(Busy());
}

TEST_F(ControllerModel, TheBusyBitSticksFromTheNthCodecAccessOn) {
  rig.controller.faults.codecBusyStuckFrom = 3;
  LinkUpAndReady();
  for (std::uint32_t access = 1; access <= 4; ++access) {
    Wr(Controller::kCodecAddress, Ac97Codec::kPcmOutVolume);
    Wr(Controller::kCodecWriteData, access);
    Wr(Controller::kCodecControl, 0x0F);
    rig.machine.Advance(100000);
    EXPECT_EQ(Busy(), access >= 3) << "access " << access;
  }
  EXPECT_EQ(rig.codec.Peek(Ac97Codec::kPcmOutVolume), 2) << "the second write is the last that went out";
}

TEST_F(ControllerModel, ReadDataNeverArrivesWhenTheCodecDoesNotAnswer) {
  rig.controller.faults.readDataNever = true;
  LinkUpAndReady();
  Wr(Controller::kCodecAddress, Ac97Codec::kPowerdown);
  Wr(Controller::kCodecControl, 0x1F);
  rig.machine.Advance(1000000);
  EXPECT_FALSE(Busy());
  EXPECT_EQ(Rd(Controller::kCodecStatus), Controller::kCodecReady);
}

// AC'97 asks for RESET# low for at least 1 us: a shorter pulse resets nothing, and is reported.
TEST_F(ControllerModel, ReleasingTheCodecResetAfterAtLeastAMicrosecondResetsTheCodec) {
  struct Case {
    std::uint64_t lowNs;  // from the write of 0 to the write of 1
    bool reset;
  } cases[] = {{100, false}, {900, false}, {1000, true}, {100000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lowNs);
    ControllerRig r;
    r.codec.Write(Ac97Codec::kMasterVolume, 0x0000);
    r.codec.Write(Ac97Codec::kPowerdown, Ac97Codec::kPr4Link);
    Wr(Controller::kCodecControl, 0);
    r.machine.Advance(c.lowNs - sim::cost::kMmioWriteNs);
    Wr(Controller::kCodecControl, 1);
    EXPECT_EQ(r.codec.Peek(Ac97Codec::kMasterVolume), c.reset ? 0x8000 : 0x0000);
    EXPECT_EQ(r.codec.LinkPoweredDown(), !c.reset);
    ASSERT_EQ(r.machine.violations().size(), c.reset ? 0u : 1u);
    if (!c.reset) {
      EXPECT_EQ(r.machine.violations()[0].reg, Controller::kCodecControl);
    }
  }
}

// A write takes effect in the slot that carries it: until slot 2 of the next frame has
// arrived the codec's register holds its old value, from then on the new one.
TEST_F(ControllerModel, ACodecWriteTakesEffectWhenItsSlotArrives) {
  LinkUpAndReady();
  Wr(Controller::kCodecAddress, Ac97Codec::kMasterVolume);
  Wr(Controller::kCodecWriteData, 0x0808);
  const std::uint64_t written = rig.machine.now();
  Wr(Controller::kCodecControl, 0x0F);
  std::uint64_t changed = 0;
  while (changed == 0 && rig.machine.now() - written < 2 * kFrameNs) {
    rig.machine.Advance(100);
    Rd(Controller::kCodecControl);  // an access lets the machine catch up with the link
    if (rig.codec.Peek(Ac97Codec::kMasterVolume) == 0x0808) changed = rig.machine.now();
  }
  ASSERT_NE(changed, 0u);
  EXPECT_GE(changed - written, Controller::kSlot2EndNs) << "not before slot 2 of a frame";
  EXPECT_LE(changed - written, kFrameNs + Controller::kSlot2EndNs + 1000) << "in the next frame's slot";
}

// Writes 26h over the link and waits for the transfer.
void WritePowerdown(ControllerRig& rig, std::uint16_t value) {
  platform::WriteDevice32(kRegWindowBase + Controller::kCodecAddress, Ac97Codec::kPowerdown);
  platform::WriteDevice32(kRegWindowBase + Controller::kCodecWriteData, value);
  platform::WriteDevice32(kRegWindowBase + Controller::kCodecControl, 0x0F);
  rig.machine.Advance(100000);
  platform::ReadDevice32(kRegWindowBase + Controller::kCodecControl);
}

// PR4 powers the link down: no Codec Ready, no slots; a warm reset (SYNC low, then high)
// brings it back with the registers kept and PR4 clear, Codec Ready kCodecReadyNs later.
TEST_F(ControllerModel, PR4PowersTheLinkDownUntilAWarmReset) {
  LinkUpAndReady();
  const std::size_t before = rig.machine.violations().size();  // the bare link's own
  WritePowerdown(rig, 0x0000);
  rig.codec.Write(Ac97Codec::kMasterVolume, 0x0808);
  WritePowerdown(rig, Ac97Codec::kPr4Link);
  EXPECT_TRUE(rig.codec.LinkPoweredDown());
  EXPECT_FALSE(CodecReady());
  EXPECT_EQ(Rd(Controller::kSlotStatus), 0u);
  EXPECT_EQ(rig.machine.violations().size(), before);

  rig.machine.Advance(100000);       // four frames and more since the power-down
  Wr(Controller::kCodecControl, 5);  // SYNC low
  Wr(Controller::kCodecControl, 7);  // and high: the warm reset, once SYNC has been high 1 us
  EXPECT_TRUE(rig.codec.LinkPoweredDown());
  rig.machine.Advance(Controller::kWarmResetSyncNs);
  Rd(Controller::kCodecControl);
  EXPECT_FALSE(rig.codec.LinkPoweredDown());
  EXPECT_EQ(rig.codec.Peek(Ac97Codec::kPowerdown) & Ac97Codec::kPr4Link, 0);
  EXPECT_EQ(rig.codec.Peek(Ac97Codec::kMasterVolume), 0x0808) << "a warm reset keeps the registers";
  const std::uint64_t t = TimeUntil([&] { return CodecReady(); }, 1000000);
  EXPECT_GE(t + 1000, Controller::kCodecReadyNs);
  EXPECT_LE(t, Controller::kCodecReadyNs + 1000);
  EXPECT_EQ(rig.machine.violations().size(), before);
}

// With PR5 the codec's clock is off: a warm reset is reported and does nothing; only a cold
// reset wakes it, with its registers at their reset values.
TEST_F(ControllerModel, PR5NeedsAColdReset) {
  LinkUpAndReady();
  const std::size_t before = rig.machine.violations().size();
  rig.codec.Write(Ac97Codec::kMasterVolume, 0x0808);
  WritePowerdown(rig, Ac97Codec::kPr4Link | Ac97Codec::kPr5Clock);
  rig.machine.Advance(100000);
  Wr(Controller::kCodecControl, 5);
  Wr(Controller::kCodecControl, 7);
  EXPECT_TRUE(rig.codec.LinkPoweredDown());
  rig.machine.Advance(1000000);
  EXPECT_FALSE(CodecReady());
  ASSERT_EQ(rig.machine.violations().size(), before + 1);
  EXPECT_EQ(rig.machine.violations()[before].model, "codec");

  Wr(Controller::kCodecControl, 0);
  rig.machine.Advance(1000);
  Wr(Controller::kCodecControl, 1);
  Wr(Controller::kCodecControl, 3);
  EXPECT_FALSE(rig.codec.LinkPoweredDown());
  EXPECT_EQ(rig.codec.Peek(Ac97Codec::kMasterVolume), 0x8000) << "a cold reset resets the registers";
  rig.machine.Advance(Controller::kCodecReadyNs);
  EXPECT_TRUE(CodecReady());
}

// ISV3 and ISV4 (the capture slots) follow the ADC's power: gone with PR0 (or PR3), back a
// few frames after the ADC has settled again; the ready-bit fault does not stop them.
TEST_F(ControllerModel, CaptureSlotsFollowTheAdcsPower) {
  rig.codec.faults.adcNeverReady = true;
  LinkUpAndReady();
  rig.machine.Advance(Controller::kSlot4ValidFrames * kFrameNs);
  EXPECT_EQ(Rd(Controller::kSlotStatus), Controller::kIsv3 | Controller::kIsv4);
  WritePowerdown(rig, Ac97Codec::kPr0Adc);
  EXPECT_EQ(Rd(Controller::kSlotStatus), 0u);
  WritePowerdown(rig, 0x0000);
  const std::uint64_t t = TimeUntil([&] { return Rd(Controller::kSlotStatus) != 0; }, 10000000);
  EXPECT_GE(t + 100000, Ac97Codec::kAdcSettleNs) << "the ADC settles first (the 100 us of the write's wait)";
  EXPECT_LE(t, Ac97Codec::kAdcSettleNs + Controller::kSlot3ValidFrames * kFrameNs + 1000);
  WritePowerdown(rig, Ac97Codec::kPr3Vref);
  EXPECT_EQ(Rd(Controller::kSlotStatus), 0u) << "without the reference voltage the ADC does not work";
}

// ---- The codec model -------------------------------------------------------------------

struct RegisterCase {
  std::uint8_t index;
  std::uint16_t reset;
  std::uint16_t written;
  std::uint16_t readBack;
};

TEST(Ac97CodecModel, RegistersHaveTheirResetValuesAndHoldTheirBits) {
  const RegisterCase cases[] = {
      {Ac97Codec::kMasterVolume, 0x8000, 0xFFFF, 0x9F1F},
      {Ac97Codec::kMasterVolume, 0x8000, 0x3F3F, 0x1F1F},  // a sixth bit set: the field reads 11111b
      {Ac97Codec::kMasterVolume, 0x8000, 0x2008, 0x1F08},
      {Ac97Codec::kMasterVolume, 0x8000, 0x0808, 0x0808},
      {Ac97Codec::kAltLineOutVolume, 0x8000, 0x0820, 0x081F},
      {Ac97Codec::kMonoVolume, 0x8000, 0xFFFF, 0x801F},
      {Ac97Codec::kMonoVolume, 0x8000, 0x0008, 0x0008},
      {Ac97Codec::kPcBeepVolume, 0x0000, 0xFFFF, 0x9FFE},
      {Ac97Codec::kPhoneVolume, 0x8008, 0xFFFF, 0x801F},
      {Ac97Codec::kMicVolume, 0x8008, 0xFFFF, 0x805F},
      {Ac97Codec::kLineInVolume, 0x8808, 0xFFFF, 0x9F1F},
      {Ac97Codec::kCdVolume, 0x8808, 0x3F3F, 0x1F1F},
      {Ac97Codec::kVideoVolume, 0x8808, 0x0000, 0x0000},
      {Ac97Codec::kAuxVolume, 0x8808, 0x8808, 0x8808},
      {Ac97Codec::kPcmOutVolume, 0x8808, 0x0808, 0x0808},
      {Ac97Codec::kRecordSelect, 0x0000, 0xFFFF, 0x0707},
      {Ac97Codec::kRecordGain, 0x8000, 0xFFFF, 0x8F0F},
      {Ac97Codec::kGeneralPurpose, 0x0000, 0xFFFF, 0x8380},
      {Ac97Codec::kReset, Ac97Codec::kCapabilities, 0x1234, Ac97Codec::kCapabilities},
      {Ac97Codec::kVendorId1Register, Ac97Codec::kVendorId1, 0, Ac97Codec::kVendorId1},
      {Ac97Codec::kVendorId2Register, Ac97Codec::kVendorId2, 0, Ac97Codec::kVendorId2},
      // Not implemented: read 0, ignore writes.
      {0x08, 0, 0xFFFF, 0}, {0x1E, 0, 0xFFFF, 0}, {0x22, 0, 0xFFFF, 0}, {0x28, 0, 0xFFFF, 0},
      {0x2C, 0, 0xFFFF, 0}, {0x5A, 0, 0xFFFF, 0}, {0x7A, 0, 0xFFFF, 0},
      // Odd addresses.
      {0x03, 0, 0xFFFF, 0}, {0x19, 0, 0xFFFF, 0}, {0x7F, 0, 0xFFFF, 0},
  };
  for (const auto& c : cases) {
    sim::Machine m;
    Ac97Codec codec(m);
    EXPECT_EQ(codec.Read(c.index), c.reset) << std::hex << int{c.index};
    codec.Write(c.index, c.written);
    EXPECT_EQ(codec.Read(c.index), c.readBack) << std::hex << int{c.index} << " written " << c.written;
  }
}

// AC'97's register reset: every audio register back to its default, 26h's controls too, and a
// block it powers up settles anew.
TEST(Ac97CodecModel, AWriteToTheResetRegisterResetsEveryAudioRegister) {
  sim::Machine m;
  Ac97Codec codec(m);
  const std::uint8_t mixer[] = {0x02, 0x04, 0x06, 0x0A, 0x0C, 0x0E, 0x10, 0x12, 0x14, 0x16, 0x18, 0x1A, 0x1C, 0x20};
  std::vector<std::uint16_t> defaults;
  for (auto i : mixer) defaults.push_back(codec.Peek(i));
  m.Advance(Ac97Codec::kVrefSettleNs);
  for (auto i : mixer) codec.Write(i, 0x0101);
  codec.Write(Ac97Codec::kPowerdown, Ac97Codec::kPr1Dac);
  codec.Write(Ac97Codec::kReset, 0);
  for (std::size_t k = 0; k < std::size(mixer); ++k) EXPECT_EQ(codec.Peek(mixer[k]), defaults[k]) << std::hex << int{mixer[k]};
  EXPECT_EQ(codec.Peek(Ac97Codec::kPowerdown) & Ac97Codec::kPowerdownControls, 0)
      << "the power-down controls return to their default too";
  EXPECT_EQ(codec.Peek(Ac97Codec::kPowerdown) & Ac97Codec::kDacReady, 0) << "the DAC settles anew";
  m.Advance(Ac97Codec::kDacSettleNs);
  EXPECT_EQ(codec.Peek(Ac97Codec::kPowerdown) & Ac97Codec::kDacReady, Ac97Codec::kDacReady);
}

TEST(Ac97CodecModel, EveryAccessIsTracedWithIndexAndValue) {
  sim::Machine m;
  Ac97Codec codec(m);
  m.Advance(5000);
  codec.Write(0x18, 0x0808);
  codec.Read(0x18);
  codec.Read(0x03);
  const auto& ev = m.trace.events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].op, sim::Op::kCodecWrite);
  EXPECT_EQ(ev[0].address, 0x18u);
  EXPECT_EQ(ev[0].value, 0x0808u);
  EXPECT_EQ(ev[0].t_ns, 5000u);
  EXPECT_EQ(ev[1].op, sim::Op::kCodecRead);
  EXPECT_EQ(ev[1].value, 0x0808u);
  EXPECT_EQ(ev[2].address, 0x03u);
  EXPECT_EQ(ev[2].value, 0u);
}

struct Block {
  const char* what;
  std::uint16_t control;  // power-down bits
  std::uint16_t ready;    // the ready bits they take away
  std::uint64_t settleNs;
};

// A ready bit reads 0 while its block is powered down and rises the block's settling time
// after the power-down bit is cleared. The ready bits ignore writes.
TEST(Ac97CodecModel, ReadyBitsFollowThePowerDownControlsAfterSettling) {
  const Block blocks[] = {
      {"ADC", Ac97Codec::kPr0Adc, Ac97Codec::kAdcReady, Ac97Codec::kAdcSettleNs},
      {"DAC", Ac97Codec::kPr1Dac, Ac97Codec::kDacReady, Ac97Codec::kDacSettleNs},
      {"mixer", Ac97Codec::kPr2Mixer, Ac97Codec::kMixerReady, Ac97Codec::kMixerSettleNs},
      // Everything else works from the reference voltage.
      {"Vref", Ac97Codec::kPr3Vref, 0x000F, Ac97Codec::kVrefSettleNs},
  };
  constexpr std::uint16_t kAllReady = 0x000F;
  for (const auto& b : blocks) {
    sim::Machine m;
    Ac97Codec codec(m);
    EXPECT_EQ(codec.Read(Ac97Codec::kPowerdown), 0u) << b.what << ": nothing has settled at the reset";
    m.Advance(Ac97Codec::kVrefSettleNs);
    EXPECT_EQ(codec.Read(Ac97Codec::kPowerdown), kAllReady) << b.what;
    codec.Write(Ac97Codec::kPowerdown, b.control);
    EXPECT_EQ(codec.Read(Ac97Codec::kPowerdown), (kAllReady & ~b.ready) | b.control) << b.what;
    codec.Write(Ac97Codec::kPowerdown, kAllReady);  // the status bits cannot be written
    EXPECT_EQ(codec.Read(Ac97Codec::kPowerdown), kAllReady & ~b.ready) << b.what << ": not settled yet";
    m.Advance(b.settleNs - 1);
    EXPECT_EQ(codec.Peek(Ac97Codec::kPowerdown) & b.ready, 0) << b.what;
    m.Advance(1);
    EXPECT_EQ(codec.Peek(Ac97Codec::kPowerdown), kAllReady) << b.what;
  }
}

TEST(Ac97CodecModel, ConvertersThatNeverReportReady) {
  sim::Machine m;
  Ac97Codec codec(m);
  codec.faults.dacNeverReady = true;
  m.Advance(1000000000);
  EXPECT_EQ(codec.Peek(Ac97Codec::kPowerdown), 0x000Du);
  codec.faults.dacNeverReady = false;
  codec.faults.adcNeverReady = true;
  EXPECT_EQ(codec.Peek(Ac97Codec::kPowerdown), 0x000Eu);
}

}  // namespace
