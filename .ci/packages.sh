# The Debian packages that the build and every test need: the one list, sourced by .ci/run
# and ./run-tests. ensure_packages installs what is missing (as root, with apt-get) or, when
# it cannot, names every missing package in one line on standard error and returns 1.

# Host build and tests, sanitizers, fuzzers, static checks, the simulated PC's processor
# (unicorn), formatting, the pictures' converter, the text screen's picture (zlib and an 8x16
# console font).
bringup_packages=(cmake g++ libgtest-dev libgmock-dev libbenchmark-dev valgrind clang libclang-rt-14-dev
                  clang-tidy cppcheck librsvg2-bin libunicorn-dev pkg-config libfmt-dev zlib1g-dev psf-unifont)
# The PC build (32-bit multilib compiler), its runs under QEMU, its boot image (GRUB for BIOS
# PCs and for 64- and 32-bit UEFI PCs, the ISO and FAT tools, file to tell the loaders apart),
# Python 3 for reading the framebuffer back from a screen dump,
# the UEFI firmware its UEFI boots run on (OVMF, 64 and 32 bits), and the waveform viewer's
# converters. None of these needs its recommended extras (display front-ends, firmware for
# other machines).
bringup_packages_lean=(g++-multilib qemu-system-x86 grub-pc-bin grub-efi-amd64-bin grub-efi-ia32-bin grub-common
                       xorriso mtools file ovmf ovmf-ia32 python3 gtkwave)

missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || echo "$pkg"
  done
}

# What the host build alone needs (the first README command builds only bringup-sim).
bringup_sim_packages=(cmake g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libunicorn-dev libfmt-dev)

# ensure_packages: everything; ensure_packages_from LIST [LEAN_LIST]: the packages of the
# arrays named, the second one installed without its recommended extras.
ensure_packages() {
  ensure_packages_from bringup_packages bringup_packages_lean
}

ensure_packages_from() {
  local -n wanted=$1
  local empty=()
  if [ $# -gt 1 ]; then local -n wanted_lean=$2; else local -n wanted_lean=empty; fi
  local need need_lean
  mapfile -t need < <(missing_packages "${wanted[@]}")
  mapfile -t need_lean < <(missing_packages "${wanted_lean[@]}")
  [ "${#need[@]}" -eq 0 ] && [ "${#need_lean[@]}" -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "== installing missing packages: ${need[*]} ${need_lean[*]}" >&2
    {
      apt-get update -qq &&
        { [ "${#need[@]}" -eq 0 ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"; } &&
        { [ "${#need_lean[@]}" -eq 0 ] ||
          DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need_lean[@]}"; }
    } >&2 || true
    mapfile -t need < <(missing_packages "${wanted[@]}")
    mapfile -t need_lean < <(missing_packages "${wanted_lean[@]}")
    [ "${#need[@]}" -eq 0 ] && [ "${#need_lean[@]}" -eq 0 ] && return 0
    echo "missing packages (apt-get could not install them): ${need[*]} ${need_lean[*]}" >&2
    return 1
  fi
  echo "missing packages (run as root to install them): ${need[*]} ${need_lean[*]}" >&2
  return 1
}
