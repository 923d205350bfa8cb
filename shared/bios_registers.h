// The register set of a BIOS call, as the caller and the BIOS see it: a plain record that the
// platform's door (platform/platform.h) and the simulated BIOS (sim/) both use, so that
// neither includes the other.
#pragma once

#include <cstdint>

namespace shared {

// The caller fills the inputs; the call replaces every field with what the BIOS left in it,
// and sets `carry` from the carry flag on return.
struct BiosRegisters {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
  std::uint32_t esi = 0;
  std::uint32_t edi = 0;
  // Data segment selectors for the call. 0 means the caller's own flat data selector; a BIOS
  // function that needs its own segment gets the platform's BiosDataSelector() in ds.
  std::uint16_t ds = 0;
  std::uint16_t es = 0;
  bool carry = false;
};

}  // namespace shared
