#!/usr/bin/env bash
# The PC runtime on the machine: formatted output, the command line, 64-bit division, the
# string helpers, the heap, the exit statuses through tools/run-qemu, and processor
# exceptions. The runs go side by side, then their results are checked.
source "$(dirname "$0")/lib.sh"

selftest="$IMAGES/pc-selftest.elf"

run format "$selftest" format &
run args "$selftest" args 48000 x,y -7 &
run divide "$selftest" divide &
run strings "$selftest" strings &
run heap "$selftest" heap &
for s in 0 1 2 5 126 127 300; do
  run "status_$s" "$selftest" status "$s" &
done
exceptions=(ud de gp np ss ts pf)
for kind in "${exceptions[@]}"; do
  run "exception_$kind" "$selftest" exception "$kind" &
done
# An NMI while the program runs ends it as an exception; once the run has ended (the plain
# runtime's halt, here) it changes nothing.
nmi_running() {
  local fifo=$WORK/nmi_running.monitor rc=0 pid
  mkfifo "$fifo"
  timeout -k 5 60 "$QEMU" -accel "$ACCEL" -display none -no-reboot -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    -serial "file:$WORK/nmi_running.raw" -monitor stdio -kernel "$selftest" -append halt \
    <"$fifo" >"$WORK/nmi_running.monitor-log" 2>&1 &
  pid=$!
  exec {monitor}>"$fifo"
  for _ in $(seq 1 300); do grep -qs '^halted' "$WORK/nmi_running.raw" && break; sleep 0.1; done
  echo nmi >&"$monitor"
  wait "$pid" || rc=$?
  exec {monitor}>&-
  text "$WORK/nmi_running.raw" "$WORK/nmi_running.out"
  # The program writes s + 1 to the exit device, and QEMU ends with 2 (s + 1) + 1.
  echo $(((rc - 1) / 2 - 1)) >"$WORK/nmi_running.rc"
}
nmi_running &
nmi_after_end nmi_halted -kernel "$selftest" -append "status 5" &
# A program that never ends is stopped by the time limit.
run hang --timeout 3 "$selftest" halt &
wait

# Formatted output, byte for byte as the C library formats the same calls.
expect_status format 0
expect_output_file format "$HERE/expected/selftest-format.txt"

# The command line: argv[0] the program's name, then the words, split at blanks.
expect_status args 0
printf 'argc=5\nargv[0]=[pc-selftest]\nargv[1]=[args]\nargv[2]=[48000]\nargv[3]=[x,y]\nargv[4]=[-7]\nargv[argc]=null\n' \
  >"$WORK/args.want"
expect_output_file args "$WORK/args.want"

# 64-bit quotients and remainders, unsigned and signed, as the host's 32-bit compiler
# library computes them.
expect_status divide 0
expect_output_file divide "$HERE/expected/selftest-divide.txt"

printf 'strcmp=0 -1 1 -1 1\nstrncmp=0 -1 -1 0\nstrlen=0 5\nmemcpy/memset=[--copy-----]\n' >"$WORK/strings.want"
expect_output_file strings "$WORK/strings.want"

for key in allocated aligned intact reused exhausted merged zero_size; do expect_value heap "$key" 1; done
expect_value heap distinct 1

# Every status the exit device can carry comes back out of run-qemu; larger ones are
# reported as the largest.
for s in 0 1 2 5 126; do expect_status "status_$s" "$s"; done
expect_status status_127 126
expect_status status_300 126

# Processor exceptions, with and without an error code: the report as each fault made it,
# then status 3.
for kind in "${exceptions[@]}"; do expect_exception "exception_$kind" "$selftest" "$kind"; done

# The NMI while the program halts: reported where it struck, status 3.
expect_status nmi_running 3
grep -Eq '^processor exception 2 \(NMI\) at 0008:[0-9a-f]{8}$' "$WORK/nmi_running.out" ||
  fail "nmi_running: no NMI report: $(cat "$WORK/nmi_running.out")"
# The NMIs after the end: the screen as before them, one end line with the first status,
# nothing on the serial console.
cmp -s "$WORK/nmi_halted.before" "$WORK/nmi_halted.screen" || fail "nmi_halted: the screen changed after the NMIs"
[ "$(grep -c '^exit status' "$WORK/nmi_halted.screen")" = 1 ] || fail "nmi_halted: not one end line"
grep -q '^exit status 5; halted\.$' "$WORK/nmi_halted.screen" || fail "nmi_halted: the end line is not the first status"
[ -s "$WORK/nmi_halted.serial" ] && fail "nmi_halted: the serial console carries '$(cat "$WORK/nmi_halted.serial")'"
[ "$(cat "$WORK/nmi_halted.after_key")" = running ] || fail "nmi_halted: the halted PC did not stay halted"

expect_status hang 124
finish
