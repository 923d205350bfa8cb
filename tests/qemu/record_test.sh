#!/usr/bin/env bash
# The access record under QEMU (no controller on its PC): on its default processor (with a time
# stamp counter) and on an i486 (none), the record after the output holds the BIOS32 scan, the
# directory call and the failed find (PCI BIOS B102h: carry, 86h device not found), ends with
# the program's status, and bringup-sim --compare says that the card and the model part at
# OpenPciDevice, with exit status 1. The host build's bringup-sim is BRINGUP_SIM (default: the
# host preset's build beside this one).
source "$(dirname "$0")/lib.sh"

sim=${BRINGUP_SIM:-$IMAGES/../host/tools/bringup-sim}
[ -x "$sim" ] || { echo "no bringup-sim at $sim (build the host preset first)"; exit 1; }
bringup="$IMAGES/bringup.elf"
run plain "$bringup" &
run pentium2 "$bringup" record=serial &
run i486 --cpu 486 "$bringup" record=serial &
wait

delimiter='-- the access record follows (JSON Lines) --'
for name in pentium2 i486; do
  expect_status "$name" 1
  out="$WORK/$name.out"
  # The program's output first, unchanged; the record after its delimiter line.
  head -c "$(stat -c %s "$WORK/plain.out")" "$out" | cmp -s - "$WORK/plain.out" || fail "$name: the output does not come first"
  grep -qxF -- "$delimiter" "$out" || fail "$name: no delimiter line"
  record=$(sed -n "/^$delimiter\$/,\$p" "$out")
  grep -q '"op":"bios.read8.run","address":917504' <<<"$record" || fail "$name: no BIOS scan from E0000h"
  grep -q '"op":"bios.farcall","entry":1036908,"in":{"eax":1229148196' <<<"$record" || fail "$name: no directory call"
  # B102h find device for 5D27h/1E3Ah, answered with carry and AH 86h.
  grep -Eq '"op":"bios.farcall","entry":1036746,"in":\{"eax":45314,"ebx":0,"ecx":23847,"edx":7738,.*"out":\{"eax":34306,.*"carry":true' <<<"$record" ||
    fail "$name: no failed find"
  grep -q '"op":"step.end","step":"OpenPciDevice","result":1' <<<"$record" || fail "$name: OpenPciDevice did not fail"
  grep -qx '{"op":"record.end","status":1,"lost":0}' <<<"$record" || fail "$name: no end line with status 1"
  rc=0
  "$sim" --compare "$out" --compare-json "$WORK/$name.json" >"$WORK/$name.cmp" 2>&1 || rc=$?
  [ "$rc" = 1 ] || fail "$name: --compare exit status $rc, expected 1: $(cat "$WORK/$name.cmp")"
  # They part at the find itself, not at the scan: QEMU's BIOS bytes are its own, but its scan
  # stops where the model's does.
  tail -n 1 "$WORK/$name.cmp" |
    grep -q '^the card and the model part at OpenPciDevice: at its [0-9]*th access, the model called the BIOS at 0xfd1ca with eax=0000b102 .*carry set (device not found: no function 1e3a:5d27 on that PC)$' ||
    fail "$name: $(tail -n 1 "$WORK/$name.cmp")"
  grep -q '"parted_at":"OpenPciDevice"' "$WORK/$name.json" || fail "$name: the JSON does not name OpenPciDevice"
done
# The default processor has a time stamp counter: every operation has its time; the i486 none.
grep -q '"time_stamps":true,"tsc_hz":[1-9]' "$WORK/pentium2.out" || fail "pentium2: no time stamps"
grep -q '{"t_ns":[0-9]*,"op":"step.begin","step":"OpenPciDevice"}' "$WORK/pentium2.out" || fail "pentium2: no t_ns"
# QEMU's i486 answers CPUID (family 4) without the counter.
grep -Eq '"processor":"GenuineIntel family 4 model [0-9]+ stepping [0-9]+","rates":\[\],"time_stamps":false}' "$WORK/i486.out" || fail "i486: $(grep record.begin "$WORK/i486.out")"
grep -q '"t_ns"' "$WORK/i486.out" && fail "i486: time stamps without a time stamp counter"
finish
