#!/usr/bin/env bash
# The bring-up on QEMU's default PC machine: the scan finds the BIOS's one BIOS32 directory
# and the PCI BIOS entry, and since the machine has no function 1E3A:5D27 the run ends with
# status 1 and no driver line after the scan's lines.
# (The expected addresses are those of QEMU 7.2's default BIOS, SeaBIOS 1.16.2.)
source "$(dirname "$0")/lib.sh"

expected="$HERE/expected/bringup-no-controller.txt"
require_accel
run default "$IMAGES/bringup.elf" &
run rates "$IMAGES/bringup.elf" 44100 22050 extra &
run ac97 --ac97 "$IMAGES/bringup.elf" 48000 &
wait
for name in default rates ac97; do
  expect_output_file "$name" "$expected"
  expect_status "$name" 1
done
finish
