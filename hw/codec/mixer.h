// The AC97 mixer configuration and its application.
#pragma once

#include <cstddef>
#include <cstdint>

struct HW;

inline constexpr std::size_t kMixerNameField = 32;  // a name of up to 31 characters, zero-padded

struct MixerConfig {
  char recordSource[kMixerNameField];  // empty: recording muted
  std::uint32_t recordGain;            // gain code for both channels
  char outputPort[kMixerNameField];    // empty: every output muted
  std::uint32_t outputAttenuation;     // attenuation code
  std::uint32_t channelMode;           // 1 right only, 2 left only, 3 both
};

// Writes the record path, the output path and the fixed mixer settings of `config`, in that
// order, stopping at the first codec write that fails. Returns 0 or that write's status.
int ApplyMixerConfig(HW& hw, const MixerConfig& config);
