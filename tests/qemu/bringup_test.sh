#!/usr/bin/env bash
# The bring-up on QEMU's default PC machine: the scan finds the BIOS's one BIOS32 directory
# and the PCI BIOS entry, and since the machine has no function 1E3A:5D27 the run ends with
# status 1, no driver line after the scan's lines, and the runtime's verdict that no such
# controller is on the PCI bus. The title line names the rates the program received.
# (The expected addresses are those of QEMU 7.2's default BIOS, SeaBIOS 1.16.2.)
source "$(dirname "$0")/lib.sh"

expected="$HERE/expected/bringup-no-controller.txt"
require_accel
run default "$IMAGES/bringup.elf" &
run rates "$IMAGES/bringup.elf" 44100 22050 extra &
run ac97 --ac97 "$IMAGES/bringup.elf" 48000 &
wait
declare -A rates=([default]="capture default, playback default" [rates]="capture 44100, playback 22050, then extra"
                  [ac97]="capture 48000, playback default")
for name in default rates ac97; do
  expect_program_file "$name" "$expected"
  expect_status "$name" 1
  expect_verdict "$name" "Verdict: no controller 1E3A:5D27 on this PC's PCI bus (exit status 1)"
  want="bringup $VERSION_TEXT ${rates[$name]}; console ttyS0,115200"
  [ "$(cat "$WORK/$name.title")" = "$want" ] || fail "$name: title '$(cat "$WORK/$name.title")', expected '$want'"
done
finish
