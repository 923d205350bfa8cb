// The controller's codec command interface in the register window, shared by the link
// bring-up (which raises the link through the control register and waits for Codec Ready)
// and the codec register access.
#pragma once

#include <cstdint>

namespace codec_interface {

inline constexpr std::uint32_t kControl = 0x460;    // link control bits, command, busy
inline constexpr std::uint32_t kStatus = 0x464;     // Codec Ready, read data arrived
inline constexpr std::uint32_t kAddress = 0x46C;    // codec register index of the access
inline constexpr std::uint32_t kWriteData = 0x470;  // value of a write, 0 for a read
inline constexpr std::uint32_t kReadData = 0x47C;   // value returned by a read

// Control register: bits 0 to 2 are the link control bits that Initialize raises and every
// command keeps set; bit 3 starts a transfer and reads 1 while it is in progress; bit 4 makes
// the transfer a read.
inline constexpr std::uint32_t kControlLinkBits = 0x7;
inline constexpr std::uint32_t kControlBusy = 0x8;
inline constexpr std::uint32_t kControlRead = 0x10;
inline constexpr std::uint32_t kCommandWrite = kControlLinkBits | kControlBusy;                 // 0x0F
inline constexpr std::uint32_t kCommandRead = kControlLinkBits | kControlBusy | kControlRead;   // 0x1F

// Status register.
inline constexpr std::uint32_t kStatusCodecReady = 0x1;
inline constexpr std::uint32_t kStatusReadDataArrived = 0x2;

}  // namespace codec_interface
