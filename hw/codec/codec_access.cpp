// AC97 codec register access through the controller's codec command interface.
#include "hw/codec/codec_interface.h"
#include "hw/hw.h"
#include "hw/wait_for_bits.h"

namespace {

using namespace codec_interface;

// A transfer takes an AC-link frame or two (20.8 us each); ten polls 25 us apart cover it.
constexpr std::uint32_t kPolls = 10;
constexpr std::uint32_t kPollDelayUs = 25;

}  // namespace

int HW::ReadCodec(std::uint32_t offset, std::uint32_t& value) {
  // The data flag stays set until the read-data register is read: reading it first clears a
  // flag left over from an earlier read, so the flag tested below belongs to this read.
  std::uint32_t discarded = 0;
  ReadRegister(kReadData, discarded);
  WriteRegister(kAddress, offset - kCodecRegisterBase);
  WriteRegister(kWriteData, 0);
  WriteRegister(kControl, kCommandRead);

  const std::uint32_t control = WaitForBits(*this, &HW::ReadRegister, kControl, kControlBusy, 0, kPolls, kPollDelayUs);
  if ((control & kControlBusy) != 0) return kStatusFailed;

  // The codec answers in a later frame than the one that carried the command.
  std::uint32_t status = 0;
  for (std::uint32_t poll = 0; poll < kPolls; ++poll) {
    ReadRegister(kStatus, status);
    if ((status & kStatusReadDataArrived) != 0) break;
    DelayMicroseconds(kPollDelayUs);
  }
  if ((status & kStatusReadDataArrived) == 0) return kStatusFailed;

  ReadRegister(kReadData, value);
  return kStatusOk;
}

int HW::WriteCodec(std::uint32_t offset, std::uint32_t value) {
  WriteRegister(kAddress, offset - kCodecRegisterBase);
  WriteRegister(kWriteData, value);
  WriteRegister(kControl, kCommandWrite);

  const std::uint32_t control = WaitForBits(*this, &HW::ReadRegister, kControl, kControlBusy, 0, kPolls, kPollDelayUs);
  return (control & kControlBusy) != 0 ? kStatusFailed : kStatusOk;
}
