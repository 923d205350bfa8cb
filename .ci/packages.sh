# The Debian packages that the build and every test need: the one list, sourced by .ci/run
# and ./run-tests. ensure_packages installs what is missing (as root, with apt-get) or, when
# it cannot, names every missing package in one line on standard error and returns 1.

# Host build and tests, sanitizers, fuzzers, static checks, the simulated PC's processor
# (unicorn), formatting, the pictures' converter.
bringup_packages=(cmake g++ libgtest-dev libgmock-dev libbenchmark-dev valgrind clang libclang-rt-14-dev
                  clang-tidy cppcheck librsvg2-bin libunicorn-dev pkg-config libfmt-dev)
# The PC build (32-bit multilib compiler), its runs under QEMU, its boot image (GRUB for BIOS
# PCs, with the ISO and FAT tools grub-mkrescue uses), and the waveform viewer's converters.
# None of these needs its recommended extras (display front-ends, firmware for other machines).
bringup_packages_lean=(g++-multilib qemu-system-x86 grub-pc-bin grub-common xorriso mtools gtkwave)

missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || echo "$pkg"
  done
}

ensure_packages() {
  local need need_lean
  mapfile -t need < <(missing_packages "${bringup_packages[@]}")
  mapfile -t need_lean < <(missing_packages "${bringup_packages_lean[@]}")
  [ "${#need[@]}" -eq 0 ] && [ "${#need_lean[@]}" -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "== installing missing packages: ${need[*]} ${need_lean[*]}" >&2
    {
      apt-get update -qq &&
        { [ "${#need[@]}" -eq 0 ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"; } &&
        { [ "${#need_lean[@]}" -eq 0 ] ||
          DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need_lean[@]}"; }
    } >&2 || true
    mapfile -t need < <(missing_packages "${bringup_packages[@]}")
    mapfile -t need_lean < <(missing_packages "${bringup_packages_lean[@]}")
    [ "${#need[@]}" -eq 0 ] && [ "${#need_lean[@]}" -eq 0 ] && return 0
    echo "missing packages (apt-get could not install them): ${need[*]} ${need_lean[*]}" >&2
    return 1
  fi
  echo "missing packages (run as root to install them): ${need[*]} ${need_lean[*]}" >&2
  return 1
}
