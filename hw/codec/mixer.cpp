// Codec converter power-up and the mixer setup.
#include "hw/codec/mixer.h"

#include <cstring>

#include "driver/adapter.h"
#include "hw/hw.h"
#include "hw/wait_for_bits.h"

namespace {

// AC97 codec registers, reached at kCodecRegisterBase + index.
constexpr std::uint32_t kMasterVolume = 0x02;
constexpr std::uint32_t kAltLineOutVolume = 0x04;
constexpr std::uint32_t kMonoVolume = 0x06;
constexpr std::uint32_t kPcBeepVolume = 0x0A;
constexpr std::uint32_t kPhoneVolume = 0x0C;
constexpr std::uint32_t kMicVolume = 0x0E;
constexpr std::uint32_t kLineInVolume = 0x10;
constexpr std::uint32_t kCdVolume = 0x12;
constexpr std::uint32_t kVideoVolume = 0x14;
constexpr std::uint32_t kAuxVolume = 0x16;
constexpr std::uint32_t kPcmOutVolume = 0x18;
constexpr std::uint32_t kRecordSelect = 0x1A;
constexpr std::uint32_t kRecordGain = 0x1C;
constexpr std::uint32_t kGeneralPurpose = 0x20;
constexpr std::uint32_t kPowerdown = 0x26;

constexpr std::uint32_t kMute = 0x8000;  // bit 15 of every volume register
constexpr unsigned kLeftShift = 8;       // left field in bits 8 and up, right in bits 0 and up
constexpr std::uint32_t kFieldMax = 0x3F;  // the largest attenuation a stereo field holds

// Powerdown Control/Status: PR0 powers the ADCs down, PR1 the DACs; bits 0 and 1 report them
// ready. The write-back keeps the register's 16 bits less the one control.
constexpr std::uint32_t kRegisterBits = 0xFFFF;
constexpr std::uint32_t kAdcPowerDown = 0x0100;
constexpr std::uint32_t kDacPowerDown = 0x0200;
constexpr std::uint32_t kAdcReady = 0x0001;
constexpr std::uint32_t kDacReady = 0x0002;
constexpr std::uint32_t kReadyPolls = 32;
constexpr std::uint32_t kReadyPollUs = 125;
constexpr std::uint32_t kPcmOutAfterPowerUp = 0x0808;

int ReadCodecRegister(HW& hw, std::uint32_t index, std::uint32_t& value) {
  return hw.ReadRegister(kCodecRegisterBase + index, value);
}

int WriteCodecRegister(HW& hw, std::uint32_t index, std::uint32_t value) {
  return hw.WriteRegister(kCodecRegisterBase + index, value);
}

// Clears one power-down control and waits, within the bound, for the block's ready bit. A
// first read that fails leaves no value to write back: the write is skipped rather than
// putting garbage into the register.
void PowerUp(HW& hw, std::uint32_t powerDownBit, std::uint32_t readyBit) {
  std::uint32_t value = 0;
  if (ReadCodecRegister(hw, kPowerdown, value) == kStatusOk) {
    WriteCodecRegister(hw, kPowerdown, value & (kRegisterBits & ~powerDownBit));
  }
  WaitForBits(hw, &HW::ReadRegister, kCodecRegisterBase + kPowerdown, readyBit, readyBit, kReadyPolls, kReadyPollUs);
}

struct RecordSource {
  const char* name;
  std::uint32_t select;  // the same source for both channels
};

constexpr RecordSource kRecordSources[] = {
    {"MIC", 0x0000},        {"CD", 0x0101},         {"VIDEO", 0x0202},    {"AUX", 0x0303},
    {"LINE_IN", 0x0404},    {"STEREO_MIX", 0x0505}, {"MONO_MIX", 0x0606}, {"PHONE", 0x0707},
};

// What an output port writes to one output register.
enum class Output : std::uint8_t { kMuted, kVolumeWord, kAttenuation };

struct OutputPort {
  const char* name;
  Output master;
  Output altLineOut;
  Output mono;
};

constexpr OutputPort kOutputPorts[] = {
    {"LINE_OUT", Output::kVolumeWord, Output::kVolumeWord, Output::kMuted},
    {"ALT_LINE_OUT", Output::kMuted, Output::kVolumeWord, Output::kMuted},
    {"MONO_OUT", Output::kMuted, Output::kMuted, Output::kAttenuation},
};

constexpr std::uint32_t kOutputRegisters[] = {kMasterVolume, kAltLineOutVolume, kMonoVolume};

constexpr std::uint32_t kChannelRightOnly = 1;
constexpr std::uint32_t kChannelLeftOnly = 2;
constexpr std::uint32_t kChannelBoth = 3;

struct Setting {
  std::uint32_t index;
  std::uint32_t value;
};

// Every other mixer register, written last: PC beep and the analog inputs muted (at 0 dB),
// PCM Out unmuted at its highest gain, no special mixer paths.
constexpr Setting kFixedSettings[] = {
    {kPcBeepVolume, 0x8000}, {kPhoneVolume, 0x8008}, {kMicVolume, 0x8008},   {kLineInVolume, 0x8808},
    {kCdVolume, 0x8808},     {kVideoVolume, 0x8808}, {kAuxVolume, 0x8808},   {kPcmOutVolume, 0x0000},
    {kGeneralPurpose, 0x0000},
};

bool IsEmpty(const char* name) { return name[0] == '\0'; }

bool SameName(const char* field, const char* name) { return std::strncmp(field, name, kMixerNameField) == 0; }

}  // namespace

int HW::PowerUpDac() {
  PowerUp(*this, kDacPowerDown, kDacReady);
  WriteCodecRegister(*this, kPcmOutVolume, kPcmOutAfterPowerUp);
  return kStatusOk;
}

int HW::PowerUpAdc() {
  PowerUp(*this, kAdcPowerDown, kAdcReady);
  return kStatusOk;
}

int ApplyMixerConfig(HW& hw, const MixerConfig& config) {
  int status = kStatusOk;

  if (IsEmpty(config.recordSource)) {
    status = WriteCodecRegister(hw, kRecordGain, kMute);
    if (status != kStatusOk) return status;
  } else {
    for (const auto& source : kRecordSources) {
      if (!SameName(config.recordSource, source.name)) continue;
      status = WriteCodecRegister(hw, kRecordSelect, source.select);
      if (status != kStatusOk) return status;
      break;
    }
    status = WriteCodecRegister(hw, kRecordGain, (config.recordGain << kLeftShift) | config.recordGain);
    if (status != kStatusOk) return status;
  }

  const std::uint32_t a = config.outputAttenuation;
  const bool validMode = config.channelMode == kChannelRightOnly || config.channelMode == kChannelLeftOnly ||
                         config.channelMode == kChannelBoth;
  if (IsEmpty(config.outputPort) || !validMode) {
    // No port, or no volume word to give it: every output muted.
    for (std::uint32_t index : kOutputRegisters) {
      status = WriteCodecRegister(hw, index, kMute);
      if (status != kStatusOk) return status;
    }
  } else {
    std::uint32_t volume = (a << kLeftShift) | a;
    if (config.channelMode == kChannelRightOnly) volume = (kFieldMax << kLeftShift) | a;
    if (config.channelMode == kChannelLeftOnly) volume = (a << kLeftShift) | kFieldMax;
    for (const auto& port : kOutputPorts) {
      if (!SameName(config.outputPort, port.name)) continue;
      const auto value = [&](Output o) {
        return o == Output::kVolumeWord ? volume : o == Output::kAttenuation ? a : kMute;
      };
      const Setting writes[] = {
          {kMasterVolume, value(port.master)}, {kAltLineOutVolume, value(port.altLineOut)}, {kMonoVolume, value(port.mono)}};
      for (const auto& w : writes) {
        status = WriteCodecRegister(hw, w.index, w.value);
        if (status != kStatusOk) return status;
      }
      break;
    }
  }

  for (const auto& setting : kFixedSettings) {
    status = WriteCodecRegister(hw, setting.index, setting.value);
    if (status != kStatusOk) return status;
  }
  return kStatusOk;
}

int SetupMixer(Adapter& adapter) {
  static constexpr MixerConfig kRecordLineInPlayLineOut = {"LINE_IN", 0, "LINE_OUT", 8, 3};
  return ApplyMixerConfig(*adapter.hw, kRecordLineInPlayLineOut);
}
