#!/usr/bin/env bash
# The text screen under QEMU's VGA, read back through QEMU's monitor: what pc-selftest's
# screen part prints, as a terminal shows it, with the hardware cursor where the text ends,
# and the end line of a machine without the exit device.
source "$(dirname "$0")/lib.sh"
require_accel

boot_screen screen 60 -kernel "$IMAGES/pc-selftest.elf" -append "screen"
{
  for i in $(seq 8 20); do echo "line $i"; done
  printf 'a       b       c\n1234567 x\n12345678        x\nXYcdef\nabZ\n'
  printf 'w%.0s' $(seq 80); echo
  printf 'wwwww\n'
  printf 'x%.0s' $(seq 80); echo
  printf 'end\ncursor=24,3\nexit status 0; halted.\n\n'
} >"$WORK/screen.want"
if ! cmp -s "$WORK/screen.screen" "$WORK/screen.want"; then
  fail "the screen differs"
  diff "$WORK/screen.want" "$WORK/screen.screen" >&2 || true
fi
# COM1 carries the program's bytes as they were printed, each line end as CR LF, and no end
# line.
grep -aq $'^abcdef\rXY\r$' "$WORK/screen.serial" || fail "COM1 lacks the carriage-return row as printed"
if grep -aq 'exit status' "$WORK/screen.serial"; then fail "COM1 carries the screen's end line"; fi
finish
