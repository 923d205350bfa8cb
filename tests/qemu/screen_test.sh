#!/usr/bin/env bash
# The text screen under QEMU's VGA, read back through QEMU's monitor: what pc-selftest's
# screen part prints, as a terminal shows it, with the hardware cursor where the text ends,
# and the end line of a machine without the exit device; and the same runtime on the VGA set
# up as a monochrome adapter (mode 7 in the BIOS data area, CRTC at 3B4h, text at B0000h),
# its colours shown as a monochrome adapter shows them.
source "$(dirname "$0")/lib.sh"
require_accel

boot_screen screen 60 -kernel "$IMAGES/pc-selftest.elf" -append "screen" &
SCREEN_BASE=0xb0000 boot_screen mono 60 -kernel "$IMAGES/pc-selftest.elf" -append "mono" &
wait
printf 'mono\nreverse\nbright\ncursor=3,0\nexit status 0; halted.\n' >"$WORK/mono.want"
for ((i = 5; i < 25; i++)); do echo; done >>"$WORK/mono.want"
cmp -s "$WORK/mono.screen" "$WORK/mono.want" || { fail "mono: the monochrome screen differs"; diff "$WORK/mono.want" "$WORK/mono.screen" >&2 || true; }
# Normal, reverse (a coloured background), bright (a bright foreground).
for row_attribute in 0:07 1:70 2:0f; do
  got=$(od -An -tx1 -j $((${row_attribute%:*} * 160 + 1)) -N1 "$WORK/mono.vga" | tr -d ' ')
  [ "$got" = "${row_attribute#*:}" ] || fail "mono: row ${row_attribute%:*} attribute $got, expected ${row_attribute#*:}"
done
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
