#!/usr/bin/env bash
# Cross-check with QEMU itself: the BARs and interrupt that pci-probe reports for the host
# bridge and the AC97 function are those that QEMU's monitor lists with "info pci" on the
# same machine, once its BIOS has assigned them.
source "$(dirname "$0")/lib.sh"
require_accel

mkfifo "$WORK/monitor.in"
cpu=()
[ "$ACCEL" = kvm ] && cpu=(-cpu host)
# The self-test image halts after start-up; the BIOS has then configured every function.
timeout -k 5 60 "$QEMU" -accel "$ACCEL" "${cpu[@]}" -kernel "$IMAGES/pc-selftest.elf" -append "halt" \
  -display none -serial "file:$WORK/serial.out" -monitor stdio -no-reboot \
  -audiodev none,id=snd0 -device AC97,audiodev=snd0 <"$WORK/monitor.in" >"$WORK/monitor.raw" 2>&1 &
qemu_pid=$!
exec 3>"$WORK/monitor.in"
for _ in $(seq 1 300); do
  grep -qs '^halted' "$WORK/serial.out" && break
  sleep 0.1
done
grep -qs '^halted' "$WORK/serial.out" || fail "the self-test image did not reach its halt"
printf 'info pci\nquit\n' >&3
exec 3>&-
wait "$qemu_pid" || true
# The monitor's line editor echoes with escape sequences and carriage returns.
sed 's/\x1b\[[0-9;]*[A-Za-z]//g' "$WORK/monitor.raw" | tr -d '\r' >"$WORK/monitor.out"

# One function's lines of "info pci": from its "Bus 0, device D, function F:" line to the next.
function_lines() {
  awk -v dev="$1" -v fn="$2" '
    /^  Bus / { gsub(/,/, ""); on = ($4 == dev && $6 == fn ":"); next }
    on' "$WORK/monitor.out"
}

# What the monitor shows for a probe's BAR: I/O at the address with bits 1:0 cleared, or
# memory at the address with bits 3:0 cleared; nothing for an unassigned BAR.
monitor_bar() {
  local bar=$((0x$1))
  if [ "$bar" -eq 0 ]; then return; fi
  if [ $((bar & 1)) -eq 1 ]; then
    printf 'I/O at 0x%04x' $((bar & ~3))
  else
    printf 'memory at 0x%08x' $((bar & ~15))
  fi
}

check() {
  local name=$1 dev=$2 fn=$3 lines i want got
  lines=$(function_lines "$dev" "$fn")
  [ -n "$lines" ] || { fail "$name: the monitor lists no device $dev function $fn"; return; }
  for i in 0 1 2 3 4 5; do
    want=$(monitor_bar "$(value "$name" "bar$i")")
    got=$(echo "$lines" | sed -n "s/^ *BAR$i: \(.*\) \[.*/\1/p" | sed 's/32 bit \(prefetchable \)\{0,1\}//')
    [ "$want" = "$got" ] || fail "$name: bar$i: probe gives '$want', monitor '$got'"
  done
  want=""
  if [ "$(value "$name" interrupt_pin)" != 00 ]; then
    want="IRQ $((0x$(value "$name" interrupt_line))), pin $(echo "$(value "$name" interrupt_pin)" | tr 1234 ABCD | sed 's/^0//')"
  fi
  got=$(echo "$lines" | sed -n 's/^ *\(IRQ .*\)$/\1/p')
  [ "$want" = "$got" ] || fail "$name: interrupt: probe gives '$want', monitor '$got'"
}

run bridge --ac97 "$IMAGES/pci-probe.elf" 8086 1237
run ac97 --ac97 "$IMAGES/pci-probe.elf" 8086 2415
check bridge 0 0
check ac97 4 0
finish
