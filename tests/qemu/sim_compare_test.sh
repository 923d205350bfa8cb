#!/usr/bin/env bash
# The probes under QEMU and, through the PC image runner of bringup-sim --image, on the
# simulated PC laid out as QEMU's machine with its AC97 function (the host build's
# tests/image-on-qemu-machine): for the host bridge 8086:1237 and the AC97 function 8086:2415
# every line of pci-probe is equal, routing included, and so is every line of bios-probe
# but those listed below.
source "$(dirname "$0")/lib.sh"

sim="$IMAGES/../host/tests/image-on-qemu-machine"
if [ ! -x "$sim" ]; then
  echo "FAIL: $sim is missing: build the host preset first" >&2
  exit 1
fi

# Lines that cannot agree, with the reason:
# - routing_low_word_before/after: the word of conventional memory at the low 16 bits of
#   the routing buffer's address, whatever QEMU's BIOS and loader left there; the simulated
#   PC's RAM starts zeroed. What matters, that the BIOS wrote nothing there, is compared as
#   before = after on each machine.
known_differences='^routing_low_word_(before|after)='

compare() {
  local name=$1 image=$2
  shift 2
  run "qemu_$name" --ac97 "$IMAGES/$image" "$@"
  local rc=0
  "$sim" "$IMAGES/$image" "$@" >"$WORK/sim_$name.out" || rc=$?
  echo "$rc" >"$WORK/sim_$name.rc"
  expect_status "qemu_$name" 0
  expect_status "sim_$name" 0
  if ! diff <(grep -Ev "$known_differences" "$WORK/qemu_$name.out") \
            <(grep -Ev "$known_differences" "$WORK/sim_$name.out") >&2; then
    fail "$name: the simulated PC's lines differ from QEMU's (above: < QEMU, > simulated PC)"
  fi
  local side
  for side in qemu sim; do
    if grep -q '^routing_low_word_before=' "$WORK/${side}_$name.out"; then
      expect_same "${side}_$name" routing_low_word_before "${side}_$name" routing_low_word_after
    fi
  done
}

compare bridge pci-probe.elf 8086 1237
compare ac97 pci-probe.elf 8086 2415
compare bios bios-probe.elf
finish
