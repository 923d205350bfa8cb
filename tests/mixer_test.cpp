// SetupMixer's codec writes for the built-in configuration and for every path of the
// configuration tables, and the DAC and ADC power-up with their bounded ready waits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/adapter.h"
#include "hw/codec/mixer.h"
#include "hw/hw.h"
#include "support/controller_fixture.h"

namespace {

using sim::Ac97Codec;
using testing_support::CodecR;
using testing_support::CodecW;
using testing_support::ControllerRig;
using testing_support::Count;
using testing_support::R;
using testing_support::Script;
using testing_support::W;
using testing_support::Wait;
using Lines = std::vector<std::string>;

using testing_support::Append;

// The codec's side of the trace: every register access the codec saw, in order.
Lines CodecSide(const ControllerRig& rig, std::size_t from = 0) {
  Lines out;
  for (const auto& line : Script(rig, from)) {
    if (line.rfind("codec ", 0) == 0) out.push_back(line);
  }
  return out;
}

// The fixed settings that close every successful setup.
Lines FixedSettings() {
  return {CodecW(0x0A, 0x8000), CodecW(0x0C, 0x8008), CodecW(0x0E, 0x8008), CodecW(0x10, 0x8808),
          CodecW(0x12, 0x8808), CodecW(0x14, 0x8808), CodecW(0x16, 0x8808), CodecW(0x18, 0x0000),
          CodecW(0x20, 0x0000)};
}

class Mixer : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.BringUpAndClearTrace();
    adapter.hw = &rig.hw;
  }
  void TearDown() override { adapter.hw = nullptr; }  // the rig owns the HW

  ControllerRig rig;
  Adapter adapter;
};

TEST_F(Mixer, TheBuiltInConfigurationMakesItsFourteenWritesInOrder) {
  EXPECT_EQ(SetupMixer(adapter), kStatusOk);
  Lines expected = {CodecW(0x1A, 0x0404), CodecW(0x1C, 0x0000), CodecW(0x02, 0x0808), CodecW(0x04, 0x0808),
                    CodecW(0x06, 0x8000)};
  Append(expected, FixedSettings());
  EXPECT_EQ(CodecSide(rig), expected);

  // The same writes on the bus, each a complete codec write that finished at its first poll.
  Lines bus;
  for (const auto& line : Script(rig)) {
    if (line.rfind("codec ", 0) != 0) bus.push_back(line);
  }
  Lines expectedBus;
  const std::uint32_t writes[][2] = {{0x1A, 0x0404}, {0x1C, 0x0000}, {0x02, 0x0808}, {0x04, 0x0808}, {0x06, 0x8000},
                                     {0x0A, 0x8000}, {0x0C, 0x8008}, {0x0E, 0x8008}, {0x10, 0x8808}, {0x12, 0x8808},
                                     {0x14, 0x8808}, {0x16, 0x8808}, {0x18, 0x0000}, {0x20, 0x0000}};
  for (const auto& w : writes) Append(expectedBus, {W(0x46C, w[0]), W(0x470, w[1]), W(0x460, 0x0F), Wait(25), R(0x460, 0x07)});
  EXPECT_EQ(bus, expectedBus);

  EXPECT_EQ(rig.codec.Peek(Ac97Codec::kRecordSelect), 0x0404);
  EXPECT_EQ(rig.codec.Peek(Ac97Codec::kMasterVolume), 0x0808);
  EXPECT_EQ(rig.codec.Peek(Ac97Codec::kMonoVolume), 0x8000);
}

MixerConfig Config(const char* source, std::uint32_t gain, const char* port, std::uint32_t attenuation,
                   std::uint32_t mode) {
  MixerConfig c{};
  std::strncpy(c.recordSource, source, sizeof c.recordSource - 1);
  c.recordGain = gain;
  std::strncpy(c.outputPort, port, sizeof c.outputPort - 1);
  c.outputAttenuation = attenuation;
  c.channelMode = mode;
  return c;
}

struct ConfigCase {
  const char* what;
  MixerConfig config;
  Lines recordAndOutput;  // the codec writes before the fixed settings
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.what; }

class MixerPaths : public Mixer, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(MixerPaths, WriteTheirRowsThenTheFixedSettings) {
  const ConfigCase& c = GetParam();
  EXPECT_EQ(ApplyMixerConfig(rig.hw, c.config), kStatusOk);
  Lines expected = c.recordAndOutput;
  Append(expected, FixedSettings());
  EXPECT_EQ(CodecSide(rig), expected);
}

const Lines kLineOut0808 = {CodecW(0x02, 0x0808), CodecW(0x04, 0x0808), CodecW(0x06, 0x8000)};

INSTANTIATE_TEST_SUITE_P(
    Configurations, MixerPaths,
    ::testing::Values(
        ConfigCase{"empty_record_source_mutes_recording", Config("", 7, "LINE_OUT", 8, 3),
                   {CodecW(0x1C, 0x8000), CodecW(0x02, 0x0808), CodecW(0x04, 0x0808), CodecW(0x06, 0x8000)}},
        ConfigCase{"empty_output_port_mutes_every_output", Config("LINE_IN", 0, "", 8, 3),
                   {CodecW(0x1A, 0x0404), CodecW(0x1C, 0x0000), CodecW(0x02, 0x8000), CodecW(0x04, 0x8000),
                    CodecW(0x06, 0x8000)}},
        ConfigCase{"case_different_source_writes_no_record_select", Config("Line_In", 0, "LINE_OUT", 8, 3),
                   {CodecW(0x1C, 0x0000), CodecW(0x02, 0x0808), CodecW(0x04, 0x0808), CodecW(0x06, 0x8000)}},
        ConfigCase{"unknown_source_writes_no_record_select", Config("LINE", 3, "LINE_OUT", 8, 3),
                   {CodecW(0x1C, 0x0303), CodecW(0x02, 0x0808), CodecW(0x04, 0x0808), CodecW(0x06, 0x8000)}},
        ConfigCase{"mono_out_gets_the_attenuation_itself", Config("MIC", 0, "MONO_OUT", 8, 3),
                   {CodecW(0x1A, 0x0000), CodecW(0x1C, 0x0000), CodecW(0x02, 0x8000), CodecW(0x04, 0x8000),
                    CodecW(0x06, 0x0008)}},
        ConfigCase{"alt_line_out", Config("CD", 0, "ALT_LINE_OUT", 4, 3),
                   {CodecW(0x1A, 0x0101), CodecW(0x1C, 0x0000), CodecW(0x02, 0x8000), CodecW(0x04, 0x0404),
                    CodecW(0x06, 0x8000)}},
        ConfigCase{"channel_mode_1_right_only", Config("VIDEO", 0, "LINE_OUT", 8, 1),
                   {CodecW(0x1A, 0x0202), CodecW(0x1C, 0x0000), CodecW(0x02, 0x3F08), CodecW(0x04, 0x3F08),
                    CodecW(0x06, 0x8000)}},
        ConfigCase{"channel_mode_2_left_only", Config("AUX", 0, "LINE_OUT", 8, 2),
                   {CodecW(0x1A, 0x0303), CodecW(0x1C, 0x0000), CodecW(0x02, 0x083F), CodecW(0x04, 0x083F),
                    CodecW(0x06, 0x8000)}},
        ConfigCase{"one_letter_names_are_not_empty", Config("X", 5, "Y", 8, 3), {CodecW(0x1C, 0x0505)}},
        ConfigCase{"unknown_port_writes_no_output", Config("STEREO_MIX", 2, "HEADPHONE", 8, 3),
                   {CodecW(0x1A, 0x0505), CodecW(0x1C, 0x0202)}},
        ConfigCase{"channel_mode_0_mutes_every_output", Config("MONO_MIX", 0, "LINE_OUT", 8, 0),
                   {CodecW(0x1A, 0x0606), CodecW(0x1C, 0x0000), CodecW(0x02, 0x8000), CodecW(0x04, 0x8000),
                    CodecW(0x06, 0x8000)}},
        ConfigCase{"channel_mode_4_mutes_every_output", Config("PHONE", 15, "MONO_OUT", 8, 4),
                   {CodecW(0x1A, 0x0707), CodecW(0x1C, 0x0F0F), CodecW(0x02, 0x8000), CodecW(0x04, 0x8000),
                    CodecW(0x06, 0x8000)}}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.what); });

// The Nth codec write stays busy: its status comes back and nothing more is written; the
// writes before it are in effect, the later registers keep their values.
TEST(MixerFailure, StopsAtTheFirstFailedWrite) {
  Lines all = {CodecW(0x1A, 0x0404), CodecW(0x1C, 0x0000), CodecW(0x02, 0x0808), CodecW(0x04, 0x0808),
               CodecW(0x06, 0x8000)};
  Append(all, FixedSettings());
  for (std::size_t n = 1; n <= all.size(); ++n) {
    ControllerRig rig;
    rig.BringUpAndClearTrace();
    Adapter adapter;
    adapter.hw = &rig.hw;
    rig.controller.faults.codecBusyStuckFrom = rig.controller.codecAccesses() + static_cast<std::uint32_t>(n);
    EXPECT_EQ(SetupMixer(adapter), kStatusFailed) << "write " << n;
    adapter.hw = nullptr;
    EXPECT_EQ(CodecSide(rig), Lines(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n - 1))) << "write " << n;
    const Lines s = Script(rig);
    ASSERT_GE(s.size(), 21u);
    Lines polls;
    for (int i = 0; i < 10; ++i) Append(polls, {Wait(25), R(0x460, 0x0F)});
    EXPECT_EQ(s[s.size() - 21], W(0x460, 0x0F)) << "write " << n;
    EXPECT_EQ(Lines(s.end() - 20, s.end()), polls) << "write " << n;
    EXPECT_EQ(Count(s, W(0x460, 0x0F)), n) << "write " << n;
  }
  // With the third write failing, the first two are in effect and the master volume is not.
  ControllerRig rig;
  rig.BringUpAndClearTrace();
  MixerConfig config{};
  std::strcpy(config.recordSource, "LINE_IN");
  std::strcpy(config.outputPort, "LINE_OUT");
  config.outputAttenuation = 8;
  config.channelMode = 3;
  rig.controller.faults.codecBusyStuckFrom = rig.controller.codecAccesses() + 3;
  EXPECT_EQ(ApplyMixerConfig(rig.hw, config), kStatusFailed);
  EXPECT_EQ(rig.codec.Peek(Ac97Codec::kRecordSelect), 0x0404);
  EXPECT_EQ(rig.codec.Peek(Ac97Codec::kRecordGain), 0x0000);
  EXPECT_EQ(rig.codec.Peek(Ac97Codec::kMasterVolume), 0x8000);
}

struct PowerUpCase {
  const char* what;
  int (HW::*op)();
  std::uint16_t powerDown;  // the control it clears
  std::uint16_t ready;      // the bit it waits for
  bool Ac97Codec::Faults::*neverReady;
  Lines after;              // the codec writes after the wait
};

void PrintTo(const PowerUpCase& c, std::ostream* os) { *os << c.what; }

class PowerUp : public Mixer, public ::testing::WithParamInterface<PowerUpCase> {};

const PowerUpCase kPowerUps[] = {
    {"dac", &HW::PowerUpDac, Ac97Codec::kPr1Dac, Ac97Codec::kDacReady, &Ac97Codec::Faults::dacNeverReady,
     {CodecW(0x18, 0x0808)}},
    {"adc", &HW::PowerUpAdc, Ac97Codec::kPr0Adc, Ac97Codec::kAdcReady, &Ac97Codec::Faults::adcNeverReady, {}},
};

// A converter that is already up: one read, the write-back with its control cleared, one wait
// and one reading that shows it ready.
TEST_P(PowerUp, ClearsItsControlAndSeesTheConverterReady) {
  const PowerUpCase& c = GetParam();
  const std::uint16_t before = rig.codec.Peek(Ac97Codec::kPowerdown);
  ASSERT_EQ(before, 0x000F) << "everything powered and settled after the bring-up";
  EXPECT_EQ((rig.hw.*c.op)(), kStatusOk);
  Lines expected = {CodecR(0x26, 0x000F), CodecW(0x26, 0x000F), CodecR(0x26, 0x000F)};
  Append(expected, c.after);
  EXPECT_EQ(CodecSide(rig), expected);
  EXPECT_EQ(Count(Script(rig), Wait(125)), 1u);
}

// The muting paths (no record source, no output port) stop at their failed write as well.
TEST(MixerFailure, TheMutingPathsStopAtTheirFailedWrite) {
  const MixerConfig config = Config("", 0, "", 8, 3);
  std::size_t writes = 0;
  {
    ControllerRig rig;
    rig.BringUpAndClearTrace();
    ASSERT_EQ(ApplyMixerConfig(rig.hw, config), kStatusOk);
    writes = CodecSide(rig).size();
    ASSERT_EQ(writes, 4u + FixedSettings().size()) << "the record gain and three outputs muted, then the fixed settings";
  }
  for (std::size_t n = 1; n <= writes; ++n) {
    ControllerRig rig;
    rig.BringUpAndClearTrace();
    rig.controller.faults.codecBusyStuckFrom = rig.controller.codecAccesses() + static_cast<std::uint32_t>(n);
    EXPECT_EQ(ApplyMixerConfig(rig.hw, config), kStatusFailed) << "write " << n;
    EXPECT_EQ(CodecSide(rig).size(), n - 1) << "write " << n;
  }
}

// With the timer read about four times a count, the wait shows its own length to the count.
TEST_P(PowerUp, ItsWaitLastsItsOwnTargetToTheCount) {
  const PowerUpCase& c = GetParam();
  rig.machine.portInNs = testing_support::kFastPortInNs;
  (rig.hw.*c.op)();
  EXPECT_EQ(Count(Script(rig), Wait(125)), 1u);
}

// A converter that was powered down: the write-back clears only its own control (the other
// converter stays down), and the wait goes on until the converter has settled.
TEST_P(PowerUp, WaitsForAPoweredDownConverterToSettle) {
  const PowerUpCase& c = GetParam();
  rig.codec.Write(Ac97Codec::kPowerdown, Ac97Codec::kPr0Adc | Ac97Codec::kPr1Dac);
  rig.machine.trace.Clear();
  const std::uint16_t down = rig.codec.Peek(Ac97Codec::kPowerdown);
  (rig.hw.*c.op)();

  const Lines side = CodecSide(rig);
  ASSERT_GE(side.size(), 3u);
  EXPECT_EQ(side[0], CodecR(0x26, down));
  const std::uint16_t written = down & 0xFFFF & ~c.powerDown;
  EXPECT_EQ(side[1], CodecW(0x26, written));
  const std::size_t polls = side.size() - 2 - c.after.size();
  EXPECT_GE(polls, 2u);
  EXPECT_LT(polls, 32u);
  for (std::size_t i = 0; i + 1 < polls; ++i) EXPECT_EQ(side[2 + i], CodecR(0x26, written)) << "poll " << i;
  EXPECT_EQ(side[1 + polls], CodecR(0x26, written | c.ready));
  EXPECT_EQ(Lines(side.end() - static_cast<std::ptrdiff_t>(c.after.size()), side.end()), c.after);
  EXPECT_EQ(Count(Script(rig), Wait(125)), polls);
}

// The read-data register carries the echoed register index above the 16 data bits: the
// write-back sends the register's 16 bits only, so the write-data register's reserved upper
// half stays clear and the controller sees nothing to report.
TEST_P(PowerUp, WritesBackTheRegistersSixteenBitsOnly) {
  const PowerUpCase& c = GetParam();
  (rig.hw.*c.op)();
  const Lines s = Script(rig);
  const std::uint16_t powered = rig.codec.Peek(Ac97Codec::kPowerdown);
  EXPECT_GE(Count(s, R(0x47C, (0x26u << 16) | powered)), 2u) << "the first read and the poll return the whole word";
  EXPECT_EQ(Count(s, W(0x470, powered)), 1u) << "the write-back: 16 bits";
  EXPECT_TRUE(rig.machine.violations().empty());
}

// The write-back clears the converter's own control and keeps every other, the external
// amplifier's (bit 15) included.
TEST_P(PowerUp, TheWriteBackKeepsEveryOtherControl) {
  const PowerUpCase& c = GetParam();
  constexpr std::uint16_t kExternalAmplifierOff = 0x8000;
  rig.codec.Write(Ac97Codec::kPowerdown, kExternalAmplifierOff | c.powerDown);
  rig.machine.trace.Clear();
  const std::uint16_t down = rig.codec.Peek(Ac97Codec::kPowerdown);
  ASSERT_NE(down & kExternalAmplifierOff, 0) << "the codec model holds bit 15";
  (rig.hw.*c.op)();
  const Lines side = CodecSide(rig);
  ASSERT_GE(side.size(), 2u);
  EXPECT_EQ(side[1], CodecW(0x26, down & ~c.powerDown));
}

// A converter that never reports ready costs the 32 waits of 125 us and no more; the DAC's
// PCM Out Volume write follows all the same.
TEST_P(PowerUp, GivesUpAfterThirtyTwoWaitsWhenTheConverterNeverReportsReady) {
  const PowerUpCase& c = GetParam();
  rig.codec.faults.*c.neverReady = true;
  const std::uint64_t start = rig.machine.now();
  (rig.hw.*c.op)();
  const std::uint64_t took = rig.machine.now() - start;

  const Lines side = CodecSide(rig);
  const std::uint16_t notReady = 0x000F & ~c.ready;
  Lines expected = {CodecR(0x26, notReady), CodecW(0x26, notReady)};
  for (int i = 0; i < 32; ++i) expected.push_back(CodecR(0x26, notReady));
  Append(expected, c.after);
  EXPECT_EQ(side, expected);
  EXPECT_EQ(Count(Script(rig), Wait(125)), 32u);
  EXPECT_GE(took, 32u * 125000u);
  EXPECT_LT(took, 32u * 125000u + 34u * 100000u) << "the bound plus the codec accesses";
}

// The first read fails: no value to write back, so no write to 26h; the wait still runs, and
// the DAC's PCM Out Volume write still follows.
TEST_P(PowerUp, SkipsTheWriteBackWhenTheFirstReadFails) {
  const PowerUpCase& c = GetParam();
  rig.controller.faults.readDataNever = true;
  (rig.hw.*c.op)();
  EXPECT_EQ(CodecSide(rig), c.after);
  const Lines s = Script(rig);
  EXPECT_EQ(Count(s, W(0x46C, 0x26)), 33u) << "the first read and the 32 polls";
  EXPECT_EQ(Count(s, W(0x460, 0x0F)), c.after.size()) << "no write to 26h";
}

INSTANTIATE_TEST_SUITE_P(Converters, PowerUp, ::testing::ValuesIn(kPowerUps),
                         [](const ::testing::TestParamInfo<PowerUpCase>& info) { return std::string(info.param.what); });

}  // namespace
